// decimate_mesh: the cheapest-first removal loop and the decimation cache (header, mapping block, OBJ).
#include "Decimation/decimate_mesh.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>

namespace RTK {

namespace {

// Removes vertices from a mesh in order of cost and keeps the result in a two-file cache. decimate
// evaluates the vertices in parallel; then DecimationState takes the cheapest from a heap, has
// MaxDeviation apply it and the mapping record it, which also changes the working mesh, and
// re-evaluates the two rings around the hole. decimate_mesh wraps this with the cache: it compares
// a header of settings and hashes, computes when that fails, and writes the OBJ file before the
// cache file holding its hash. kNotRemovable marks a vertex that must stay.
constexpr double kNotRemovable = 1.0e30;

// A separate copy of the ring, which stays usable after v has left the mesh or the thread's shared
// list is refilled; remove_cheapest_vertex relies on that.
std::vector<int> ring_of(const MeshTopology& mesh, int v)
{
    std::vector<int> ring;
    for (const auto& e : mesh.vertex_neighbours(v))
        ring.push_back(e.vertex);
    return ring;
}

// v's neighbours in fan order, in a list kept per thread: valid until the thread's next call (a vertex is
// checked for removability after every removal near it).
const std::vector<int>& thread_ring(const MeshTopology& mesh, int v)
{
    thread_local std::vector<int> ring;
    ring.clear();
    for (const auto& e : mesh.vertex_neighbours(v))
        ring.push_back(e.vertex);
    return ring;
}

// Fits a plane to the ring, v not included, and takes the largest height difference between v and
// a ring point, so the cost is not negative. Ring heights from -1 to 1 with v at 3 give max(1 - 3,
// 3 + 1) = 4; with v at 0 they give 1.
double plane_spread_cost(const MeshTopology& working, int v)
{
    std::vector<GePoint3<float>> points;
    for (int x : ring_of(working, v))
        points.push_back(working.vertex(x));
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j)
            if (points[i] == points[j])
                return kNotRemovable;
    GePoint3<float> normal;
    double d = 0, residual = 0;
    if (!GeomUtils::fit_plane(int(points.size()), points.data(), normal, d, residual))
        return kNotRemovable;
    auto h = [&](const GePoint3<float>& p) { return double(normal.x) * p.x + double(normal.y) * p.y + double(normal.z) * p.z + d; };
    double lo = 1e300, hi = -1e300;
    for (const auto& p : points) {
        lo = std::min(lo, h(p));
        hi = std::max(hi, h(p));
    }
    const double hv = h(working.vertex(v));
    return std::max(hi - hv, hv - lo);
}

// The state of one run. `costs` decides and the queue only proposes. During the removals, parallel
// evaluations write their own entry of `new_costs`, while `costs` and the queue are changed by the
// calling thread alone. A vertex whose cost has become kNotRemovable is not evaluated again, so it
// stays for the rest of the run.
struct DecimationState
{
    int vertex_count;
    const MeshTopology& input;
    MeshTopology& working;
    MeshDecimationMapping& mapping;
    MaxDeviation& store;
    int mode;
    double angle;
    std::vector<double> costs, new_costs;
    std::vector<int> stamps;
    // The removable vertices cheapest first, (cost, vertex) in ascending order: a binary heap whose
    // entries stay when a cost changes; an entry counts while it still holds its vertex's cost (a copy
    // of a counting entry is the same key, so the smallest counting entry is the smallest pair of
    // (costs[v], v) over the removable vertices). Rebuilt from the costs when old entries pile up.
    std::vector<std::pair<double, int>> queue;

    // Called from several threads at once for different vertices. The removability test comes
    // first, so the geometry is worked out only for a vertex that passes it. Mode 0 leaves the
    // prepared removal in the store for later use; mode 2 empties the candidate, because its cost
    // needs no triangulation.
    double evaluate_vertex(int v)
    {
        if (v >= vertex_count || !working.vertex_active(v))
            return kNotRemovable;
        if (!mapping.can_remove_vertex(working, v, thread_ring(working, v)))
            return kNotRemovable;
        if (mode == 2) {
            store.candidate(v).reset();
            return plane_spread_cost(working, v);
        }
        if (mode == 0) {
            if (!store.prepare_vertex_removal(working, mapping, angle, v))
                return kNotRemovable;
            return store.removal_deviation(input, working, mapping, v);
        }
        RTK_CHECK(false, "false");
        return kNotRemovable;
    }

