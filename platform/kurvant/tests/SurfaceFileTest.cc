// Surface files of the stand-in kernel: what a file holds comes back whole, a damaged file is refused
// whole, and a save replaces a file only when it is complete.
#include "SurfaceFixtures.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kurvant_fixtures;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A private folder for the test's files, removed at the end.
class Folder
{
public:
    // The process id keeps test programs running at the same time apart, but two Folder objects in
    // one process share a path, so only one may be alive at a time.
    Folder() : path_(fs::temp_directory_path() / ("kurvant_surface_files_" + std::to_string(::getpid())))
    {
        // Clears what an earlier run with the same process id may have left, since leftovers would
        // show up in names().
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    std::string operator/(const std::string& _name) const { return (path_ / _name).string(); }
    // Sorted because directory iteration has no defined order, and the tests compare the result
    // with a literal list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes read_bytes(const std::string& _path)
{
    std::ifstream in(_path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes past the kernel, with no container or checksum, so it can set up files the kernel would
// not write. An empty vector leaves a file of zero bytes.
void write_bytes(const std::string& _path, const Bytes& _bytes)
{
    std::ofstream out(_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(_bytes.data()), static_cast<std::streamsize>(_bytes.size()));
}

// Returns 0 when no stream can be made, otherwise the kernel's code: the tests expect 1 for a
// complete save and 16 for a refusal. The stream is destroyed before returning, so callers look at
// the folder in its final state.
uint8_t save(const kurvant_TSplineSurface* _s, const std::string& _path)
{
    kurvant_Stream* out = kurvant_createFileStream(_path.c_str(), 1);
    if (!out)
        return 0;
    const uint8_t code = kurvant_save_TSplineSurface(_s, out);
    kurvant_destroyStream(out);
    return code;
}

// Lets unique_ptr give a surface back through the kernel's own destroy function instead of delete;
// unique_ptr does not call it for null.
struct SurfaceDeleter
{
    void operator()(kurvant_TSplineSurface* _s) const { kurvant_destroyTSplineSurface(_s); }
};
using Loaded = std::unique_ptr<kurvant_TSplineSurface, SurfaceDeleter>;

Loaded load(const std::string& _path, const char** _reason = nullptr)
{
    kurvant_Stream* in = kurvant_createFileStream(_path.c_str(), 0);
    // Stands as the reason when the stream itself is null and the loader never runs.
    const char* reason = "cannot be opened";
    kurvant_TSplineSurface* s = in ? kurvant_test_loadTSplineSurface(in, &reason) : nullptr;
    // Also reached with a null stream when the open failed.
    kurvant_destroyStream(in);
    if (_reason)
        *_reason = s ? nullptr : reason;
    return Loaded(s);
}

// A surface with something of every kind a file holds: a weighted grip, a T-junction, a crease, a knot
// interval other than 1, a reflection plane, a behaviour version other than the current one, and the
// gaps in its indices that a deleted face leaves.
void rich_surface(Chain& _c)
{
    // An ASSERT here returns from this helper only and the calling test goes on, which is why the
    // first test checks planes, creases and gaps itself. Face 5 is the last face, {6, 7, 11, 10},
    // and the only one using vertex 11, so deleting it leaves gaps. The && chain stops at the
    // first refused edit.
    ASSERT_TRUE(_c.edit([](kurvant_TopologyManip* _op) {
        const uint32_t face = 5;
        // Homogeneous coordinates, already multiplied by the weight: {6, 2, 0.5, 2} is the point
        // (3, 1, 0.25) with weight 2.
        const double weighted[4] = {2 * 3.0, 2 * 1.0, 2 * 0.25, 2.0};
        const std::vector<uint32_t> creased{1};
        // Held only views the vector, so `creased` has to outlive it.
        const Held<uint32_t> held(creased);
        return kurvant_test_deleteFaces(_op, &face, 1) && kurvant_FnGrip_moveGripSym(_op, 3, weighted, 4) &&
               kurvant_test_setEdgeInterval(_op, 0, 2.5) &&
               kurvant_FnCrease_nurbsCreaseSym_EdgeSet(_op, held.get(), true) == 1;
    }));
    const uint32_t t = _c.edit([](kurvant_TopologyManip* _op) { return kurvant_test_splitEdge(_op, 4); });
    ASSERT_NE(t, UINT32_MAX);
    // The plane x = 0 runs through the grid's first column. The result 0 is the index of the first
    // recorded plane; a refusal would give -1.
    const kurvant_PlaneFrame plane = frame({0, 0, 0}, {1, 0, 0});
    ASSERT_EQ(_c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_reflectAxial(_op, &plane, false, 0.0); }), 0);
}

// Three by two quads with four vertices to a row, so vertex (i, j) has index j * 4 + i; (3, 2) is
// vertex 11 at height 0.6. The version 12.3.0 is passed explicitly because make_surface defaults
// to 12.4.0.
kurvant_TSplineSurface* rich_grid()
{
    std::vector<Point> points;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 3; ++i)
            points.push_back({double(i), double(j), 0.1 * i * j, 1.0});
    std::vector<std::vector<uint32_t>> faces;
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 3; ++i)
            faces.push_back({j * 4 + i, j * 4 + i + 1, (j + 1) * 4 + i + 1, (j + 1) * 4 + i});
    return make_surface(points, faces, kurvant::VersionTag(12, 3, 0));
}

