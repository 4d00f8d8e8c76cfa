#include "Verrix/IGM/Rounding/Quantization.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

namespace IGM {

namespace {

constexpr double kPi = 3.141592653589793;

// x rounded half away from zero, then truncated to int.
int nearest(double _x) { return int(_x < 0.0 ? _x - 0.5 : _x + 0.5); }

} // namespace

Quantization::LengthSnapshot::LengthSnapshot(TMesh& _t, double& _scale)
    : t_mesh_(&_t), scale_address_(&_scale), scale_(_scale)
{
    integer_lengths_.resize(_t.n_edges());
    lengths_.resize(_t.n_edges());
    for (int e = 0; e < _t.n_edges(); ++e) {
        integer_lengths_[e] = _t.integer_length(e);
        lengths_[e] = _t.length(e);
    }
}

void Quantization::LengthSnapshot::restore() const
{
    for (int e = 0; e < int(lengths_.size()); ++e) {
        t_mesh_->set_integer_length(e, integer_lengths_[e]);
        t_mesh_->set_length(e, lengths_[e]);
    }
    *scale_address_ = scale_;
}

Quantization::Quantization(MappedTMesh& _t, bool _lenient) : t_mesh(&_t), surface_mesh(&_t.mesh()), lenient(_lenient) {}

TMesh& Quantization::t() const { return *t_mesh; }

void Quantization::quantize(int _type, double _grid_unit, double _time_limit, Splitter* _splitter)
{
    Progress::checkpoint();
    {
        Base::ScopeTimer timer("IGM::Quantization::quantize", 2);
        if (_type == 0) {
            if (target_face_number > 0)
                match_target_face_number(_time_limit);
            else
                quantize_cycles(_time_limit);
        } else if (_type == 1) {
            quantize_coarse(_time_limit, _splitter);
        } else if (_type == 3) {
            quantize_chain_loops();
        } else if (_type == 4) {
            quantize_wide_loops();
        } else if (_type >= 5 && _type <= 8) {
            type_ = _type;
            compute_minimal_quantization(_type);
        } else if (_type == 9) {
            type_ = _type;
            compute_minimal_quantization_soft();
        } else if (_type == 10) {
            type_ = _type;
            compute_even_quantization(_grid_unit, _splitter);
        } else {
            throw Error(1);
        }
    }
    Progress::checkpoint();
}

void Quantization::greedy_cycle_insertion(LoopGraph& _graph, bool _check, double _time_limit)
{
    TMesh& T = t();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) / 1e6;
    };
    // The loop searches of a round of up to `lanes` edges run at the same time on the lengths as they stand
    // before the round; the edges are then taken one after another as without the look-ahead, and the search
    // of an edge is repeated when a loop kept earlier in the round changed an edge that search read (or the
    // edge's own direction or skip changed). Every kept loop is therefore the one a search on the current
    // lengths finds: the result does not depend on the number of lanes.
    const int lanes = int(std::min<std::size_t>(
        std::size_t(std::max(1, tbb::this_task_arena::max_concurrency())),
        std::max<std::size_t>(1, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism))));
    struct Ahead
    {
        LoopGraph::SearchPtr search;
        std::vector<int> loop;
        bool searched = false;
        bool shorten = false;
    };
    std::vector<Ahead> ahead(std::size_t(lanes > 1 ? lanes : 0));
    for (Ahead& a : ahead)
        a.search = _graph.make_search();
    std::vector<char> changed(std::size_t(T.n_edges()), 0);
    std::vector<int> changed_list;
    const auto direction = [&T](int _e, bool& _shorten) {
        const int n0 = T.integer_length(_e);
        _shorten = n0 > T.length(_e);
        return !(_shorten && n0 == 1 && T.adjustable(_e)); // false: the edge is skipped
    };

    std::vector<int> loop;
    for (;;) {
        // Largest relative error first; ties by edge index.
        std::vector<std::pair<double, int>> work;
        for (int e = 0; e < T.n_edges(); ++e) {
            if (T.deleted(e))
                continue;
            const double n = T.integer_length(e), r = T.length(e);
            if (std::fabs(n - r) >= 0.5)
                work.push_back({r == 0.0 ? -DBL_MAX : -std::fabs(n - r) / r, e});
        }
        std::sort(work.begin(), work.end());
        std::vector<int> order;
        order.reserve(work.size());
        for (const auto& item : work)
            order.push_back(item.second);
        bool kept_any = false, out_of_time = false;
        for (std::size_t first = 0; first < order.size() && !out_of_time; first += std::size_t(lanes)) {
            const std::size_t count = std::min(order.size() - first, std::size_t(lanes));
            if (count > 1) {
                for (std::size_t k = 0; k < count; ++k)
                    ahead[k].searched = direction(order[first + k], ahead[k].shorten);
                tbb::parallel_for(std::size_t(0), count, [&](std::size_t k) {
                    Ahead& a = ahead[k];
                    if (!a.searched)
                        return;
                    try {
                        _graph.find_cycle(*a.search, order[first + k], a.shorten, a.loop);
                    } catch (...) {
                        a.searched = false; // repeated in order below, where its failure counts
                    }
                });
                Progress::context().check_aborted();
                for (int x : changed_list)
                    changed[std::size_t(x)] = 0;
                changed_list.clear();
            }
            for (std::size_t k = 0; k < count; ++k) {
                const int e = order[first + k];
                bool shorten = false;
                if (!direction(e, shorten))
                    continue;
                bool reuse = count > 1 && ahead[k].searched && ahead[k].shorten == shorten;
                // Nothing kept yet in this round: nothing the search read can have changed.
                if (reuse && !changed_list.empty())
                    LoopGraph::for_each_read_edge(*ahead[k].search, [&](int x) { reuse = reuse && !changed[std::size_t(x)]; });
                if (reuse)
                    loop.swap(ahead[k].loop);
                else
                    _graph.find_cycle(e, shorten, loop);
                if (loop.empty()) {
                    if (lenient || shorten)
                        continue;
                    throw Error(1);
                }
                const int w = shorten ? -1 : 1;
                double sum = 0.0;
                bool invalid = false;
                for (int x : loop) {
                    const int n = T.integer_length(x);
                    const double r = T.length(x), d = std::max(r, 1.0);
                    sum += ((n + w - r) / d) * ((n + w - r) / d) - ((n - r) / d) * ((n - r) / d);
                    T.set_integer_length(x, n + w);
                    invalid |= n + w < 0 || (n + w == 0 && T.adjustable(x));
                }
                bool keep = !invalid && sum < 0.0;
                if (keep && shorten && _check)
                    keep = T.is_valid(loop, _graph.quantization_graph());
                if (keep) {
                    kept_any = true;
                    for (int x : loop)
                        if (!changed[std::size_t(x)]) {
                            changed[std::size_t(x)] = 1;
                            changed_list.push_back(x);
                        }
                    if (loop_kept)
                        loop_kept(loop);
                } else {
                    for (int x : loop)
                        T.set_integer_length(x, T.integer_length(x) - w);
                }
                if (elapsed_ms() > _time_limit * 1000.0) {
                    out_of_time = true;
                    break;
                }
            }
        }
        if (!kept_any || out_of_time)
            return;
    }
}

