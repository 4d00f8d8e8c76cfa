// Surfaces of the stand-in kernel: a quad T-mesh of vertices (one grip each), faces, edges and links
// (a face's side half-edges; a border link has no face), its queries and the edits made on the operation
// of a write lock.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

using namespace kurvant_impl;

namespace kurvant_impl {

// An index past the end counts as dead, so callers may pass any number, NONE included. Grips share
// the vertex flags because each vertex has one grip.
bool Mesh::alive(uint32_t _i, uint32_t _kind) const
{
    switch (_kind) {
    case KIND_EDGE: return _i < edge_alive.size() && edge_alive[_i];
    case KIND_FACE: return _i < face_alive.size() && face_alive[_i];
    case KIND_LINK: return _i < link_alive.size() && link_alive[_i];
    case KIND_VERT:
    case KIND_GRIP: return _i < vert_alive.size() && vert_alive[_i];
    default: return false;
    }
}

// This is one past the highest index, not the number of live elements: deleted elements keep their
// slots until the indices are compressed, so a scan up to it must test alive for each index.
uint32_t Mesh::end(uint32_t _kind) const
{
    switch (_kind) {
    case KIND_EDGE: return static_cast<uint32_t>(edges.size());
    case KIND_FACE: return static_cast<uint32_t>(faces.size());
    case KIND_LINK: return static_cast<uint32_t>(links.size());
    case KIND_VERT:
    case KIND_GRIP: return static_cast<uint32_t>(grips.size());
    default: return 0;
    }
}

// Appends one face side as a link and pairs it with the opposite side if that is already there.
// Returns null on success and a message on failure. The caller must pass different vertices, since
// a side from a vertex to itself would find its own key as its reverse. _next may name a link that
// is not appended yet.
const char* Mesh::link_face_side(std::unordered_map<uint64_t, uint32_t>& _directed, uint32_t _from, uint32_t _to,
                                 uint32_t _face, uint32_t _next, bool _corner)
{
    const uint32_t id = static_cast<uint32_t>(links.size());
    // The key holds the direction: 3 to 7 and 7 to 3 are different entries, so two neighbouring
    // faces must run along their shared edge in opposite directions.
    if (!_directed.emplace((uint64_t(_from) << 32) | _to, id).second)
        return "an edge is used twice in one direction";
    Link l;
    l.vert = _from;
    l.face = _face;
    l.next = _next;
    l.corner = _corner;
    auto rev = _directed.find((uint64_t(_to) << 32) | _from);
    if (rev != _directed.end()) {
        Link& o = links[rev->second];
        if (o.opp != NONE)
            return "an edge is used by more than two faces";
        o.opp = id;
        l.opp = rev->second;
        l.edge = o.edge;
    } else {
        // The first side seen creates the edge and becomes its origin link; the second side only
        // joins it.
        l.edge = static_cast<uint32_t>(edges.size());
        edges.push_back({id, 1.0});
        edge_alive.push_back(1);
    }
    links.push_back(l);
    link_alive.push_back(1);
    return nullptr;
}

// Gives each live link without an opposite a border link, so that afterwards opp can be followed
// from any live link. The new links get no next here; finish_borders must run afterwards to chain
// them.
void Mesh::add_border_links()
{
    // The count is taken before the loop, which appends to the same array; the border links added
    // here are not visited.
    const uint32_t n = static_cast<uint32_t>(links.size());
    for (uint32_t l = 0; l < n; ++l) {
        if (!link_alive[l] || links[l].opp != NONE)
            continue;
        Link b;
        // The border link runs the other way, so it starts where l ends: for l from 3 to 7 it
        // starts at 7.
        b.vert = links[links[l].next].vert;
        b.edge = links[l].edge;
        b.opp = l;
        links[l].opp = static_cast<uint32_t>(links.size());
        links.push_back(b);
        link_alive.push_back(1);
    }
}

// Rebuilds what follows from the links: the next of each border link, and which vertices are alive
// with which outgoing link. Run it after every change to faces, opposites or edges. vert_alive and
// vert_link must already have one slot per grip.
void Mesh::finish_borders()
{
    const size_t n = links.size();
    // Links store only next, so the predecessor within a face is tabulated once here. Border links
    // have no entry, as their own chain is still being built.
    std::vector<uint32_t> prev(n, NONE);
    for (uint32_t l = 0; l < n; ++l)
        if (link_alive[l] && links[l].face != NONE)
            prev[links[l].next] = l;
    for (uint32_t b = 0; b < n; ++b) {
        if (!link_alive[b] || links[b].face != NONE)
            continue;
        // Turn around the vertex where b ends, from the face link opposite b, to the border link leaving it.
        uint32_t h = links[b].opp;
        links[b].next = NONE;
        // Each step goes from a link leaving the vertex to the face link that ends there, then to
        // its opposite, which leaves the same vertex again. The guard ends the walk after n steps
        // if no border link turns up.
        for (size_t guard = 0; guard < n && h != NONE; ++guard) {
            if (links[h].face == NONE) {
                links[b].next = h;
                break;
            }
            const uint32_t p = prev[h];
            h = p == NONE ? NONE : links[p].opp;
        }
    }
    // Vertices are declared dead first and revived only by a live link that starts at them, so
    // points used by no face, or left without edges by a deletion, end up dead.
    std::fill(vert_alive.begin(), vert_alive.end(), 0);
    std::fill(vert_link.begin(), vert_link.end(), NONE);
    for (uint32_t l = 0; l < n; ++l) {
        if (!link_alive[l])
            continue;
        const uint32_t v = links[l].vert;
        vert_alive[v] = 1;
        // The first live link is taken, but a border link replaces it, so a vertex on the border
        // is always entered through a border link.
        if (vert_link[v] == NONE || links[l].face == NONE)
            vert_link[v] = l;
    }
}

// Places the start of each link of a face in a _w by _h parameter rectangle, in loop order from
// the origin link. For a dead face it returns false with _out empty and leaves _w and _h unset.
bool face_layout(const Mesh& _m, uint32_t _face, std::vector<kurvant_FacePos>& _out, double& _w, double& _h)
{
    _out.clear();
    if (!_m.alive(_face, KIND_FACE))
        return false;
    const Face& f = _m.faces[_face];
    std::vector<uint32_t> ls;
    uint32_t l = f.link;
    do {
        ls.push_back(l);
        l = _m.links[l].next;
    } while (l != f.link && ls.size() <= _m.links.size());
    // Faces without four sides are laid out on the line v = 0, each link starting where the one
    // before ended. A triangle with intervals of 1 gives u = 0, 1, 2 and a width of 3.
    if (f.sides != 4) {
        double u = 0.0;
        for (uint32_t k : ls) {
            _out.push_back({k, 0u, u, 0.0});
            u += _m.edges[_m.links[k].edge].interval;
        }
        _w = u;
        _h = 1.0;
        return true;
    }
    double len[4] = {0, 0, 0, 0};
    // The side number rises at each corner link, so the origin link has to be a corner; otherwise
    // side would still be -1 when it indexes len. Construction marks every face link as a corner,
    // and splitting an edge clears the mark only on the links it adds.
    int side = -1;
    for (uint32_t k : ls) {
        if (_m.links[k].corner && side < 3)
            ++side;
        len[side] += _m.edges[_m.links[k].edge].interval;
    }
    // The first two sides set the size. The other two are scaled to it by their own fractions, so
    // opposite sides with different interval sums still meet at the corners.
    _w = len[0];
    _h = len[1];
    side = -1;
    double c = 0.0;
    for (uint32_t k : ls) {
        if (_m.links[k].corner && side < 3) {
            ++side;
            c = 0.0;
        }
        // The fraction of the side already covered; a side of zero length puts its links at the
        // side's start instead of dividing by zero.
        const double f0 = len[side] > 0 ? c / len[side] : 0.0;
        double u = 0, v = 0;
        switch (side) {
        case 0: u = _w * f0; v = 0; break;
        case 1: u = _w; v = _h * f0; break;
        // Sides 2 and 3 run back towards the origin: with a width of 2, a link a quarter along
        // side 2 gets u = 1.5.
        case 2: u = _w - _w * f0; v = _h; break;
        default: u = 0; v = _h - _h * f0; break;
        }
        _out.push_back({k, static_cast<uint32_t>(side), u, v});
        // Added after the entry is stored, so each link gets the position of its start. A side 0
        // made of two links of 0.5 gives u = 0 and u = 0.5.
        c += _m.edges[_m.links[k].edge].interval;
    }
    return true;
}

} // namespace kurvant_impl

