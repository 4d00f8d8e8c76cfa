// TriangulationRemap: carrying positions across one operation, source to destination and back. Kept
// vertices and shared edges map exactly; spoke positions follow the chain of their edge points; fan
// positions are carried by the affine map of the region that holds them.
#include "MeshMapping/triangulation_remap.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

namespace {

using Weights = std::pair<double, double>;
using Tri = std::array<int, 3>;

int mod(int a, int n)
{
    return ((a % n) + n) % n;
}

double cross(const Weights& a, const Weights& b)
{
    // The sign gives the side: positive when b lies counter-clockwise of a in the (u, v) plane.
    // The region and wedge tests below rest on this.
    return a.first * b.second - a.second * b.first;
}

Weights sub(const Weights& a, const Weights& b)
{
    return {a.first - b.first, a.second - b.second};
}

Weights blend(double s, const Weights& a, double t, const Weights& b)
{
    return {s * a.first + t * b.first, s * a.second + t * b.second};
}

bool has_corner(const Tri& t, int v)
{
    return t[0] == v || t[1] == v || t[2] == v;
}

// Weights of a corner vertex in a triangle; an assertion and (0, 0) when it is not a corner.
Weights corner_weights(const Tri& t, int v)
{
    // Weights are the pair (u, v) belonging to corners 1 and 2; corner 0 has the remainder 1 - u -
    // v and so reads as (0, 0).
    if (v == t[0])
        return {0, 0};
    if (v == t[1])
        return {1, 0};
    if (v == t[2])
        return {0, 1};
    RTK_CHECK(false, "false");
    return {0, 0};
}

Weights weights_in(const TriangleInterpolant& p, int face, const Tri& t)
{
    return p.barycentric_in(face, t[0], t[1], t[2]);
}

// The interpolation table shared by interpolate_positions and interpolate_in_triangle. `locate` gives the
// triangle holding three named vertices, `corners_of` a triangle's corners, `face_check` tests that a
// TRIANGLE argument may be used.
template <class Locate, class CornersOf, class FaceCheck>
TriangleInterpolant interpolate_table(const TriangleInterpolant& a, const TriangleInterpolant& b, double t,
                                      Locate locate, CornersOf corners_of, FaceCheck face_check)
{
    // The exact ends return the given positions unchanged, so a VERTEX stays a VERTEX and is not
    // rebuilt from weights with rounding.
    if (t == 0.0)
        return a;
    if (t == 1.0)
        return b;
    const double s = 1.0 - t;
    // This is for positions that share a triangle but no edge: both are written in the weights of
    // the triangle with corners x, y, z and blended there. If no such triangle is found the result
    // is INVALID.
    auto general = [&](int x, int y, int z) -> TriangleInterpolant {
        const int d = locate(x, y, z);
        if (d < 0)
            return {};
        const Tri c = corners_of(d);
        const Weights w = blend(s, weights_in(a, d, c), t, weights_in(b, d, c));
        return TriangleInterpolant::make_triangle(d, w.first, w.second);
    };
    using TI = TriangleInterpolant;
    switch (a.type()) {
    case TI::VERTEX: {
        const int av = a.vertex();
        // Two different vertices become an EDGE without a triangle lookup, so callers may pass an
        // empty triangle list for this case.
        if (b.is_vertex())
            return b.vertex() == av ? a : TI::make_edge(av, b.vertex(), t);
        if (b.is_edge()) {
            // The result stays on the edge of b and keeps its direction. With b at 0.6 and t =
            // 0.5, starting from the edge's first vertex gives 0.3, and starting from its second
            // gives 0.5 + 0.3 = 0.8.
            if (av == b.edge_vertex_0())
                return TI::make_edge(b.edge_vertex_0(), b.edge_vertex_1(), t * b.edge_alpha());
            if (av == b.edge_vertex_1())
                return TI::make_edge(b.edge_vertex_0(), b.edge_vertex_1(), s + t * b.edge_alpha());
            return general(b.edge_vertex_0(), b.edge_vertex_1(), av);
        }
        if (b.is_triangle()) {
            // The face is checked before its corners are fetched, because corners_of may index a
            // list with it.
            if (!face_check(b.face()))
                return {};
            const Weights w = blend(s, corner_weights(corners_of(b.face()), av), t, {b.face_u(), b.face_v()});
            return TI::make_triangle(b.face(), w.first, w.second);
        }
        RTK_CHECK(false, "b.is_triangle()");
        return {};
    }
    case TI::EDGE: {
        const int a0 = a.edge_vertex_0(), a1 = a.edge_vertex_1();
        const double alpha = a.edge_alpha();
        if (b.is_vertex()) {
            if (b.vertex() == a0)
                return TI::make_edge(a0, a1, s * alpha);
            if (b.vertex() == a1)
                return TI::make_edge(a0, a1, s * alpha + t);
            return general(a0, a1, b.vertex());
        }
        if (b.is_edge()) {
            const int b0 = b.edge_vertex_0(), b1 = b.edge_vertex_1();
            if (b0 == a0 && b1 == a1)
                return TI::make_edge(a0, a1, s * alpha + t * b.edge_alpha());
            // The same edge named in the opposite direction is flipped to the direction of a
            // first: 0.2 and a reversed 0.3 (0.7 along a) meet at 0.45 for t = 0.5.
            if (b0 == a1 && b1 == a0)
                return TI::make_edge(a0, a1, s * alpha + t * (1.0 - b.edge_alpha()));
            // Two edges with one common vertex span a triangle named by both ends of a and the
            // other end of b. Edges without a common vertex fix no triangle and end in the INVALID
            // result below.
            if (b0 == a0 || b0 == a1)
                return general(a0, a1, b1);
            if (b1 == a0 || b1 == a1)
                return general(a0, a1, b0);
            RTK_CHECK(false, "false");
            return {};
        }
        if (b.is_triangle()) {
            if (!face_check(b.face()))
                return {};
            const Tri c = corners_of(b.face());
            const int face_v0 = c[0], face_v1 = c[1], face_v2 = c[2], v0 = a0, v1 = a1;
            (void)face_v0, (void)face_v1, (void)face_v2;
            RTK_CHECK(has_corner(c, v0) && has_corner(c, v1),
                      "GeomUtils::triangle_contains_edge(face_v0, face_v1, face_v2, v0, v1)");
            const Weights w = blend(s, weights_in(a, b.face(), c), t, {b.face_u(), b.face_v()});
            return TI::make_triangle(b.face(), w.first, w.second);
        }
        RTK_CHECK(false, "b.is_triangle()");
        return {};
    }
    case TI::TRIANGLE: {
        const int f = a.face();
        if (!face_check(f))
            return {};
        const Tri c = corners_of(f);
        const Weights wa{a.face_u(), a.face_v()};
        if (b.is_vertex()) {
            const Weights w = blend(s, wa, t, corner_weights(c, b.vertex()));
            return TI::make_triangle(f, w.first, w.second);
        }
        if (b.is_triangle()) {
            RTK_CHECK(b.face() == f, "b.face() == face()");
            const Weights w = blend(s, wa, t, {b.face_u(), b.face_v()});
            return TI::make_triangle(f, w.first, w.second);
        }
        if (b.is_edge()) {
            const Weights w = blend(s, wa, t,
                                    edge_to_triangle_barycentric(c[0], c[1], c[2], b.edge_vertex_0(),
                                                                 b.edge_vertex_1(), b.edge_alpha()));
            return TI::make_triangle(f, w.first, w.second);
        }
        RTK_CHECK(false, "b.is_edge()");
        return {};
    }
    default:
        RTK_CHECK(false, "false");
        return {};
    }
}

} // namespace

