/*
 * Runs engine algorithms on triangle meshes read from files. Each exported function loads its own
 * local mesh, so nothing is carried from one test to the next. The decimation test relinks the
 * mesh, zeroes its UVs and decimates a fresh copy per run; the quantization test rounds the map
 * and writes one quad mesh per scale. The map test collapses halfedges and undoes them on one
 * mesh, checking the UV triangles at each stage. A failed check is only recorded, while an
 * unreadable file throws.
 */
#include "Verrix/Test/TestMap.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/Error.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace Test {

namespace {

using ::IGM::HH;
using ::IGM::TriMesh;
using ::IGM::VH;

constexpr const char* SOURCE_FILE = "Test\\TestMap.cc";

void tick() { ::Progress::tick("Test::Map"); }

void record(const char* _function, int _line, const char* _text, bool _value)
{
    Bridge::record_condition(_text, Base::CodeLink {_function, SOURCE_FILE, _line}, _value);
}

// Reads a triangle mesh with its custom persistent properties and status bits; the options receive what
// the reader found.
bool read_mesh(TriMesh& _mesh, const std::string& _file, OpenMesh::IO::Options& _options)
{
    _options = OpenMesh::IO::Options(OpenMesh::IO::Options::Custom | OpenMesh::IO::Options::Status);
    return OpenMesh::IO::read_mesh(_mesh, _file, _options);
}

// A mesh without halfedge status counts as wholly live, since the status may only be read when the
// property exists. With status, one bit of STATUS_SKIP is enough to rule the halfedge out.
bool live(const TriMesh& _m, HH _h) { return !(_m.has_halfedge_status() && (_m.status(_h).bits() & ::IGM::STATUS_SKIP)); }

// The collapse of the decimation series: refused when the basic collapser refuses; otherwise the one-ring
// of the removed vertex is reported for new costs.
::IGM::CollapseAction collapse_action(TriMesh& _mesh, ::IGM::BasicCollapser& _collapser)
{
    // The closure keeps references, so the mesh and the collapser must outlive it. It returns
    // false without touching `_changed` when the collapse is refused.
    return [&_mesh, &_collapser](HH _h, std::set<int>& _changed) {
        if (!_collapser.is_collapse_ok(_h))
            return false;
        // The ring has to be gathered before the collapse, which takes the from-vertex out of the
        // mesh and with it the way to its neighbours.
        for (VH v : _mesh.vv_range(_mesh.from_vertex_handle(_h)))
            _changed.insert(v.idx());
        _collapser.collapse(_h);
        return true;
    };
}

void check_valid(TriMesh& _mesh)
{
    static constexpr const char* FUNCTION = "Test::{anonymous}::check_valid";
    const ::IGM::ConstUVAccessor uv(_mesh, "IGM:uv");
    const ::IGM::UVStatistics stat = ::IGM::uv_statistics(_mesh, uv);
    record(FUNCTION, __LINE__, "stat.n_flipped_triangles == 0", stat.n_flipped == 0);
    record(FUNCTION, __LINE__, "stat.n_degenerate_triangles == 0", stat.n_degenerate == 0);
}

void record_count(const ::Test::Checksum::IntCount& _checksum, int _count)
{
    if (_checksum.active())
        _checksum.record(0, _count);
}

// Greedy and exhaustive: each pass rescans all halfedges and makes one collapse, because a
// collapse changes the valences and permissions around it. The cost therefore grows with halfedges
// times collapses.
void collapse_uncollapse_halfedges(TriMesh& _mesh)
{
    static constexpr const char* FUNCTION = "Test::{anonymous}::collapse_uncollapse_halfedges";
    tick();
    ::IGM::UVAccessor uv(_mesh, "IGM:uv");
    uv.round_translations = true;
    ::IGM::BasicCollapser basic(_mesh);
    ::IGM::MapCollapser collapser(uv, basic);
    collapser.refuse_feature_vertices = true;
    check_valid(_mesh);
    tick();

    int clps_nmbr = 0;
    for (;;) {
        HH best;
        int best_valence = std::numeric_limits<int>::max();
        for (HH h : _mesh.all_halfedges()) {
            if (!live(_mesh, h) || !::IGM::is_collapse_allowed(_mesh, h, ::IGM::STATUS_FEATURE) || !collapser.is_collapse_ok(h))
                continue;
            // The shared edge is counted at both ends, so 2 is taken off: two vertices of valence
            // 6 give 10 other edges. The constant does not affect the ranking.
            const int valence = int(_mesh.valence(_mesh.from_vertex_handle(h)) + _mesh.valence(_mesh.to_vertex_handle(h))) - 2;
            // Strictly smaller, so among equal sums the first halfedge met is kept.
            if (valence < best_valence) {
                best_valence = valence;
                best = h;
            }
        }
        if (!best.is_valid())
            break;
        collapser.collapse(best);
        ++clps_nmbr;
    }
    check_valid(_mesh);
    tick();

    int uncl_nmbr = 0;
    // The count is tested before undo() is called, so no more than `clps_nmbr` collapses are taken
    // back. An undo() that returns false earlier ends the loop and makes the next condition false.
    while (uncl_nmbr < clps_nmbr && collapser.undo())
        ++uncl_nmbr;
    record(FUNCTION, __LINE__, "clps_nmbr == uncl_nmbr", clps_nmbr == uncl_nmbr);
    record_count(::Test::Checksum::map_collapse_number(), clps_nmbr);
    record_count(::Test::Checksum::map_uncollapse_number(), uncl_nmbr);
    check_valid(_mesh);
    tick();
}

} // namespace

