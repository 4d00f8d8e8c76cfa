// Evaluation of the stand-in kernel: a comb is a point of the surface as a linear combination of grips.
// A vertex is its grip; a point of an edge lies on the segment between its end grips; a face of four sides
// is the Coons patch over its sides, each the polyline through the grips of its side's vertices (bilinear
// on a plain quad), so neighbouring faces meet along their shared edges; a face of another side count
// blends the point of its perimeter polyline at u with its vertices' centroid by v in [0, 1].
// Contributions sum to 1.
#include "Internal.hh"

#include <algorithm>
#include <cmath>

using namespace kurvant_impl;

struct kurvant_Comb
{
    std::vector<std::pair<uint32_t, double>> terms; // (grip, contribution), grips ascending
};

namespace {

constexpr double MAXD = 1.7976931348623157e308;

using Terms = std::vector<std::pair<uint32_t, double>>;

void add(Terms& _t, uint32_t _grip, double _w)
{
    if (_w != 0.0)
        _t.emplace_back(_grip, _w);
}

void normalise(Terms& _t)
{
    std::sort(_t.begin(), _t.end());
    Terms out;
    for (const auto& [g, w] : _t) {
        if (!out.empty() && out.back().first == g)
            out.back().second += w;
        else
            out.emplace_back(g, w);
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& _p) { return _p.second == 0.0; }), out.end());
    _t = std::move(out);
}

// The point at fraction f in [0, 1] of a polyline through the start vertices of links[first .. last] and the
// end vertex `end_vert`, the segments as long as the links' knot intervals, into _t with factor _k.
void polyline(const Mesh& _m, const std::vector<uint32_t>& _links, size_t _first, size_t _last, uint32_t _end_vert,
              double _f, double _k, Terms& _t)
{
    double total = 0.0;
    for (size_t i = _first; i <= _last; ++i)
        total += _m.edges[_m.links[_links[i]].edge].interval;
    double target = std::clamp(_f, 0.0, 1.0) * total, at = 0.0;
    for (size_t i = _first; i <= _last; ++i) {
        const double len = _m.edges[_m.links[_links[i]].edge].interval;
        const uint32_t a = _m.links[_links[i]].vert;
        const uint32_t b = i < _last ? _m.links[_links[i + 1]].vert : _end_vert;
        if (target <= at + len || i == _last) {
            const double s = len > 0 ? std::clamp((target - at) / len, 0.0, 1.0) : 0.0;
            add(_t, a, _k * (1.0 - s));
            add(_t, b, _k * s);
            return;
        }
        at += len;
    }
}

bool face_terms(const Mesh& _m, uint32_t _face, double _u, double _v, Terms& _t)
{
    std::vector<kurvant_FacePos> pos;
    double w = 0, h = 0;
    if (!face_layout(_m, _face, pos, w, h) || !std::isfinite(_u) || !std::isfinite(_v))
        return false;
    std::vector<uint32_t> ls;
    for (const auto& p : pos)
        ls.push_back(p.link);
    const size_t n = ls.size();
    if (_m.faces[_face].sides != 4) {
        const double f = w > 0 ? std::fmod(std::fmod(_u, w) + w, w) / w : 0.0;
        const double b = std::clamp(_v, 0.0, 1.0);
        polyline(_m, ls, 0, n - 1, _m.links[ls[0]].vert, f, 1.0 - b, _t);
        for (uint32_t l : ls)
            add(_t, _m.links[l].vert, b / double(n));
        return true;
    }
    size_t first[4] = {0, 0, 0, 0}, last[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t s = pos[i].side;
        if (i == 0 || pos[i - 1].side != s)
            first[s] = i;
        last[s] = i;
    }
    uint32_t corner[4];
    for (int s = 0; s < 4; ++s)
        corner[s] = _m.links[ls[first[s]]].vert;
    const double s = w > 0 ? std::clamp(_u / w, 0.0, 1.0) : 0.0;
    const double t = h > 0 ? std::clamp(_v / h, 0.0, 1.0) : 0.0;
    // Sides: bottom from corner 0 at s, right from corner 1 at t, top from corner 2 at 1 - s, left from
    // corner 3 at 1 - t; minus the bilinear corner term.
    polyline(_m, ls, first[0], last[0], corner[1], s, 1.0 - t, _t);
    polyline(_m, ls, first[1], last[1], corner[2], t, s, _t);
    polyline(_m, ls, first[2], last[2], corner[3], 1.0 - s, t, _t);
    polyline(_m, ls, first[3], last[3], corner[0], 1.0 - t, 1.0 - s, _t);
    add(_t, corner[0], -(1 - s) * (1 - t));
    add(_t, corner[1], -s * (1 - t));
    add(_t, corner[2], -s * t);
    add(_t, corner[3], -(1 - s) * t);
    return true;
}

