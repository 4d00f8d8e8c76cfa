/*
 * Holds the meshes and derived data of one node, split into elements and kept at several
 * processing levels, where a lookup can fall back to a lower level. Per-element containers grow
 * together in `SetElementCount` and are emptied together when `ResetMeshes` finds no element mesh
 * left at another level. The object owns its meshes, seam shapes, remesh interfaces and editors
 * through raw pointers. Hard-edge data depends on the mesh seen from level 1, so replacing or
 * deleting that mesh goes through `MarkHardEdgeMeshChanged`. `BuildMergedMesh` joins the elements
 * of a level into one whole mesh.
 */
#include "RetopologyComponentData.h"

#include "RemeshInterface.h"

#include <ZendaSDK/Exceptions.h>
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Shape.h>

#include <algorithm>

namespace {

constexpr float kPi = 3.1415927f;

// Grows `tab` to `n` entries and gives just the new ones `value`. Pointer tables depend on this:
// their new slots must be null before they are tested or deleted.
template <class T>
void GrowTab(Tab<T>& tab, int n, const T& value)
{
    const int old = tab.Count();
    tab.SetCount(n);
    for (int i = old; i < n; ++i)
        tab[i] = value;
}

} // namespace

RetopologyComponentData::RetopologyComponentData() = default;

RetopologyComponentData::~RetopologyComponentData()
{
    ResetAll();
    // Whole meshes are freed separately because `ResetMeshes` deletes only those its `wholeCount`
    // covers; slots already null do no harm.
    for (MNMesh*& whole : mWholeMeshes) {
        delete whole;
        whole = nullptr;
    }
}

void RetopologyComponentData::CheckElement(int element) const
{
    if (element < 0 || element >= mElementCount)
        ZendaSDK::Util::ThrowTabOutOfRange();
}

// Puts an element into the state a newly added one has: both flags set and its hard-edge lists
// outdated. To be called whenever the mesh that `GetElementMesh(1, element, true)` gives is
// replaced or deleted.
void RetopologyComponentData::MarkHardEdgeMeshChanged(int element)
{
    mRetopologyValid.Set(element);
    mEditorInputStale.Set(element);
    mHardEdgeStatus[element] = AllListsOutdated;
}

void RetopologyComponentData::SetElementCount(int n)
{
    // The count only grows here: asking for 3 when there are 5 changes nothing. It goes back to 0
    // through the complete reset in `ResetMeshes`.
    if (n <= mElementCount)
        return;
    GrowTab(mHardEdgeStatus, n, AllListsOutdated);
    for (int s = 0; s < kHardEdgeSourceCount; ++s) {
        mHardEdgeLists[s].resize(static_cast<std::size_t>(n));
        mHardEdgePairs[s].resize(static_cast<std::size_t>(n));
    }
    mUVSeamChannelOffsets.resize(static_cast<std::size_t>(n));
    GrowTab(mLocalSurfaceArea, n, 0.0f);
    GrowTab(mWorldSurfaceArea, n, 0.0f);
    GrowTab(mRemeshAngle, n, kPi);
    mEdgeAngles.resize(static_cast<std::size_t>(n));
    mInputEdgeCosines.resize(static_cast<std::size_t>(n));
    GrowTab(mElementOffsets, n, Point3(0.0f, 0.0f, 0.0f));
    const int old = mElementCount;
    mRetopologyValid.SetSize(n, true);
    mEditorInputStale.SetSize(n, true);
    mRemeshFollowsCloseLines.SetSize(n, true);
    // Elements that existed before keep their flags; only those from `old` on are marked.
    for (int i = old; i < n; ++i) {
        mRetopologyValid.Set(i);
        mEditorInputStale.Set(i);
    }
    GrowTab<LinearShape*>(mSeamShapes, n, nullptr);
    for (Tab<MNMesh*>& level : mElementMeshes)
        GrowTab<MNMesh*>(level, n, nullptr);
    GrowTab<RemeshInterface*>(mRemeshInterfaces, n, nullptr);
    GrowTab<RTK::RetopologyEditor*>(mEditors, n, nullptr);
    // Set last, so that if an allocation above throws, `CheckElement` still admits only elements
    // that the containers cover.
    mElementCount = n;
}

