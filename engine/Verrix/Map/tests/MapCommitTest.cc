// Commits of the map operation on real meshes (through the engine's objects, so that the tests can read
// the work mesh and set the tuning options): what a commit leaves on the mesh, the option overrides, the
// failure and abort paths.
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/IGM/DifferentialRounding.hh"
#include "Verrix/IGM/Map.hh"
#include "Verrix/IGM/Parametrization.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Map/MapRepair.hh"
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Symmetry/SymmetryData.hh"
#include "Verrix/Test/Options.hh"

#include "MapTestSetup.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Verrix::Outcome;

struct Mesh
{
    std::unique_ptr<Verrix::WorkMeshPtr> owner;
    Verrix::WorkMesh& work() { return Verrix::work_mesh_of(owner->modify()); }
    Verrix::IWorkMesh& modify() { return owner->modify(); }
};

// A real mesh with its cross field.
Mesh with_cross_field(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    Mesh m {std::make_unique<Verrix::WorkMeshPtr>(imp.release())};
    Verrix::CrossField::Compute cf(m.modify());
    EXPECT_TRUE(cf.prepare().ok());
    EXPECT_TRUE(cf.commit().ok()) << _name;
    return m;
}

struct FeatureBits
{
    std::vector<bool> vertices, edges;
    bool operator==(const FeatureBits&) const = default;
};

FeatureBits feature_bits(const Verrix::TriMesh& _m)
{
    FeatureBits b;
    for (auto v : _m.all_vertices())
        b.vertices.push_back(_m.status(v).feature());
    for (auto e : _m.all_edges())
        b.edges.push_back(_m.status(e).feature());
    return b;
}

// Sets an option for one scope.
template <typename T> struct OptionScope
{
    T& option;
    T saved;
    OptionScope(T& _option, T _value) : option(_option), saved(_option) { option = _value; }
    ~OptionScope() { option = saved; }
};

TEST(MapCommit, RealMeshesKeepTheirFeaturesAndGetTheirMap)
{
    for (const char* name : {"fandisk", "elephant", "knot1"}) {
        SCOPED_TRACE(name);
        Mesh m = with_cross_field(name);
        Verrix::WorkMesh& w = m.work();
        const FeatureBits before = feature_bits(w.mesh);
        Verrix::Map::Compute c(m.modify());
        ASSERT_TRUE(c.prepare().ok());
        ASSERT_TRUE(c.set_target_face_number(300).ok());
        const Outcome o = c.commit();
        ASSERT_TRUE(o.ok()) << o.error_message();
        EXPECT_FALSE(c.active());
        EXPECT_FALSE(w.locked());
        ASSERT_NE(w.map_data, nullptr);
        EXPECT_TRUE(feature_bits(w.mesh) == before);
        ASSERT_TRUE(w.reference_positions.is_valid());
        for (auto v : w.mesh.vertices())
            ASSERT_EQ(w.mesh.property(w.reference_positions, v), w.mesh.point(v));
        EXPECT_GT(w.map_data->parametric_area(), 0.0);
        // The committed data hands out maps of the rounding over the work mesh.
        std::unique_ptr<IGM::Map> map(w.map_data->make_map(2));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(&map->source_mesh(), &w.mesh);
        // Its triangles are those of the rounded (decimated) copy.
        EXPECT_EQ(map->mesh().n_faces(), w.map_data->parametrization().rounding().decimated_mesh().n_faces());
        EXPECT_FALSE(c.mesh_changed());
        // A bad vertex reads as not fixed; its error never leaves the exported getter.
        for (int bad : {-1, static_cast<int>(w.mesh.n_vertices()) + 100})
            EXPECT_NO_THROW(EXPECT_FALSE(c.vertex_fixed(bad))) << bad;

        // A second prepare takes the data back with its settings.
        Verrix::Map::Data* data = w.map_data;
        ASSERT_TRUE(c.prepare().ok());
        EXPECT_EQ(w.map_data, nullptr);
        EXPECT_EQ(c.target_face_number(), 300);
        EXPECT_FALSE(c.mesh_changed());
        c.cancel();
        EXPECT_EQ(w.map_data, data);
        EXPECT_FALSE(w.locked());
    }
}

