// Topology of the stand-in kernel beyond plain quads: valences, border and T-junction queries, compound
// grips, crease flags, extraction settings, cutting a surface open (unwelding) and the level-1 subdivision
// of faces with its face mapping.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

using namespace kurvant_impl;

// Reads and edits a half-edge mesh: a link starts at its vertex, `next` walks round its face,
// `opp` crosses its edge, and a link whose face is NONE runs along the border. Queries take a
// surface and answer 0, false or NONE when it is null. The edits that change a mesh start from the
// operation's lock, check their input on the current surface, get the mesh to change from
// `writable` and count themselves in `manips`. New elements are appended to parallel arrays and
// dropped ones only marked dead, so indices stay valid while references into the arrays do not.
// Cutting and splitting leave `vert_link` unset on new vertices, so `finish_borders` has to follow
// them.
struct kurvant_Session
{
};

// Handle made by kurvant_createFnRefine and freed by kurvant_destroyFnRefine. The surface is
// borrowed: destroying the handle leaves it alone.
struct kurvant_FnRefine
{
    kurvant_TSplineSurface* surface = nullptr;
};

namespace {

const Mesh* mesh(const kurvant_TSplineSurface* _s) { return _s ? &_s->mesh : nullptr; }

// One value for the whole process, atomic so that it can be set and read from different threads.
std::atomic<int> nurbs_default{0};

// The vertex's outgoing links in rotation order with the number of sides from each to the next: 1 across a
// face where the vertex is a corner, 2 across one where it lies inside a side, 2 across the open side of a
// border vertex. The sum is the functional valence.
struct Fan
{
    std::vector<uint32_t> links;
    // Parallel to `links`: entry i is the step from link i to the one after it, so a running sum
    // gives each link's side position.
    std::vector<int> sides_after;
    bool border = false;
};

Fan fan(const Mesh& _m, uint32_t _v)
{
    // A regular inner vertex has four links with one side after each, sum 4. A T-junction has
    // three links, but the face it lies inside adds 2, so 1 + 1 + 2 is again 4. The corner of an
    // open sheet has two links and one face: 1 + 2 = 3.
    Fan f;
    _m.for_outgoing(_v, [&](uint32_t _h) { f.links.push_back(_h); });
    for (size_t i = 0; i < f.links.size(); ++i) {
        const uint32_t h = f.links[i];
        const uint32_t o = _m.links[h].opp;
        int sides = 2; // the open side of a border vertex after its last face
        if (_m.links[h].face == NONE)
            f.border = true;
        // `o` arrives at _v, so its face is the one between this link and the next in rotation.
        // Without such a face the default of 2 stands for the opening.
        if (o != NONE && _m.links[o].face != NONE) {
            sides = 1;
            const uint32_t next = _m.links[o].next; // the link from _v in the face after h
            if (!_m.links[next].corner)
                sides = 2; // _v lies inside a side of that face
        }
        f.sides_after.push_back(sides);
    }
    return f;
}

// Looks at one link only, so it relies on `vert_link` of a border vertex being the link without a
// face. An edit that changes borders has to restore that before this is asked.
bool on_border(const Mesh& _m, uint32_t _v)
{
    return _m.alive(_v, KIND_VERT) && _m.links[_m.vert_link[_v]].face == NONE;
}

// Counts edges, not sides: a T-junction with three edges gives 3 here although its functional
// valence is 4.
int valence(const Mesh& _m, uint32_t _v)
{
    int n = 0;
    _m.for_outgoing(_v, [&](uint32_t) { ++n; });
    return n;
}

template <typename F> void for_elements(const kurvant_Container* _c, F&& _f)
{
    auto [d, n] = view<uint32_t>(_c);
    for (size_t i = 0; i < n; ++i)
        _f(d[i]);
}

// Splits the link's edge at the fraction t of the link (from its start): a new vertex there with its grip on
// the edge, the link keeps the first part and a new link of the same face (not a corner) the rest; the
// opposite side likewise. Knot intervals are split in proportion, crease flags kept. The new vertex.
uint32_t split_link(Mesh& _m, uint32_t _l, double _t)
{
    // The link must have an opposite, which on the border is the link without a face; `o` is used
    // as an index unchecked.
    const uint32_t o = _m.links[_l].opp;
    const uint32_t a = _m.links[_l].vert, b = _m.links[o].vert;
    const uint32_t e = _m.links[_l].edge;
    // The new vertex takes the next grip index, so `grips`, `vert_alive` and `vert_link` must grow
    // together. Its `vert_link` stays NONE until the caller has run finish_borders.
    const uint32_t mid = static_cast<uint32_t>(_m.grips.size());
    Vec4 g;
    for (int i = 0; i < 4; ++i)
        g[i] = (1.0 - _t) * _m.grips[a][i] + _t * _m.grips[b][i];
    _m.grips.push_back(g);
    _m.vert_alive.push_back(1);
    _m.vert_link.push_back(NONE);
    // Both indices are fixed before anything is appended, because the two new links and the old
    // ones refer to each other.
    const uint32_t l2 = static_cast<uint32_t>(_m.links.size()), o2 = l2 + 1;
    const uint32_t e2 = static_cast<uint32_t>(_m.edges.size());
    const double len = _m.edges[e].interval;
    // l: a->mid on e, l2: mid->b on e2; o: b->mid on e2, o2: mid->a on e.
    Link nl2 = _m.links[_l];
    // The copy already holds the face and the old `next` of _l, which is how l2 continues the
    // face's ring. It therefore has to be taken before `next` of _l is redirected to l2.
    nl2.vert = mid;
    nl2.edge = e2;
    nl2.opp = o;
    nl2.corner = false;
    Link no2 = _m.links[o];
    no2.vert = mid;
    no2.edge = e;
    no2.opp = _l;
    no2.corner = false;
    _m.links.push_back(nl2);
    _m.links.push_back(no2);
    _m.link_alive.push_back(1);
    _m.link_alive.push_back(1);
    // Each old link now ends at the new vertex and pairs with the new link on the other side: _l
    // with o2 on the old edge, o with l2 on the new one.
    _m.links[_l].next = l2;
    _m.links[_l].opp = o2;
    _m.links[o].next = o2;
    _m.links[o].opp = l2;
    _m.links[o].edge = e2;
    // The copy carries the crease flags over. With interval 2 and t = 0.25 the old edge keeps 0.5
    // and the new one gets 1.5.
    Edge ne = _m.edges[e];
    ne.interval = (1.0 - _t) * len;
    // Keeps the direction of the edge: if it started at _l, its halves start at _l and l2; if it
    // started at o, they start at o2 and o, both still running from b towards a.
    const bool origin_was_l = _m.edges[e].link == _l;
    ne.link = origin_was_l ? l2 : o;
    _m.edges[e].interval = _t * len;
    _m.edges[e].link = origin_was_l ? _l : o2;
    _m.edges.push_back(ne);
    _m.edge_alive.push_back(1);
    return mid;
}

// Splits a face of four sides in four (see kurvant_FnRefine_insertIsoSegs); the mapping of the new faces
// goes into `_mapping`. False for a face that does not exist or has not four sides.
bool split_face(Mesh& _m, uint32_t _f, std::vector<std::pair<uint32_t, FaceMapping>>& _mapping)
{
    // The negated comparisons also refuse a NaN width or height, which `w <= 0` would let through.
    std::vector<kurvant_FacePos> pos;
    double w = 0, h = 0;
    if (!face_layout(_m, _f, pos, w, h) || _m.faces[_f].sides != 4 || !(w > 0) || !(h > 0))
        return false;
    // Evaluated before any edge is split or relinked, so the centre comes from the face as it was.
    Vec4 centre;
    if (!face_point(_m, _f, 0.5 * w, 0.5 * h, centre))
        return false;
    // The middle vertex of each side: an existing T-junction there, or a split of the edge it falls in.
    uint32_t mids[4];
    for (uint32_t side = 0; side < 4; ++side) {
        // A side may consist of several links when neighbours put T-junctions on it. They are
        // gathered in layout order so that `at` can measure the distance from the side's start.
        std::vector<uint32_t> ls;
        for (const auto& p : pos)
            if (p.side == side)
                ls.push_back(p.link);
        double total = 0.0;
        for (uint32_t l : ls)
            total += _m.edges[_m.links[l].edge].interval;
        // The tolerance scales with the side's length, so rounding in summed intervals neither
        // misses a vertex at the middle nor cuts a sliver next to it.
        const double half = 0.5 * total, eps = 1e-12 * total;
        double at = 0.0;
        mids[side] = NONE;
        for (size_t i = 0; i < ls.size(); ++i) {
            const double len = _m.edges[_m.links[ls[i]].edge].interval;
            // Intervals 1 and 1 have their middle at 1, exactly where the second link starts, so
            // that vertex is reused. This is also how a face picks up the middle vertex left by a
            // neighbour split just before. The first link is excluded since it starts at the
            // side's corner.
            if (i > 0 && std::fabs(at - half) <= eps) {
                mids[side] = ls[i];
                break;
            }
            // Intervals 1 and 3 have their middle at 2, inside the second link: it is split at (2
            // - 1) / 3, leaving 1 + 1 on one half and 2 on the other. The link after the split
            // starts at the middle vertex.
            if (half < at + len - eps) {
                split_link(_m, ls[i], (half - at) / len);
                mids[side] = _m.links[ls[i]].next;
                break;
            }
            at += len;
        }
        if (mids[side] == NONE)
            return false;
    }
    // The face's links from its origin after the splits; positions of the four middle links.
    std::vector<uint32_t> ls;
    // Walked again because the splits added links to the ring. For a face without T-junctions it
    // now holds eight: corners at even positions, middles at odd ones.
    for (uint32_t l = _m.faces[_f].link;;) {
        ls.push_back(l);
        l = _m.links[l].next;
        if (l == _m.faces[_f].link)
            break;
    }
    size_t at[4];
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<size_t>(std::find(ls.begin(), ls.end(), mids[k]) - ls.begin());
        // Each middle becomes a corner of the quarter that starts there. The link on the
        // neighbour's side is left as it is, so a neighbour that is not split sees a T-junction.
        _m.links[mids[k]].corner = true;
    }
    // The centre vertex. Like the split vertices, it has no outgoing link recorded until
    // finish_borders has run.
    const uint32_t c = static_cast<uint32_t>(_m.grips.size());
    _m.grips.push_back(centre);
    _m.vert_alive.push_back(1);
    _m.vert_link.push_back(NONE);
    // a[k]: mid k -> centre, b[k]: centre -> mid k; vertical for k = 0, 2 (half the height), else horizontal.
    uint32_t a[4], b[4];
    for (int k = 0; k < 4; ++k) {
        a[k] = static_cast<uint32_t>(_m.links.size());
        b[k] = a[k] + 1;
        const uint32_t e = static_cast<uint32_t>(_m.edges.size());
        Link la, lb;
        // The inner edge starts at the vertex where the middle link starts. Both links get their
        // face and `next` only when the quarters are chained below.
        la.vert = _m.links[mids[k]].vert;
        la.edge = lb.edge = e;
        la.opp = b[k];
        lb.opp = a[k];
        lb.vert = c;
        _m.links.push_back(la);
        _m.links.push_back(lb);
        _m.link_alive.push_back(1);
        _m.link_alive.push_back(1);
        Edge ed;
        ed.link = a[k];
        ed.interval = (k % 2 == 0) ? 0.5 * h : 0.5 * w;
        _m.edges.push_back(ed);
        _m.edge_alive.push_back(1);
    }
    const uint32_t base = static_cast<uint32_t>(_m.faces.size());
    // Quarter 0 keeps the old face index. The others get the indices their push_back will produce,
    // so the chains must be built in the order 1, 2, 3.
    const uint32_t faces[4] = {_f, base, base + 1, base + 2};
    // Quarter k's outer links, then its two inner links; its origin link.
    auto chain = [&](int _q, size_t _from, size_t _to, uint32_t _in1, uint32_t _in2, uint32_t _origin) {
        std::vector<uint32_t> cyc;
        // Wraps past the end of the ring, which quarter 0 needs: in a ring of eight it runs from
        // position 7 over 0 and stops before 1. The inner link a then leads to the centre and b
        // back to where the quarter began.
        for (size_t i = _from; i != _to; i = (i + 1) % ls.size())
            cyc.push_back(ls[i]);
        cyc.push_back(_in1);
        cyc.push_back(_in2);
        for (size_t i = 0; i < cyc.size(); ++i) {
            _m.links[cyc[i]].next = cyc[(i + 1) % cyc.size()];
            _m.links[cyc[i]].face = faces[_q];
        }
        if (_q == 0)
            _m.faces[_f].link = _origin;
        else {
            _m.faces.push_back({_origin, 4});
            _m.face_alive.push_back(1);
        }
    };
    chain(0, at[3], at[0], a[0], b[3], ls[0]);
    // The origins are chosen so that each quarter's first side runs the same way as the old face's
    // first side: from middle 0 onwards, from the centre to middle 1, and from middle 3 to the
    // centre. The quarters are therefore offset against the old face but not rotated.
    chain(1, at[0], at[1], a[1], b[0], mids[0]);
    chain(2, at[1], at[2], a[2], b[1], b[1]);
    chain(3, at[2], at[3], a[3], b[2], a[3]);
    // Offset of each new quarter's origin in the old face. With w = 4 and h = 2 they are (2, 0),
    // (2, 1) and (0, 1). Quarter 0 keeps index and origin, so it needs no entry.
    _mapping.push_back({base, {_f, 0.5 * w, 0.0}});
    _mapping.push_back({base + 1, {_f, 0.5 * w, 0.5 * h}});
    _mapping.push_back({base + 2, {_f, 0.0, 0.5 * h}});
    return true;
}

