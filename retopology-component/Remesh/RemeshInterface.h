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
#include <vector>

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

    // The processed input, read by the routes' mesh hand-over.
    const MNMesh* GetInputMesh() const { return inputMesh; }
    const Tab<int>& GetFaceTriangleOffsets() const { return faceTriangleOffsets; }
    const Tab<int>& GetTriangleFaces() const { return triangleFaces; }
    const Tab<int>& GetTriangleCorners() const { return triangleCorners; }
    const Tab<int>& GetTriangleSides() const { return triangleSides; }
    const std::vector<std::vector<std::vector<int>>>& GetCornerTriangles() const { return cornerTriangles; }
    const std::vector<std::vector<std::vector<int>>>& GetCornerTrianglePositions() const
    {
        return cornerTrianglePositions;
    }
    const Tab<int>& GetVertexCorners() const { return vertexCorners; }
    const Tab<int>& GetVertexCornerOffsets() const { return vertexCornerOffsets; }
    const Tab<int>& GetMapOffsets() const { return mapOffsets; }
    const Tab<int>* GetConstrainedEdgeListArray() const { return constrainedEdgeLists; }
    const RemeshParameters* GetLastParameters() const { return lastParameters.get(); }

private:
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
    std::vector<std::vector<std::vector<int>>> cornerTriangles;
    std::vector<std::vector<std::vector<int>>> cornerTrianglePositions;
    float meanEdgeLength = 0.0f;
    const LinearShape* guideCurves = nullptr;
    MNMesh* inputMesh = nullptr;
    std::unique_ptr<RemeshParameters> lastParameters;
};
