// The preprocessing run on meshes made in code: the driver's steps, the component's checks and the shares
// of the quad count.
#include "PreprocessFixtures.hh"
#include "Verrix/Preprocess/Component.hh"
#include "Verrix/Preprocess/Compute.hh"
#include "Verrix/Preprocess/ComputeImpl.hh"
#include "Verrix/Preprocess/ModuleProgress.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/query.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace preprocess_test;
using Verrix::Preprocess::Outcome;
namespace Impl = Verrix::Preprocess::Impl;

int euler_characteristic(const PFG::MESH& mesh)
{
    return int(mesh.get_vertex_count()) - int(mesh.get_edge_count()) + int(mesh.get_triangle_count());
}

TEST(PreprocessCompute, ASphereBecomesOneClosedComponentNearTheInput)
{
    PFG::CONTEXT context;
    add(context, sphere(4)); // 5120 triangles
    Verrix::Preprocess::Compute compute(&context, 500);
    ASSERT_EQ(compute.run().code(), 0);
    ASSERT_EQ(compute.component_number(), 1u);
    PFG::MESH* mesh = nullptr;
    std::uint64_t target = 0;
    ASSERT_EQ(compute.component(0, mesh, target).code(), 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(target, 501u); // ceil(1 x 500 + 0.5)
    std::vector<PFG::TRIANGLE_ID> border;
    ASSERT_TRUE(mesh->get_boundary_triangle_ids(border).ok());
    EXPECT_TRUE(border.empty());
    EXPECT_EQ(euler_characteristic(*mesh), 2);
    // About 2 x 500 triangles at the edge of a square quad.
    EXPECT_GT(mesh->get_triangle_count(), 500u);
    EXPECT_LT(mesh->get_triangle_count(), 3000u);
    for (PFG::VERTEX_ID v : mesh->get_vertex_ids()) {
        double p[3];
        mesh->get_vertex(v, p);
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.02);
    }
    // The work attributes are gone, and the component is the context's only mesh.
    EXPECT_EQ(mesh->get_vertex_attribute("PREPROCESS_curvature"), nullptr);
    EXPECT_EQ(mesh->get_triangle_attribute("PREPROCESS_boundary_triangles"), nullptr);
    EXPECT_EQ(context.get_meshes(), std::vector<PFG::MESH*>{mesh});
    EXPECT_EQ(compute.component(1, mesh, target).code(), 1); // index == component_number
}

TEST(PreprocessCompute, ComponentsSmallerThanOneAndAHalfEdgesInEveryDirectionAreDropped)
{
    PFG::CONTEXT context;
    // Two shells in one mesh and a second mesh: the big sphere survives, the tiny one is dropped.
    add(context, join(sphere(3), sphere(1, 0.01f, {5.0f, 0.0f, 0.0f})));
    add(context, sphere(1, 0.01f, {-5.0f, 0.0f, 0.0f}));
    Verrix::Preprocess::Compute compute(&context, 300);
    ASSERT_EQ(compute.run().code(), 0);
    EXPECT_EQ(compute.component_number(), 1u);
    EXPECT_EQ(context.get_meshes().size(), 1u);

    PFG::CONTEXT tiny;
    add(tiny, sphere(1, 0.01f));
    add(tiny, rectangle(0.001f, 0.001f));
    Verrix::Preprocess::Compute none(&tiny, 1);
    // Two pieces of areas a and b give edge sqrt(a + b): both fall under 1.5 edges.
    ASSERT_EQ(none.run().code(), 0);
    EXPECT_EQ(none.component_number(), 0u);
}

TEST(PreprocessCompute, SplittingKeepsTheLibraryOrderOfShellsBeforeTheNextMesh)
{
    PFG::CONTEXT context;
    const Soup shells = join(join(rectangle(1, 1, 0), rectangle(2, 2, 1)), rectangle(3, 3, 2));
    add(context, shells);
    add(context, rectangle(4, 4, 3));
    Impl::Compute impl(&context, 100);
    impl.load_meshes();
    impl.split_components();
    ASSERT_EQ(impl.components.size(), 4u);
    const double areas[] = {1, 4, 9, 16};
    int i = 0;
    for (const auto& component : impl.components) {
        double area = 0.0;
        PFG::QUERY::get_mesh_area(component->mesh, area);
        EXPECT_NEAR(area, areas[i++], 1e-6);
    }
    EXPECT_EQ(context.get_meshes().size(), 4u); // the three-shell mesh left the context
}