namespace {

const Mesh* mesh(const kurvant_TSplineSurface* _s) { return _s ? &_s->mesh : nullptr; }

// Shared body of the list queries: _collect gathers the full list, which is then copied whole or
// not at all. Every call counts in list_calls, including one that only asks for the size.
template <typename T, typename F> bool fill_list(uint32_t _capacity, T* _buffer, uint32_t* _count, F&& _collect)
{
    counters().list_calls.fetch_add(1, std::memory_order_relaxed);
    std::vector<T> all;
    _collect(all);
    // The count is stored before the capacity test, so a first call with no buffer returns false
    // but tells the caller how much room to provide. An empty list needs no buffer and succeeds.
    if (_count)
        *_count = static_cast<uint32_t>(all.size());
    if (all.size() > _capacity || (!_buffer && !all.empty()))
        return false;
    std::copy(all.begin(), all.end(), _buffer);
    return true;
}

// Reads one field of a link chosen by member pointer. NONE is returned for a null surface or a
// dead link, but also when the field itself is NONE, such as the face of a border link.
uint32_t link_query(const kurvant_TSplineSurface* _s, uint32_t _link, uint32_t Link::*_field)
{
    const Mesh* m = mesh(_s);
    return m && m->alive(_link, KIND_LINK) ? m->links[_link].*_field : NONE;
}

// The new numbering of one kind: old -> new for live elements, NONE for dead ones.
std::vector<uint32_t> compact(const std::vector<uint8_t>& _alive)
{
    // Flags {1, 0, 1} become {0, NONE, 1}: live elements keep their order and close the gaps.
    std::vector<uint32_t> out(_alive.size(), NONE);
    uint32_t next = 0;
    for (size_t i = 0; i < _alive.size(); ++i)
        if (_alive[i])
            out[i] = next++;
    return out;
}

} // namespace