    // std::greater puts the smallest pair at the front; rebuild_queue and take_cheapest must use
    // the same comparison. Equal costs go by vertex number: (0.5, 3) comes before (0.5, 8).
    void push(double cost, int v)
    {
        queue.emplace_back(cost, v);
        std::push_heap(queue.begin(), queue.end(), std::greater<>());
    }

    void rebuild_queue()
    {
        queue.clear();
        for (int v = 0; v < vertex_count; ++v)
            if (costs[v] != kNotRemovable)
                queue.emplace_back(costs[v], v);
        std::make_heap(queue.begin(), queue.end(), std::greater<>());
    }

    void set_cost(int v, double cost)
    {
        // The cost is stored before the queue is touched, so a rebuild already sees the new value
        // and needs no push. With 1000 vertices a rebuild comes once the queue holds 3024 entries
        // and leaves at most 1000. An unremovable vertex gets no entry, and its old ones stop
        // counting because their cost no longer matches.
        costs[v] = cost;
        if (cost == kNotRemovable)
            return;
        if (queue.size() >= 2 * std::size_t(vertex_count) + 1024)
            rebuild_queue();
        else
            push(cost, v);
    }

    // The removable vertex of least (cost, vertex), taken off the queue; -1 when none is left.
    int take_cheapest()
    {
        // Outdated entries are dropped on the way. The caller has to set costs[v] to kNotRemovable
        // after taking v; otherwise a second copy of the pair, left when a cost changed and
        // changed back, would still count.
        while (!queue.empty()) {
            const auto [cost, v] = queue.front();
            std::pop_heap(queue.begin(), queue.end(), std::greater<>());
            queue.pop_back();
            if (costs[v] == cost)
                return v;
        }
        return -1;
    }

    // The ring is copied first, because the update needs it after record_operation has taken v out
    // of the mesh. apply_vertex_removal must run while v is still there and leave the removal in
    // candidate(v), which is then handed over. On false the working mesh is unchanged.
    bool remove_cheapest_vertex(int v, int attempt)
    {
        const std::vector<int> ring = ring_of(working, v);
        if (!store.apply_vertex_removal(input, working, mapping, angle, v))
            return false;
        // The prepared removal is recorded as it is; nothing reads a removed vertex's candidate again.
        mapping.record_operation(working, std::move(store.candidate(v)));
        store.candidate(v).reset();
        update_after_removal(ring, attempt);
        return true;
    }

    void update_after_removal(const std::vector<int>& ring, int s)
    {
        // A stamp equal to s marks a vertex already collected for this removal. Attempt numbers do
        // not repeat and the stamps start at -1, so nothing has to be cleared in between. Stamping
        // the ring first keeps its vertices out of the second list.
        for (int r : ring)
            stamps[r] = s;
        std::vector<int> second;
        for (int r : ring)
            for (const auto& e : working.vertex_neighbours(r))
                if (e.vertex < vertex_count && stamps[e.vertex] != s) {
                    stamps[e.vertex] = s;
                    second.push_back(e.vertex);
                }
        // The ring's evaluations start at once, one task each (a ring's few evaluations cost about the
        // same, so that no thread gets several of them while another waits); meanwhile this thread gives
        // the second ring its cheap answers (those read and write only second-ring entries), then adds the
        // second-ring evaluations still needed and joins in.
        tbb::task_group group;
        auto evaluate_later = [&](int w) { group.run([this, w] { new_costs[w] = evaluate_vertex(w); }); };
        for (int r : ring) {
            if (r >= vertex_count || costs[r] == kNotRemovable)
                new_costs[r] = kNotRemovable;
            else
                evaluate_later(r);
        }
        // The fans of second-ring vertices are untouched by the removal, but the test also looks
        // beyond a fan, for example for a face spanning a three-vertex ring. With kNotRemovable
        // set_cost returns before it reaches the queue.
        for (int w : second)
            if (costs[w] != kNotRemovable && !mapping.can_remove_vertex(working, w, thread_ring(working, w)))
                set_cost(w, kNotRemovable);
        for (int w : second) {
            if (costs[w] == kNotRemovable)
                new_costs[w] = kNotRemovable;
            else if (mode == 0 && store.stored_removal_still_valid(working, mapping, w))
                new_costs[w] = costs[w];
            else
                evaluate_later(w);
        }
        // Costs and queue take the results only after the tasks have finished, in a fixed order. A
        // vertex whose cost is unchanged needs no new entry, as the one in the queue still
        // matches.
        group.wait();
        std::vector<int> all(ring);
        all.insert(all.end(), second.begin(), second.end());
        for (int w : all)
            if (w < vertex_count && new_costs[w] != costs[w])
                set_cost(w, new_costs[w]);
    }
};

int active_vertices(const MeshTopology& mesh)
{
    int count = 0;
    for (int v = 0; v < mesh.num_vertices(); ++v)
        count += mesh.vertex_active(v);
    return count;
}

} // namespace