bool position_terms(const Mesh& _m, const kurvant_SurfPos& _p, Terms& _t)
{
    if (_p.element == NONE)
        return false;
    if (_p.u == MAXD && _p.v == MAXD) {
        if (!_m.alive(_p.element, KIND_VERT))
            return false;
        add(_t, _p.element, 1.0);
        return true;
    }
    if (_p.u == MAXD)
        return false;
    if (_p.v == MAXD) {
        if (!_m.alive(_p.element, KIND_EDGE) || !std::isfinite(_p.u))
            return false;
        const Edge& e = _m.edges[_p.element];
        const double f = e.interval > 0 ? std::clamp(_p.u / e.interval, 0.0, 1.0) : 0.0;
        const Link& l = _m.links[e.link];
        add(_t, l.vert, 1.0 - f);
        add(_t, _m.links[l.opp].vert, f);
        return true;
    }
    return face_terms(_m, _p.element, _p.u, _p.v, _t);
}

} // namespace

bool kurvant_impl::face_point(const Mesh& _m, uint32_t _face, double _u, double _v, Vec4& _out)
{
    Terms t;
    if (!face_terms(_m, _face, _u, _v, t))
        return false;
    _out = {0, 0, 0, 0};
    for (const auto& [g, w] : t)
        for (int i = 0; i < 4; ++i)
            _out[i] += w * _m.grips[g][i];
    return true;
}

extern "C" {

kurvant_Comb* kurvant_createComb(int32_t _grip, double _weight)
{
    auto* c = new kurvant_Comb;
    c->terms.emplace_back(static_cast<uint32_t>(_grip), _weight);
    counters().combs.fetch_add(1, std::memory_order_relaxed);
    return c;
}

void kurvant_destroyComb(kurvant_Comb* _comb)
{
    if (!_comb)
        return;
    delete _comb;
    counters().combs.fetch_sub(1, std::memory_order_relaxed);
}

void kurvant_Comb_operEqual(kurvant_Comb* _to, const kurvant_Comb* _from)
{
    if (_to && _from && _to != _from)
        _to->terms = _from->terms;
}

bool kurvant_Comb_operEqualEqual(const kurvant_Comb* _a, const kurvant_Comb* _b)
{
    return _a && _b && _a->terms == _b->terms;
}

void kurvant_Comb_getPoint(const kurvant_Comb* _comb, const kurvant_TSplineSurface* _s, double* _out)
{
    std::fill(_out, _out + 4, 0.0);
    if (!_comb || !_s)
        return;
    for (const auto& [g, w] : _comb->terms)
        if (_s->mesh.alive(g, KIND_GRIP))
            for (int i = 0; i < 4; ++i)
                _out[i] += w * _s->mesh.grips[g][i];
}

double kurvant_Comb_weight(const kurvant_Comb* _comb, const kurvant_TSplineSurface* _s)
{
    double p[4];
    kurvant_Comb_getPoint(_comb, _s, p);
    return p[3];
}

void kurvant_Comb_getContributingGrips(const kurvant_Comb* _comb, const kurvant_Container* _grips)
{
    if (!_comb || !_grips)
        return;
    for (const auto& [g, w] : _comb->terms)
        if (g != NONE)
            kurvant_Container_add(_grips->callbacks, _grips->object, &g);
}

double kurvant_Comb_getContributionFrom(const kurvant_Comb* _comb, uint32_t _grip)
{
    if (!_comb)
        return 0.0;
    auto it = std::lower_bound(_comb->terms.begin(), _comb->terms.end(), std::make_pair(_grip, -MAXD));
    return it != _comb->terms.end() && it->first == _grip ? it->second : 0.0;
}

kurvant_Comb* kurvant_CFnExtract_getSurfComb_SurfPos(const kurvant_TSplineSurface* _s, const kurvant_SurfPos* _pos,
                                                     int)
{
    Terms t;
    if (!_s || !_pos || !position_terms(_s->mesh, *_pos, t))
        return kurvant_createComb(-1, 0.0);
    normalise(t);
    if (t.empty())
        return kurvant_createComb(-1, 0.0);
    auto* c = kurvant_createComb(-1, 0.0);
    c->terms = std::move(t);
    return c;
}

} // extern "C"
