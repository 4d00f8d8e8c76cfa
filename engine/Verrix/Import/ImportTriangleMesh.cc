/*
 * Turns vertex and triangle arrays, or a mesh data file, into a welded half-edge work mesh centred
 * and scaled to its own bounding sphere. The file form reads its data and hands it to the array
 * form, which journals the call and then runs Impl::setup under a guard. That opens a progress
 * node and runs build, where validation, framing, welding, face creation and final checks follow
 * one another, and a failed check throws an Error with a code. The metric ratio and the stitching
 * switch are read during build, so they must be set before setup. The finished mesh stays owned by
 * the Impl until release hands it to the caller.
 */
#include "Verrix/Import/ImportTriangleMesh.hh"

#include "Verrix/Base/CLocaleFile.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Field/ConstraintRefinement.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Import/VertexWeld.hh"
#include "Verrix/Journal/Record.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/ChecksumTable.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace Verrix::Import {

namespace {

// Vertex i of a strided coordinate array, widened to double.
template <typename T> struct Positions
{
    // A char pointer, so that step counts bytes, not elements: with a stride of 16, vertex 2
    // starts at byte 32.
    const char* base;
    std::size_t step;

    // Reads three consecutive values of T from the start of the vertex; anything further within
    // the stride is passed over. Widening float to double is exact.
    Vector3T<double> operator[](std::size_t _i) const
    {
        const T* p = reinterpret_cast<const T*>(base + _i * step);
        return Vector3T<double> {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
    }
};

// Stride 0 stands for tightly packed triples: 12 bytes per vertex for float, 24 for double.
template <typename T> Positions<T> positions(const T* _coords, int _stride)
{
    return Positions<T> {reinterpret_cast<const char*>(_coords),
                         _stride != 0 ? static_cast<std::size_t>(_stride) : 3 * sizeof(T)};
}

// The key is directed: 1 to 2 gives 0x100000002 and 2 to 1 gives 0x200000001, so the two sides of
// one edge never collide. Sorted keys run by start vertex, then by end vertex.
std::uint64_t edge_key(std::uint32_t _a, std::uint32_t _b) { return (std::uint64_t(_a) << 32) | _b; }

} // namespace

// Holds the settings, which outlive an import, and the result of the latest one.
class TriangleMesh::Impl
{
public:
    // After release the pointer is null, so a mesh the caller has taken over is not deleted here.
    ~Impl() { delete work_mesh; }

    template <typename T, typename I> void setup(int _n, int _stride, const T* _coords, int _m, const I* _indices);

    // The failure action of the array forms.
    void reset_after_failure()
    {
        // Also drops a mesh left from an earlier successful import. The metric ratio keeps its
        // value, but stitching goes back to on, so a caller who wants it off must say so again
        // before the next try.
        delete work_mesh;
        work_mesh = nullptr;
        mesh_changed = false;
        stitch_boundary_on = true;
    }

