// The engine's fine-mesh stages end to end: a hand-made integer-grid map over a flat work mesh is
// extracted at r * s, smoothed onto the work mesh and sampled down; the output quads, their sample grids,
// `evaluate`, the corner origins, the feature edges along a marked crease line, and `save`.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportSampling.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Map/MapData.hh"

#include "../../Curve/tests/FeatureFixtures.hh"
#include "../../IGM/tests/HandMap.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace Verrix::Export {
namespace {

// Unit UV cells on the unit squares of a flat grid work mesh (scaled by the factor).
class WorkGridSource : public MapSource
{
public:
    // Keeps only a pointer to the work mesh, which must outlive the source.
    WorkGridSource(const WorkMesh& _w, double _cell) : w_(&_w), cell_(_cell) {}
    bool has_map() const override { return true; }
    double parametric_area() const override { return 1.0; }
    IGM::Map* make_map(int _factor) const override
    {
        // The UV of a vertex is its offset from vertex 0 in cells, times the factor. With factor 2
        // the next grid vertex along x gets u = 2, so one unit square covers 2 x 2 UV cells. The
        // face argument is ignored, so the triangles around a vertex agree on its UV and the map
        // has no seams.
        const TriMesh& m = w_->mesh;
        const TriMesh::Point o = m.point(TriMesh::VertexHandle(0));
        return new IGM::test::HandMap(m, IGM::test::corners_of(m, [&](IGM::VH _v, IGM::FH) {
                                          const TriMesh::Point p = (m.point(_v) - o) / cell_;
                                          return IGM::Vec2(_factor * p[0], _factor * p[1]);
                                      }));
    }

private:
    const WorkMesh* w_;
    double cell_;
};

// Holds a flat grid both as input triangles and as an imported work mesh, with the size of one
// grid square after import. Tests take an Impl from it and run the extraction, or the sampling
// alone, on that. The Impl's map source points into the work mesh, so the scene must outlive it.
struct Scene
{
    std::unique_ptr<WorkMesh> w;
    feature_fixtures::Soup soup;
    double cell = 0.0; // one unit square in the work frame