void Quantization::fill_zero_edges(LoopGraph& _graph)
{
    TMesh& T = t();
    // Lengths only grow here, so an edge that stops qualifying never qualifies again: one ordering by real
    // length (longest first, then index) serves the whole fill.
    std::vector<int> order;
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e) && T.integer_length(e) <= 0 && T.length(e) > 0.0)
            order.push_back(e);
    std::stable_sort(order.begin(), order.end(), [&](int _a, int _b) { return T.length(_a) > T.length(_b); });
    std::vector<int> loop;
    for (int e : order) {
        if (T.integer_length(e) > 0)
            continue;
        _graph.find_cycle(e, false, loop);
        if (loop.empty() && !lenient)
            throw Error(1);
        for (int x : loop)
            T.set_integer_length(x, T.integer_length(x) + 1);
        if (!lenient && T.integer_length(e) == 0)
            throw Error(1);
    }
}

void Quantization::mark_positive_edges()
{
    TMesh& T = t();
    for (int h : T.halfedges()) {
        const int e = h >> 1, n = T.to_node(h);
        if (T.next(h) == TMesh::opposite(h) || T.auxiliary(e) || (n >= 0 && (T.free(n) || T.mapped(n))))
            T.set_adjustable(e, true);
    }
}

void Quantization::optimize_cycle_insertion(double _time_limit)
{
    TMesh& T = t();
    Progress::checkpoint();
    for (int e = 0; e < T.n_edges(); ++e)
        T.set_integer_length(e, 0);
    mark_positive_edges();
    if (T.check_mode() == 1)
        for (int n = 0; n < T.n_nodes(); ++n)
            if (T.mapped(n) || T.free(n)) {
                T.set_check_mode(0);
                break;
            }
    LoopGraph graph(T);
    greedy_cycle_insertion(graph, false, _time_limit);
    fill_zero_edges(graph);
    if (lenient) {
        std::vector<std::pair<int, int>> pairs;
        if (t_mesh->zero_distance_pairs(&pairs)) {
            Progress::checkpoint();
            throw QuantizationError(std::move(pairs));
        }
    }
    greedy_cycle_insertion(graph, true, _time_limit);
}