// Stops when the target is met, no candidate is left or the interrupter asks for it. A hole with n
// ring vertices gets n - 2 new triangles for n old ones inside the mesh, or n - 1 on the boundary.
// An interior removal thus takes away two faces and can pass a face target by one: 4001 faces
// become 3999 for a target of 4000.
double decimate(const MeshTopology& input, MeshTopology& working, bool count_faces, int target, int mode, double angle,
                Interrupter* interrupter, MeshDecimationMapping& mapping)
{
    if (mode == 3)
        RTK_CHECK(input.has_bvh(), "initial_mesh.has_bvh()");
    const int V0 = input.num_vertices(), F0 = input.num_faces();
    MaxDeviation store(V0, working.num_faces());
    DecimationState state{V0, input, working, mapping, store, mode, angle, {}, {}, {}, {}};
    state.costs.assign(V0, kNotRemovable);
    state.new_costs.assign(V0, kNotRemovable);
    state.stamps.assign(V0, -1);
    // The first evaluation of every vertex takes about a tenth of a run: it reports the first tenth of
    // the progress, in blocks between which the interrupter is polled; the removals report the rest in
    // proportion to what they removed.
    constexpr double kEvaluationShare = 0.1;
    // 50,000 vertices are evaluated in 13 blocks of up to 4096, a million in 100 blocks of 10,000.
    const int block = std::max(4096, V0 / 100);
    bool interrupted = false;
    for (int first = 0; first < V0 && !interrupted; first += block) {
        const int last = std::min(V0, first + block);
        tbb::parallel_for(tbb::blocked_range<int>(first, last), [&](const tbb::blocked_range<int>& range) {
            for (int v = range.begin(); v != range.end(); ++v)
                state.costs[v] = state.evaluate_vertex(v);
        });
        if (interrupter) {
            interrupter->set_progress(kEvaluationShare * double(last) / double(V0));
            interrupted = interrupter->is_interrupted();
        }
    }
    state.rebuild_queue();

    // With 10,000 faces and a target of 4000 there are 6000 steps, and 3000 faces removed report
    // 0.1 + 0.9 * 0.5 = 0.55. With 0 steps the tests below prevent a division by zero and a clamp
    // with reversed bounds.
    const int steps = std::max(0, (count_faces ? F0 : V0) - target);
    ConsoleProgress bar("Decimating", std::max(steps, 1), 79);
    double deviation = 0.0;
    int vertices = active_vertices(working);
    for (int attempt = 0; !interrupted; ++attempt) {
        if (count_faces ? working.num_live_faces() <= target : vertices <= target)
            break;
        const int v = state.take_cheapest();
        if (v < 0)
            break;
        const double cost = state.costs[v];
        // Set before the attempt, so that a refused removal is not tried again and leftover queue
        // entries of v stop counting.
        state.costs[v] = kNotRemovable;
        if (state.remove_cheapest_vertex(v, attempt)) {
            --vertices;
            deviation = cost;
            const int removed = count_faces ? F0 - working.num_live_faces() : V0 - vertices;
            if (steps > 0)
                bar.update(std::clamp(removed, 1, steps));
            if ((attempt + 1) % 100 == 0 && interrupter && interrupter->is_interrupted())
                break;
            if (interrupter && steps > 0)
                interrupter->set_progress(kEvaluationShare + (1.0 - kEvaluationShare) * double(removed) / steps);
        }
    }
    Message::info("Max deviation : %.8f\n", deviation);
    // finalize lists the surviving vertices in ascending original order, and the compacted mesh
    // has to agree with that numbering. Both steps also run after an interruption.
    mapping.finalize(working);
    working.compact();
    if (interrupter)
        interrupter->set_progress(1.0);
    bar.finish();
    return deviation;
}