// Tags: a vertex with three or more feature edges is a feature corner and stays fixed when unfixed; the
// tags' status bits go back to the mesh with the data.
TEST(MapCommit, FeatureCornersStayFixed)
{
    Mesh m = with_cross_field("fandisk");
    Verrix::WorkMesh& w = m.work();
    const auto corner = Verrix::TriMesh::VertexHandle(0);
    int marked = 0;
    for (auto e : w.mesh.ve_range(corner))
        if (marked < 3) {
            w.mesh.status(e).set_feature(true);
            ++marked;
        }
    ASSERT_EQ(marked, 3);
    Verrix::Map::Compute c(m.modify());
    ASSERT_TRUE(c.prepare().ok());
    // The caller's index of work-mesh vertex 0.
    int input = -1;
    for (std::size_t i = 0; i < w.input_vertices.size(); ++i)
        if (w.input_vertices[i] == 0)
            input = int(i);
    ASSERT_GE(input, 0);
    EXPECT_TRUE(c.vertex_fixed(input));
    ASSERT_TRUE(c.set_vertex_fixed(input, false).ok());
    EXPECT_TRUE(c.vertex_fixed(input));
    c.cancel();
    EXPECT_EQ(w.map_data, nullptr) << "data made by this prepare is dropped";
    // All three tag bits are free again: three more sets can be taken.
    {
        Verrix::TriMesh::VertexStatusSet a(w.mesh), b(w.mesh), d(w.mesh);
        EXPECT_FALSE(a.is_in(corner) || b.is_in(corner) || d.is_in(corner));
    }
}

