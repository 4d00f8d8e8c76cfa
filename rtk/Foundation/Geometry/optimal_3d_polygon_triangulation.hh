// Optimal triangulation of a closed loop of n >= 3 points in space into n - 2 triangles of loop vertices.
//
// Area form: an exact dynamic programme for the least total triangle area, optionally preferring, among
// triangulations within a relative tolerance of the least area, the one whose smallest angle is largest.
// Deviation form: greedy recursive splitting along the diagonal that strays least from the fan of
// triangles around a removed centre vertex, with backtracking, required diagonals first, an angle limit
// against slivers and a budget of 10000 attempts per call.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <array>
#include <limits>
#include <vector>

namespace RTK {

// Symmetric permission matrix, one row of bits per loop position; bit (i, j) allows the diagonal (i, j).
// An empty matrix allows every pair.
using DiagonalBits = std::vector<std::vector<bool>>;

// Area form. Points are read as points[vertex_indices[i]] when vertex_indices is given (exactly n
// entries), else points[i]; triangles are written the same way (loop positions or vertex indices).
// Returns false when no triangulation uses only allowed diagonals.
bool triangulate_polygon_optimal(int n, const std::vector<int>& vertex_indices, const std::vector<GePoint3<float>>& points,
                                 const DiagonalBits& allowed, bool use_min_angle, double tolerance_for_min_angle,
                                 std::vector<std::array<int, 3>>& triangles);

// Deviation form. ids: the loop vertex ids (written into the triangles); points: the loop points; centre:
// the removed vertex; closed: the loop is a closed ring (false for an open chain closed by a new side).
// matrix: n x n entries for i < j, 0 forbidden, 1 allowed, 2 required (empty: all allowed). angle_limit
// in degrees. Returns false when no triangulation meets the matrix, the angle limit and the budget.
// attempts_used, when given, receives the number of split attempts the search counted.
bool triangulate_polygon_optimal(const std::vector<int>& ids, const std::vector<GePoint3<float>>& points,
                                 const GePoint3<float>& centre, bool closed, const std::vector<std::vector<int>>& matrix,
                                 double angle_limit, std::vector<std::array<int, 3>>& triangles,
                                 int* attempts_used = nullptr);

// One piece a t^2 + b t + c of the squared distance from a point moving along a diagonal to one feature
// of the fan surface, valid on [t0, t1] within [0, 1] (t0 < t1).
struct DistancePiece
{
    double a, b, c, t0, t1;
    double at(double t) const { return (a * t + b) * t + c; }
};

// Working space of envelope_maximum, kept by a caller that measures many diagonals.
struct EnvelopeScratch
{
    std::vector<double> ends, bounds;
    std::vector<int> first, last, next_open, live;
};

// Largest value over [0, 1] of the lower envelope (the pointwise minimum over the pieces covering t) of
// the pieces, exactly as if the envelope were evaluated at every interval end and every crossing of two
// pieces; when that value is <= floor the result is some value <= floor (floor 0: no shortcut; a
// negative envelope gives 0). With a ceiling, the evaluation stops at the first envelope value above it
// and returns that value (a lower bound of the largest one), setting *stopped when given; *stopped is
// false when the result is the largest value itself. Checks "t0 < t1".
double envelope_maximum(const std::vector<DistancePiece>& pieces, double floor, EnvelopeScratch& scratch,
                        double ceiling = std::numeric_limits<double>::infinity(), bool* stopped = nullptr);

// Largest distance of the segment a-b from the fan surface (closed triangles, segments and points) of
// the deviation form; exposed for tests.
double diagonal_deviation(const GePoint3<float>& a, const GePoint3<float>& b, const std::vector<GePoint3<float>>& points,
                          const GePoint3<float>& centre, bool closed);

} // namespace RTK