// ---- the cache

namespace {

constexpr uint32_t kCacheMagic = 0x0BAD0DADu;
constexpr uint32_t kCacheVersion = 4;
// Seven 4-byte fields with magic and version, three 1-byte flags, the 8-byte angle and three
// 8-byte hashes: 28 + 3 + 8 + 24 = 63. A change of layout has to be made here, in write_header and
// in read_cache, with a new version.
constexpr size_t kHeaderSize = 63; // the fields of write_header, packed

// FNV-1a, 64 bits.
struct Hash64
{
    uint64_t value = 1469598103934665603ull;
    void add(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    // Hashes the value's bytes as they lie in memory, so T must have no padding, and 0.0 and -0.0
    // count as different.
    template <class T>
    void add_value(T x)
    {
        add(&x, sizeof(T));
    }
};

int32_t face_checksum(const MeshTopology& mesh)
{
    // Unsigned arithmetic, so a large sum wraps around. One triangle 0 1 2 gives 3 + 0 + 1 + 2 =
    // 6; the order of faces and corners does not matter.
    uint32_t sum = 0;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        sum += uint32_t(mesh.face_size(f));
        for (int v : mesh.face(f))
            sum += uint32_t(v);
    }
    return int32_t(sum);
}

// The input's vertex positions, and its hard-edge set when hard edges are kept.
uint64_t input_hash(const MeshTopology& mesh, bool with_hard_edges)
{
    Hash64 h;
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        const GePoint3<float>& p = mesh.vertex(v);
        h.add_value(p.x);
        h.add_value(p.y);
        h.add_value(p.z);
    }
    if (with_hard_edges) {
        h.add_value(uint64_t(mesh.hard_edges().size()));
        for (const auto& [a, b] : mesh.hard_edges()) {
            h.add_value(int32_t(a));
            h.add_value(int32_t(b));
        }
    }
    return h.value;
}

uint64_t bytes_hash(const char* data, size_t size)
{
    Hash64 h;
    h.add(data, size);
    return h.value;
}

uint64_t bytes_hash(const std::string& bytes)
{
    return bytes_hash(bytes.data(), bytes.size());
}

// The whole file in one read (its size first); false when it cannot be opened or read whole.
bool read_file(const std::string& path, std::string& bytes)
{
    // Opening at the end lets tellg give the size. An empty file counts as read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    return in.gcount() == size;
}

struct Header
{
    int32_t vertices = 0, faces = 0, target = 0, checksum = 0, mode = 0;
    uint8_t uv_seams = 0, smoothing_groups = 0, hard_edges = 0;
    double angle = 0;
    uint64_t input = 0, mapping_block = 0, obj_file = 0;
};

// Fields are copied one by one because the struct has padding and another order: in the file the
// angle stands between the second and third flags. Bytes are in the machine's own order.
void write_header(std::string& out, const Header& h)
{
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    const uint32_t magic = kCacheMagic, version = kCacheVersion;
    put(&magic, 4);
    put(&version, 4);
    put(&h.vertices, 4);
    put(&h.faces, 4);
    put(&h.target, 4);
    put(&h.checksum, 4);
    put(&h.mode, 4);
    put(&h.uv_seams, 1);
    put(&h.smoothing_groups, 1);
    put(&h.angle, 8);
    put(&h.hard_edges, 1);
    put(&h.input, 8);
    put(&h.mapping_block, 8);
    put(&h.obj_file, 8);
}

