// The robust quad extractor on committed maps of real meshes (target 1000 faces, map at factor 2): the same
// quads as the simple extractor on the unfolded map; a vertex far from cones and feature edges folded
// across the opposite edge of one of its triangles, or onto that edge's line, gives the unfolded quad
// mesh's topology, counts and valences and leaves every quad away from the vertex as it was; and the same
// fold made inside the engine's map data is extracted through the exported interface.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"
#include "Verrix/IGM/Extraction/QuadMeshRobustExtractorImpl.hh"
#include "Verrix/Map/MapData.hh"

#include "../../IGM/tests/HandMap.hh"
#include "../../IGM/tests/QuadMeshCompare.hh"
#include "EngineRun.hh"

#include <gtest/gtest.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace {

using IGM::PolyMesh;
using IGM::QuadMesh::Extractor;
using IGM::QuadMesh::RobustExtractor;
using IGM::QuadMesh::SimpleExtractor;
using Verrix::Outcome;

struct Quads
{
    PolyMesh mesh;
    OpenMesh::VPropHandleT<Extractor::Parameter> params;
};

template <typename X> std::unique_ptr<Quads> run(const IGM::Map& _map)
{
    auto q = std::make_unique<Quads>();
    q->mesh.add_property(q->params, "params");
    X extractor(_map);
    extractor.extract(q->mesh, q->params.idx());
    return q;
}

// The exported quad mesh's result as a polygon mesh.
struct Exported
{
    int code = -1;
    OpenMesh::PolyMesh_ArrayKernelT<> mesh;
};

Exported extract(Verrix::Basic& _basic)
{
    Exported e;
    Verrix::Export::QuadMesh quads(_basic.query());
    const Outcome o = quads.extract();
    e.code = o.ok() ? 0 : int(o.error_index());
    if (!o.ok())
        return e;
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<int> indices;
    EXPECT_TRUE(quads.vertex_positions(coords).ok());
    EXPECT_TRUE(quads.quad_indices(indices).ok());
    for (std::size_t v = 0; v < coords.size() / 3; ++v)
        e.mesh.add_vertex(OpenMesh::Vec3f(float(coords[3 * v]), float(coords[3 * v + 1]), float(coords[3 * v + 2])));
    for (std::size_t q = 0; q < indices.size() / 4; ++q) {
        std::vector<OpenMesh::VertexHandle> c;
        for (int j = 0; j < 4; ++j)
            c.push_back(OpenMesh::VertexHandle(indices[4 * q + std::size_t(j)]));
        EXPECT_TRUE(e.mesh.add_face(c).is_valid()) << "quad " << q << " is not manifold";
    }
    return e;
}

template <typename M> std::map<int, int> valence_histogram(const M& _m)
{
    std::map<int, int> h;
    for (auto v : _m.vertices())
        ++h[int(_m.valence(v))];
    return h;
}

class RobustExtraction : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RobustExtraction, AgreesWithTheSimpleExtractorAndCancelsFolds)
{
    Verrix::test::EngineRun engine;
    ASSERT_NO_FATAL_FAILURE(Verrix::test::run_to_map(GetParam(), 1000, engine));
    const Verrix::WorkMesh& work = Verrix::work_mesh_of(engine.basic.query());
    ASSERT_NE(work.map_data, nullptr);
    const std::unique_ptr<IGM::Map> map(work.map_data->make_map(2));
    const IGM::TriMesh& mesh = map->mesh();
    bool closed = true;
    for (auto e : mesh.edges())
        closed = closed && !mesh.is_boundary(e);

    // Unfolded: both extractors give the same quads.
    ASSERT_TRUE(map->is_positively_oriented()) << "the committed map has a face that is not counter-clockwise";
    const auto simple = run<SimpleExtractor>(*map);
    const auto robust = run<RobustExtractor>(*map);
    EXPECT_EQ(IGM::test::quad_mesh_difference(robust->mesh, simple->mesh, 1e-9), "");
    EXPECT_EQ(IGM::test::quad_mesh_defect(robust->mesh, closed), "");

