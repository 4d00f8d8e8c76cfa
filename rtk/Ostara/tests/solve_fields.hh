// Solving both fields coarse to fine over a prepared hierarchy the way the engine's optimiser does: six
// passes per level, coarsest first, each finished level handed down to the next finer one. Shared by the
// field tests and the field benchmark.
#pragma once

#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"

namespace ostara_test {

using namespace Ostara;

// Calls hand_down(c, e) for every vertex c of the level and each of its children e on the level below.
template <typename HandDown>
void for_each_child(const MultiResolutionHierarchy& h, int level, const HandDown& hand_down)
{
    for (std::uint32_t c = 0; c < h.size(level); ++c)
        for (int r = 0; r < 2; ++r) {
            const std::uint32_t e = h.coarse_to_fine[level - 1](r, c);
            if (e != INVALID)
                hand_down(c, e);
        }
}

inline void solve_orientations(MultiResolutionHierarchy& h, const PhaseProgress& progress = [](std::uint32_t) {})
{
    for (int level = h.levels() - 1; level >= 0; --level) {
        for (int pass = 0; pass < 6; ++pass)
            smooth_orientation_level(h, level, pair_orientations_extrinsic_4, turn_quarters, progress);
        if (level == 0)
            break;
        for_each_child(h, level, [&](std::uint32_t c, std::uint32_t e) {
            const Vector3f q = h.orientation_field[level].col(c), n = h.normals[level - 1].col(e);
            col3(h.orientation_field[level - 1], e) = q - n * n.dot(q);
        });
    }
}

inline void solve_positions(MultiResolutionHierarchy& h)
{
    for (int level = h.levels() - 1; level >= 0; --level) {
        for (int pass = 0; pass < 6; ++pass)
            smooth_position_level(h, level, pair_positions_extrinsic_4, grid_round_4, [](std::uint32_t) {});
        if (level == 0)
            break;
        for_each_child(h, level, [&](std::uint32_t c, std::uint32_t e) {
            const Vector3f p = h.position_field[level].col(c), n = h.normals[level - 1].col(e),
                           v = h.positions[level - 1].col(e);
            col3(h.position_field[level - 1], e) = p - n * n.dot(p - v);
        });
    }
}

} // namespace ostara_test
