// RemeshInterface: the remesh stage of one element. It takes the element's polygon mesh and guide curves
// once (SetInputMesh) and derives everything the routes read: the mean edge length, rebuilt smoothing
// groups, the corner and constrained-edge lists, and the triangulation of every face with the triangle fan
// of every face corner.
//
// The input mesh is not owned: the caller keeps it alive and unchanged while the object uses it
// (SetInputMesh may change its smoothing groups and checks its specified normals). Tab index errors raise
// ZendaSDK::Util::TabOutOfRangeException; lists built here from one well-formed mesh never do.
#pragma once

#include "RemeshHelpers.h"
#include "RemeshParameters.h"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Shape.h"
#include "ZendaSDK/Tab.h"

#include <memory>
#include <span>
#include <vector>

namespace PFG {
class CONTEXT;
class MESH;
class PFO_ADD_ATTRIBUTE;
class INDEX_MESH_OUTPUT;
class VERTEX_ATTRIBUTE_3F;
} // namespace PFG

class RemeshInterface {
public:
    enum RemeshStatus : int { Success = 0, NothingToDo = 1, Failure = 2, Cancelled = 3 };

    RemeshInterface();
    // Shares the caller's input mesh and curves; copies every derived list and the last record.
    RemeshInterface(const RemeshInterface& other);
    RemeshInterface& operator=(const RemeshInterface&) = delete;
    ~RemeshInterface();

    // Stores the mesh and processes it. edgeFlags: edges carrying any of these bits are constraint source 6;
    // hardEdgeFlags: edges carrying any of these bits are made hard first; rebuildSmoothingGroups: every
    // smooth region gets a bit of its own; ignoreUngroupedFaces: two faces without groups are smooth.
    void SetInputMesh(MNMesh* input, const LinearShape* curves, DWORD edgeFlags, DWORD hardEdgeFlags,
                      bool rebuildSmoothingGroups, bool ignoreUngroupedFaces);
    DWORD GetInputMeshOptions() const { return edgeFlags; }
    // Views into the seven lists (all sources on, list 2 of `mapChannel`), valid until the next SetInputMesh;
    // all null and 0 without an input.
    void GetConstrainedEdgeLists(const int** arrays, int* counts, int mapChannel) const;
    float GetInputLengthScale() const { return meanEdgeLength; }
    int GetInputTriangleCount() const { return triangleFaces.Count(); }

    // ---- the routes (RemeshRoutes.cc, library retopology_remesh_routes)
    //
    // Each answers NothingToDo without an input or when the request equals the last recorded one, and
    // changes `output` only on Success. The library routes and a successful volume remesh record the
    // request (library routes also after Failure); a Cancelled request runs again next time.

    // Remeshes through the mesh-repair library in passCount passes whose target lengths shrink from the
    // mean edge length to the clamped target, on a worker thread; with pollBailOut the calling thread
    // polls the host's bail-out every 10 ms and a bail-out cancels the pass. Then rebuild and relaxation.
    RemeshStatus ComputePFKRemesh(MNMesh& output, const PFKInputParameters& parameters, bool pollBailOut);
    // The preprocessing module on a worker thread (polled as above), its components rebuilt into one mesh,
    // then relaxation.
    RemeshStatus ComputeVerrixPreprocessRemesh(MNMesh& output, const VerrixPreprocessInputParameters& parameters,
                                               bool pollBailOut);
    // The host's volume remesher with voxel size parameters.targetLength, on the calling thread. A remesher
    // that refuses (answers false) and no remesher registered give Failure, record unchanged: the host's
    // remesher does not stop on a bail-out, so nothing here is a cancel.
    RemeshStatus ComputeOpenVDBRemesh(MNMesh& output, const RemeshInputParameters& parameters);

    // The processed input, read by the routes' mesh hand-over.
    const MNMesh* GetInputMesh() const { return inputMesh; }
    const Tab<int>& GetFaceTriangleOffsets() const { return faceTriangleOffsets; }
    const Tab<int>& GetTriangleFaces() const { return triangleFaces; }
    const Tab<int>& GetTriangleCorners() const { return triangleCorners; }
    const Tab<int>& GetTriangleSides() const { return triangleSides; }
    // The triangles of face `face` that touch its corner `corner`, in fan order (empty when they do not
    // form one fan from face edge to face edge), and for each the position (0, 1, 2) of the corner in it.
    std::span<const int> GetCornerTriangles(int face, int corner) const { return Fan(fanTriangles, face, corner); }
    std::span<const int> GetCornerTrianglePositions(int face, int corner) const
    {
        return Fan(fanPositions, face, corner);
    }
    const Tab<int>& GetVertexCorners() const { return vertexCorners; }
    const Tab<int>& GetVertexCornerOffsets() const { return vertexCornerOffsets; }
    const Tab<int>& GetMapOffsets() const { return mapOffsets; }
    const Tab<int>* GetConstrainedEdgeListArray() const { return constrainedEdgeLists; }
    const RemeshParameters* GetLastParameters() const { return lastParameters.get(); }

private:
    friend struct RemeshInterfaceAccess; // the route steps' tests

    // ---- routes

    // Target edge length of pass `pass` (0-based) of `passCount`, from the mean length m to the final L.
    static float PassTargetLength(float meanLength, float finalLength, int passCount, int pass);
    // The seven source flags of a library route's parameter set.
    static void RouteSourceFlags(const PFKBaseInputParameters& parameters, bool* flags);
    // The library routes' hand-over of the input with the request's flags and options; null when refused.
    PFG::MESH* HandOverRequest(PFG::CONTEXT& context, const PFKBaseInputParameters& parameters, const bool* flags,
                               int mapChannel);
    // The library routes' last steps on a rebuilt output: the flagged edges matched (unless the constraints
    // travelled as edge attributes), then relaxation.
    void FinishRouteOutput(MNMesh& output, const PFKBaseInputParameters& parameters, const bool* flags,
                           float relaxStrength, int relaxIterations, int mapChannel);
    // Rebuilds `output` from the library meshes the preprocessing gave (one mesh directly, several through
    // temporaries joined afterwards). False, output untouched, when one does not convert.
    bool BuildMeshFromPFKComponents(MNMesh& output, const std::vector<PFG::MESH*>& meshes, int mapChannel);