    // Owned. Null before the first import, after a failed array import and after release.
    IWorkMesh* work_mesh = nullptr;
    // Handed to the WorkMesh constructor; a later change has no effect on a mesh already built.
    double metric_ratio = 1e-6;
    bool mesh_changed = false;
    bool stitch_boundary_on = true;

private:
    template <typename T, typename I> void build(int _n, int _stride, const T* _coords, int _m, const I* _indices);
};

template <typename T, typename I>
void TriangleMesh::Impl::setup(int _n, int _stride, const T* _coords, int _m, const I* _indices)
{
    auto* node = Progress::import_triangle_mesh_node();
    // A negative count is clamped first, since -1 would become 4294967295 as unsigned; build then
    // rejects it.
    node->trng_nmbr.store(static_cast<std::uint32_t>(std::max(_m, 0)), std::memory_order_relaxed);
    Progress::run_stage(node, [&] { build(_n, _stride, _coords, _m, _indices); });
}

// The index and frame checks come before the new WorkMesh exists. Once it is stored in work_mesh,
// a throw leaves a partly built mesh in the member, and the guard's failure action has to delete
// it.
template <typename T, typename I>
void TriangleMesh::Impl::build(int _n, int _stride, const T* _coords, int _m, const I* _indices)
{
    Progress::checkpoint();
    // Also makes the casts to size_t and the division by n below well defined.
    if (_n < 3 || _m < 1)
        throw Error(58);
    const std::size_t n = static_cast<std::size_t>(_n);
    // Computed in size_t because 3 * _m overflows a 32-bit int from 715827883 triangles on.
    const std::size_t corners = 3 * static_cast<std::size_t>(_m);
    const auto P = positions(_coords, _stride);
    if (Test::Checksum::import_vertex_hash().active())
        Test::Checksum::import_vertex_hash().record(_n, _stride, _coords);
    if (Test::Checksum::import_triangle_hash().active())
        Test::Checksum::import_triangle_hash().record(static_cast<unsigned>(_m), _indices);

    // Validation: indices in range; no directed edge used twice. The first failing corner decides the code.
    std::vector<int> use_count(n, 0);
    std::vector<std::uint64_t> half_edges;
    half_edges.reserve(corners);
    std::size_t first_invalid = corners;
    // Corner q starts the edge to the next corner of its own triangle: q = 4 leads to 3 + 2 = 5,
    // and q = 5 wraps to 3 + 0 = 3. The end index b may still be unchecked here, but it only goes
    // into a key and is not used to address anything.
    for (std::size_t q = 0; q < corners; ++q) {
        const auto a = _indices[q];
        if (a < 0 || static_cast<std::size_t>(a) >= n) {
            first_invalid = q;
            break;
        }
        // Later only zero or non-zero matters: a vertex that no triangle uses gets no mesh vertex.
        ++use_count[static_cast<std::size_t>(a)];
        const auto b = _indices[q - q % 3 + (q + 1) % 3];
        half_edges.push_back(edge_key(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
    }
    // Sorted, the set of directed input edges; only when it holds a repeat is the first repeat (in corner
    // order) looked for.
    std::vector<std::uint64_t>& sorted = half_edges;
    // Sorts half_edges itself through the reference. Corner order is lost, which is why the search
    // for the first repeat builds its keys again from _indices.
    std::sort(sorted.begin(), sorted.end());
    std::size_t first_repeat = corners;
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        std::unordered_set<std::uint64_t> seen;
        seen.reserve(sorted.size());
        // Stops before the first invalid corner, so a repeat found here precedes it. With
        // triangles (0, 1, 2) and (0, 1, 3) the edge 0 to 1 returns at corner 3, so first_repeat =
        // 3: neighbours must run along their shared edge in opposite directions.
        for (std::size_t q = 0; q < std::min(first_invalid, corners); ++q) {
            const auto b = _indices[q - q % 3 + (q + 1) % 3];
            if (!seen.insert(edge_key(static_cast<std::uint32_t>(_indices[q]), static_cast<std::uint32_t>(b))).second) {
                first_repeat = q;
                break;
            }
        }
    }
    // Both values equal corners when nothing failed, and then neither test throws.
    if (first_invalid < first_repeat)
        throw Error(60);
    if (first_repeat < corners) {
        Progress::tick("Verrix::Import::TriangleMesh::Impl::setup");
        throw Error(113);
    }
    // Needs the sorted keys, so it must not be called after they are released below.
    const auto has_half_edge = [&](std::uint32_t _a, std::uint32_t _b) {
        return std::binary_search(sorted.begin(), sorted.end(), edge_key(_a, _b));
    };

    // Bounding sphere of all input vertices. Non-finite or coincident input has no frame.
    Vector3T<double> centre {0.0, 0.0, 0.0};
    // The centre is the mean of the vertices, unused ones included, so a stray unused vertex still
    // shifts and enlarges the frame.
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = P[i];
        centre.x += p.x;
        centre.y += p.y;
        centre.z += p.z;
    }
    centre = Vector3T<double> {centre.x / double(n), centre.y / double(n), centre.z / double(n)};
    double radius2 = 0.0;
    bool finite = std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z);
    for (std::size_t i = 0; i < n && finite; ++i) {
        const auto p = P[i];
        const double d2 = (p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y) +
                          (p.z - centre.z) * (p.z - centre.z);
        // Finite coordinates can still overflow when squared, as 1e200 does. The flag is needed
        // because std::max would drop a NaN and keep the old radius.
        finite = std::isfinite(d2);
        radius2 = std::max(radius2, d2);
    }
    // The sphere's diameter: the corners of a cube from 0 to 1 have centre 0.5 and radius2 0.75,
    // so unit is about 1.732. It is 0 when all vertices coincide, and the negated comparison also
    // catches NaN.
    const double unit = 2.0 * std::sqrt(radius2);
    if (!finite || !(unit > 0.0) || !std::isfinite(unit))
        throw Error(120);
    Progress::checkpoint();

