// The rounding's collapser: protection of FEATURE and node-marked vertices, and the labels that a collapse
// carries from the two merging edges of each side into the surviving edge.
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"

#include <vector>

namespace IGM {

namespace {

int quarter(int _x) { return ((_x % 4) + 4) % 4; }

// What one side of a collapsed edge hands over to the edge between the kept vertex and its far vertex.
struct MergedSide
{
    int opposite_vertex = -1;
    unsigned int status = 0;
    int halfarc_out = -1, halfarc_in = -1;
    int axis_out = -1, axis_in = -1;
};

} // namespace

DifferentialRounding::Collapser::~Collapser() = default;

bool DifferentialRounding::Collapser::is_collapse_ok(HH _h)
{
    const TriMesh& d = rounding_->decimated_mesh();
    // A vertex where more than two flagged edges meet joins curves (a feature curve crossed or ended by an
    // arc that has no node there): moving it along one of them would pull the other through the collapsed
    // triangle, and the arc's path would lose its way on (the layout's rebuild after the coarsening fails).
    int flagged = 0;
    for (HH o : d.voh_range(d.from_vertex_handle(_h)))
        if ((d.status(d.edge_handle(o)).bits() & (STATUS_FEATURE | ARC_MARK)) && ++flagged > 2)
            return false;
    return is_collapse_allowed(d, _h, STATUS_FEATURE | NODE_MARK) && delegate_->is_collapse_ok(_h);
}

bool DifferentialRounding::Collapser::undo() { return delegate_->undo(); }

void DifferentialRounding::Collapser::collapse(HH _h)
{
    DifferentialRounding& r = *rounding_;
    TriMesh& d = r.decimated_mesh();
    const VH kept = d.to_vertex_handle(_h);
    auto halfarc = [&](HH _x) { return d.property(r.halfarc, _x).idx; };
    auto axis = [&](HH _x) { return d.property(r.uv_axis, _x).idx; };

    std::vector<MergedSide> sides;
    for (HH a : {_h, d.opposite_halfedge_handle(_h)}) {
        if (!d.face_handle(a).is_valid())
            continue;
        const HH p = d.prev_halfedge_handle(a), q = d.next_halfedge_handle(a);
        const HH op = d.opposite_halfedge_handle(p), oq = d.opposite_halfedge_handle(q);
        MergedSide s;
        s.opposite_vertex = d.to_vertex_handle(q).idx();
        s.status = d.status(d.edge_handle(p)).bits() | d.status(d.edge_handle(q)).bits();
        s.halfarc_out = halfarc(op) >= 0 ? halfarc(op) : halfarc(q);
        s.halfarc_in = halfarc(oq) >= 0 ? halfarc(oq) : halfarc(p);
        // Prefer the label of the halfedge that stays in a surviving face; a label of the vanishing
        // triangle is turned into that face's chart by the transition across the edge between them.
        if (axis(op) == -1) {
            if (axis(oq) != -1) {
                s.axis_out = axis(q) == -1 ? -1 : quarter(axis(q) + r.transition(p).rotation);
                s.axis_in = axis(oq);
            }
        } else {
            s.axis_out = axis(op);
            s.axis_in = axis(p) == -1 ? -1 : quarter(axis(p) + r.transition(q).rotation);
        }
        sides.push_back(s);
    }

    delegate_->collapse(_h);

    for (const MergedSide& s : sides) {
        const HH c = d.find_halfedge(kept, VH(s.opposite_vertex));
        if (!c.is_valid())
            continue;
        d.status(d.edge_handle(c)).set_bits(s.status);
        const HH oc = d.opposite_halfedge_handle(c);
        if (s.halfarc_out >= 0)
            d.property(r.halfarc, c).idx = s.halfarc_out;
        if (s.halfarc_in >= 0)
            d.property(r.halfarc, oc).idx = s.halfarc_in;
        d.property(r.uv_axis, c).idx = s.axis_out;
        d.property(r.uv_axis, oc).idx = s.axis_in;
    }
}

} // namespace IGM