// What the tests compare of two surfaces.
struct Summary
{
    uint32_t version = 0, vertices = 0, faces = 0, edges = 0, grips = 0, creased = 0, planes = 0;
    std::vector<Point> grip_points;
    std::vector<double> intervals; // sorted: a file numbers edges in order of first use
    std::vector<std::vector<std::pair<Point, int>>> face_corners; // grip and T-junction mark per link
    std::vector<std::array<double, 17>> plane_frames;
    // Compares member by member and exactly, with no tolerance for doubles. A new member takes
    // part in the comparison by itself, but summary() has to fill it.
    bool operator==(const Summary&) const = default;
};

// Collects values that survive renumbering. Loading closes index gaps, so corners are kept as grip
// positions instead of vertex numbers, while grips and faces are listed in index order, which a
// round trip therefore has to preserve.
Summary summary(const kurvant_TSplineSurface* _s)
{
    Summary m;
    kurvant_VersionTag tag;
    kurvant_TSplineSurface_behaviorVersion(_s, &tag);
    m.version = tag.value;
    m.vertices = kurvant_TSplineSurface_vertCount(_s);
    m.faces = live_count(_s, 1);
    m.edges = live_count(_s, 0);
    m.grips = kurvant_FnGrip_gripCount(_s);
    // topoEnd bounds the index range and is not a count: deleted elements leave holes below it,
    // hence the exists test in each of these loops. The kinds used are 0 for edges, 1 for faces, 3
    // for vertices and 4 for grips.
    for (uint32_t g = 0; g < kurvant_TSplineSurface_topoEnd(_s, 4); ++g)
        if (kurvant_Grip_exists(_s, g))
            m.grip_points.push_back(grip(_s, g));
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(_s, 0); ++e)
        if (kurvant_Edge_exists(_s, e)) {
            m.creased += kurvant_FnCrease_isCreased_EdgeI(_s, e) ? 1 : 0;
            m.intervals.push_back(kurvant_Edge_interval(_s, e));
        }
    std::sort(m.intervals.begin(), m.intervals.end());
    for (uint32_t f = 0; f < kurvant_TSplineSurface_topoEnd(_s, 1); ++f) {
        if (!kurvant_Face_exists(_s, f))
            continue;
        std::vector<std::pair<Point, int>> corners;
        const uint32_t first = kurvant_Face_originLink(_s, f);
        uint32_t l = first;
        // Walks the ring of links around the face until it is back at the first one. The limit of
        // 100 corners ends the walk if a wrongly linked ring never returns.
        do {
            corners.emplace_back(grip(_s, kurvant_Link_vert(_s, l)), kurvant_Link_valenceOffset(_s, l));
            l = kurvant_Link_next(_s, l);
        } while (l != first && corners.size() < 100);
        m.face_corners.push_back(corners);
    }
    m.planes = kurvant_CFnSymmetry_reflectionCount(_s);
    for (uint32_t i = 0; i < m.planes; ++i) {
        kurvant_PlaneFrame f;
        kurvant_CFnSymmetry_getReflectionPlane(_s, i, &f);
        std::array<double, 17> a;
        // Copies the frame as raw doubles so that the defaulted comparison works on it. The
        // array's 17 doubles have to match the size of kurvant_PlaneFrame and change with it.
        std::memcpy(a.data(), &f, sizeof f);
        m.plane_frames.push_back(a);
    }
    return m;
}