// Deletes the meshes of `level`, or of it and the levels above, with the data derived from them.
// `wholeCount` limits which whole meshes go as well. If no other level holds an element mesh
// afterwards, everything per element is dropped and the element count becomes 0, so element
// indices must not be used again before `SetElementCount`.
void RetopologyComponentData::ResetMeshes(int level, bool allAbove, int wholeCount)
{
    level = std::clamp(level, 0, kLevelCount - 1);
    const int levels = allAbove ? kLevelCount - level : 1;
    // `wholeCount` counts from level 0, so the levels below `level` are taken off: with `level` 1,
    // `allAbove` and `wholeCount` 2 the result is 1, and only the whole mesh of level 1 is
    // deleted.
    const int wholes = std::clamp(wholeCount - level, 0, levels);

    // The hard-edge meshes are noted before anything is deleted, because the fallback lookup would
    // answer differently afterwards. An element with a mesh at level 1 is thus not marked when
    // only level 0 is reset, while one without it is.
    std::vector<const MNMesh*> hardEdgeMesh(static_cast<std::size_t>(mElementCount));
    for (int e = 0; e < mElementCount; ++e)
        hardEdgeMesh[static_cast<std::size_t>(e)] = GetElementMesh(1, e, true);

    for (int L = level; L < level + levels; ++L)
        for (int e = 0; e < mElementCount; ++e) {
            MNMesh*& mesh = mElementMeshes[L][e];
            if (!mesh)
                continue;
            if (mesh == hardEdgeMesh[static_cast<std::size_t>(e)])
                MarkHardEdgeMeshChanged(e);
            delete mesh;
            mesh = nullptr;
        }
    for (int L = level; L < level + wholes; ++L) {
        delete mWholeMeshes[L];
        mWholeMeshes[L] = nullptr;
    }
    // These values describe the input mesh of level 0, so they go with it.
    if (level == 0)
        for (int e = 0; e < mElementCount; ++e) {
            mLocalSurfaceArea[e] = 0.0f;
            mWorldSurfaceArea[e] = 0.0f;
            mInputEdgeCosines[static_cast<std::size_t>(e)].clear();
            mElementOffsets[e] = Point3(0.0f, 0.0f, 0.0f);
            delete mSeamShapes[e];
            mSeamShapes[e] = nullptr;
        }
    // A reset that starts at level 0 enters here too. The angle returns to the value that new
    // elements start with.
    if (level <= 1)
        for (int e = 0; e < mElementCount; ++e) {
            mRemeshAngle[e] = kPi;
            mRemeshFollowsCloseLines.Clear(e);
            delete mRemeshInterfaces[e];
            mRemeshInterfaces[e] = nullptr;
        }

    // One element mesh at a level outside the reset range is enough to keep the containers and the
    // element count.
    for (int L = 0; L < kLevelCount; ++L) {
        if (L >= level && L < level + levels)
            continue;
        for (int e = 0; e < mElementCount; ++e)
            if (mElementMeshes[L][e])
                return;
    }

    // Nothing is left at another level: a complete reset.
    mLocalSurfaceArea.ZeroCount();
    // Emptying the tables, rather than just clearing their entries, matters for later growth:
    // `GrowTab` fills from the current count, so each entry gets its starting value again.
    mWorldSurfaceArea.ZeroCount();
    mRemeshAngle.ZeroCount();
    mEdgeAngles.clear();
    mInputEdgeCosines.clear();
    mElementOffsets.ZeroCount();
    mRetopologyValid.SetSize(0);
    mEditorInputStale.SetSize(0);
    mRemeshFollowsCloseLines.SetSize(0);
    mHardEdgeStatus.ZeroCount();
    mUVSeamChannelOffsets.clear();
    for (int s = 0; s < kHardEdgeSourceCount; ++s) {
        mHardEdgeLists[s].clear();
        mHardEdgePairs[s].clear();
    }
    for (Tab<MNMesh*>& meshes : mElementMeshes) {
        for (int e = 0; e < meshes.Count(); ++e)
            delete meshes[e];
        meshes.ZeroCount();
    }
    for (int e = 0; e < mSeamShapes.Count(); ++e)
        delete mSeamShapes[e];
    mSeamShapes.ZeroCount();
    for (int e = 0; e < mRemeshInterfaces.Count(); ++e)
        delete mRemeshInterfaces[e];
    mRemeshInterfaces.ZeroCount();
    // Editors are deleted only in a complete reset; a partial one keeps them and at most marks
    // their input as stale.
    DeleteEditors();
    mEditors.ZeroCount();
    mElementCount = 0;
}