extern "C" {

kurvant_TSplineSurface* kurvant_createTSplineSurface_VersionTag(const kurvant_VersionTag* _version)
{
    if (!kurvant_Version_isValid(_version))
        return nullptr;
    auto* s = new kurvant_TSplineSurface;
    s->mesh.version = _version->value;
    // Counts the surfaces that exist; the destroy function takes one off, and a null surface there
    // changes nothing.
    counters().surfaces.fetch_add(1, std::memory_order_relaxed);
    return s;
}

void kurvant_destroyTSplineSurface(kurvant_TSplineSurface* _surface)
{
    if (!_surface)
        return;
    delete _surface;
    counters().surfaces.fetch_sub(1, std::memory_order_relaxed);
}

// Builds the mesh from points, a flat index list and a side count per face. Returns 1 on success
// and 16 on failure, and accepts only a surface that has no grips yet.
uint8_t kurvant_SimpleMesh_constructTSpline_faces(kurvant_TSplineSurface* _surface, const kurvant_Container* _points,
                                                  const kurvant_Container* _indices, const kurvant_Container* _sizes)
{
    if (!_surface || !_surface->mesh.grips.empty())
        return 16;
    auto [pts, np] = view<Vec4>(_points);
    auto [idx, ni] = view<uint32_t>(_indices);
    auto [sizes, nf] = view<int32_t>(_sizes);
    // All work goes into a local mesh that is moved into the surface at the very end, so a failure
    // halfway leaves the surface as it was.
    Mesh m;
    m.version = _surface->mesh.version;
    for (size_t i = 0; i < np; ++i)
        for (double x : pts[i])
            if (!std::isfinite(x))
                return 16; // a point the surface cannot hold
    m.grips.assign(pts, pts + np);
    m.vert_alive.assign(np, 0);
    m.vert_link.assign(np, NONE);
    std::unordered_map<uint64_t, uint32_t> directed;
    directed.reserve(ni);
    size_t at = 0;
    for (size_t f = 0; f < nf; ++f) {
        const int32_t n = sizes[f];
        // The lower bound is tested first, so a negative size is refused before it is cast to an
        // unsigned type.
        if (n < 3 || at + static_cast<size_t>(n) > ni)
            return 16;
        const uint32_t base = static_cast<uint32_t>(m.links.size());
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t a = idx[at + i], b = idx[at + (i + 1) % n];
            if (a >= np || b >= np || a == b)
                return 16;
            // The next index is known in advance because the sides of a face are appended in a
            // row: with base 8 and four sides the links 8 to 11 get next 9, 10, 11 and 8. Any
            // returned message means failure.
            if (m.link_face_side(directed, a, b, static_cast<uint32_t>(f), base + static_cast<uint32_t>((i + 1) % n),
                                 true))
                return 16;
        }
        m.faces.push_back({base, n == 4 ? 4u : static_cast<uint32_t>(n)});
        m.face_alive.push_back(1);
        at += static_cast<size_t>(n);
    }
    // The sizes must use up the index list exactly.
    if (at != ni)
        return 16;
    // Border links must exist before finish_borders can chain them and pick them as vertex links.
    m.add_border_links();
    m.finish_borders();
    _surface->mesh = std::move(m);
    return 1;
}