// A file of the given blocks written through the kernel's container.
void write_container(const std::string& _path, const std::vector<std::pair<const char*, Bytes>>& _blocks)
{
    kurvant_Stream* s = kurvant_createFileStream(_path.c_str(), 1);
    kurvant_FnSaveLoad* c = kurvant_createFnSaveLoad(s);
    // Leaves this helper only, not the calling test.
    ASSERT_NE(c, nullptr);
    for (const auto& [tag, bytes] : _blocks)
        EXPECT_EQ(kurvant_FnSaveLoad_saveData(c, bytes.data(), bytes.size(), tag), 1);
    // The container was made on the stream, so it goes first and the stream after it;
    // surface_file() keeps the same order.
    kurvant_destroyFnSaveLoad(c);
    kurvant_destroyStream(s);
}

// The surface block of a saved file: after the container header (12 bytes) and the block header (12).
constexpr size_t BLOCK_AT = 24, CHECKSUM_TAIL = 12 + 8;

// Valid only for a file of exactly two blocks, surface then checksum: 24 bytes are cut from the
// front and 20 from the end (a 12-byte header and the 8-byte sum), so the block is 44 bytes
// shorter than the file.
Bytes surface_block(const Bytes& _file)
{
    return Bytes(_file.begin() + BLOCK_AT, _file.end() - CHECKSUM_TAIL);
}

// The 64-bit FNV-1a hash, worked out here apart from the kernel so that tests can put a matching
// checksum on a block they changed. The multiplication wraps modulo 2^64 by design of the hash.
Bytes checksum_of(const Bytes& _block)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : _block)
        h = (h ^ b) * 1099511628211ull;
    Bytes out;
    // Low byte first, whatever the machine's byte order: a hash of 0x0102 would give 02 01 and six
    // zeros.
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(h >> (8 * i)));
    return out;
}


// Bytes in memory behind a kernel callback stream (the callbacks are registered once per process).
struct Memory
{
    Bytes data;
    // One cursor for reading and writing, moved by both and by seeks.
    int64_t at = 0;
    // Set by a read that runs past the end, and kept until the kernel clears the error.
    bool failed = false;
};

