// The quad-mesh export's pipeline on hand-made integer-grid maps fed through its map source: the density
// check, failed extractions leaving nothing behind, clockwise maps taken by the robust extractor, the result
// kept between calls
// and discarded by the setters, the queries, the file names of `save`, and the map's OBJ text.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include "../../IGM/tests/HandMap.hh"
#include "../../IGM/tests/Shapes.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace Verrix::Export {
namespace {

// A k x m grid of unit cells (scaled by the factor) over a planar mesh, with a chosen parametric area.
class GridSource : public MapSource
{
public:
    GridSource(int _k, int _m, double _area, bool _flipped = false)
        : mesh_(IGM::test::make_grid(_k, _m)), area_(_area), flipped_(_flipped)
    {
    }
    bool has_map() const override { return true; }
    double parametric_area() const override { return area_; }
    IGM::Map* make_map(int _factor) const override
    {
        ++maps_made;
        return new IGM::test::HandMap(mesh_, IGM::test::corners_of(mesh_, [&](IGM::VH _v, IGM::FH) {
                                          const IGM::Vec3 p = mesh_.point(_v);
                                          return IGM::Vec2((flipped_ ? -_factor : _factor) * p[0], _factor * p[1]);
                                      }));
    }
    mutable int maps_made = 0;

private:
    IGM::TriMesh mesh_;
    double area_;
    bool flipped_;
};

// Stands in for smoothing and sampling in these tests: keeps the fine mesh as the output and a copy of it
// as the sample mesh; evaluates a quad bilinearly between its corners and gives every corner the origin
// (quad index, 0.25, 0.5).
class KeepFineMesh : public FineMeshStages
{
public:
    void smooth_and_sample(QuadMesh::Impl& _impl, bool) override
    {
        impl_ = &_impl;
        _impl.sample_mesh = std::make_unique<PolyMesh>(*_impl.quad_mesh);
    }
    int face_origin(int) const override { return 0; }
    Vector3T<double> evaluate(int _quad, double _u, double _v) const override
    {
        std::vector<int> indices;
        impl_->quad_indices(indices);
        const double w[4] = {(1 - _u) * (1 - _v), _u * (1 - _v), _u * _v, (1 - _u) * _v};
        PolyMesh::Point p(0, 0, 0);
        for (int k = 0; k < 4; ++k)
            p += w[k] * impl_->quad_mesh->point(OpenMesh::VertexHandle(indices[std::size_t(4 * _quad + k)]));
        return {p[0], p[1], p[2]};
    }
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>& _out) const override { fill(_out); }
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>& _out) const override { fill(_out); }

private:
    template <typename T> static void fill(std::vector<QuadMesh::QuadPointMapT<T>>& _out)
    {
        for (std::size_t i = 0; i < _out.size(); ++i)
            _out[i] = QuadMesh::QuadPointMapT<T>(int(i / 4), T(0.25), T(0.5));
    }
    QuadMesh::Impl* impl_ = nullptr;
};

struct Fixture
{
    Fixture()
    {
        Import::TriangleMesh imp;
        EXPECT_TRUE(imp.setup(testdata::mesh_path("cube").c_str()).ok());
        mesh.reset(imp.release());
    }
    std::unique_ptr<QuadMesh::Impl> impl(std::unique_ptr<MapSource> _source, bool _stages = true)
    {
        auto i = QuadMesh::Impl::create(work_mesh_of(mesh.query()));
        i->map_source = std::move(_source);
        if (_stages)
            i->stages = std::make_unique<KeepFineMesh>();
        else
            i->stages.reset();
        return i;
    }
    WorkMeshPtr mesh;
};

int code_of(const std::function<void()>& _call)
{
    try {
        _call();
    } catch (const Base::Error& e) {
        return e.code;
    }
    return 0;
}

