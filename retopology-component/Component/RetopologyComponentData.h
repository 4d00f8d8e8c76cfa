// The retopology modifier's per-node data: the node's mesh split into centred elements, each kept at three
// levels (0 input, 1 remeshed, 2 retopologized) and merged for the whole node, with per-element areas,
// offsets, seam shapes, remesh interfaces, retopology editors, edge angles and the seven hard-edge lists.
//
// Hard-edge sources, in this order in every seven-entry array: 0 smoothing groups, 1 material ids, 2 UV seams,
// 3 boolean seams, 4 specified normals, 5 selection, 6 angle. An element's hard-edge mesh is its level-1 mesh
// when present, else its level-0 mesh. Element indices outside 0 .. count - 1 raise the host's
// TabOutOfRangeException. Angles are radians unless a name says degrees.
#pragma once

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/ChunkIO.h>
#include <ZendaSDK/Matrix3.h>
#include <ZendaSDK/Objects.h>
#include <ZendaSDK/Point3.h>
#include <ZendaSDK/Tab.h>

#include "RetopologyEditor/retopology_editor.hh"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class MNMesh;
class LinearShape;
namespace RTK {
class MeshTopology;
}
namespace RetopologyHelpers {
struct FaceCornerMapping;
}
class RemeshInterface;

class RetopologyComponentData : public LocalModData {
public:
    enum HardEdgePipelineComputeStatusType : int { UpToDate = 0, AngleListOutdated = 1, AllListsOutdated = 2 };
    static constexpr int kHardEdgeSourceCount = 7;
    static constexpr int kLevelCount = 3;

    RetopologyComponentData();
    ~RetopologyComponentData() override;
    RetopologyComponentData(const RetopologyComponentData&) = delete;
    RetopologyComponentData& operator=(const RetopologyComponentData&) = delete;

    // A new object with copies of every mesh, shape, remesh interface, list and table; no editors, and every
    // editor-input-stale flag set. The caller owns it.
    LocalModData* Clone() override;

    // ---- levels and life cycle ----

    // Grows every per-element table to n entries (nothing when n is not above the count). New elements: no
    // meshes, shape or remesh interface, remesh angle pi, areas 0, offset 0, status AllListsOutdated, both
    // flags set.
    void SetElementCount(int n);
    // Frees the element meshes of `level` (and of the levels above with allAbove) and the whole meshes from
    // `level` up to wholeCount - 1 within those levels; level 0 also drops areas, cosines, offsets and seam
    // shapes, levels 0 and 1 the remesh interfaces and remesh angles. An element whose hard-edge mesh goes
    // gets AllListsOutdated and both flags. When no element keeps a mesh at another level, every
    // per-element table is emptied and the count becomes 0 (whole meshes not freed here stay).
    void ResetMeshes(int level, bool allAbove, int wholeCount);
    void ResetAll() { ResetMeshes(0, true, 3); }
    // Rebuilds whole mesh `level` from the element meshes at that level (with fallback down to 0),
    // subtracting each element's offset with restoreOffsets. A map channel stays alive only when it is
    // alive in every element mesh taken.
    void MergeElementMeshes(int level, bool restoreOffsets);

    // The element's mesh at `level`; with fallback the first present one going down to level 0. Null when
    // none. Owned by this object.
    MNMesh* GetElementMesh(int level, int element, bool fallback) const;
    MNMesh* GetWholeMesh(int level, bool fallback) const;
    // Hands the element a new mesh at level 1 or 2 (owned from now on; null drops it), freeing the one it
    // replaces. Replacing or dropping the hard-edge mesh sets AllListsOutdated and both flags.
    void SetElementMesh(int level, int element, MNMesh* mesh);

    int GetElementCount() const { return mElementCount; }
    INode* GetNode() const { return mNode; }
    void SetNode(INode* node) { mNode = node; }

    // Object-space area (world false) or area after the node transform (world true).
    float GetSurfaceArea(int element, bool world) const;
    // The translation added to the element's input to centre it.
    Point3 GetElementOffset(int element) const;
    const LinearShape* GetSeamShape(int element) const;
    float GetRemeshAngle(int element) const;
    RemeshInterface* GetRemeshInterface(int element) const;