// The order and winding of x, y, z do not matter. The -1 of a failed search turns into an INVALID
// position in the interpolation.
int find_triangle(const std::vector<std::array<int, 3>>& triangles, int x, int y, int z)
{
    for (size_t i = 0; i < triangles.size(); ++i)
        if (has_corner(triangles[i], x) && has_corner(triangles[i], y) && has_corner(triangles[i], z))
            return int(i);
    RTK_CHECK(false, "false");
    return -1;
}

TriangleInterpolant interpolate_positions(const TriangleInterpolant& a, const std::vector<std::array<int, 3>>& triangles,
                                          const TriangleInterpolant& b, double t)
{
    return interpolate_table(
        a, b, t, [&](int x, int y, int z) { return find_triangle(triangles, x, y, z); },
        [&](int f) { return triangles[f]; },
        [&](int f) {
            // This range test guards the indexing in the lambda above, so a face outside the list
            // gives INVALID and not a read past its end.
            const bool ok = f >= 0 && f < int(triangles.size());
            RTK_CHECK(ok, "face() < size(triangles)");
            return ok;
        });
}

TriangleInterpolant interpolate_in_triangle(const TriangleInterpolant& a, int f, const std::array<int, 3>& corners,
                                            const TriangleInterpolant& b, double t)
{
    return interpolate_table(
        a, b, t, [&](int, int, int) { return f; }, [&](int) { return corners; },
        [&](int triangle_index) {
            RTK_CHECK(f == triangle_index, "f == triangle_index");
            return f == triangle_index;
        });
}

