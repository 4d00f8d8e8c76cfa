// Small geometric routines of the toolkit: frames, triangle and polygon measures, point/line/segment/
// triangle distances, a clamped barycentric closest-point solver, small equation solvers, clipping to
// the unit square, barycentric transfer and a least-squares plane fit. Stateless and allocation-free.
// Squared distances and areas are returned as double; which steps run in float and which in double is
// part of the contract (callers compare results against stored best values).
#pragma once

#include "Foundation/Geometry/ge_point.hh"

namespace GeomUtils {

using RTK::GePoint2;
using RTK::GePoint3;

// Tolerance of the range checks of transfer_barycentric.
constexpr double verification_tol = 0.002;

// Normalises v in place and returns its former length; a zero vector stays zero (result 0).
double normalize(GePoint3<float>& v);
double normalize(GePoint3<double>& v);

// u, w complete d to an orthogonal frame (u, w unit); returns the length of d.
double orthonormal_basis(const GePoint3<float>& d, GePoint3<float>& u, GePoint3<float>& w);
double orthonormal_basis(const GePoint3<double>& d, GePoint3<double>& u, GePoint3<double>& w);

// Unit normal (b - a) x (c - a); zero for a degenerate triangle.
GePoint3<float>& triangle_normal(GePoint3<float>& n, const GePoint3<float>& a, const GePoint3<float>& b,
                                 const GePoint3<float>& c);
GePoint3<double>& triangle_normal(GePoint3<double>& n, const GePoint3<double>& a, const GePoint3<double>& b,
                                  const GePoint3<double>& c);
GePoint3<float> triangle_normal(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c);
double triangle_area(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c);

// Unit normal of a polygon (area vector summed over quadrilaterals in double); zero below 3 corners
// or for a vanishing area vector.
GePoint3<float>& polygon_normal(GePoint3<float>& n, int count, const GePoint3<float>* p);
// Area from the Newell sum.
double polygon_area(int count, const GePoint3<float>* p);
// Mean of the corners (count >= 1; count 0 gives the origin).
GePoint3<float>& polygon_centroid(GePoint3<float>& c, int count, const GePoint3<float>* p);
// Axis-aligned box of count >= 1 points.
void bounding_box(int count, const GePoint3<float>* p, GePoint3<float>& min, GePoint3<float>& max);
double point_box_distance2(const GePoint3<float>& p, const GePoint3<float>& min, const GePoint3<float>& max);

// Distance (not squared) of p from the line o + t dir; 0 for a zero direction.
double point_line_distance(const GePoint3<float>& p, const GePoint3<float>& o, const GePoint3<float>& dir);
// Squared distance of p from the line o + t dir, in double.
double point_line_distance2(const GePoint3<double>& p, const GePoint3<double>& o, const GePoint3<double>& dir);
// Squared distance of p from segment ab; t = parameter of the closest point from a.
double closest_point_on_segment(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                                double& t);
// Squared distance of p from segment ab; q = the closest point.
double point_segment_distance2(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                               GePoint3<float>& q);
// Squared distance between segments p0p1 and q0q1; s, t = parameters of the closest points.
double segment_segment_distance2(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& q0,
                                 const GePoint3<float>& q1, double& s, double& t);

// Barycentric parameters (s, t) of the point of triangle abc closest to p (point = a + s(b-a) + t(c-a)).
void closest_point_on_triangle(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c,
                               const GePoint3<float>& p, double& s, double& t);
void closest_point_on_triangle(const GePoint2<double>& a, const GePoint2<double>& b, const GePoint2<double>& c,
                               const GePoint2<double>& p, double& s, double& t);
void closest_point_on_triangle(const GePoint3<double>& a, const GePoint3<double>& b, const GePoint3<double>& c,
                               const GePoint3<double>& p, double& s, double& t);
// The closest point q of triangle abc to p, with its parameters st (float).
GePoint3<float>& project_point_to_triangle(GePoint3<float>& q, const GePoint3<float>& a, const GePoint3<float>& b,
                                           const GePoint3<float>& c, const GePoint3<float>& p, float st[2]);
double point_triangle_distance2(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b,
                                const GePoint3<float>& c, GePoint3<float>& q);
// Squared cosine of the smallest angle; 1 for a degenerate triangle (larger is worse).
double min_angle_cos2(const GePoint3<float>& a, const GePoint3<float>& b, const GePoint3<float>& c);

// a x + b y = c, d x + e y = f. Returns 0 (out = x, y), 1 (solutions on the line out0 x + out1 y + out2
// = 0), 2 (every pair solves it) or 3 (no solution).
int solve_linear_2x2(double a, double b, double c, double d, double e, double f, double out[3]);
// Accepts num/den when it lies in [lo - tol, hi + tol]; out = the quotient clamped to [lo, hi].
bool root_in_interval(double num, double den, double lo, double hi, double& out, double tol);
// Roots of a t^2 + b t + c in [lo, hi] (with tolerance), ascending; returns their number.
int solve_quadratic_in_interval(double a, double b, double c, double lo, double hi, double roots[2], double tol);

// Clips p0 + t (p1 - p0), t in [0, 1], to the unit square; false when it misses it.
bool clip_line_segment_to_unit_box(const GePoint2<float>& p0, const GePoint2<float>& p1, double& t0, double& t1);
// Coordinates of r (given in triangle t0 t1 t2) in the triangle whose corners are u0 u1 u2.
GePoint2<double> transfer_barycentric(const GePoint2<double>& t0, const GePoint2<double>& t1,
                                      const GePoint2<double>& t2, const GePoint2<double>& u0,
                                      const GePoint2<double>& u1, const GePoint2<double>& u2,
                                      const GePoint2<double>& r);
inline GePoint2<double> map_point_between_triangles(const GePoint2<double>& p0, const GePoint2<double>& p1,
                                                    const GePoint2<double>& p2, const GePoint2<double>& q0,
                                                    const GePoint2<double>& q1, const GePoint2<double>& q2,
                                                    const GePoint2<double>& point)
{
    return transfer_barycentric(p0, p1, p2, q0, q1, q2, point);
}

// Least-squares plane normal . q + d = 0 (normal oriented like the polygon normal of the points);
// residual = RMS distance. False when the system is singular (outputs untouched).
bool fit_plane(int count, const GePoint3<float>* p, GePoint3<float>& normal, double& d, double& residual);

// ---- Triangle intersection (geom_utils_intersect.cc) ----------------------------------------------------
// Single-precision coordinates; tolerances, plane values and interpolation parameters in double. Failed
// consistency checks report through RTK::Message::assert_check and never change a result.

// Half-planes of a 2D triangle's edges (edge order ab, bc, ca): p is inside half-plane k when
// normal[k] . p (float, widened) + offset[k] >= 0.
struct TriangleClipPlanes {
    float normal[3][2];
    double offset[3];
};
// Limits of the clip: the planes of one triangle and the buffer of a clipped triangle.
constexpr int N_CLIP_PLANES = 3;
constexpr int MAX_OUTPUT_SIZE = 6;

// Whether two polygons (fanned from their first corners) intersect: the first intersecting fan-triangle
// pair decides. A polygon with fewer than 3 corners never intersects.
bool polygons_intersect(int nA, const GePoint3<float>* A, int nB, const GePoint3<float>* B,
                        double relative_tolerance_for_planarity, double relative_tolerance, bool skip_coplanar);
// Whether triangles A and B intersect. Thin triangles (squared area at most max(4e-12, t^2 L) L for the
// longest squared edge L and t = relative_tolerance_for_planarity) never do; nor do triangles one of which
// lies on one side of the other's plane within that tolerance. Coplanar pairs give false with
// skip_coplanar, else whether their 2D overlap, B shrunk by relative_tolerance times the largest extent,
// keeps an area. Crossing pairs intersect when their segments on the common line overlap on some axis
// after B's segment is widened by relative_tolerance times B's longest edge (shrunk when negative).
bool triangles_intersect(const GePoint3<float>& A0, const GePoint3<float>& A1, const GePoint3<float>& A2,
                         const GePoint3<float>& B0, const GePoint3<float>& B1, const GePoint3<float>& B2,
                         double relative_tolerance_for_planarity, double relative_tolerance, bool skip_coplanar);
// The segment where triangle P0 P1 P2 (signed plane values d0 d1 d2) crosses the plane: corners with value
// 0 and edge crossings, in edge order; the first into p, every later one into q.
void triangle_plane_segment(const GePoint3<float>& P0, const GePoint3<float>& P1, const GePoint3<float>& P2,
                            double d0, double d1, double d2, GePoint3<float>& p, GePoint3<float>& q);
// Length of the overlap of [a0, a1] with [b0, b1] widened by tolerance on both sides (either order of
// ends); 0 when apart.
double interval_overlap(double a0, double a1, double b0, double b1, double tolerance);
// The overlap polygon of two coplanar 2D triangles: A clipped by B's edge half-planes moved out by the
// margin (largest box extent times tolerance, at least 2e-6 in size, inward for a negative tolerance).
// Returns its point count (into out, at most 6) with its area, or 0 (area 0) when fewer than 3 remain.
int coplanar_triangle_overlap(const GePoint2<float> A[3], const GePoint2<float> B[3], double tolerance, double& area,
                              GePoint2<float> out[MAX_OUTPUT_SIZE]);
// The inward half-planes of triangle abc, each moved out by margin (in by -margin when negative).
void triangle_clip_planes(TriangleClipPlanes& planes, const GePoint2<float>& a, const GePoint2<float>& b,
                          const GePoint2<float>& c, double margin);
// One Sutherland-Hodgman step: the input polygon clipped by half-plane k; points on the boundary stay.
// Writes at most MAX_OUTPUT_SIZE points and returns how many the clip produced.
int clip_polygon_by_plane(const TriangleClipPlanes& planes, int k, int n_in, const GePoint2<float>* in,
                          GePoint2<float>* out);

} // namespace GeomUtils