    // False for an index outside the flags; setting ignores such an index.
    bool IsRetopologyValid(int element) const;
    void SetRetopologyValid(bool valid, int element);
    bool IsEditorInputStale(int element) const;
    // Whether the element's last preprocessing remesh was made finer for hard-edge lines that lie close
    // together (ComputePreprocessTargetForHardEdges raised its target). False for an index outside the flags.
    bool RemeshFollowsCloseLines(int element) const;
    void SetRemeshFollowsCloseLines(bool follows, int element);

    // ---- input ----

    // Takes the node's mesh as the new input: a cleaned copy becomes whole mesh 0; with splitElements it is
    // split into edge-connected elements (faces meeting at a vertex only are apart), each extracted in time
    // proportional to its own faces; with centreElements each element is moved so its box centre is the
    // origin. Areas, input edge cosines and per-element seam shapes (the shape, owned from now on, moved
    // like the element) follow. Fewer elements than before, or resetAllLevels, drop every level; otherwise
    // elements keep their remeshed and retopologized meshes (and then their hard-edge lists).
    void SetInputMergedMesh(const MNMesh& mesh, LinearShape* shape, const Matrix3& nodeTransform, bool splitElements,
                            bool centreElements, bool resetAllLevels);
    // Local and world areas of every element's input mesh (0 without one).
    void ComputeSurfaceArea(const Matrix3& nodeTransform);

    // ---- hard edges ----

    // One entry per edge: the cosine of the angle between the unit normals of its two faces, clamped to
    // [-1, 1]; -FLT_MAX for dead edges and edges without a second face.
    static void ComputeMeshEdgeAngleCosines(std::vector<float>& out, MNMesh& mesh);
    // Brings the element's lists up to date; true when anything was rebuilt.
    bool BuildHardEdgeLists(int element);
    // Rebuilds the angle source when only it is outdated; true when it did.
    bool UpdateAngleHardEdgeLists(int element);
    // Degrees; clamped to [0, 180]. A change above 1.1920929e-7 rad marks every element's angle list outdated.
    void SetHardEdgeAngle(float degrees);
    float GetHardEdgeAngle() const { return mHardEdgeAngle; }
    HardEdgePipelineComputeStatusType GetHardEdgeStatus(int element) const;
    // Brings the lists up to date and hands out views of the seven edge-index lists (null and 0 when empty);
    // a mapChannel inside the channel offsets narrows the UV-seam list to that channel's run. The views
    // stay valid until the lists change. Returns what BuildHardEdgeLists returned.
    bool GetHardEdgeLists(const int** lists, unsigned* counts, int mapChannel, int element);
    // The same for the vertex-pair lists (smaller vertex index first).
    bool GetHardEdgeVertexPairLists(const std::pair<int, int>** lists, unsigned* counts, int mapChannel, int element);
    // Per edge of the hard-edge mesh: dihedral angle, -FLT_MAX without two faces (as last built).
    const std::vector<float>& GetEdgeAngles(int element) const;
    const std::vector<float>& GetInputEdgeCosines(int element) const;
    // Start of each map channel's run in the UV-seam list, plus the end (as last built).
    const std::vector<std::int64_t>& GetUVSeamChannelOffsets(int element) const;
    // Auto-smooths the element's retopologized mesh with a threshold from the mean angle of the hard edges
    // of the chosen sources (less 10 degrees, within 30 .. 180 degrees). Nothing without both meshes.
    void AutoSmoothRetopologizedMesh(const bool* sources, int mapChannel, int element);

    // ---- remesh spacing ----

    // Target edge length for the mesh-repair remesh of an element's input from its constrained edges
    // (indices into the input mesh's edges; repeats count once): the geometric mean of the mean distance
    // between nearly parallel constrained edges met within `rings` steps (A) and the root of the mean area of
    // faces holding a constrained corner sharper than `angleDegrees` (B), each times `factor`; one of them
    // alone when the other met nothing. Always within [lengthScale x minFactor, lengthScale]; lengthScale
    // without constrained edges or without an input mesh.
    float ComputeTargetRemeshSpacingFromConstrainedEdges(const Tab<int>& edges, int element, float lengthScale, int rings,
                                                         int minFaceEdges, float angleDegrees, float factor,
                                                         float minFactor) const;

