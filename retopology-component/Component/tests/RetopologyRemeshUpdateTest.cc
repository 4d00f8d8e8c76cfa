// The remesh stage of an element: the sharp-edge flags of the angle, the route each request takes, what a
// done, idle, cancelled or failed route leaves behind, and the two real-mesh routes (bunny00 through the
// preprocessing, fandisk with its 30-degree edges through the mesh-repair library).
#include "ElementFixtures.h"
#include "RemeshInterface.h"
#include "RetopologyComponentData.h"
#include "RetopologyStrings.h"
#include "RouteCgalSurface.h"
#include "RouteMeshSummary.h"

#include "test_data.hh"

#include "Foundation/message.hh"
#include "cgal_ref.hh"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Util.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr DWORD kSharp = 0x10000;

MNMesh LoadMesh(const char* name) { return remesh_fixtures::load(testdata::mesh_path(name).string()); }

std::unique_ptr<RetopologyComponentData> Element(const MNMesh& mesh)
{
    auto data = std::make_unique<RetopologyComponentData>();
    data->SetInputMergedMesh(mesh, nullptr, Matrix3(), false, true, false);
    return data;
}

struct Request {
    bool sources[7] = {false, false, false, false, false, false, false};
    int target = 100;
    int engine = 0;
    float angle = 180.0f;
    bool force = false;
    bool cap = false;
};

int Update(RetopologyComponentData& data, const Request& r, int element = 0)
{
    return data.UpdateRemeshedMesh(r.sources, element, r.target, r.engine, 1.0f, r.angle, -1, true, r.force, 0.5f,
                                   0.5f, r.cap, false, true);
}

// The type of the last recorded route request (1 mesh repair, 2 preprocessing, 3 volume), 0 without one.
int LastRoute(const RetopologyComponentData& data, int element = 0)
{
    const RemeshInterface* remesh = data.GetRemeshInterface(element);
    if (!remesh || !remesh->GetLastParameters() || !remesh->GetLastParameters()->inputParameters)
        return 0;
    return remesh->GetLastParameters()->inputParameters->GetType();
}

double OneSided(const MNMesh& from, const cgal_ref::Surface& to)
{
    const std::vector<cgal_ref::Point> points = to.points();
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    for (const cgal_ref::Polygon& face : to.faces())
        for (std::size_t k = 1; k + 1 < face.size(); ++k)
            triangles.push_back({points[face[0]], points[face[k]], points[face[k + 1]]});
    const cgal_ref::TriangleTree tree(triangles);
    double d = 0.0;
    for (int v = 0; v < from.VNum(); ++v)
        d = std::max(d, std::sqrt(tree.squared_distance({from.P(v).x, from.P(v).y, from.P(v).z})));
    return d;
}

// A remeshed mesh against its input: a closed manifold of the input's Euler characteristic. Returns the
// distance between the two (the farthest vertex of either from the other) over the input's diagonal.
double ExpectClosedLikeInput(const MNMesh& input, const MNMesh& remeshed)
{
    const auto in = route_summary::Summarise(input);
    const auto out = route_summary::Summarise(remeshed);
    EXPECT_TRUE(out.ClosedManifold());
    EXPECT_EQ(out.EulerCharacteristic(), in.EulerCharacteristic());
    const cgal_ref::Surface inputSurface = route_cgal::ToSurface(input);
    const double hausdorff =
        std::max(OneSided(remeshed, inputSurface), OneSided(input, route_cgal::ToSurface(remeshed)));
    return hausdorff / inputSurface.diagonal();
}

TEST(RetopologyRemeshUpdate, WithoutAnInputThereIsNothingToDo)
{
    RetopologyComponentData data;
    data.SetElementCount(1);
    EXPECT_EQ(Update(data, Request()), RemeshInterface::NothingToDo);
    EXPECT_EQ(data.GetRemeshInterface(0), nullptr);
    EXPECT_EQ(data.GetElementMesh(1, 0, false), nullptr);
}