    // The map's corners over its own mesh, points taken to the surface by the mesh's triangles; the
    // first vertex two units from every cone and feature edge that has both folds.
    const IGM::test::HandMap flat(mesh, IGM::test::map_corners(*map));
    std::optional<IGM::test::Fold> across, onto;
    std::unique_ptr<IGM::test::HandMap> folded_across, folded_onto;
    for (auto v : mesh.vertices()) {
        if (IGM::skipped(mesh, v))
            continue;
        const IGM::test::Neighbourhood n = IGM::test::neighbourhood(flat, v, 5);
        if (!IGM::test::clear_of_cones_and_features(flat, n, 2.0))
            continue;
        const auto [a, o] = IGM::test::find_folds(flat, v);
        if (!a || !o)
            continue;
        auto fa = std::make_unique<IGM::test::HandMap>(mesh, IGM::test::folded_corners(flat, *a));
        auto fo = std::make_unique<IGM::test::HandMap>(mesh, IGM::test::folded_corners(flat, *o));
        // The map's finishing may round the point off the edge's line: such a vertex is passed over.
        if (fa->is_positively_oriented() || fo->is_positively_oriented())
            continue;
        across = a;
        onto = o;
        folded_across = std::move(fa);
        folded_onto = std::move(fo);
        break;
    }
    ASSERT_TRUE(across.has_value()) << "no vertex to fold";
    const auto unfolded = run<RobustExtractor>(flat);
    EXPECT_EQ(IGM::test::quad_mesh_difference(unfolded->mesh, run<SimpleExtractor>(flat)->mesh, 1e-9), "");
    for (const IGM::test::HandMap* folded : {folded_across.get(), folded_onto.get()}) {
        SCOPED_TRACE(folded == folded_across.get() ? "across the edge" : "onto the edge's line");
        const auto chosen = IGM::create_quad_extractor(*folded);
        ASSERT_NE(dynamic_cast<RobustExtractor*>(chosen.get()), nullptr);
        const auto result = run<RobustExtractor>(*folded);
        if (folded == folded_across.get()) {
            // Flipped darts were made and cancelled.
            RobustExtractor x(*folded);
            PolyMesh scratch;
            x.extract(scratch, -1);
            int flipped = 0, removed = 0;
            for (const auto& d : x.implementation().darts) {
                flipped += d.flipped;
                removed += d.removed;
            }
            EXPECT_GT(flipped, 0);
            EXPECT_GT(removed, 0);
        }
        EXPECT_EQ(IGM::test::quad_mesh_defect(result->mesh, closed), "");
        EXPECT_EQ(result->mesh.n_faces(), unfolded->mesh.n_faces());
        EXPECT_EQ(IGM::test::euler_characteristic(result->mesh), IGM::test::euler_characteristic(unfolded->mesh));
        EXPECT_EQ(IGM::test::valences(result->mesh), IGM::test::valences(unfolded->mesh));
        const IGM::test::Neighbourhood na = IGM::test::neighbourhood(flat, across->vertex, 5);
        const IGM::test::Neighbourhood nb = IGM::test::neighbourhood(*folded, across->vertex, 5);
        const PolyMesh a = IGM::test::far_quads(result->mesh, result->params, flat, *folded, na, nb);
        const PolyMesh b = IGM::test::far_quads(unfolded->mesh, unfolded->params, flat, *folded, na, nb);
        EXPECT_GT(a.n_faces(), unfolded->mesh.n_faces() / 2);
        EXPECT_EQ(IGM::test::quad_mesh_difference(a, b, 1e-9), "")
            << "fold of vertex " << across->vertex.idx() << " at" << flat.mesh().point(across->vertex);
        EXPECT_EQ(IGM::test::quad_mesh_difference(b, a, 1e-9), "");
    }

    // As a user meets it: the fold written into the engine's map data (at factor 1: half the point), then
    // the exported extraction (which makes the map at factor 2).
    const Exported before = extract(engine.basic);
    ASSERT_EQ(before.code, 0);
    IGM::Parametrization& parametrization = work.map_data->parametrization();
    if (parametrization.result_route == 2)
        GTEST_SKIP() << "the map comes from the cross-field route";
    IGM::DifferentialRounding& rounding = parametrization.rounding();
    {
        const std::unique_ptr<IGM::Map> unit(work.map_data->make_map(1));
        IGM::test::Fold half = *across;
        half.to = 0.5 * across->to;
        const std::vector<IGM::Vec2> corners = IGM::test::folded_corners(*unit, half);
        ASSERT_FALSE(corners.empty());
        for (auto h : rounding.decimated_mesh().vih_range(across->vertex))
            if (rounding.decimated_mesh().face_handle(h).is_valid())
                rounding.decimated_mesh().property(rounding.uv, h) = corners[std::size_t(h.idx())];
    }
    {
        const std::unique_ptr<IGM::Map> refolded(work.map_data->make_map(2));
        ASSERT_FALSE(refolded->is_positively_oriented());
    }
    const Exported after = extract(engine.basic);
    ASSERT_EQ(after.code, 0);
    bool border = false;
    for (auto e : after.mesh.edges())
        border = border || after.mesh.is_boundary(e);
    EXPECT_EQ(border, !closed);
    for (auto f : after.mesh.faces())
        EXPECT_EQ(after.mesh.valence(f), 4u);
    for (auto v : after.mesh.vertices())
        EXPECT_TRUE(after.mesh.is_manifold(v) && !after.mesh.is_isolated(v));
    EXPECT_EQ(after.mesh.n_faces(), before.mesh.n_faces());
    auto euler = [](const auto& _m) { return int(_m.n_vertices()) - int(_m.n_edges()) + int(_m.n_faces()); };
    EXPECT_EQ(euler(after.mesh), euler(before.mesh));
    EXPECT_EQ(valence_histogram(after.mesh), valence_histogram(before.mesh));
}

