// Integer edge lengths for layout tests and benchmarks (test support, not library code): the lengths closest
// to real length / unit in the least-squares sense with the opposite sides of every patch equal, found by the
// mixed-integer constrained solve with every unknown rounded.
#pragma once

#include <stdexcept>
#include <string>

namespace IGM {
class TMesh;
}

namespace IGM::test {

// Why the lengths could not be set; nothing of the T-mesh was changed.
class QuantizationFailure : public std::runtime_error
{
public:
    explicit QuantizationFailure(const std::string& _what) : std::runtime_error("quantize_for_tests: " + _what) {}
};

// How quantize_for_tests sets the lengths.
enum class QuantizeMode
{
    // The constrained solve: opposite sides of every patch equal.
    equal_sides,
    // Every edge on its own (real length / unit rounded, at least 1 and at least min_length); then one unit
    // more on each edge of shortest dual paths joining the patches of odd perimeter in pairs (a patch left
    // over goes to the nearest edge on the surface boundary), so every perimeter is even while opposite
    // sides may differ: the input of the patch simplification.
    per_edge,
};

// Sets the integer length of every live edge of `_t_mesh`. In per-edge mode, see QuantizeMode; it returns
// the number of units added for the even perimeters and throws QuantizationFailure (nothing changed) for a
// patch without four corners or an odd patch that no dual path pairs. Otherwise: No length is below `_min_length` (0 or more) and
// none is negative; a loop edge, and of two edges joining the same two nodes at least one, gets at least 1;
// nodes_separated() holds afterwards. A length that breaks a bound gets the bound as its target with a
// growing weight, and the solve is repeated (at most 60 times).
// Throws QuantizationFailure (before changing any length) when a patch has not four corners, when the solve
// fails or leaves an unknown off the integers, or when the bounds and the equal sides cannot be met together.
// Returns the number of solves.
int quantize_for_tests(TMesh& _t_mesh, double _unit, int _min_length, QuantizeMode _mode = QuantizeMode::equal_sides);

} // namespace IGM::test