    // Built before the old mesh is deleted, so a throwing constructor leaves the member pointing
    // at a live object. Storing it at once gives it an owner before anything below can throw.
    auto* work = new WorkMesh(centre, unit, metric_ratio);
    delete work_mesh;
    work_mesh = work;
    TriMesh& mesh = work->mesh;
    // n + m edges, with slack for meshes whose holes or handles give them a few more.
    const std::size_t m = static_cast<std::size_t>(_m);
    // By Euler's formula a closed surface of genus g has n + m - 2 + 2g edges; a cube with 8
    // vertices and 12 triangles has 18.
    mesh.reserve(n, n + m + m / 64 + 16, m);

    // Welding (the frame point of every used input vertex, rounded to the grid).
    std::vector<int> input_vertices(n, -1);
    {
        VertexWeld weld(work->tolerance, stitch_boundary_on ? n : 0);
        for (std::size_t i = 0; i < n; ++i) {
            // The entry stays -1, and finish_import receives it that way.
            if (use_count[i] == 0)
                continue;
            const auto p = P[i];
            // Rounded before the lookup, so that welding compares the same points the mesh stores.
            const TriMesh::Point q(round_to_grid((p.x - centre.x) * work->scale),
                                   round_to_grid((p.y - centre.y) * work->scale),
                                   round_to_grid((p.z - centre.z) * work->scale));
            if (stitch_boundary_on) {
                // A match maps this input vertex to the mesh vertex made earlier, so the first
                // input vertex of a welded group sets the position.
                const int found = weld.find(q);
                if (found >= 0) {
                    input_vertices[i] = found;
                    continue;
                }
            }
            const int vertex = mesh.add_vertex(q).idx();
            input_vertices[i] = vertex;
            if (stitch_boundary_on)
                weld.insert(q, vertex);
        }
    }

