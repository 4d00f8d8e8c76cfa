// Decimation of the rounding's decimated mesh through its collapser chains, the Delaunay flip pass in both
// charts, and the coarsening that keeps the T-mesh's nodes and arcs.
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/Options.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

namespace IGM {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

Kernel::Point_2 point(const Vec2& _p) { return Kernel::Point_2(_p[0], _p[1]); }

// The flip test of one chart: the quad (p0, p1, p2, p3) is strictly convex and p3 lies strictly inside the
// circle through p0, p1, p2 (exact).
bool delaunay_flip_wanted(const Vec2 _q[4])
{
    // Each three consecutive corners must turn strictly left. A straight corner is refused as
    // well, since the flipped diagonal would then cut off a triangle of zero area.
    for (int i = 0; i < 4; ++i)
        if (CGAL::orientation(point(_q[i]), point(_q[(i + 1) % 4]), point(_q[(i + 2) % 4])) != CGAL::LEFT_TURN)
            return false;
    // A point exactly on the circle does not count: the corners of a unit square lie on one
    // circle, so neither diagonal is preferred. Accepting such ties would let flip_pass turn the
    // same edge back and forth without end.
    return CGAL::side_of_bounded_circle(point(_q[0]), point(_q[1]), point(_q[2]), point(_q[3])) == CGAL::ON_BOUNDED_SIDE;
}

// flip_edge wipes the arc label of the edge it turns, so an edge on a marked arc must stay where
// it is, as must a feature edge.
constexpr unsigned int kUnflippable = STATUS_FEATURE | DifferentialRounding::ARC_MARK;

// Keeps the input mesh's vertices and edges embedded: the progenitor test, then the wrapped collapser's.
class OriginalMeshPreservingCollapser : public Collapser
{
public:
    OriginalMeshPreservingCollapser(TriMesh& _mesh, Collapser& _delegate, OpenMesh::VPropHandleT<Progenitor> _vertex,
                                    OpenMesh::EPropHandleT<Progenitor> _edge, DifferentialRounding& _rounding)
        : mesh_(&_mesh), delegate_(&_delegate), vertex_(_vertex), edge_(_edge), rounding_(&_rounding)
    {}
    ~OriginalMeshPreservingCollapser() override = default;
    void collapse(HH _h) override { delegate_->collapse(_h); }
    // The progenitor test runs first and reads only the mesh properties. The wrapped collapser is
    // asked only about halfedges that pass it, so a collapse needs the consent of both.
    bool is_collapse_ok(HH _h) override
    {
        const TriMesh& m = *mesh_;
        const auto pv = [&m, this](VH _v) -> const Progenitor& { return m.property(vertex_, _v); };
        const auto pe = [&m, this](EH _e) -> const Progenitor& { return m.property(edge_, _e); };
        return is_progenitor_collapse_ok(m, _h, pv, pe) && delegate_->is_collapse_ok(_h);
    }
    // Answers false without asking the wrapped collapser, so a collapse made through this wrapper
    // cannot be taken back through it.
    bool undo() override { return false; }

private:
    TriMesh* mesh_;
    Collapser* delegate_;
    OpenMesh::VPropHandleT<Progenitor> vertex_;
    OpenMesh::EPropHandleT<Progenitor> edge_;
    DifferentialRounding* rounding_;
};

} // namespace

// Both charts must want the flip. An edge that is Delaunay in either uv or uv2 stays, so a flip
// never improves one chart at the cost of the other.
bool DifferentialRounding::is_flip_wanted(EH _e) const
{
    const TriMesh& d = *decimated_;
    if (d.status(_e).deleted() || d.is_boundary(_e) || (d.status(_e).bits() & kUnflippable) || !d.is_flip_ok(_e))
        return false;
    const HH h = d.halfedge_handle(_e, 0), o = d.halfedge_handle(_e, 1);
    const HH n = d.next_halfedge_handle(h), p = d.prev_halfedge_handle(h), far = d.next_halfedge_handle(o);
    // The corners run around the quad as head of h, apex of h's face, tail of h, apex of o's face,
    // which puts the present edge between corners 0 and 2. The last apex is stored in the chart of
    // o's face, so it is first carried across the edge into the chart of h's face.
    const Vec2 q1[4] = {d.property(uv, h), d.property(uv, n), d.property(uv, p), applied(transition(o), d.property(uv, far))};
    if (!delaunay_flip_wanted(q1))
        return false;
    TransitionFunction t2;
    // The second chart has its own seams and its own transition across the edge, so that of uv
    // cannot be reused here.
    uv_transition(ConstUVAccessor(d, uv2), false, t2, o);
    const Vec2 q2[4] = {d.property(uv2, h), d.property(uv2, n), d.property(uv2, p), applied(t2, d.property(uv2, far))};
    return delaunay_flip_wanted(q2);
}