void Quantization::quantize_cycles(double _time_limit)
{
    if (t().check_mode() == 3) {
        length_offset = 0.0;
        stop_angle = 45.0;
        auto chains = edge_chains(0.0, false);
        t().set_edge_chains(chains);
    }
    optimize_cycle_insertion(_time_limit);
}

int Quantization::face_count_for_target(int _target, const LengthSnapshot& _s0, double _time_limit)
{
    _s0.restore();
    TMesh& T = t();
    const double f = std::sqrt(double(_target) / T.area());
    for (int e = 0; e < T.n_edges(); ++e)
        T.set_length(e, T.length(e) * f);
    scale = f;
    quantize_cycles(_time_limit);
    const int got = int(T.integer_area());
    if (probed)
        probed(_target, got);
    return got;
}

void Quantization::match_target_face_number(double _time_limit)
{
    Base::ScopeTimer timer("IGM::Quantization::match_target_face_number", 2);
    const int T = target_face_number, tol = target_face_number_tolerance;
    const LengthSnapshot s0(t(), scale);
    std::vector<std::pair<int, int>> probes; // (asked, got)
    const int A = face_count_for_target(T, s0, _time_limit);
    probes.push_back({T, A});
    const int a = std::abs(A - T);
    if (tol < 0 || a <= tol)
        return;

    const LengthSnapshot s1(t(), scale);
    const int U = nearest(std::max(T - (A - T) / 2.0, T / 10.0));
    const int B = face_count_for_target(U, s0, _time_limit);
    probes.push_back({U, B});
    const int b = std::abs(B - T);
    if (b <= tol)
        return;

    const LengthSnapshot s2(t(), scale);
    // The slope of the face count over the requested count; without a finite slope (the second probe
    // asked the same count) the two results are compared as they stand.
    const double s = U == T ? 0.0 : double(B - A) / double(U - T);
    if (std::isfinite(s) && s > 0.0) {
        // Clamped before the conversion: a shallow slope would ask an absurd or overflowing count.
        const double x = std::clamp(std::max(T + (T - A) / s, T / 15.0), 1.0, 10.0 * T);
        const int V = nearest(x);
        const int C = face_count_for_target(V, s0, _time_limit);
        probes.push_back({V, C});
        const int c = std::abs(C - T);
        if (c > b || c > a) {
            Progress::checkpoint();
            (b <= a ? s2 : s1).restore();
        }
    } else {
        Progress::checkpoint();
        if (b > a)
            s1.restore();
    }
    refine_target_face_number(probes, s0, _time_limit);
}