    // Faces, with the input pair (start, end) of every half-edge.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> input_pairs;
    input_pairs.reserve(2 * (n + m + m / 64 + 16));
    for (std::size_t k = 0; k < static_cast<std::size_t>(_m); ++k) {
        Progress::checkpoint();
        const std::uint32_t x[3] = {static_cast<std::uint32_t>(_indices[3 * k]),
                                    static_cast<std::uint32_t>(_indices[3 * k + 1]),
                                    static_cast<std::uint32_t>(_indices[3 * k + 2])};
        const TriMesh::VertexHandle v[3] = {TriMesh::VertexHandle(input_vertices[x[0]]),
                                            TriMesh::VertexHandle(input_vertices[x[1]]),
                                            TriMesh::VertexHandle(input_vertices[x[2]])};
        // Drops triangles that repeat an index, such as (5, 5, 7), and those that welding has
        // collapsed. Their directed edges remain in sorted and still count for has_half_edge.
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0])
            continue;
        const auto fh = mesh.add_face(v[0], v[1], v[2]);
        // Can fail even though no directed input edge repeats, because welding may bring two input
        // edges onto the same mesh edge.
        if (!fh.is_valid()) {
            Progress::tick("Verrix::Import::TriangleMesh::Impl::setup");
            throw Error(113);
        }
        // Each new edge adds two half-edges. A side without a face keeps the default pair (0, 0)
        // until a face fills it.
        input_pairs.resize(mesh.n_halfedges());
        for (auto h : mesh.fh_range(fh)) {
            const auto from = mesh.from_vertex_handle(h);
            // The corner where the half-edge starts, unique because the three mesh vertices
            // differ. The pair holds input indices, not welded ones: triangle (4, 7, 9) stores (4,
            // 7), (7, 9) and (9, 4).
            const int c = from == v[0] ? 0 : from == v[1] ? 1 : 2;
            input_pairs[static_cast<std::size_t>(h.idx())] = {x[c], x[(c + 1) % 3]};
        }
    }

    // Stitched seams: an interior edge whose two sides were not partners in the input.
    for (auto eh : mesh.edges()) {
        // A boundary edge has one unfilled pair, so it cannot be compared.
        if (mesh.is_boundary(eh))
            continue;
        const auto [a0, b0] = input_pairs[static_cast<std::size_t>(mesh.halfedge_handle(eh, 0).idx())];
        const auto [a1, b1] = input_pairs[static_cast<std::size_t>(mesh.halfedge_handle(eh, 1).idx())];
        if (a0 == b1 && b0 == a1)
            continue;
        // Marks a seam only if both sides were open in the input. If input vertices 4 and 3 weld
        // onto 1 and 2, the sides are (1, 2) and (3, 4); with neither 2 to 1 nor 4 to 3 in the
        // input, the edge becomes a feature.
        if (!has_half_edge(b0, a0) && !has_half_edge(b1, a1))
            mesh.status(eh).set_feature(true);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(input_pairs);
    std::vector<std::uint64_t>().swap(sorted);
    for (int i = 0; i < 4; ++i)
        Progress::checkpoint();

    // Tested after welding, so input pieces joined along stitched seams can pass as one.
    if (!IGM::is_single_component(mesh))
        throw Error(59);
    for (auto eh : mesh.edges()) {
        const auto h = mesh.halfedge_handle(eh, 0);
        // Distinct input vertices can still share a point here, for instance when stitching is
        // off.
        if ((mesh.point(mesh.to_vertex_handle(h)) - mesh.point(mesh.from_vertex_handle(h))).sqrnorm() == 0.0)
            throw Error(120);
    }
    // A triangle whose corners lie on one line has no normal: the field and map stages measure every angle in
    // the plane of a triangle and would carry non-numbers into their solvers. The cross product at each corner
    // is tested, so that none of the ways later stages take the normal can meet a zero vector.
    for (auto fh : mesh.faces()) {
        auto fv = mesh.cfv_iter(fh);
        const auto a = mesh.point(*fv);
        const auto b = mesh.point(*++fv);
        const auto c = mesh.point(*++fv);
        // In exact arithmetic the three products have equal length; after rounding, one can vanish
        // while the others do not.
        if (((b - a) % (c - a)).sqrnorm() == 0.0 || ((c - b) % (a - b)).sqrnorm() == 0.0 ||
            ((a - c) % (b - c)).sqrnorm() == 0.0)
            throw Error(120);
    }
    // Catches fans of triangles that touch at a single vertex without sharing an edge there.
    for (auto vh : mesh.vertices())
        if (mesh.is_boundary(vh) && !mesh.is_manifold(vh)) {
            Progress::tick("Verrix::Import::TriangleMesh::Impl::setup");
            throw Error(113);
        }

    // True when vertices were welded or unused ones left out: 8 input vertices with one unused
    // give 7.
    mesh_changed = mesh.n_vertices() != n;
    // The index map is moved away here, so input_vertices must not be read afterwards. The mesh is
    // unlocked last, once the checks above have passed.
    work->finish_import(std::move(input_vertices));
    work->unlock();
}

TriangleMesh::TriangleMesh() : impl_(new Impl)
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(__FILE__);
        _stream.instantiate("Verrix::Import::TriangleMesh::TriangleMesh", Journal::key_of(this), {});
    });
}

TriangleMesh::~TriangleMesh()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.destroy("Verrix::Import::TriangleMesh::~TriangleMesh", Journal::key_of(this));
    });
    // Takes an unreleased work mesh with it.
    delete impl_;
}

Outcome TriangleMesh::set_metric_ratio(double _ratio)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Import::TriangleMesh::set_metric_ratio", this, _ratio);
    });
    // Both bounds are excluded, and the negated form rejects NaN too. A rejected value leaves the
    // old ratio in place, though the call is already in the journal.
    if (!(_ratio > 1e-9 && _ratio < 1.0))
        return Outcome(Outcome::INPUT_METRIC_RATIO_INVALID);
    impl_->metric_ratio = _ratio;
    return Outcome();
}

double TriangleMesh::metric_ratio() const { return impl_->metric_ratio; }