TEST(QuadMeshExport, DensityCheckBeforeAnyMap)
{
    struct Case
    {
        double area;
        int r, s;
        int code;
    };
    const Case cases[] = {
        {500000.0, 1, 2, 0},                // exactly 2000000
        {500000.0000001, 1, 2, 106},        // just above
        {1.0, 100000, 100000, 106},         // (r s)^2 beyond 32 bits
        {0.0, 65536, 65536, 106},           // factor beyond an int
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area << " " << c.r << " " << c.s);
        auto source = std::make_unique<GridSource>(1, 1, c.area);
        GridSource* s = source.get();
        auto impl = f.impl(std::move(source));
        impl->set_refinement_level(c.r);
        impl->set_sample_level(c.s);
        EXPECT_EQ(code_of([&] { impl->extract(); }), c.code);
        EXPECT_EQ(impl->quad_mesh != nullptr, c.code == 0);
        EXPECT_EQ(s->maps_made, c.code == 0 ? 1 : 0);
    }
}

TEST(QuadMeshExport, ResultIsKeptUntilALevelChanges)
{
    Fixture f;
    auto source = std::make_unique<GridSource>(3, 2, 6.0);
    GridSource* s = source.get();
    auto impl = f.impl(std::move(source));
    impl->extract();
    EXPECT_EQ(impl->quad_number(), 6 * 4); // factor r s = 2
    EXPECT_EQ(impl->error_number(), 0);
    std::vector<int> first;
    impl->quad_indices(first);
    impl->extract(); // nothing recomputed
    std::vector<int> second;
    impl->quad_indices(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(s->maps_made, 1);
    impl->set_refinement_level(1); // same value: kept
    EXPECT_EQ(impl->quad_number(), 24);
    impl->set_refinement_level(2);
    EXPECT_EQ(impl->quad_number(), 0);
    impl->extract();
    EXPECT_EQ(impl->quad_number(), 6 * 16);
    EXPECT_EQ(code_of([&] { impl->set_refinement_level(0); }), 101);
    EXPECT_EQ(impl->quad_number(), 6 * 16); // a refused level keeps the mesh
    EXPECT_EQ(code_of([&] { impl->set_sample_level(1); }), 102);
    EXPECT_EQ(impl->quad_number(), 0); // discarded all the same
    EXPECT_EQ(impl->sample_level, 2);
    impl->set_curve_density_level(3);
    EXPECT_EQ(impl->sample_level, 6);
    impl->set_curve_density_level(1);
    EXPECT_EQ(impl->sample_level, 2);
}

TEST(QuadMeshExport, FailedExtractionLeavesNothing)
{
    struct Case
    {
        const char* name;
        bool flipped, stages;
        int density;
        int code;
    };
    const Case cases[] = {
        {"no fine-mesh stages", false, false, 0, 1},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_unique<GridSource>(2, 2, 4.0, c.flipped);
        GridSource* s = source.get();
        auto impl = f.impl(std::move(source), c.stages);
        impl->set_curve_density_level(c.density);
        EXPECT_EQ(code_of([&] { impl->extract(); }), c.code);
        EXPECT_EQ(impl->quad_mesh, nullptr);
        EXPECT_EQ(impl->extractor, nullptr);
        EXPECT_EQ(code_of([&] { impl->extract(); }), c.code); // ran again
        const int made = s->maps_made;
        EXPECT_EQ(made, c.density > 0 ? 0 : 2);
        std::vector<int> out;
        EXPECT_EQ(code_of([&] { impl->quad_indices(out); }), 99);
    }
}

// A map whose triangles are all clockwise goes to the robust extractor, which reports no errors.
TEST(QuadMeshExport, ClockwiseMapIsExtractedByTheRobustExtractor)
{
    Fixture f;
    auto impl = f.impl(std::make_unique<GridSource>(2, 2, 4.0, true));
    EXPECT_EQ(code_of([&] { impl->extract(); }), 0);
    EXPECT_NE(dynamic_cast<IGM::QuadMesh::RobustExtractor*>(impl->extractor.get()), nullptr);
    EXPECT_EQ(impl->error_number(), 0);
    EXPECT_EQ(impl->quad_number(), 16);
    EXPECT_EQ(impl->vertex_number(), 25);
}

// A planar grid with interior feature lines as its map source, and a stage that keeps the fine mesh as the
// output and evaluates its quads bilinearly (sampled quads by index, as the refinement asks).
class FeatureGridSource : public MapSource
{
public:
    FeatureGridSource(int _k, int _m, std::vector<int> _columns, std::vector<int> _rows) : mesh_(IGM::test::make_grid(_k, _m))
    {
        for (IGM::EH e : mesh_.edges()) {
            const IGM::Vec3 a = mesh_.point(mesh_.from_vertex_handle(mesh_.halfedge_handle(e, 0))),
                            b = mesh_.point(mesh_.to_vertex_handle(mesh_.halfedge_handle(e, 0)));
            for (int c : _columns)
                if (a[0] == c && b[0] == c)
                    mesh_.status(e).set_feature(true);
            for (int r : _rows)
                if (a[1] == r && b[1] == r)
                    mesh_.status(e).set_feature(true);
        }
    }
    bool has_map() const override { return true; }
    double parametric_area() const override { return 8.0; }
    IGM::Map* make_map(int _factor) const override
    {
        return new IGM::test::HandMap(mesh_, IGM::test::corners_of(mesh_, [&](IGM::VH _v, IGM::FH) {
                                          const IGM::Vec3 p = mesh_.point(_v);
                                          return IGM::Vec2(_factor * p[0], _factor * p[1]);
                                      }));
    }

private:
    IGM::TriMesh mesh_;
};

class KeepSampledMesh : public FineMeshStages
{
public:
    void smooth_and_sample(QuadMesh::Impl& _impl, bool) override
    {
        _impl.sample_mesh = std::make_unique<PolyMesh>(*_impl.quad_mesh);
        sampled_ = *_impl.quad_mesh;
    }
    int face_origin(int _quad) const override
    {
        asked = _quad;
        return 0;
    }
    Vector3T<double> evaluate(int _quad, double _u, double _v) const override
    {
        const double w[4] = {(1 - _u) * (1 - _v), _u * (1 - _v), _u * _v, (1 - _u) * _v};
        PolyMesh::Point p(0, 0, 0);
        auto h = sampled_.halfedge_handle(PolyMesh::FaceHandle(_quad));
        for (int k = 0; k < 4; ++k, h = sampled_.next_halfedge_handle(h))
            p += w[k] * sampled_.point(sampled_.to_vertex_handle(h));
        return {p[0], p[1], p[2]};
    }
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>&) const override {}
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>&) const override {}
    mutable int asked = -1; // the last quad asked for its face origin