// A closed corner tetrahedron (three edges with 90 degrees between their faces' normals, three with
// 125.3) and an open triangle: 180 degrees on a fresh input changes nothing; each other angle flags the
// edges sharper than it; 180 again clears edges with two faces and keeps edges without a second face.
TEST(RetopologyRemeshUpdate, SharpEdgeFlagsFollowTheAngle)
{
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    element_fixtures::addTetrahedron(points, faces, Point3(0, 0, 0));
    points.push_back(Point3(5, 0, 0));
    points.push_back(Point3(6, 0, 0));
    points.push_back(Point3(5, 1, 0));
    faces.push_back({4, 5, 6});
    auto data = std::make_unique<RetopologyComponentData>();
    data->SetInputMergedMesh(element_fixtures::make(points, faces), nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data->GetElementCount(), 2);

    auto flagged = [&](int element) {
        const MNMesh& m = *data->GetElementMesh(0, element, false);
        int n = 0;
        for (int x = 0; x < m.ENum(); ++x)
            n += (m.e[x].flags & kSharp) ? 1 : 0;
        return n;
    };
    struct Step {
        float angle;
        int tetrahedron, triangle;
    };
    for (const Step& s : {Step{180.0f, 0, 0}, Step{45.0f, 6, 3}, Step{100.0f, 3, 3}, Step{130.0f, 0, 3},
                         Step{180.0f, 0, 3}}) {
        SCOPED_TRACE(s.angle);
        for (int e = 0; e < 2; ++e) {
            Request r;
            r.angle = s.angle;
            r.engine = 5; // the volume route, which fails here without a remesher: nothing is kept
            EXPECT_EQ(Update(*data, r, e), RemeshInterface::Failure);
            EXPECT_EQ(data->GetElementMesh(1, e, false), nullptr);
            EXPECT_NEAR(data->GetRemeshAngle(e), s.angle * 0.017453292f, 1e-6f);
        }
        EXPECT_EQ(flagged(0), s.tetrahedron);
        EXPECT_EQ(flagged(1), s.triangle);
    }
}

// The route of each request, on the sphere (a few hundred triangles): constrained edges or a target above
// half the triangles take the mesh-repair library, none the preprocessing, force always the
// preprocessing, engine 5 always the volume route.
TEST(RetopologyRemeshUpdate, RouteChoice)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh sphere = LoadMesh("sphere");
    const int triangles = sphere.FNum();
    struct Case {
        const char* name;
        bool selectOneEdge;
        bool selectionSource;
        int target;
        bool force;
        int engine;
        int route;
    };
    const Case cases[] = {
        {"no constraint, target at half the triangles", false, false, triangles / 2, false, 0, 2},
        {"no constraint, target above half", false, false, triangles / 2 + 1, false, 0, 1},
        {"one selected edge", true, true, 10, false, 0, 1},
        {"selected edge without its source", true, false, 10, false, 1, 2},
        {"one selected edge, forced", true, true, 10, true, 0, 2},
        {"forced, target above half", false, false, triangles / 2 + 1, true, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = Element(sphere);
        if (c.selectOneEdge)
            data->GetElementMesh(0, 0, false)->e[0].SetFlag(MN_SEL);
        Request r;
        r.sources[5] = c.selectionSource;
        r.target = c.target;
        r.force = c.force;
        r.engine = c.engine;
        EXPECT_EQ(Update(*data, r), RemeshInterface::Success);
        EXPECT_EQ(LastRoute(*data), c.route);
        ASSERT_NE(data->GetElementMesh(1, 0, false), nullptr);
        EXPECT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
        EXPECT_TRUE(data->IsEditorInputStale(0));
        EXPECT_TRUE(data->IsRetopologyValid(0));
        EXPECT_EQ(data->GetRemeshInterface(0)->GetInputMeshOptions(), c.selectionSource ? 0x10001u : 0x10000u);
    }

    // Engine 5 takes the volume route whatever else is asked; without a remesher it fails, and an element
    // that had a remeshed mesh loses it and falls back to its input for the hard edges.
    auto data = Element(sphere);
    Request r;
    r.target = 10;
    ASSERT_EQ(Update(*data, r), RemeshInterface::Success);
    data->BuildHardEdgeLists(0);
    ASSERT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
    data->SetRetopologyValid(false, 0);
    r.engine = 5;
    r.force = true;
    EXPECT_EQ(Update(*data, r), RemeshInterface::Failure);
    EXPECT_EQ(data->GetElementMesh(1, 0, false), nullptr);
    EXPECT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
    EXPECT_TRUE(data->IsRetopologyValid(0));
    EXPECT_EQ(data->GetElementMesh(1, 0, true), data->GetElementMesh(0, 0, false));
    RTK::Message::set_print_callback({});
}