uint32_t kurvant_TSplineSurface_topoEnd(const kurvant_TSplineSurface* _s, uint32_t _kind)
{
    return _s ? _s->mesh.end(_kind) : 0;
}

bool kurvant_TSplineSurface_exists(const kurvant_TSplineSurface* _s, uint32_t _index, uint32_t _kind)
{
    return _s && _s->mesh.alive(_index, _kind);
}

void kurvant_TSplineSurface_behaviorVersion(const kurvant_TSplineSurface* _s, kurvant_VersionTag* _tag)
{
    if (_tag)
        _tag->value = _s ? _s->mesh.version : 0;
}

bool kurvant_Face_exists(const kurvant_TSplineSurface* _s, uint32_t _f) { return _s && _s->mesh.alive(_f, KIND_FACE); }
bool kurvant_Edge_exists(const kurvant_TSplineSurface* _s, uint32_t _e) { return _s && _s->mesh.alive(_e, KIND_EDGE); }
bool kurvant_Vert_exists(const kurvant_TSplineSurface* _s, uint32_t _v) { return _s && _s->mesh.alive(_v, KIND_VERT); }
bool kurvant_Link_exists(const kurvant_TSplineSurface* _s, uint32_t _l) { return _s && _s->mesh.alive(_l, KIND_LINK); }
bool kurvant_Grip_exists(const kurvant_TSplineSurface* _s, uint32_t _g) { return _s && _s->mesh.alive(_g, KIND_GRIP); }

uint32_t kurvant_Face_sideCount(const kurvant_TSplineSurface* _s, uint32_t _f)
{
    return kurvant_Face_exists(_s, _f) ? _s->mesh.faces[_f].sides : 0;
}

uint32_t kurvant_Face_originLink(const kurvant_TSplineSurface* _s, uint32_t _f)
{
    return kurvant_Face_exists(_s, _f) ? _s->mesh.faces[_f].link : NONE;
}

uint32_t kurvant_Link_vert(const kurvant_TSplineSurface* _s, uint32_t _l) { return link_query(_s, _l, &Link::vert); }
uint32_t kurvant_Link_opp(const kurvant_TSplineSurface* _s, uint32_t _l) { return link_query(_s, _l, &Link::opp); }
uint32_t kurvant_Link_edge(const kurvant_TSplineSurface* _s, uint32_t _l) { return link_query(_s, _l, &Link::edge); }
uint32_t kurvant_Link_face(const kurvant_TSplineSurface* _s, uint32_t _l) { return link_query(_s, _l, &Link::face); }
uint32_t kurvant_Link_next(const kurvant_TSplineSurface* _s, uint32_t _l) { return link_query(_s, _l, &Link::next); }

bool kurvant_Edge_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _e)
{
    if (!kurvant_Edge_exists(_s, _e))
        return false;
    const Mesh& m = _s->mesh;
    const Link& l = m.links[m.edges[_e].link];
    // Tests both sides of the edge, so the answer does not depend on which one is the origin link.
    return l.face == NONE || m.links[l.opp].face == NONE;
}

uint32_t kurvant_Edge_originLink(const kurvant_TSplineSurface* _s, uint32_t _e)
{
    return kurvant_Edge_exists(_s, _e) ? _s->mesh.edges[_e].link : NONE;
}

