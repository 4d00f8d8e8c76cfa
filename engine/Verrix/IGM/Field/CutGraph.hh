// The cut graph of a triangle mesh: the edges that a dual spanning tree grown from a seed face does not
// cross, cleared of dangling branches and joined to the given singular vertices by shortest edge paths.
// DiscreteVoronoiDiagram grows face cells from seed faces by centroid distance (Dijkstra over faces) and
// reports the dual tree edges along which the cells grew. Only a progress abort (Base::Error 2) is thrown.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <memory>
#include <vector>

namespace IGM {

struct FaceData
{
    int seed_index = -1;
    double distance = 3.4028234663852886e38;
    int parent_halfedge = -1;
};

class DiscreteVoronoiDiagram
{
public:
    // Adds the face properties "DVD_FP_cell_id", "DVD_FP_point" (centroids) and "DVD_FP_fdata"; the
    // destructor removes them.
    explicit DiscreteVoronoiDiagram(TriMesh& _mesh);
    ~DiscreteVoronoiDiagram();
    DiscreteVoronoiDiagram(const DiscreteVoronoiDiagram&) = delete;
    DiscreteVoronoiDiagram& operator=(const DiscreteVoronoiDiagram&) = delete;

    void add_seed(int _face) { seeds_.push_back(_face); }
    void clear_seeds();
    void compute();
    // One bit per edge: the edges through which a face was reached (a spanning forest of the dual graph).
    void tree_edges(std::vector<bool>& _edges) const;

    int cell_id(FH _f) const { return mesh_.property(cell_id_, _f); }
    const FaceData& face_data(FH _f) const { return mesh_.property(fdata_, _f); }

private:
    TriMesh& mesh_;
    OpenMesh::FPropHandleT<int> cell_id_;
    OpenMesh::FPropHandleT<Vec3> point_;
    OpenMesh::FPropHandleT<FaceData> fdata_;
    std::vector<int> seeds_;
};

namespace CutGraph {

// Fills `_cut` (one bit per edge) with the cut graph grown from `_seed_face`, joined to `_singular_vertices`
// (the first of them becomes the root when the cut is otherwise empty).
void greedy_cut_graph(TriMesh& _mesh, const std::vector<int>& _singular_vertices, std::vector<bool>& _cut, int _seed_face);
// Removes edges of `_cut` that end at a vertex with no other cut edge, repeatedly.
void remove_dangling_edges(const TriMesh& _mesh, std::vector<bool>& _cut);
// Joins every vertex of `_targets` to the cut by a shortest edge path (every edge counts 1).
void connect_to_cut_graph(const TriMesh& _mesh, const std::vector<int>& _targets, std::vector<bool>& _cut);

} // namespace CutGraph

} // namespace IGM