// What each route is handed, read back from the request the interface recorded: the mesh-repair route's
// spacing (from the constrained edges, capped by the face count when asked) and fixed values, the
// preprocessing route's target and propagate switch, the route sources (5 never, 6 for selection or
// angle) and the channel (2147483647 for none).
TEST(RetopologyRemeshUpdate, ParametersHandedToTheRoutes)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh sphere = LoadMesh("sphere");
    {
        auto data = Element(sphere);
        data->GetElementMesh(0, 0, false)->e[0].SetFlag(MN_SEL);
        Request r;
        r.sources[0] = true;
        r.sources[5] = true;
        r.target = 5000;
        r.angle = 170.0f;
        r.cap = true;
        ASSERT_EQ(data->UpdateRemeshedMesh(r.sources, 0, r.target, 0, 1.0f, r.angle, 3, true, false, 0.25f, 0.75f,
                                           true, false, false),
                  RemeshInterface::Success);
        ASSERT_EQ(LastRoute(*data), 1);
        const auto& p = static_cast<const PFKInputParameters&>(*data->GetRemeshInterface(0)->GetLastParameters()->inputParameters);
        Tab<int> edge;
        edge.Append(1, std::array<int, 1>{0}.data());
        const float length = data->GetRemeshInterface(0)->GetInputLengthScale();
        const float spacing =
            data->ComputeTargetRemeshSpacingFromConstrainedEdges(edge, 0, length, 2, 1, 45.0f, 0.5f, 0.1f);
        const float cap = std::sqrt(data->GetSurfaceArea(0, false) / (2.0f * 5000.0f) / (std::sqrt(3.0f) / 4.0f));
        ASSERT_LT(cap, spacing); // the face count decides here
        EXPECT_FLOAT_EQ(p.targetLength, cap);
        EXPECT_TRUE(p.useConstraints);
        EXPECT_EQ(p.mapChannel, 3);
        EXPECT_EQ(p.relaxStrength, 0.0f);
        EXPECT_EQ(p.relaxIterations, 0);
        EXPECT_FALSE(p.forceSmoothingAndOpenEdges);
        const bool expectedSources[7] = {true, false, false, false, false, false, true};
        for (int s = 0; s < 7; ++s)
            EXPECT_EQ(p.sourceEnabled[s], expectedSources[s]) << s;
        EXPECT_TRUE(p.constraintsAsEdgeAttributes);
        EXPECT_EQ(p.remeshType, 3);
        EXPECT_EQ(p.smoothing, 0.25f);
        EXPECT_EQ(p.normalThreshold, 0.75f);
        EXPECT_TRUE(p.preserveSharpEdges);
        EXPECT_EQ(p.sharpAngle, 170.0f);
        EXPECT_EQ(p.densityAccuracy, 0.1f);
        EXPECT_EQ(p.passCount, 1);
        EXPECT_EQ(p.transitionWidth, 0.0f);

        // Without the cap the spacing comes from the constrained edges alone.
        r.angle = 160.0f;
        ASSERT_EQ(data->UpdateRemeshedMesh(r.sources, 0, r.target, 0, 1.0f, r.angle, 3, true, false, 0.25f, 0.75f,
                                           false, false, false),
                  RemeshInterface::Success);
        const auto& q = static_cast<const PFKInputParameters&>(*data->GetRemeshInterface(0)->GetLastParameters()->inputParameters);
        EXPECT_FLOAT_EQ(q.targetLength, spacing);
    }
    {
        auto data = Element(sphere);
        Request r;
        r.sources[6] = true;
        r.target = 40;
        ASSERT_EQ(data->UpdateRemeshedMesh(r.sources, 0, r.target, 0, 1.0f, 180.0f, -1, false, true, 0.5f, 0.5f,
                                           false, false, false),
                  RemeshInterface::Success);
        ASSERT_EQ(LastRoute(*data), 2);
        const auto& p = static_cast<const VerrixPreprocessInputParameters&>(
            *data->GetRemeshInterface(0)->GetLastParameters()->inputParameters);
        EXPECT_EQ(p.faceTarget, 40);
        EXPECT_FALSE(p.useConstraints); // propagate off
        EXPECT_EQ(p.mapChannel, 2147483647);
        const bool expectedSources[7] = {false, false, false, false, false, false, true};
        for (int s = 0; s < 7; ++s)
            EXPECT_EQ(p.sourceEnabled[s], expectedSources[s]) << s;
        EXPECT_TRUE(p.constraintsAsEdgeAttributes);

        // The same request after the remeshed mesh was dropped: the route has nothing to do, and the
        // element stays without one.
        data->SetElementMesh(1, 0, nullptr);
        EXPECT_EQ(data->UpdateRemeshedMesh(r.sources, 0, r.target, 0, 1.0f, 180.0f, -1, false, true, 0.5f, 0.5f,
                                           false, false, false),
                  RemeshInterface::NothingToDo);
        EXPECT_EQ(data->GetElementMesh(1, 0, false), nullptr);
    }
    RTK::Message::set_print_callback({});
}