void TriangleMesh::set_stitch_boundary_on(bool _on)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {Journal::argument_text(_stream, _on)};
        _stream.call_method("Verrix::Import::TriangleMesh::set_stitch_boundary_on", Journal::key_of(this),
                            arguments);
    });
    // Takes effect at the next setup; the present mesh is not welded again.
    impl_->stitch_boundary_on = _on;
}

bool TriangleMesh::stitch_boundary_on() const { return impl_->stitch_boundary_on; }

bool TriangleMesh::mesh_changed() const { return impl_->mesh_changed; }

IWorkMesh* TriangleMesh::release()
{
    // The caller becomes the owner and must delete the mesh. A second call without a new import
    // returns null.
    IWorkMesh* mesh = impl_->work_mesh;
    impl_->work_mesh = nullptr;
    Journal::record([&](Journal::Stream& _stream) {
        const std::string name = _stream.book_name("work_mesh");
        _stream.assign_method_call("Verrix::Import::TriangleMesh::release", ("auto " + name).c_str(),
                                   Journal::key_of(this), {});
        // Ties the mesh to the variable name just written, so that later journal entries can refer
        // to it by that name.
        if (mesh != nullptr)
            _stream.set_name(Journal::key_of(mesh), name.c_str());
    });
    return mesh;
}

namespace {

// Records an array import as an OFF data file beside the journal and a call of the file form.
template <typename T, typename I>
void record_setup(const TriangleMesh* _import, int _n, int _stride, const T* _coords, int _m, const I* _indices)
{
    // Runs before the arguments are validated, hence the clamped counts. Stride and element type
    // do not survive: the file holds packed triples, and the original arguments remain only as a
    // comment.
    Journal::record([&](Journal::Stream& _stream) {
        _stream.comment() << "Original arguments transformed by Verrix::Import::TriangleMesh::setup\n";
        // Large enough for "0x", 16 hex digits and the terminator, 19 characters in all.
        char coords[32], indices[32];
        std::snprintf(coords, sizeof(coords), "%s%llx", "0x",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(_coords)));
        std::snprintf(indices, sizeof(indices), "%s%llx", "0x",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(_indices)));
        _stream.comment() << "Journal::triangle_mesh(" << std::int64_t(_n) << ", " << std::int64_t(_stride)
                          << ", \"" << coords << "\", " << std::int64_t(_m) << ", \"" << indices << "\")\n";
        Progress::tick("Verrix::Import::TriangleMesh::setup");
        const std::string path = _stream.file_path("triangle_mesh.off");
        {
            CLocaleFile file(path.c_str(), "w");
            if (file.stream() == nullptr) {
                // A file that cannot be opened leaves only this comment; the call is still
                // recorded and the import goes on.
                _stream.impl().error_comment("failed saving " + path);
            } else {
                const auto P = positions(_coords, _stride);
                file.print("OFF\n");
                // The counts line of the OFF format is vertices, faces, edges, with the edge count
                // written as 0: a cube gives "8 12 0".
                file.print(std::uint64_t(std::max(_n, 0)));
                file.print(" ");
                file.print(std::uint64_t(std::max(_m, 0)));
                file.print(" 0\n");
                for (int i = 0; i < _n; ++i) {
                    const auto p = P[static_cast<std::size_t>(i)];
                    file.print(p.x);
                    file.print(" ");
                    file.print(p.y);
                    file.print(" ");
                    file.print(p.z);
                    file.print("\n");
                }
                for (std::size_t q = 0; q < 3 * static_cast<std::size_t>(std::max(_m, 0)); q += 3) {
                    file.print("3");
                    for (int c = 0; c < 3; ++c) {
                        file.print(" ");
                        // Invalid indices are written too: an int -1 appears as 4294967295.
                        file.print(std::uint64_t(static_cast<std::uint32_t>(_indices[q + c])));
                    }
                    file.print("\n");
                }
                Progress::tick("Verrix::Import::TriangleMesh::setup");
                CLocaleFile ignore((path + ".ignore").c_str(), "w");
            }
        }
        Journal::record_checked_call(_stream, "Verrix::Import::TriangleMesh::setup", _import,
                                     Journal::FilePath {path.c_str()});
    });
}

} // namespace

