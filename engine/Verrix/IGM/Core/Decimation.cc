#include "Verrix/IGM/Core/Decimation.hh"

#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace IGM {

namespace {

double sanitized(double _c) { return (std::isnan(_c) || _c >= NEVER_COLLAPSE) ? NEVER_COLLAPSE : _c; }

// The decimation queue. Costs count as tied when they fall into the same tolerance bucket, the nearest
// multiple of eps (cost / eps rounded); tied pairs come in halfedge order, the others in cost order. So
// two costs more than eps apart are always taken cheapest first, and a run of nearly equal costs
// (rounding noise, mirrored edges) in halfedge order. Unlike "within eps of each other" this is a strict
// total order on (bucket, halfedge): the pop sequence is fixed by the pairs alone, not by how a search
// tree happened to be shaped. A pair with the bucket and halfedge of one already queued is not queued
// again (that one keeps its cost).
class DecimationQueue
{
public:
    DecimationQueue(double _eps, std::size_t _n_halfedges) : eps_(_eps), first_(_n_halfedges, -1)
    {
        heap_.reserve(_n_halfedges);
        slots_.reserve(_n_halfedges);
    }

    double bucket(double _cost) const
    {
        if (_cost == NEVER_COLLAPSE)
            return std::numeric_limits<double>::infinity();
        if (eps_ == 0.0)
            return _cost;
        // A finite cost whose quotient overflows stays ahead of "never".
        return std::min(std::floor(_cost / eps_ + 0.5), std::numeric_limits<double>::max());
    }

    // Queues a pair without ordering the queue: `order` makes it a queue again before the first pop.
    void add_unordered(double _cost, int _h) { add(_cost, _h); }
    void order() { std::make_heap(heap_.begin(), heap_.end(), Later()); }

    void push(double _cost, int _h)
    {
        if (add(_cost, _h))
            std::push_heap(heap_.begin(), heap_.end(), Later());
    }

    bool empty() const { return heap_.empty(); }

    // Takes out the first pair.
    std::pair<double, int> pop()
    {
        std::pop_heap(heap_.begin(), heap_.end(), Later());
        const Item top = heap_.back();
        heap_.pop_back();
        const double cost = slots_[std::size_t(top.slot)].cost;
        int* link = &first_[std::size_t(top.halfedge)];
        while (*link != top.slot)
            link = &slots_[std::size_t(*link)].next;
        *link = slots_[std::size_t(top.slot)].next;
        slots_[std::size_t(top.slot)].next = free_;
        free_ = top.slot;
        return {cost, top.halfedge};
    }

private:
    struct Item
    {
        double bucket;
        int halfedge;
        int slot;
    };
    // The heap keeps the first pair at its front.
    struct Later
    {
        bool operator()(const Item& _a, const Item& _b) const
        {
            return _a.bucket > _b.bucket || (_a.bucket == _b.bucket && _a.halfedge > _b.halfedge);
        }
    };
    // The queued pairs of one halfedge (a short list: its current pair and the stale ones not yet out).
    struct Slot
    {
        double cost;
        int next;
    };

    bool add(double _cost, int _h)
    {
        const double b = bucket(_cost);
        if (std::size_t(_h) >= first_.size())
            first_.resize(std::size_t(_h) + 1, -1);
        for (int s = first_[std::size_t(_h)]; s >= 0; s = slots_[std::size_t(s)].next)
            if (bucket(slots_[std::size_t(s)].cost) == b)
                return false;
        int s = free_;
        if (s >= 0) {
            free_ = slots_[std::size_t(s)].next;
            slots_[std::size_t(s)] = {_cost, first_[std::size_t(_h)]};
        } else {
            s = int(slots_.size());
            slots_.push_back({_cost, first_[std::size_t(_h)]});
        }
        first_[std::size_t(_h)] = s;
        heap_.push_back({b, _h, s});
        return true;
    }

    double eps_;
    std::vector<Item> heap_;
    std::vector<Slot> slots_;
    std::vector<int> first_; // per halfedge its first queued slot, -1 when none
    int free_ = -1;
};

} // namespace

void decimate(int _target_vertices, const ConstUVMeshAccessor& _uv, CollapseCost _cost, CollapseAction _collapse)
{
    Progress::checkpoint();
    const TriMesh& mesh = _uv.mesh();
    const UVStatistics st = uv_statistics(mesh, _uv);
    double eps = 1e-8 * (st.min_edge_length + st.max_edge_length);
    if (!std::isfinite(eps))
        eps = 0.0; // UV lengths that are not finite (without live faces eps is huge: one tie bucket)
    DecimationQueue queue(eps, mesh.n_halfedges());
    for (HH h : mesh.halfedges())
        if (!(mesh.has_halfedge_status() && (mesh.status(h).bits() & STATUS_SKIP)))
            queue.add_unordered(sanitized(_cost(h)), h.idx());
    queue.order();
    long remaining = long(mesh.n_vertices());
    std::set<int> touched;
    while (!queue.empty() && long(_target_vertices) < remaining) {
        const auto [cost, halfedge] = queue.pop();
        if (cost == NEVER_COLLAPSE)
            break;
        const HH h(halfedge);
        if (mesh.has_edge_status() && mesh.status(mesh.edge_handle(h)).deleted())
            continue;
        if (std::fabs(sanitized(_cost(h)) - cost) > 1e-9)
            continue;
        const VH v = mesh.to_vertex_handle(h);
        touched.clear();
        if (!_collapse(h, touched))
            continue;
        --remaining;
        for (HH b : mesh.voh_range(v))
            if (touched.count(mesh.to_vertex_handle(b).idx())) {
                const double c = sanitized(_cost(b));
                queue.push(c, b.idx());
                queue.push(c, mesh.opposite_halfedge_handle(b).idx());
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
    for (VH n : _mesh.vv_range(s)) {
        ring.push_back(n);
        before.push_back(_target(n));
    }
    const double own = std::fabs(_target(s));
    collapser.collapse(_h);
    double sum = own;
    for (size_t i = 0; i < ring.size(); ++i)
        sum += std::fabs(before[i] - vertex_angle_defect(_mesh, ring[i]));
    collapser.undo();
    return sum;
}

double collapse_cost_angle_defect(TriMesh& _mesh, HH _h)
{
    return collapse_cost_angle_defect(_mesh, _h, [&_mesh](VH _v) { return vertex_angle_defect(_mesh, _v); });
}

double collapse_cost_angle_defect(TriMesh& _mesh, HH _h, OpenMesh::VPropHandleT<double> _target)
{
    return collapse_cost_angle_defect(_mesh, _h, [&_mesh, _target](VH _v) { return _mesh.property(_target, _v); });
}

} // namespace IGM
