// Topology repair around one small face of a polygon mesh: a collapsed face (a sliver whose edges all run
// along one line, out along one side and back along the other, apart from edges that are practically
// points) is removed and its two sides are stitched together; the edges that became practically
// zero-length are welded, spur edges removed and the touched faces retriangulated.
//
// The members are also the building blocks of that repair and usable alone. All of them need a filled-in
// mesh (edges and per-vertex edge and face lists). Elements whose stored indices point outside their
// arrays are skipped, never read through.
#pragma once

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Tab.h>

#include <set>
#include <unordered_map>
#include <vector>

class PolyMeshValidationHelper {
public:
    // Which end of an edge a vertex is.
    enum EdgeVertexType : int { FirstVertex = 0, SecondVertex = 1 };

    // The repair of `face`; tolerance t gives the collinearity cosine 1 - t (the small-face repair passes
    // its area ratio). Map channels are every live channel of the mesh, -2 upwards.
    PolyMeshValidationHelper(MNMesh& mesh, int face, float tolerance);

    // When the face is a collapsed face: hides and removes it and stitches its sides, welds what became
    // zero-length, removes spurs and retriangulates the touched faces. True when a face was removed; false
    // (mesh unchanged) when the face is not collapsed.
    bool RemoveCollapsedConnectingFaces();

    // Removes the listed faces that carry the hidden flag (16) and are live, with edges left without faces
    // and vertices left without edges and faces. True when at least one face was removed.
    bool RemoveHiddenFaces(const Tab<int>& faces);
    // Removes spur edges (an edge a face walks out along and back, or two open edges to a vertex used by
    // nothing else) of the listed live faces.
    void RemoveSpurEdges(const Tab<int>& faces);
    // Welds every live edge of the set that is shorter than 10 x 1.1920929e-4 times the mean length of the
    // edges around it: the edges of its two faces (useFaceEdges) or of its two vertices.
    void WeldZeroLengthEdges(const std::set<int>& edges, bool useFaceEdges);
    // Puts `keep` in place of `remove` in every edge and face of `remove`, which dies. False, with nothing
    // changed, when the two share an edge (or either index is bad).
    bool ReplaceVertex(int keep, int remove);
    // Appends to `edges` (and its corners' start and end parameters along `direction` from `origin`,
    // divided by `scale`) the one run of the face's edges that runs along the line; nothing when the face
    // has no such run or several. borderOnly keeps only open edges; clip keeps only corners whose
    // parameters overlap (0, 1).
    void FindCollinearFaceEdgeSequence(Tab<int>& edges, Tab<float>& startParams, Tab<float>& endParams, int face,
                                       const Point3& direction, const Point3& origin, float scale, bool borderOnly,
                                       bool clip);
    // Splits the edge at `vertex` (which gains the edge's first face and both halves). With atSecondEnd
    // the old edge keeps its first end and the new edge takes the second; otherwise the other way round.
    // Map channels get an interpolated map vertex and specified normals a new corner. Returns the new
    // edge, or -1 (nothing changed) for a bad or dead edge, a bad vertex or an edge without a face.
    int InsertVertexInEdge(int edge, int vertex, bool atSecondEnd);
    // Folds open edge `drop` into open edge `keep`: keep gains drop's face as its second face, drop dies.
    void MergeOpenEdges(int keep, int drop);

    // One side of a collapsed face, in the face's corner order: per edge its start and end vertex (as the
    // face ran them) and parameters.
    struct Side {
        std::vector<int> edges, from, to;
        std::vector<float> start, end;
    };
    // Stitches side a (walked forward) to side b (walked backward, parameters mirrored to 1 - p). Split
    // edges and their new halves join `welds`; faces of split edges join `touched` (once, by `touchedBits`).
    void ZipCollinearSides(const Side& a, const Side& b, std::set<int>& welds, Tab<int>& touched,
                           BitArray& touchedBits);

    float CollinearityCosine() const { return mCollinearCos; }
    static constexpr float kLengthEpsilon = 1.1920929e-4f;

private:
    int resolve(int vertex) const;
    void touch(int face, Tab<int>& touched, BitArray& bits);

    int mGrain = 10000;
    float mCollinearCos;
    float mLengthEps = kLengthEpsilon;
    int mInvalid = -1;
    Tab<int> mFaces;
    Tab<int> mCorners;
    Tab<int> mMapChannels;
    MNMesh* mMesh;
    std::unordered_map<int, int> mMerged; // vertex -> the vertex it was welded or replaced into
};