double kurvant_Edge_interval(const kurvant_TSplineSurface* _s, uint32_t _e)
{
    return kurvant_Edge_exists(_s, _e) ? _s->mesh.edges[_e].interval : 0.0;
}

bool kurvant_getFacePos(const kurvant_TSplineSurface* _s, uint32_t _face, kurvant_FacePos* _buffer,
                        uint32_t _capacity, uint32_t* _count)
{
    // A dead face or a null surface yields an empty list, which counts as success with a count of
    // 0.
    return fill_list(_capacity, _buffer, _count, [&](std::vector<kurvant_FacePos>& _all) {
        double w, h;
        if (_s)
            face_layout(_s->mesh, _face, _all, w, h);
    });
}

bool kurvant_getVertFaces(const kurvant_TSplineSurface* _s, uint32_t _vert, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count)
{
    return fill_list(_capacity, _buffer, _count, [&](std::vector<uint32_t>& _all) {
        // Faces, edges and spokes of a vertex come from the same walk, so entry i of each list
        // belongs to the same outgoing link. A border link met on the walk puts NONE in the face
        // list.
        if (_s)
            _s->mesh.for_outgoing(_vert, [&](uint32_t _h) { _all.push_back(_s->mesh.links[_h].face); });
    });
}

bool kurvant_getVertEdges(const kurvant_TSplineSurface* _s, uint32_t _vert, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count)
{
    return fill_list(_capacity, _buffer, _count, [&](std::vector<uint32_t>& _all) {
        if (_s)
            _s->mesh.for_outgoing(_vert, [&](uint32_t _h) { _all.push_back(_s->mesh.links[_h].edge); });
    });
}

bool kurvant_getVertSpokes(const kurvant_TSplineSurface* _s, uint32_t _vert, kurvant_Spoke* _buffer,
                           uint32_t _capacity, uint32_t* _count)
{
    return fill_list(_capacity, _buffer, _count, [&](std::vector<kurvant_Spoke>& _all) {
        if (_s)
            _s->mesh.for_outgoing(_vert, [&](uint32_t _h) {
                // The size before the append numbers the spokes 0, 1, 2 in walk order.
                _all.push_back({_h, static_cast<int16_t>(_all.size()), 0, 0});
            });
    });
}

bool kurvant_getEdgeLinks(const kurvant_TSplineSurface* _s, uint32_t _edge, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count)
{
    return fill_list(_capacity, _buffer, _count, [&](std::vector<uint32_t>& _all) {
        if (!kurvant_Edge_exists(_s, _edge))
            return;
        const uint32_t l = _s->mesh.edges[_edge].link;
        // The origin link always comes first, then its opposite.
        _all.push_back(l);
        _all.push_back(_s->mesh.links[l].opp);
    });
}

bool kurvant_Grip_point3d(const kurvant_TSplineSurface* _s, uint32_t _grip, double* _out)
{
    if (!kurvant_Grip_exists(_s, _grip) || !_out)
        return false;
    // Four doubles are copied, so _out needs room for four.
    std::memcpy(_out, _s->mesh.grips[_grip].data(), 4 * sizeof(double));
    return true;
}

// Sets all four values of one grip; no other grip is written.
bool kurvant_FnGrip_moveGripSym(kurvant_TopologyManip* _op, uint32_t _grip, const double* _point, int _dimension)
{
    if (!_op || !_op->lock || !_point || _dimension != 4)
        return false;
    if (!_op->lock->surface || !_op->lock->surface->mesh.alive(_grip, KIND_GRIP))
        return false;
    const Vec4& old = _op->lock->surface->mesh.grips[_grip];
    // An unchanged point returns before writable is called and does not count as an edit.
    if (std::equal(old.begin(), old.end(), _point))
        return true;
    kurvant_TSplineSurface* s = writable(_op->lock);
    std::copy(_point, _point + 4, s->mesh.grips[_grip].begin());
    ++_op->manips;
    return true;
}