// A try at another density asks the preprocessing route for that many times the triangles, and the
// mesh-repair route for a spacing that gives them (1 / sqrt(density) times as long).
TEST(RetopologyRemeshUpdate, ADensityScalesWhatTheRoutesAreAskedFor)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh sphere = LoadMesh("sphere");
    struct Case {
        float density;
        int faceTarget; // of the preprocessing route, for 40
    };
    const Case cases[] = {{1.0f, 40}, {0.5f, 20}, {2.0f, 80}};
    for (const Case& c : cases) {
        bool sources[7] = {false, false, false, false, false, false, true};
        auto pre = Element(sphere);
        ASSERT_EQ(pre->UpdateRemeshedMesh(sources, 0, 40, 0, 1.0f, 180.0f, -1, false, true, 0.5f, 0.5f, false, false,
                                          false, c.density),
                  RemeshInterface::Success)
            << c.density;
        ASSERT_EQ(LastRoute(*pre), 2);
        EXPECT_EQ(static_cast<const VerrixPreprocessInputParameters&>(
                      *pre->GetRemeshInterface(0)->GetLastParameters()->inputParameters)
                      .faceTarget,
                  c.faceTarget)
            << c.density;

        auto repair = Element(sphere);
        repair->GetElementMesh(0, 0, false)->e[0].SetFlag(MN_SEL);
        sources[5] = true;
        ASSERT_EQ(repair->UpdateRemeshedMesh(sources, 0, 5000, 0, 1.0f, 170.0f, 3, true, false, 0.25f, 0.75f, true,
                                             false, false, c.density),
                  RemeshInterface::Success)
            << c.density;
        ASSERT_EQ(LastRoute(*repair), 1);
        const float cap = std::sqrt(repair->GetSurfaceArea(0, false) / (2.0f * 5000.0f) / (std::sqrt(3.0f) / 4.0f));
        EXPECT_FLOAT_EQ(static_cast<const PFKInputParameters&>(
                            *repair->GetRemeshInterface(0)->GetLastParameters()->inputParameters)
                            .targetLength,
                        cap / std::sqrt(c.density))
            << c.density;
    }
    RTK::Message::set_print_callback({});
}

// A clone's remesh interface is a copy that still names the source data's input: the clone's first
// update feeds it the clone's own input (the source may be gone by then) and finds the same request.
TEST(RetopologyRemeshUpdate, ACloneFeedsItsOwnInputToItsInterface)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    auto data = Element(LoadMesh("sphere"));
    Request r;
    r.target = 10;
    ASSERT_EQ(Update(*data, r), RemeshInterface::Success);
    std::unique_ptr<RetopologyComponentData> clone(static_cast<RetopologyComponentData*>(data->Clone()));
    data.reset();
    EXPECT_EQ(Update(*clone, r), RemeshInterface::NothingToDo);
    EXPECT_EQ(clone->GetRemeshInterface(0)->GetInputMesh(), clone->GetElementMesh(0, 0, false));
    ASSERT_NE(clone->GetElementMesh(1, 0, false), nullptr);
    r.target = 20;
    EXPECT_EQ(Update(*clone, r), RemeshInterface::Success);
    RTK::Message::set_print_callback({});
}

// The prompt line shows the route's text while it runs and is restored afterwards.
TEST(RetopologyRemeshUpdate, ThePromptIsRestored)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    SetRetopologyModuleInstance(reinterpret_cast<void*>(1));
    GetCOREInterface()->PushPrompt(L"before");
    auto data = Element(LoadMesh("sphere"));
    Request r;
    r.target = 10;
    EXPECT_EQ(Update(*data, r), RemeshInterface::Success);
    EXPECT_EQ(GetCOREInterface()->CurrentPrompt(), L"before");
    GetCOREInterface()->PopPrompt();
    RTK::Message::set_print_callback({});
}

struct RealCase {
    const char* mesh;
    int target;
    bool angleSource; // 30 degrees, force off: the mesh-repair route
    int route;
};

class RetopologyRemeshUpdateReal : public ::testing::TestWithParam<RealCase> {
};

