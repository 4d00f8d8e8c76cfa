/*
 * Computes and trims per-edge flags that mark where a triangle mesh is cut open. The flags come
 * either from a parametrization, where its transition across an edge is not the identity, or from
 * a flood over the faces that uncuts each edge it crosses. Pruning works on flags already set and
 * removes chains with a loose end. The flood and the pruning finish by recording the flags in a
 * checksum when one is active.
 */
#include "Verrix/IGM/CutGraphFloods.hh"

#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Verrix/IGM/UVQualityChecks.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"

#include <cmath>
#include <deque>
#include <queue>
#include <vector>

namespace IGM {

namespace {

void record_flags(const TriMesh& _mesh, CutFlags _cut)
{
    const Test::Checksum::Object* checksum = spanning_tree_checksum();
    if (checksum && Test::Checksum::run_level() >= checksum->level())
        record_edge_flags_checksum(*checksum, _mesh, _cut);
}

} // namespace

void mark_seam_edges(const ConstUVMeshAccessor& _uv, CutFlags _cut)
{
    // The flags live in the mesh as an edge property, so const is cast away to write them; nothing
    // else is changed.
    TriMesh& mesh = const_cast<TriMesh&>(_uv.mesh());
    for (EH e : mesh.all_edges()) {
        if (skipped(mesh, e))
            continue;
        // Cleared before the face test, so boundary edges end up uncut, while skipped edges keep
        // their old flag.
        mesh.property(_cut, e) = 0;
        if (!has_two_faces(mesh, e))
            continue;
        TransitionFunction t;
        _uv.transition(t, mesh.halfedge_handle(e, 0));
        // Written as a negated "is identity" test, so a NaN shift also counts as a seam.
        if (!(t.rotation == 0 && std::fabs(t.tu) < 1e-6 && std::fabs(t.tv) < 1e-6))
            mesh.property(_cut, e) = 1;
    }
}

void spanning_tree_cut_graph(TriMesh& _mesh, OpenMesh::HPropHandleT<int> _priority, CutFlags _cut,
                             const std::function<void(HH)>& _crossed)
{
    Progress::checkpoint();
    if (_mesh.n_faces() == 0)
        return;
    // Starts with every two-sided edge cut. The flood uncuts one edge per newly reached face, so
    // the uncut edges form a tree over the faces.
    for (EH e : _mesh.all_edges())
        if (!skipped(_mesh, e))
            _mesh.property(_cut, e) = has_two_faces(_mesh, e) ? 1 : 0;

    // The visited flags as a temporary face property, removed on every way out.
    struct Visited
    {
        TriMesh& mesh;
        OpenMesh::FPropHandleT<bool> flags;
        explicit Visited(TriMesh& _m) : mesh(_m)
        {
            mesh.add_property(flags);
            for (FH f : mesh.all_faces())
                mesh.property(flags, f) = false;
        }
        ~Visited() { mesh.remove_property(flags); }
    } visited(_mesh);

    const std::vector<int>& priority = _mesh.property(_priority).data_vector();
    // std::priority_queue pops the largest element: a ranks below b when b should come first.
    auto later = [&priority](int _a, int _b) {
        // Halfedges with priority -1 come first, and within each group the larger index: 5 with
        // -1, then 12 and 9 without.
        const bool a_first = priority[_a] == -1, b_first = priority[_b] == -1;
        if (a_first != b_first)
            return b_first;
        return _a < _b;
    };
    std::priority_queue<int, std::vector<int>, decltype(later)> heap(later);
    // Only faces connected to face 0 are reached; elsewhere the two-sided edges stay cut.
    const FH f0(0);
    _mesh.property(visited.flags, f0) = true;
    HH h = _mesh.halfedge_handle(f0);
    for (int i = 0; i < 3; ++i, h = _mesh.next_halfedge_handle(h))
        heap.push(h.idx());
    while (!heap.empty()) {
        const HH g(heap.top());
        heap.pop();
        const HH o = _mesh.opposite_halfedge_handle(g);
        const FH f = _mesh.face_handle(o);
        // A face may have been reached through another edge since this halfedge was pushed, so the
        // test belongs here, at the pop.
        if (!_mesh.face_handle(g).is_valid() || !f.is_valid() || _mesh.property(visited.flags, f))
            continue;
        _mesh.property(visited.flags, f) = true;
        // Called once for each face except the first, with the halfedge inside the new face and
        // before its edge is uncut.
        _crossed(o);
        _mesh.property(_cut, _mesh.edge_handle(g)) = 0;
        const HH n1 = _mesh.next_halfedge_handle(o);
        heap.push(n1.idx());
        heap.push(_mesh.next_halfedge_handle(n1).idx());
    }
    record_flags(_mesh, _cut);
}

void prune_cut_graph(TriMesh& _mesh, CutFlags _cut, const std::function<bool(VH)>& _keep)
{
    Progress::checkpoint();
    std::deque<int> queue;
    for (EH e : _mesh.all_edges())
        if (!skipped(_mesh, e) && _mesh.property(_cut, e) != 0)
            queue.push_back(e.idx());
    while (!queue.empty()) {
        const EH e(queue.front());
        queue.pop_front();
        for (int side = 0; side < 2; ++side) {
            const VH t = _mesh.to_vertex_handle(_mesh.halfedge_handle(e, side));
            if (_keep(t))
                continue;
            int count = 0;
            for (HH g : _mesh.voh_range(t))
                if (_mesh.property(_cut, _mesh.edge_handle(g)) != 0)
                    ++count;
            // One cut edge left means the chain ends at t. On the boundary such an end stays,
            // because there the cut meets the open border.
            if (count != 1 || !is_interior(_mesh, t))
                continue;
            _mesh.property(_cut, e) = 0;
            // Removing e can expose a new loose end, so the cut edges around both ends are queued
            // again. A dangling chain of three edges thus disappears one by one.
            for (int end = 0; end < 2; ++end) {
                const VH w = _mesh.to_vertex_handle(_mesh.halfedge_handle(e, end));
                for (HH g : _mesh.voh_range(w))
                    if (_mesh.property(_cut, _mesh.edge_handle(g)) != 0)
                        queue.push_back(_mesh.edge_handle(g).idx());
            }
            break;
        }
    }
    Progress::checkpoint();
    record_flags(_mesh, _cut);
}

} // namespace IGM
