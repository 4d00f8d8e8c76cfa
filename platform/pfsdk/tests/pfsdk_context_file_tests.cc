// Context files: a context with every kind of attribute saves and restores equal; damaged files (cut at
// every byte, single bytes changed, also with the hash made to match) are refused with 5 naming the check,
// or read as a valid context, never crash, and never make the reader allocate beyond a small multiple of
// the file's size. Runs alone: it counts the process's allocations.
#include "pfsdk_test_support.hh"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/pfo_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

namespace {
// Size of the largest single request since the last reset, not a running total. It is atomic
// because operator new can be called from more than one thread.
std::atomic<std::size_t> g_largest{0};
}

// The replacements below pair malloc with free; GCC cannot see that through inlined allocators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    // Raises the maximum without a lock. When another thread gets in first, the failed exchange
    // reloads seen: with size 500, a concurrent 300 leads to another try, while a concurrent 800
    // ends the loop. The size is recorded before malloc runs, so an absurd request counts even
    // when it cannot be met.
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, but operator new has to return a usable pointer for size 0, so at
    // least one byte is requested.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Must be replaced together with operator new, since the memory came from malloc. The default
// array forms forward to these functions, so arrays are counted too; over-aligned allocations go
// through other overloads and are not.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace PFG;
using pfsdk_test::Snapshot;

namespace {

// Stream buffer iterators take the bytes raw, where formatted input would skip white space. A file
// that cannot be opened yields an empty vector.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    // Truncating matters because the same path is written again and again: a shorter file must not
    // keep the tail of the one before it. The stream is flushed and closed on return, before a
    // reader opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Makes the header's payload size and hash match the bytes, so that the parser's own checks are reached.
void fix_header(std::vector<unsigned char>& bytes)
{
    // Shorter files have no complete header to correct and are left as they are.
    if (bytes.size() < 24)
        return;
    // The size sits in bytes 8 to 15, least significant byte first: a payload of 0x1234 bytes puts
    // 0x34 into byte 8 and 0x12 into byte 9.
    const std::uint64_t size = bytes.size() - 24;
    for (int i = 0; i < 8; ++i)
        bytes[8 + std::size_t(i)] = (unsigned char)(size >> (8 * i));
    // The hash covers only what follows the 24 header bytes and goes into bytes 16 to 23. Bytes 0
    // to 7 are not touched, so damage there survives the correction.
    const std::uint64_t h = context_file_hash(bytes.data() + 24, bytes.size() - 24);
    for (int i = 0; i < 8; ++i)
        bytes[16 + std::size_t(i)] = (unsigned char)(h >> (8 * i));
}

// Everything a restored mesh must give back.
struct Contents
{
    // Has to stay the first member: the constructor walks its triangle and vertex ids to fill the
    // others.
    Snapshot snapshot;
    std::vector<std::string> names;
    std::vector<unsigned int> triangle_values;
    std::vector<float> floats;
    // The uv values, three floats per triangle corner and so nine per triangle.
    std::vector<float> triples;
    std::vector<std::pair<VERTEX_ID, VERTEX_ID>> hard;
    std::vector<unsigned int> edges;

    // Flattens the attributes in the snapshot's id order, so that equal meshes give equal vectors.
    // A missing attribute leaves default values, or an empty list for the edges, and the name list
    // differs as well.
    explicit Contents(const MESH& m) : snapshot(m), names(m.get_attribute_names())
    {
        const auto* groups = m.get_triangle_attribute("groups");
        const auto* x = m.get_vertex_attribute_f("x");
        const auto* uv = m.get_vertex_attribute_3f("uv");
        const auto* e = m.get_edge_attribute("e");
        for (TRIANGLE_ID t : snapshot.triangle_ids) {
            triangle_values.push_back(groups ? groups->get(t) : 0u);
            VERTEX_ID c[3];
            m.get_triangle(t, c);
            for (int k = 0; k < 3; ++k) {
                // Preset so that a defined value is compared even if get leaves it unwritten.
                float value[3] = {-1.0f, -1.0f, -1.0f};
                if (uv)
                    uv->get(t, c[k], value);
                triples.insert(triples.end(), value, value + 3);
                // Reads the edges 0-1, 1-2 and 2-0 of the triangle. An edge between two triangles
                // is therefore recorded from both sides.
                if (e)
                    edges.push_back(e->get(c[k], c[(k + 1) % 3]));
            }
        }
        for (VERTEX_ID v : snapshot.vertex_ids) {
            float value = -1.0f;
            if (x)
                x->get(v, value);
            floats.push_back(value);
        }
        // Compared as a vector, so the hard edges have to come back in the same order and not
        // merely as the same set.
        if (uv)
            hard = uv->get_hard_edges();
    }
    bool operator==(const Contents&) const = default;
};

class ContextFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes that run at the same time out of each
        // other's files.
        folder = std::filesystem::temp_directory_path() /
                 ("pfsdk_context_file_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        fill(pfsdk_test::read_off("fandisk"));
    }

