#include "Decimation/decimate_mesh.hh"

#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using RTK::MeshDecimationMapping;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A read-only stream over a buffer the caller owns (no copy), with seeking.
class ViewBuffer : public std::streambuf
{
public:
    ViewBuffer(char* data, size_t size) { setg(data, data, data + size); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        char* base = dir == std::ios_base::beg ? eback() : (dir == std::ios_base::cur ? gptr() : egptr());
        char* target = base + off;
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(off_type(target - eback()));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// Overwrites one byte of a file in place.
void set_byte(const fs::path& p, size_t at, char value)
{
    std::fstream file(p, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(at));
    file.put(value);
}

// fandisk decimated to 1,500 triangles once for the whole suite (the first call, with no cache file yet);
// every test starts from a copy of the two files it wrote in a folder of its own.
class DecimationCache : public ::testing::Test
{
protected:
    struct FirstRun
    {
        fs::path dir;
        MeshTopology input;
        MeshDecimationMapping mapping;
        MeshTopology output;
        std::string base, cache_bytes, obj_bytes, errors;
        bool ok = false, from_cache = true;
    };

    static void SetUpTestSuite()
    {
        first = new FirstRun();
        first->dir = fs::temp_directory_path() / ("rtk_decimation_cache_" + std::to_string(::getpid()) + "_first");
        fs::remove_all(first->dir);
        fs::create_directories(first->dir);
        first->input = rtk_test::load_off(testdata::mesh_path("fandisk").string());
        first->base = RTK::decimation_cache_base_name(first->input, 1500);
        const std::string cache = (first->dir / (first->base + ".cache")).string();
        const std::string obj = (first->dir / (first->base + ".obj")).string();
        rtk_test::MessageRecorder recorder(true);
        first->ok = RTK::decimate_mesh(first->mapping, first->input, 1500, 0, 2.0, cache, obj, true, nullptr,
                                       first->output, &first->from_cache);
        first->errors = recorder.text(RTK::Message::Error);
        first->cache_bytes = read_bytes(cache);
        first->obj_bytes = read_bytes(obj);
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(first->dir);
        delete first;
        first = nullptr;
    }

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("rtk_decimation_cache_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        input = first->input;
        base = first->base;
        cache = (dir / (base + ".cache")).string();
        obj = (dir / (base + ".obj")).string();
        write_bytes(cache, first->cache_bytes);
        write_bytes(obj, first->obj_bytes);
    }
    void TearDown() override { fs::remove_all(dir); }

    // One call; returns whether it was served from the cache and the Error messages it printed.
    bool run(MeshDecimationMapping& mapping, MeshTopology& output, std::string& errors, double angle = 2.0,
             const MeshTopology* mesh = nullptr, RTK::Interrupter* interrupter = nullptr, bool* result = nullptr)
    {
        rtk_test::MessageRecorder recorder(true);
        bool from_cache = false;
        const bool ok = RTK::decimate_mesh(mapping, mesh ? *mesh : input, 1500, 0, angle, cache, obj, true,
                                           interrupter, output, &from_cache);
        if (result)
            *result = ok;
        errors = recorder.text(RTK::Message::Error);
        return from_cache;
    }

    // A call that must refuse the cache: the refusal message is returned, and the recomputation it starts is
    // stopped at once by an interrupted interrupter (so it writes nothing and the call is not served from
    // the cache).
    std::string refusal(MeshDecimationMapping& mapping, double angle = 2.0, const MeshTopology* mesh = nullptr)
    {
        RTK::Interrupter stop;
        stop.interrupt();
        MeshTopology output;
        std::string errors;
        bool result = true;
        EXPECT_FALSE(run(mapping, output, errors, angle, mesh, &stop, &result));
        EXPECT_FALSE(result);
        return errors;
    }

    static FirstRun* first;
    fs::path dir;
    MeshTopology input;
    std::string base, cache, obj;
};
DecimationCache::FirstRun* DecimationCache::first = nullptr;

TEST_F(DecimationCache, SecondCallReadsTheCacheAndAnsweresTheSame)
{
    EXPECT_EQ(base.rfind("decimation_", 0), 0u);
    // The suite's first call computed the result and wrote both files; a missing file is no error.
    EXPECT_FALSE(first->from_cache);
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(first->errors, "");
    ASSERT_FALSE(first->cache_bytes.empty());
    ASSERT_FALSE(first->obj_bytes.empty());
    const MeshDecimationMapping& computed = first->mapping;
    const MeshTopology& out1 = first->output;
    MeshDecimationMapping second;
    MeshTopology out2;
    std::string errors;
    EXPECT_TRUE(run(second, out2, errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(read_bytes(obj), first->obj_bytes);
    EXPECT_EQ(read_bytes(cache), first->cache_bytes);
    // One result: the computed mesh is the one the cache gives back, positions and fans included.
    ASSERT_EQ(out1.num_vertices(), out2.num_vertices());
    ASSERT_EQ(out1.num_faces(), out2.num_faces());
    for (int v = 0; v < out1.num_vertices(); ++v) {
        ASSERT_EQ(out1.vertex(v), out2.vertex(v)) << v;
        ASSERT_EQ(out1.vertex_neighbours(v), out2.vertex_neighbours(v)) << v;
    }
    for (int f = 0; f < out1.num_faces(); ++f)
        ASSERT_EQ(out1.face(f), out2.face(f)) << f;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> face(0, input.num_faces() - 1);
    for (int i = 0; i < 200; ++i) {
        const TriangleInterpolant p = TriangleInterpolant::make_triangle(face(rng), 0.2, 0.3);
        const TriangleInterpolant a = computed.map_position_forward(out1, p), b = second.map_position_forward(out2, p);
        EXPECT_EQ(a, b);
        EXPECT_EQ(computed.map_point(out1, out1.vertex(i % out1.num_vertices())),
                  second.map_point(out2, out2.vertex(i % out2.num_vertices())));
    }
}

// FNV-1a, 64 bits.
uint64_t fnv1a(const std::string& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

TEST_F(DecimationCache, FilesAreTheKnownOnes)
{
    // The two files of fandisk at 1,500 triangles, byte for byte: a faster decimation must give the same
    // removals in the same order, the same remaps and the same mesh.
    EXPECT_EQ(first->obj_bytes.size(), 44594u);
    EXPECT_EQ(fnv1a(first->obj_bytes), 0x3ca6144f06a9fd20ull);
    EXPECT_EQ(first->cache_bytes.size(), 2145026u);
    EXPECT_EQ(fnv1a(first->cache_bytes), 0x6e92d3c7c4bb5a16ull);
}

TEST_F(DecimationCache, ChangedSettingsOrInputRecompute)
{
    MeshDecimationMapping mapping;
    MeshTopology out;
    std::string errors;
    EXPECT_FALSE(run(mapping, out, errors, 2.5)); // another angle: recomputed and rewritten
    EXPECT_NE(errors.find("Decimation cache " + cache + " rejected: angle"), std::string::npos);
    EXPECT_TRUE(run(mapping, out, errors, 2.5));

    MeshTopology moved = input;
    moved.vertex(7).x += 1e-3f;
    EXPECT_NE(refusal(mapping, 2.5, &moved).find("rejected: input vertex hash"), std::string::npos);

    MeshDecimationMapping hard;
    hard.set_preserve_hard_edges(true);
    EXPECT_NE(refusal(hard, 2.5).find("rejected: options"), std::string::npos);
}

TEST_F(DecimationCache, DamagedFilesAreRefusedWithAMessageAndRewritten)
{
    MeshDecimationMapping mapping;
    MeshTopology out;
    std::string errors;
    const std::string good = first->cache_bytes, good_obj = first->obj_bytes;
    ASSERT_GT(good.size(), 63u);

    // Every cut inside the header and 1000 cuts inside the mapping block.
    std::vector<size_t> cuts;
    for (size_t c = 0; c < 63; ++c)
        cuts.push_back(c);
    std::mt19937 rng(9);
    std::uniform_int_distribution<size_t> inside(63, good.size() - 1);
    for (int i = 0; i < 1000; ++i)
        cuts.push_back(inside(rng));
    // Longest cut first, so that each one only shortens the file further.
    std::sort(cuts.begin(), cuts.end(), std::greater<size_t>());
    for (size_t c : cuts) {
        fs::resize_file(cache, c);
        ASSERT_EQ(fs::file_size(cache), c);
        MeshDecimationMapping m;
        MeshTopology o;
        EXPECT_NE(RTK::read_decimation_cache(m, input, 1500, 0, 2.0, cache, obj, o), "") << c;
    }
    // Random single-byte changes are all refused (the hashes guard the block and the mesh file). Each is
    // made in place in a good copy and undone after the check.
    write_bytes(cache, good);
    for (int i = 0; i < 10000; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, good.size() - 1)(rng);
        set_byte(cache, at, char(good[at] ^ (1 + std::uniform_int_distribution<int>(0, 254)(rng))));
        MeshDecimationMapping m;
        MeshTopology o;
        ASSERT_NE(RTK::read_decimation_cache(m, input, 1500, 0, 2.0, cache, obj, o), "") << at;
        set_byte(cache, at, good[at]);
    }
    ASSERT_EQ(read_bytes(cache), good);
    // An interrupted run writes nothing.
    fs::remove(cache);
    fs::remove(obj);
    {
        RTK::Interrupter stop;
        stop.interrupt();
        bool result = true;
        run(mapping, out, errors, 2.0, nullptr, &stop, &result);
        EXPECT_FALSE(result);
        EXPECT_FALSE(fs::exists(cache));
        EXPECT_FALSE(fs::exists(obj));
    }
    // A refused file is recomputed and both files rewritten.
    write_bytes(cache, good.substr(0, 100));
    EXPECT_FALSE(run(mapping, out, errors));
    EXPECT_NE(errors.find("rejected"), std::string::npos);
    EXPECT_EQ(read_bytes(cache), good);
    EXPECT_EQ(read_bytes(obj), good_obj);
    // A changed mesh file is refused too.
    std::string obj_damaged = good_obj;
    obj_damaged[obj_damaged.size() / 2] ^= 1;
    write_bytes(obj, obj_damaged);
    EXPECT_NE(refusal(mapping).find("rejected: decimated mesh file hash"), std::string::npos);
}

TEST_F(DecimationCache, MappingBlockWithMatchingHashesNeverCrashes)
{
    // Byte changes inside the mapping block itself, loaded directly (as if the hashes matched): each is
    // refused or loads a mapping whose queries stay in range.
    MeshDecimationMapping mapping;
    const MeshTopology& out = first->output;
    const std::string block = first->cache_bytes.substr(63);
    std::mt19937 rng(4);
    int loaded = 0;
    rtk_test::MessageRecorder recorder(false);
    std::string damaged = block; // each change is made in place and undone after its check
    for (int i = 0; i < 3000; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, block.size() - 1)(rng);
        damaged[at] = char(std::uniform_int_distribution<int>(0, 255)(rng));
        ViewBuffer view(damaged.data(), damaged.size());
        std::istream in(&view);
        MeshDecimationMapping m;
        m.attach(&input);
        const bool ok = m.load(in);
        damaged[at] = block[at];
        if (!ok)
            continue;
        ++loaded;
        for (int k = 0; k < 5; ++k) {
            const TriangleInterpolant p = TriangleInterpolant::make_triangle((at + 97 * k) % input.num_faces(), 0.3, 0.3);
            const TriangleInterpolant f = m.map_position_forward(out, p);
            if (f.is_triangle()) {
                EXPECT_LT(f.face(), out.num_faces());
            }
            const TriangleInterpolant b = m.map_position_backward(out, TriangleInterpolant::make_vertex(k));
            if (b.is_triangle()) {
                EXPECT_LT(b.face(), input.num_faces());
            }
        }
    }
    EXPECT_GT(loaded, 0);
    // Version 3 (the old layout) and the mapping block's own magic in the header are refused.
    std::string old = first->cache_bytes;
    old[4] = 3;
    write_bytes(cache, old);
    EXPECT_NE(refusal(mapping).find("rejected: version"), std::string::npos);
}

} // namespace
