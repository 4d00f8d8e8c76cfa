// The wide-loop growth of types 3 and 4 and the strips of quads: edge classes, the wide-loop insertion, the
// decomposition of an integer layout into strips, their widths and the lengths re-derived from them.
#include "Verrix/IGM/Rounding/Quantization.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Rounding/WideLoopSearch.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <memory>
#include <queue>
#include <utility>

namespace IGM {

namespace {

// x rounded half away from zero, then truncated to int.
int nearest(double _x) { return int(_x < 0.0 ? _x - 0.5 : _x + 0.5); }

// Whether the side of `_h` is `_h` alone: it starts and ends at a corner.
bool single_edge_side(const TMesh& _t, int _h) { return _t.corner(_h) && _t.corner(_t.prev(_h)); }

// A value at a position along a strip.
struct StripPoint
{
    double value;
    double position;
};

// The mean of the piecewise linear, cyclic function through the points over total length `_l`.
double cyclic_mean(const std::vector<StripPoint>& _p, double _l)
{
    const size_t n = _p.size();
    if (n == 0 || !(_l > 0.0))
        return 0.0;
    double sum = 0.0, covered = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double segment = k + 1 < n ? std::abs(_p[k + 1].position - _p[k].position) : _l - covered;
        covered += segment;
        sum += segment * (_p[k].value + _p[(k + 1) % n].value) / 2.0;
    }
    return sum / _l;
}

// The integer sum of every edge chain, kept in step with the lengths the insertion adds over every chain
// that lists an edge. (The T-mesh keeps only the last chain of an edge in step, and the chains from the two
// ends of a line between singular nodes share their edges: the first one's sum would stay at its start
// value, and the insertion would run on until its searches fail.)
class ChainSums
{
public:
    explicit ChainSums(const TMesh& _t) : chains_of_(std::size_t(_t.n_edges()))
    {
        const auto& chains = _t.edge_chains();
        sums_.assign(chains.size(), 0);
        for (size_t c = 0; c < chains.size(); ++c) {
            for (int e : chains[c]) {
                chains_of_[std::size_t(e)].push_back(int(c));
                sums_[c] += _t.integer_length(e);
            }
            not_positive_ += sums_[c] < 1;
        }
    }
    void add(int _e, int _w)
    {
        for (int c : chains_of_[std::size_t(_e)]) {
            not_positive_ -= sums_[std::size_t(c)] < 1;
            sums_[std::size_t(c)] += _w;
            not_positive_ += sums_[std::size_t(c)] < 1;
        }
    }
    bool positive() const
    {
        Progress::checkpoint();
        return not_positive_ == 0;
    }
    // Whether every chain through the listed edges has a non-zero sum.
    bool nonzero(const std::vector<int>& _edges) const
    {
        for (int e : _edges)
            for (int c : chains_of_[std::size_t(e)])
                if (sums_[std::size_t(c)] == 0)
                    return false;
        return true;
    }

private:
    std::vector<std::vector<int>> chains_of_;
    std::vector<int> sums_;
    int not_positive_ = 0;
};

// Recomputes the T-mesh's chain sums from the current lengths.
void refresh_chain_sums(TMesh& _t)
{
    std::vector<std::vector<int>> chains = _t.edge_chains();
    _t.set_edge_chains(chains);
}

} // namespace

int Quantization::edge_classes(std::vector<int>& _classes) const
{
    const TMesh& T = t();
    _classes.assign(std::size_t(T.n_edges()), -1);
    int n = 0;
    for (int i = 0; i < T.n_edges(); ++i) {
        if (T.deleted(i) || _classes[std::size_t(i)] >= 0)
            continue;
        _classes[std::size_t(i)] = n;
        for (int k : {2 * i, 2 * i + 1}) {
            if (T.boundary(k))
                continue;
            int m = T.opposite_side(k);
            int steps = 0;
            while (single_edge_side(T, k) && single_edge_side(T, m)) {
                _classes[std::size_t(TMesh::edge_of(m))] = n;
                k = TMesh::opposite(m);
                if (T.boundary(k) || TMesh::edge_of(k) == i)
                    break;
                m = T.opposite_side(k);
                if (++steps > T.n_halfedges())
                    throw Error(1);
            }
        }
        ++n;
    }
    return n;
}

// The searches of an insertion and the loops they have found so far, in the order taken. Neither depends
// on integer lengths or chains: every insertion over the same layout and real lengths runs the same searches
// in the same order and takes the same loops, and only which loops it adds and where it stops differ. An
// insertion on a run replays its loops and then goes on with its searches where the last one left them, as
// if it had started them anew (the context's piece count included).
struct Quantization::WideLoopRun
{
    // A search waits in the queue with the score it had when it was pushed, which it keeps until it is
    // advanced again.
    using Waiting = std::pair<double, std::shared_ptr<WideLoopSearch>>;
    struct ByScore
    {
        bool operator()(const Waiting& _a, const Waiting& _b) const { return _a.first < _b.first; }
    };