// The stream works directly on the caller's Memory, which must outlive it.
kurvant_Stream* memory_stream(Memory* _m)
{
    // A static local is initialised on the first call only, so later streams reuse the same
    // callbacks. They hold no state of their own: each one gets its Memory through the void
    // pointer.
    static const bool registered = [] {
        kurvant_setStreamCallbacks_canRead([](void*) { return true; });
        kurvant_setStreamCallbacks_canWrite([](void*) { return true; });
        kurvant_setStreamCallbacks_canSeek([](void*) { return true; });
        // True as soon as the cursor stands at the end, before any read has failed, unlike eof()
        // of a standard stream.
        kurvant_setStreamCallbacks_eof([](void* _w) {
            auto* x = static_cast<Memory*>(_w);
            return x->at >= static_cast<int64_t>(x->data.size());
        });
        kurvant_setStreamCallbacks_fail([](void* _w) { return static_cast<Memory*>(_w)->failed; });
        kurvant_setStreamCallbacks_size([](void* _w) { return static_cast<int64_t>(static_cast<Memory*>(_w)->data.size()); });
        kurvant_setStreamCallbacks_cursorPosition([](void* _w) { return static_cast<Memory*>(_w)->at; });
        kurvant_setStreamCallbacks_clearError([](void* _w) { static_cast<Memory*>(_w)->failed = false; });
        // At the end it returns 0 and marks the failure without moving the cursor, so the 0 can be
        // told from a real zero byte only by the fail callback.
        kurvant_setStreamCallbacks_readByte([](void* _w) -> uint8_t {
            auto* x = static_cast<Memory*>(_w);
            if (x->at >= static_cast<int64_t>(x->data.size())) {
                x->failed = true;
                return 0;
            }
            return x->data[static_cast<size_t>(x->at++)];
        });
        // Appends at the end and overwrites in place before it, so a writer may seek back and
        // patch earlier bytes without losing the later ones.
        kurvant_setStreamCallbacks_writeByte([](void* _w, uint8_t _b) {
            auto* x = static_cast<Memory*>(_w);
            if (x->at == static_cast<int64_t>(x->data.size()))
                x->data.push_back(_b);
            else
                x->data[static_cast<size_t>(x->at)] = _b;
            ++x->at;
        });
        kurvant_setStreamCallbacks_seekInternal([](void* _w, int64_t _p) { static_cast<Memory*>(_w)->at = _p; });
        // A short read delivers what there is and then marks the failure: with 10 bytes, the
        // cursor at 8 and 4 wanted, it copies 2, moves to 10 and sets failed. With the cursor
        // beyond the end n is negative, and the two guards keep it from copying or moving back.
        kurvant_setStreamCallbacks_readBytes([](void* _w, void* _to, int64_t _n) {
            auto* x = static_cast<Memory*>(_w);
            const int64_t n = std::min<int64_t>(_n, static_cast<int64_t>(x->data.size()) - x->at);
            if (n > 0)
                std::memcpy(_to, x->data.data() + x->at, static_cast<size_t>(n));
            x->at += std::max<int64_t>(n, 0);
            x->failed = x->failed || n < _n;
        });
        kurvant_setStreamCallbacks_writeBytes([](void* _w, const void* _from, int64_t _n) {
            auto* x = static_cast<Memory*>(_w);
            const auto* p = static_cast<const uint8_t*>(_from);
            // Grows the data but never cuts it: of 10 bytes, writing 4 at position 8 makes 12,
            // while writing 4 at position 2 leaves 10.
            x->data.resize(std::max<size_t>(x->data.size(), static_cast<size_t>(x->at + _n)));
            std::memcpy(x->data.data() + x->at, p, static_cast<size_t>(_n));
            x->at += _n;
        });
        // Nothing to release, because the Memory belongs to the caller, who still reads its data
        // after the stream is gone.
        kurvant_setStreamCallbacks_destroy([](void*) {});
        return kurvant_StreamCallbacks_set();
    }();
    EXPECT_TRUE(registered);
    return kurvant_createCallbackStream(_m, 0);
}

// Hands _reason straight to the loader, without the default or the reset to null that load() adds,
// so callers clear it before each call. The surface is returned after its stream and bytes are
// gone.
Loaded load_bytes(const Bytes& _bytes, const char** _reason)
{
    Memory m{_bytes};
    kurvant_Stream* in = memory_stream(&m);
    kurvant_TSplineSurface* s = kurvant_test_loadTSplineSurface(in, _reason);
    kurvant_destroyStream(in);
    return Loaded(s);
}

Bytes save_bytes(const kurvant_TSplineSurface* _s)
{
    Memory m;
    kurvant_Stream* out = memory_stream(&m);
    EXPECT_EQ(kurvant_save_TSplineSurface(_s, out), 1);
    kurvant_destroyStream(out);
    return m.data;
}