// Returns the first failed check. The cheap header comparisons come first, then the hashes over
// the contents, then the parsing. `output` is assigned only when everything has passed, but the
// mapping is replaced as soon as load succeeds, so after a later failure it holds cache data and
// has to be attached again.
std::string read_cache(const std::string& cache_path, const std::string& obj_path, const Header& expected,
                       MeshDecimationMapping& mapping, MeshTopology& output)
{
    std::string bytes;
    if (!read_file(cache_path, bytes))
        return "cannot be read";
    size_t offset = 0;
    bool short_read = false;
    // short_read stays set once a field did not fit, so one test can follow a run of calls. A
    // 60-byte file gets past magic and version and fails at the last hash, which would need bytes
    // 55 to 62.
    auto take = [&](void* p, size_t n) {
        if (offset + n > bytes.size()) {
            short_read = true;
            return;
        }
        std::memcpy(p, bytes.data() + offset, n);
        offset += n;
    };
    uint32_t magic = 0, version = 0;
    Header h;
    take(&magic, 4);
    take(&version, 4);
    if (short_read)
        return "header truncated";
    if (magic != kCacheMagic)
        return "magic";
    if (version != kCacheVersion)
        return "version";
    take(&h.vertices, 4);
    take(&h.faces, 4);
    take(&h.target, 4);
    take(&h.checksum, 4);
    take(&h.mode, 4);
    take(&h.uv_seams, 1);
    take(&h.smoothing_groups, 1);
    take(&h.angle, 8);
    take(&h.hard_edges, 1);
    take(&h.input, 8);
    take(&h.mapping_block, 8);
    take(&h.obj_file, 8);
    if (short_read)
        return "header truncated";
    if (h.vertices != expected.vertices || h.faces != expected.faces)
        return "input counts";
    if (h.target != expected.target)
        return "target";
    if (h.checksum != expected.checksum)
        return "face checksum";
    if (h.mode != expected.mode)
        return "mode";
    if (h.uv_seams != expected.uv_seams || h.smoothing_groups != expected.smoothing_groups ||
        h.hard_edges != expected.hard_edges)
        return "options";
    // An exact comparison, as the angle is stored with all its bits; written this way it also
    // rejects a NaN.
    if (!(h.angle == expected.angle))
        return "angle";
    if (h.input != expected.input)
        return "input vertex hash";
    if (bytes_hash(bytes.data() + offset, bytes.size() - offset) != h.mapping_block)
        return "mapping block hash";
    std::string obj_bytes;
    if (!read_file(obj_path, obj_bytes))
        return "decimated mesh file missing";
    if (bytes_hash(obj_bytes) != h.obj_file)
        return "decimated mesh file hash";
    std::istringstream in(bytes.substr(offset), std::ios::binary);
    std::string reason;
    if (!mapping.load(in, &reason))
        return "mapping block: " + reason;
    if (in.peek() != std::char_traits<char>::eof())
        return "mapping block: trailing bytes";
    MeshTopology mesh;
    if (!mesh.read_obj(obj_path.c_str()))
        return "decimated mesh file unreadable";
    if (mesh.num_vertices() != int(mapping.dst_vertex_index_to_original_index().size()))
        return "decimated mesh vertex count";
    if (!mesh.is_triangle_mesh())
        return "decimated mesh not triangles";
    for (int f = 0; f < mesh.num_faces(); ++f)
        for (int v : mesh.face(f))
            if (v < 0 || v >= mesh.num_vertices())
                return "decimated mesh face";
    output = mesh;
    return "";
}

// The options are read from the mapping and have to be set before. The two content hashes stay 0
// here: read_cache checks the stored ones against the files, and decimate_mesh fills them in
// before writing.
Header expected_header(const MeshDecimationMapping& mapping, const MeshTopology& input, int target, int mode,
                       double angle)
{
    Header expected;
    expected.vertices = input.num_vertices();
    expected.faces = input.num_faces();
    expected.target = target;
    expected.checksum = face_checksum(input);
    expected.mode = mode;
    expected.uv_seams = mapping.preserve_uv_seams();
    expected.smoothing_groups = mapping.preserve_smoothing_groups();
    expected.hard_edges = mapping.preserve_hard_edges();
    expected.angle = angle;
    expected.input = input_hash(input, mapping.preserve_hard_edges());
    return expected;
}

} // namespace

std::string read_decimation_cache(MeshDecimationMapping& mapping, const MeshTopology& input, int target, int mode,
                                  double angle, const std::string& cache_path, const std::string& obj_path,
                                  MeshTopology& output)
{
    mapping.attach(&input);
    return read_cache(cache_path, obj_path, expected_header(mapping, input, target, mode, angle), mapping, output);
}