// Cuts the mesh open along the edges and gives every separated fan of faces at a vertex its own vertex.
void unweld(Mesh& _m, const std::set<uint32_t>& _edges)
{
    for (uint32_t e : _edges) {
        const uint32_t l = _m.edges[e].link, o = _m.links[l].opp;
        if (_m.links[l].face == NONE || _m.links[o].face == NONE)
            continue; // already on the border
        // The old edge stays with l and a copy with the same interval and crease goes to o.
        // Clearing both opposites is what makes the two faces count as separated further down.
        Edge ne = _m.edges[e];
        ne.link = o;
        _m.links[o].edge = static_cast<uint32_t>(_m.edges.size());
        _m.edges.push_back(ne);
        _m.edge_alive.push_back(1);
        _m.links[l].opp = _m.links[o].opp = NONE;
    }
    // Drop the old border links (edges start at their face link); every face link without opposite gets a
    // new one below.
    for (uint32_t e = 0; e < _m.edges.size(); ++e)
        if (_m.edge_alive[e] && _m.links[_m.edges[e].link].face == NONE)
            _m.edges[e].link = _m.links[_m.edges[e].link].opp;
    // Border links are marked dead instead of erased, so link indices do not shift. The edges had
    // to be moved off them first, because that step reads the `opp` cleared here.
    for (uint32_t l = 0; l < _m.links.size(); ++l)
        if (_m.link_alive[l] && _m.links[l].face == NONE) {
            const uint32_t o = _m.links[l].opp;
            if (o != NONE)
                _m.links[o].opp = NONE;
            _m.link_alive[l] = 0;
            _m.links[l].opp = NONE;
        }
    // Fans: face links leaving the same vertex are joined across inner edges.
    const uint32_t n = static_cast<uint32_t>(_m.links.size());
    // Disjoint sets over link indices: after the joins, two face links have the same root exactly
    // when their faces hang together round the vertex they leave.
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t _x) {
        // Halves the path while walking up, which keeps later lookups short.
        while (parent[_x] != _x)
            _x = parent[_x] = parent[parent[_x]];
        return _x;
    };
    for (uint32_t l = 0; l < n; ++l) {
        if (!_m.link_alive[l] || _m.links[l].face == NONE)
            continue;
        const uint32_t o = _m.links[l].opp;
        if (o != NONE && _m.links[o].face != NONE) {
            // Crossing l and stepping on from its opposite gives the neighbouring face's link out
            // of the same vertex. Cut edges have no opposite by now, so nothing is joined across
            // them.
            const uint32_t next = _m.links[o].next; // leaves the same vertex as l
            parent[find(next)] = find(l);
        }
    }
    std::vector<uint32_t> owner(_m.grips.size(), NONE); // the fan root that keeps the vertex
    std::vector<uint32_t> fan_vertex(n, NONE);
    for (uint32_t l = 0; l < n; ++l) {
        if (!_m.link_alive[l] || _m.links[l].face == NONE)
            continue;
        // The first fan met in link order keeps the vertex and each further fan gets a new one
        // with the same grip. Cutting all four edges of a regular inner vertex makes four fans,
        // hence three new vertices. Cutting a single edge between two inner vertices leaves one
        // fan at each end, so it opens a slit without new vertices.
        const uint32_t r = find(l), v = _m.links[l].vert;
        if (fan_vertex[r] == NONE) {
            if (owner[v] == NONE) {
                owner[v] = r;
                fan_vertex[r] = v;
            } else {
                fan_vertex[r] = static_cast<uint32_t>(_m.grips.size());
                _m.grips.push_back(_m.grips[v]);
                _m.vert_alive.push_back(1);
                _m.vert_link.push_back(NONE);
                // Keeps `owner` as long as `grips`, entry for entry.
                owner.push_back(r);
            }
        }
        _m.links[l].vert = fan_vertex[r];
    }
    // Must come after the fans have their vertices. Until these two calls have run, copied
    // vertices have no outgoing link and old border vertices may still name a link that was just
    // marked dead.
    _m.add_border_links();
    _m.finish_borders();
}

