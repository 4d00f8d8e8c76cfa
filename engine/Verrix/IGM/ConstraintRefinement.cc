#include "Verrix/IGM/ConstraintRefinement.hh"

#include "Verrix/Progress/Context.hh"

#include <vector>

namespace IGM {

namespace {

using Mesh = Verrix::TriMesh;

bool constrained(const Mesh& _mesh, Mesh::EdgeHandle _eh)
{
    return _mesh.is_boundary(_eh) || _mesh.status(_eh).feature();
}

bool constrained(const Mesh& _mesh, Mesh::VertexHandle _vh)
{
    for (auto eh : _mesh.ve_range(_vh))
        if (constrained(_mesh, eh))
            return true;
    return false;
}

// Whether the triangle of `_h` has its two edges other than `_h`'s constrained.
bool other_two_constrained(const Mesh& _mesh, Mesh::HalfedgeHandle _h)
{
    if (_mesh.is_boundary(_h))
        return false;
    const auto h1 = _mesh.next_halfedge_handle(_h);
    const auto h2 = _mesh.next_halfedge_handle(h1);
    return constrained(_mesh, _mesh.edge_handle(h1)) && constrained(_mesh, _mesh.edge_handle(h2));
}

// The split copies the split edge's status to every new edge; only the two halves of the edge keep it.
void clear_cross_features(Mesh& _mesh, Mesh::VertexHandle _vh, Mesh::VertexHandle _a, Mesh::VertexHandle _b)
{
    for (auto h : _mesh.voh_range(_vh)) {
        const auto to = _mesh.to_vertex_handle(h);
        if (to != _a && to != _b)
            _mesh.status(_mesh.edge_handle(h)).set_feature(false);
    }
}

} // namespace

int refine_at_constraints(Mesh& _mesh)
{
    int splits = 0;

    const std::size_t face_count = _mesh.n_faces();
    for (std::size_t i = 0; i < face_count; ++i) {
        const Mesh::FaceHandle fh(static_cast<int>(i));
        if (_mesh.status(fh).deleted())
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
        const std::size_t first_new_edge = _mesh.n_edges();
        const auto vh = _mesh.add_vertex(centroid / double(corners));
        _mesh.split_copy(fh, vh);
        for (std::size_t e = first_new_edge; e < _mesh.n_edges(); ++e)
            _mesh.status(Mesh::EdgeHandle(static_cast<int>(e))).set_feature(false);
        ++splits;
    }

    const std::size_t edge_count = _mesh.n_edges();
    for (std::size_t i = 0; i < edge_count; ++i) {
        const Mesh::EdgeHandle eh(static_cast<int>(i));
        if (_mesh.status(eh).deleted())
            continue;
        const auto h0 = _mesh.halfedge_handle(eh, 0);
        const auto h1 = _mesh.halfedge_handle(eh, 1);
        const auto a = _mesh.from_vertex_handle(h0);
        const auto b = _mesh.to_vertex_handle(h0);
        const bool closes_constrained = other_two_constrained(_mesh, h0) || other_two_constrained(_mesh, h1);
        const bool joins_constrained = !_mesh.is_boundary(eh) && !_mesh.status(eh).feature() &&
                                       constrained(_mesh, a) && constrained(_mesh, b);
        if (!closes_constrained && !joins_constrained)
            continue;
        Progress::checkpoint();
        const auto vh = _mesh.add_vertex((_mesh.point(a) + _mesh.point(b)) * 0.5);
        _mesh.split_copy(eh, vh);
        clear_cross_features(_mesh, vh, a, b);
        ++splits;
    }
    return splits;
}

bool is_single_component(const Mesh& _mesh)
{
    if (_mesh.n_faces() == 0)
        return false;
    Progress::checkpoint();
    std::vector<char> reached(_mesh.n_faces(), 0);
    std::vector<Mesh::FaceHandle> stack {Mesh::FaceHandle(0)};
    reached[0] = 1;
    std::size_t count = 1;
    while (!stack.empty()) {
        const auto fh = stack.back();
        stack.pop_back();
        for (auto h : _mesh.fh_range(fh)) {
            const auto other = _mesh.opposite_face_handle(h);
            if (other.is_valid() && !reached[other.idx()]) {
                reached[other.idx()] = 1;
                ++count;
                stack.push_back(other);
            }
        }
    }
    return count == _mesh.n_faces();
}

} // namespace IGM
