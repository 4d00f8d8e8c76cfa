// Levels and life cycle of the per-node element data: growth, resets, fallback, merging and cloning.
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"

#include "RemeshInterface.h"

#include <ZendaSDK/Exceptions.h>
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Shape.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using element_fixtures::make;

// Checks the life cycle of the element data over its three levels: input at 0, remeshed at 1 and
// retopologized at 2. TwoElements builds the usual starting state by splitting one merged input
// into two elements and adding upper meshes to element 0 alone, so element 1 shows what happens
// when a level is missing. The tests then grow, reset, merge or clone that state and read it back.
// Most reads switch fallback off, because with it on a lower level's mesh would hide an absent
// one.
MNMesh triangleAt(float x)
{
    return make({{x, 0.f, 0.f}, {x + 1.f, 0.f, 0.f}, {x, 1.f, 0.f}}, {{0, 1, 2}});
}

// Two elements with input meshes (through the input operation) and the given upper levels on element 0.
std::unique_ptr<RetopologyComponentData> TwoElements(bool remeshed, bool retopologized)
{
    auto data = std::make_unique<RetopologyComponentData>();
    MNMesh input = triangleAt(0.f);
    // The triangles share no vertex, so the input operation splits them into two elements.
    input += triangleAt(5.f);
    data->SetInputMergedMesh(input, nullptr, Matrix3(), true, true, false);
    EXPECT_EQ(data->GetElementCount(), 2);
    if (remeshed)
        data->SetElementMesh(1, 0, new MNMesh(triangleAt(0.f)));
    // Level 2 gets a whole mesh only together with its element mesh; without it GetWholeMesh(2,
    // false) stays null, which the fallback test relies on.
    if (retopologized) {
        data->SetElementMesh(2, 0, new MNMesh(triangleAt(0.f)));
        data->MergeElementMeshes(2, true);
    }
    if (remeshed)
        data->MergeElementMeshes(1, true);
    return data;
}

TEST(RetopologyElementData, GrowingSetsDefaultsAndNeverShrinks)
{
    RetopologyComponentData data;
    data.SetElementCount(3);
    ASSERT_EQ(data.GetElementCount(), 3);
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(data.GetHardEdgeStatus(e), RetopologyComponentData::AllListsOutdated);
        EXPECT_TRUE(data.IsRetopologyValid(e));
        EXPECT_TRUE(data.IsEditorInputStale(e));
        EXPECT_FLOAT_EQ(data.GetRemeshAngle(e), 3.1415927f);
        EXPECT_EQ(data.GetSurfaceArea(e, true), 0.f);
        // Even with fallback the result is null, since no level has a mesh yet.
        EXPECT_EQ(data.GetElementMesh(2, e, true), nullptr);
        EXPECT_EQ(data.GetSeamShape(e), nullptr);
    }
    // Set away from its default before the smaller count is requested, so an element that was
    // rebuilt would show up as valid again.
    data.SetRetopologyValid(false, 1);
    data.SetElementCount(2);
    EXPECT_EQ(data.GetElementCount(), 3);
    EXPECT_FALSE(data.IsRetopologyValid(1));
    data.SetRetopologyValid(true, 7); // ignored
    // An index out of range reads as false, although the default for an existing element is true.
    // The mesh and area getters below throw for such an index instead.
    EXPECT_FALSE(data.IsRetopologyValid(7));
    EXPECT_FALSE(data.IsRetopologyValid(-1));
    EXPECT_THROW(data.GetElementMesh(0, 3, true), ZendaSDK::Util::TabOutOfRangeException);
    EXPECT_THROW(data.GetSurfaceArea(-1, false), ZendaSDK::Util::TabOutOfRangeException);
}

TEST(RetopologyElementData, FallbackTakesTheFirstMeshGoingDown)
{
    auto data = TwoElements(true, false);
    MNMesh* input = data->GetElementMesh(0, 0, false);
    MNMesh* remeshed = data->GetElementMesh(1, 0, false);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(remeshed, nullptr);
    EXPECT_EQ(data->GetElementMesh(2, 0, true), remeshed);
    EXPECT_EQ(data->GetElementMesh(2, 0, false), nullptr);
    // Element 1 has no remeshed mesh either, so the search goes down two levels to its input.
    EXPECT_EQ(data->GetElementMesh(2, 1, true), data->GetElementMesh(0, 1, false));
    EXPECT_EQ(data->GetWholeMesh(2, true), data->GetWholeMesh(1, false));
    EXPECT_EQ(data->GetWholeMesh(2, false), nullptr);
}