uint8_t crease_edges(kurvant_TopologyManip* _op, const std::vector<uint32_t>& _edges)
{
    // Results: 21 without an operation, lock or surface, 14 if one of the edges does not exist, 1
    // on success, also when there was nothing to change. The edges are checked before the first
    // write, so a bad index leaves the mesh as it was.
    if (!_op || !_op->lock || !_op->lock->surface)
        return 21;
    const Mesh& old = _op->lock->surface->mesh;
    for (uint32_t e : _edges)
        if (!old.alive(e, KIND_EDGE))
            return 14;
    // Edges that already carry both flags cause no write: `writable` is not asked and no
    // manipulation is counted. An empty list ends here too.
    bool changed = false;
    for (uint32_t e : _edges)
        changed = changed || old.edges[e].crease != 3;
    if (!changed)
        return 1;
    Mesh& m = writable(_op->lock)->mesh;
    // Sets both flags: bit 0 is what the crease queries test, bit 1 the NURBS crease query.
    for (uint32_t e : _edges)
        m.edges[e].crease = 3;
    ++_op->manips;
    return 1;
}

std::vector<uint32_t> edges_at(const Mesh& _m, const kurvant_Container* _verts, bool& _missing)
{
    // An edge between two listed vertices appears twice; the callers either set a fixed value or
    // collect into a set, so that does no harm. When `_missing` comes back true the list must not
    // be used.
    std::vector<uint32_t> out;
    _missing = false;
    for_elements(_verts, [&](uint32_t _v) {
        if (!_m.alive(_v, KIND_VERT))
            _missing = true;
        _m.for_outgoing(_v, [&](uint32_t _h) { out.push_back(_m.links[_h].edge); });
    });
    return out;
}

} // namespace

