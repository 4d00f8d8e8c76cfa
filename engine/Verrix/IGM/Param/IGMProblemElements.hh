// The finite-element helpers of IGM::IGMProblem: one element instance per triangle over the six unknowns
// (2 i0, 2 i0 + 1, 2 i1, 2 i1 + 1, 2 i2, 2 i2 + 1), the set added to (not owned by) the problem.
#pragma once

#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/Tavis/FiniteElementProblem.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"

#include <algorithm>

namespace IGM {

// Gives each triangle one element instance with its unknown indices and a single constant, then
// registers the set with the problem. The three other helpers only prepare the constants, and two
// of them the set's weight, before they call fill_instances. It reads one constant per triangle
// without a size check, so callers pass a full-length vector. The problem receives the set's
// address, so the set must outlive its use there.
template <class Set>
void IGMProblem::fill_instances(TAVIS::FiniteElementProblem& _problem, Set& _set, const std::vector<double>& _constants)
{
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        typename Set::VecI idx;
        for (int k = 0; k < 3; ++k) {
            idx[2 * k] = std::uint64_t(2 * triangles[t][k]);
            idx[2 * k + 1] = std::uint64_t(2 * triangles[t][k] + 1);
        }
        typename Set::VecC c;
        c[0] = _constants[t];
        _set.add_instance(idx, c);
    }
    _problem.add_set(&_set);
}

template <class Set> void IGMProblem::fill_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set, double _weight)
{
    _set.weight = _weight;
    fill_instances(_problem, _set, std::vector<double>(triangles.size(), 1.0));
}

template <class Set>
void IGMProblem::fill_weighted_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set,
                                                 const std::vector<double>& _constants, double _weight)
{
    _set.weight = _weight;
    std::vector<double> c(triangles.size(), 1.0);
    // Surplus constants are ignored and missing ones stay 1: three constants for five triangles
    // leave the last two at 1.
    std::copy_n(_constants.begin(), std::min(_constants.size(), c.size()), c.begin());
    fill_instances(_problem, _set, c);
}

template <class Set>
void IGMProblem::fill_area_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set, double _factor)
{
    std::vector<double> c(triangles.size(), 1e-9);
    for (std::size_t t = 0; t < triangles.size() && t < corner_positions.size(); ++t) {
        const auto& p = corner_positions[t];
        const double area = ((p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0])) / 2;
        // The area is signed, so clockwise and flat triangles get the floor of 1e-9, as do
        // triangles without corner positions. Corners (0, 0), (2, 0), (0, 1) with factor 0.5 give
        // 1.
        c[t] = std::max(1e-9, 2.0 * _factor * area);
    }
    fill_instances(_problem, _set, c);
}

} // namespace IGM
