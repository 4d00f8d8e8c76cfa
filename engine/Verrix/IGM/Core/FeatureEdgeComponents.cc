/*
 * Flood-fills feature edges over one shared array of seen marks. The first flood starts from all
 * feature vertices and only marks; each live feature edge still unmarked then starts a flood that
 * collects its component. The order matters: the marks of the first flood keep curves that touch a
 * feature vertex out of the result.
 */
#include "Verrix/IGM/Core/FeatureEdgeComponents.hh"

namespace IGM {

namespace {

bool live_feature(const TriMesh& _m, EH _e) { return !skipped(_m, _e) && is_feature(_m, _e); }

// Marks every live feature edge connected to the seeds' edges, collecting the newly marked ones in order
// of discovery.
void flood(const TriMesh& _m, std::vector<VH> _stack, std::vector<char>& _seen, std::vector<int>* _out)
{
    while (!_stack.empty()) {
        const VH v = _stack.back();
        _stack.pop_back();
        for (HH h : _m.voh_range(v)) {
            const EH e = _m.edge_handle(h);
            if (_seen[size_t(e.idx())] || !live_feature(_m, e))
                continue;
            // Marked before its far vertex is pushed, so an edge is taken once and the flood ends
            // on closed curves too.
            _seen[size_t(e.idx())] = 1;
            if (_out != nullptr)
                _out->push_back(e.idx());
            _stack.push_back(_m.to_vertex_handle(h));
        }
    }
}

} // namespace

std::vector<std::vector<int>> feature_edge_components(const TriMesh& _mesh)
{
    std::vector<char> seen(_mesh.n_edges(), 0);
    std::vector<VH> seeds;
    for (VH v : _mesh.vertices())
        if (!skipped(_mesh, v) && is_feature(_mesh, v))
            seeds.push_back(v);
    flood(_mesh, seeds, seen, nullptr);
    std::vector<std::vector<int>> components;
    for (EH e : _mesh.edges()) {
        if (seen[size_t(e.idx())] || !live_feature(_mesh, e))
            continue;
        // Marked and listed before the flood, which therefore skips it and leaves it first in the
        // list.
        seen[size_t(e.idx())] = 1;
        std::vector<int> component {e.idx()};
        flood(_mesh, {_mesh.from_vertex_handle(_mesh.halfedge_handle(e, 0)), _mesh.to_vertex_handle(_mesh.halfedge_handle(e, 0))},
              seen, &component);
        components.push_back(std::move(component));
    }
    return components;
}

} // namespace IGM