    // How far apart the element's hard-edge lines (edges of its input mesh) run where they are closest:
    // over the input's triangles with one side on a line and the opposite corner on another line (joined to
    // that side by two sides off the lines), the distance of that corner to that side, taken at the
    // lowest twentieth of those distances. FLT_MAX when no triangle has that shape or without an input mesh.
    float ComputeHardEdgeLineSpacing(const Tab<int>& hardEdges, int element) const;
    // The face target the preprocessing route's remesh is asked for when it keeps the hard edges
    // (keepLines). Its edge length is the root of the element's area over the target. Where the element's
    // hard-edge lines lie closer than that (ComputeHardEdgeLineSpacing), the target is raised so that the
    // edge length becomes half that spacing, so that a band between two close lines holds vertices inside
    // rather than slivers from line to line: down to an eighth of the first edge length (64 times the
    // target) where half the spacing reaches that; where it does not, the lines lie closer than such a
    // remesh separates and the edge length stops at a quarter (16 times the target). The target itself
    // otherwise.
    int ComputePreprocessTargetForHardEdges(const Tab<int>& hardEdges, int element, int target, bool keepLines) const;

    // ---- attribute transfer onto the retopologized mesh ----

    // For an element retopologized by the engine that keeps attributes (transfer true): carries material
    // ids, smoothing groups, specified normals, vertex colours (with colourFlag) and UVW channel mapChannel
    // (with uvSeamFlag) from the element's remeshed mesh (else its input) onto its retopologized mesh; with
    // remeshFlag and colourFlag the remeshed mesh first takes the input's colours. Missing data is skipped.
    void UpdateRetopologizedMeshAttributes(int element, bool transfer, bool remeshFlag, bool uvSeamFlag, int mapChannel,
                                           bool colourFlag);
    // Each target face takes the material id and smoothing group of the source face under its centroid.
    static void UpdateRetopologizedFaceMaterialIDandSMGroup(MNMesh& target, const MNMesh& source,
                                                            const std::vector<RetopologyHelpers::FaceCornerMapping>& mapping);
    // Each target corner takes the normal of the nearest corner of the source triangle under it: explicit
    // normals are copied, otherwise the corner's specified flag follows the source's. Source normal ids
    // outside the source's normals are skipped like missing ones.
    static void UpdateRetopologizedNormals(MNMesh& target, MNMesh& source,
                                           const std::vector<RetopologyHelpers::FaceCornerMapping>& mapping);
    // Channels -2, -1, 0 (alpha averaged to grey), values clipped to the source island under each face.
    static void UpdateMeshVertexColors(MNMesh& target, const MNMesh& source, const RTK::MeshTopology& topology,
                                       const std::vector<RetopologyHelpers::FaceCornerMapping>& mapping);
    // The one UVW channel given (nothing when it is outside the source's live channels).
    static void UpdateRetopologizedUVWData(MNMesh& target, const MNMesh& source, const RTK::MeshTopology& topology,
                                           const std::vector<RetopologyHelpers::FaceCornerMapping>& mapping,
                                           int channel);
    // Level copies; both return true.
    bool CopyRemeshedToRetopologized(int element);
    bool CopyRetopologizedToRemeshed(int element);

    // ---- remesh stage ----

    // Remeshes one element through one of the three routes of its remesh interface (created on first use)
    // into its remeshed mesh and answers the route's status: 0 done, 1 nothing to do (also without an input
    // mesh), 2 failed (the remeshed mesh is dropped), 3 cancelled (an older remeshed mesh stays). sources:
    // the seven hard-edge source flags; angleDegrees: edges sharper than this are flagged for the angle
    // source (180: none); mapChannel: the UV-seam channel or -1. Engine 5 takes the volume route; otherwise
    // forcePreprocess, or no constrained edge with 2 x target not above the input's triangles, takes the
    // preprocessing route, and everything else the mesh-repair route. showPrompt puts the route's text on
    // the host's prompt line while it runs. density scales the triangles asked of the preprocessing and
    // mesh-repair routes (another try after a failed map asks for another density).
    int UpdateRemeshedMesh(const bool* sources, int element, int target, int engine, float voxelSize,
                           float angleDegrees, int mapChannel, bool propagate, bool forcePreprocess,
                           float regularity, float threshold, bool capByFaceCount, bool includeBoundary,
                           bool showPrompt, float density = 1.0f);

    // ---- retopology jobs (each element's editor) ----

    using JobInfoCallback = std::function<void(RTK::RetopologyEditor::JobInfo)>;