// Renumbers the live elements without gaps, rewrites every stored index to match and records the
// old-to-new map. With nothing dead it succeeds at once, recording no map and counting no edit.
bool kurvant_FnRemap_compressIndices(kurvant_TopologyManip* _op)
{
    if (!_op || !_op->lock || !_op->lock->surface)
        return false;
    const Mesh& old = _op->lock->surface->mesh;
    auto all_alive = [](const std::vector<uint8_t>& _a) {
        return std::all_of(_a.begin(), _a.end(), [](uint8_t _x) { return _x != 0; });
    };
    if (all_alive(old.vert_alive) && all_alive(old.link_alive) && all_alive(old.edge_alive) &&
        all_alive(old.face_alive))
        return true;
    const std::vector<uint32_t> nv = compact(old.vert_alive), nl = compact(old.link_alive),
                                ne = compact(old.edge_alive), nf = compact(old.face_alive);
    TopoMap map;
    // Only elements whose number changes enter the map: flags {1, 0, 1} give 1 to NONE and 2 to 1.
    // A lookup that finds nothing therefore means the index still holds.
    auto note = [&](uint32_t _kind, const std::vector<uint32_t>& _n) {
        for (uint32_t i = 0; i < _n.size(); ++i)
            if (_n[i] != i)
                map.emplace(std::make_pair(_kind, i), _n[i]);
    };
    note(KIND_EDGE, ne);
    note(KIND_FACE, nf);
    note(KIND_LINK, nl);
    note(KIND_VERT, nv);
    note(KIND_GRIP, nv);
    // NONE is passed through, since it is no valid position in the table; the face of a border
    // link needs this.
    auto at = [](const std::vector<uint32_t>& _n, uint32_t _i) { return _i == NONE ? NONE : _n[_i]; };
    Mesh m;
    m.version = old.version;
    // Live elements are appended in ascending order here and in the loops below, which is the
    // order compact numbered them in, so each lands at its new index.
    for (uint32_t v = 0; v < nv.size(); ++v)
        if (nv[v] != NONE) {
            m.grips.push_back(old.grips[v]);
            m.vert_alive.push_back(1);
            m.vert_link.push_back(at(nl, old.vert_link[v]));
        }
    for (uint32_t l = 0; l < nl.size(); ++l)
        if (nl[l] != NONE) {
            Link k = old.links[l];
            k.vert = at(nv, k.vert);
            k.face = at(nf, k.face);
            k.edge = at(ne, k.edge);
            k.next = at(nl, k.next);
            k.opp = at(nl, k.opp);
            m.links.push_back(k);
            m.link_alive.push_back(1);
        }
    for (uint32_t e = 0; e < ne.size(); ++e)
        if (ne[e] != NONE) {
            Edge k = old.edges[e];
            k.link = at(nl, k.link);
            m.edges.push_back(k);
            m.edge_alive.push_back(1);
        }
    for (uint32_t f = 0; f < nf.size(); ++f)
        if (nf[f] != NONE) {
            m.faces.push_back({at(nl, old.faces[f].link), old.faces[f].sides});
            m.face_alive.push_back(1);
        }
    // These entries are keyed by vertex and go away with it. The grip lists inside use vertex
    // numbering too, hence nv for both.
    for (const auto& [v, c] : old.compound) {
        if (nv[v] == NONE)
            continue;
        Compound k = c;
        for (auto& list : k.grips)
            for (uint32_t& g : list)
                g = at(nv, g);
        m.compound.emplace(nv[v], std::move(k));
    }
    m.settings = old.settings;
    m.planes = old.planes;
    // The new mesh is complete before this point because old refers to the surface's current mesh,
    // which must not be read once it may be replaced.
    writable(_op->lock)->mesh = std::move(m);
    record_topology(_op->lock, map);
    ++_op->manips;
    return true;
}