private:
    PolyMesh sampled_;
};

// Refinement along interior feature curves, level by level: a 4 x 2 grid of cells at factor 2 (8 x 4 quads)
// with a feature line across it at x = 2, and with a second one at y = 1 crossing it. The columns (rows)
// of quads beside a curve are halved, those beside two curves quartered, once per level; the new vertices
// lie on the evaluated surface, split curve edges stay curve edges and `evaluate` at the corners of every
// quad gives them.
TEST(QuadMeshExport, CurveDensityHalvesTheStripsAlongInteriorCurves)
{
    // The grid lines: every multiple of the fine step, and the extra ones.
    auto lines = [](double _end, double _step, std::vector<double> _extra) {
        for (double x = 0.0; x <= _end; x += _step)
            _extra.push_back(x);
        std::sort(_extra.begin(), _extra.end());
        return _extra;
    };
    struct Case
    {
        const char* name;
        std::vector<int> columns, rows;
        int level;
        std::vector<double> xs, ys;
        int curve_edges;
    };
    const Case cases[] = {
        {"one line, level 1", {2}, {}, 1, lines(4, 0.5, {1.75, 2.25}), lines(2, 0.5, {}), 4},
        {"two lines, level 1", {2}, {1}, 1, lines(4, 0.5, {1.75, 2.25}), lines(2, 0.5, {0.75, 1.25}), 6 + 10},
        {"one line, level 2", {2}, {}, 2, lines(4, 0.25, {1.875, 1.9375, 2.0625, 2.125}), lines(2, 0.25, {}), 8},
        {"two lines, level 2", {2}, {1}, 2, lines(4, 0.25, {1.875, 1.9375, 2.0625, 2.125}),
         lines(2, 0.25, {0.875, 0.9375, 1.0625, 1.125}), 12 + 20},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto impl = QuadMesh::Impl::create(work_mesh_of(f.mesh.query()));
        impl->map_source = std::make_unique<FeatureGridSource>(4, 2, c.columns, c.rows);
        auto stage = std::make_unique<KeepSampledMesh>();
        const KeepSampledMesh* kept = stage.get();
        impl->stages = std::move(stage);
        impl->set_curve_density_level(c.level);
        ASSERT_EQ(code_of([&] { impl->extract(); }), 0);
        const PolyMesh& q = *impl->quad_mesh;
        std::set<double> xs, ys;
        for (auto v : q.vertices()) {
            xs.insert(q.point(v)[0]);
            ys.insert(q.point(v)[1]);
            EXPECT_EQ(q.point(v)[2], 0.0);
        }
        EXPECT_EQ(std::vector<double>(xs.begin(), xs.end()), c.xs);
        EXPECT_EQ(std::vector<double>(ys.begin(), ys.end()), c.ys);
        EXPECT_EQ(q.n_faces(), (c.xs.size() - 1) * (c.ys.size() - 1));
        EXPECT_EQ(q.n_vertices(), c.xs.size() * c.ys.size());
        std::vector<int> curve;
        impl->curve_edges(curve);
        EXPECT_EQ(int(curve.size() / 2), c.curve_edges);
        for (std::size_t i = 0; i < curve.size(); i += 2) {
            const auto a = q.point(OpenMesh::VertexHandle(curve[i])), b = q.point(OpenMesh::VertexHandle(curve[i + 1]));
            const bool on_column = a[0] == 2.0 && b[0] == 2.0, on_row = !c.rows.empty() && a[1] == 1.0 && b[1] == 1.0;
            EXPECT_TRUE(on_column || on_row);
        }
        // Every quad is one cell of the grid lines, and evaluate at its corners gives them.
        std::vector<int> indices;
        impl->quad_indices(indices);
        const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int quad = 0; quad < impl->quad_number(); ++quad)
            for (int k = 0; k < 4; ++k) {
                const Vector3T<double> e = impl->evaluate(quad, unit[k][0], unit[k][1]);
                const auto p = q.point(OpenMesh::VertexHandle(indices[std::size_t(4 * quad + k)]));
                EXPECT_NEAR(e.x, p[0], 1e-12);
                EXPECT_NEAR(e.y, p[1], 1e-12);
                EXPECT_NEAR(e.z, p[2], 1e-12);
            }
        // A refined face's origin is its source quad's.
        impl->quad_progenitor_any(impl->quad_number() - 1);
        EXPECT_EQ(kept->asked, impl->dense_faces.back().source);
    }
}