void RetopologyComponentData::DeleteEditors()
{
    for (int e = 0; e < mEditors.Count(); ++e) {
        delete mEditors[e];
        // The cleared slot makes a second call harmless and lets `GetRetopologyEditor` return null
        // instead of a dangling pointer.
        mEditors[e] = nullptr;
    }
}

RTK::RetopologyEditor* RetopologyComponentData::GetRetopologyEditor(int element) const
{
    CheckElement(element);
    return mEditors[element];
}

MNMesh* RetopologyComponentData::GetElementMesh(int level, int element, bool fallback) const
{
    CheckElement(element);
    if (level < 0 || level >= kLevelCount)
        ZendaSDK::Util::ThrowTabOutOfRange();
    // With `fallback` the search goes down to level 0: asked for level 2 when only level 0 is
    // filled, it returns the mesh of level 0. The result can be null and stays owned by this
    // object.
    for (int L = level; L >= 0; --L) {
        if (MNMesh* mesh = mElementMeshes[L][element])
            return mesh;
        if (!fallback)
            break;
    }
    return nullptr;
}

MNMesh* RetopologyComponentData::GetWholeMesh(int level, bool fallback) const
{
    if (level < 0 || level >= kLevelCount)
        ZendaSDK::Util::ThrowTabOutOfRange();
    for (int L = level; L >= 0; --L) {
        if (mWholeMeshes[L])
            return mWholeMeshes[L];
        if (!fallback)
            break;
    }
    return nullptr;
}

// Takes ownership of `mesh` and deletes the one it replaces; null just empties the slot. Level 0
// is refused here.
void RetopologyComponentData::SetElementMesh(int level, int element, MNMesh* mesh)
{
    CheckElement(element);
    if (level < 1 || level >= kLevelCount)
        ZendaSDK::Util::ThrowTabOutOfRange();
    MNMesh*& slot = mElementMeshes[level][element];
    // Setting the mesh that is already there must end here, since the code below would delete it
    // and then store the dangling pointer.
    if (slot == mesh)
        return;
    delete slot;
    slot = mesh;
    // The remeshed mesh is the hard-edge mesh whenever present, so any change at level 1 changes it.
    if (level == 1)
        MarkHardEdgeMeshChanged(element);
}

float RetopologyComponentData::GetSurfaceArea(int element, bool world) const
{
    CheckElement(element);
    return world ? mWorldSurfaceArea[element] : mLocalSurfaceArea[element];
}

Point3 RetopologyComponentData::GetElementOffset(int element) const
{
    CheckElement(element);
    return mElementOffsets[element];
}

const LinearShape* RetopologyComponentData::GetSeamShape(int element) const
{
    CheckElement(element);
    return mSeamShapes[element];
}

float RetopologyComponentData::GetRemeshAngle(int element) const
{
    CheckElement(element);
    return mRemeshAngle[element];
}

RemeshInterface* RetopologyComponentData::GetRemeshInterface(int element) const
{
    CheckElement(element);
    return mRemeshInterfaces[element];
}