namespace Decimation {

// Makes 20 independent runs: six with a vertex target, then seven limits under each of two
// curvature references. Nothing is recorded about their results, so a run fails only by throwing.
void decimate(const char* _file_name)
{
    tick();
    TriMesh mesh;
    ::IGM::make_status(mesh);
    OpenMesh::IO::Options options;
    // Null is tested first because the name is turned into a std::string for the reader.
    if (_file_name == nullptr || !read_mesh(mesh, _file_name, options))
        throw ::Test::Error(1);
    // Setting a next link to itself looks idle, but OpenMesh's setter also writes the previous
    // link of the following halfedge, so this rebuilds the prev links from the next links.
    for (HH h : mesh.all_halfedges())
        if (live(mesh, h))
            mesh.set_next_halfedge_handle(h, mesh.next_halfedge_handle(h));
    {
        ::IGM::UVAccessor uv(mesh, "IGM:uv");
        for (HH h : mesh.all_halfedges())
            if (live(mesh, h))
                uv.uv_ref(h) = ::IGM::Vec2(0.0, 0.0);
    }

    // One series run: a full copy, decimated to `_target` vertices under `_cost`.
    const auto run = [&mesh](const auto& _target_of, const auto& _make_cost, bool _stored_curvature) {
        TriMesh copy = mesh;
        OpenMesh::VPropHandleT<double> before;
        // The defects must be taken before the first collapse, since the third series measures
        // each cost against the undecimated surface.
        if (_stored_curvature) {
            copy.add_property(before);
            for (VH v : copy.all_vertices())
                if (!::IGM::skipped(copy, v))
                    copy.property(before, v) = ::IGM::vertex_angle_defect(copy, v);
        }
        ::IGM::BasicCollapser collapser(copy);
        ::IGM::UVAccessor uv(copy, "IGM:uv");
        ::IGM::decimate(_target_of(int(copy.n_vertices())), uv, _make_cost(copy, before), collapse_action(copy, collapser));
        tick();
        if (_stored_curvature)
            copy.remove_property(before);
    };

    // Targets are truncated: 250 vertices at 0.05 give 12, at 0.01 they give 2.
    for (double x : {0.5, 0.25, 0.1, 0.05, 0.02, 0.01})
        run([x](int _v) { return int(x * _v); },
            [](TriMesh& _copy, OpenMesh::VPropHandleT<double>) {
                return [&_copy](HH _h) { return ::IGM::collapse_cost_angle_defect(_copy, _h); };
            },
            false);
    const double limits[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0};
    for (double y : limits)
        run([](int) { return 0; },
            [y](TriMesh& _copy, OpenMesh::VPropHandleT<double>) {
                // A cost at or above the limit turns infinite: with y = 0.05 a cost of 0.03 stays
                // and 0.05 does not. NaN fails the comparison and also turns infinite.
                return [&_copy, y](HH _h) {
                    const double c = ::IGM::collapse_cost_angle_defect(_copy, _h);
                    return c < y ? c : std::numeric_limits<double>::infinity();
                };
            },
            false);
    for (double y : limits)
        run([](int) { return 0; },
            [y](TriMesh& _copy, OpenMesh::VPropHandleT<double> _before) {
                return [&_copy, y, _before](HH _h) {
                    const double c = ::IGM::collapse_cost_angle_defect(_copy, _h, _before);
                    return c < y ? c : std::numeric_limits<double>::infinity();
                };
            },
            true);
}

} // namespace Decimation

namespace IGM {

void quantize(const char* _file_name, const QuantizeOptions& _options)
{
    TriMesh mesh;
    OpenMesh::IO::Options options;
    if (_file_name == nullptr || !read_mesh(mesh, _file_name, options))
        throw ::Verrix::Error(1);
    ::IGM::DifferentialRounding rounding(mesh);
    ::Verrix::Map::set_rounding_mode_from_options(rounding);
    rounding.scale = _options.size_scale;
    rounding.target_face_number = _options.target_face_number;
    rounding.target_face_number_tolerance = _options.target_face_number_tolerance;
    rounding.quantize();
    for (int s : {1, 2, 4}) {
        // The map is declared before the extractor made from it, so it is destroyed after it.
        const std::unique_ptr<::IGM::Map> map(::IGM::make_rounding_map(rounding, s));
        const std::unique_ptr<::IGM::QuadMesh::Extractor> extractor = ::IGM::create_quad_extractor(*map);
        ::IGM::PolyMesh quads;
        extractor->extract(quads, -1);
        const std::string name = "smooth_init_scale_" + std::to_string(s) + ".om";
        // The read's options, less what a quad mesh without custom properties or status cannot give.
        OpenMesh::IO::Options write_options = options;
        write_options -= OpenMesh::IO::Options::Custom;
        write_options -= OpenMesh::IO::Options::Status;
        if (!OpenMesh::IO::write_mesh(quads, name, write_options, 6))
            throw ::Verrix::Error(1);
    }
}

} // namespace IGM

namespace Map {

// The call below is qualified with ::Test:: because this function's own name hides the mesh
// version in the unnamed namespace.
void collapse_uncollapse_halfedges(const std::string& _file_name)
{
    TriMesh mesh;
    ::IGM::make_status(mesh);
    OpenMesh::IO::Options options;
    if (!read_mesh(mesh, _file_name, options))
        throw ::Test::Error(1);
    ::Test::collapse_uncollapse_halfedges(mesh);
}

} // namespace Map

} // namespace Test