TEST(QuadMeshExport, QueriesReadTheQuadMesh)
{
    Fixture f;
    auto impl = f.impl(std::make_unique<GridSource>(1, 1, 1.0));
    impl->set_refinement_level(2); // a 4 x 4 grid of quads
    impl->extract();
    std::vector<int> indices;
    impl->quad_indices(indices);
    ASSERT_EQ(indices.size(), 4u * 16u);
    std::vector<Vector3T<double>> points;
    impl->vertex_positions(points);
    ASSERT_EQ(points.size(), 25u);
    for (std::size_t q = 0; q < 16; ++q) {
        // Counter-clockwise unit squares of side 1/4 in the plane z = 0.
        double area2 = 0.0;
        for (int k = 0; k < 4; ++k) {
            const auto& a = points[std::size_t(indices[4 * q + std::size_t(k)])];
            const auto& b = points[std::size_t(indices[4 * q + std::size_t((k + 1) % 4)])];
            area2 += a.x * b.y - a.y * b.x;
        }
        EXPECT_NEAR(area2 / 2.0, 1.0 / 16.0, 1e-12);
    }
    std::vector<int> curve;
    impl->curve_edges(curve);
    EXPECT_TRUE(curve.empty());
    EXPECT_EQ(impl->symmetry_cut_number(), 0);
    EXPECT_EQ(code_of([&] { impl->symmetry_cut_edges(0, curve); }), 69);
    EXPECT_EQ(impl->quad_progenitor_any(-1), -1);
    EXPECT_EQ(impl->quad_progenitor_any(16), -1);
    EXPECT_EQ(impl->quad_progenitor_any(3), 0);

    // Evaluation at the unit square's corners gives the quad's corners; bad arguments give 100.
    const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        const Vector3T<double> p = impl->evaluate(5, corner[k][0], corner[k][1]);
        EXPECT_EQ(p, points[std::size_t(indices[std::size_t(20 + k)])]);
    }
    const double nan = std::nan("");
    const struct
    {
        int q;
        double u, v;
    } bad[] = {{-1, 0.5, 0.5}, {16, 0.5, 0.5}, {0, 1.5, 0.5}, {0, 0.5, -0.1}, {0, nan, 0.5}, {0, 0.5, nan}};
    for (const auto& b : bad)
        EXPECT_EQ(code_of([&] { impl->evaluate(b.q, b.u, b.v); }), 100) << b.q << " " << b.u << " " << b.v;

    std::vector<QuadMesh::QuadPointMapT<float>> origins;
    impl->quad_corner_progenitors(origins);
    ASSERT_EQ(origins.size(), 64u);
    EXPECT_EQ(origins[13], QuadMesh::QuadPointMapT<float>(3, 0.25f, 0.5f));
    EXPECT_EQ(origins[13].w(), 0.25f);
}