// A file around a surface block, with its right checksum, in memory.
Bytes surface_file(const Bytes& _block)
{
    Memory m;
    kurvant_Stream* out = memory_stream(&m);
    kurvant_FnSaveLoad* c = kurvant_createFnSaveLoad(out);
    EXPECT_NE(c, nullptr);
    // The surface has to come before its checksum; the loader refuses the two blocks in the other
    // order.
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(c, _block.data(), _block.size(), "TSPLINE"), 1);
    const Bytes sum = checksum_of(_block);
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(c, sum.data(), sum.size(), "CHECKSUM"), 1);
    kurvant_destroyFnSaveLoad(c);
    kurvant_destroyStream(out);
    return m.data;
}

} // namespace

// Goes round twice: the summaries compare what was loaded with the original, and the byte
// comparison of a second save also covers whatever Summary leaves out.
TEST(SurfaceFiles, WhatIsSavedComesBackAndSavesToTheSameBytes)
{
    Folder folder;
    Chain c(rich_grid());
    rich_surface(c);
    const Summary original = summary(c.surface());
    // Makes sure the fixture really holds what the test is about. Two creased edges are the one
    // creased by rich_surface() and its mirror image.
    ASSERT_EQ(original.planes, 1u);
    ASSERT_EQ(original.creased, 2u);
    ASSERT_LT(original.vertices, kurvant_TSplineSurface_topoEnd(c.surface(), 3)); // with gaps

    ASSERT_EQ(save(c.surface(), folder / "a.kvf"), 1);
    const char* reason = nullptr;
    Loaded back = load(folder / "a.kvf", &reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(summary(back.get()), original);
    // Version 12.3.0 as one number: 12 * 1000000 + 3 * 1000 + 0.
    EXPECT_EQ(summary(back.get()).version, 12003000u);
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(back.get(), 3), original.vertices); // compacted
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(back.get()));

    ASSERT_EQ(save(back.get(), folder / "b.kvf"), 1);
    EXPECT_EQ(read_bytes(folder / "a.kvf"), read_bytes(folder / "b.kvf"));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.kvf", "b.kvf"})); // no temporary file left

    // An empty surface is a surface too.
    kurvant::VersionTag version(12, 4, 0);
    Loaded empty(kurvant_createTSplineSurface_VersionTag(&version));
    ASSERT_EQ(save(empty.get(), folder / "empty.kvf"), 1);
    Loaded empty_back = load(folder / "empty.kvf");
    ASSERT_TRUE(empty_back);
    EXPECT_EQ(summary(empty_back.get()), summary(empty.get()));
}