bool RetopologyComponentData::IsRetopologyValid(int element) const
{
    // The flag queries answer false for an element out of range, and the flag setters ignore it,
    // unlike the getters that go through `CheckElement`. They can therefore be called even after a
    // complete reset.
    return element >= 0 && element < mRetopologyValid.GetSize() && mRetopologyValid[element];
}

void RetopologyComponentData::SetRetopologyValid(bool valid, int element)
{
    if (element >= 0 && element < mRetopologyValid.GetSize())
        mRetopologyValid.Set(element, valid);
}

bool RetopologyComponentData::IsEditorInputStale(int element) const
{
    return element >= 0 && element < mEditorInputStale.GetSize() && mEditorInputStale[element];
}

bool RetopologyComponentData::RemeshFollowsCloseLines(int element) const
{
    return element >= 0 && element < mRemeshFollowsCloseLines.GetSize() && mRemeshFollowsCloseLines[element];
}

void RetopologyComponentData::SetRemeshFollowsCloseLines(bool follows, int element)
{
    if (element >= 0 && element < mRemeshFollowsCloseLines.GetSize())
        mRemeshFollowsCloseLines.Set(element, follows);
}

RetopologyComponentData::HardEdgePipelineComputeStatusType RetopologyComponentData::GetHardEdgeStatus(int element) const
{
    CheckElement(element);
    return mHardEdgeStatus[element];
}

// The reference lasts until the element count grows or a complete reset empties the containers, as
// both can move or destroy the inner vector.
const std::vector<float>& RetopologyComponentData::GetEdgeAngles(int element) const
{
    CheckElement(element);
    return mEdgeAngles[static_cast<std::size_t>(element)];
}

const std::vector<float>& RetopologyComponentData::GetInputEdgeCosines(int element) const
{
    CheckElement(element);
    return mInputEdgeCosines[static_cast<std::size_t>(element)];
}

const std::vector<std::int64_t>& RetopologyComponentData::GetUVSeamChannelOffsets(int element) const
{
    CheckElement(element);
    return mUVSeamChannelOffsets[static_cast<std::size_t>(element)];
}

void RetopologyComponentData::MergeElementMeshes(int level, bool restoreOffsets)
{
    if (level < 0 || level >= kLevelCount)
        ZendaSDK::Util::ThrowTabOutOfRange();
    MNMesh*& whole = mWholeMeshes[level];
    // The whole mesh is created on first use and then refilled in place, so a pointer from
    // `GetWholeMesh` stays valid across merges, though its contents change.
    if (!whole)
        whole = new MNMesh();
    BuildMergedMesh(level, restoreOffsets, *whole);
}