std::string decimation_cache_base_name(const MeshTopology& input, int target)
{
    // One triangle 0 1 2 with target 1 gives 3 + 1 + 3 = 7 and the name decimation_00000007_1.
    // Unlike face_checksum, the sum leaves out the face sizes.
    uint32_t sum = uint32_t(input.num_vertices()) + uint32_t(input.num_faces());
    for (int f = 0; f < input.num_faces(); ++f)
        for (int v : input.face(f))
            sum += uint32_t(v);
    return string_printf("decimation_%08x_%d", sum, target);
}

void round_as_in_cache(MeshTopology& mesh)
{
    // "%.6f" as the OBJ writer prints it, read back as a double and stored as a float as the reader does.
    auto rounded = [](float x) {
        // A float has at most 39 digits before the point, so the buffer is ample. to_chars writes
        // no terminating zero, hence the end pointer for the reader. 0.12345678 becomes 0.123457
        // and then the nearest float; neither call depends on the locale.
        char text[400];
        const auto written = std::to_chars(text, text + sizeof(text), double(x), std::chars_format::fixed, 6);
        double value = 0;
        std::from_chars(text, written.ptr, value, std::chars_format::general);
        return float(value);
    };
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        GePoint3<float>& p = mesh.vertex(v);
        p = GePoint3<float>(rounded(p.x), rounded(p.y), rounded(p.z));
    }
    mesh.release_bvh();
}

bool decimate_mesh(MeshDecimationMapping& mapping, const MeshTopology& input, int target, int mode, double angle,
                   const std::string& cache_path, const std::string& obj_path, bool use_cache,
                   Interrupter* interrupter, MeshTopology& output, bool* from_cache)
{
    if (from_cache)
        *from_cache = false;
    const int original_num_triangles = input.num_faces(), target_num_triangles = target;
    RTK_CHECK(target_num_triangles < original_num_triangles, "target_num_triangles < original_num_triangles");
    mapping.attach(&input);
    Header expected = expected_header(mapping, input, target, mode, angle);

    if (use_cache && std::filesystem::exists(cache_path)) {
        const std::string reason = read_cache(cache_path, obj_path, expected, mapping, output);
        if (reason.empty()) {
            if (from_cache)
                *from_cache = true;
            return true;
        }
        Message::error("Decimation cache %s rejected: %s\n", cache_path.c_str(), reason.c_str());
    }

    MeshTopology working = input.triangulated();
    // A rejected cache may already have put its operations into the mapping. Attaching again
    // empties it; otherwise the new removals would be appended to the old ones.
    mapping.attach(&input);
    decimate(input, working, true, target, mode, angle, interrupter, mapping);
    if (interrupter && interrupter->is_interrupted())
        return false;
    output = working;
    if (!output.write_obj(obj_path.c_str(), false, 6))
        return false;
    // The result as a later call reads it from the cache, so that both give the same mesh.
    round_as_in_cache(output);
    if (interrupter && interrupter->is_interrupted())
        return false;
    // The header holds the hashes of the block and the OBJ file, so both must be complete before
    // it is written. The OBJ file is read back to hash the bytes as stored.
    std::ostringstream block(std::ios::binary);
    const bool saved = mapping.save(block);
    std::string obj_bytes;
    if (!saved || !read_file(obj_path, obj_bytes))
        return false;
    expected.mapping_block = bytes_hash(block.str());
    expected.obj_file = bytes_hash(obj_bytes);
    std::string file;
    write_header(file, expected);
    RTK_CHECK(file.size() == kHeaderSize, "size(header) == kHeaderSize");
    file += block.str();
    // Written last: if a run ends before this point, an older cache file still holds the older OBJ
    // hash, and read_cache rejects the pair when the OBJ bytes differ.
    std::ofstream out(cache_path, std::ios::binary | std::ios::trunc);
    if (!out)
        return true;
    out.write(file.data(), std::streamsize(file.size()));
    // Closing flushes the buffer, so the state returned below also covers a failure at that
    // moment.
    out.close();
    return bool(out);
}

} // namespace RTK