TEST(PreprocessCompute, SharesOfTheQuadCountFollowTheAreas)
{
    struct Case
    {
        std::uint64_t n;
        std::vector<float> sides; // squares of these sides
        std::vector<std::uint64_t> targets;
    };
    const Case cases[] = {
        {1000, {std::sqrt(3.0f), 1.0f}, {751, 251}}, // areas 3 and 1
        {4, {1.0f, 1.0f}, {3, 3}},                   // a share of exactly 2 gives 3
        {10, {0.0f}, {1}},                           // no area at all: one quad, never a converted NaN
    };
    for (const Case& c : cases) {
        PFG::CONTEXT context;
        Impl::Compute impl(&context, c.n);
        for (float side : c.sides) {
            Soup s = rectangle(1.0f, 1.0f);
            for (auto& p : s.points)
                p = {p[0] * side, p[1] * side, p[2]};
            if (side == 0.0f) // a degenerate triangle keeps the mesh without area
                s.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
            impl.components.emplace_back(new Impl::Component(&context, add(context, s)));
        }
        impl.set_target_edge_length();
        impl.transfer_components_to_vector();
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            PFG::MESH* mesh = nullptr;
            std::uint64_t target = 0;
            impl.component(i, mesh, target);
            EXPECT_EQ(target, c.targets[i]) << c.n << " " << i;
            EXPECT_EQ(mesh, impl.output[i]->mesh);
        }
    }
}

TEST(PreprocessComponent, CornerAnglesAndTheMissingCorner)
{
    PFG::CONTEXT context;
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
    s.triangles = {{0, 1, 2}, {3, 4, 5}};
    Impl::Component component(&context, add(context, s));
    EXPECT_FLOAT_EQ(component.corner_angle(0, 0), float(M_PI / 2));
    EXPECT_FLOAT_EQ(component.corner_angle(0, 1), float(M_PI / 4));
    try {
        component.corner_angle(0, 4);
        FAIL() << "no outcome";
    }
    catch (const Outcome& outcome) {
        EXPECT_EQ(outcome.code(), 9);
        EXPECT_STREQ(outcome.message(), "Vertex could not be found in triangle");
    }
    // Angle deficits: a flat open corner has pi minus its angle.
    component.add_curvature_attribute();
    float deficit = 0.0f;
    ASSERT_TRUE(component.mesh->get_vertex_attribute_f("PREPROCESS_curvature")->get(0, deficit));
    EXPECT_FLOAT_EQ(deficit, float(M_PI / 2));
    component.mesh = nullptr;
}

