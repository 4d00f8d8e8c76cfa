#include "Verrix/IGM/Param/CutGraphFloods.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"

#include <cmath>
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

void mark_seam_edges(UVMeshAccessor& _uv, CutFlags _cut)
{
    TriMesh& mesh = _uv.mesh();
    for (EH e : mesh.all_edges()) {
        if (skipped(mesh, e))
            continue;
        mesh.property(_cut, e) = 0;
        if (!has_two_faces(mesh, e))
            continue;
        TransitionFunction t;
        _uv.transition(t, mesh.halfedge_handle(e, 0));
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

    // The heap: halfedges with priority -1 first, each class in decreasing index order. Two max-heaps of
    // plain indices give that order without a comparator that looks the priorities up.
    const std::vector<int>& priority = _mesh.property(_priority).data_vector();
    std::vector<int>& cut = _mesh.property(_cut).data_vector();
    // A halfedge whose far face is visited already (or missing) would be popped and skipped; leaving it out
    // of the heap keeps the order of the crossings and saves the heap work.
    std::priority_queue<int> first, second;
    auto push = [&](int _h) {
        const FH far = _mesh.face_handle(_mesh.opposite_halfedge_handle(HH(_h)));
        if (far.is_valid() && !_mesh.property(visited.flags, far))
            (priority[_h] == -1 ? first : second).push(_h);
    };
    const FH f0(0);
    _mesh.property(visited.flags, f0) = true;
    HH h = _mesh.halfedge_handle(f0);
    for (int i = 0; i < 3; ++i, h = _mesh.next_halfedge_handle(h))
        push(h.idx());
    while (!first.empty() || !second.empty()) {
        std::priority_queue<int>& from = first.empty() ? second : first;
        const HH g(from.top());
        from.pop();
        const HH o = _mesh.opposite_halfedge_handle(g);
        const FH f = _mesh.face_handle(o);
        if (!f.is_valid() || !_mesh.face_handle(g).is_valid() || _mesh.property(visited.flags, f))
            continue;
        _mesh.property(visited.flags, f) = true;
        _crossed(o);
        cut[g.idx() >> 1] = 0;
        const HH n1 = _mesh.next_halfedge_handle(o);
        push(n1.idx());
        push(_mesh.next_halfedge_handle(n1).idx());
    }
    record_flags(_mesh, _cut);
}

void prune_cut_graph(TriMesh& _mesh, CutFlags _cut, const std::function<bool(VH)>& _keep)
{
    Progress::checkpoint();
    std::vector<int>& cut = _mesh.property(_cut).data_vector();
    const size_t nv = _mesh.n_vertices();
    // The number of cut edges around every vertex, kept up to date as edges are cleared, and each vertex's
    // cut edges in circulation order (cut edges are only ever cleared, so the lists, filtered by the
    // current flags, stand for the circulation).
    std::vector<int> degree(nv, 0);
    // First in, first out: a growing array read from the front.
    std::vector<int> queue;
    size_t head = 0;
    for (EH e : _mesh.all_edges()) {
        if (cut[e.idx()] == 0 || skipped(_mesh, e))
            continue;
        ++degree[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 0)).idx()];
        ++degree[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 1)).idx()];
        queue.push_back(e.idx());
    }
    std::vector<int> first(nv + 1, 0);
    for (size_t v = 0; v < nv; ++v)
        first[v + 1] = first[v] + degree[v];
    std::vector<int> around(first[nv]);
    for (size_t v = 0; v < nv; ++v) {
        if (degree[v] == 0)
            continue;
        int k = first[v];
        for (HH g : _mesh.voh_range(VH(int(v))))
            if (cut[g.idx() >> 1] != 0 && !skipped(_mesh, _mesh.edge_handle(g)) && k < first[v + 1])
                around[k++] = g.idx() >> 1;
    }
    while (head < queue.size()) {
        const EH e(queue[head++]);
        for (int side = 0; side < 2; ++side) {
            const VH t = _mesh.to_vertex_handle(_mesh.halfedge_handle(e, side));
            if (_keep(t) || degree[t.idx()] != 1 || !is_interior(_mesh, t))
                continue;
            if (cut[e.idx()] != 0) {
                cut[e.idx()] = 0;
                --degree[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 0)).idx()];
                --degree[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 1)).idx()];
            }
            for (int end = 0; end < 2; ++end) {
                const int w = _mesh.to_vertex_handle(_mesh.halfedge_handle(e, end)).idx();
                if (degree[w] == 0)
                    continue;
                for (int k = first[w]; k < first[w + 1]; ++k)
                    if (cut[around[k]] != 0)
                        queue.push_back(around[k]);
            }
            break;
        }
    }
    Progress::checkpoint();
    record_flags(_mesh, _cut);
}

} // namespace IGM