// Moves segments from one reference to another: indices go through the map of _to and each segment
// then holds a reference to _to. A _to that was not made from _from is refused, as its map would
// not fit.
uint8_t kurvant_Boundary_updateIsoSegs(kurvant_ChainRefData* _from, kurvant_ChainRefData* _to,
                                       const kurvant_Container* _segments)
{
    if (!kurvant_ChainRefData_exists(_from) || !kurvant_ChainRefData_exists(_to) || !_segments)
        return 16;
    if (_from != _to && _to->made_from != _from->serial)
        return 16;
    const TopoMap empty;
    // With the same reference on both sides the indices are already current, so applying the map
    // would shift them a second time.
    const TopoMap& map = _from == _to ? empty : _to->topo;
    const size_t n = kurvant_Container_size(_segments->callbacks, _segments->object);
    auto* segs = static_cast<kurvant_IsoSeg*>(kurvant_Container_dataMutable(_segments->callbacks, _segments->object));
    for (size_t i = 0; segs && i < n; ++i) {
        // A missing entry leaves the index alone; an element that was deleted gets NONE.
        auto it = map.find({segs[i].on_face ? KIND_FACE : KIND_EDGE, segs[i].index});
        if (it != map.end())
            segs[i].index = it->second;
        // The new reference is taken before the old one is dropped, so a segment that already
        // points at _to cannot bring its count to zero in between.
        inc(_to);
        dec(segs[i].surface);
        segs[i].surface = _to;
    }
    return 1;
}

uint8_t kurvant_SurfPosPool_update(kurvant_ChainRefData*, kurvant_ChainRefData* _to, const kurvant_Container* _entries,
                                   bool)
{
    if (fail_pool_updates.load() || !kurvant_ChainRefData_exists(_to))
        return 16;
    auto s = _to->current();
    auto [e, n] = view<kurvant_PoolEntry>(_entries);
    constexpr double M = 1.7976931348623157e308;
    for (size_t i = 0; i < n; ++i) {
        // The value M in the parameters tells the kind of element: in both u and v a vertex, in v
        // alone an edge, anything else a face.
        const uint32_t kind = e[i].u == M && e[i].v == M ? KIND_VERT : e[i].v == M ? KIND_EDGE : KIND_FACE;
        if (!s || !s->mesh.alive(e[i].element, kind))
            return 16;
    }
    return 1;
}

int32_t kurvant_SurfOrient_ngonSpoke(const kurvant_PoolEntry*, int32_t _spoke, const kurvant_TSplineSurface*)
{
    return _spoke;
}

uint8_t kurvant_FnTopology_getSubdivIsoSegs(const kurvant_TSplineSurface* _s, uint32_t _face, int _level,
                                            const kurvant_Container* _segments)
{
    if (!kurvant_Face_exists(_s, _face) || _level < 1 || _level > 16 || !_segments)
        return 16;
    // Level 2 gives 4 parts, hence inner lines at 0.25, 0.5 and 0.75 in each direction, 6 segments
    // in all. The borders 0 and 1 are left out.
    const int parts = 1 << _level;
    for (int dir = 0; dir < 2; ++dir)
        for (int i = 1; i < parts; ++i) {
            kurvant_IsoSeg seg{};
            seg.values[0] = double(i) / parts; // parameter across the face
            seg.values[1] = dir;               // 0: along u, 1: along v
            seg.values[2] = _level;
            seg.on_face = 1;
            seg.index = _face;
            seg.surface = nullptr;
            kurvant_Container_add(_segments->callbacks, _segments->object, &seg);
        }
    return 1;
}

