/*
 * Splits triangles enclosed by constrained edges and edges caught between constraints, and
 * measures connectivity by a flood fill over faces. Refinement runs in two passes, faces before
 * edges, each bounded by the element count at its start, so a pass does not visit the elements it
 * appends. The tests read boundary and feature state from the mesh as it stands, so the feature
 * bits cleared on new edges decide what later tests see. A given cross field performs the splits;
 * otherwise the mesh is split directly.
 */
#include "Verrix/IGM/ConstraintRefinement.hh"

#include "Verrix/IGM/CrossField.hh"
#include "Verrix/Progress/Context.hh"

#include <vector>

namespace IGM {

namespace {

using Mesh = Verrix::TriMesh;

// DELETED or HIDDEN: passed over by the refinement's passes.
constexpr unsigned int PASSED_OVER = 1u | 8u;

bool passed_over(const Mesh& _mesh, Mesh::FaceHandle _fh) { return (_mesh.status(_fh).bits() & PASSED_OVER) != 0; }
bool passed_over(const Mesh& _mesh, Mesh::EdgeHandle _eh) { return (_mesh.status(_eh).bits() & PASSED_OVER) != 0; }

bool constrained(const Mesh& _mesh, Mesh::EdgeHandle _eh)
{
    return _mesh.is_boundary(_eh) || _mesh.status(_eh).feature();
}

// The split copies the split edge's status to every new edge; only the two halves of the edge keep it.
void clear_cross_features(Mesh& _mesh, Mesh::VertexHandle _vh, Mesh::VertexHandle _a, Mesh::VertexHandle _b)
{
    // Besides a and b, the new vertex has one neighbour per adjacent face, the corner opposite the
    // split edge: two inside the mesh, one at a boundary.
    for (auto h : _mesh.voh_range(_vh)) {
        const auto to = _mesh.to_vertex_handle(h);
        if (to != _a && to != _b)
            _mesh.status(_mesh.edge_handle(h)).set_feature(false);
    }
}

} // namespace

bool is_constrained_vertex(const Mesh& _mesh, Mesh::VertexHandle _vh)
{
    for (auto eh : _mesh.ve_range(_vh))
        if (constrained(_mesh, eh))
            return true;
    return false;
}

bool has_two_constrained_edges(const Mesh& _mesh, Mesh::HalfedgeHandle _h)
{
    // A boundary halfedge has no face; its next links follow the hole, not a triangle.
    if (_mesh.is_boundary(_h))
        return false;
    const auto h1 = _mesh.next_halfedge_handle(_h);
    const auto h2 = _mesh.next_halfedge_handle(h1);
    return constrained(_mesh, _mesh.edge_handle(h1)) && constrained(_mesh, _mesh.edge_handle(h2));
}

int split_constrained_elements(Mesh& _mesh, CrossField* _cross_field)
{
    Progress::checkpoint();
    int splits = 0;

    // Faces go first because in a triangle with three constrained edges each edge would pass the
    // closing test below and be split. After the centroid split each part holds just one
    // constrained edge.
    const std::size_t face_count = _mesh.n_faces();
    for (std::size_t i = 0; i < face_count; ++i) {
        const Mesh::FaceHandle fh(static_cast<int>(i));
        if (passed_over(_mesh, fh))
            continue;
        bool all = true;
        Mesh::Point centroid(0.0, 0.0, 0.0);
        int corners = 0;
        for (auto h : _mesh.fh_range(fh)) {
            all = all && constrained(_mesh, _mesh.edge_handle(h));
            centroid += _mesh.point(_mesh.to_vertex_handle(h));
            ++corners;
        }
        if (!all)
            continue;
        Progress::checkpoint();
        if (_cross_field != nullptr) {
            _cross_field->split_face(fh);
        } else {
            // Edges are appended, so the indices from here on are the spokes to the centroid. With
            // their feature bits cleared the centroid has no constrained edge, and the edge pass
            // leaves the spokes alone.
            const std::size_t first_new_edge = _mesh.n_edges();
            const auto vh = _mesh.add_vertex(centroid / double(corners));
            _mesh.split_copy(fh, vh);
            for (std::size_t e = first_new_edge; e < _mesh.n_edges(); ++e)
                _mesh.status(Mesh::EdgeHandle(static_cast<int>(e))).set_feature(false);
        }
        ++splits;
    }

    const std::size_t edge_count = _mesh.n_edges();
    for (std::size_t i = 0; i < edge_count; ++i) {
        const Mesh::EdgeHandle eh(static_cast<int>(i));
        if (passed_over(_mesh, eh))
            continue;
        const auto h0 = _mesh.halfedge_handle(eh, 0);
        const auto h1 = _mesh.halfedge_handle(eh, 1);
        const auto a = _mesh.from_vertex_handle(h0);
        const auto b = _mesh.to_vertex_handle(h0);
        const bool closes_constrained = has_two_constrained_edges(_mesh, h0) || has_two_constrained_edges(_mesh, h1);
        // A free chord between two boundary vertices is the typical case. Its midpoint has no
        // constrained edge, so neither half joins two constrained vertices again.
        const bool joins_constrained =
            !constrained(_mesh, eh) && is_constrained_vertex(_mesh, a) && is_constrained_vertex(_mesh, b);
        if (!closes_constrained && !joins_constrained)
            continue;
        // An abort request surfaces here, between whole splits; the splits already made stay in
        // the mesh.
        Progress::checkpoint();
        if (_cross_field != nullptr) {
            _cross_field->split_edge(eh);
        } else {
            const auto vh = _mesh.add_vertex((_mesh.point(a) + _mesh.point(b)) * 0.5);
            _mesh.split_copy(eh, vh);
            clear_cross_features(_mesh, vh, a, b);
        }
        ++splits;
    }
    Progress::checkpoint();
    return splits;
}

int count_reachable_faces(const Mesh& _mesh, Mesh::FaceHandle _start)
{
    Progress::checkpoint();
    std::vector<char> visited(_mesh.n_faces(), 0);
    std::vector<Mesh::FaceHandle> stack {_start};
    int count = 0;
    while (!stack.empty()) {
        const auto fh = stack.back();
        stack.pop_back();
        // Faces are marked when popped, so one can be stacked twice: with faces 0, 1 and 2
        // mutually adjacent, 0 pushes 1 and 2, then 2 pushes 1 again. The second copy is dropped
        // here and not counted.
        if (visited[std::size_t(fh.idx())])
            continue;
        visited[std::size_t(fh.idx())] = 1;
        ++count;
        for (auto h : _mesh.fh_range(fh)) {
            const auto other = _mesh.opposite_face_handle(h);
            if (other.is_valid() && !visited[std::size_t(other.idx())])
                stack.push_back(other);
        }
    }
    return count;
}

bool is_single_component(const Mesh& _mesh)
{
    if (_mesh.n_faces() == 0)
        return false;
    // n_faces also counts deleted faces until garbage is collected, and those cannot be reached,
    // so the answer is meaningful on a mesh without them.
    return count_reachable_faces(_mesh, Mesh::FaceHandle(0)) == int(_mesh.n_faces());
}

} // namespace IGM
