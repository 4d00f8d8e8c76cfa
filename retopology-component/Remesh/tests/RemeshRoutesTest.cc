// The three remesh routes: repeats, records, bail-outs, clamping and source flags on small meshes and the
// data's sphere; the volume route against the host's OpenVDB remesher (libZendaOpenVDB linked in).
#include "RemeshFixtures.h"
#include "RemeshInterface.h"
#include "RemeshRouteAccess.h"
#include "RouteMeshSummary.h"

#include "ZendaSDK/CoreInterface.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/ZendaOpenVDBInterface.h"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using remesh_fixtures::load;
using route_summary::Summarise;

// One entry for each of the seven edge sources, passed on by both request builders below.
const bool kAll[7] = {true, true, true, true, true, true, true};

MNMesh Sphere() { return load(testdata::mesh_path("sphere").string()); }

// Two spheres side by side, one mesh.
MNMesh TwoSpheres()
{
    // The copy is shifted by 3 along x before the append. FillInMesh and OrderVerts come last, as
    // they have to work on the joined mesh.
    MNMesh a = Sphere();
    MNMesh b = a;
    for (int v = 0; v < b.VNum(); ++v)
        b.P(v) += Point3(3.0f, 0.0f, 0.0f);
    a += b;
    a.FillInMesh();
    a.OrderVerts();
    return a;
}

// Only these four values differ between requests; the rest is constant. Two calls with the same
// arguments therefore make equal requests, which the tests of skipped repeats rely on.
PFKInputParameters Repair(float target, int passes = 1, bool useConstraints = true, bool force = false)
{
    return PFKInputParameters(target, useConstraints, 1, 0.5f, 2, force, kAll, false, 3, 0.1f, 0.0f, true, 40.0f,
                              0.1f, passes, 0.0f);
}

// Only the face count varies, so a repeat with the same count is the same request.
VerrixPreprocessInputParameters Preprocess(int faces)
{
    return VerrixPreprocessInputParameters(true, 1, 0.5f, 2, false, kAll, false, faces);
}

// Compares positions bit by bit, so even a change in the last digit counts, along with the corner
// indices of each face. Flags, maps, normals, groups and materials are not compared.
bool SameMesh(const MNMesh& a, const MNMesh& b)
{
    // The counts are compared first, which keeps the loops below within the vertices and faces of
    // b.
    if (a.VNum() != b.VNum() || a.FNum() != b.FNum())
        return false;
    for (int v = 0; v < a.VNum(); ++v)
        if (std::memcmp(&a.P(v), &b.P(v), sizeof(Point3)) != 0)
            return false;
    for (int j = 0; j < a.FNum(); ++j)
        for (int k = 0; k < a.f[j].deg; ++k)
            if (a.f[j].vtx[k] != b.f[j].vtx[k])
                return false;
    return true;
}

// Bail-out answers for one test; never afterwards.
struct BailOutFrom {
    // The number is the first query answered with yes: 1 bails out at once, 0 never. Setting it
    // also restarts the query count, which the cancel test reads.
    explicit BailOutFrom(long long query) { ZendaSDK::Util::SetBailOutFromQuery(query); }
    // Runs on early exit as well, so a failed ASSERT does not leave later tests with a bail-out
    // pending.
    ~BailOutFrom() { ZendaSDK::Util::SetBailOutFromQuery(0); }
};

ZendaOpenVDBInterface* Remesher()
{
    // The cast of a null interface is null too, so one null check covers both a missing remesher
    // and one of another type.
    return dynamic_cast<ZendaOpenVDBInterface*>(GetCOREInterface(ZENDA_OPENVDB_INTERFACE_ID));
}

} // namespace