TEST(MapCommit, OptionOverridesAndConflicts)
{
    Mesh m = with_cross_field("fandisk");
    Verrix::WorkMesh& w = m.work();
    {
        OptionScope<int> uniform(Options::map_force_uniform_tfn, 500);
        Verrix::Map::Compute c(m.modify());
        ASSERT_TRUE(c.prepare().ok());
        ASSERT_TRUE(c.commit().ok());
        ASSERT_NE(w.map_data, nullptr);
        EXPECT_EQ(w.map_data->adaptivity, 0.0);
        EXPECT_EQ(w.map_data->anisotropy, 0.0);
        EXPECT_EQ(w.map_data->target_face_number, 500);
        // Adaptivity 0: the map scale carries the target edge length (100 x 0.7071...).
        EXPECT_NEAR(w.map_data->parametrization().scale, 70.71067811865476, 1e-9);
    }
    {
        OptionScope<bool> ffr(Options::map_ffr, true);
        OptionScope<bool> ffhr(Options::map_ffhr, true);
        const FeatureBits before = feature_bits(w.mesh);
        Verrix::Map::Compute c(m.modify());
        ASSERT_TRUE(c.prepare().ok());
        EXPECT_EQ(c.commit(), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
        EXPECT_TRUE(c.active());
        EXPECT_TRUE(w.locked());
        EXPECT_TRUE(feature_bits(w.mesh) == before);
        c.cancel();
        EXPECT_FALSE(w.locked());
    }
    {
        // The cross-field based route: the map is the route's, a positively oriented cross-field map whose
        // UV area is the data's parametric area.
        OptionScope<bool> fft(Options::map_fft, true);
        EXPECT_TRUE(Verrix::Map::Test::frame_field_tracing());
        Verrix::Map::Compute c(m.modify());
        ASSERT_TRUE(c.prepare().ok());
        ASSERT_TRUE(c.set_target_face_number(1000).ok());
        ASSERT_TRUE(c.commit().ok());
        ASSERT_NE(w.map_data, nullptr);
        IGM::Parametrization& p = w.map_data->parametrization();
        EXPECT_EQ(p.result_route, 2);
        std::unique_ptr<IGM::Map> map(w.map_data->make_map(1));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(&map->mesh(), &p.cross_field_route().mesh());
        EXPECT_TRUE(map->is_positively_oriented());
        double area = 0.0;
        const IGM::TriMesh& rm = p.cross_field_route().mesh();
        for (IGM::FH f : rm.faces()) {
            const IGM::HH h0 = rm.halfedge_handle(f), h1 = rm.next_halfedge_handle(h0), h2 = rm.next_halfedge_handle(h1);
            const IGM::Vec2 a = map->uv_value(h0), b = map->uv_value(h1), d = map->uv_value(h2);
            area += 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
        }
        EXPECT_GT(area, 0.0);
        EXPECT_NEAR(area, w.map_data->parametric_area(), 1e-6 * area);
        // Cones on integer points.
        int cones = 0, off_grid = 0;
        for (IGM::VH v : rm.vertices()) {
            if (!rm.is_boundary(v) && std::fabs(map->uv_angle_sum(v) - 2.0 * M_PI) > 1e-3) {
                ++cones;
                for (IGM::HH h : rm.vih_range(v)) {
                    if (!rm.face_handle(h).is_valid())
                        continue;
                    const IGM::Vec2 q = map->uv_value(h);
                    off_grid += std::fabs(q[0] - std::round(q[0])) > 1e-6 || std::fabs(q[1] - std::round(q[1])) > 1e-6;
                }
            }
        }
        EXPECT_GT(cones, 0);
        EXPECT_EQ(off_grid, 0);
    }
    EXPECT_FALSE(Verrix::Map::Test::frame_field_tracing());
}

// Per-face target edge lengths from the sizing settings, on fandisk with curvature data and a committed map.
TEST(MapSizing, PerFaceTargetLengths)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path("fandisk").c_str()).ok());
    Mesh m {std::make_unique<Verrix::WorkMeshPtr>(imp.release())};
    {
        ASSERT_TRUE(Verrix::test::compute_cross_field(m.modify()));
        Verrix::Map::Compute map(m.modify());
        ASSERT_TRUE(map.prepare().ok());
        ASSERT_TRUE(map.commit().ok());
    }
    Verrix::WorkMesh& w = m.work();
    ASSERT_NE(w.curvature_data, nullptr);
    Verrix::Map::Data& data = *w.map_data;
    const auto faces = w.mesh.faces();
    auto lengths = [&](int _f) { return data.metric(_f); };

    // Uniform: every face (1, 1), and a fresh data's sizing flag stays clear.
    {
        Verrix::Map::Data fresh(w);
        fresh.adaptivity = 0.0;
        fresh.apply_settings();
        for (auto f : faces)
            ASSERT_EQ(fresh.metric(f.idx()), std::make_pair(1.0, 1.0));
        EXPECT_FALSE(fresh.non_uniform_sizing);
    }
    // Curvature-adaptive, anisotropy 0: isotropic faces, lengths between the ratio bound and 100.
    data.adaptivity = 1.0;
    data.anisotropy = 0.0;
    data.apply_settings();
    EXPECT_TRUE(data.non_uniform_sizing);
    double smallest = 1e300, largest = 0.0;
    for (auto f : faces) {
        const auto [u, v] = lengths(f.idx());
        ASSERT_EQ(u, v) << f.idx();
        smallest = std::min(smallest, u);
        largest = std::max(largest, u);
    }
    EXPECT_GE(smallest, w.tolerance);
    EXPECT_LE(largest, 100.0);
    EXPECT_LT(smallest, largest) << "curvature-adaptive sizes vary";

    // A user scale (2, 1) doubles only the face's U length.
    data.anisotropy = 0.75;
    data.apply_settings();
    const auto before = lengths(3);
    data.face_edge_length_scales.set(3, 2.0, 1.0);
    data.apply_settings();
    EXPECT_EQ(lengths(3).first, 2.0 * before.first);
    EXPECT_EQ(lengths(3).second, before.second);
    data.face_edge_length_scales.set(3, 1.0, 1.0);

    // The cap across curve edges lowers one direction of every face around a vertex with one or two
    // interior feature edges, and nothing else.
    data.adaptivity = 0.0;
    data.parametrization().scale = 1.0;
    const auto v = Verrix::TriMesh::VertexHandle(100);
    std::vector<Verrix::TriMesh::EdgeHandle> marked;
    for (auto e : w.mesh.ve_range(v))
        if (marked.size() < 2)
            marked.push_back(e);
    for (auto e : marked)
        w.mesh.status(e).set_feature(true);
    data.target_edge_length_across_curve_edges = 0.005; // 0.5 work-mesh units
    data.apply_settings();
    std::set<int> near;
    for (auto e : marked)
        for (auto h : {w.mesh.halfedge_handle(e, 0), w.mesh.halfedge_handle(e, 1)})
            for (auto f : w.mesh.vf_range(w.mesh.to_vertex_handle(h)))
                near.insert(f.idx());
    for (auto f : faces) {
        const auto [u, vv] = lengths(f.idx());
        if (near.count(f.idx()))
            EXPECT_EQ(std::min(u, vv), 0.5) << f.idx();
        else
            EXPECT_EQ(std::make_pair(u, vv), std::make_pair(1.0, 1.0)) << f.idx();
    }
    for (auto e : marked)
        w.mesh.status(e).set_feature(false);
}