    Scene(int _n, int _m, int _crease_column = -1) : soup(feature_fixtures::grid(_n, _m))
    {
        w = feature_fixtures::import(soup);
        w->lock();
        w->initialize_geometry();
        w->unlock();
        w->map_data = new Verrix::Map::Data(*w);
        // Vertices 0 and 1 are neighbours in the first row, one unit apart in the input, so their
        // distance is the scale of the work frame.
        cell = (w->mesh.point(TriMesh::VertexHandle(1)) - w->mesh.point(TriMesh::VertexHandle(0))).norm();
        // Vertices are numbered row by row with _n + 1 in each, so the remainder is the column.
        // For _n = 4 and column 2 these are vertices 2, 7, 12 and so on; an edge is marked when
        // both its ends lie there, which leaves out diagonals. The default of -1 marks nothing.
        if (_crease_column >= 0)
            for (auto e : w->mesh.edges()) {
                const auto h = w->mesh.halfedge_handle(e, 0);
                const int a = w->mesh.from_vertex_handle(h).idx(), b = w->mesh.to_vertex_handle(h).idx();
                if (a % (_n + 1) == _crease_column && b % (_n + 1) == _crease_column)
                    w->mesh.status(e).set_feature(true);
            }
    }
    std::unique_ptr<QuadMesh::Impl> impl(int _r, int _s) const
    {
        // Both levels are set before the caller extracts: _r divides a grid square into output
        // quads, _s divides each output quad into samples.
        auto i = QuadMesh::Impl::create(*w);
        i->map_source = std::make_unique<WorkGridSource>(*w, cell);
        i->set_refinement_level(_r);
        i->set_sample_level(_s);
        return i;
    }
    // The work-frame point of the input triangle's corner k.
    TriMesh::Point corner(int _triangle, int _k) const
    {
        // Indexes the work mesh with the input's vertex numbers, which holds only because import
        // keeps the vertex order.
        return w->mesh.point(TriMesh::VertexHandle(soup.triangles[std::size_t(3 * _triangle + _k)]));
    }
};

TriMesh::Point point_of(const PolyMesh& _m, int _v)
{
    const auto& p = _m.point(OpenMesh::VertexHandle(_v));
    return TriMesh::Point(p[0], p[1], p[2]);
}

TEST(QuadSampling, ExtractsSmoothsAndSamplesAFlatGrid)
{
    struct Case
    {
        int n, m, r, s;
    };
    // The second case has an odd sample level, where a quad has no middle sample; the third
    // refines, so its 2 x 2 squares become 4 x 4 output quads.
    const Case cases[] = {{4, 3, 1, 2}, {3, 2, 1, 3}, {2, 2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " r=" << c.r << " s=" << c.s);
        Scene scene(c.n, c.m);
        // Import keeps the vertex order: vertex 0 is the input's first point.
        ASSERT_NEAR(scene.w->to_input(scene.w->mesh.point(TriMesh::VertexHandle(1))).x, 1.0, 1e-9);
        auto impl = scene.impl(c.r, c.s);
        impl->extract();
        const int k = c.n * c.r, l = c.m * c.r;
        ASSERT_EQ(impl->quad_number(), k * l);
        EXPECT_EQ(impl->vertex_number(), (k + 1) * (l + 1));
        // Counts the fine mesh that is kept beside the output. For the 4 x 3 grid with s = 2 that
        // is 12 output quads and 48 fine ones.
        EXPECT_EQ(int(impl->sample_mesh->n_faces()), k * l * c.s * c.s);
        const double tolerance = 1e-6 * scene.cell;

        // Every output vertex sits on a point of the coarse grid, every quad is one grid cell.
        std::vector<int> indices;
        impl->quad_indices(indices);
        const double step = scene.cell / c.r;
        const TriMesh::Point o = scene.w->mesh.point(TriMesh::VertexHandle(0));
        for (int v = 0; v < impl->vertex_number(); ++v) {
            // Measured in output quad sides from vertex 0, so a vertex on the coarse grid has
            // whole x and y.
            const TriMesh::Point p = (point_of(*impl->quad_mesh, v) - o) / step;
            EXPECT_NEAR(p[0], std::round(p[0]), 1e-6);
            EXPECT_NEAR(p[1], std::round(p[1]), 1e-6);
            EXPECT_NEAR(p[2], 0.0, 1e-9);
        }
        std::vector<QuadMesh::QuadPointMapT<double>> origins;
        impl->quad_corner_progenitors(origins);
        ASSERT_EQ(origins.size(), indices.size());
        for (int q = 0; q < impl->quad_number(); ++q) {
            const TriMesh::Point c0 = point_of(*impl->quad_mesh, indices[std::size_t(4 * q)]);
            const TriMesh::Point c2 = point_of(*impl->quad_mesh, indices[std::size_t(4 * q + 2)]);
            // The diagonal of a square with side step; a quad spanning two cells would give a
            // longer one.
            EXPECT_NEAR((c2 - c0).norm(), std::sqrt(2.0) * step, 1e-6 * step);
            // evaluate at the unit square's corners gives the quad's corners, the centre the grid's centre.
            const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int j = 0; j < 4; ++j) {
                const Vector3T<double> e = impl->evaluate(q, corners[j][0], corners[j][1]);
                const TriMesh::Point p = point_of(*impl->quad_mesh, indices[std::size_t(4 * q + j)]);
                EXPECT_EQ(TriMesh::Point(e.x, e.y, e.z), p) << q << " " << j;
            }
            const SampleGrid& g = sample_grid(*impl, q);
            // The grid counts points along a side, not cells, hence one more than the sample
            // level.
            ASSERT_EQ(g.n, c.s + 1);
            // Only an even level has a sample at the centre: s = 2 has point (1, 1), while for s =
            // 3 the centre falls between samples.
            if (c.s % 2 == 0) {
                const Vector3T<double> mid = impl->evaluate(q, 0.5, 0.5);
                EXPECT_EQ(TriMesh::Point(mid.x, mid.y, mid.z), g.point(c.s / 2, c.s / 2));
            }
            EXPECT_GE(impl->quad_progenitor_any(q), 0);
            EXPECT_LT(impl->quad_progenitor_any(q), int(scene.soup.triangle_number()));
            // Each corner origin gives back its vertex.
            for (int j = 0; j < 4; ++j) {
                const auto& r = origins[std::size_t(4 * q + j)];
                ASSERT_GE(r.triangle_index(), 0);
                const TriMesh::Point p0 = scene.corner(r.triangle_index(), 0), p1 = scene.corner(r.triangle_index(), 1),
                                     p2 = scene.corner(r.triangle_index(), 2);
                // u and v weigh the triangle's second and third corners. The sign checks below
                // allow a little rounding, since corners on an edge or vertex of the triangle have
                // weights of zero.
                const TriMesh::Point back = p0 + r.u() * (p1 - p0) + r.v() * (p2 - p0);
                EXPECT_LT((back - point_of(*impl->quad_mesh, indices[std::size_t(4 * q + j)])).norm(), tolerance);
                EXPECT_GE(r.w(), -1e-9);
                EXPECT_GE(r.u(), -1e-9);
                EXPECT_GE(r.v(), -1e-9);
            }
        }
        // The import made the open grid's rim a feature curve: exactly the rim's quad edges follow it.
        std::vector<int> curve;
        impl->curve_edges(curve);
        // The rim has 2 * (k + l) edges and each is listed as two vertex indices: 14 edges and 28
        // entries for the 4 x 3 grid.
        EXPECT_EQ(int(curve.size()), 2 * 2 * (k + l));
        for (std::size_t i = 0; i + 1 < curve.size(); i += 2) {
            const auto h = impl->quad_mesh->find_halfedge(OpenMesh::VertexHandle(curve[i]), OpenMesh::VertexHandle(curve[i + 1]));
            ASSERT_TRUE(h.is_valid());
            EXPECT_TRUE(impl->quad_mesh->is_boundary(impl->quad_mesh->edge_handle(h)));
        }
    }
}