TEST(RemeshRoutes, PassTargetsShrinkFromTheMeanLengthToTheTarget)
{
    struct Case {
        float mean, target;
        int passes;
        std::vector<float> expected;
    };
    // The steps are even: pass i aims at mean + (target - mean) * (i + 1) / passes. From 2 to 0.5
    // in two passes the step is 0.75, giving 1.25 and then 0.5. A target equal to the mean stays
    // put in every pass.
    const Case cases[] = {
        {1.0f, 0.4f, 3, {0.8f, 0.6f, 0.4f}},
        {1.0f, 0.4f, 1, {0.4f}},
        {2.0f, 0.5f, 2, {1.25f, 0.5f}},
        {1.0f, 1.0f, 4, {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < c.passes; ++i)
            EXPECT_FLOAT_EQ(RemeshInterfaceAccess::PassTarget(c.mean, c.target, c.passes, i),
                            c.expected[static_cast<std::size_t>(i)])
                << c.passes << " passes, pass " << i;
    // The last pass is the target itself, whatever the rounding of the steps.
    EXPECT_EQ(RemeshInterfaceAccess::PassTarget(0.7f, 0.1f, 7, 6), 0.1f);
}

TEST(RemeshRoutes, SourceFlagsFollowUseConstraintsAndTheForcedSources)
{
    const bool some[7] = {false, true, false, true, false, false, true};
    struct Case {
        bool useConstraints, force;
        const bool* enabled;
        bool expected[7];
    };
    // With constraints in use the enabled entries pass through, and force adds sources 0 and 5
    // even where they are disabled. Without constraints the enabled entries are ignored: force
    // leaves just 0 and 5, and no force leaves nothing.
    const Case cases[] = {
        {true, false, some, {false, true, false, true, false, false, true}},
        {true, true, some, {true, true, false, true, false, true, true}},
        {false, true, kAll, {true, false, false, false, false, true, false}},
        {false, false, kAll, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const PFKInputParameters p(1.0f, c.useConstraints, 1, 0, 0, c.force, c.enabled, false, 3, 0.1f, 0, false, 30,
                                   0.1f, 1, 0);
        bool flags[7];
        RemeshInterfaceAccess::SourceFlags(p, flags);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(flags[i], c.expected[i]) << "source " << i << " use " << c.useConstraints << " force " << c.force;
    }
}

TEST(RemeshRoutes, WithoutAnInputEveryRouteHasNothingToDo)
{
    RemeshInterface ri;
    // The output starts as a cube, so a route that cleared or replaced it would show up in the
    // comparison.
    MNMesh out = remesh_fixtures::cube();
    const MNMesh before = out;
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(0.5f), true), RemeshInterface::NothingToDo);
    EXPECT_EQ(ri.ComputeVerrixPreprocessRemesh(out, Preprocess(100), true), RemeshInterface::NothingToDo);
    EXPECT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f)), RemeshInterface::NothingToDo);
    EXPECT_TRUE(SameMesh(out, before));
    EXPECT_EQ(ri.GetLastParameters(), nullptr);
}

TEST(RemeshRoutes, RepairRouteRemeshesOnceAndSkipsTheSameRequest)
{
    MNMesh input = Sphere();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    // Targets are given relative to the input's mean edge length, so the test does not depend on
    // the size of the sphere.
    const float mean = ri.GetInputLengthScale();
    MNMesh out;
    ASSERT_EQ(ri.ComputePFKRemesh(out, Repair(0.5f * mean), true), RemeshInterface::Success);
    const auto s = Summarise(out);
    EXPECT_TRUE(s.ClosedManifold());
    EXPECT_EQ(s.shells, 1);
    EXPECT_EQ(s.EulerCharacteristic(), 2);
    EXPECT_GT(s.faces, 2 * input.FNum()); // half the edge length: about four times the triangles
    ASSERT_NE(ri.GetLastParameters(), nullptr);

    const MNMesh first = out;
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(0.5f * mean), true), RemeshInterface::NothingToDo);
    EXPECT_TRUE(SameMesh(out, first));
    // A changed parameter runs again.
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(0.5f * mean, 2), true), RemeshInterface::Success);
}

TEST(RemeshRoutes, RepairRouteTargetIsClampedToTheInputsRange)
{
    MNMesh input = Sphere();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh atMean, above;
    ASSERT_EQ(ri.ComputePFKRemesh(atMean, Repair(ri.GetInputLengthScale()), false), RemeshInterface::Success);
    // A second interface starts without a record, so both runs set out from the same state and
    // their meshes can be compared bit by bit.
    RemeshInterface other;
    other.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    ASSERT_EQ(other.ComputePFKRemesh(above, Repair(1.0e6f), false), RemeshInterface::Success);
    EXPECT_TRUE(SameMesh(atMean, above)); // lowered to the mean edge length

    // 0 becomes 1.1920929e-7, a target the library refuses (far too many triangles): Failure, output
    // untouched, and the failed request is recorded, so its repeat has nothing to do.
    MNMesh out = remesh_fixtures::cube();
    const MNMesh before = out;
    // The record from the run at the mean length does not block this one, as the request differs.
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(0.0f), false), RemeshInterface::Failure);
    EXPECT_TRUE(SameMesh(out, before));
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(0.0f), false), RemeshInterface::NothingToDo);
    // The record keeps the request as given: another value clamped alike is another request.
    EXPECT_EQ(ri.ComputePFKRemesh(out, Repair(-3.0f), false), RemeshInterface::Failure);
}