TEST(RetopologyElementData, ResetsFreeTheirLevelsAndResetCompletelyOnlyWhenNothingIsLeft)
{
    // The first three fields are the arguments of ResetMeshes, the rest is the state expected
    // afterwards.
    struct Case {
        const char* name;
        int level;
        bool allAbove;
        int wholeCount;
        int count;           // element count after
        bool input, remeshed, retopologized; // element 0's meshes after
        bool whole0, whole1, whole2;
        bool inputDataKept;   // area and cosines of element 0
    };
    // Element meshes go from the given level, and from those above it if allAbove is set. Whole
    // meshes go only where their level is also below wholeCount: level 0 with allAbove and a count
    // of 1 frees whole mesh 0 and keeps 1 and 2. The element count drops to 0 only in the rows
    // that leave no element mesh; freeing the input alone keeps 2, because element 0 still has its
    // upper meshes.
    const Case cases[] = {
        {"retopologized only", 2, false, 3, 2, true, true, false, true, true, false, true},
        {"input level only", 0, false, 3, 2, false, true, true, false, true, true, false},
        {"everything, wholes above kept", 0, true, 1, 0, false, false, false, false, true, true, false},
        {"everything", 0, true, 3, 0, false, false, false, false, false, false, false},
        {"remeshed and above", 1, true, 3, 2, true, false, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = TwoElements(true, true);
        // Area and cosines must exist before the reset, or finding them gone later would prove
        // nothing.
        ASSERT_GT(data->GetSurfaceArea(0, false), 0.f);
        ASSERT_FALSE(data->GetInputEdgeCosines(0).empty());
        data->ResetMeshes(c.level, c.allAbove, c.wholeCount);
        ASSERT_EQ(data->GetElementCount(), c.count);
        EXPECT_EQ(data->GetWholeMesh(0, false) != nullptr, c.whole0);
        EXPECT_EQ(data->GetWholeMesh(1, false) != nullptr, c.whole1);
        EXPECT_EQ(data->GetWholeMesh(2, false) != nullptr, c.whole2);
        // After a complete reset there is no element 0, and the getters below would throw.
        if (c.count == 0)
            continue;
        EXPECT_EQ(data->GetElementMesh(0, 0, false) != nullptr, c.input);
        EXPECT_EQ(data->GetElementMesh(1, 0, false) != nullptr, c.remeshed);
        EXPECT_EQ(data->GetElementMesh(2, 0, false) != nullptr, c.retopologized);
        // Area and cosines belong to the input mesh and go with it, whatever the upper levels
        // hold.
        EXPECT_EQ(data->GetSurfaceArea(0, false) > 0.f, c.inputDataKept);
        EXPECT_EQ(!data->GetInputEdgeCosines(0).empty(), c.inputDataKept);
    }
}

TEST(RetopologyElementData, FreeingTheHardEdgeMeshOutdatesTheListsAndSetsTheFlags)
{
    auto data = TwoElements(true, true);
    data->BuildHardEdgeLists(0);
    // The flag is cleared so that its return to true reveals the reset.
    data->SetRetopologyValid(false, 0);
    ASSERT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
    // The retopologized level is not the hard-edge mesh.
    data->ResetMeshes(2, false, 3);
    EXPECT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
    EXPECT_FALSE(data->IsRetopologyValid(0));
    // The remeshed level is.
    data->ResetMeshes(1, false, 3);
    // With a remeshed mesh present, the lists are built from it, so freeing it makes their edge
    // indices meaningless.
    EXPECT_EQ(data->GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
    EXPECT_TRUE(data->IsRetopologyValid(0));
    EXPECT_TRUE(data->IsEditorInputStale(0));
}

TEST(RetopologyElementData, MergingKeepsOnlyChannelsAliveInEveryElement)
{
    RetopologyComponentData data;
    MNMesh input = triangleAt(0.f);
    input += triangleAt(5.f);
    data.SetInputMergedMesh(input, nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 2);
    // Channel 1 exists in element 0 only and channel 2 in both, so the merge must end with 1 dead
    // and 2 alive.
    data.GetElementMesh(0, 0, false)->InitMap(1);
    data.GetElementMesh(0, 0, false)->InitMap(2);
    data.GetElementMesh(0, 1, false)->InitMap(2);
    data.MergeElementMeshes(0, true);
    const MNMesh* whole = data.GetWholeMesh(0, false);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->FNum(), 2);
    // Channels 0 to 2 must exist before M(1) and M(2) are read.
    ASSERT_GE(whole->MNum(), 3);
    EXPECT_TRUE(whole->M(1)->GetFlag(MN_DEAD));
    EXPECT_FALSE(whole->M(2)->GetFlag(MN_DEAD));
    // Offsets undone: the merged positions are the input's.
    for (int i = 0; i < input.VNum(); ++i)
        EXPECT_EQ(whole->P(i), input.P(i)) << i;
}

TEST(RetopologyElementData, MergingALevelWithoutMeshesLeavesAnEmptyMeshWithDeadMaps)
{
    auto data = TwoElements(false, false);
    // Gives the old whole mesh a live channel, which the merge must not carry over.
    data->GetWholeMesh(0, false)->InitMap(1);
    data->ResetMeshes(0, false, 0); // element inputs gone: a complete reset, whole mesh 0 stays
    ASSERT_EQ(data->GetElementCount(), 0);
    // Two elements without any mesh: the merge has elements to visit but nothing to append.
    data->SetElementCount(2);
    data->MergeElementMeshes(0, false);
    const MNMesh* whole = data->GetWholeMesh(0, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->FNum(), 0);
    EXPECT_EQ(whole->VNum(), 0);
    for (int mp = -2; mp < whole->MNum(); ++mp)
        EXPECT_TRUE(whole->M(mp)->GetFlag(MN_DEAD)) << mp;
}

TEST(RetopologyElementData, ACloneCopiesEverythingButStartsEveryEditorAfresh)
{
    auto data = TwoElements(true, true);
    auto* shape = new LinearShape();
    shape->shape.SetNumLines(1);
    shape->shape[0].SetNumPts(2);
    MNMesh input = triangleAt(0.f);
    input += triangleAt(5.f);
    // The input is set again, this time with a curve, so that the elements have seam shapes to
    // copy.
    data->SetInputMergedMesh(input, shape, Matrix3(), true, true, false);
    data->BuildHardEdgeLists(0);
    // Only element 1 is marked invalid, so a clone that reset the flags or mixed up the elements
    // would be noticed.
    data->SetRetopologyValid(false, 1);

    // Clone returns a base pointer to a new object; the unique_ptr takes it over.
    std::unique_ptr<RetopologyComponentData> copy(static_cast<RetopologyComponentData*>(data->Clone()));
    ASSERT_EQ(copy->GetElementCount(), 2);
    for (int level = 0; level < 3; ++level) {
        for (int e = 0; e < 2; ++e) {
            const MNMesh* a = data->GetElementMesh(level, e, false);
            const MNMesh* b = copy->GetElementMesh(level, e, false);
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a) {
                // A different address with equal contents means a deep copy, so changing one
                // object's mesh leaves the other's alone.
                EXPECT_NE(a, b);
                EXPECT_TRUE(*a == *b);
            }
        }
        ASSERT_EQ(data->GetWholeMesh(level, false) == nullptr, copy->GetWholeMesh(level, false) == nullptr);
    }
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(copy->IsRetopologyValid(e), e == 0);
        // The stale flag is true in the clone for both elements, while the hard-edge status below
        // must match the source.
        EXPECT_TRUE(copy->IsEditorInputStale(e));
        EXPECT_EQ(copy->GetHardEdgeStatus(e), data->GetHardEdgeStatus(e));
        EXPECT_EQ(copy->GetElementOffset(e), data->GetElementOffset(e));
        EXPECT_EQ(copy->GetSurfaceArea(e, true), data->GetSurfaceArea(e, true));
        EXPECT_EQ(copy->GetEdgeAngles(e), data->GetEdgeAngles(e));
        ASSERT_NE(copy->GetSeamShape(e), nullptr);
        // Each object needs its own shape, as with the meshes.
        EXPECT_NE(copy->GetSeamShape(e), data->GetSeamShape(e));
    }
}

} // namespace