// fandisk with its edges sharper than 60 degrees declared as feature curves (699 edges, curves a fraction of
// a quad apart). The layout used to lose its curves (its arcs along them were not marked), so the
// quantization put curve corners onto neighbouring curves' iso-lines and the snapped map held flat
// triangles, where the robust extractor's walks left the quad mesh open and the export failed. Now the
// committed map is counter-clockwise everywhere; on it both extractors give the same quads, every link of
// the robust extractor is symmetric (a partner found twice keeps its first link), and the exported
// extraction gives a closed quad mesh.
TEST(RobustExtractionOnCurves, SharpFandiskGivesAnUnfoldedMapAndClosedQuads)
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("fandisk").c_str(), coords, triangles);
    std::map<std::pair<unsigned, unsigned>, std::vector<std::array<double, 3>>> normals;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                p[k][j] = coords[3 * triangles[t + std::size_t(k)] + unsigned(j)];
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const std::array<double, 3> n {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k) {
            const unsigned a = triangles[t + std::size_t(k)], b = triangles[t + std::size_t(k + 1) % 3];
            normals[{std::min(a, b), std::max(a, b)}].push_back(n);
        }
    }
    std::vector<int> sharp;
    const double c = std::cos(60.0 * M_PI / 180.0);
    for (const auto& [e, n] : normals) {
        if (n.size() != 2)
            continue;
        const double d = n[0][0] * n[1][0] + n[0][1] * n[1][1] + n[0][2] * n[1][2];
        const double l = std::sqrt((n[0][0] * n[0][0] + n[0][1] * n[0][1] + n[0][2] * n[0][2]) *
                                   (n[1][0] * n[1][0] + n[1][1] * n[1][1] + n[1][2] * n[1][2]));
        if (d < c * l) {
            sharp.push_back(int(e.first));
            sharp.push_back(int(e.second));
        }
    }
    ASSERT_GT(sharp.size(), 2 * 600u);

    std::vector<float> positions(coords.begin(), coords.end());
    std::vector<int> indices(triangles.begin(), triangles.end());
    Verrix::Basic basic;
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(true);
        ASSERT_TRUE(import.setup(int(positions.size() / 3), 3 * int(sizeof(float)), positions.data(), int(indices.size() / 3),
                                 indices.data())
                        .ok());
        basic.reset(import.release());
    }
    {
        Verrix::Curve::Add::Batch batch(basic.modify());
        ASSERT_TRUE(batch.prepare().ok() && batch.edges(int(sharp.size() / 2), sharp.data()).ok() && batch.commit().ok());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        ASSERT_TRUE(setup.prepare().ok() && setup.set_regularity(0.5).ok() && setup.commit().ok());
    }
    ASSERT_TRUE(basic.cross_field_compute(0.0).ok());
    {
        Verrix::Map::Compute map(basic.modify());
        ASSERT_TRUE(map.prepare().ok() && map.set_target_face_number(1000).ok() && map.set_target_face_number_tolerance(100).ok());
        const Outcome o = map.commit();
        ASSERT_TRUE(o.ok()) << o.error_index() << " " << o.error_message();
    }
    const Verrix::WorkMesh& work = Verrix::work_mesh_of(basic.query());
    ASSERT_NE(work.map_data, nullptr);
    const std::unique_ptr<IGM::Map> map(work.map_data->make_map(2));
    EXPECT_TRUE(map->is_positively_oriented()) << "the committed map has a face that is not counter-clockwise";

    RobustExtractor x(*map);
    PolyMesh quads;
    x.extract(quads, -1);
    const auto& darts = x.implementation().darts;
    int one_way = 0;
    for (std::size_t d = 0; d < darts.size(); ++d)
        for (int k = 0; k < 3; ++k) {
            const int e = darts[d].link(k);
            if (e >= 0 && darts[std::size_t(e)].link(k) != int(d))
                ++one_way;
        }
    EXPECT_EQ(one_way, 0);
    EXPECT_EQ(IGM::test::quad_mesh_defect(quads, true), "");
    const auto simple = run<SimpleExtractor>(*map);
    const auto robust = run<RobustExtractor>(*map);
    EXPECT_EQ(IGM::test::quad_mesh_difference(robust->mesh, simple->mesh, 1e-9), "");

    const Exported quad_mesh = extract(basic);
    ASSERT_EQ(quad_mesh.code, 0);
    EXPECT_GT(quad_mesh.mesh.n_faces(), 500u);
    for (auto e : quad_mesh.mesh.edges())
        EXPECT_FALSE(quad_mesh.mesh.is_boundary(e));
    for (auto f : quad_mesh.mesh.faces())
        EXPECT_EQ(quad_mesh.mesh.valence(f), 4u);
    for (auto v : quad_mesh.mesh.vertices())
        EXPECT_TRUE(quad_mesh.mesh.is_manifold(v) && !quad_mesh.mesh.is_isolated(v));
    EXPECT_EQ(int(quad_mesh.mesh.n_vertices()) - int(quad_mesh.mesh.n_edges()) + int(quad_mesh.mesh.n_faces()), 2);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RobustExtraction, ::testing::Values("sphere966", "eight", "pipe", "fandisk", "elephant", "bunny00"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