double edge_param(const TriangleInterpolant& p, int a, int b)
{
    if (p.is_vertex() && p.vertex() == a)
        return 0.0;
    if (p.is_vertex() && p.vertex() == b)
        return 1.0;
    if (p.is_edge() && p.edge_vertex_0() == a && p.edge_vertex_1() == b)
        return p.edge_alpha();
    // An edge stored in the opposite direction is measured from the other end: EDGE {2, 0, 0.25}
    // along 0 to 2 is 0.75.
    if (p.is_edge() && p.edge_vertex_0() == b && p.edge_vertex_1() == a)
        return 1.0 - p.edge_alpha();
    RTK_CHECK(false, "false");
    return 0.0;
}

namespace {

// Region-wise carrying, shared by both directions.
struct RegionCarrier
{
    // This is a reference, so a carrier must not outlive its remap. The mapping calls create one
    // on the stack for their own use.
    const TriangulationRemap& remap;

    // Weights of m corners in a source (source_side) or destination triangle.
    void corner_barycentrics(const TriangleInterpolant* corners, int m, int triangle, bool source_side,
                             Weights* out) const
    {
        // With two neighbours left the destination is a segment, so the centre and vertices 0 and
        // 1 are laid on the line v = 0. The x that comes out of the affine map is then the
        // parameter from 0 to 1.
        if (!source_side && remap.operation_is_remove() && remap.num_neighbours() == 2) {
            // No destination triangle: the segment (0, 1) stands in for it.
            out[0] = {edge_param(remap.vertex_position, 0, 1), 0.0};
            out[1] = {0.0, 0.0};
            out[2] = {1.0, 0.0};
            return;
        }
        const Tri t = source_side ? remap.get_src_triangle(triangle) : remap.get_dst_triangle(triangle);
        for (int j = 0; j < m; ++j)
            out[j] = weights_in(corners[j], triangle, t);
    }

    // Carries `position` (weights p in the input triangle) through a region whose corners are in/out.
    // Returns true with `hit` set when the position is a region corner; otherwise (x, y).
    bool carry(bool forward, int m, TriangleInterpolant* in, TriangleInterpolant* out, uint8_t flag, int in_triangle,
               int out_triangle, const TriangleInterpolant& position, const Weights& p, TriangleInterpolant& hit,
               double& x, double& y) const
    {
        // A quad whose input corners coincide in a pair is reduced to a triangle; otherwise the
        // split could pick a half with no input area, from which no affine map follows. The
        // matching output corner is dropped too, so that corners stay paired by index.
        if (m == 4) {
            if (forward) {
                if (in[0] == in[1]) {
                    in[1] = in[2], out[1] = out[2];
                    in[2] = in[3], out[2] = out[3];
                    m = 3;
                } else if (in[2] == in[3]) {
                    m = 3;
                }
            } else {
                if (in[0] == in[3]) {
                    m = 3;
                } else if (in[1] == in[2]) {
                    in[1] = in[3], out[1] = out[3];
                    m = 3;
                }
            }
        }
        // A position equal to a region corner takes the matching output corner as it stands. This
        // keeps its VERTEX or EDGE kind and avoids rounding.
        for (int j = 0; j < m; ++j)
            if (in[j] == position) {
                hit = out[j];
                return true;
            }
        Weights iw[4], ow[4];
        corner_barycentrics(in, m, in_triangle, forward, iw);
        corner_barycentrics(out, m, out_triangle, !forward, ow);
        int a = 0, b = 1, c = 2;
        if (m == 4) {
            if (flag == 1) {
                // The diagonal runs from corner 0 to 2, and a point to its left belongs to (0, 2,
                // 3), any other to (0, 1, 2). With corners (0, 0), (0.5, 0), (0.5, 0.5), (0, 0.5)
                // and p = (0.1, 0.3), the cross product is 0.1, so the half with (0, 0.5) is used.
                if (cross(sub(iw[2], iw[0]), sub(p, iw[0])) > 0)
                    a = 0, b = 2, c = 3;
            } else {
                // Here the diagonal runs from corner 1 to 3. A point exactly on it may go to
                // either half, since both affine maps agree along the two corners they share.
                if (cross(sub(iw[3], iw[1]), sub(p, iw[1])) > 0)
                    a = 0, b = 1, c = 3;
                else
                    a = 1, b = 2, c = 3;
            }
        }
        auto g = [](const Weights& w) { return GePoint2<double>(w.first, w.second); };
        const GePoint2<double> r = GeomUtils::map_point_between_triangles(g(iw[a]), g(iw[b]), g(iw[c]), g(ow[a]),
                                                                          g(ow[b]), g(ow[c]), g(p));
        x = r.x;
        y = r.y;
        return false;
    }
};

double clamp01(double v)
{
    // The argument order matters for NaN: std::max(0.0, v) returns 0.0 when the comparison fails,
    // so a NaN weight becomes 0.
    return std::min(1.0, std::max(0.0, v));
}

} // namespace