extern "C" {

uint32_t kurvant_TSplineSurface_vertCount(const kurvant_TSplineSurface* _s)
{
    // Counts living entries, since the array also keeps the places of dead vertices. The result is
    // thus not an upper limit for vertex indices.
    const Mesh* m = mesh(_s);
    return m ? static_cast<uint32_t>(std::count(m->vert_alive.begin(), m->vert_alive.end(), 1)) : 0;
}

int kurvant_Vert_valence(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    return _s ? valence(_s->mesh, _v) : 0;
}

int kurvant_Vert_functionalValence(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    if (!_s || !_s->mesh.alive(_v, KIND_VERT))
        return 0;
    const Fan f = fan(_s->mesh, _v);
    return std::accumulate(f.sides_after.begin(), f.sides_after.end(), 0);
}

bool kurvant_Vert_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _v) { return _s && on_border(_s->mesh, _v); }

bool kurvant_Link_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _l)
{
    return _s && _s->mesh.alive(_l, KIND_LINK) && _s->mesh.links[_l].face == NONE;
}

uint32_t kurvant_Link_prev(const kurvant_TSplineSurface* _s, uint32_t _l)
{
    if (!_s || !_s->mesh.alive(_l, KIND_LINK))
        return NONE;
    const Mesh& m = _s->mesh;
    // There is no stored back link, so this walks the ring until it meets _l again; the cost grows
    // with the number of links in it. The guard ends the walk if a broken ring never returns to
    // _l.
    uint32_t p = _l;
    for (size_t guard = 0; guard <= m.links.size(); ++guard) {
        const uint32_t n = m.links[p].next;
        if (n == _l)
            return p;
        if (n == NONE)
            return NONE;
        p = n;
    }
    return NONE;
}