// Turns the edge and rebuilds what the mesh stores on it and its two faces. It checks only that
// the flip is permitted; whether it is an improvement is decided by is_flip_wanted. On false
// nothing has been changed.
bool DifferentialRounding::flip_edge(EH _e)
{
    TriMesh& d = *decimated_;
    if (d.is_boundary(_e) || !d.is_flip_ok(_e) || (d.status(_e).bits() & kUnflippable))
        return false;
    const HH h = d.halfedge_handle(_e, 0), o = d.halfedge_handle(_e, 1);
    // Brings the face of o into the chart of h's face before anything is read, so the corner
    // values saved below can be copied into either new triangle without a transition.
    rechart_face(o);
    const VH c = d.to_vertex_handle(d.next_halfedge_handle(h)), far = d.to_vertex_handle(d.next_halfedge_handle(o));
    const Vec2 uv_c = d.property(uv, d.next_halfedge_handle(h)), uv2_c = d.property(uv2, d.next_halfedge_handle(h));
    const Vec2 uv_far = d.property(uv, d.next_halfedge_handle(o)), uv2_far = d.property(uv2, d.next_halfedge_handle(o));
    // Both new triangles inherit the reference of h's old face. Link and centroid have to be saved
    // before the flip, because f names a different triangle afterwards.
    const FH f = d.face_handle(h);
    const int link_face = d.property(ref_face, f);
    const TransitionFunction link = d.property(ref_transition, f);
    const Vec2 centroid = face_centroid_uv2(f);

    d.flip(_e);

    // The flipped edge joins the two former apexes. Which halfedge points to which one is looked
    // up and not assumed, and a head that is neither of them is an error.
    for (HH k : {h, o}) {
        const bool to_c = d.to_vertex_handle(k) == c;
        if (!to_c && d.to_vertex_handle(k) != far)
            throw Error(1);
        d.property(uv, k) = to_c ? uv_c : uv_far;
        d.property(uv2, k) = to_c ? uv2_c : uv2_far;
        d.property(halfarc, k).idx = -1;
        d.property(uv_axis, k).idx = -1;
        d.status(k).set_tagged2(false);
    }
    // After the recharting both triangles share one chart, so the new diagonal cannot be part of a
    // cut.
    d.property(cutpaths, _e) = 0;
    // Each new triangle starts from the inherited link, and update_reference then moves it from
    // the old centroid to the triangle's own.
    for (HH k : {h, o}) {
        const FH g = d.face_handle(k);
        d.property(ref_face, g) = link_face;
        d.property(ref_transition, g) = link;
        update_reference(g, centroid, face_centroid_uv2(g));
    }
    return true;
}

// Returns the number of flips made. In modes 2 and 3 it is 0 at once, which also makes
// decimate_and_flip stop after a single decimation.
int DifferentialRounding::flip_pass()
{
    if (mode == 2 || mode == 3)
        return 0;
    TriMesh& d = *decimated_;
    std::deque<int> work;
    for (EH e : d.edges())
        if (!d.is_boundary(e) && !(d.status(e).bits() & kUnflippable) && d.is_flip_ok(e))
            work.push_back(e.idx());
    int flips = 0;
    while (!work.empty()) {
        const EH e(work.front());
        work.pop_front();
        // Edges may sit in the queue several times or have changed since they were queued, so the
        // full test is repeated here.
        if (!is_flip_wanted(e) || !flip_edge(e))
            continue;
        ++flips;
        // The four sides of the quad now border different triangles, so their own Delaunay tests
        // may come out differently and they are queued again.
        for (HH k : {d.halfedge_handle(e, 0), d.halfedge_handle(e, 1)}) {
            work.push_back(d.edge_handle(d.next_halfedge_handle(k)).idx());
            work.push_back(d.edge_handle(d.prev_halfedge_handle(k)).idx());
        }
    }
    d.garbage_collection();
    return flips;
}