// Each kind of position takes its own path: vertices by number, edges along the crossings of a
// spoke, and triangle positions through the region that holds them. Edge and vertex positions thus
// never depend on which wedge or part a neighbouring triangle would choose.
TriangleInterpolant TriangulationRemap::map_src_to_dst(const TriangleInterpolant& src) const
{
    using TI = TriangleInterpolant;
    RTK_CHECK(is_valid(), "is_valid()");
    RegionCarrier carrier{*this};
    if (operation_is_remove()) {
        const int n = num_neighbours();
        switch (src.type()) {
        case TI::VERTEX:
            return src.vertex() == n ? vertex_position : src;
        case TI::EDGE: {
            const int v0 = src.edge_vertex_0(), v1 = src.edge_vertex_1();
            RTK_CHECK(v0 >= 0 && v1 >= 0, "v0 >= 0 && v1 >= 0");
            // An edge that does not touch the removed vertex is a ring side, which exists under
            // the same numbers after the removal.
            if (v0 != n && v1 != n)
                return src;
            const int neighbour = v0 == n ? v1 : v0;
            RTK_CHECK(neighbour >= 0, "neighbour >= 0");
            if (neighbour < 0 || neighbour >= n || neighbour >= int(edge_points.size()))
                return {};
            // From here the parameter runs from the removed vertex (0) to the neighbour (1), as
            // spoke_alpha does. EDGE {2, n, 0.25} lies nearer to 2 and gives 0.75.
            const double tau = v1 == n ? 1.0 - src.edge_alpha() : src.edge_alpha();
            const auto& points = edge_points[neighbour];
            const int c = int(points.size());
            int f = 0;
            // f counts the crossings at or before tau, so the position lies on the piece between
            // crossings f - 1 and f. With crossings at 0.4 and 0.7, tau = 0.5 gives f = 1 and a
            // fraction of 1/3 along that piece.
            while (f < c && !(points[f].spoke_alpha > tau))
                ++f;
            const double alpha_a = f == 0 ? 0.0 : points[f - 1].spoke_alpha;
            const double alpha_b = f == c ? 1.0 : points[f].spoke_alpha;
            RTK_CHECK(alpha_a != alpha_b, "alpha_a != alpha_b");
            if (alpha_a == alpha_b)
                return {};
            const double interp_amount = (tau - alpha_a) / (alpha_b - alpha_a);
            RTK_CHECK(0.0 <= interp_amount && interp_amount <= 1.0, "0.0 <= interp_amount && interp_amount <= 1.0");
            // The centre closes the first piece and the ring vertex the last. Neighbouring
            // crossings bound one destination triangle, which the interpolation needs to find a
            // common face.
            const TI a = f == 0 ? vertex_position : edge_point_dst(neighbour, f - 1);
            const TI b = f == c ? TI::make_vertex(neighbour) : edge_point_dst(neighbour, f);
            return interpolate_positions(a, triangulation, b, interp_amount);
        }
        case TI::TRIANGLE: {
            const int s = src.face();
            if (s < 0 || s >= num_src_triangles() || int(edge_points.size()) < n)
                return {};
            const int s1 = mod(s + 1, n);
            const auto& ps = edge_points[s];
            const auto& ps1 = edge_points[s1];
            const int c = int(ps.size()), c1 = int(ps1.size()), cmax = std::max(c, c1);
            const double u = src.face_u(), v = src.face_v();
            int split_index = 0;
            for (; split_index < cmax; ++split_index) {
                // A spoke with no crossing at this index uses its ring vertex, parameter 1, as the
                // end of the cut.
                const double t0 = split_index < c ? ps[split_index].spoke_alpha : 1.0;
                const double t1 = split_index < c1 ? ps1[split_index].spoke_alpha : 1.0;
                // The cut joins (t0, 0) on spoke s to (0, t1) on the next, and the value is not
                // positive on the centre's side. For t0 = t1 = 0.5 and (0.3, 0.1) it is -0.05, so
                // the search stops in region 0. Passing all cuts leaves the outermost region.
                if ((u - t0) * t1 + v * t0 <= 0)
                    break;
            }
            TI in[4], out[4];
            uint8_t quad_split_flag = 0;
            // Source and destination corners of the same region are listed in matching order,
            // which is what lets the carrier pair them by index.
            const int num_vertices = get_src_region(s, split_index, in, quad_split_flag);
            RTK_CHECK(get_dst_region(s, split_index, out, quad_split_flag) == num_vertices,
                      "get_dst_region(n, split_index, dst_vertices, quad_split_flag) == num_vertices");
            if (num_vertices == 0)
                return {};
            const int dst = regions[s][split_index].dst_triangle;
            TI hit;
            double x = 0, y = 0;
            if (carrier.carry(true, num_vertices, in, out, quad_split_flag, s, dst, src, {u, v}, hit, x, y))
                return hit;
            // Rounding can push a weight slightly outside its range, so both are clamped. With two
            // neighbours there is no triangle to name, and x becomes a position on edge (0, 1), or
            // one of its ends.
            if (n != 2)
                return TI::make_triangle(dst, clamp01(x), clamp01(y));
            if (x <= 0)
                return TI::make_vertex(0);
            if (x >= 1)
                return TI::make_vertex(1);
            return TI::make_edge(0, 1, x);
        }
        default:
            RTK_CHECK(false, "false");
            return {};
        }
    }
    if (operation_is_add()) {
        const int n = num_src_vertices();
        switch (src.type()) {
        case TI::VERTEX:
            return src;
        case TI::EDGE: {
            if (type == ADD_ON_EDGE) {
                const int v0 = src.edge_vertex_0(), v1 = src.edge_vertex_1();
                RTK_CHECK(v0 >= 0 && v1 >= 0, "v0 >= 0 && v1 >= 0");
                if (v0 == 0 && v1 == 2) {
                    // The split edge falls into (0, 4) and (4, 2), and d is rescaled to the part
                    // it lies on. With the insert at e = 0.4, d = 0.1 becomes 0.25 on the first
                    // and d = 0.7 becomes 0.5 on the second. For d within 0 .. 1 neither divisor
                    // can be zero.
                    const double d = src.edge_alpha(), e = vertex_position._param_0;
                    if (d < e)
                        return interpolate_positions(TI::make_vertex(0), {}, TI::make_vertex(4), d / e);
                    if (d > e)
                        return interpolate_positions(TI::make_vertex(4), {}, TI::make_vertex(2), (d - e) / (1.0 - e));
                    return TI::make_vertex(4);
                }
            }
            // Adding a vertex leaves all other edges in place under their old numbers.
            return src;
        }
        case TI::TRIANGLE: {
            // The insert point itself becomes the added vertex, before any choice between the
            // parts that meet there.
            if (src == vertex_position)
                return TI::make_vertex(n);
            const int face = src.face();
            RTK_CHECK(face < num_src_triangles(), "face < num_src_triangles()");
            if (face < 0 || face >= num_src_triangles())
                return {};
            const auto [cu, cv] = weights_in(vertex_position, face, get_src_triangle(face));
            const double u = src.face_u(), v = src.face_v();
            int part = 0;
            if (type == ADD_ON_EDGE) {
                // The dividing line runs from corner 1, weights (1, 0), to the added vertex, and
                // part 1 is the side towards corner 2. With the added vertex at (0, 0.5), the
                // point (0.2, 0.6) gives -0.2 and so part 1. Points on the line also go to part 1.
                part = (cu - 1) * v - cv * (u - 1) <= 0 ? 1 : 0;
            } else {
                const double du = u - cu, dv = v - cv;
                // sA, sB and sC tell on which side of the rays from the added vertex to corners 0,
                // 1 and 2 the point lies; part k lies between the rays to k and k + 1. For a
                // vertex at (1/3, 1/3) and the point (0.5, 0.1), sB is -0.1 and sA is 0.133, which
                // selects part 0.
                const double sA = -cu * dv + cv * du, sB = (1 - cu) * dv + cv * du, sC = -cu * dv - (1 - cv) * du;
                if (sB > 0)
                    part = sC > 0 ? 2 : 1;
                else
                    part = sA > 0 ? 0 : 2;
            }
            TI in[4], out[4];
            uint8_t quad_split_flag = 0;
            const int num_vertices = get_src_region(face, part, in, quad_split_flag);
            RTK_CHECK(get_dst_region(face, part, out, quad_split_flag) == num_vertices,
                      "get_dst_region(face, region_index, dst_vertices, quad_split_flag) == num_vertices");
            // On an edge split each source triangle yields two destination triangles in a row:
            // part 1 of source triangle (2, 3, 0) is number 3, which is (4, 3, 0).
            const int t = type == ADD_ON_EDGE ? 2 * face + part : part;
            TI hit;
            double x = 0, y = 0;
            if (carrier.carry(true, num_vertices, in, out, quad_split_flag, face, t, src, {u, v}, hit, x, y))
                return hit;
            return TI::make_triangle(t, clamp01(x), clamp01(y));
        }
        default:
            RTK_CHECK(false, "false");
            return {};
        }
    }
    RTK_CHECK(false, "false");
    return {};
}