    // Replaces the context's mesh by `source` with every kind of attribute.
    void fill(const pfsdk_test::Soup& source)
    {
        // On a second call the former mesh goes first, so the context holds a single mesh and a
        // saved file describes only that one.
        if (mesh != nullptr) {
            ASSERT_TRUE(MODIFY::remove_mesh(&context, mesh).ok());
        }
        soup = source;
        // Any groups the source brings are replaced by seven, 0 to 6: triangle 9 gets group 2.
        soup.groups.clear();
        for (std::size_t t = 0; t < soup.triangles.size(); ++t)
            soup.groups.push_back(int(t % 7));
        pfsdk_test::SoupView view(soup);
        ASSERT_TRUE(MODIFY::make_mesh(&context, view, mesh).ok());
        PFO_ADD_ATTRIBUTE add(&context);
        ASSERT_TRUE(add.set_mesh(mesh).ok());
        TRIANGLE_ATTRIBUTE_UNSIGNED* groups = nullptr;
        VERTEX_ATTRIBUTE_F* x = nullptr;
        VERTEX_ATTRIBUTE_3F* uv = nullptr;
        EDGE_ATTRIBUTE_UNSIGNED* e = nullptr;
        ASSERT_TRUE(add.create_new_triangle_attribute_unsigned("groups", true, groups).ok());
        ASSERT_TRUE(add.create_new_vertex_attribute_f("x", x).ok());
        ASSERT_TRUE(add.create_new_vertex_attribute_3f("uv", uv).ok());
        ASSERT_TRUE(add.create_new_edge_attribute_unsigned("e", e).ok());
        for (TRIANGLE_ID t = 0; t < soup.triangles.size(); ++t) {
            // Differs from triangle to triangle, so a swapped or shifted entry shows up in the
            // comparison.
            groups->set(t, unsigned(t * 31u));
            const auto& c = soup.triangles[t];
            if (t % 5 == 0)
                uv->set_hard_edge(VERTEX_ID(c[0]), VERTEX_ID(c[1]), true);
            // Marks every third triangle with alternating values: triangle 0 writes 0, triangle 3
            // writes 1, triangle 6 writes 0 again.
            if (t % 3 == 0)
                e->set(VERTEX_ID(c[1]), VERTEX_ID(c[2]), t % 2);
        }
        // The value names its own corner: first the triangle, then the vertex. Two triangles that
        // meet at a vertex thus write different values there.
        for (TRIANGLE_ID t = 0; t < soup.triangles.size(); ++t)
            for (int v : soup.triangles[t])
                uv->set(t, VERTEX_ID(v), float(t), float(v), 0.5f);
        // Only even vertices are given a value, so the state of vertices that were never set has
        // to survive the file as well.
        for (VERTEX_ID v = 0; v < soup.points.size(); v += 2)
            x->set(v, soup.points[v][0]);
        // The attributes are created and filled through the pointers above first; the operation is
        // committed last.
        ASSERT_TRUE(add.commit().ok());
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a leftover that cannot be removed
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The extension in the name picks the format. Failures are reported with EXPECT because the
    // path has to be returned.
    std::filesystem::path save(const std::string& name)
    {
        PFO_SAVE op(&context);
        op.get_meshes().push_back(mesh);
        const auto path = folder / name;
        EXPECT_TRUE(op.set_target(path.string().c_str()).ok());
        const OUTCOME outcome = op.execute();
        EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.get_error_message();
        return path;
    }

    pfsdk_test::Soup soup;
    std::filesystem::path folder;
    CONTEXT context;
    // Null until the first fill, which is how fill knows whether there is a mesh to remove.
    MESH* mesh = nullptr;
};

} // namespace

TEST_F(ContextFile, SavesAndRestoresEqual)
{
    const auto path = save("context.pfb");
    // A fresh context, so the one mesh found in it can only come from the file.
    CONTEXT other;
    PFO_RESTORE restore(path.string().c_str(), &other);
    const OUTCOME outcome = restore.execute_secure();
    ASSERT_TRUE(outcome.ok()) << outcome.get_error_message();
    ASSERT_EQ(other.get_meshes().size(), 1u);
    EXPECT_EQ(Contents(*other.get_meshes()[0]), Contents(*mesh));
    EXPECT_EQ(restore.get_restored_meshes(), other.get_meshes());
}

TEST_F(ContextFile, GeometryFormatsAndUnknownExtensions)
{
    // The upper-case extension is deliberate: it has to be recognised as OFF all the same, which
    // the header read below confirms.
    const auto off = save("context.OFF");
    const auto obj = save("context.obj");
    const auto ref = pfsdk_test::read_off("fandisk");
    std::ifstream in(off);
    std::string header;
    std::size_t nv = 0, nt = 0;
    in >> header >> nv >> nt;
    EXPECT_EQ(header, "OFF");
    EXPECT_EQ(nv, ref.points.size());
    EXPECT_EQ(nt, ref.triangles.size());
    EXPECT_GT(std::filesystem::file_size(obj), 0u);

    // An extension without a format is refused with 1 when the operation runs, not when the target
    // is set, and leaves no file behind.
    PFO_SAVE op(&context);
    op.get_meshes().push_back(mesh);
    ASSERT_TRUE(op.set_target((folder / "context.stl").string().c_str()).ok());
    EXPECT_EQ(op.execute().get_error_code(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "context.stl"));
    // The mesh belongs to the fixture's context, so saving it through another context is refused
    // with 1 as well.
    CONTEXT other;
    PFO_SAVE foreign(&other);
    foreign.get_meshes().push_back(mesh);
    ASSERT_TRUE(foreign.set_target((folder / "x.pfb").string().c_str()).ok());
    EXPECT_EQ(foreign.execute().get_error_code(), 1);
}