TEST(SurfaceFiles, ASaveReplacesAFileOnlyWhenComplete)
{
    Folder folder;
    Chain c(grid(2, 2));
    // The old content is not a surface file and mode 0640 is set on purpose, so both a touched
    // file and lost permissions would show.
    const std::string target = folder / "kept.kvf";
    write_bytes(target, {'o', 'l', 'd'});
    ::chmod(target.c_str(), 0640);

    // A surface the file cannot hold (compound grips): refused, the old file as it was, nothing left over.
    Chain compound(grid(2, 2));
    // Grip 4 is the middle of the 3 x 3 vertices. The five indices fit the four sizes, 2 * 1 + 1 *
    // 1 + 1 * 1 + 1 * 1.
    compound.edit([](kurvant_TopologyManip* _op) {
        const int sdim[4] = {2, 1, 1, 1}, tdim[4] = {1, 1, 1, 1};
        const uint32_t grips[] = {4, 5, 4, 4, 4};
        return kurvant_test_setCompoundGrips(_op, 4, sdim, tdim, grips);
    });
    // The result of the edit above is dropped, so this confirms the surface is compound; otherwise
    // the refusal below would prove nothing.
    ASSERT_TRUE(kurvant_FnGrip_isCompound(compound.surface(), 4));
    EXPECT_EQ(save(compound.surface(), target), 16);
    EXPECT_EQ(read_bytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.kvf"});
    EXPECT_EQ(kurvant_save_TSplineSurface(nullptr, nullptr), 16);

    // A stream destroyed after a failed write leaves the file too.
    kurvant_Stream* s = kurvant_createFileStream(target.c_str(), 1);
    ASSERT_NE(s, nullptr);
    // Here the stream is good and only the surface is missing. The refusal has to mark the stream
    // bad, so that destroying it does not put an unfinished file in place of the old one.
    EXPECT_EQ(kurvant_save_TSplineSurface(nullptr, s), 16);
    EXPECT_TRUE(kurvant_isStreamBad(s));
    kurvant_destroyStream(s);
    EXPECT_EQ(read_bytes(target), (Bytes{'o', 'l', 'd'}));

    // A folder that does not exist: no stream.
    EXPECT_EQ(kurvant_createFileStream((folder / "missing/x.kvf").c_str(), 1), nullptr);

    // A complete save replaces the file and keeps its permissions.
    ASSERT_EQ(save(c.surface(), target), 1);
    EXPECT_TRUE(load(target));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions set by chmod above.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.kvf"});
}

TEST(SurfaceFiles, DamagedFilesAreRefusedWithTheirReason)
{
    Folder folder;
    Chain c(grid(2, 1));
    ASSERT_EQ(save(c.surface(), folder / "good.kvf"), 1);
    const Bytes file = read_bytes(folder / "good.kvf");
    const Bytes block = surface_block(file);
    // Offsets in the block of a 2 x 1 grid: magic 0, format 4, version 8, vertex count 12, grips 16..207,
    // face count 208, first face's side count 212, link count 216, first link's vertex 220 and mark 224.
    auto patched = [&](size_t _at, std::initializer_list<uint8_t> _bytes) {
        // Works on a copy and overwrites in place, so the cases stay independent and the length
        // stays the same. The offsets hold for this grid only: its 6 grips of 4 doubles take 192
        // bytes, which puts the face count at 16 + 192 = 208.
        Bytes b = block;
        std::copy(_bytes.begin(), _bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(_at));
        return b;
    };
    // Serves two cases: with its own checksum it has a byte too many, and its checksum on the
    // unchanged block is a wrong one.
    Bytes longer = block;
    longer.push_back(0);
    // Patched blocks carry a checksum computed after the change, since otherwise the checksum
    // would be refused first and the field never looked at. Numbers are low byte first: {0xea, 3,
    // 0, 0} is 1002 and {0, 0, 0, 0x40} is 1073741824. Vertex 6 is the first index that does not
    // exist among the six vertices 0 to 5.
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, Bytes>> blocks;
        // Only a part of the loader's message, so its wording may change around it.
        const char* reason;
    } cases[] = {
        {"a third block", {{"TSPLINE", block}, {"CHECKSUM", checksum_of(block)}, {"EXTRA", {1}}}, "the blocks"},
        {"blocks swapped", {{"CHECKSUM", checksum_of(block)}, {"TSPLINE", block}}, "the blocks"},
        {"wrong checksum", {{"TSPLINE", block}, {"CHECKSUM", checksum_of(longer)}}, "the checksum"},
        {"unknown format", {{"TSPLINE", patched(4, {2})}, {"CHECKSUM", checksum_of(patched(4, {2}))}}, "format"},
        {"refused version", {{"TSPLINE", patched(8, {0xea, 3, 0, 0})}, {"CHECKSUM", checksum_of(patched(8, {0xea, 3, 0, 0}))}}, "behaviour version"},
        {"vertex count", {{"TSPLINE", patched(12, {0, 0, 0, 1})}, {"CHECKSUM", checksum_of(patched(12, {0, 0, 0, 1}))}}, "vertex count"},
        {"face count", {{"TSPLINE", patched(208, {0xff, 0xff, 0xff, 0xff})}, {"CHECKSUM", checksum_of(patched(208, {0xff, 0xff, 0xff, 0xff}))}}, "face count"},
        {"link count", {{"TSPLINE", patched(216, {0, 0, 0, 0x40})}, {"CHECKSUM", checksum_of(patched(216, {0, 0, 0, 0x40}))}}, "link count"},
        {"missing vertex", {{"TSPLINE", patched(220, {6})}, {"CHECKSUM", checksum_of(patched(220, {6}))}}, "vertex that does not exist"},
        {"side mark", {{"TSPLINE", patched(224, {2})}, {"CHECKSUM", checksum_of(patched(224, {2}))}}, "side mark"},
        {"sides", {{"TSPLINE", patched(212, {5})}, {"CHECKSUM", checksum_of(patched(212, {5}))}}, "sides"},
        {"bytes left over", {{"TSPLINE", longer}, {"CHECKSUM", checksum_of(longer)}}, "left over"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_container(folder / "bad.kvf", k.blocks);
        const char* reason = nullptr;
        EXPECT_FALSE(load(folder / "bad.kvf", &reason));
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(k.reason), std::string::npos) << reason;
    }
    // A file of zero bytes, without even a container header; any reason will do.
    write_bytes(folder / "bad.kvf", {});
    const char* reason = nullptr;
    EXPECT_FALSE(load(folder / "bad.kvf", &reason));
    EXPECT_NE(reason, nullptr);
    // A good file still loads after all the refusals.
    EXPECT_TRUE(load(folder / "good.kvf"));
}

