// Verrix::Symmetry::Data: the symmetry cuts of a work mesh, kept in its symmetry slot. A cut is a set of
// boundary edges on a mirror plane; each edge belongs to at most one cut.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"

#include <map>
#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Symmetry {

class Data : public IData
{
public:
    struct Cut
    {
        // The minimum valence the cross field gives vertices inside the cut.
        int minimum_valence = 3;
        // The largest total face angle (radians) at which a vertex inside the cut is a corner: 1.01 pi/2.
        double corner_angle_limit = 1.5865042900628454;
    };

    explicit Data(const WorkMesh& _mesh) : mesh_(&_mesh) {}

    // Makes a new cut of the given work-mesh edges (an edge of an earlier cut moves to it) and returns its
    // index. Verrix::Error 68 for no edges, 54 for an edge that is not on the boundary.
    int add_cut(const std::vector<int>& _edges);
    // The cut a boundary vertex lies inside (both its boundary edges in that cut), else -1.
    int vertex_cut_index(int _vertex) const;
    // True at the ends of a cut, between two cuts or a cut and free boundary, and inside a cut where the
    // faces' total angle at the vertex is at most the cut's corner angle limit.
    bool is_cut_corner(int _vertex) const;

    const std::vector<Cut>& cuts() const { return cuts_; }
    const std::map<int, int>& edge_cuts() const { return edge_cuts_; }

private:
    int cut_of(TriMesh::EdgeHandle _edge) const;

    const WorkMesh* mesh_;
    std::vector<Cut> cuts_;
    std::map<int, int> edge_cuts_;
};

// The angle (radians, 0 to pi) at the vertex `_h` points to, between the edge back to `_h`'s start and
// the edge to the end of `_h`'s next half-edge: atan2(|a x b|, a . b), 0 when both are 0.
double sector_angle(const TriMesh& _mesh, TriMesh::HalfedgeHandle _h);

} // namespace Verrix::Symmetry