    // ---- hand-over to the mesh-repair library

    // Builds the library mesh of the processed input in `context` with the attributes the result must keep
    // (smoothing groups, material ids, selection, constrained or flagged edges, float vertex data, the map
    // channel's UVs and the specified normals; per-corner data as wedge values between hard edges).
    // keptTriangles: the input triangles the library kept (order not fixed). Null when the library refuses
    // the mesh or an attribute cannot be created (the result would silently lose the user's data).
    PFG::MESH* BuildPFKRemeshContext(PFG::CONTEXT& context, Tab<int>& keptTriangles, const bool* sourceFlags,
                                     int mapChannel, bool carryVertexData, bool carryFaceSelection,
                                     bool constraintsAsEdgeAttributes);
    // Each false when a creation failed.
    bool SetPFKEdgeAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags, int mapChannel,
                              const Tab<int>& keptTriangles);
    bool SetPFKFaceAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags, bool markFlaggedFaces,
                              bool carryFaceSelection, const Tab<int>& keptTriangles);
    bool SetPFKVertexAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags, int mapChannel,
                                bool carryVertexData);

    // ---- rebuild from the mesh-repair library

    // Replaces `output` by the library mesh as triangles with the attributes of the hand-over. False,
    // output untouched, when the mesh's counts exceed the int range.
    bool BuildMeshFromPFK(MNMesh& output, const PFG::MESH& mesh, int mapChannel, int vertexDataChannels);
    // Writes one value per wedge of every vertex of `mesh` (wedges bounded by the attribute's hard edges)
    // into `values` and points each face corner's slot at its wedge's value; returns the value count.
    // vertexMap: per vertex of `mesh` its library vertex id or -1.
    static int PropagatePFKVertexData(Point3* values, const Tab<int*>& cornerSlots,
                                      const PFG::VERTEX_ATTRIBUTE_3F& attribute, const Tab<int>& vertexMap,
                                      const Tab<int>& vertexCorners, const Tab<int>& vertexCornerOffsets,
                                      const PFG::INDEX_MESH_OUTPUT& view, const MNMesh& mesh);

    // ---- relaxation

    // Relaxes the rebuilt output with the vertices on the request's constrained edges fixed.
    void RelaxOutputMesh(MNMesh& output, const bool* sourceFlags, float strength, int iterations, int mapChannel);
    // Moves every movable vertex (live, with faces, not fixed) toward the area-weighted mean of its faces'
    // centres, with its map vertex (map given) and normal (normals given) in the same sweep; at most
    // `iterations` sweeps, stopping once no vertex moves by 0.001 of the box diagonal. A vertex whose faces
    // have no area stays where it is; a normal-face corner without a normal is skipped.
    static void RelaxMesh(MNMesh& mesh, const Tab<int>& vertexCorners, const Tab<int>& vertexCornerOffsets,
                          const BitArray& fixedVertices, float strength, int iterations, MNMap* map,
                          MNNormalSpec* normals);

    void Clear();
    void ProcessInputMesh(const LinearShape* curves, DWORD edgeFlags, DWORD hardEdgeFlags,
                          bool rebuildSmoothingGroups, bool ignoreUngroupedFaces);
    void PreprocessInputMeshSmoothingGroups(bool ignoreUngroupedFaces);
    void BuildFaceTriangleData();

    DWORD edgeFlags = 0;
    Tab<int> constrainedEdgeLists[RemeshHelpers::NumConstraintSources];
    Tab<int> mapOffsets;
    Tab<int> vertexCorners;
    Tab<int> vertexCornerOffsets;
    Tab<int> faceTriangleOffsets;
    Tab<int> triangleFaces;
    Tab<int> triangleCorners;
    Tab<int> triangleSides;
    // The fans of all face corners in flat lists: corner c of face j is corner faceCornerOffsets[j] + c;
    // its fan takes cornerFanSizes of that corner entries of fanTriangles and fanPositions from
    // cornerFanStarts of it. The entries of a face lie in its own block (three per triangle of the face).
    // One nested list per face and corner was 230 MB on a 1.2M-triangle input, these are 43 MB.
    std::vector<int> faceCornerOffsets;
    std::vector<int> cornerFanStarts;
    std::vector<int> cornerFanSizes;
    std::vector<int> fanTriangles;
    std::vector<int> fanPositions;
    std::span<const int> Fan(const std::vector<int>& list, int face, int corner) const
    {
        if (face < 0 || static_cast<std::size_t>(face) + 1 >= faceCornerOffsets.size() || corner < 0 ||
            corner >= faceCornerOffsets[static_cast<std::size_t>(face) + 1] - faceCornerOffsets[static_cast<std::size_t>(face)])
            ZendaSDK::Util::ThrowTabOutOfRange();
        const std::size_t at = static_cast<std::size_t>(faceCornerOffsets[static_cast<std::size_t>(face)] + corner);
        return std::span<const int>(list.data() + cornerFanStarts[at], static_cast<std::size_t>(cornerFanSizes[at]));
    }
    float meanEdgeLength = 0.0f;
    const LinearShape* guideCurves = nullptr;
    MNMesh* inputMesh = nullptr;
    std::unique_ptr<RemeshParameters> lastParameters;
};