TEST(QuadMeshExport, SaveNamesFollowTheLastPathComponent)
{
    Fixture f;
    auto impl = f.impl(std::make_unique<GridSource>(1, 1, 1.0));
    impl->extract();
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quad-save-" + std::to_string(::getpid()));
    fs::create_directories(dir / "a.b");
    struct Case
    {
        const char* name;
        const char* written;
        const char* samples;
    };
    const Case cases[] = {
        {"a.b/out", "a.b/out.obj", "a.b/out-samples.obj"},
        {"mesh.ply", "mesh.ply", "mesh-samples.obj"},
        {"plain.obj", "plain.obj", "plain-samples.obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        impl->save((dir / c.name).string(), true);
        EXPECT_TRUE(fs::exists(dir / c.written));
        EXPECT_TRUE(fs::exists(dir / c.samples));
    }
    EXPECT_FALSE(fs::exists(dir / "a.obj"));
    EXPECT_EQ(code_of([&] { impl->save((dir / "missing" / "x.obj").string(), false); }), 1);
    fs::remove_all(dir);
}

TEST(QuadMeshExport, MapObjHasOneLinePerElement)
{
    const GridSource source(2, 1, 2.0);
    const std::unique_ptr<IGM::Map> map(source.make_map(1));
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("map-" + std::to_string(::getpid()) + ".obj");
    write_map_obj(*map, path.string().c_str());
    std::ifstream in(path);
    std::string line;
    int lines = 0, vt = 0;
    while (std::getline(in, line)) {
        ++lines;
        vt += line.rfind("vt ", 0) == 0;
    }
    const IGM::TriMesh& m = map->mesh();
    EXPECT_EQ(lines, int(1 + m.n_vertices() + m.n_halfedges() + m.n_faces()));
    EXPECT_EQ(vt, int(m.n_halfedges()));
    fs::remove(path);
    EXPECT_EQ(code_of([&] { write_map_obj(*map, "/nonexistent-folder/map.obj"); }), 1);
}


// The exported members on a hand-made map fed into the exported object's implementation.
TEST(QuadMeshExport, ExportedMembersOnAHandMadeMap)
{
    Fixture f;
    QuadMesh q(f.mesh.query());
    QuadMesh::Impl& impl = QuadMeshInternals::impl(q);
    impl.map_source = std::make_unique<GridSource>(128, 128, 128.0 * 128.0); // 256 x 256 fine quads
    impl.stages = std::make_unique<KeepFineMesh>();
    ASSERT_TRUE(q.extract().ok());
    ASSERT_EQ(q.quad_number(), 256 * 256);
    ASSERT_EQ(q.vertex_number(), 257 * 257); // beyond unsigned short

    ArrayT<unsigned short> short_indices;
    EXPECT_EQ(q.quad_indices(short_indices).error_index(), Outcome::INDEX_TYPE_SIZE_INSUFFICIENT); // 48
    EXPECT_EQ(short_indices.size(), 4u * 256u * 256u); // sized before the checks
    EXPECT_EQ(q.curve_edge_indices(short_indices).error_index(), Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
    ArrayT<int> indices;
    ArrayT<unsigned int> unsigned_indices;
    EXPECT_TRUE(q.quad_indices(indices).ok());
    EXPECT_TRUE(q.quad_indices(unsigned_indices).ok());
    std::vector<int> expected;
    impl.quad_indices(expected);
    ASSERT_EQ(indices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(indices[i], expected[i]);
    EXPECT_TRUE(q.curve_edge_indices(indices).ok());
    EXPECT_EQ(indices.size(), 0u);

    // Positions in the caller's frame.
    ArrayT<Vector3T<double>> points;
    ArrayT<float> coords;
    ASSERT_TRUE(q.vertex_positions(points).ok());
    ASSERT_TRUE(q.vertex_positions(coords).ok());
    ASSERT_EQ(points.size(), std::uint64_t(q.vertex_number()));
    ASSERT_EQ(coords.size(), 3 * std::uint64_t(q.vertex_number()));
    const WorkMesh& work = work_mesh_of(f.mesh.query());
    for (int v : {0, 1000, 257 * 257 - 1}) {
        const auto& p = impl.quad_mesh->point(OpenMesh::VertexHandle(v));
        const Vector3T<double> input = work.to_input(TriMesh::Point(p[0], p[1], p[2]));
        EXPECT_EQ(points[std::size_t(v)], input);
        EXPECT_EQ(coords[3 * std::size_t(v) + 1], float(input.y));
    }
    Vector3T<float> at {};
    EXPECT_TRUE(q.evaluate(7, 1.0, 0.0, at).ok());
    EXPECT_EQ(q.evaluate(7, 0.5, std::nan(""), at).error_index(), Outcome::EXPORT_QUAD_MESH_FACE_EVALUATION_FAILED);

    // A second extract keeps the mesh.
    const PolyMesh* held = impl.quad_mesh.get();
    EXPECT_TRUE(q.extract().ok());
    EXPECT_EQ(impl.quad_mesh.get(), held);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quad-export-" + std::to_string(::getpid()));
    fs::create_directories(dir / "a.b");
    EXPECT_TRUE(q.save((dir / "a.b" / "out").string().c_str(), true).ok());
    EXPECT_TRUE(fs::exists(dir / "a.b" / "out.obj"));
    EXPECT_TRUE(fs::exists(dir / "a.b" / "out-samples.obj"));
    EXPECT_EQ(q.save((dir / "none" / "x").string().c_str(), false).error_index(), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    fs::remove_all(dir);
}

} // namespace
} // namespace Verrix::Export
