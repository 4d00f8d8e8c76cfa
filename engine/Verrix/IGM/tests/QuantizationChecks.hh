// What type-0 quantization promises on a layout, read independently of the quantization: equal opposite
// sides, no negative length, keep-positive edges with a real length kept above 0; and the steps of the
// greedy insertion replayed one by one on the layout's current real lengths, with every kept loop checked
// to lower the sum of squared normalized errors and the replay checked to give the lengths back.
#pragma once

#include "LoopLayouts.hh"

#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace IGM::test {

// The sum over live edges of ((integer - real) / max(real, 1))^2.
inline double squared_error(const TMesh& _t)
{
    double s = 0.0;
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e)) {
            const double r = _t.length(e), d = std::max(r, 1.0), x = (_t.integer_length(e) - r) / d;
            s += x * x;
        }
    return s;
}

inline std::vector<int> integer_lengths(const TMesh& _t)
{
    std::vector<int> l;
    for (int e = 0; e < _t.n_edges(); ++e)
        l.push_back(_t.integer_length(e));
    return l;
}

// Empty when the layout keeps type 0's promises (and has some length at all), else what is broken.
inline std::string invariant_errors(const TMesh& _t)
{
    int negative = 0, collapsed_positive = 0, total = 0;
    for (int e = 0; e < _t.n_edges(); ++e) {
        if (_t.deleted(e))
            continue;
        total += _t.integer_length(e);
        negative += _t.integer_length(e) < 0;
        collapsed_positive += _t.adjustable(e) && _t.length(e) > 0.0 && _t.integer_length(e) == 0;
    }
    std::string errors;
    if (const int unequal = unequal_patches(_t))
        errors += " patches with unequal opposite sides: " + std::to_string(unequal);
    if (negative)
        errors += " negative lengths: " + std::to_string(negative);
    if (collapsed_positive)
        errors += " keep-positive edges at 0: " + std::to_string(collapsed_positive);
    if (total <= 0)
        errors += " no length";
    return errors;
}

// The squared error before and after each step of a replayed insertion, the loops each greedy pass kept
// and how many of them did not lower the error.
struct GreedyReplay
{
    double start = 0.0, after_first_pass = 0.0, after_fill = 0.0, after_checked_pass = 0.0;
    int kept_loops = 0, kept_without_gain = 0;
    bool same_lengths = false;      // the replay gave the lengths the layout held
    bool checked_pass_fixed = false; // one more checked pass keeps nothing
};

// Replays type 0 on `_t` from integer length 0 with its current real lengths and check mode (the steps of
// the insertion one by one), then writes the lengths the layout held back, so the layout leaves as it came
// whatever the replay found. The settings the quantization takes from its caller do not enter these steps.
inline GreedyReplay replay_greedy_insertion(MappedTMesh& _t)
{
    const std::vector<int> held = integer_lengths(_t);
    GreedyReplay r;
    Quantization q(_t, false);
    double last = 0.0;
    q.loop_kept = [&](const std::vector<int>&) {
        const double now = squared_error(_t);
        ++r.kept_loops;
        r.kept_without_gain += !(now < last);
        last = now;
    };
    for (int e = 0; e < _t.n_edges(); ++e)
        _t.set_integer_length(e, 0);
    q.mark_positive_edges();
    if (_t.check_mode() == 1)
        for (int n = 0; n < _t.n_nodes(); ++n)
            if (_t.mapped(n) || _t.free(n)) {
                _t.set_check_mode(0);
                break;
            }
    LoopGraph graph(_t);
    r.start = last = squared_error(_t);
    q.greedy_cycle_insertion(graph, false, FLT_MAX);
    r.after_first_pass = squared_error(_t);
    q.fill_zero_edges(graph);
    r.after_fill = last = squared_error(_t);
    q.greedy_cycle_insertion(graph, true, FLT_MAX);
    r.after_checked_pass = squared_error(_t);
    r.same_lengths = integer_lengths(_t) == held;
    const int kept = r.kept_loops;
    q.greedy_cycle_insertion(graph, true, FLT_MAX);
    r.checked_pass_fixed = r.kept_loops == kept && integer_lengths(_t) == held;
    for (int e = 0; e < _t.n_edges(); ++e)
        _t.set_integer_length(e, held[std::size_t(e)]);
    return r;
}

} // namespace IGM::test