// Writes two values, so `_out` needs room for both. They are equal because an edge has one
// interval; a link that does not exist gives 0 twice.
void kurvant_Link_interval(const kurvant_TSplineSurface* _s, uint32_t _l, double* _out)
{
    if (!_out)
        return;
    const bool ok = _s && _s->mesh.alive(_l, KIND_LINK);
    _out[0] = _out[1] = ok ? _s->mesh.edges[_s->mesh.links[_l].edge].interval : 0.0;
}

// 1 where the link starts inside a side of its face, matching the extra side that `fan` counts
// there. Border links give 0.
int kurvant_Link_valenceOffset(const kurvant_TSplineSurface* _s, uint32_t _l)
{
    if (!_s || !_s->mesh.alive(_l, KIND_LINK) || _s->mesh.links[_l].face == NONE)
        return 0;
    return _s->mesh.links[_l].corner ? 0 : 1;
}

// Order is start and end across the width, then across the height: a face 4 wide and 2 high gives
// 0, 4, 0, 2. On failure the caller's array is left untouched, so it must not be read as if it
// were filled.
void kurvant_Face_range(const kurvant_TSplineSurface* _s, uint32_t _f, double* _range)
{
    std::vector<kurvant_FacePos> pos;
    double w = 0, h = 0;
    if (!_s || !_range || !face_layout(_s->mesh, _f, pos, w, h))
        return;
    _range[0] = 0.0;
    _range[1] = w;
    _range[2] = 0.0;
    _range[3] = h;
}

bool kurvant_getEdgeFaces(const kurvant_TSplineSurface* _s, uint32_t _e, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count)
{
    // An existing edge yields two entries, and on the border one of them is NONE. An edge that
    // does not exist yields none and still counts as success.
    std::vector<uint32_t> all;
    if (kurvant_Edge_exists(_s, _e)) {
        const uint32_t l = _s->mesh.edges[_e].link;
        all.push_back(_s->mesh.links[l].face);
        all.push_back(_s->mesh.links[_s->mesh.links[l].opp].face);
    }
    // Set before the capacity check, so a caller can ask with no buffer for the size and call
    // again.
    if (_count)
        *_count = static_cast<uint32_t>(all.size());
    if (all.size() > _capacity || (!_buffer && !all.empty()))
        return false;
    std::copy(all.begin(), all.end(), _buffer);
    return true;
}

bool kurvant_IFacePos_isBad(const kurvant_TSplineSurface* _s, uint32_t _f)
{
    std::vector<kurvant_FacePos> pos;
    double w = 0, h = 0;
    return !_s || !face_layout(_s->mesh, _f, pos, w, h) || !(w > 0) || !(h > 0);
}

bool kurvant_FnGuarantee_isExtractable(const kurvant_TSplineSurface* _s)
{
    if (!_s)
        return false;
    const Mesh& m = _s->mesh;
    // Requires four sides on each living face and no inner vertex with only two edges. On the
    // border two edges are allowed, as at the corner of a sheet.
    for (uint32_t f = 0; f < m.faces.size(); ++f)
        if (m.face_alive[f] && m.faces[f].sides != 4)
            return false;
    for (uint32_t v = 0; v < m.vert_alive.size(); ++v)
        if (m.vert_alive[v] && !on_border(m, v) && valence(m, v) == 2)
            return false;
    return true;
}

// ---- Grips ----

uint32_t kurvant_FnGrip_gripCount(const kurvant_TSplineSurface* _s) { return kurvant_TSplineSurface_vertCount(_s); }

bool kurvant_FnGrip_isCompound(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    return kurvant_Vert_exists(_s, _v) && _s->mesh.compound.count(_v) != 0;
}

uint32_t kurvant_FnGrip_getCentralGripI(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    // Vertex and grip share one index, since they are appended together, so the vertex's own grip
    // is the central one.
    return kurvant_Vert_exists(_s, _v) ? _v : NONE;
}