void Quantization::refine_target_face_number(std::vector<std::pair<int, int>> _probes, const LengthSnapshot& _s0,
                                             double _time_limit)
{
    // The count jumps with the scale and is not even monotone in it, so the slope of two probes can send
    // the third far past the target (homer at 1000 quads: asks 1000, 775 and 67 gave 1450, 1342 and 762,
    // while an ask of 250 gives 968), or be flat or negative so that no third probe runs (mpi_triang at 1000:
    // asks 1000 and 918 gave 1165 and 1168). When the kept probe misses the tolerance, more probes follow:
    // while every count lies on one side of the target the ask steps past the outermost probe on that side
    // (by the ratio of target to count, and at least 5%, 10%, 20%... of the ask); once counts lie on both
    // sides, the narrowest pair of neighbouring asks whose counts straddle the target is bisected. The
    // search ends within the tolerance, after eight more probes, or after two in a row that cut the closest
    // miss by less than a quarter (a step that first crosses the target counts as progress). The closest
    // count is kept.
    constexpr int kMoreProbes = 8;
    const int T = target_face_number, tol = target_face_number_tolerance;
    const auto miss = [T](const std::pair<int, int>& _p) { return std::abs(_p.second - T); };
    auto best = *std::min_element(_probes.begin(), _probes.end(),
                                  [&](const auto& _x, const auto& _y) { return miss(_x) < miss(_y); });
    if (miss(best) <= tol)
        return;
    // The T-mesh holds the kept probe, which is the closest one.
    std::unique_ptr<LengthSnapshot> kept = std::make_unique<LengthSnapshot>(t(), scale);
    bool current_is_kept = true;
    int steps = 0;  // steps past the outermost probe so far
    int stalls = 0; // probes in a row that cut the closest miss by less than a quarter and crossed nothing
    for (int i = 0; i < kMoreProbes; ++i) {
        std::sort(_probes.begin(), _probes.end());
        int ask = 0, width = INT_MAX;
        for (std::size_t k = 0; k + 1 < _probes.size(); ++k) {
            const auto& [a0, g0] = _probes[k];
            const auto& [a1, g1] = _probes[k + 1];
            if ((g0 < T) != (g1 < T) && a1 - a0 < width) {
                width = a1 - a0;
                ask = a0 + width / 2;
            }
        }
        if (width == INT_MAX) {
            // One side only: too many quads everywhere asks for less than the smallest ask, too few for
            // more than the largest.
            const bool too_many = _probes.front().second > T;
            const auto& [a, g] = too_many ? _probes.front() : _probes.back();
            const double push = 0.05 * double(1 << std::min(steps, 4));
            const double ratio = double(T) / std::max(g, 1);
            const double factor = too_many ? std::max(0.25, std::min(ratio, 1.0 - push)) : std::min(4.0, std::max(ratio, 1.0 + push));
            const int next = nearest(std::clamp(a * factor, 1.0, 10.0 * T));
            if (next == a)
                break;
            ask = next;
            ++steps;
        } else if (width < 2) {
            break; // no ask lies between the straddling pair
        }
        const int got = face_count_for_target(ask, _s0, _time_limit);
        _probes.push_back({ask, got});
        current_is_kept = false;
        const int closest = miss(best);
        if (miss({ask, got}) < closest) {
            best = {ask, got};
            kept = std::make_unique<LengthSnapshot>(t(), scale);
            current_is_kept = true;
            if (miss(best) <= tol)
                break;
        }
        if (4 * miss({ask, got}) <= 3 * closest) {
            stalls = 0; // cut the closest miss by a quarter or more
        } else if (width == INT_MAX && (got < T) != (_probes.front().second < T)) {
            stalls = 0; // the step crossed the target: bisection starts
        } else if (++stalls == 2) {
            // Where the count jumps by more than the tolerance between neighbouring asks (bunny00 at 5000
            // quads: asks 2683 and 2721 give 4764 and 4450, 2740 gives 5174), more probes only sample the
            // jumps, each as costly as a whole quantization: two in a row that bring little end the search.
            break;
        }
    }
    if (!current_is_kept) {
        Progress::checkpoint();
        kept->restore();
    }
}