// Done (0), a closed manifold of the input's Euler characteristic within 2% of the diagonal both ways;
// the same request again: nothing to do (1), mesh unchanged; a new request under a bail-out: cancelled
// (3), the previous mesh kept.
TEST_P(RetopologyRemeshUpdateReal, DoneThenNothingToDoThenCancelledKeepingTheMesh)
{
    const RealCase c = GetParam();
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh mesh = LoadMesh(c.mesh);
    auto data = Element(mesh);
    Request r;
    r.target = c.target;
    r.force = !c.angleSource;
    r.sources[6] = c.angleSource;
    r.angle = c.angleSource ? 30.0f : 180.0f;
    ASSERT_EQ(Update(*data, r), RemeshInterface::Success);
    EXPECT_EQ(LastRoute(*data), c.route);
    const MNMesh* remeshed = data->GetElementMesh(1, 0, false);
    ASSERT_NE(remeshed, nullptr);
    const MNMesh& input = *data->GetElementMesh(0, 0, false);
    const double distance = ExpectClosedLikeInput(input, *remeshed);
    EXPECT_LE(distance, 0.02);
    std::printf("%s: %d -> %d triangles, route %d, distance %.3f%% of the diagonal\n", c.mesh, input.FNum(),
                remeshed->FNum(), LastRoute(*data), 100.0 * distance);

    const int faces = remeshed->FNum();
    EXPECT_EQ(Update(*data, r), RemeshInterface::NothingToDo);
    EXPECT_EQ(data->GetElementMesh(1, 0, false), remeshed);
    EXPECT_EQ(remeshed->FNum(), faces);

    // A new request: half the target (the preprocessing reads it), a wider angle (new sharp edges for the
    // mesh-repair route, whose spacing does not follow the target here).
    r.target = c.target / 2;
    if (c.angleSource)
        r.angle = 40.0f;
    ZendaSDK::Util::SetBailOutFromQuery(1);
    const int status = Update(*data, r);
    ZendaSDK::Util::SetBailOutFromQuery(0);
    EXPECT_EQ(status, RemeshInterface::Cancelled);
    EXPECT_EQ(data->GetElementMesh(1, 0, false), remeshed);
    EXPECT_EQ(remeshed->FNum(), faces);
    RTK::Message::set_print_callback({});
}

INSTANTIATE_TEST_SUITE_P(Routes, RetopologyRemeshUpdateReal,
                         ::testing::Values(RealCase{"bunny00", 2000, false, 2}, RealCase{"fandisk", 2000, true, 1}),
                         [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.mesh); });

// Verrix's pre-remesh of a CAD part whose hard-edge lines run a quarter of the remesh's edge length apart
// (couplingdown, 40 degrees, the preprocessing forced as by default): made finer where the lines run close,
// it keeps the part within 1% of the diagonal both ways (at the plain target it lay 1.4% away, the bands
// between close lines and the small holes lost). The preprocessing engine's own remesh keeps the target.
TEST(RetopologyRemeshUpdate, VerrixPreRemeshIsFinerWhereHardEdgesRunClose)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh mesh = LoadMesh("couplingdown");
    Request r;
    r.target = 2000;
    r.force = true;
    r.sources[6] = true;
    r.angle = 40.0f;
    {
        auto data = Element(mesh);
        r.engine = 4;
        ASSERT_EQ(Update(*data, r), RemeshInterface::Success);
        ASSERT_EQ(LastRoute(*data), 2);
        EXPECT_EQ(static_cast<const VerrixPreprocessInputParameters&>(
                      *data->GetRemeshInterface(0)->GetLastParameters()->inputParameters)
                      .faceTarget,
                  2000);
        // Only Verrix's remesh is made finer, and only that one says so.
        EXPECT_FALSE(data->RemeshFollowsCloseLines(0));
    }
    auto data = Element(mesh);
    r.engine = 0;
    ASSERT_EQ(Update(*data, r), RemeshInterface::Success);
    ASSERT_EQ(LastRoute(*data), 2);
    EXPECT_GT(static_cast<const VerrixPreprocessInputParameters&>(
                  *data->GetRemeshInterface(0)->GetLastParameters()->inputParameters)
                  .faceTarget,
              2000);
    EXPECT_TRUE(data->RemeshFollowsCloseLines(0));
    const MNMesh* remeshed = data->GetElementMesh(1, 0, false);
    ASSERT_NE(remeshed, nullptr);
    const MNMesh& input = *data->GetElementMesh(0, 0, false);
    const double distance = ExpectClosedLikeInput(input, *remeshed);
    std::printf("couplingdown: %d -> %d triangles, distance %.3f%% of the diagonal\n", input.FNum(), remeshed->FNum(),
                100.0 * distance);
    EXPECT_LE(distance, 0.01);
    RTK::Message::set_print_callback({});
}

} // namespace
