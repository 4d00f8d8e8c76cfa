/*
 * Turns the traced edges of the mesh into nodes, arcs and links of the t-mesh. Nodes are chosen
 * first, since each arc is walked from one node until it reaches another, labelling the mesh edges
 * it covers. Once all arcs are labelled, a last pass around the nodes links each arriving halfarc
 * to the one that follows it. The labels double as t-mesh halfedge indices, which is why the
 * t-mesh has to be empty at the start.
 */
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedArcGraph.hh"

#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"

#include <vector>

namespace IGM {

namespace {

// The outgoing halfedges of `_v` whose edge is traced, from its stored halfedge, next(opposite) each step.
std::vector<HH> traced_around(const TriMesh& _m, const DiscreteMotorcycleTracer& _t, VH _v)
{
    std::vector<HH> out;
    const HH first = _m.halfedge_handle(_v);
    if (!first.is_valid())
        return out;
    HH g = first;
    size_t guard = 0;
    do {
        if (_t.is_traced(_m.edge_handle(g)))
            out.push_back(g);
        // The opposite arrives at the vertex and its next leaves it again, so this is one rotation
        // step; the guard ends the loop should the links never lead back to the first halfedge.
        g = _m.next_halfedge_handle(_m.opposite_halfedge_handle(g));
    } while (g != first && ++guard <= _m.n_halfedges());
    return out;
}

// The next traced halfedge arriving at the target of `_c` (turning from `_c`); its opposite leaves along it.
HH continuation(const TriMesh& _m, const DiscreteMotorcycleTracer& _t, HH _c)
{
    // The search begins beside the arriving halfedge and reaches that halfedge last. With two
    // traced edges at the vertex it yields the other one; with a single one it comes round to the
    // argument itself.
    HH y = _m.opposite_halfedge_handle(_m.next_halfedge_handle(_c));
    for (size_t guard = 0; !_t.is_traced(_m.edge_handle(y)) && guard <= _m.n_halfedges(); ++guard)
        y = _m.opposite_halfedge_handle(_m.next_halfedge_handle(y));
    return y;
}

// Fills only a property that was just added; one already on the mesh keeps its values.
template <typename Handle> void get_or_add_filled(TriMesh& _m, Handle& _h, const char* _name, int _value)
{
    if (!get_or_add_property(_m, _h, _name))
        return;
    auto& values = _m.property(_h).data_vector();
    for (auto& x : values)
        x = _value;
}

} // namespace

void build_arc_graph(MappedTMesh& _tmesh, const DiscreteMotorcycleTracer& _tracer)
{
    TriMesh& m = _tmesh.mesh();
    OpenMesh::VPropHandleT<NodeHandle> node;
    if (get_or_add_property(m, node, "Node"))
        for (VH v : m.all_vertices())
            m.property(node, v).idx = -1;
    const auto node_of = [&](VH _v) { return m.property(node, _v).idx; };

    int k = 0;
    // FEATURE vertices become nodes even when no trace touches them, and only they receive a
    // number from k.
    for (VH v : m.vertices()) {
        if (skipped(m, v) || !m.status(v).feature())
            continue;
        const int n = _tmesh.add_node(k++);
        m.property(node, v).idx = n;
        _tmesh.set_node_vertex(n, v.idx());
    }
    for (VH v : m.vertices()) {
        if (skipped(m, v) || m.status(v).feature())
            continue;
        const size_t count = traced_around(m, _tracer, v).size();
        // Two traced edges mean a trace merely passes through, so the vertex stays inside an arc;
        // one is a trace end, three or more a meeting.
        if (count > 0 && count != 2) {
            const int n = _tmesh.add_node(-1);
            m.property(node, v).idx = n;
            _tmesh.set_node_vertex(n, v.idx());
        }
    }

    OpenMesh::EPropHandleT<int> arc_id;
    OpenMesh::HPropHandleT<int> halfarc_id;
    get_or_add_filled(m, arc_id, "new arc id", -1);
    get_or_add_filled(m, halfarc_id, "new halfarcarc id", -1);
    const auto label = [&](HH _c, int _a) {
        m.property(arc_id, m.edge_handle(_c)) = _a;
        m.property(halfarc_id, _c) = 2 * _a;
        m.property(halfarc_id, m.opposite_halfedge_handle(_c)) = 2 * _a + 1;
    };
    int a = -1;
    for (VH v : m.vertices()) {
        if (skipped(m, v) || node_of(v) < 0)
            continue;
        for (HH s : traced_around(m, _tracer, v)) {
            // An arc is seen from both of its ends, and the label from the first walk prevents a
            // second one.
            if (m.property(arc_id, m.edge_handle(s)) != -1)
                continue;
            label(s, ++a);
            std::vector<int> path {s.idx()};
            double x = _tracer.edge_travel_distance(m.edge_handle(s));
            HH c = s;
            // Every vertex passed here is no node and so has exactly two traced edges, which makes
            // the continuation unique.
            for (size_t guard = 0; node_of(m.to_vertex_handle(c)) < 0 && guard <= m.n_halfedges(); ++guard) {
                c = m.opposite_halfedge_handle(continuation(m, _tracer, c));
                label(c, a);
                path.push_back(c.idx());
                x += _tracer.edge_travel_distance(m.edge_handle(c));
            }
            const int p = node_of(v), q = node_of(m.to_vertex_handle(c));
            const int e = _tmesh.add_edge(p, q, -1);
            const int h = 2 * e;
            _tmesh.set_halfedge_path(h, path);
            _tmesh.set_out_halfedge(p, h);
            _tmesh.set_out_halfedge(q, h + 1);
            // The boundary and feature flags of the whole arc are read from its last mesh edge.
            _tmesh.set_boundary(h, !m.face_handle(c).is_valid());
            _tmesh.set_boundary(h + 1, !m.face_handle(m.opposite_halfedge_handle(c)).is_valid());
            if (m.status(m.edge_handle(c)).feature()) {
                _tmesh.set_feature(e, true);
                _tmesh.set_node_feature(p, true);
                _tmesh.set_node_feature(q, true);
            }
            _tmesh.set_length(e, x);
            _tmesh.set_direction(h, _tracer.halfedge_direction(s));
            _tmesh.set_reference_halfedge(h, s.idx());
            // Each direction is described by the mesh halfedge leaving its own start node: s for
            // h, and the reversed last edge for h + 1.
            const HH back = m.opposite_halfedge_handle(c);
            _tmesh.set_direction(h + 1, _tracer.halfedge_direction(back));
            _tmesh.set_reference_halfedge(h + 1, back.idx());
        }
    }

    for (VH v : m.vertices()) {
        if (skipped(m, v) || node_of(v) < 0)
            continue;
        for (HH o : traced_around(m, _tracer, v)) {
            const HH i = m.opposite_halfedge_handle(o);
            const int b = m.property(halfarc_id, i);
            // The turn starts in the face of the arriving halfedge, so consecutive links run
            // around the patch on that side. Where arc 3 ends alone at a node, y is i itself, and
            // halfarc 6 is linked to its own reverse, 7.
            const HH y = continuation(m, _tracer, i);
            const int n = m.property(halfarc_id, m.opposite_halfedge_handle(y));
            _tmesh.link(b, n);
            _tmesh.set_corner(b, _tracer.is_odd_turn(i) ? 1 : 0);
        }
    }
}

} // namespace IGM