// The reverse mapping walks the same regions with the roles of the corner lists exchanged. Where
// several source positions land on one destination position, as on a flattened wedge, one of them
// is chosen by the order of the tests.
TriangleInterpolant TriangulationRemap::map_dst_to_src(const TriangleInterpolant& dst) const
{
    using TI = TriangleInterpolant;
    RTK_CHECK(is_valid(), "is_valid()");
    RegionCarrier carrier{*this};
    if (operation_is_remove()) {
        const int n = num_neighbours(), w = num_src_triangles();
        // The loops below index both lists by wedge and spoke without further tests, so a record
        // with short lists is refused here.
        if (int(edge_points.size()) < n || int(regions.size()) < w)
            return {};
        const TI& centre = vertex_position;
        switch (dst.type()) {
        case TI::VERTEX: {
            const int n_neighbours = n;
            RTK_CHECK(dst.vertex() < n_neighbours, "dst.vertex() < n_neighbours");
            return dst.vertex() < n ? dst : TI{};
        }
        case TI::EDGE: {
            const int p = dst.edge_vertex_0(), q = dst.edge_vertex_1();
            const double alpha = dst.edge_alpha();
            // A ring side is a source edge only if its wedge exists. After a boundary removal w is
            // n - 1, so the closing side (n-1, 0) fails this test and is traced back through the
            // wedges.
            if ((q < w && p == mod(q + 1, n)) || (p < w && q == mod(p + 1, n)))
                return dst;
            const int n_neighbours = n, v0 = p, v1 = q;
            RTK_CHECK(0 <= v0 && v0 < n_neighbours, "0 <= v0 && v0 < n_neighbours");
            RTK_CHECK(0 <= v1 && v1 < n_neighbours, "0 <= v1 && v1 < n_neighbours");
            if (v0 < 0 || v0 >= n || v1 < 0 || v1 >= n)
                return {};
            if (centre.is_vertex() && (centre.vertex() == p || centre.vertex() == q)) {
                const int c0 = centre.vertex();
                // A centre on a ring vertex makes each diagonal from that vertex the image of a
                // whole spoke. The parameter stays and only the end changes: with the centre at 0,
                // EDGE {0, 2, 0.3} becomes EDGE {n, 2, 0.3}.
                return TI::make_edge(p == c0 ? n : p, q == c0 ? n : q, alpha);
            }
            if (centre.is_edge() && ((centre.edge_vertex_0() == p && centre.edge_vertex_1() == q) ||
                                     (centre.edge_vertex_0() == q && centre.edge_vertex_1() == p))) {
                // J is the centre's parameter measured from p. The edge is made of spokes p and q
                // laid end to end: with J = 0.4, alpha = 0.1 is 0.25 of the way from p to n, and
                // alpha = 0.7 is 0.5 of the way from q to n.
                const double J = centre.edge_vertex_0() == p ? centre.edge_alpha() : 1.0 - centre.edge_alpha();
                if (J > alpha)
                    return TI::make_edge(p, n, alpha / J);
                if (J < alpha)
                    return TI::make_edge(q, n, (alpha - 1.0) / (J - 1.0));
                return TI::make_vertex(n);
            }
            auto on_edge = [&](const TI& x) {
                if (x.is_vertex())
                    return x.vertex() == p || x.vertex() == q;
                return x.is_edge() && ((x.edge_vertex_0() == p && x.edge_vertex_1() == q) ||
                                       (x.edge_vertex_0() == q && x.edge_vertex_1() == p));
            };
            // Any other diagonal is cut into pieces by the spokes that cross it. The search looks
            // for the wedge and region whose outer corners both lie on this edge and enclose
            // alpha.
            for (int k = 0; k < w; ++k) {
                const int k1 = mod(k + 1, n);
                const int cmax = int(std::max(edge_points[k].size(), edge_points[k1].size()));
                for (int i = 0; i <= cmax; ++i) {
                    const TI A = region_q_dst(k, i), B = region_q_dst(k1, i);
                    if (!on_edge(A) || !on_edge(B))
                        continue;
                    const double alpha_0 = edge_param(A, p, q), alpha_1 = edge_param(B, p, q);
                    // The corners may come in either order along p to q, so both are tried.
                    if (!((alpha_0 <= alpha && alpha <= alpha_1) || (alpha_1 <= alpha && alpha <= alpha_0)))
                        continue;
                    RTK_CHECK(alpha_0 != alpha_1, "alpha_0 != alpha_1");
                    if (alpha_0 == alpha_1)
                        return {};
                    // The piece is a straight segment within source triangle k, so the fraction
                    // carries over: alpha = 0.3 between 0.2 and 0.6 lies a quarter of the way
                    // along it.
                    return interpolate_in_triangle(region_q_src(k, i), k, get_src_triangle(k), region_q_src(k1, i),
                                                   (alpha - alpha_0) / (alpha_1 - alpha_0));
                }
            }
            RTK_CHECK(false, "false");
            return {};
        }
        case TI::TRIANGLE: {
            const int t = dst.face();
            if (t < 0 || t >= num_dst_triangles())
                return {};
            const Tri corners = get_dst_triangle(t);
            const Weights P{dst.face_u(), dst.face_v()};
            // The piece of spoke k bounding regions `col` of its wedges, in the weights of triangle t.
            auto spoke_segment_in_triangle = [&](int k, int region_index, Weights& A, Weights& B) {
                const int num_edge_points_0 = int(edge_points[k].size());
                RTK_CHECK(region_index <= num_edge_points_0, "region_index <= num_edge_points_0");
                // Region 0 starts at the centre and each later one at the crossing that ended the
                // region before it, so the two points are the ends of the spoke's piece in this
                // column.
                const TI lo = region_index == 0 ? centre : region_q_dst(k, region_index - 1);
                const TI hi = region_q_dst(k, region_index);
                A = weights_in(lo, t, corners);
                B = weights_in(hi, t, corners);
            };
            for (int k = 0; k < w; ++k) {
                const int k1 = mod(k + 1, n);
                const int c = int(edge_points[k].size()), c1 = int(edge_points[k1].size());
                int col = -1;
                // A wedge that never enters triangle t cannot hold the position and is skipped.
                for (int i = 0; i < int(regions[k].size()); ++i)
                    if (regions[k][i].dst_triangle == t) {
                        col = i;
                        break;
                    }
                if (col < 0)
                    continue;
                bool left;
                // Beyond its last crossing spoke k has already ended at its ring vertex, so it
                // sets no limit on this side.
                if (col > c) {
                    left = true;
                } else if (c == 0 && centre.is_vertex() &&
                           (k == mod(centre.vertex() - 1, n) || k == centre.vertex() || k == mod(centre.vertex() + 1, n))) {
                    // With the centre on a ring vertex v, wedges v - 1 and v are flattened to a
                    // line and must not match. Spoke v + 1 lies along a ring side, so everything
                    // in the triangle is on its inner side.
                    left = k == mod(centre.vertex() + 1, n);
                } else if (c == 0 && centre.is_edge() && (k == centre.edge_vertex_0() || k == centre.edge_vertex_1())) {
                    const int other = k == centre.edge_vertex_0() ? centre.edge_vertex_1() : centre.edge_vertex_0();
                    // A spoke that runs along the centre's own edge bounds the triangle and sets
                    // no limit, unless the wedge's other spoke runs along that edge too. Such a
                    // wedge is flat and is refused.
                    left = k1 != other;
                } else {
                    Weights A, B;
                    spoke_segment_in_triangle(k, col, A, B);
                    // Zero counts as inside for both spokes of a wedge, so a position on a common
                    // spoke cannot fall between two wedges; the lower k takes it.
                    left = cross(sub(B, A), sub(P, A)) >= 0;
                }
                bool right;
                if (col > c1) {
                    right = true;
                } else if (c1 == 0 && centre.is_vertex() &&
                           (k == mod(centre.vertex() - 2, n) || k == mod(centre.vertex() - 1, n) || k == centre.vertex())) {
                    // This mirrors the left test for spoke k + 1: wedge v - 2 ends at spoke v - 1,
                    // which lies along a ring side, while wedges v - 1 and v are the flat ones.
                    right = k == mod(centre.vertex() - 2, n);
                } else if (c1 == 0 && centre.is_edge() && (k1 == centre.edge_vertex_0() || k1 == centre.edge_vertex_1())) {
                    // The flat wedge between both ends of the edge needs no exception here, as the
                    // left test has already refused it.
                    right = true;
                } else {
                    Weights A, B;
                    spoke_segment_in_triangle(k1, col, A, B);
                    right = cross(sub(B, A), sub(P, A)) <= 0;
                }
                if (!left || !right)
                    continue;
                TI in[4], out[4];
                uint8_t quad_split_flag = 0;
                // The destination corners are the input this time and the source corners the
                // output, so the carrier runs with forward set to false.
                const int num_vertices = get_dst_region(k, col, in, quad_split_flag);
                RTK_CHECK(get_src_region(k, col, out, quad_split_flag) == num_vertices,
                          "get_src_region(n, split_index, src_vertices, quad_split_flag) == num_vertices");
                if (num_vertices == 0)
                    return {};
                TI hit;
                double x = 0, y = 0;
                if (carrier.carry(false, num_vertices, in, out, quad_split_flag, t, k, dst, P, hit, x, y))
                    return hit;
                return TI::make_triangle(k, x, y);
            }
            RTK_CHECK(false, "false");
            return {};
        }
        default:
            RTK_CHECK(false, "false");
            return {};
        }
    }
    if (operation_is_add()) {
        const int n = num_src_vertices();
        const int n_src_vertices = n;
        switch (dst.type()) {
        case TI::VERTEX:
            if (dst.vertex() < n)
                return dst;
            RTK_CHECK(dst.vertex() == n_src_vertices, "dst.vertex() == n_src_vertices");
            return vertex_position;
        case TI::EDGE: {
            const int v0 = dst.edge_vertex_0(), v1 = dst.edge_vertex_1();
            // An edge between two source vertices was there before the addition and keeps its
            // numbers.
            if (v0 < n && v1 < n)
                return dst;
            const int vertex_index_added = n;
            RTK_CHECK(0 <= v0 && v0 < n_src_vertices, "0 <= v0 && v0 < n_src_vertices");
            RTK_CHECK(v1 == vertex_index_added, "v1 == vertex_index_added");
            if (v0 < 0 || v0 >= n || v1 != n)
                return {};
            // Vertex 3 occurs only in source triangle (2, 3, 0); vertices 0, 1 and 2 are corners
            // of triangle 0 in both kinds of addition, so that one serves for all the others.
            const int s = v0 == 3 ? 1 : 0;
            // The new edge runs straight from v0 to the insert position. For v0 = 0 and an insert
            // at 0.4 on edge (0, 2), alpha = 0.5 gives EDGE {0, 2, 0.2}.
            return interpolate_in_triangle(TI::make_vertex(v0), s, get_src_triangle(s), vertex_position,
                                           dst.edge_alpha());
        }
        case TI::TRIANGLE: {
            const int t = dst.face();
            if (t < 0 || t >= num_dst_triangles())
                return {};
            // This undoes the numbering 2 * face + part of the forward mapping: t = 3 is part 1 of
            // source triangle 1. Inside a triangle there is one source triangle, so t itself is
            // the part.
            const int s = type == ADD_ON_EDGE ? t / 2 : 0, region_index = type == ADD_ON_EDGE ? t % 2 : t;
            TI in[4], out[4];
            uint8_t quad_split_flag = 0;
            const int num_vertices = get_dst_region(s, region_index, in, quad_split_flag);
            // Added vertices cut source triangles into triangles only, so the split flag has no
            // effect in this branch.
            RTK_CHECK(num_vertices == 3, "num_vertices == 3");
            RTK_CHECK(get_src_region(s, region_index, out, quad_split_flag) == num_vertices,
                      "get_src_region(n, region_index, src_vertices, quad_split_flag) == num_vertices");
            TI hit;
            double x = 0, y = 0;
            if (carrier.carry(false, num_vertices, in, out, quad_split_flag, t, s, dst, {dst.face_u(), dst.face_v()},
                              hit, x, y))
                return hit;
            return TI::make_triangle(s, x, y);
        }
        default:
            RTK_CHECK(false, "dst.is_triangle()");
            return {};
        }
    }
    // A type that is neither a removal nor an addition, such as UNSET, is reported and yields an
    // INVALID position.
    RTK_CHECK(false, "false");
    return {};
}

} // namespace RTK