    // Whether the searches drop dominated pieces.
    bool drop_dominated = false;
    std::unique_ptr<WideLoopSearch::Context> context;
    std::priority_queue<Waiting, std::vector<Waiting>, ByScore> queue;
    std::vector<std::vector<int>> loops;

    void wait(std::shared_ptr<WideLoopSearch> _s)
    {
        const double score = _s->score();
        queue.emplace(score, std::move(_s));
    }
    bool outgrown() const { return context && context->outgrown; }
};

namespace {

// The integer lengths and the edge chains of a T-mesh, to be put back.
struct LengthsAndChains
{
    explicit LengthsAndChains(const TMesh& _t) : chains(_t.edge_chains())
    {
        for (int e = 0; e < _t.n_edges(); ++e)
            lengths.push_back(_t.integer_length(e));
    }
    // The chains last, which sums them over the lengths put back.
    void restore(TMesh& _t) const
    {
        for (int e = 0; e < _t.n_edges(); ++e)
            if (_t.integer_length(e) != lengths[std::size_t(e)])
                _t.set_integer_length(e, lengths[std::size_t(e)]);
        std::vector<std::vector<int>> copy = chains;
        _t.set_edge_chains(copy);
    }
    std::vector<std::vector<int>> chains;
    std::vector<int> lengths;
};

} // namespace

void Quantization::insert_wide_loops()
{
    const LengthsAndChains before(t());
    {
        WideLoopRun run;
        try {
            insert_wide_loops(run);
            return;
        } catch (const Error&) {
            if (!run.outgrown())
                throw;
        }
    }
    // A plain search ran past the cost limit or the searches past the piece budget (beams circling over
    // ground they have covered): again with searches that leave covered ground alone.
    before.restore(t());
    WideLoopRun run;
    run.drop_dominated = true;
    insert_wide_loops(run);
}

void Quantization::insert_wide_loops(WideLoopRun& _run)
{
    TMesh& T = t();
    if (!_run.context) {
        _run.context = std::make_unique<WideLoopSearch::Context>(T, 10);
        _run.context->element_limit = wide_loop_piece_budget;
        _run.context->drop_dominated = _run.drop_dominated;
        std::vector<int> classes;
        const int count = edge_classes(classes);
        std::vector<char> used(std::size_t(count), 0);
        for (bool boundary_sweep : {true, false})
            for (int h : T.halfedges()) {
                if (T.boundary(h) != boundary_sweep)
                    continue;
                const int c = classes[std::size_t(TMesh::edge_of(h))];
                if (c < 0 || used[std::size_t(c)])
                    continue;
                used[std::size_t(c)] = 1;
                _run.wait(std::make_shared<WideLoopSearch>(T, h, 10.0, *_run.context));
            }
    }
    ChainSums sums(T);
    if (sums.positive())
        return;
    const auto add = [&](const std::vector<int>& _loop) {
        if (!sums.nonzero(_loop))
            for (int e : _loop) {
                T.set_integer_length(e, T.integer_length(e) + 1);
                sums.add(e, 1);
            }
    };
    bool done = false;
    for (const std::vector<int>& loop : _run.loops) {
        Progress::checkpoint();
        add(loop);
        if (sums.positive()) {
            done = true;
            break;
        }
    }
    while (!done && !_run.queue.empty()) {
        std::shared_ptr<WideLoopSearch> s = _run.queue.top().second;
        _run.queue.pop();
        if (s->advance()) {
            _run.loops.push_back(s->take_loop());
            add(_run.loops.back());
        }
        if (s->score() > 0.0)
            _run.wait(std::move(s));
        done = sums.positive();
    }
    refresh_chain_sums(T);
}

void Quantization::insert_wide_loop_rounds()
{
    TMesh& T = t();
    // The rounds share their searches: only chains and integer lengths change between them.
    const auto rounds = [&](WideLoopRun& _run) {
        const auto round = [&] {
            std::vector<int> before;
            for (int e = 0; e < T.n_edges(); ++e)
                before.push_back(T.integer_length(e));
            insert_wide_loops(_run);
            for (int e = 0; e < T.n_edges(); ++e)
                if (T.integer_length(e) != before[std::size_t(e)])
                    return;
            throw Error(1);
        };
        round();
        while (add_collapsed_group_chain())
            round();
    };
    const LengthsAndChains before(T);
    {
        WideLoopRun run;
        try {
            rounds(run);
            return;
        } catch (const Error&) {
            if (!run.outgrown())
                throw;
        }
    }
    // As in insert_wide_loops: from the start again with searches that drop dominated pieces.
    before.restore(T);
    WideLoopRun run;
    run.drop_dominated = true;
    rounds(run);
}