TEST_F(ContextFile, DamagedFilesAreRefusedNamingTheCheckOrReadAsValid)
{
    // fandisk's context is about a megabyte: cuts of it at 200 places; everything else on a small context.
    const std::vector<unsigned char> large = read_bytes(save("large.pfb"));
    // A grid of 5 by 5 points with 32 triangles, small enough to try a cut at every byte.
    pfsdk_test::Soup small;
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4; ++x)
            small.points.push_back({float(x), float(y), float((x * y) % 3)});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Index of the cell's lower left point in rows of five. Cell (1, 1) has a = 6 and
            // gives the triangles 6, 7, 12 and 6, 12, 11.
            const int a = y * 5 + x;
            small.triangles.push_back({a, a + 1, a + 6});
            small.triangles.push_back({a, a + 6, a + 5});
        }
    // Removes the fandisk mesh, so the large file had to be saved and read before this.
    fill(small);
    const auto path = save("context.pfb");
    const std::vector<unsigned char> good = read_bytes(path);
    ASSERT_GT(good.size(), 1000u);
    const auto damaged = folder / "damaged.pfb";
    std::size_t refused = 0, accepted = 0;
    std::map<std::string, int> checks;
    auto attempt = [&](const std::vector<unsigned char>& bytes) {
        write_bytes(damaged, bytes);
        CONTEXT other;
        // Reset after the damaged file is written, so that only the restore is measured. The fixed
        // part of the limit below is for tiny files: 1000 bytes allow a single request of 73536.
        g_largest = 0;
        PFO_RESTORE restore(damaged.string().c_str(), &other);
        const OUTCOME outcome = restore.execute_secure();
        // The whole file is read at once; beyond that nothing larger than a few times its size.
        EXPECT_LE(g_largest.load(), 8 * bytes.size() + 65536);
        if (outcome.ok()) {
            ++accepted;
            EXPECT_EQ(other.get_meshes().size(), 1u);
            return;
        }
        ++refused;
        EXPECT_EQ(outcome.get_error_code(), 5);
        const std::string message = outcome.get_error_message();
        // Tests the prefix only. It is 23 characters long, so the assertion also guarantees that
        // substr(23) on the next line stays within the message.
        ASSERT_EQ(message.rfind("Context file rejected: ", 0), 0u) << message;
        ++checks[message.substr(23)];
        // A refused file must not leave a half-built mesh in the context.
        EXPECT_TRUE(other.get_meshes().empty());
    };
    // Every cut, as it is and with the header made to match.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // n stays below the full size, so the undamaged file is never among the cuts. The second
        // attempt has a size and hash that agree with the shortened payload, which leaves the
        // refusal to the checks on the content.
        std::vector<unsigned char> bytes(good.begin(), good.begin() + std::ptrdiff_t(n));
        attempt(bytes);
        fix_header(bytes);
        attempt(bytes);
    }
    // Steps through the file in about 200 strides. The file must have at least 200 bytes, or the
    // step would be 0 and the loop would not advance.
    for (std::size_t n = 0; n < large.size(); n += large.size() / 200) {
        std::vector<unsigned char> bytes(large.begin(), large.begin() + std::ptrdiff_t(n));
        attempt(bytes);
        fix_header(bytes);
        attempt(bytes);
    }
    // Has to be checked before the byte changes below, some of which are rightly accepted.
    EXPECT_EQ(accepted, 0u);
    // Single-byte changes, half of them with the hash made to match.
    std::mt19937 random(12345);
    for (int i = 0; i < 10000; ++i) {
        std::vector<unsigned char> bytes = good;
        const std::size_t at = random() % bytes.size();
        // The mask lies between 1 and 255 and is never 0, so the byte really changes.
        bytes[at] = (unsigned char)(bytes[at] ^ (1u + random() % 255u));
        // With the header made to match, a changed payload byte reaches the parser instead of
        // stopping at the hash. A change inside the size or hash field is simply undone here,
        // which gives back the good file.
        if (i % 2 == 1)
            fix_header(bytes);
        attempt(bytes);
    }
    EXPECT_GT(accepted, 0u); // a changed position or value is still a valid context
    // Shows that the damage reached many different checks and was not always stopped by the first
    // one.
    EXPECT_GT(checks.size(), 8u);
    EXPECT_TRUE(checks.count("hash does not match"));
    EXPECT_TRUE(checks.count("payload size differs from the file"));
    for (const auto& [check, count] : checks)
        std::printf("%6d  %s\n", count, check.c_str());
}