uint32_t kurvant_FnGrip_getGripI_VertI_wedge(const kurvant_TSplineSurface* _s, uint32_t _v, int _wedge, int _si,
                                             int _ti)
{
    if (!kurvant_Vert_exists(_s, _v))
        return NONE;
    auto it = _s->mesh.compound.find(_v);
    // A plain vertex has a single grip, found at (0, 0) whatever the wedge. In a compound one the
    // wedge has to be checked first because it indexes the arrays below.
    if (it == _s->mesh.compound.end())
        return _si == 0 && _ti == 0 ? _v : NONE;
    if (_wedge < 0 || _wedge > 3)
        return NONE;
    const Compound& c = it->second;
    if (_si < 0 || _ti < 0 || _si >= c.sdim[_wedge] || _ti >= c.tdim[_wedge])
        return NONE;
    // Stored row by row along s: with a t dimension of 3, (1, 2) is entry 1 * 3 + 2 = 5.
    return c.grips[_wedge][static_cast<size_t>(_si * c.tdim[_wedge] + _ti)];
}

int kurvant_FnGrip_getSDim(const kurvant_TSplineSurface* _s, uint32_t _v, int _wedge)
{
    if (!kurvant_Vert_exists(_s, _v))
        return 0;
    auto it = _s->mesh.compound.find(_v);
    // A plain vertex counts as 1 by 1 for whatever wedge is passed; the wedge range matters only
    // for compound ones.
    if (it == _s->mesh.compound.end())
        return 1;
    return _wedge >= 0 && _wedge < 4 ? it->second.sdim[_wedge] : 0;
}

int kurvant_FnGrip_getTDim(const kurvant_TSplineSurface* _s, uint32_t _v, int _wedge)
{
    if (!kurvant_Vert_exists(_s, _v))
        return 0;
    auto it = _s->mesh.compound.find(_v);
    if (it == _s->mesh.compound.end())
        return 1;
    return _wedge >= 0 && _wedge < 4 ? it->second.tdim[_wedge] : 0;
}

int kurvant_FnGrip_getGripCount(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    if (!kurvant_Vert_exists(_s, _v))
        return 0;
    auto it = _s->mesh.compound.find(_v);
    if (it == _s->mesh.compound.end())
        return 1;
    // Wedges can share grips, so distinct ones are counted: four wedges of 2 by 2 that share only
    // the vertex's grip hold 16 entries but 13 grips.
    std::set<uint32_t> all;
    for (const auto& list : it->second.grips)
        all.insert(list.begin(), list.end());
    return static_cast<int>(all.size());
}

// ---- Creases ----

bool kurvant_FnCrease_isCreased_EdgeI(const kurvant_TSplineSurface* _s, uint32_t _e)
{
    return kurvant_Edge_exists(_s, _e) && (_s->mesh.edges[_e].crease & 1) != 0;
}

bool kurvant_FnCrease_isNurbsCrease_EdgeI(const kurvant_TSplineSurface* _s, uint32_t _e)
{
    return kurvant_Edge_exists(_s, _e) && (_s->mesh.edges[_e].crease & 2) != 0;
}

// A crease that runs straight through a vertex does not make the vertex creased; one that ends,
// turns or branches there does.
bool kurvant_FnCrease_isCreased_VertI(const kurvant_TSplineSurface* _s, uint32_t _v)
{
    if (!kurvant_Vert_exists(_s, _v))
        return false;
    const Mesh& m = _s->mesh;
    const Fan f = fan(m, _v);
    std::vector<int> at; // side positions of the creased edges
    int position = 0, total = 0;
    for (size_t i = 0; i < f.links.size(); ++i) {
        if (m.edges[m.links[f.links[i]].edge].crease & 1)
            at.push_back(position);
        position += f.sides_after[i];
    }
    total = position;
    if (at.empty())
        return false;
    // Straight through means two creased edges two sides apart out of four. Positions 0 and 2 give
    // false, 0 and 1 a turn and so true. Measuring in sides instead of edges lets this work at
    // T-junctions and along borders too.
    return !(total == 4 && at.size() == 2 && at[1] - at[0] == 2);
}

// ---- Extraction settings ----

int kurvant_TSplineSurface_getCapContinuity(const kurvant_TSplineSurface* _s) { return _s ? _s->mesh.settings.cap : 0; }
int kurvant_TSplineSurface_getStarSmoothness(const kurvant_TSplineSurface* _s)
{
    return _s ? _s->mesh.settings.star : 0;
}
int kurvant_TSplineSurface_endConditions(const kurvant_TSplineSurface* _s)
{
    return _s ? _s->mesh.settings.end_conditions : 0;
}
// The setters in this group write through a const surface and bypass the lock: no manipulation is
// counted and whoever uses the same surface sees the new value.
void kurvant_TSplineSurface_setEndConditions(const kurvant_TSplineSurface* _s, int _value)
{
    if (_s)
        _s->mesh.settings.end_conditions = _value;
}
bool kurvant_TSplineSurface_fastPreviewExtraction(const kurvant_TSplineSurface* _s)
{
    return _s && _s->mesh.settings.fast_preview;
}
void kurvant_TSplineSurface_setFastPreviewExtraction(const kurvant_TSplineSurface* _s, bool _value)
{
    if (_s)
        _s->mesh.settings.fast_preview = _value;
}
bool kurvant_TSplineSurface_disableNurbsWhenPossible(const kurvant_TSplineSurface* _s)
{
    return _s && _s->mesh.settings.disable_nurbs;
}
void kurvant_TSplineSurface_setDisableNurbsWhenPossible(const kurvant_TSplineSurface* _s, bool _value)
{
    if (_s)
        _s->mesh.settings.disable_nurbs = _value;
}
void kurvant_CFnExtract_forceCapType(const kurvant_TSplineSurface* _s, int _value)
{
    if (_s)
        _s->mesh.settings.cap = _value;
}
void kurvant_CFnExtract_forceStarSmoothness(const kurvant_TSplineSurface* _s, int _value)
{
    if (_s)
        _s->mesh.settings.star = _value;
}