TEST(PreprocessComponent, CoveringPointsNeedsANeighbourCloserThanTwiceTheEdge)
{
    using P = Impl::Point;
    struct Case
    {
        std::vector<P> a, b;
        bool covered;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{{0, 0, 0}}, {}, false},
        {{{0, 0, 0}}, {{1.99f, 0, 0}}, true},
        {{{0, 0, 0}}, {{2.0f, 0, 0}}, false},
        {{{0, 0, 0}, {10, 0, 0}}, {{1, 0, 0}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Impl::covers_points(c.a, c.b, 1.0f), c.covered);
}

TEST(PreprocessComponent, ViabilityNeedsVerticesForTheGenusAndClosenessToTheInput)
{
    PFG::CONTEXT context;
    PFG::MESH* input = add(context, sphere(2));
    Impl::Component same(&context, add(context, sphere(2)));
    EXPECT_TRUE(same.is_viable(*input));
    // Moved away by 20% of the diagonal (squared ratio 0.04).
    Soup far = sphere(2);
    const float shift = 0.2f * std::sqrt(12.0f);
    for (auto& p : far.points)
        p[0] += shift;
    Impl::Component moved(&context, add(context, far));
    EXPECT_FALSE(moved.is_viable(*input));
    // A closed genus-0 surface with 8 vertices or fewer is not viable (an octahedron has 6).
    Soup octahedron;
    octahedron.points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    octahedron.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    Impl::Component small(&context, add(context, octahedron));
    EXPECT_FALSE(small.is_viable(*small.mesh));
    same.mesh = moved.mesh = small.mesh = nullptr;
}

// A component that never becomes viable is computed three times, at x, 0.75 x and 0.5625 x: its final mesh
// is the third pass's, from the input copy, and only that mesh is left in the context.
TEST(PreprocessComponent, ANonViableComponentIsRetriedTwiceAtShorterEdges)
{
    const Soup thin = torus(1.0f, 0.05f, 64, 8);
    const float x = 0.6f;
    PFG::CONTEXT context;
    Impl::Component component(&context, add(context, thin));
    EXPECT_FALSE(component.try_compute(x));
    ASSERT_EQ(context.get_meshes(), std::vector<PFG::MESH*>{component.mesh});

    const float third = float(double(float(double(x) * 0.75)) * 0.75);
    PFG::CONTEXT again;
    Impl::Component once(&again, add(again, thin));
    once.compute(third, true, true);
    EXPECT_EQ(component.mesh->get_triangle_count(), once.mesh->get_triangle_count());
    EXPECT_EQ(component.mesh->get_vertex_count(), once.mesh->get_vertex_count());
    std::vector<std::array<double, 3>> a, b;
    for (PFG::VERTEX_ID v : component.mesh->get_vertex_ids()) {
        double p[3];
        component.mesh->get_vertex(v, p);
        a.push_back({p[0], p[1], p[2]});
    }
    for (PFG::VERTEX_ID v : once.mesh->get_vertex_ids()) {
        double p[3];
        once.mesh->get_vertex(v, p);
        b.push_back({p[0], p[1], p[2]});
    }
    EXPECT_EQ(a, b);
    component.mesh = once.mesh = nullptr;
}

// An abort request that a library operation's notification meets cancels the operation; the library's
// cancel code becomes outcome 2 and the progress state is running again.
TEST(PreprocessComponent, AnAbortDuringALibraryOperationCancelsIt)
{
    PFG::CONTEXT context;
    PFG::MESH* mesh = add(context, sphere(3));
    PFG::SELECTION* all = nullptr;
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, all).ok());
    ASSERT_TRUE(PFG::MODIFY::select_all_triangles(all).ok());
    PFG::PFO_REMESH remesher(&context);
    ASSERT_TRUE(remesher.set_target_edge_length(0.1f).ok());
    ASSERT_TRUE(remesher.set_selection(all).ok());
    const unsigned int triangles = mesh->get_triangle_count();

    Impl::PropagateAbort observer;
    PFG::PROGRESS_MONITOR monitor(&observer);
    ::Progress::Context& c = Impl::progress_context();
    c.in_call = true;
    c.state.store(::Progress::ABORT_REQUESTED);
    const PFG::OUTCOME outcome = remesher.compute(&monitor);
    c.in_call = false;
    EXPECT_EQ(outcome.get_error_code(), PFG::ERROR_OPERATION_CANCELLED);
    EXPECT_TRUE(monitor.is_cancel_requested());
    EXPECT_EQ(c.state.load(), ::Progress::RUNNING);
    EXPECT_EQ(Outcome(outcome).code(), Outcome::ABORTED);
    EXPECT_EQ(mesh->get_triangle_count(), triangles);

    // Outside a public call the request only waits.
    c.state.store(::Progress::ABORT_REQUESTED);
    PFG::PROGRESS_MONITOR waiting(&observer);
    observer.notify(waiting);
    EXPECT_FALSE(waiting.is_cancel_requested());
    EXPECT_EQ(c.state.load(), ::Progress::ABORT_REQUESTED);
    c.state.store(::Progress::RUNNING);
}

} // namespace