template <typename T, typename I>
Outcome TriangleMesh::setup(int _vrtx_nmbr, int _vrtx_strd, const T* _vrtx_coords, int _tri_nmbr,
                            const I* _tri_indcs)
{
    // Recorded before the import runs, so that a failing call is in the journal as well.
    record_setup(this, _vrtx_nmbr, _vrtx_strd, _vrtx_coords, _tri_nmbr, _tri_indcs);
    Outcome result;
    return track_usage(result, "Verrix::Import::TriangleMesh::setup", [&] {
        Outcome outcome;
        return guarded_call(
            outcome, [&] { impl_->setup(_vrtx_nmbr, _vrtx_strd, _vrtx_coords, _tri_nmbr, _tri_indcs); },
            "impl_->setup(_vrtx_nmbr, _vrtx_strd, _vrtx_coords, _tri_nmbr, _tri_indcs)",
            [&] { impl_->reset_after_failure(); });
    });
}

template <typename T, typename I>
Outcome TriangleMesh::setup(int _vrtx_nmbr, const Vector3T<T>* _vrtx_pstns, int _tri_nmbr, const I* _tri_indcs)
{
    // The test avoids taking a member's address through a null pointer. Stride 0 below relies on
    // Vector3T<T> being exactly three packed values of T.
    const T* coords = _vrtx_pstns != nullptr ? &_vrtx_pstns[0].x : nullptr;
    record_setup(this, _vrtx_nmbr, 0, coords, _tri_nmbr, _tri_indcs);
    Outcome result;
    return track_usage(result, "Verrix::Import::TriangleMesh::setup", [&] {
        Outcome outcome;
        return guarded_call(
            outcome, [&] { impl_->setup(_vrtx_nmbr, 0, coords, _tri_nmbr, _tri_indcs); },
            "impl_->setup(_vrtx_nmbr, 0, &_vrtx_pstns[0][0], _tri_nmbr, _tri_indcs)",
            [&] { impl_->reset_after_failure(); });
    });
}

Outcome TriangleMesh::setup(const char* _flnm, double _scale)
{
    std::vector<double> vrtx_coords;
    std::vector<unsigned> tri_indcs;
    Outcome read;
    guarded_call(read, [&] { Tools::read_mesh_data_file(_flnm, vrtx_coords, tri_indcs); },
                 "Tools::read_mesh_data_file(_flnm, vrtx_coords, tri_indcs)");
    // Returns before impl_ is touched, so a failed read keeps the earlier mesh and settings,
    // unlike a failed array import.
    if (!read.ok())
        return read;
    for (double& c : vrtx_coords)
        c *= _scale;
    // Must come before the casts to int below. Too many vertices yield the same code as too many
    // faces.
    if (vrtx_coords.size() / 3 > std::size_t(std::numeric_limits<int>::max()) ||
        tri_indcs.size() / 3 > std::size_t(std::numeric_limits<int>::max()))
        return Outcome(Outcome::INPUT_MESH_TOO_MANY_FACES);
    // Journalling and failure handling for the import itself happen in this array form.
    return setup<double, unsigned>(static_cast<int>(vrtx_coords.size() / 3), 0, vrtx_coords.data(),
                                   static_cast<int>(tri_indcs.size() / 3), tri_indcs.data());
}

#define VERRIX_IMPORT_SETUP(T, I)                                                           \
    template VERRIX_API Outcome TriangleMesh::setup<T, I>(int, int, const T*, int, const I*); \
    template VERRIX_API Outcome TriangleMesh::setup<T, I>(int, const Vector3T<T>*, int, const I*);
// The template bodies are in this source file, so callers elsewhere can link only the pairs listed
// here; a new coordinate or index type needs its own line. Each line instantiates both array
// overloads, 12 functions in all.
VERRIX_IMPORT_SETUP(float, unsigned short)
VERRIX_IMPORT_SETUP(float, int)
VERRIX_IMPORT_SETUP(float, unsigned int)
VERRIX_IMPORT_SETUP(double, unsigned short)
VERRIX_IMPORT_SETUP(double, int)
VERRIX_IMPORT_SETUP(double, unsigned int)
#undef VERRIX_IMPORT_SETUP

} // namespace Verrix::Import
