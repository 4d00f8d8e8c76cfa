/*
 * Shrinks a mesh by greedy halfedge collapses, cheapest first, until a vertex target is met or
 * nothing can be collapsed. Cost and collapse come from the caller; the queue is not searched for
 * outdated entries, which are recognised when popped by computing the cost again. The angle-defect
 * costs below rate a collapse by performing it, measuring and undoing it.
 */
#include "Verrix/IGM/Decimation.hh"

#include "Verrix/IGM/Collapser.hh"
#include "Verrix/IGM/MeshMeasures.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <limits>
#include <vector>

namespace IGM {

namespace {

struct Entry
{
    double cost;
    int halfedge;
};

// Costs within eps of each other count as equal and are ordered by halfedge.
struct EntryOrder
{
    // Two entries are duplicates for the set only if the halfedge matches and the costs lie within
    // eps; the second insert is then dropped.
    double eps;
    bool operator()(const Entry& _a, const Entry& _b) const
    {
        if (_a.cost + eps < _b.cost)
            return true;
        if (_b.cost + eps < _a.cost)
            return false;
        return _a.halfedge < _b.halfedge;
    }
};

// NaN would break the queue's ordering; mapped to NEVER_COLLAPSE it sorts to the end.
double sanitized(double _c) { return (std::isnan(_c) || _c >= NEVER_COLLAPSE) ? NEVER_COLLAPSE : _c; }

} // namespace

void decimate(int _target_vertices, const ConstUVMeshAccessor& _uv, CollapseCost _cost, CollapseAction _collapse)
{
    Progress::checkpoint();
    const TriMesh& mesh = _uv.mesh();
    const UVStatistics st = uv_statistics(mesh, _uv);
    // Scales with the mesh: edge lengths from 0.5 to 1.5 give 2e-8.
    double eps = 1e-8 * (st.min_edge_length + st.max_edge_length);
    if (!std::isfinite(eps))
        eps = 0.0; // a mesh without live faces
    std::set<Entry, EntryOrder> queue(EntryOrder {eps});
    for (HH h : mesh.halfedges())
        if (!(mesh.has_halfedge_status() && (mesh.status(h).bits() & STATUS_SKIP)))
            queue.insert({sanitized(_cost(h)), h.idx()});
    long remaining = long(mesh.n_vertices());
    std::set<int> touched;
    while (!queue.empty() && long(_target_vertices) < remaining) {
        const Entry top = *queue.begin();
        queue.erase(queue.begin());
        // The queue is in cost order, so nothing behind this entry can be collapsed either.
        if (top.cost == NEVER_COLLAPSE)
            break;
        const HH h(top.halfedge);
        if (mesh.has_edge_status() && mesh.status(mesh.edge_handle(h)).deleted())
            continue;
        if (std::fabs(sanitized(_cost(h)) - top.cost) > 1e-9)
            continue;
        // Read before the collapse, which removes the halfedge.
        const VH v = mesh.to_vertex_handle(h);
        touched.clear();
        if (!_collapse(h, touched))
            continue;
        --remaining;
        for (HH b : mesh.voh_range(v))
            if (touched.count(mesh.to_vertex_handle(b).idx())) {
                const double c = sanitized(_cost(b));
                queue.insert({c, b.idx()});
                queue.insert({c, mesh.opposite_halfedge_handle(b).idx()});
            }
    }
}

double collapse_cost_angle_defect(TriMesh& _mesh, HH _h, const std::function<double(VH)>& _target)
{
    BasicCollapser collapser(_mesh);
    if (!collapser.is_collapse_ok(_h))
        return std::numeric_limits<double>::infinity();
    const VH s = _mesh.from_vertex_handle(_h);
    std::vector<VH> ring;
    std::vector<double> before;
    // Neighbours and their targets are collected first, because the collapse changes the ring and
    // _target may read the mesh itself.
    for (VH n : _mesh.vv_range(s)) {
        ring.push_back(n);
        before.push_back(_target(n));
    }
    const double own = std::fabs(_target(s));
    collapser.collapse(_h);
    // The vanishing vertex counts with its whole target, its neighbours with their deviation: 0.1
    // plus 0.05 and 0.02 gives 0.17.
    double sum = own;
    for (size_t i = 0; i < ring.size(); ++i)
        sum += std::fabs(before[i] - vertex_angle_defect(_mesh, ring[i]));
    collapser.undo();
    return sum;
}

// The target is the present defect, so only the change made by this one collapse is counted.
double collapse_cost_angle_defect(TriMesh& _mesh, HH _h)
{
    return collapse_cost_angle_defect(_mesh, _h, [&_mesh](VH _v) { return vertex_angle_defect(_mesh, _v); });
}

// Stored targets stay fixed, so drift left by earlier collapses counts as well.
double collapse_cost_angle_defect(TriMesh& _mesh, HH _h, OpenMesh::VPropHandleT<double> _target)
{
    return collapse_cost_angle_defect(_mesh, _h, [&_mesh, _target](VH _v) { return _mesh.property(_target, _v); });
}

} // namespace IGM