// The symmetry cuts' repulse rule: two boundary edges of one cut repulse, of different cuts or off any cut
// they do not; without cuts there is no interface.
// The per-face scales read (1, 1) until a face gets another scale; only then is the table held, and a
// scale set back to (1, 1) reads as such.
TEST(MapData, FaceScalesHeldOnlyOnceAFaceIsScaled)
{
    Verrix::Map::Data::FaceScales scales(5);
    EXPECT_EQ(scales.size(), 5u);
    scales.set(2, 1.0, 1.0);
    EXPECT_FALSE(scales.allocated());
    struct Step
    {
        std::size_t face;
        double u, v;
    };
    const Step steps[] = {{4, 2.0, 1.0}, {0, 1.0, 0.5}, {4, 1.0, 1.0}};
    std::pair<double, double> expected[5] = {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
    for (std::size_t f = 0; f < 5; ++f)
        EXPECT_EQ(scales[f], expected[f]);
    for (const Step& s : steps) {
        scales.set(s.face, s.u, s.v);
        expected[s.face] = {s.u, s.v};
        EXPECT_TRUE(scales.allocated());
        for (std::size_t f = 0; f < 5; ++f)
            EXPECT_EQ(scales[f], expected[f]) << "face " << f << " after setting face " << s.face;
    }
}

TEST(MapData, SymmetryCutRepulse)
{
    // A 3 x 3 grid of squares: its bottom row of boundary edges is one cut, its left column another.
    std::vector<double> points;
    for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i)
            points.insert(points.end(), {double(i), double(j), 0.0});
    std::vector<int> triangles;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int a = j * 4 + i;
            triangles.insert(triangles.end(), {a, a + 1, a + 5, a, a + 5, a + 4});
        }
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE((imp.setup<double, int>(16, 0, points.data(), 18, triangles.data()).ok()));
    Mesh m {std::make_unique<Verrix::WorkMeshPtr>(imp.release())};
    Verrix::WorkMesh& w = m.work();
    auto edge = [&](int _a, int _b) {
        return w.mesh.edge_handle(w.mesh.find_halfedge(Verrix::TriMesh::VertexHandle(w.input_vertices[_a]),
                                                       Verrix::TriMesh::VertexHandle(w.input_vertices[_b])))
            .idx();
    };
    {
        Verrix::Map::Data plain(w);
        EXPECT_EQ(plain.symmetry_repulse(), nullptr);
    }
    w.symmetry_data = new Verrix::Symmetry::Data(w);
    w.symmetry_data->add_cut({edge(0, 1), edge(1, 2)});
    w.symmetry_data->add_cut({edge(4, 0), edge(8, 4)});
    Verrix::Map::Data data(w);
    const auto repulse = data.symmetry_repulse();
    ASSERT_NE(repulse, nullptr);
    EXPECT_TRUE(repulse->repulse(edge(0, 1), edge(1, 2)));
    EXPECT_FALSE(repulse->repulse(edge(0, 1), edge(4, 0)));
    EXPECT_FALSE(repulse->repulse(edge(0, 1), edge(2, 3)));
    EXPECT_FALSE(repulse->repulse(edge(2, 3), edge(2, 3)));
    // The cut corner at vertex 0 is tagged: it reads as fixed.
    EXPECT_TRUE(data.is_symmetry_corner(w.input_vertices[0]));
}

// Asks for an abort as soon as the relaxed stage is reported.
struct AbortInRelaxedStage : Progress::IReport
{
    void report(const Status& _status) override
    {
        if (_status.stage_name != nullptr && std::strcmp(_status.stage_name, "Compute Relaxed Map") == 0)
            seen = true;
    }
    bool abort_requested() override { return seen.load(); }
    std::atomic<bool> seen {false};
};

TEST(MapCommit, AbortDuringTheRelaxedStage)
{
    Mesh m = with_cross_field("elephant");
    Verrix::WorkMesh& w = m.work();
    const FeatureBits before = feature_bits(w.mesh);
    Verrix::Map::Compute c(m.modify());
    ASSERT_TRUE(c.prepare().ok());
    const int previous = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(1);
    AbortInRelaxedStage host;
    Verrix::Progress::set_report(&host);
    const Outcome o = c.commit();
    Verrix::Progress::set_report(nullptr);
    Verrix::Progress::set_sleep_duration(previous);
    EXPECT_TRUE(host.seen.load());
    EXPECT_EQ(o, Outcome::PROGRESS_ABORTED);
    EXPECT_TRUE(c.active());
    EXPECT_TRUE(w.locked());
    EXPECT_TRUE(feature_bits(w.mesh) == before);
    c.cancel();
    EXPECT_FALSE(w.locked());
}

// The repair of a failed stage hands the cross field's constraint update exactly the pairs of a
// quantization error 42 when the cross-field route is on, and none otherwise.
TEST(MapRepair, CollapsedPairsReachTheConstraintUpdate)
{
    const IGM::QuantizationError collapsed(std::vector<std::pair<int, int>> {{3, 7}, {5, -1}});
    const TAVIS::Error& e = collapsed;
    {
        OptionScope<bool> fft(Options::map_fft, true);
        const std::vector<std::pair<int, int>>* pairs = Verrix::Map::detail::collapsed_pairs(e);
        ASSERT_NE(pairs, nullptr);
        EXPECT_EQ(*pairs, collapsed.pairs);
        EXPECT_EQ(Verrix::Map::detail::collapsed_pairs(IGM::Error(42)), nullptr);
        EXPECT_EQ(Verrix::Map::detail::collapsed_pairs(IGM::QuantizationError(5)), nullptr);
    }
    EXPECT_EQ(Verrix::Map::detail::collapsed_pairs(e), nullptr);
}

} // namespace