TEST(SurfaceFiles, EveryTruncationAndRandomChangeIsRefusedOrReadWhole)
{
    Chain c(rich_grid());
    rich_surface(c);
    const Bytes file = save_bytes(c.surface());
    RecordProperty("file_bytes", static_cast<int>(file.size()));
    const char* reason = nullptr;
    // The undamaged bytes have to load, or the refusals that follow would say nothing about the
    // damage.
    ASSERT_TRUE(load_bytes(file, &reason)) << reason;

    // Tries every proper prefix, from no bytes up to one byte short of the file.
    for (size_t n = 0; n < file.size(); ++n) {
        reason = nullptr;
        ASSERT_FALSE(load_bytes(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), &reason)) << n;
        ASSERT_NE(reason, nullptr);
    }

    // Byte changes anywhere: the framing or the checksum refuses every one.
    std::mt19937 random(51);
    std::uniform_int_distribution<size_t> at(0, file.size() - 1);
    // Starts at 1 because XOR with 0 would leave the byte, and so the file, unchanged and
    // loadable.
    std::uniform_int_distribution<int> flip(1, 255);
    // One changed byte in the surface block always changes the checksum: each hash step maps
    // different states to different states, as its multiplier is odd, so a difference cannot
    // vanish later.
    for (int i = 0; i < 2000; ++i) {
        Bytes b = file;
        b[at(random)] ^= static_cast<uint8_t>(flip(random));
        reason = nullptr;
        ASSERT_FALSE(load_bytes(b, &reason)) << i;
        ASSERT_NE(reason, nullptr);
    }

    // Changes inside the surface block under a checksum that matches them: each is refused, or read whole,
    // and then it saves to exactly the bytes it was read from.
    const Bytes block = surface_block(file);
    std::uniform_int_distribution<size_t> in_block(0, block.size() - 1);
    int refused = 0, read = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes b = block;
        // One, two or three changes in turn. Two may hit the same byte and cancel out, which is
        // harmless: the block then loads and saves back to the same bytes.
        const int changes = 1 + i % 3;
        for (int k = 0; k < changes; ++k)
            b[in_block(random)] ^= static_cast<uint8_t>(flip(random));
        const Bytes damaged = surface_file(b);
        reason = nullptr;
        Loaded s = load_bytes(damaged, &reason);
        if (!s) {
            ASSERT_NE(reason, nullptr);
            ++refused;
            continue;
        }
        ++read;
        // Shows that the loader does not quietly repair or drop a value: anything it accepts has
        // to come out again byte for byte.
        ASSERT_EQ(save_bytes(s.get()), damaged) << i;
    }
    // Both outcomes occur: grips and intervals take most values, counts and indices few.
    RecordProperty("refused", refused);
    RecordProperty("read", read);
    // Guards the loop itself: if the checksums made here did not match the kernel's, every block
    // would be refused and the byte comparison above would never run.
    EXPECT_GT(refused, 100);
    EXPECT_GT(read, 100);
}
