// Copies elements (lists of faces) of one polygon mesh into meshes of their own, giving what the host's
// DetachElementToObject gives for the same faces marked (face flag `markFlag` set on them, source kept):
// vertices renumbered in index order, the map vertices and normals the faces use in their order, vertex
// data, vertex and face flags, filled in (and ordered) when the source is. Unlike the host's call, which
// scans the whole source per element, each extraction takes time proportional to the element's own faces
// and corners (plus sorting its vertices), so thousands of elements stay linear.
#pragma once

#include <ZendaSDK/ZendaAPI.h>

#include <vector>

class MNMesh;

class RetopologyElementExtractor {
public:
    // The source must stay unchanged while the extractor is used.
    explicit RetopologyElementExtractor(const MNMesh& source);

    // Replaces `out` by the element made of `faces` (source face indices; dead faces and faces with a corner
    // outside the vertex array are left out, as the host leaves them). The extracted faces carry markFlag.
    void Extract(const std::vector<int>& faces, DWORD markFlag, MNMesh& out);

private:
    const MNMesh& mSource;
    // Scratch maps from source index to element index, -1 between calls.
    std::vector<int> mVertexMap;
    std::vector<std::vector<int>> mMapVertexMap; // per channel mp + 2
    std::vector<int> mNormalMap;
};