// One shared object stands for the session of whichever lock is passed. It is static, so callers
// must not delete it.
kurvant_Session* kurvant_ChainLock_session(const kurvant_ChainLock* _lock)
{
    static kurvant_Session session;
    return _lock ? &session : nullptr;
}

void kurvant_ChainGroup_saveToCache(kurvant_ChainRefData*)
{
    // Relaxed ordering is enough because only the number matters and no other data is published
    // with it.
    counters().cache_saves.fetch_add(1, std::memory_order_relaxed);
}

int kurvant_ChainGroup_nurbsWhenPossibleDefault(const kurvant_Session* _session)
{
    return _session ? nurbs_default.load() : 0;
}

// ---- Edits ----

bool kurvant_FnWeld_unweldSym_EdgeSet(kurvant_TopologyManip* _op, const kurvant_Container* _edges)
{
    if (!_op || !_op->lock || !_op->lock->surface)
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    std::set<uint32_t> edges;
    bool ok = true;
    // One missing edge makes the whole call fail before anything is written. The `ok` test also
    // keeps the border query from being asked about that edge. Border edges are dropped, since
    // they have no second face to part from.
    for_elements(_edges, [&](uint32_t _e) {
        ok = ok && old.alive(_e, KIND_EDGE);
        if (ok && !kurvant_Edge_isOnBorder(_op->lock->surface.get(), _e))
            edges.insert(_e);
    });
    if (!ok)
        return false;
    // Nothing left to cut counts as success, without a write or a counted manipulation.
    if (edges.empty())
        return true;
    unweld(writable(_op->lock)->mesh, edges);
    record_topology(_op->lock, TopoMap());
    ++_op->manips;
    return true;
}

bool kurvant_FnWeld_unweldSym_VertSet(kurvant_TopologyManip* _op, const kurvant_Container* _verts)
{
    if (!_op || !_op->lock || !_op->lock->surface)
        return false;
    bool missing = false;
    std::vector<uint32_t> edges = edges_at(_op->lock->surface->mesh, _verts, missing);
    if (missing)
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    // Collects the inner edges that meet at the listed vertices, each once. Cutting them all gives
    // each face around such a vertex a corner vertex of its own.
    std::set<uint32_t> inner;
    for (uint32_t e : edges)
        if (!kurvant_Edge_isOnBorder(_op->lock->surface.get(), e) && old.alive(e, KIND_EDGE))
            inner.insert(e);
    if (inner.empty())
        return true;
    unweld(writable(_op->lock)->mesh, inner);
    record_topology(_op->lock, TopoMap());
    ++_op->manips;
    return true;
}

uint8_t kurvant_FnCrease_nurbsCreaseSym_EdgeSet(kurvant_TopologyManip* _op, const kurvant_Container* _edges, bool)
{
    std::vector<uint32_t> edges;
    for_elements(_edges, [&](uint32_t _e) { edges.push_back(_e); });
    return crease_edges(_op, edges);
}

uint8_t kurvant_FnCrease_nurbsCreaseSym_VertSet(kurvant_TopologyManip* _op, const kurvant_Container* _verts, bool)
{
    // Checked here as well as in crease_edges, because the surface is read to find the edges
    // before that call.
    if (!_op || !_op->lock || !_op->lock->surface)
        return 21;
    bool missing = false;
    const std::vector<uint32_t> edges = edges_at(_op->lock->surface->mesh, _verts, missing);
    return missing ? 14 : crease_edges(_op, edges);
}

bool kurvant_FnRepair_propagateNurbsCreases(kurvant_TopologyManip*) { return false; }

bool kurvant_CFnExtract_updateExtraction(const kurvant_TSplineSurface* _s, int) { return _s != nullptr; }

uint8_t kurvant_repairCracks(kurvant_TopologyManip* _op) { return _op ? 1 : 21; }

void kurvant_FnTopology_setFaceOrigin(kurvant_TopologyManip* _op, uint32_t _face, uint32_t _link)
{
    if (!_op || !_op->lock || !_op->lock->surface)
        return;
    // The origin may only be a corner link of the same face; otherwise the call does nothing. It
    // also decides where split_face starts its ring, and thus which quarter keeps the face's
    // index.
    const Mesh& old = _op->lock->surface->mesh;
    if (!old.alive(_face, KIND_FACE) || !old.alive(_link, KIND_LINK) || old.links[_link].face != _face ||
        !old.links[_link].corner || old.faces[_face].link == _link)
        return;
    writable(_op->lock)->mesh.faces[_face].link = _link;
    ++_op->manips;
}

// ---- Refinement ----

