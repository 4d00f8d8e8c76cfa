// The refinement where constraints meet (plain splits and splits through a cross field) and the
// connectivity test, on small fixtures.
#include "Verrix/IGM/ConstraintRefinement.hh"
#include "Verrix/IGM/CrossField.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <functional>

namespace IGM {
namespace {

TriMesh single_triangle()
{
    TriMesh mesh;
    make_status(mesh);
    mesh.add_face(mesh.add_vertex({0, 0, 0}), mesh.add_vertex({1, 0, 0}), mesh.add_vertex({0, 1, 0}));
    return mesh;
}

bool has_edge(const TriMesh& _mesh, int _a, int _b) { return _mesh.find_halfedge(VH(_a), VH(_b)).is_valid(); }

bool any_feature_edge(const TriMesh& _mesh)
{
    for (EH e : _mesh.edges())
        if (_mesh.status(e).feature())
            return true;
    return false;
}

// The Part's cases: a lone triangle (three boundary edges) is split at its centroid once and its spokes
// end at a free vertex; on a 2 x 2 grid the two interior diagonals joining boundary vertices are split,
// the two that reach the free centre are not.
TEST(ConstraintRefinement, SplitsWhereConstraintsMeetAndNowhereElse)
{
    TriMesh triangle = single_triangle();
    EXPECT_EQ(split_constrained_elements(triangle), 1);
    EXPECT_EQ(triangle.n_faces(), 3u);
    EXPECT_EQ(triangle.n_vertices(), 4u);
    EXPECT_FALSE(is_constrained_vertex(triangle, VH(3)));
    EXPECT_EQ(triangle.point(VH(3)), Vec3(1.0 / 3.0, 1.0 / 3.0, 0.0));

    TriMesh grid = test::make_grid(2, 2);
    EXPECT_TRUE(has_two_constrained_edges(grid, grid.find_halfedge(VH(5), VH(1))));
    EXPECT_FALSE(has_two_constrained_edges(grid, grid.find_halfedge(VH(0), VH(4))));
    EXPECT_EQ(split_constrained_elements(grid), 2);
    EXPECT_FALSE(has_edge(grid, 1, 5));
    EXPECT_FALSE(has_edge(grid, 3, 7));
    EXPECT_TRUE(has_edge(grid, 0, 4));
    EXPECT_TRUE(has_edge(grid, 4, 8));
    EXPECT_FALSE(any_feature_edge(grid));
    EXPECT_EQ(split_constrained_elements(grid), 0) << "nothing is left to split";
}

// Deleted and hidden elements are passed over by both passes.
TEST(ConstraintRefinement, DeletedAndHiddenElementsArePassedOver)
{
    struct Case
    {
        const char* what;
        std::function<TriMesh()> make;
        int splits;
    };
    const Case cases[] = {
        {"hidden triangle and edges",
         [] {
             TriMesh m = single_triangle();
             m.status(FH(0)).set_hidden(true);
             for (EH e : m.edges())
                 m.status(e).set_hidden(true);
             return m;
         },
         0},
        {"hidden diagonals",
         [] {
             TriMesh m = test::make_grid(2, 2);
             for (auto [a, b] : {std::pair {1, 5}, std::pair {3, 7}})
                 m.status(m.edge_handle(m.find_halfedge(VH(a), VH(b)))).set_hidden(true);
             return m;
         },
         0},
        {"one deleted diagonal",
         [] {
             TriMesh m = test::make_grid(2, 2);
             m.status(m.edge_handle(m.find_halfedge(VH(1), VH(5)))).set_deleted(true);
             return m;
         },
         1},
    };
    for (const Case& c : cases) {
        TriMesh mesh = c.make();
        EXPECT_EQ(split_constrained_elements(mesh), c.splits) << c.what;
    }
}

// Through a cross field the splits keep each face's alignment wish: the new faces want the direction the
// split face wanted, each in its own frame.
TEST(ConstraintRefinement, SplitsThroughACrossFieldKeepTheAlignmentWishes)
{
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "2 x 2 grid" : "lone triangle");
        TriMesh mesh = grid ? test::make_grid(2, 2) : single_triangle();
        CrossField field(mesh, 4.0);
        const Vec3 wish = Vec3(1.0, 2.0, 0.0).normalize();
        for (FH f : mesh.faces()) {
            field.input_angle(f) = field.frame_field().angle(f, wish);
            field.input_weight(f) = 1.0;
        }
        EXPECT_EQ(split_constrained_elements(mesh, &field), grid ? 2 : 1);
        EXPECT_EQ(mesh.n_faces(), grid ? 12u : 3u);
        for (FH f : mesh.faces()) {
            EXPECT_EQ(field.input_weight(f), 1.0) << f.idx();
            const Vec3 d = field.direction(f, field.input_angle(f));
            EXPECT_NEAR((d - wish).norm(), 0.0, 1e-12) << f.idx();
        }
    }
}

TEST(ConstraintRefinement, ReachableFacesAndSingleComponents)
{
    TriMesh two;
    make_status(two);
    for (double x : {0.0, 5.0})
        two.add_face(two.add_vertex({x, 0, 0}), two.add_vertex({x + 1, 0, 0}), two.add_vertex({x, 1, 0}));
    EXPECT_EQ(count_reachable_faces(two, FH(1)), 1);
    EXPECT_FALSE(is_single_component(two));
    const TriMesh cube = test::make_cube(2);
    EXPECT_EQ(count_reachable_faces(cube, FH(7)), int(cube.n_faces()));
    EXPECT_TRUE(is_single_component(cube));
    EXPECT_FALSE(is_single_component(TriMesh()));
}

} // namespace
} // namespace IGM