TEST(RemeshRoutes, WithoutConstraintsOnlyForcedSmoothingGroupAndOpenEdgesGoToTheLibrary)
{
    MNMesh input = remesh_fixtures::grid(6, 4);
    std::vector<int> patch;
    std::set<int> flagged;
    // Splits each run of six faces in half: face 8 has 8 % 6 = 2 and goes to patch 0, face 9 has
    // remainder 3 and goes to patch 1. The patches meet along inner edges, which gives source 0
    // something to find.
    for (int j = 0; j < input.FNum(); ++j)
        patch.push_back(j % 6 < 3 ? 0 : 1);
    // Flags the edges with two faces only, so the open edges remain a source of their own.
    for (int x = 0; x < input.ENum(); ++x)
        if (input.e[x].f2 >= 0)
            flagged.insert(x);
    remesh_fixtures::Decorate(input, patch, flagged);
    struct Case {
        bool useConstraints, force;
        std::vector<int> nonEmpty;
    };
    // The lists name the sources that must end up with edges. In the last case all seven are
    // enabled, yet 2 and 3 have none on this input.
    const Case cases[] = {{false, true, {0, 5}}, {false, false, {}}, {true, false, {0, 1, 4, 5, 6}}};
    for (const Case& c : cases) {
        RemeshInterface ri;
        ri.SetInputMesh(&input, nullptr, remesh_fixtures::kFixtureEdgeFlags, 0, false, true);
        MNMesh out;
        ASSERT_EQ(ri.ComputePFKRemesh(out, Repair(0.5f, 1, c.useConstraints, c.force), false),
                  RemeshInterface::Success);
        // The check reads the recorded edge sets instead of the result, as the remeshed surface
        // does not tell which source held an edge.
        const RemeshParameters* record = ri.GetLastParameters();
        ASSERT_NE(record, nullptr);
        for (int i = 0; i < 7; ++i) {
            const bool expected = std::count(c.nonEmpty.begin(), c.nonEmpty.end(), i) > 0;
            EXPECT_EQ(record->constrainedEdges[i].Count() > 0, expected)
                << "source " << i << " use " << c.useConstraints << " force " << c.force;
        }
    }
}

TEST(RemeshRoutes, LibraryRoutesCancelledByTheBailOutLeaveTheOutputAndRunAgain)
{
    MNMesh input = Sphere();
    for (int route = 0; route < 2; ++route) {
        SCOPED_TRACE(route == 0 ? "repair route" : "preprocessing route");
        RemeshInterface ri;
        ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
        const float target = 0.1f * ri.GetInputLengthScale(); // long enough to be polled
        // Runs either route with a fixed request, so the same cancel, run and repeat sequence
        // applies to both. The target length matters to the repair route only; the other goes by
        // its 3000 faces.
        auto run = [&](MNMesh& out, bool poll) {
            return route == 0 ? ri.ComputePFKRemesh(out, Repair(target, 3), poll)
                              : ri.ComputeVerrixPreprocessRemesh(out, Preprocess(3000), poll);
        };
        MNMesh out = remesh_fixtures::cube();
        const MNMesh before = out;
        {
            BailOutFrom bail(1);
            EXPECT_EQ(run(out, true), RemeshInterface::Cancelled);
            // One query is enough: after the first yes the route stops and does not ask again.
            EXPECT_EQ(ZendaSDK::Util::BailOutQueryCount(), 1);
        }
        EXPECT_TRUE(SameMesh(out, before));
        // A cancelled request leaves no record. With one, the same request would be skipped below
        // instead of run.
        EXPECT_EQ(ri.GetLastParameters(), nullptr);
        {
            // Without polling the bail-out is never asked.
            BailOutFrom bail(1);
            // The bail-out is armed again, but poll is false, so the route runs to the end and the
            // count stays at 0.
            EXPECT_EQ(run(out, false), RemeshInterface::Success);
            EXPECT_EQ(ZendaSDK::Util::BailOutQueryCount(), 0);
        }
        EXPECT_FALSE(SameMesh(out, before));
        EXPECT_EQ(run(out, true), RemeshInterface::NothingToDo);
    }
}