kurvant_FnRefine* kurvant_createFnRefine(kurvant_TSplineSurface* _surface)
{
    // Counts living handles: destroying one takes it off again, and destroying null changes
    // nothing.
    counters().refines.fetch_add(1, std::memory_order_relaxed);
    auto* r = new kurvant_FnRefine;
    r->surface = _surface;
    return r;
}

void kurvant_destroyFnRefine(kurvant_FnRefine* _refine)
{
    if (!_refine)
        return;
    delete _refine;
    counters().refines.fetch_sub(1, std::memory_order_relaxed);
}

uint8_t kurvant_FnRefine_insertIsoSegs(kurvant_FnRefine* _refine, kurvant_TopologyManip* _op,
                                       const kurvant_Container* _segments, const void* _values)
{
    // Extra values are not supported: a non-null pointer is refused with 16, like the other
    // unusable requests below.
    if (!_refine || !_op || !_op->lock || !_op->lock->surface || _values)
        return 16;
    auto [segs, n] = view<kurvant_IsoSeg>(_segments);
    std::map<uint32_t, int> wanted; // face -> bit 0: u middle, bit 1: v middle
    for (size_t i = 0; i < n; ++i) {
        const kurvant_IsoSeg& s = segs[i];
        // Exact comparisons, so only the middle is accepted. Values (0.5, 0, 1) set bit 0 and
        // (0.5, 1, 1) set bit 1; repeating a segment sets the same bit again.
        if (!s.on_face || s.values[0] != 0.5 || s.values[2] != 1.0 || (s.values[1] != 0.0 && s.values[1] != 1.0))
            return 16;
        if (!_op->lock->surface->mesh.alive(s.index, KIND_FACE))
            return 16;
        wanted[s.index] |= s.values[1] == 0.0 ? 1 : 2;
    }
    // A face can only be split in four, so both middles must have been requested for it; one alone
    // is refused before the mesh is touched.
    for (const auto& [f, bits] : wanted)
        if (bits != 3)
            return 16;
    if (wanted.empty())
        return 1;
    Mesh& m = writable(_op->lock)->mesh;
    // The map yields faces by rising index. When two neighbours are split, the second finds the
    // first one's new vertex on the shared side and, if it lies at the middle, reuses it.
    std::vector<std::pair<uint32_t, FaceMapping>> mapping;
    for (const auto& [f, bits] : wanted)
        if (!split_face(m, f, mapping))
            return 16;
    // Once after the last face is enough and necessary: the splits have left vertices without an
    // outgoing link.
    m.finish_borders();
    kurvant_ChainRefData* d = _op->lock->data;
    // Hands each new face to the lock's data together with its old face and offset. The quarter
    // that kept the old index is not listed as new.
    for (const auto& [face, origin] : mapping) {
        d->new_faces.push_back(static_cast<int32_t>(face));
        d->face_map[face] = origin;
    }
    record_topology(_op->lock, TopoMap());
    ++_op->manips;
    return 1;
}

void kurvant_FnRefine_resolveFunctions(kurvant_FnRefine*, kurvant_TopologyManip*) {}

// ---- Test support ----

bool kurvant_test_setCompoundGrips(kurvant_TopologyManip* _op, uint32_t _vert, const int* _sdim, const int* _tdim,
                                   const uint32_t* _grips)
{
    if (!_op || !_op->lock || !_op->lock->surface || !_sdim || !_tdim || !_grips)
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    if (!old.alive(_vert, KIND_VERT))
        return false;
    // Built apart from the mesh, so a refusal halfway leaves the existing compound entry in place.
    Compound c;
    size_t at = 0;
    for (int w = 0; w < 4; ++w) {
        // Dimensions of at least 1 also guarantee that the wedge has the first grip tested below.
        if (_sdim[w] < 1 || _tdim[w] < 1)
            return false;
        c.sdim[w] = _sdim[w];
        c.tdim[w] = _tdim[w];
        // `at` runs on across the wedges: _grips is one list with the four wedges one after
        // another, 16 entries if each is 2 by 2.
        for (int i = 0; i < _sdim[w] * _tdim[w]; ++i, ++at) {
            if (!old.alive(_grips[at], KIND_GRIP))
                return false;
            c.grips[w].push_back(_grips[at]);
        }
        // Each wedge must begin with the vertex's own grip, so that (0, 0) means the same for
        // plain and compound vertices.
        if (c.grips[w][0] != _vert)
            return false;
    }
    writable(_op->lock)->mesh.compound[_vert] = std::move(c);
    ++_op->manips;
    return true;
}

void kurvant_test_setNurbsWhenPossibleDefault(int _value) { nurbs_default = _value; }

// Zero is allowed, while negative values and NaN fail the negated comparison. Only this edge
// changes; the intervals on the other sides of its faces are not adapted.
bool kurvant_test_setEdgeInterval(kurvant_TopologyManip* _op, uint32_t _edge, double _interval)
{
    if (!_op || !_op->lock || !_op->lock->surface || !_op->lock->surface->mesh.alive(_edge, KIND_EDGE) ||
        !(_interval >= 0.0))
        return false;
    writable(_op->lock)->mesh.edges[_edge].interval = _interval;
    ++_op->manips;
    return true;
}

} // extern "C"
