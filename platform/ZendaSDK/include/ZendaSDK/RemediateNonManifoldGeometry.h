// Non-manifold remediation of a face list: finds edges with more than two faces and vertices whose faces
// form more than one fan, and splits them.
//
// The face list is given as corner vertices (every corner of every face, face after face) and face starts
// (one entry per face and a final one holding the corner count); faces are numbered by their position in
// that list. Edges are the undirected vertex pairs of consecutive corners. An edge with more than two face
// sides counts as non-manifold and its sides stay apart; on every other edge two sides pair (by opposite
// direction first, else whatever their directions: faces that disagree on orientation are still joined,
// and orientation is no defect); a side left unpaired becomes a border edge of its own. With the edges
// paired, a vertex whose corners form more than one fan counts as non-manifold: its first fan (the one
// holding its earliest corner) keeps it, every other fan gets a copy, copies appended after the old
// vertices in vertex order, then fan order. The faces of a non-manifold edge so end on split edges of at
// most two faces each, and those pair as any other edge. The findings depend on the faces, not on their
// order; only which fan keeps a vertex follows the order. Corners on a vertex index
// outside 0..vertexCount-1 keep it and take no part in fans; their edges stay border edges.
//
// The spans must outlive the object. Const getters are safe to call from several threads at once; they
// read what the last Find... or Remediate... call computed (both compute the same answers: the caller
// decides whether to apply them).
#pragma once

#include "ZendaSDK/Span.h"
#include "ZendaSDK/ZendaAPI.h"

#include <cstddef>
#include <memory>

namespace ZendaSDK {

class ZENDA_API RemediateNonManifoldGeometry {
public:
    // The bool changes nothing.
    RemediateNonManifoldGeometry(geo::span<const int> cornerVertices, geo::span<const int> faceStarts,
                                 int vertexCount, bool unused = false);
    ~RemediateNonManifoldGeometry();
    RemediateNonManifoldGeometry(const RemediateNonManifoldGeometry&) = delete;
    RemediateNonManifoldGeometry& operator=(const RemediateNonManifoldGeometry&) = delete;

    // Counts of non-manifold vertices and edges. A face-start list that is not ascending or points outside
    // the corner list gives no faces (both counts 0, nothing split).
    void FindNonManifoldEdgesAndVertices(std::size_t& nonManifoldVertices, std::size_t& nonManifoldEdges);
    // The same, and the split answers below describe the repaired mesh.
    void RemediateNonManifoldEdgesAndVertices(std::size_t& nonManifoldVertices, std::size_t& nonManifoldEdges);

    // The non-manifold vertices in ascending order.
    geo::span<const int> GetDetectedNonManifoldVertexIndices() const;
    // Vertex count after splitting: old vertices keep their indices, copies follow.
    int GetNumberOfManifoldVertices() const;
    // The old vertex a vertex copies (itself for an old vertex; -1 outside the range).
    int GetSourceVertex(std::size_t vertex) const;
    // The face's corner vertices after splitting (null outside the face range).
    const int* GetManifoldVerticesForFace(std::size_t face) const;
    std::size_t GetNumberOfManifoldEdges() const;
    // Four ints: first face, second face (-1 for a border edge), the edge's corner in the first face (the
    // corner it leaves from), its corner in the second face (-1 for a border edge). Null outside the range.
    const int* GetEdgeDataforManifoldEdge(int edge) const;
    // Faces around a vertex after splitting in fan order (each face's corner at the vertex is followed,
    // counter-clockwise, by the face across its entering edge; an open fan starts at the face whose leaving
    // edge is a border edge; past a face that runs the other way the walk goes on across that face's
    // leaving edge), and the vertex's corner in each. Empty outside the range.
    geo::span<const int> GetFacesAtVertex(int vertex) const;
    geo::span<const int> GetFaceCornersAtVertex(int vertex) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace ZendaSDK
