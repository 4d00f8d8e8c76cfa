#include "Verrix/IGM/Rounding/WideLoopSearch.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <boost/numeric/interval.hpp>

#include <algorithm>
#include <cfenv>
#include <cmath>
#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace IGM {

namespace {

namespace bi = boost::numeric::interval_lib;

// Outward rounding: the interval operations run under upward rounding (an UpwardRounding guard around them)
// and get each lower end as the negated upward result of the negated operation, which is the result rounded
// towards minus infinity. The strict checking throws "boost::interval: empty interval created" for a
// reversed bound or a division by zero. Switching the mode once per crossing instead of twice per
// operation gives the same bounds.
using Interval = boost::numeric::interval<
    double, bi::policies<bi::save_state_nothing<bi::rounded_arith_opp<double>>, bi::checking_strict<double>>>;

// Upward rounding for the guard's scope; the caller's mode comes back on every exit, errors included. Plain
// (non-interval) arithmetic stays outside such a scope, in the caller's mode. On x86-64 double arithmetic
// runs on SSE alone, so the guard switches only the SSE control register (MXCSR), which costs a fraction
// of fesetround (that also rewrites the x87 control word, unused here: nothing in the scope computes in
// long double); elsewhere it uses fesetround.
#if defined(__x86_64__) && defined(__SSE2__)
class UpwardRounding
{
public:
    explicit UpwardRounding(int) : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & ~kRoundingBits) | kUpward); }
    ~UpwardRounding() { _mm_setcsr(saved_); }
    UpwardRounding(const UpwardRounding&) = delete;
    UpwardRounding& operator=(const UpwardRounding&) = delete;

private:
    static constexpr unsigned kRoundingBits = 0x6000u, kUpward = 0x4000u;
    unsigned saved_;
};
#else
class UpwardRounding
{
public:
    explicit UpwardRounding(int _callers_mode) : saved_(_callers_mode) { std::fesetround(FE_UPWARD); }
    ~UpwardRounding() { std::fesetround(saved_); }
    UpwardRounding(const UpwardRounding&) = delete;
    UpwardRounding& operator=(const UpwardRounding&) = delete;

private:
    int saved_;
};
#endif

constexpr double kPi = 3.141592653589793;
constexpr double kCostLimit = 10000.0;
constexpr double kMinimalOverlap = 1e-6;

double key(const WideLoopElement& _e) { return Options::length_width_tradeoff_factor * _e.width - _e.cost; }

// A halfedge of the side opposite the entering one: its real length, where it starts and ends along that
// side, and the part of the side it covers (an interval of fractions of the side).
struct CrossingPiece
{
    int halfedge;
    double length, start, end;
    double lower, upper;
};

// Everything a crossing of a halfedge's patch needs apart from the beam, computed in the rounding mode
// `mode` for the spread angle `angle`.
struct Crossing
{
    bool ready = false;
    int mode = 0;
    double angle = 0.0;
    double L = 0.0, S = 0.0, before = 0.0, D = 0.0, S2 = 0.0, spread = 0.0;
    std::vector<CrossingPiece> pieces;
};

} // namespace

struct WideLoopCrossings
{
    std::vector<Crossing> by_halfedge;
};