TEST(RemeshRoutes, PreprocessingRouteKeepsTwoShellsInOneMesh)
{
    MNMesh input = TwoSpheres();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh out;
    ASSERT_EQ(ri.ComputeVerrixPreprocessRemesh(out, Preprocess(400), true), RemeshInterface::Success);
    const auto s = Summarise(out);
    EXPECT_EQ(s.shells, 2);
    EXPECT_TRUE(s.ClosedManifold());
    // The characteristic adds up over shells: 2 for each closed sphere, 4 for both.
    EXPECT_EQ(s.EulerCharacteristic(), 4);
    int left = 0;
    // 1.5 is half the shift between the spheres. Vertices must lie on both sides of it, so neither
    // shell has been dropped or moved onto the other.
    for (int v = 0; v < out.VNum(); ++v)
        left += out.P(v).x < 1.5f ? 1 : 0;
    EXPECT_GT(left, 0);
    EXPECT_LT(left, out.VNum());
    EXPECT_EQ(ri.ComputeVerrixPreprocessRemesh(out, Preprocess(400), true), RemeshInterface::NothingToDo);
}

TEST(RemeshRoutes, VolumeRouteMakesAClosedMeshAndSkipsTheSameVoxelSize)
{
    // Without a registered remesher the route returns Failure, so this tells a setup problem from
    // a fault in the route.
    ASSERT_NE(Remesher(), nullptr);
    MNMesh input = Sphere();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh out;
    ASSERT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.05f)), RemeshInterface::Success);
    const auto s = Summarise(out);
    EXPECT_TRUE(s.ClosedManifold());
    EXPECT_EQ(s.shells, 1);
    EXPECT_EQ(s.EulerCharacteristic(), 2);
    const MNMesh first = out;
    EXPECT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.05f)), RemeshInterface::NothingToDo);
    EXPECT_TRUE(SameMesh(out, first));
    // Another voxel size is a new request, and twice the size must give fewer faces.
    EXPECT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f)), RemeshInterface::Success);
    EXPECT_LT(out.FNum(), first.FNum());
}

TEST(RemeshRoutes, VolumeRouteRefusedByTheRemesherFailsEveryTime)
{
    MNMesh input = Sphere();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh out;
    ASSERT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f)), RemeshInterface::Success);
    // The pointer is kept from the successful run. Finding the same pointer after each refusal
    // shows that the record was not replaced.
    const RemeshParameters* record = ri.GetLastParameters();
    const MNMesh before = out;
    // 0 is tried twice in a row. The second try must fail again and not report NothingToDo, unlike
    // the repair route, which records its failed requests.
    for (float voxel : {0.0f, 0.0f, -1.0f}) {
        // A refusal is not a cancel: nobody asked the remesher to stop.
        EXPECT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(voxel)), RemeshInterface::Failure) << voxel;
        EXPECT_EQ(ri.GetLastParameters(), record);
        EXPECT_TRUE(SameMesh(out, before));
    }
}

TEST(RemeshRoutes, VolumeRouteWithoutARemesherFailsAndKeepsTheRecord)
{
    ZendaOpenVDBInterface* remesher = Remesher();
    ASSERT_NE(remesher, nullptr);
    MNMesh input = Sphere();
    RemeshInterface ri;
    ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
    MNMesh out = remesh_fixtures::cube();
    const MNMesh before = out;
    // The remesher is taken out of the registry for two calls only. Both results are stored and
    // checked after it is registered again, so a failed check cannot leave other tests without it.
    UnRegisterCOREInterface(remesher);
    const auto status = ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f));
    const auto again = ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f));
    RegisterCOREInterface(remesher);
    EXPECT_EQ(status, RemeshInterface::Failure);
    EXPECT_EQ(again, RemeshInterface::Failure); // nothing ran, so nothing is recorded
    EXPECT_EQ(ri.GetLastParameters(), nullptr);
    EXPECT_TRUE(SameMesh(out, before));
    // The same request now succeeds, which it could not do if one of the failed calls had been
    // recorded.
    EXPECT_EQ(ri.ComputeOpenVDBRemesh(out, OpenVDBInputParameters(0.1f)), RemeshInterface::Success);
}
