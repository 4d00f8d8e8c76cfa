// TriangulationRemap construction: the centre of a removed vertex on the new triangulation, the traces
// of its spokes through the new triangles (edge points) and the regions the crossings cut out of its
// wedges.
#include "MeshMapping/triangulation_remap.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

namespace {

using Tri = std::array<int, 3>;

int mod(int a, int n)
{
    // The second remainder lifts a negative difference into 0 .. n-1, so ring offsets can be taken
    // in either direction: mod(-1, 5) is 4, where -1 % 5 alone would give -1.
    return ((a % n) + n) % n;
}

bool has_corner(const Tri& t, int v)
{
    return t[0] == v || t[1] == v || t[2] == v;
}

// For triangle i and edge j (corner j to corner j+1), the lowest-numbered other triangle sharing it.
std::vector<std::array<int, 3>> triangle_adjacency(const std::vector<Tri>& tris)
{
    // An entry left at -1 marks a side with no other triangle behind it, which is an outer side of
    // the hole. The walks below stop there.
    std::vector<std::array<int, 3>> adjacency(tris.size(), {-1, -1, -1});
    for (size_t i = 0; i < tris.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = tris[i][j], b = tris[i][(j + 1) % 3];
            for (size_t o = 0; o < tris.size(); ++o)
                if (o != i && has_corner(tris[o], a) && has_corner(tris[o], b)) {
                    adjacency[i][j] = int(o);
                    break;
                }
        }
    return adjacency;
}

// A VERTEX or EDGE position is matched by its corner numbers, so triangles that share a vertex or
// a diagonal all hold it. A TRIANGLE position belongs to its own index only, and an INVALID one to
// none.
bool triangle_holds(const Tri& t, int index, const TriangleInterpolant& p)
{
    switch (p.type()) {
    case TriangleInterpolant::VERTEX:
        return has_corner(t, p.vertex());
    case TriangleInterpolant::EDGE:
        return has_corner(t, p.edge_vertex_0()) && has_corner(t, p.edge_vertex_1());
    case TriangleInterpolant::TRIANGLE:
        return p.face() == index;
    default:
        return false;
    }
}

// When several triangles hold the position, the lowest index wins. The -1 of a failed search keeps
// the spoke walk from starting.
int first_triangle_holding(const std::vector<Tri>& tris, const TriangleInterpolant& p)
{
    for (size_t i = 0; i < tris.size(); ++i)
        if (triangle_holds(tris[i], int(i), p))
            return int(i);
    RTK_CHECK(false, "false");
    return -1;
}

// Closest points A0 + s (A1 - A0) and B0 + t (B1 - B0) of two lines, s and t in [0, 1]. For parallel
// lines the pair of the solution line nearest (0.5, 0.5), moved into the unit square towards (0.5, 0.5).
void line_line_closest_params(const GePoint3<float>& A0, const GePoint3<float>& A1, const GePoint3<float>& B0,
                              const GePoint3<float>& B1, double& s, double& t)
{
    const GePoint3<float> u = A1 - A0, v = B1 - B0, w = A0 - B0;
    const double uu = u.dot(u), uv = u.dot(v), vv = v.dot(v), wu = w.dot(u), wv = w.dot(v);
    double out[3] = {0, 0, 0};
    // Setting both derivatives of |w + s u - t v|^2 to zero gives uu s - uv t = -wu and -uv s + vv
    // t = wv, which are the two rows passed here.
    const int kind = GeomUtils::solve_linear_2x2(uu, -uv, -wu, -uv, vv, wv, out);
    if (kind == 0) {
        s = std::clamp(out[0], 0.0, 1.0);
        t = std::clamp(out[1], 0.0, 1.0);
        return;
    }
    // Without a unique solution the midpoint pair is the default. Only kind 1, where out describes
    // the line a s + b t + c = 0, refines it further.
    s = t = 0.5;
    if (kind != 1)
        return;
    const double a = out[0], b = out[1], c = out[2], norm2 = a * a + b * b;
    if (!(norm2 > 0))
        return;
    // This is the foot of the perpendicular from (0.5, 0.5) on that line. For s = 1.5 (a = 1, b =
    // 0, c = -1.5), d is -1 and the foot is (1.5, 0.5); clipping at t1 = 0.5 then gives s = 1, t =
    // 0.5.
    const double d = (a * 0.5 + b * 0.5 + c) / norm2;
    const GePoint2<float> centre(0.5f, 0.5f), nearest(float(0.5 - d * a), float(0.5 - d * b));
    double t0 = 0, t1 = 1;
    if (GeomUtils::clip_line_segment_to_unit_box(centre, nearest, t0, t1)) {
        s = 0.5 + t1 * (double(nearest.x) - 0.5);
        t = 0.5 + t1 * (double(nearest.y) - 0.5);
    }
}

// True when the point with weights (1 - u - v, u, v) on triangle t of a hole's triangulation lies, up to
// the snapping tolerance, on a ring vertex or on a side joining two neighbouring ring vertices.
bool centre_on_ring(const Tri& t, double u, double v, int n)
{
    constexpr double tolerance = 1.0e-6;
    const double w[3] = {1.0 - u - v, u, v};
    int zeros = 0, zero = -1;
    for (int i = 0; i < 3; ++i)
        if (w[i] <= tolerance)
            ++zeros, zero = i;
    // Two vanishing weights put the point at a corner, and each corner of the triangulation is a
    // ring vertex.
    if (zeros >= 2)
        return true;
    if (zeros == 0)
        return false;
    // With one vanishing weight the point lies on the side opposite that corner. For n = 5 and
    // triangle (0, 2, 4), side (4, 0) joins ring neighbours and counts, while side (2, 4) is an
    // inner diagonal and does not.
    const int a = t[(zero + 1) % 3], b = t[(zero + 2) % 3];
    return mod(a - b, n) == 1 || mod(b - a, n) == 1;
}

} // namespace