// Removes faces along with the edges and vertices that no remaining face uses. Dead elements keep
// their slots, so no surviving index changes; compressIndices closes the gaps later.
bool kurvant_test_deleteFaces(kurvant_TopologyManip* _op, const uint32_t* _faces, uint32_t _count)
{
    if (!_op || !_op->lock || !_op->lock->surface)
        return false;
    // All faces are checked before writable is called, so one bad index leaves the surface
    // untouched.
    for (uint32_t i = 0; i < _count; ++i)
        if (!_op->lock->surface->mesh.alive(_faces[i], KIND_FACE))
            return false;
    Mesh& m = writable(_op->lock)->mesh;
    TopoMap map;
    for (uint32_t i = 0; i < _count; ++i) {
        const uint32_t f = _faces[i];
        // A face listed twice is dead by its second turn and is skipped.
        if (!m.face_alive[f])
            continue;
        uint32_t l = m.faces[f].link;
        do {
            // The links stay alive and turn into border links for now; their next still follows
            // the old face until finish_borders chains them anew.
            m.links[l].face = NONE;
            l = m.links[l].next;
        } while (l != m.faces[f].link);
        m.face_alive[f] = 0;
        map.emplace(std::make_pair(KIND_FACE, f), NONE);
    }
    for (uint32_t e = 0; e < m.edges.size(); ++e) {
        if (!m.edge_alive[e])
            continue;
        const uint32_t a = m.edges[e].link, b = m.links[a].opp;
        // An edge with no face on either side dies with both its links. One that still has a face
        // stays and becomes a border edge.
        if (m.links[a].face == NONE && m.links[b].face == NONE) {
            m.edge_alive[e] = 0;
            m.link_alive[a] = m.link_alive[b] = 0;
            map.emplace(std::make_pair(KIND_EDGE, e), NONE);
            map.emplace(std::make_pair(KIND_LINK, a), NONE);
            map.emplace(std::make_pair(KIND_LINK, b), NONE);
        } else if (m.links[a].face == NONE) {
            m.edges[e].link = b; // the origin link is a face link while the edge has one
        }
    }
    // finish_borders rewrites the flags, so a copy is kept to find the vertices that died through
    // this deletion and record them.
    const std::vector<uint8_t> before = m.vert_alive;
    m.finish_borders();
    for (uint32_t v = 0; v < before.size(); ++v)
        if (before[v] && !m.vert_alive[v]) {
            map.emplace(std::make_pair(KIND_VERT, v), NONE);
            map.emplace(std::make_pair(KIND_GRIP, v), NONE);
        }
    record_topology(_op->lock, map);
    ++_op->manips;
    return true;
}

// Puts a new vertex in the middle of an edge and returns its index, or NONE on failure. Faces on
// both sides keep their side count, as the new vertex is no corner.
uint32_t kurvant_test_splitEdge(kurvant_TopologyManip* _op, uint32_t _edge)
{
    if (!_op || !_op->lock || !_op->lock->surface || !_op->lock->surface->mesh.alive(_edge, KIND_EDGE))
        return NONE;
    Mesh& m = writable(_op->lock)->mesh;
    const uint32_t l = m.edges[_edge].link, o = m.links[l].opp;
    const uint32_t a = m.links[l].vert, b = m.links[o].vert;
    const uint32_t mid = static_cast<uint32_t>(m.grips.size());
    Vec4 g;
    for (int i = 0; i < 4; ++i)
        g[i] = 0.5 * (m.grips[a][i] + m.grips[b][i]);
    m.grips.push_back(g);
    m.vert_alive.push_back(1);
    m.vert_link.push_back(NONE);
    // The new indices are read off the array sizes before anything is appended, and the links must
    // then be pushed in the order l2, o2.
    const uint32_t l2 = static_cast<uint32_t>(m.links.size()), o2 = l2 + 1, e2 = static_cast<uint32_t>(m.edges.size());
    const double half = 0.5 * m.edges[_edge].interval;
    // l: a->mid and o2: mid->a on the old edge; l2: mid->b and o: b->mid on the new one.
    Link nl2 = m.links[l];
    // nl2 and no2 are copies taken before l and o change, so they inherit the old next and face.
    // Redirecting l first would make l2 its own successor.
    nl2.vert = mid;
    nl2.edge = e2;
    nl2.opp = o;
    // Without the corner mark face_layout keeps l and l2 on one side of the face.
    nl2.corner = false;
    Link no2 = m.links[o];
    no2.vert = mid;
    no2.edge = _edge;
    no2.opp = l;
    no2.corner = false;
    m.links.push_back(nl2);
    m.links.push_back(no2);
    m.link_alive.push_back(1);
    m.link_alive.push_back(1);
    m.links[l].next = l2;
    m.links[l].opp = o2;
    m.links[o].next = o2;
    m.links[o].opp = l2;
    m.links[o].edge = e2;
    // Both halves together keep the old interval, 1.0 becoming 0.5 and 0.5, so the side length in
    // face_layout does not change.
    m.edges[_edge].interval = half;
    m.edges.push_back({l2, half});
    m.edge_alive.push_back(1);
    // Fills in the link of the new vertex and renews the border chain if the edge lies on the
    // border.
    m.finish_borders();
    TopoMap none;
    // The map is empty because every existing index still names a live element; the additions sit
    // at the ends of the arrays.
    record_topology(_op->lock, none);
    ++_op->manips;
    return mid;
}

} // extern "C"