TEST(QuadSampling, SidesOnACreaseFollowItAndItsCornersTakeTheirQuadsSide)
{
    const int n = 4, m = 3, crease = 2;
    Scene scene(n, m, crease);
    auto impl = scene.impl(1, 2);
    impl->extract();
    ASSERT_EQ(impl->quad_number(), n * m);
    const double x_crease = scene.w->mesh.point(TriMesh::VertexHandle(crease))[0];

    // The quad edges on the crease line and on the rim (a feature curve since the import) are feature
    // edges, no others.
    std::vector<int> curve;
    impl->curve_edges(curve);
    // Two indices for each edge: 3 on the crease and 14 on the rim, 34 in all.
    ASSERT_EQ(int(curve.size()), 2 * (m + 2 * (n + m)));
    int crease_edges = 0;
    for (std::size_t i = 0; i + 1 < curve.size(); i += 2) {
        const auto h = impl->quad_mesh->find_halfedge(OpenMesh::VertexHandle(curve[i]), OpenMesh::VertexHandle(curve[i + 1]));
        ASSERT_TRUE(h.is_valid());
        // Rim edges are skipped, so whatever is left has to lie on the crease, and the count after
        // the loop must be m.
        if (impl->quad_mesh->is_boundary(impl->quad_mesh->edge_handle(h)))
            continue;
        ++crease_edges;
        EXPECT_NEAR(point_of(*impl->quad_mesh, curve[i])[0], x_crease, 1e-9);
        EXPECT_NEAR(point_of(*impl->quad_mesh, curve[i + 1])[0], x_crease, 1e-9);
        EXPECT_TRUE(impl->is_feature_edge(curve[i], curve[i + 1]));
    }
    EXPECT_EQ(crease_edges, m);

    std::vector<int> indices;
    impl->quad_indices(indices);
    std::vector<QuadMesh::QuadPointMapT<float>> origins;
    impl->quad_corner_progenitors(origins);
    int on_crease = 0;
    for (int q = 0; q < impl->quad_number(); ++q) {
        const SampleGrid& g = sample_grid(*impl, q);
        double centre_x = 0.0;
        for (int j = 0; j < 4; ++j)
            centre_x += 0.25 * point_of(*impl->quad_mesh, indices[std::size_t(4 * q + j)])[0];
        // Quads beside the crease have their centre half a cell from it and the next ones a cell
        // and a half, so one cell separates them.
        const bool touches = std::abs(centre_x - x_crease) < scene.cell;
        int rim_sides = 0;
        // A side is on the rim when the halfedge across it has no face. A bottom row quad beside
        // the crease thus expects two curve sides, one on the crease and one on the rim.
        for (auto h : impl->quad_mesh->fh_range(OpenMesh::FaceHandle(q)))
            rim_sides += impl->quad_mesh->is_boundary(impl->quad_mesh->opposite_halfedge_handle(h));
        EXPECT_EQ(g.curve_sides, (touches ? 1 : 0) + rim_sides) << q;
        // evaluate follows the crease along a curve side: corners still come back.
        const Vector3T<double> e = impl->evaluate(q, 1.0, 1.0);
        EXPECT_LT((TriMesh::Point(e.x, e.y, e.z) - point_of(*impl->quad_mesh, indices[std::size_t(4 * q + 2)])).norm(),
                  1e-9 * scene.cell);
        for (int j = 0; j < 4; ++j) {
            const TriMesh::Point p = point_of(*impl->quad_mesh, indices[std::size_t(4 * q + j)]);
            if (std::abs(p[0] - x_crease) > 1e-9)
                continue;
            ++on_crease;
            // The triangle lies on the quad's side of the crease.
            const auto& r = origins[std::size_t(4 * q + j)];
            ASSERT_GE(r.triangle_index(), 0);
            // The crease runs along mesh edges, so no input triangle crosses it and the centroid
            // is clearly on one side. The corner's position alone could not tell, as triangles on
            // both sides contain it.
            double tri_x = 0.0;
            for (int c = 0; c < 3; ++c)
                tri_x += scene.corner(r.triangle_index(), c)[0] / 3.0;
            EXPECT_EQ(tri_x < x_crease, centre_x < x_crease) << q << " " << j;
        }
    }
    // Two columns of quads touch the crease, each with m quads that have two corners on it: 12 for
    // m = 3. This also shows that the side check above did run.
    EXPECT_EQ(on_crease, 2 * 2 * m);
}