bool TriangulationRemap::create_addition(const std::vector<GePoint3<float>>& vertices,
                                         const TriangleInterpolant& insert_position)
{
    triangulation.clear();
    regions.clear();
    RTK_CHECK(!insert_position.is_vertex(), "! insert_position.is_vertex()");
    // An edge position has two vertex numbers in its index fields, while a triangle position
    // carries -1 in the second. That alone decides the type; the vertex count is only checked
    // against it.
    const bool is_edge = insert_position._index_0 >= 0 && insert_position._index_1 >= 0;
    type = is_edge ? ADD_ON_EDGE : ADD_IN_TRIANGLE;
    // The added vertex is part of the count, hence 5 - 1 = 4 for an edge and 4 - 1 = 3 for a
    // triangle. A mismatch is reported, but the record is filled all the same.
    const int n_neighbours = int(vertices.size()) - 1;
    RTK_CHECK((is_edge && n_neighbours == 4) || (!is_edge && n_neighbours == 3),
              "is_edge && n_neighbours == 4 || ! is_edge && n_neighbours == 3");
    vertex_position = insert_position;
    return true;
}

// The steps depend on each other in this order: the centre is placed first, the spokes are traced
// from it in ascending order because each reads the crossings of earlier ones, and the regions
// come last because they need the crossings of both spokes of a wedge.
bool TriangulationRemap::create_deletion(const std::vector<GePoint3<float>>& vertices,
                                         const std::vector<Triangle>& new_triangulation, bool is_boundary_vertex)
{
    triangulation.clear();
    regions.clear();
    edge_points.clear();
    type = is_boundary_vertex ? REMOVE_BOUNDARY : REMOVE_INTERIOR;
    // The ring size comes from the triangulation, since a polygon of n corners splits into n - 2
    // triangles. An empty triangulation therefore means two neighbours, as when a boundary vertex
    // with a single triangle goes.
    const int n = int(new_triangulation.size()) + 2, n_neighbours = n;
    RTK_CHECK(int(vertices.size()) == n_neighbours + 1, "size(vertices) == n_neighbours + 1");
    triangulation = new_triangulation;
    // Missing points read as the origin, so a short list cannot index past its end.
    std::vector<GePoint3<float>> P(vertices);
    P.resize(n + 1);

    // The centre.
    if (is_boundary_vertex) {
        double edge_alpha = 0;
        // A boundary vertex lands on the side from 0 to n-1 that closes the hole. Parameters
        // within 1.0e-5 of an end become that ring vertex, so the later steps meet a plain VERTEX
        // centre and not an almost empty piece of edge.
        GeomUtils::closest_point_on_segment(P[n], P[0], P[n - 1], edge_alpha);
        RTK_CHECK(0.0 <= edge_alpha && edge_alpha <= 1.0, "0.0 <= edge_alpha && edge_alpha <= 1.0");
        if (edge_alpha <= 1.0e-5)
            vertex_position = TriangleInterpolant::make_vertex(0);
        else if (edge_alpha >= 0.99999)
            vertex_position = TriangleInterpolant::make_vertex(n - 1);
        else
            vertex_position = TriangleInterpolant::make_edge(0, n - 1, edge_alpha);
    } else {
        RTK_CHECK(triangulation.size() > 0, "triangulation.size() > 0");
        double best = 1.0e30;
        int kept = -1;
        double u = 0, v = 0;
        for (size_t i = 0; i < triangulation.size(); ++i) {
            const Tri& t = triangulation[i];
            GePoint3<float> q;
            const double d = GeomUtils::point_triangle_distance2(P[n], P[t[0]], P[t[1]], P[t[2]], q);
            // Equal distances keep the lower triangle index. A NaN distance never passes this
            // test, so if all of them are NaN, kept stays -1 and the centre becomes INVALID.
            if (d < best) {
                best = d;
                kept = int(i);
                GeomUtils::closest_point_on_triangle(P[t[0]], P[t[1]], P[t[2]], P[n], u, v);
            }
        }
        RTK_CHECK(kept >= 0, "false");
        if (kept < 0) {
            vertex_position = TriangleInterpolant();
        } else {
            u = std::clamp(u, 0.0, 1.0);
            v = std::clamp(v, 0.0, 1.0);
            // Dividing by the sum brings the point back to the side u + v = 1: (0.8, 0.4) becomes
            // (2/3, 1/3).
            if (u + v > 1.0) {
                const double sum = u + v;
                u /= sum;
                v /= sum;
            }
            // A centre on the hole's own border (a ring vertex, or a side between two neighbouring ring
            // vertices) would squash the wedges beside it to nothing, and positions inside them could not
            // be mapped back. Such a centre moves into its triangle, a tenth of the way to the middle.
            if (centre_on_ring(triangulation[kept], u, v, n)) {
                constexpr double lambda = 0.1;
                // A centre at corner 0, weights (1, 0, 0), moves to u = v = 1/30 and so to weights
                // (0.933, 0.033, 0.033), which leaves all three positive.
                u = (1 - lambda) * u + lambda / 3;
                v = (1 - lambda) * v + lambda / 3;
            }
            vertex_position = TriangleInterpolant::from_barycentric(kept, triangulation[kept].data(), u, v, 1.0e-6);
        }
    }

    const std::vector<std::array<int, 3>> adjacency = triangle_adjacency(triangulation);

    // The crossings of spoke k, recorded into edge_points[k]; spokes 0 .. k-1 are complete.
    auto alpha_bounds = [&](int g, int h, int k, double& min_alpha, double& max_alpha) {
        RTK_CHECK(0 <= k && k < n_neighbours, "0 <= n && n < num_neighbours");
        // Offsets are counted round the ring from g. Crossings on one edge must follow the ring
        // order of their spokes, so the range for spoke k is limited by neighbouring spokes that
        // are already traced.
        const int n_offset_from_v0 = mod(k - g, n), v1_offset_from_v0 = mod(h - g, n);
        RTK_CHECK(n_offset_from_v0 > 0, "n_offset_from_v0 > 0");
        RTK_CHECK(v1_offset_from_v0 > 0, "v1_offset_from_v0 > 0");
        RTK_CHECK(n_offset_from_v0 != v1_offset_from_v0, "n_offset_from_v0 != v1_offset_from_v0");
        min_alpha = 0.0;
        max_alpha = 1.0;
        const int first = n_offset_from_v0 < v1_offset_from_v0 ? g : h;
        const int last = n_offset_from_v0 < v1_offset_from_v0 ? h : g;
        auto entry_alpha = [&](int spoke, double& alpha) {
            const auto& list = edge_points[spoke];
            size_t index = 0;
            while (index < list.size() && !((list[index].edge_v0 == g && list[index].edge_v1 == h) ||
                                            (list[index].edge_v0 == h && list[index].edge_v1 == g)))
                ++index;
            RTK_CHECK(index < list.size(), "index < size(edge_points)");
            if (index < list.size())
                alpha = list[index].edge_alpha;
        };
        // Spoke k-1 crosses the same edge unless it ends at the edge's first vertex; its parameter
        // is then the lower limit.
        if (k > 0 && k - 1 != first)
            entry_alpha(k - 1, min_alpha);
        // Spoke 0 gives an upper limit only when the span wraps past the end of the ring. With n =
        // 6, g = 4 and h = 2, spoke 5 is traced after spoke 0 and has to stay below it; spoke 0
        // itself gets no limit.
        if (mod(k + 1, n) != last && (last == 0 ? n : last) <= k && !edge_points[0].empty())
            entry_alpha(0, max_alpha);
        RTK_CHECK(min_alpha <= max_alpha, "min_alpha <= max_alpha");
    };

    auto trace_spoke = [&](int k) {
        std::vector<EdgePoint>& list = edge_points[k];
        int current = first_triangle_holding(triangulation, vertex_position);
        // The step limit ends the walk even if the adjacency is inconsistent and leads round in a
        // circle.
        for (int steps = 0; current >= 0 && steps <= int(triangulation.size()); ++steps) {
            const Tri& c = triangulation[current];
            if (has_corner(c, k))
                return;
            int exitting_edge = 0;
            for (; exitting_edge < 3; ++exitting_edge) {
                const int g = c[exitting_edge], h = c[(exitting_edge + 1) % 3];
                // Corners ascend in ring order, so edge g to h cuts off the ring vertices strictly
                // between them, and the spoke leaves through the edge that cuts off k. From (0, 2,
                // 4), spoke 3 leaves by (2, 4); with n = 6, spoke 5 leaves by (4, 0), where the
                // range wraps.
                if (g < h ? (g < k && k < h) : (k > g || k < h))
                    break;
            }
            RTK_CHECK(exitting_edge < 3, "exitting_edge < 3");
            if (exitting_edge >= 3)
                return;
            const int next_triangle = adjacency[current][exitting_edge];
            RTK_CHECK(next_triangle >= 0, "next_triangle >= 0");
            if (next_triangle < 0)
                return;
            // If the next triangle also holds the centre, the shared edge passes through the
            // centre itself. The walk steps over without recording a crossing, which would have
            // zero length along the spoke.
            if (!triangle_holds(triangulation[next_triangle], next_triangle, vertex_position)) {
                const int g = c[exitting_edge], h = c[(exitting_edge + 1) % 3];
                double s = 0, t = 0;
                line_line_closest_params(P[g], P[h], P[n], P[k], s, t);
                double lo = 0, hi = 1;
                alpha_bounds(g, h, k, lo, hi);
                // The crossing is moved strictly inside its range, by 0.01 or to the middle of a
                // narrow range: with lo = 0.2 and hi = 1, s = 0.1 becomes 0.21; with hi = 0.21 it
                // becomes 0.205.
                if (s <= lo)
                    s = std::min((lo + hi) / 2, lo + 0.01);
                else if (s >= hi)
                    s = std::max((lo + hi) / 2, hi - 0.01);
                // Spoke parameters must rise strictly from the centre (0) to the ring vertex (1),
                // because the mapping divides by their differences. After a crossing at 0.4, both
                // t = 0.3 and t = 0.405 become 0.41.
                const double prev = list.empty() ? 0.0 : list.back().spoke_alpha;
                if (t <= prev)
                    t = std::min((prev + 1) / 2, prev + 0.01);
                else if (t >= 1)
                    t = std::max((prev + 1) / 2, 0.99);
                if (!list.empty() && t < prev + 0.01)
                    t = std::min((prev + 1) / 2, prev + 0.01);
                list.push_back({g, h, s, t});
            }
            current = next_triangle;
        }
    };

    // All n lists must exist before tracing, since the limits look into the lists of other spokes.
    // With an INVALID centre they stay empty.
    edge_points.assign(n, {});
    if (!triangulation.empty() && vertex_position.is_valid())
        for (int k = 0; k < n; ++k)
            trace_spoke(k);

    // The destination triangle of region i of wedge k: walk from the wedge's start triangle across i cuts.
    auto region_dst_triangle = [&](int k, int i) -> int {
        if (triangulation.size() < 2)
            return 0;
        int current_triangle = -1;
        const TriangleInterpolant& centre = vertex_position;
        if (centre.is_vertex()) {
            const int v = centre.vertex();
            for (size_t ti = 0; ti < triangulation.size() && current_triangle < 0; ++ti) {
                const Tri& t = triangulation[ti];
                int at = -1;
                for (int j = 0; j < 3; ++j)
                    if (t[j] == v)
                        at = j;
                if (at < 0)
                    continue;
                const int e = t[(at + 1) % 3], g = t[(at + 2) % 3];
                const int v0 = e, v1 = g;
                RTK_CHECK(v0 >= 0 && v1 >= 0, "v0 >= 0 && v1 >= 0");
                // Wedge k belongs to the triangle at v whose far side e .. g spans it; the first
                // two tests add the wedges that touch v. With v = 0, n = 5 and the fan (0, 1, 2),
                // (0, 2, 3), (0, 3, 4), wedge 2 takes the second triangle, wedge 0 the first and
                // wedge 4 the last.
                if ((k == v && e == mod(v + 1, n)) || (k == g && v == mod(g + 1, n)) || mod(k - e, n) < mod(g - e, n))
                    current_triangle = int(ti);
            }
        } else if (centre.is_edge()) {
            const int p = centre.edge_vertex_0(), q = centre.edge_vertex_1();
            const bool ring_edge = q == mod(p + 1, n) || p == mod(q + 1, n);
            for (size_t ti = 0; ti < triangulation.size() && current_triangle < 0; ++ti) {
                const Tri& t = triangulation[ti];
                if (!has_corner(t, p) || !has_corner(t, q))
                    continue;
                if (ring_edge) {
                    current_triangle = int(ti);
                    continue;
                }
                bool p_then_q = false;
                for (int j = 0; j < 3; ++j)
                    p_then_q = p_then_q || (t[j] == p && t[(j + 1) % 3] == q);
                // The triangle that runs p to q in its corner order lies on the ring side from q
                // back to p, so a wedge between p and q needs the other one. For diagonal (0, 2)
                // of a ring of four, wedge 0 gets (0, 1, 2), which runs 2 to 0.
                if ((mod(k - p, n) < mod(q - p, n)) != p_then_q)
                    current_triangle = int(ti);
            }
        } else if (centre.is_triangle()) {
            current_triangle = centre.face();
        } else {
            RTK_CHECK(false, "false");
        }
        RTK_CHECK(current_triangle >= 0, "current_triangle >= 0");
        if (current_triangle < 0)
            return 0;
        for (int step = 0; step < i; ++step) {
            const Tri& c = triangulation[current_triangle];
            int exitting_edge = 0;
            for (; exitting_edge < 3; ++exitting_edge) {
                const int g = c[exitting_edge], h = c[(exitting_edge + 1) % 3];
                // Unlike the spoke test, k may equal g here, because the wedge reaches from k to k
                // + 1: wedge 2 leaves (0, 2, 4) by (2, 4).
                if (g < h ? (g <= k && k < h) : (k >= g || k < h))
                    break;
            }
            RTK_CHECK(exitting_edge < 3, "exitting_edge < 3");
            if (exitting_edge >= 3)
                break;
            const int next_triangle = adjacency[current_triangle][exitting_edge];
            RTK_CHECK(next_triangle >= 0, "next_triangle >= 0");
            if (next_triangle < 0)
                break;
            current_triangle = next_triangle;
        }
        return current_triangle;
    };

    const int wedges = num_src_triangles();
    regions.assign(wedges, {});
    for (int k = 0; k < wedges; ++k) {
        const int k1 = mod(k + 1, n);
        const auto& ek = edge_points[k];
        const auto& ek1 = edge_points[k1];
        const int c = int(ek.size()), c1 = int(ek1.size());
        auto X = [&](int j, double a) { return P[j] * float(a) + P[n] * float(1.0 - a); };
        // The busier spoke sets the count, and its crossings give one region more than their
        // number. Region 0 touches the centre and the last one reaches the ring.
        for (int i = 0; i <= std::max(c, c1); ++i) {
            Region region;
            region.dst_triangle = region_dst_triangle(k, i);
            // Only a region cut off below on both spokes has four corners. All others keep flag 0.
            if (i >= 1 && i <= c && i <= c1) {
                const GePoint3<float> LL = X(k, ek[i - 1].spoke_alpha);
                const GePoint3<float> UL = i < c ? X(k, ek[i].spoke_alpha) : P[k];
                const GePoint3<float> UR = i < c1 ? X(k1, ek1[i].spoke_alpha) : P[k1];
                const GePoint3<float> LR = X(k1, ek1[i - 1].spoke_alpha);
                // The longer diagonal is found with the surface points: the flag is 1 when UL to
                // LR is longer than LL to UR, and 0 on a tie.
                region.quad_split_flag = (LR - UL).length2() > (UR - LL).length2() ? 1 : 0;
            }
            regions[k].push_back(region);
        }
    }
    return true;
}

} // namespace RTK