void DifferentialRounding::decimate_and_flip(int _target_vertices)
{
    // Flips change which collapses are possible, so the two steps alternate until a pass flips
    // nothing, with 20 rounds as the upper bound.
    for (int i = 0; i < 20; ++i) {
        decimate(_target_vertices);
        if (flip_pass() == 0)
            break;
    }
}

bool DifferentialRounding::collapse_and_collect(IGM::Collapser& _collapser, HH _h, std::set<int>& _vertices)
{
    Progress::tick("IGM::DifferentialRounding::collapse_and_collect");
    if (!_collapser.is_collapse_ok(_h))
        return false;
    const TriMesh& d = *decimated_;
    // The neighbours must be gathered before the collapse, which removes the from-vertex and its
    // ring. The kept vertex is among them. A refused collapse leaves the set untouched.
    for (VH v : d.vv_range(d.from_vertex_handle(_h)))
        _vertices.insert(v.idx());
    _collapser.collapse(_h);
    return true;
}

void DifferentialRounding::decimate_through(IGM::Collapser& _collapser, int _target_vertices)
{
    decimate_with(_target_vertices, [&_collapser]() -> IGM::Collapser& { return _collapser; });
}

// The collapser is requested anew for each candidate halfedge, which lets the caller replace it
// between two candidates. Candidates are ranked by their squared length in uv2, while the accessor
// reads uv.
void DifferentialRounding::decimate_with(int _target_vertices, const std::function<IGM::Collapser&()>& _collapser)
{
    ConstUVAccessor acc(*decimated_, uv);
    acc.round_translations = integer_transitions;
    IGM::decimate(
        _target_vertices, acc, [this](HH _h) { return edge_length_sq_uv2(_h); },
        [this, &_collapser](HH _h, std::set<int>& _v) { return collapse_and_collect(_collapser(), _h, _v); });
}

void DifferentialRounding::decimate(int _target_vertices)
{
    // Nothing here undoes a collapse: the chain keeps no undo records (building them took about a fifth of
    // the instructions of fandisk's coarsening). The map collapser still keeps its small record per
    // collapse; the collapsers keep nothing else between collapses, so a fresh chain every
    // kCollapsesPerChain collapses collapses exactly as one chain would and bounds what those records take.
    constexpr int kCollapsesPerChain = 1024;
    std::unique_ptr<RoundingCollapserChain> chain;
    int collapses = 0;
    decimate_with(_target_vertices, [&]() -> IGM::Collapser& {
        // The counter advances with each request after the first, refused candidates included: the
        // first chain serves requests 1 to 1024, and request 1025 brings the count to 1024 and
        // gets a new one. The old chain is released first so that the two never take memory
        // together.
        if (!chain || ++collapses % kCollapsesPerChain == 0) {
            chain.reset();
            chain = std::make_unique<RoundingCollapserChain>(*this, false);
            // The rounding's collapser runs the topological test first (is_collapse_allowed); the map
            // and field tests after it only read the mesh.
            chain->basic.topology_tested_outside = true;
        }
        return chain->rounding;
    });
    chain.reset();
    decimated_->garbage_collection();
}

void DifferentialRounding::decimate_preserving_original_mesh(IGM::Collapser& _collapser, const ConstUVMeshAccessor& _uv)
{
    TriMesh& d = *decimated_;
    OriginalMeshPreservingCollapser keep(d, _collapser, vertex_progenitor, edge_progenitor, *this);
    // With a target of one vertex it is in effect the collapse tests that end the decimation. Here
    // the ranking is by edge length in space, not in uv2.
    IGM::decimate(
        1, _uv, [&d](HH _h) { return (d.point(d.to_vertex_handle(_h)) - d.point(d.from_vertex_handle(_h))).norm(); },
        [this, &keep](HH _h, std::set<int>& _v) { return collapse_and_collect(keep, _h, _v); });
    d.garbage_collection();

    if ((mode != 2 && mode != 3) || d.n_vertices() <= 256)
        return;
    const auto& registry = Test::Checksum::registry();
    const auto it = registry.find("FFR::decimated-mesh-complexity-increase");
    if (it == registry.end() || !it->second->active())
        return;
    // Growth over the input mesh in percent: 1070 vertices from 1000 give 7 and level 1, 1120 give
    // 12 and level 2. Exactly 5 is still level 0, and a smaller mesh gives a negative value.
    const double percent = (double(d.n_vertices()) / double(input_->n_vertices()) - 1.0) * 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    Test::Checksum::record(*it->second, percent > 10.0 ? 2 : percent > 5.0 ? 1 : 0, text);
}

