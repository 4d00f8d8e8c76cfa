#include "Verrix/IGM/WideLoopSearch.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/TMesh.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <boost/numeric/interval.hpp>

#include <algorithm>
#include <cfenv>
#include <cmath>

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
// (non-interval) arithmetic stays outside such a scope, in the caller's mode.
class UpwardRounding
{
public:
    UpwardRounding() : saved_(std::fegetround()) { std::fesetround(FE_UPWARD); }
    ~UpwardRounding() { std::fesetround(saved_); }
    UpwardRounding(const UpwardRounding&) = delete;
    UpwardRounding& operator=(const UpwardRounding&) = delete;

private:
    int saved_;
};

constexpr double kPi = 3.141592653589793;
constexpr double kCostLimit = 10000.0;
constexpr double kMinimalOverlap = 1e-6;

double key(const WideLoopElement& _e) { return Options::length_width_tradeoff_factor * _e.width - _e.cost; }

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
    const TMesh& T = t_mesh_;
    const int h = _c.halfedge;
    if (T.boundary(h))
        throw Error(1);
    // Plain values first, in the caller's rounding mode.
    const double L = T.length(TMesh::edge_of(h));
    const double S = T.side_length(h);
    const double A = T.path_length(h, true);
    const double before = S - A; // the side's real length before the entering halfedge
    const int o = T.opposite_side(h);
    const double D = 0.5 * (T.side_length(T.next_side(h)) + T.side_length(T.next_side(T.next_side(T.next_side(h)))));
    const double S2 = T.side_length(o);
    // The spread over the crossing; a negative spread makes an empty interval.
    const double l = std::tan(angle_ * kPi / 180.0) * D / S2;
    // The halfedges of the opposite side with their real lengths and where they start along it.
    struct Piece
    {
        int halfedge;
        double length, start, end;
        bool overlap = false;
        double lower = 0.0, upper = 0.0; // the overlap, as fractions of the side
    };
    std::vector<Piece> pieces;
    double s = 0.0;
    for (int k : T.side_path(o)) {
        const double Lk = T.length(TMesh::edge_of(k));
        pieces.push_back({k, Lk, s, s + Lk});
        s += Lk;
    }
    {
        const UpwardRounding upward;
        // The beam's place along the entering side, as fractions of the side from its start, then mirrored
        // onto the opposite side, which runs the other way, and widened by the spread.
        const Interval I = (Interval(_c.lower, _c.upper) * L + before) / S;
        const Interval J = 1.0 - I;
        const Interval K = J + Interval(-l, l);
        for (Piece& p : pieces) {
            const Interval R = Interval(p.start, p.end) / S2;
            p.overlap = (K.lower() <= R.lower() && R.lower() <= K.upper()) ||
                        (R.lower() <= K.lower() && K.lower() <= R.upper());
            if (!p.overlap)
                continue;
            const Interval X(std::max(K.lower(), R.lower()), std::min(K.upper(), R.upper()));
            p.lower = X.lower();
            p.upper = X.upper();
        }
    }
    // The overlaps wider than the minimal one (a width in the caller's mode) continue, with their place on
    // their halfedge (intervals again).
    std::vector<WideLoopElement> out;
    std::vector<const Piece*> kept;
    for (const Piece& p : pieces) {
        if (!p.overlap)
            continue;
        const double w = (p.upper - p.lower) * S2;
        if (w > kMinimalOverlap) {
            WideLoopElement e;
            e.halfedge = p.halfedge;
            e.width = std::min(_c.width, w);
            e.cost = _c.cost + D;
            out.push_back(e);
            kept.push_back(&p);
        }
    }
    if (!out.empty()) {
        const UpwardRounding upward;
        for (size_t i = 0; i < out.size(); ++i) {
            const Piece& p = *kept[i];
            const Interval P = (Interval(p.lower, p.upper) * S2 - p.start) / p.length;
            out[i].lower = P.lower();
            out[i].upper = P.upper();
        }
    }
    return out;
}

bool WideLoopSearch::advance()
{
    Progress::checkpoint();
    Progress::checkpoint();
    Progress::checkpoint();
    if (front_.empty() || context_.elements > context_.element_limit)
        throw Error(1);
    std::pop_heap(front_.begin(), front_.end(), order_);
    const std::shared_ptr<WideLoopElement> e = front_.back();
    front_.pop_back();
    if (e->cost > kCostLimit)
        throw Error(1);
    WideLoopElement crossing;
    crossing.halfedge = TMesh::opposite(e->halfedge);
    {
        const UpwardRounding upward;
        const Interval mirrored = 1.0 - Interval(e->lower, e->upper);
        crossing.lower = mirrored.lower();
        crossing.upper = mirrored.upper();
    }
    crossing.width = e->width;
    crossing.cost = e->cost;
    Progress::checkpoint();

    bool result = false;
    for (WideLoopElement& piece : expand(crossing)) {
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