    // A new editor for the element (the old one, if any, is deleted) with automatic recomputation off.
    void CreateRetopologyEditor(int element);
    // Engine settings; each creates the element's editor when it has none, selects the engine and hands the
    // clamped values on (values equal to the editor's change nothing). Degrees for the crease angle.
    void SetVerrixParameters(int target, float tolerance, int refinementLevel, float regularity, float adaptivity,
                             float anisotropy, bool journalOn, const std::string& journalFolder, int element);
    void SetOstaraParameters(int target, bool pureQuad, bool extrinsic, bool alignToBoundaries, bool useSharpCreases,
                             float creaseAngleDegrees, int smoothingIterations, bool deterministic, int element);
    void SetVelundParameters(int target, bool sharpEdges, bool alignToBoundaries, bool adaptive, int element);
    // Target and face-target switch only; the editor keeps the engine it had.
    void SetPreprocessOnlyParameters(int target, int element);
    // Hands the editor the element's topology when it is stale, replaces the editor's hard edges by the
    // pairs of the chosen sources (map channel narrows the UV seams), installs the callback (progress at
    // most every 0.25 s) and requests a retopology of what is out of date. False without an editor.
    bool StartRetopology(const JobInfoCallback& callback, const bool* sources, int mapChannel, int element);
    // True while a job of the element's editor runs or waits; false without an editor.
    bool IsRetopologyJobRunning(int element) const;
    // One scheduler tick of the element's editor (nothing without one).
    void UpdateRetopologyJobs(int element);
    void AbortRetopology(int element);
    // Copies the editor's last result into the element's retopologized mesh (created when absent). False,
    // nothing changed, without an editor.
    bool CopyRetopologyResult(int element);
    bool UsesHardEdges(int element) const;
    // Faces of the editor's input when it is all triangles, else 0; 0 without an editor.
    int GetEditorInputTriangleCount(int element) const;
    // The element's editor or null (owned by this object).
    RTK::RetopologyEditor* GetRetopologyEditor(int element) const;

    // ---- scene chunks ----

    // Writes the remeshed and retopologized levels: chunk 1 (2) with one sub-chunk per element mesh, id the
    // element index, then chunk 4 (5) with the whole mesh when the level stored no element mesh. A level
    // with a mesh at an element index above 65535 is stored as its whole mesh only (the existing one, or
    // merged from the elements for the save), so no 16-bit id wraps. Returns the first failing mesh save.
    IOResult Save(ISave* isave) const;
    // Resets everything, then reads the chunks above. Chunks are untrusted: every loaded mesh is checked
    // (face, map and normal lists match their degrees; every index names an entry of its table) before it
    // is kept. A failing mesh or stream gives IO_ERROR with the reason, naming level and element, recorded
    // on the stream; what was read before stays. Unknown chunk ids are skipped.
    IOResult Load(ILoad* iload);

private:
    void CheckElement(int element) const;
    void BuildMergedMesh(int level, bool restoreOffsets, MNMesh& whole) const;
    void MarkHardEdgeMeshChanged(int element);
    void DeleteEditors();
    RTK::RetopologyEditor& EnsureEditor(int element);

    int mElementCount = 0;
    Tab<HardEdgePipelineComputeStatusType> mHardEdgeStatus;
    std::vector<std::vector<int>> mHardEdgeLists[kHardEdgeSourceCount];
    std::vector<std::vector<std::pair<int, int>>> mHardEdgePairs[kHardEdgeSourceCount];
    std::vector<std::vector<std::int64_t>> mUVSeamChannelOffsets;
    float mHardEdgeAngle = 3.1415927f;
    Tab<float> mLocalSurfaceArea;
    Tab<float> mWorldSurfaceArea;
    Tab<float> mRemeshAngle;
    std::vector<std::vector<float>> mEdgeAngles;
    std::vector<std::vector<float>> mInputEdgeCosines;
    Tab<Point3> mElementOffsets;
    BitArray mRetopologyValid;
    BitArray mEditorInputStale;
    BitArray mRemeshFollowsCloseLines;
    Tab<LinearShape*> mSeamShapes;
    MNMesh* mWholeMeshes[kLevelCount] = {nullptr, nullptr, nullptr};
    Tab<MNMesh*> mElementMeshes[kLevelCount];
    Tab<RemeshInterface*> mRemeshInterfaces;
    Tab<RTK::RetopologyEditor*> mEditors;
    INode* mNode = nullptr;
};