Quantization::Strip Quantization::trace_strip(int _h, int _p) const
{
    const TMesh& T = t();
    long long units = 0;
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e))
            units += 2LL * std::max(T.integer_length(e), 0);
    Strip strip {strip_entry(_h, _p)};
    int h = _h, p = _p;
    for (long long steps = 0;; ++steps) {
        if (steps > units)
            throw Error(1);
        if (T.boundary(h)) {
            if (!T.boundary(TMesh::opposite(_h)))
                throw Error(1);
            break;
        }
        // The unit at distance d from the end of h's side lies at distance d from the start of the opposite
        // side.
        const int side = T.side_integer_length(h);
        const int before = side - T.path_integer_length(h, true);
        const int d = side - 1 - (before + p);
        int f = T.opposite_side(h), q = d;
        for (int walked = 0; q >= T.integer_length(TMesh::edge_of(f)); ++walked) {
            if (T.corner(f) || walked > T.n_halfedges())
                throw Error(1); // the unit lies beyond the opposite side
            q -= T.integer_length(TMesh::edge_of(f));
            f = T.next(f);
        }
        if (q < 0)
            throw Error(1);
        h = TMesh::opposite(f);
        p = T.integer_length(TMesh::edge_of(f)) - 1 - q;
        if (h == _h && p == _p)
            break;
        strip.push_back(strip_entry(h, p));
    }
    return strip;
}

std::vector<Quantization::Strip> Quantization::layout_strips() const
{
    const TMesh& T = t();
    std::vector<std::vector<char>> bits(std::size_t(T.n_edges()));
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e))
            bits[std::size_t(e)].assign(std::size_t(std::max(T.integer_length(e), 0)), 0);
    // The bit of unit i counted along halfedge h.
    const auto bit = [&](int _h, int _i) -> char& {
        std::vector<char>& b = bits[std::size_t(TMesh::edge_of(_h))];
        const int n = int(b.size());
        const int k = (_h & 1) ? n - 1 - _i : _i;
        if (k < 0 || k >= n)
            throw Error(1);
        return b[std::size_t(k)];
    };
    const auto has_clear = [&](int _e) {
        for (char c : bits[std::size_t(_e)])
            if (!c)
                return true;
        return false;
    };
    std::vector<Strip> strips;
    const auto trace_from = [&](int _a) {
        const int n = T.integer_length(TMesh::edge_of(_a));
        for (int i = 0; i < n; ++i) {
            if (bit(_a, i))
                continue;
            Strip s = trace_strip(_a, i);
            for (std::uint64_t x : s)
                bit(strip_halfedge(x), strip_position(x)) = 1;
            strips.push_back(std::move(s));
        }
    };
    for (int h : T.halfedges())
        if (T.boundary(h) && has_clear(TMesh::edge_of(h)))
            trace_from(TMesh::opposite(h));
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e) && !T.boundary(2 * e) && !T.boundary(2 * e + 1) && has_clear(e))
            trace_from(2 * e);
    return strips;
}

double Quantization::strip_width(const Strip& _strip) const
{
    const TMesh& T = t();
    double L = 0.0;
    std::vector<StripPoint> A, B;
    // The summed real length of the path's edges, from its `_from`-th on, when all after the first have
    // integer length 0; negative when they do not.
    const auto zero_tail = [&](const std::vector<int>& _path, size_t _from, double& _sum) {
        _sum = 0.0;
        for (size_t k = 1; k < _path.size(); ++k)
            if (T.integer_length(TMesh::edge_of(_path[k])) != 0)
                return false;
        for (size_t k = _from; k < _path.size(); ++k)
            _sum += T.length(TMesh::edge_of(_path[k]));
        return true;
    };
    for (std::uint64_t x : _strip) {
        const int h = strip_halfedge(x), p = strip_position(x);
        double sum = 0.0;
        if (p == 0) {
            const std::vector<int> path = straight_path_to_singular(TMesh::opposite(h));
            if (!path.empty() && zero_tail(path, 1, sum))
                A.push_back({-sum, L});
        }
        if (p + 1 == T.integer_length(TMesh::edge_of(h))) {
            const std::vector<int> path = straight_path_to_singular(h);
            if (!path.empty() && zero_tail(path, 0, sum))
                B.push_back({sum, L});
        }
        if (!T.boundary(h))
            L += T.side_length(T.next_side(h));
    }
    return cyclic_mean(B, L) - cyclic_mean(A, L);
}

void Quantization::quantize_strips()
{
    TMesh& T = t();
    Progress::checkpoint();
    const std::vector<Strip> strips = layout_strips();
    std::vector<int> counts;
    for (const Strip& s : strips) {
        const int c = nearest(strip_width(s));
        counts.push_back(c <= 0 ? 1 : c);
    }
    for (int e = 0; e < T.n_edges(); ++e)
        T.set_integer_length(e, 0);
    for (size_t i = 0; i < strips.size(); ++i)
        for (std::uint64_t x : strips[i]) {
            const int e = TMesh::edge_of(strip_halfedge(x));
            T.set_integer_length(e, T.integer_length(e) + counts[i]);
        }
    refresh_chain_sums(T);
    Progress::checkpoint();
}

} // namespace IGM