void DifferentialRounding::compact_decimated_mesh()
{
    // A copy holds every element and property array at its size; assigned back (the mesh object and every
    // property handle stay as they were), it replaces arrays that the splits of the layout stages grew by
    // doubling and that a coarsening then leaves mostly unused (bunny00 at 5000 quads: 4.6k of 55k
    // vertices).
    const TriMesh compact(*decimated_);
    *decimated_ = compact;
}

// Vertex and halfedge indices do not survive the coarsening, so the layout is written onto the
// mesh as node and arc labels, the mesh is decimated under their protection, and the node vertices
// and arc paths are read back from the labels that remain.
void DifferentialRounding::coarsen_layout_mesh(TMesh& _tmesh)
{
    TriMesh& d = *decimated_;
    for (VH v : d.all_vertices())
        d.property(node, v).idx = -1;
    for (HH h : d.all_halfedges())
        d.property(halfarc, h).idx = -1;
    int nodes = 0;
    for (int n : _tmesh.nodes()) {
        // Nodes without a mesh vertex count towards the target size too, though they get no label.
        ++nodes;
        const int v = _tmesh.vertex(n);
        if (v < 0)
            continue;
        d.property(node, VH(v)).idx = n;
        d.status(VH(v)).set_bit(NODE_MARK);
    }
    for (int l : _tmesh.halfedges())
        for (int g : _tmesh.path(l)) {
            d.property(halfarc, HH(g)).idx = l;
            d.status(d.edge_handle(HH(g))).set_bit(ARC_MARK);
        }

    // The target grows with the layout: at a density of 4, 50 nodes would ask for 200 vertices.
    decimate_and_flip(nodes * Options::coarse_mesh_density);
    compact_decimated_mesh();

    for (VH v : d.all_vertices())
        d.status(v).unset_bit(NODE_MARK);
    for (EH e : d.all_edges())
        d.status(e).unset_bit(ARC_MARK);

    // The stored vertices and paths still use the old numbering, so all of them are dropped before
    // the new ones are entered.
    for (int n = 0; n < _tmesh.n_nodes(); ++n)
        _tmesh.set_node_vertex(n, -1);
    for (int l : _tmesh.halfedges())
        _tmesh.clear_edge_path(l);
    for (VH v : d.vertices())
        if (d.property(node, v).idx >= 0)
            _tmesh.set_node_vertex(d.property(node, v).idx, v.idx());

    // A path longer than the number of halfedges must repeat one, so this bound turns an endless
    // walk into an error.
    const std::size_t limit = d.n_halfedges();
    for (int n : _tmesh.nodes()) {
        const int v = _tmesh.vertex(n);
        if (v < 0)
            continue;
        // Each labelled halfedge leaving a node starts one arc, whose label names the path. The
        // opposite direction is traced separately from the node at its other end.
        for (HH h : d.voh_range(VH(v))) {
            const int arc = d.property(halfarc, h).idx;
            if (arc < 0)
                continue;
            std::vector<int> path {h.idx()};
            HH last = h;
            while (d.property(node, d.to_vertex_handle(last)).idx < 0) {
                if (path.size() > limit)
                    throw Error(1);
                // The first labelled halfedge clockwise after the one we came in by.
                const HH back = d.opposite_halfedge_handle(last);
                HH g = d.cw_rotated_halfedge_handle(back), found;
                // The turn stops on coming back to the incoming edge, so the walk cannot return
                // the way it came. If no other labelled halfedge leaves the vertex, the arc is
                // broken and an error is raised.
                for (std::size_t guard = 0; g != back && guard <= limit; ++guard, g = d.cw_rotated_halfedge_handle(g))
                    if (d.property(halfarc, g).idx >= 0) {
                        found = g;
                        break;
                    }
                if (!found.is_valid())
                    throw Error(1);
                path.push_back(found.idx());
                last = found;
            }
            _tmesh.set_halfedge_path(arc, path);
        }
    }
}

} // namespace IGM