// Joins the element meshes seen from `level`, with fallback to lower levels, into `whole`. An
// element without a mesh adds nothing; with none at all the result is an empty mesh whose maps are
// dead.
void RetopologyComponentData::BuildMergedMesh(int level, bool restoreOffsets, MNMesh& whole) const
{
    whole.Clear();
    // Maps left from an earlier merge are marked dead first, including those at the two negative
    // channel numbers.
    for (int mp = -2; mp < whole.MNum(); ++mp)
        if (MNMap* map = whole.M(mp))
            map->SetFlag(MN_DEAD);

    std::vector<const MNMesh*> taken;
    // Element e owns the vertices from entry e up to entry e + 1, hence the extra entry. Elements
    // with 4, no and 6 vertices give 0, 4, 4, 10, so the one without a mesh has an empty range.
    std::vector<int> firstVertex(static_cast<std::size_t>(mElementCount) + 1, 0);
    for (int e = 0; e < mElementCount; ++e) {
        const MNMesh* mesh = GetElementMesh(level, e, true);
        firstVertex[static_cast<std::size_t>(e)] = whole.VNum();
        if (!mesh)
            continue;
        if (taken.empty())
            whole = *mesh;
        else
            whole += *mesh;
        taken.push_back(mesh);
    }
    firstVertex[static_cast<std::size_t>(mElementCount)] = whole.VNum();

    // The stored offset is subtracted from each point: with an offset of 10 in x, a point at 12
    // goes to 2. This must come before the clean-up below, which may renumber vertices and make
    // the ranges wrong.
    if (restoreOffsets)
        for (int e = 0; e < mElementCount; ++e) {
            const Point3 offset = mElementOffsets[e];
            for (int i = firstVertex[static_cast<std::size_t>(e)]; i < firstVertex[static_cast<std::size_t>(e) + 1]; ++i)
                whole.P(i) = whole.P(i) - offset;
        }

    // A channel stays alive only if each merged mesh has it alive, since otherwise some faces
    // would lack map data. If one mesh has channels 1 and 2 and another just 1, channel 2 is
    // marked dead.
    for (int mp = -2; mp < whole.MNum(); ++mp) {
        MNMap* map = whole.M(mp);
        if (!map)
            continue;
        bool alive = !taken.empty();
        for (const MNMesh* mesh : taken) {
            const MNMap* in = mesh->M(mp);
            if (!in || in->GetFlag(MN_DEAD)) {
                alive = false;
                break;
            }
        }
        if (!alive)
            map->SetFlag(MN_DEAD);
    }

    // Points and map flags were changed directly, so cached geometry and topology no longer fit
    // the mesh.
    whole.InvalidateGeomCache();
    whole.InvalidateTopoCache(false);
    whole.MakePolyMesh(0, true);
    whole.OrderVerts();
    whole.CollapseDeadStructs();
    if (MNNormalSpec* normals = whole.GetSpecifiedNormals())
        normals->CheckNormals();
}

// Makes an independent copy: owned meshes, shapes and remesh interfaces are duplicated, because
// both objects delete their own. The caller owns the result.
LocalModData* RetopologyComponentData::Clone()
{
    auto* copy = new RetopologyComponentData();
    // Sizes the containers first, so that the slots filled by index below exist and start out
    // null.
    copy->SetElementCount(mElementCount);
    for (int L = 0; L < kLevelCount; ++L) {
        if (mWholeMeshes[L])
            copy->mWholeMeshes[L] = new MNMesh(*mWholeMeshes[L]);
        for (int e = 0; e < mElementCount; ++e)
            if (mElementMeshes[L][e])
                copy->mElementMeshes[L][e] = new MNMesh(*mElementMeshes[L][e]);
    }
    for (int e = 0; e < mElementCount; ++e) {
        if (mSeamShapes[e]) {
            copy->mSeamShapes[e] = new LinearShape();
            *copy->mSeamShapes[e] = *mSeamShapes[e];
        }
        if (mRemeshInterfaces[e])
            copy->mRemeshInterfaces[e] = new RemeshInterface(*mRemeshInterfaces[e]);
    }
    copy->mRemeshAngle = mRemeshAngle;
    copy->mHardEdgeAngle = mHardEdgeAngle;
    copy->mHardEdgeStatus = mHardEdgeStatus;
    copy->mUVSeamChannelOffsets = mUVSeamChannelOffsets;
    for (int s = 0; s < kHardEdgeSourceCount; ++s) {
        copy->mHardEdgeLists[s] = mHardEdgeLists[s];
        copy->mHardEdgePairs[s] = mHardEdgePairs[s];
    }
    copy->mEdgeAngles = mEdgeAngles;
    copy->mInputEdgeCosines = mInputEdgeCosines;
    copy->mLocalSurfaceArea = mLocalSurfaceArea;
    copy->mWorldSurfaceArea = mWorldSurfaceArea;
    copy->mElementOffsets = mElementOffsets;
    // Editors are not copied, so their slots in the copy stay null, and its stale-input flags keep
    // the set state that `SetElementCount` gave them.
    copy->mRetopologyValid = mRetopologyValid;
    copy->mRemeshFollowsCloseLines = mRemeshFollowsCloseLines;
    copy->mNode = mNode;
    return copy;
}