TEST(QuadSampling, SaveWritesTheQuadsAndTheFineMesh)
{
    Scene scene(2, 2);
    auto impl = scene.impl(1, 2);
    impl->extract();
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("quad-sampling-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    impl->save((dir / "out").string(), true);
    auto count = [](const fs::path& _p, char _c) {
        std::ifstream in(_p);
        int k = 0;
        // The space after the letter matters: counting 'v' must not take in "vn" or "vt" lines.
        for (std::string line; std::getline(in, line);)
            k += !line.empty() && line[0] == _c && line[1] == ' ';
        return k;
    };
    // A 2 x 2 grid with r = 1 gives 4 quads on 9 vertices, and s = 2 splits each quad into 4, so
    // 16 fine faces.
    EXPECT_EQ(count(dir / "out.obj", 'f'), 4);
    EXPECT_EQ(count(dir / "out.obj", 'v'), 9);
    EXPECT_EQ(count(dir / "out-samples.obj", 'f'), 16);
    fs::remove_all(dir);
}

// A fine quad grid of w x h cells with extractor parameters (i + du, j + dv) at grid point (i, j).
std::unique_ptr<PolyMesh> fine_grid(int _w, int _h, double _du, double _dv, int& _params)
{
    auto m = std::make_unique<PolyMesh>();
    OpenMesh::VPropHandleT<IGM::QuadMesh::Extractor::Parameter> params;
    m->add_property(params, "params");
    // The property is found again by this index alone, so the index belongs with this mesh; the
    // caller stores it in the same Impl that receives the mesh.
    _params = params.idx();
    for (int j = 0; j <= _h; ++j)
        for (int i = 0; i <= _w; ++i) {
            const auto v = m->add_vertex(PolyMesh::Point(i, j, 0));
            m->property(params, v) = {0, i + _du, j + _dv};
        }
    // Matches the order in which the vertices were added, row by row with _w + 1 in each.
    auto id = [&](int _i, int _j) { return OpenMesh::VertexHandle(_j * (_w + 1) + _i); };
    for (int j = 0; j < _h; ++j)
        for (int i = 0; i < _w; ++i)
            m->add_face(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
    return m;
}

TEST(QuadSampling, BlocksThatCannotBeWalkedFailOrAreDropped)
{
    struct Case
    {
        const char* name;
        int w, h;
        double du, dv;
        bool partial;
        int code, quads, vertices;
    };
    // With a sample level of 2, a 4 x 2 grid holds two blocks and 3 x 2 output vertices. Offset by
    // -2.4, the columns round to -2, -1, 0, 1, 2, so the even ones are still columns 0, 2 and 4. A
    // 3 x 2 grid leaves half a block over, which is error 1 unless the extractor had errors; then
    // the half is dropped and one quad remains.
    const Case cases[] = {
        {"whole blocks", 4, 2, 0.0, 0.0, false, 0, 2, 6},
        {"negative multiples, rounded", 4, 2, -2.4, 0.3, false, 0, 2, 6},
        {"half a block without extractor errors", 3, 2, 0.0, 0.0, false, 1, 0, 0},
        {"half a block with extractor errors", 3, 2, 0.0, 0.0, true, 0, 1, 4},
        {"no whole block", 1, 2, 0.0, 0.0, true, 0, 0, 0},
    };
    // A single square, just enough to have the work-mesh vertex 3 that the fixed vertex refers to;
    // the fine mesh is made by hand instead of extracted from it.
    Scene scene(1, 1);
    const Curve::FeatureGraph graph(*scene.w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto impl = scene.impl(1, 2);
        impl->quad_mesh = fine_grid(c.w, c.h, c.du, c.dv, impl->params_handle);
        // The fine vertex at (0, 0) is fixed at work-mesh vertex 3.
        std::vector<Curve::FeatureLocation> locations(impl->quad_mesh->n_vertices());
        locations[0] = {Curve::FeatureLocation::FEATURE_VERTEX, 3, 0.0, 0.0};
        int code = 0;
        try {
            sample(*impl, locations, graph, c.partial);
        } catch (const Base::Error& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        if (code != 0)
            continue;
        EXPECT_EQ(impl->quad_number(), c.quads);
        EXPECT_EQ(impl->vertex_number(), c.vertices);
        // The fine mesh keeps all its cells, even those outside a whole block: 6 for the 3 x 2
        // grid, though its only output quad covers 4.
        EXPECT_EQ(int(impl->sample_mesh->n_faces()), c.w * c.h);
        // The fixed vertex follows its output vertex; an output vertex without a quad is removed, and its
        // fixed-vertex entry with it.
        if (c.quads > 0) {
            // The two maps are inverses: work-mesh vertex 3 to output vertex 0, and back.
            EXPECT_EQ(impl->fixed_vertices, (std::map<int, int> {{3, 0}}));
            EXPECT_EQ(impl->fixed_vertices_by_quad_vertex, (std::map<int, int> {{0, 3}}));
            EXPECT_TRUE(impl->is_feature_vertex(0));
            EXPECT_FALSE(impl->is_feature_vertex(1));
        } else {
            EXPECT_TRUE(impl->fixed_vertices.empty());
            EXPECT_TRUE(impl->fixed_vertices_by_quad_vertex.empty());
        }
        // Every output quad's grid holds the fine points of its 2 x 2 block.
        std::vector<int> indices;
        impl->quad_indices(indices);
        for (int q = 0; q < impl->quad_number(); ++q) {
            const SampleGrid& g = sample_grid(*impl, q);
            const TriMesh::Point c0 = point_of(*impl->quad_mesh, indices[std::size_t(4 * q)]);
            const TriMesh::Point c2 = point_of(*impl->quad_mesh, indices[std::size_t(4 * q + 2)]);
            EXPECT_EQ(g.point(0, 0), c0);
            EXPECT_EQ(g.point(2, 2), c2);
            // Exact equality holds because the points are small whole numbers and this test runs
            // no smoothing: (0, 0) and (2, 2) give (1, 1).
            EXPECT_EQ(g.point(1, 1), 0.5 * (c0 + c2));
            // The hand-made fine mesh carries no link to input triangles, so both origin queries
            // answer -1 instead of a triangle index.
            EXPECT_EQ(g.face_origin, -1);
            EXPECT_EQ(impl->quad_progenitor_any(q), -1);
        }
    }
}

} // namespace
} // namespace Verrix::Export
