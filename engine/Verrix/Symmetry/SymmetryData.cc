/*
 * Keeps the cuts in a vector and, in a map from edge index to cut index, which cut owns each edge.
 * The vertex queries look up the two boundary edges that meet at a vertex and compare their cuts.
 * They rely on OpenMesh giving a boundary vertex an outgoing half-edge that is itself on the
 * boundary, so that its predecessor is the other boundary edge.
 */
#include "Verrix/Symmetry/SymmetryData.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"

#include <cmath>

namespace Verrix::Symmetry {

double sector_angle(const TriMesh& _mesh, TriMesh::HalfedgeHandle _h)
{
    const auto centre = _mesh.point(_mesh.to_vertex_handle(_h));
    const auto a = _mesh.point(_mesh.from_vertex_handle(_h)) - centre;
    const auto b = _mesh.point(_mesh.to_vertex_handle(_mesh.next_halfedge_handle(_h))) - centre;
    const double sine = OpenMesh::cross(a, b).norm();
    const double cosine = OpenMesh::dot(a, b);
    return sine == 0.0 && cosine == 0.0 ? 0.0 : std::atan2(sine, cosine);
}

int Data::add_cut(const std::vector<int>& _edges)
{
    if (_edges.empty())
        throw Error(68);
    const int k = static_cast<int>(cuts_.size());
    cuts_.push_back(Cut());
    for (int edge : _edges) {
        if (!mesh_->mesh.is_boundary(TriMesh::EdgeHandle(edge)))
            throw Error(54);
        // Assignment overwrites an earlier owner. A cut that loses its edges this way keeps its
        // place in cuts_, so the indices already handed out stay valid.
        edge_cuts_[edge] = k;
    }
    return k;
}

int Data::cut_of(TriMesh::EdgeHandle _edge) const
{
    const auto found = edge_cuts_.find(_edge.idx());
    return found == edge_cuts_.end() ? -1 : found->second;
}

int Data::vertex_cut_index(int _vertex) const
{
    const TriMesh& mesh = mesh_->mesh;
    const auto h = mesh.halfedge_handle(TriMesh::VertexHandle(_vertex));
    if (!h.is_valid() || !mesh.is_boundary(h))
        return -1;
    const int a = cut_of(mesh.edge_handle(h));
    if (a == -1)
        return -1;
    return a == cut_of(mesh.edge_handle(mesh.prev_halfedge_handle(h))) ? a : -1;
}

bool Data::is_cut_corner(int _vertex) const
{
    const TriMesh& mesh = mesh_->mesh;
    const auto h = mesh.halfedge_handle(TriMesh::VertexHandle(_vertex));
    if (!h.is_valid() || !mesh.is_boundary(h))
        return false;
    const int a = cut_of(mesh.edge_handle(h));
    const int b = cut_of(mesh.edge_handle(mesh.prev_halfedge_handle(h)));
    // Covers both a cut meeting free boundary, where one side is -1, and two different cuts
    // meeting.
    if (a != b)
        return true;
    if (a == -1)
        return false;
    // The faces around v: from the opposite of h round to h's previous half-edge, each incoming half-edge
    // giving the sector at v.
    double total = 0.0;
    // Each step crosses to the next face around the vertex and stops at the boundary half-edge on
    // the far side. A square corner split into two 45 degree sectors totals about 1.571, within
    // the default limit of 1.5865; a straight side totals about 3.142 and exceeds it.
    for (auto in = mesh.opposite_halfedge_handle(h); !mesh.is_boundary(in);
         in = mesh.opposite_halfedge_handle(mesh.next_halfedge_handle(in)))
        total += sector_angle(mesh, in);
    return total <= cuts_[static_cast<std::size_t>(a)].corner_angle_limit;
}

} // namespace Verrix::Symmetry