namespace {

const Crossing& crossing_of(const TMesh& _t, int _h, double _angle, int _mode, WideLoopSearch::Context& _context)
{
    if (!_context.crossings)
        _context.crossings = std::make_shared<WideLoopCrossings>();
    std::vector<Crossing>& all = _context.crossings->by_halfedge;
    if (all.size() < std::size_t(_t.n_halfedges()))
        all.resize(std::size_t(_t.n_halfedges()));
    Crossing& c = all[std::size_t(_h)];
    if (c.ready && c.mode == _mode && c.angle == _angle)
        return c;
    c.ready = false;
    c.mode = _mode;
    c.angle = _angle;
    c.L = _t.length(TMesh::edge_of(_h));
    c.S = _t.side_length(_h);
    c.before = c.S - _t.path_length(_h, true); // the side's real length before the entering halfedge
    const int o = _t.opposite_side(_h);
    c.D = 0.5 * (_t.side_length(_t.next_side(_h)) + _t.side_length(_t.next_side(_t.next_side(_t.next_side(_h)))));
    c.S2 = _t.side_length(o);
    // The spread over the crossing; a negative spread makes an empty interval.
    c.spread = std::tan(_angle * kPi / 180.0) * c.D / c.S2;
    c.pieces.clear();
    double s = 0.0;
    for (int k : _t.side_path(o)) {
        const double Lk = _t.length(TMesh::edge_of(k));
        c.pieces.push_back({k, Lk, s, s + Lk, 0.0, 0.0});
        s += Lk;
    }
    {
        const UpwardRounding upward(_mode);
        for (CrossingPiece& p : c.pieces) {
            const Interval R = Interval(p.start, p.end) / c.S2;
            p.lower = R.lower();
            p.upper = R.upper();
        }
    }
    c.ready = true;
    return c;
}

} // namespace

bool WideLoopElementOrder::operator()(const std::shared_ptr<WideLoopElement>& _a,
                                      const std::shared_ptr<WideLoopElement>& _b) const
{
    const double ka = key(*_a), kb = key(*_b);
    if (ka != kb)
        return ka < kb;
    if (_a->halfedge != _b->halfedge)
        return _a->halfedge < _b->halfedge;
    if (_a->lower != _b->lower)
        return _a->lower < _b->lower;
    return _a->upper < _b->upper;
}

WideLoopSearch::WideLoopSearch(const TMesh& _t, int _start, double _angle, Context& _context)
    : t_mesh_(_t), start_(_start), angle_(_angle), context_(_context)
{
    Progress::checkpoint();
    auto first = std::make_shared<WideLoopElement>();
    first->halfedge = _start;
    first->lower = 0.0;
    first->upper = 1.0;
    first->width = _t.length(TMesh::edge_of(_start));
    first->cost = 0.0;
    front_.push_back(first);
    std::push_heap(front_.begin(), front_.end(), order_);
    elements_.push_back(first);
    ++_context.elements;
    Progress::checkpoint();
}

std::vector<WideLoopElement> WideLoopSearch::expand(const WideLoopElement& _c) const
{
    std::vector<WideLoopElement> out;
    cross(_c, false, out);
    return out;
}

void WideLoopSearch::cross(const WideLoopElement& _c, bool _mirror, std::vector<WideLoopElement>& _out) const
{
    _out.clear();
    const TMesh& T = t_mesh_;
    const int h = _mirror ? TMesh::opposite(_c.halfedge) : _c.halfedge;
    if (T.boundary(h))
        throw Error(1);
    // The plain values come from the context, computed in the caller's rounding mode.
    const int mode = std::fegetround();
    const Crossing& c = crossing_of(T, h, angle_, mode, context_);
    const double S2 = c.S2;
    // Per halfedge of the opposite side: whether the beam overlaps it, the overlap as fractions of the side
    // and as parameters of the halfedge (0 at its start, 1 at its end).
    std::vector<Overlap>& overlaps = overlaps_;
    overlaps.assign(c.pieces.size(), Overlap {});
    {
        const UpwardRounding upward(mode);
        // A piece entering from the other side of its halfedge covers the mirrored part of it.
        const Interval entering = _mirror ? 1.0 - Interval(_c.lower, _c.upper) : Interval(_c.lower, _c.upper);
        // The beam's place along the entering side, as fractions of the side from its start, then mirrored
        // onto the opposite side, which runs the other way, and widened by the spread.
        const Interval I = (entering * c.L + c.before) / c.S;
        const Interval J = 1.0 - I;
        const Interval K = J + Interval(-c.spread, c.spread);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const CrossingPiece& p = c.pieces[i];
            const Interval R(p.lower, p.upper);
            Overlap& v = overlaps[i];
            v.any = (K.lower() <= R.lower() && R.lower() <= K.upper()) ||
                    (R.lower() <= K.lower() && K.lower() <= R.upper());
            if (!v.any)
                continue;
            const Interval X(std::max(K.lower(), R.lower()), std::min(K.upper(), R.upper()));
            v.lower = X.lower();
            v.upper = X.upper();
            // (A halfedge of length 0 divides by zero: only when its overlap counts, below.)
            if (p.length != 0.0) {
                const Interval P = (X * S2 - p.start) / p.length;
                v.from = P.lower();
                v.to = P.upper();
            }
        }
    }
    // The overlaps wider than the minimal one (a width in the caller's mode) continue.
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        const Overlap& v = overlaps[i];
        if (!v.any)
            continue;
        const double w = (v.upper - v.lower) * S2;
        if (!(w > kMinimalOverlap))
            continue;
        const CrossingPiece& p = c.pieces[i];
        if (p.length == 0.0) {
            const UpwardRounding upward(mode);
            (void)((Interval(v.lower, v.upper) * S2 - p.start) / p.length); // the empty-interval error
        }
        WideLoopElement e;
        e.halfedge = p.halfedge;
        e.lower = v.from;
        e.upper = v.to;
        e.width = std::min(_c.width, w);
        e.cost = _c.cost + c.D;
        _out.push_back(e);
    }
}