void Quantization::trim_to_target()
{
    TMesh& T = t();
    const int target = target_face_number, tol = target_face_number_tolerance;
    if (target <= 0 || tol < 0)
        return;
    int count = int(T.integer_area());
    if (count <= target + tol)
        return;
    Progress::checkpoint();
    // Every live edge keeps at least one unit while the trim runs: the loop search then never shortens an
    // edge of length 1. The flags come back on every exit.
    struct KeepPositive
    {
        TMesh& t;
        std::vector<char> saved;
        explicit KeepPositive(TMesh& _t) : t(_t)
        {
            for (int e = 0; e < t.n_edges(); ++e) {
                saved.push_back(t.adjustable(e));
                t.set_adjustable(e, true);
            }
        }
        ~KeepPositive()
        {
            for (int e = 0; e < int(saved.size()); ++e)
                t.set_adjustable(e, saved[std::size_t(e)] != 0);
        }
    } keep(T);
    LoopGraph graph(T);
    std::vector<int> loop, cycle;
    for (bool changed = true; changed;) {
        changed = false;
        // Longest over their real length first (normalized like the greedy pass), then by index.
        std::vector<std::pair<double, int>> order;
        for (int e = 0; e < T.n_edges(); ++e)
            if (!T.deleted(e) && T.integer_length(e) >= 2)
                order.push_back({-(T.integer_length(e) - T.length(e)) / std::max(T.length(e), 1.0), e});
        std::sort(order.begin(), order.end());
        for (const auto& [key, e] : order) {
            (void)key;
            if (T.integer_length(e) < 2)
                continue;
            Progress::checkpoint();
            graph.find_cycle(e, true, loop);
            if (loop.empty())
                continue;
            for (int x : loop)
                T.set_integer_length(x, T.integer_length(x) - 1);
            const int trimmed = int(T.integer_area());
            if (std::abs(trimmed - target) < std::abs(count - target) && !T.find_short_cycle(cycle)) {
                count = trimmed;
                changed = true;
                if (count <= target + tol)
                    return;
            } else {
                for (int x : loop)
                    T.set_integer_length(x, T.integer_length(x) + 1);
            }
        }
    }
}

std::vector<int> Quantization::straight_path(int _h) const
{
    const TMesh& T = t();
    std::vector<int> path;
    int cur = _h;
    do {
        path.push_back(cur);
        if (T.singular(T.to_node(cur)))
            break;
        cur = T.halfedge_across_corner(cur);
    } while (cur >= 0 && cur != _h);
    return path;
}

std::vector<int> Quantization::straight_path_to_singular(int _h) const
{
    std::vector<int> path = straight_path(_h);
    if (path.empty() || !t().singular(t().to_node(path.back())))
        path.clear();
    return path;
}

std::vector<int> Quantization::edge_chain_from(int _a, double _x, bool _strict)
{
    const TMesh& T = t();
    if (T.node_valence(T.from_node(_a)) == 1)
        return {_a >> 1};
    const double w = stop_angle / 180.0 * kPi;
    std::vector<int> list;
    double L = 0.0;
    auto summed = [&](const std::vector<int>& _path) {
        double s = 0.0;
        for (int h : _path)
            s += T.length(h >> 1);
        return s;
    };
    for (int d : straight_path(_a)) {
        list.push_back(d >> 1);
        L += T.length(d >> 1);
        if (T.singular(T.to_node(d))) {
            if (L >= _x || !_strict)
                return list;
            return {};
        }
        if (L < _x && _strict)
            continue;
        const int g = T.corner_next(d), k = T.find_previous_corner_halfedge(d);
        if (g < 0 && k < 0)
            throw Error(1);
        if ((g >= 0 && T.feature(g >> 1)) || (k >= 0 && T.feature(k >> 1)))
            return list;
        const std::vector<int> G = g >= 0 ? straight_path_to_singular(g) : std::vector<int>();
        const std::vector<int> K = k >= 0 ? straight_path_to_singular(k) : std::vector<int>();
        if (G.empty() && K.empty())
            throw Error(1);
        const double lg = summed(G), lk = summed(K), e = std::max(L - _x, 0.0);
        auto steep = [&](double _l) { return std::atan(e / (_l + _x)) > w || std::atan(L / _l) > 0.7853981633974483; };
        if ((!G.empty() && steep(lg)) || (!K.empty() && steep(lk)))
            return list;
    }
    if (L < _x && _strict)
        return {};
    return list;
}

std::vector<std::vector<int>> Quantization::edge_chains(double _min_length, bool _strict)
{
    const TMesh& T = t();
    std::vector<std::vector<int>> chains;
    for (int h : T.halfedges())
        if (T.singular(T.from_node(h)))
            chains.push_back(edge_chain_from(h, _min_length, _strict));
    return chains;
}

} // namespace IGM