bool WideLoopSearch::advance()
{
    Progress::checkpoint();
    Progress::checkpoint();
    Progress::checkpoint();
    if (front_.empty())
        throw Error(1);
    if (context_.elements > context_.element_limit) {
        context_.outgrown = true;
        throw Error(1);
    }
    std::pop_heap(front_.begin(), front_.end(), order_);
    const std::shared_ptr<WideLoopElement> e = front_.back();
    front_.pop_back();
    if (e->cost > kCostLimit) {
        context_.outgrown = true;
        throw Error(1);
    }
    // The beam crosses the patch on the other side of E's halfedge.
    Progress::checkpoint();

    bool result = false;
    cross(*e, true, crossed_);
    for (WideLoopElement& piece : crossed_) {
        const bool to_front = piece.halfedge != start_ && !t_mesh_.boundary(TMesh::opposite(piece.halfedge));
        if (context_.drop_dominated && to_front && dominated(piece))
            continue;
        piece.parent = e;
        auto p = std::make_shared<WideLoopElement>(std::move(piece));
        elements_.push_back(p);
        ++context_.elements;
        if (p->halfedge == start_) {
            Progress::checkpoint();
            found_.push_back(p);
            result = true;
        } else if (!t_mesh_.boundary(TMesh::opposite(p->halfedge))) {
            front_.push_back(p);
            std::push_heap(front_.begin(), front_.end(), order_);
        } else if (t_mesh_.boundary(start_)) {
            found_.push_back(p);
            result = true;
        }
        // Otherwise the beam left through the boundary of a search that started inside: dropped.
    }
    return result;
}

bool WideLoopSearch::dominated(const WideLoopElement& _p)
{
    std::vector<Reach>& here = reached_[_p.halfedge];
    const auto covers = [](const Reach& _a, const Reach& _b) {
        return _a.lower <= _b.lower && _b.upper <= _a.upper && _a.width >= _b.width && _a.cost <= _b.cost;
    };
    const Reach p {_p.lower, _p.upper, _p.width, _p.cost};
    for (const Reach& r : here)
        if (covers(r, p))
            return true;
    here.erase(std::remove_if(here.begin(), here.end(), [&](const Reach& _r) { return covers(p, _r); }), here.end());
    here.push_back(p);
    return false;
}

std::vector<int> WideLoopSearch::take_loop()
{
    std::vector<int> edges;
    if (found_.empty())
        return edges;
    const std::shared_ptr<WideLoopElement> f = found_.front();
    found_.erase(found_.begin());
    edges.push_back(TMesh::edge_of(f->halfedge));
    for (const WideLoopElement* p = f->parent.get(); p && p->halfedge != start_; p = p->parent.get())
        edges.push_back(TMesh::edge_of(p->halfedge));
    if (t_mesh_.boundary(start_))
        edges.push_back(TMesh::edge_of(start_));
    return edges;
}

double WideLoopSearch::score() const { return front_.empty() ? 0.0 : front_.front()->width; }

} // namespace IGM
