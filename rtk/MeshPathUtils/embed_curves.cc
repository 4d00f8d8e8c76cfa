// A triangle mesh cut along curves: a vertex wherever a curve crosses an input edge, every input triangle
// split along the curve segments through it (keeping its orientation), the neighbours of split edges
// re-triangulated so that no T-junction remains, and the curves given back along the new edges.
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

namespace MeshPathTools {

namespace {

using Triangle = std::array<int, 3>;
using EdgeKey = std::pair<int, int>;

// Sorting the two indices gives an edge one key whichever way it is walked, so both faces next to
// an input edge find the same entry in the edge map.
EdgeKey key_of(int a, int b) { return a < b ? EdgeKey(a, b) : EdgeKey(b, a); }
bool is_same_edge(int a0, int a1, int b0, int b1) { return (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0); }
bool edge_has(const TriangleInterpolant& e, int v) { return e.edge_vertex_0() == v || e.edge_vertex_1() == v; }
float distance2(const GePoint3<float>& a, const GePoint3<float>& b) { return (a - b).length2(); }

// The input edge that both positions lie on (two VERTEX positions, a VERTEX at a vertex of an EDGE, two
// EDGE positions on one edge); false when there is none.
bool common_input_edge(const TriangleInterpolant& a, const TriangleInterpolant& b, EdgeKey& edge)
{
    // Nothing here checks that an input edge joins the two vertices. That holds when both
    // positions belong to one input triangle, as the corners of a sub-triangle do, so new callers
    // must keep to that.
    if (a.is_vertex() && b.is_vertex()) {
        if (a.vertex() == b.vertex())
            return false;
        edge = key_of(a.vertex(), b.vertex());
        return true;
    }
    if (a.is_vertex() && b.is_edge() && edge_has(b, a.vertex())) {
        edge = key_of(b.edge_vertex_0(), b.edge_vertex_1());
        return true;
    }
    if (b.is_vertex() && a.is_edge() && edge_has(a, b.vertex())) {
        edge = key_of(a.edge_vertex_0(), a.edge_vertex_1());
        return true;
    }
    if (a.is_edge() && b.is_edge() && is_same_edge(a.edge_vertex_0(), a.edge_vertex_1(), b.edge_vertex_0(), b.edge_vertex_1())) {
        edge = key_of(a.edge_vertex_0(), a.edge_vertex_1());
        return true;
    }
    return false;
}

// Parameter of a position along input edge `edge` (0 at its smaller vertex, 1 at the larger).
double edge_parameter(const TriangleInterpolant& p, const EdgeKey& edge)
{
    if (p.is_vertex())
        return p.vertex() == edge.first ? 0.0 : 1.0;
    return p.edge_alpha(); // EDGE positions keep their parameter from the smaller vertex
}

// Builds the cut mesh in stages whose order matters. Input vertices are copied first, so that they
// keep their indices. Every segment of every curve then cuts the sub-triangles of its face, and
// points that curves left on input edges are inserted into the triangles that do not yet have them
// as corners. Only then are faces written and curves traced along the finished edges. An instance
// serves one run, because the working tables are filled but not emptied.
class CurveEmbedder
{
public:
    CurveEmbedder(const MeshTopology& input, MeshTopology& result) : _input(input), _result(result) {}

    void run(const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
             std::vector<std::vector<GePoint3<float>>>& curve_points, std::vector<int>& face_origin);

private:
    int edge_point_vertex(const TriangleInterpolant& p);
    void cut_triangles_along_segment(int a, int b);
    // Tells on which side of the directed segment from pos_0 to pos_1 the position x lies: 1, -1,
    // or 0 when it is on the segment's line. The distance is signed to agree with the side. g, h
    // and m are the barycentric coordinates of pos_0, pos_1 and x in the face.
    void segment_side(int face, const TriangleInterpolant& pos_0, const TriangleInterpolant& pos_1,
                      const std::pair<double, double>& g, const std::pair<double, double>& h, const TriangleInterpolant& x,
                      const std::pair<double, double>& m, int& side, double& distance) const;
    int crossing_vertex(int i0, int i1, const TriangleInterpolant& g, int a, int b, std::map<EdgeKey, int>& memo);
    void insert_edge_points(std::vector<Triangle>& triangles);
    std::vector<int> side_points(int qa, int qb) const;
    void vertices_between(int a, int b, std::vector<int>& out) const;
    GePoint3<float> point(int v) const { return _result.vertex(v); }
    // Answers 2 for whatever is neither the first nor the second corner, so v has to be a corner
    // of the face.
    int corner_number(int face, int v) const
    {
        if (_input.face_vertex_index(face, 0) == v)
            return 0;
        return _input.face_vertex_index(face, 1) == v ? 1 : 2;
    }
    // True when corner k is among the n corners met from corner v onward in cyclic order. With v =
    // 2 and n = 2 these are corners 2 and 0.
    bool positive_corner(int k, int v, int n) const { return ((k - v + 3) % 3) < n; }
    // The corner of an edge (k0, k1) of a triangle that comes first in the cyclic order 0 -> 1 -> 2.
    static int first_corner(int k0, int k1) { return (k0 + 1) % 3 == k1 ? k0 : k1; }

    const MeshTopology& _input;
    MeshTopology& _result;
    // Where each result vertex lies on the input mesh, indexed by result vertex. Every add_vertex
    // must be paired with a push_back here, or all later lookups shift.
    std::vector<TriangleInterpolant> _vertex_info;
    // The result vertices inside each input edge with their parameter from the smaller vertex,
    // kept sorted by that parameter.
    std::map<EdgeKey, std::vector<std::pair<double, int>>> _edge_points;
    // The current pieces of each input face, as result vertex indices. A face that no curve
    // touches keeps its single original triangle.
    std::vector<std::vector<Triangle>> _sub_triangles;
};

// Returns the result vertex for a point on an input edge, adding it only if none is there yet.
// Points within 0.001 of each other in edge parameter share a vertex, so curves that cross the
// edge at practically one place meet there instead of leaving a sliver. With a vertex stored at
// 0.5, a point at 0.5005 searches from 0.4995, finds 0.5 and reuses it.
int CurveEmbedder::edge_point_vertex(const TriangleInterpolant& p)
{
    const EdgeKey key = key_of(p.edge_vertex_0(), p.edge_vertex_1());
    const double t = p.edge_vertex_0() == key.first ? p.edge_alpha() : 1.0 - p.edge_alpha();
    auto& list = _edge_points[key];
    auto it = std::lower_bound(list.begin(), list.end(), t - 0.001,
                               [](const std::pair<double, int>& e, double x) { return e.first < x; });
    if (it != list.end() && it->first <= t + 0.001)
        return it->second;
    const int v = _result.add_vertex(p.position(_input));
    // The iterator stands at the first entry beyond the tolerance, so inserting in front of it
    // keeps the list sorted, which the binary search and side_points rely on.
    list.insert(it, {t, v});
    RTK_CHECK(int(_vertex_info.size()) == v, "size(vertex_info) == new_vertex.vertex_index");
    _vertex_info.push_back(p);
    return v;
}

// Positions on the face's border are classified by their order around the triangle, not by
// coordinates, so rounding cannot put a corner on the wrong side of a segment that ends close to
// it. Only positions inside the face use the computed distance.
void CurveEmbedder::segment_side(int face, const TriangleInterpolant& pos_0, const TriangleInterpolant& pos_1,
                                 const std::pair<double, double>& g, const std::pair<double, double>& h,
                                 const TriangleInterpolant& x, const std::pair<double, double>& m, int& side,
                                 double& distance) const
{
    if (x.is_vertex() && ((pos_0.is_vertex() && x.vertex() == pos_0.vertex()) || (pos_1.is_vertex() && x.vertex() == pos_1.vertex()))) {
        side = 0;
        distance = 0;
        return;
    }
    // Going round the triangle from pos_0 to pos_1 in corner order, v is the first corner met and
    // e the last; the n corners from v to e are the positive ones. For pos_0 on edge 0-1 and pos_1
    // on edge 1-2, v = 1, e = 1 and n = 1, so only corner 1 is positive. With the ends swapped, v
    // = 2, e = 0 and n = 2, so corners 2 and 0 are.
    int v = 0, e = 0;
    if (pos_0.is_vertex()) {
        v = corner_number(face, pos_0.vertex());
    } else {
        RTK_CHECK(pos_0.type() == TriangleInterpolant::EDGE, "pos_0.type() == TriangleInterpolant::EDGE");
        const int k0 = corner_number(face, pos_0.edge_vertex_0()), k1 = corner_number(face, pos_0.edge_vertex_1());
        v = first_corner(k0, k1) == k0 ? k1 : k0; // the one that follows the other
    }
    if (pos_1.is_vertex()) {
        e = corner_number(face, pos_1.vertex());
    } else {
        RTK_CHECK(pos_1.type() == TriangleInterpolant::EDGE, "pos_1.type() == TriangleInterpolant::EDGE");
        const int k0 = corner_number(face, pos_1.edge_vertex_0()), k1 = corner_number(face, pos_1.edge_vertex_1());
        e = first_corner(k0, k1); // the one the other follows
    }
    const int n = ((e - v + 3) % 3) + 1;

    const double hu = h.first - g.first, hv = h.second - g.second;
    const double k = std::sqrt(hu * hu + hv * hv);
    // Signed distance of m from the line through g and h, measured in barycentric coordinates and
    // not in space. A segment of zero length gives 0 instead of a division by zero.
    const double l = k != 0 ? ((m.first - g.first) * hv - (m.second - g.second) * hu) / k : 0.0;
    const int geometric = std::abs(l) <= 1.0e-6 ? 0 : (l > 0 ? 1 : -1);

    // Parameter of an EDGE position along its edge, from the corner that comes first cyclically.
    auto cyclic_parameter = [&](const TriangleInterpolant& p) {
        const int k0 = corner_number(face, p.edge_vertex_0()), k1 = corner_number(face, p.edge_vertex_1());
        const int first = first_corner(k0, k1);
        return first == k0 ? p.edge_alpha() : 1.0 - p.edge_alpha();
    };
    if (x.is_vertex()) {
        side = positive_corner(corner_number(face, x.vertex()), v, n) ? 1 : -1;
    } else if (x.is_edge() && pos_0.is_edge() &&
               is_same_edge(x.edge_vertex_0(), x.edge_vertex_1(), pos_0.edge_vertex_0(), pos_0.edge_vertex_1())) {
        // On the edge where the segment starts, points further along in cyclic order are on the
        // positive run of the border. On the edge where it ends, the branch below, the positive
        // points are those before the end, hence the opposite comparison.
        const double s = cyclic_parameter(pos_0), u = cyclic_parameter(x);
        side = std::abs(s - u) <= 1.0e-6 ? 0 : (s > u ? -1 : 1);
    } else if (x.is_edge() && pos_1.is_edge() &&
               is_same_edge(x.edge_vertex_0(), x.edge_vertex_1(), pos_1.edge_vertex_0(), pos_1.edge_vertex_1())) {
        const double vv = cyclic_parameter(pos_1), w = cyclic_parameter(x);
        side = std::abs(vv - w) <= 1.0e-6 ? 0 : (vv > w ? 1 : -1);
    } else if (x.is_edge()) {
        // The segment does not end inside this edge, so the edge lies on one side as a whole. A
        // corner that is itself an end of the segment counts as positive, so the other corner
        // decides.
        const bool both = positive_corner(corner_number(face, x.edge_vertex_0()), v, n) &&
                          positive_corner(corner_number(face, x.edge_vertex_1()), v, n);
        side = both ? 1 : -1;
    } else {
        side = geometric;
    }
    // The order around the border overrules the computed distance: a distance of the wrong sign is
    // clamped to 0. Two corners on opposite sides therefore never have distances of the same sign,
    // which keeps the interpolation in cut_triangles_along_segment between 0 and 1.
    distance = side > 0 ? std::max(l, 0.0) : side < 0 ? std::min(l, 0.0) : 0.0;
}

// Returns the vertex where the segment from a to b crosses the sub-triangle edge i0-i1. On an
// input edge this has to be a or b, since the segment meets the face's border only at its ends;
// there g is not used. Elsewhere a new vertex is made at g.
int CurveEmbedder::crossing_vertex(int i0, int i1, const TriangleInterpolant& g, int a, int b,
                                   std::map<EdgeKey, int>& memo)
{
    const TriangleInterpolant &p0 = _vertex_info[i0], &p1 = _vertex_info[i1];
    bool on_input_edge = false;
    EdgeKey edge;
    if (p0.is_vertex() && p1.is_vertex()) {
        RTK_CHECK(i1 != i0, "edge_index_1 != edge_index_0");
        on_input_edge = true;
        edge = key_of(p0.vertex(), p1.vertex());
    } else if (p0.is_vertex() && p1.is_edge() && edge_has(p1, p0.vertex())) {
        on_input_edge = true;
        edge = key_of(p1.edge_vertex_0(), p1.edge_vertex_1());
    } else if (p1.is_vertex() && p0.is_edge() && edge_has(p0, p1.vertex())) {
        on_input_edge = true;
        edge = key_of(p0.edge_vertex_0(), p0.edge_vertex_1());
    } else if (p0.is_edge() && p1.is_edge()) {
        RTK_CHECK(!is_same_edge(p0.edge_vertex_0(), p0.edge_vertex_1(), p1.edge_vertex_0(), p1.edge_vertex_1()),
                  "!GeomUtils::is_same_edge(pos_0.edge_vertex_0(), pos_0.edge_vertex_1(), pos_1.edge_vertex_0(), "
                  "pos_1.edge_vertex_1())");
    }
    if (on_input_edge) {
        const TriangleInterpolant &sa = _vertex_info[a], &sb = _vertex_info[b];
        if (sa.is_edge() && key_of(sa.edge_vertex_0(), sa.edge_vertex_1()) == edge)
            return a;
        if (sb.is_edge() && key_of(sb.edge_vertex_0(), sb.edge_vertex_1()) == edge)
            return b;
        RTK_CHECK(false, "false");
        return -1;
    }
    // An inner edge is shared by two sub-triangles and is met once from each. The memo hands both
    // the same vertex, so no crack opens between them.
    const EdgeKey key = key_of(i0, i1);
    auto it = memo.find(key);
    if (it != memo.end())
        return it->second;
    const int v = _result.add_vertex(g.position(_input));
    RTK_CHECK(int(_vertex_info.size()) == v, "size(vertex_info) == new_vertex");
    // This may reallocate the vector and invalidate p0 and p1, which must not be used after it.
    _vertex_info.push_back(g);
    memo.emplace(key, v);
    return v;
}

// Splits the pieces of the one input face that holds both positions so that the segment runs along
// their edges. Neighbouring faces are left alone here; they receive a and b later through
// insert_edge_points.
void CurveEmbedder::cut_triangles_along_segment(int a, int b)
{
    // Copies, not references, because crossing_vertex appends to _vertex_info while the loop still
    // needs both positions.
    const TriangleInterpolant pos_0 = _vertex_info[a], pos_1 = _vertex_info[b];
    if (pos_0.is_vertex() && pos_1.is_vertex())
        return; // the segment is an input edge
    const int f = common_face(_input, pos_0, pos_1);
    RTK_CHECK(f >= 0, "face >= 0");
    if (f < 0)
        return;
    const int c0 = _input.face_vertex_index(f, 0), c1 = _input.face_vertex_index(f, 1), c2 = _input.face_vertex_index(f, 2);
    const auto g = pos_0.barycentric_in(f, c0, c1, c2), h = pos_1.barycentric_in(f, c0, c1, c2);
    // Lives for one segment only, since the split edges it refers to are gone from the pieces
    // afterwards.
    std::map<EdgeKey, int> memo;
    std::vector<Triangle>& triangles = _sub_triangles[f];
    // The count is fixed before the loop because pieces appended during it already lie on one side
    // of the segment and need no second visit.
    const size_t count = triangles.size();
    for (size_t s = 0; s < count; ++s) {
        // A copy, since the entry is overwritten and the vector can grow while its corners are
        // still in use.
        const Triangle q = triangles[s];
        std::pair<double, double> m[3];
        int side[3];
        double dist[3];
        for (int j = 0; j < 3; ++j) {
            m[j] = _vertex_info[q[j]].barycentric_in(f, c0, c1, c2);
            segment_side(f, pos_0, pos_1, g, h, _vertex_info[q[j]], m[j], side[j], dist[j]);
        }
        int crossing[3] = {-1, -1, -1};
        int n_clipped = 0;
        bool failed = false;
        for (int j = 0; j < 3; ++j) {
            const int k = (j + 1) % 3;
            // An edge is crossed only if its ends lie strictly on opposite sides. A corner on the
            // line counts as neither, so no crossing is made right beside an existing vertex.
            if (side[j] == 0 || side[k] == 0 || side[j] == side[k])
                continue;
            const double denom = dist[k] - dist[j];
            // Interpolates to where the distance is zero: for -0.2 and 0.6, t = 0.2 / 0.8 = 0.25.
            // When clamping has made both distances 0, the first corner's position is taken.
            const double t = denom == 0.0 ? 0.0 : (0.0 - dist[j]) / denom;
            const TriangleInterpolant point = TriangleInterpolant::make_triangle(
                f, (1 - t) * m[j].first + t * m[k].first, (1 - t) * m[j].second + t * m[k].second);
            crossing[j] = crossing_vertex(q[j], q[k], point, a, b, memo);
            failed = failed || crossing[j] < 0;
            ++n_clipped;
        }
        // A triangle with an unresolved crossing is left whole instead of being built with index
        // -1.
        if (n_clipped == 0 || failed)
            continue;
        // One crossing means the third corner lies on the line. The triangle is halved from that
        // corner z to the crossing, and both halves keep the orientation of q.
        if (n_clipped == 1) {
            const int j = crossing[0] >= 0 ? 0 : crossing[1] >= 0 ? 1 : 2;
            const int z = (j + 2) % 3;
            const int gv = crossing[j];
            triangles[s] = {q[z], q[(z + 1) % 3], gv};
            triangles.push_back({q[z], gv, q[(z + 2) % 3]});
            continue;
        }
        // Three crossings cannot occur: going once round three corners, the side changes an even
        // number of times.
        RTK_CHECK(n_clipped == 2, "n_clipped == 2");
        // The corner alone on its side is shared by the two crossed edges.
        int c = 0;
        for (int j = 0; j < 3; ++j)
            if (crossing[j] >= 0 && crossing[(j + 2) % 3] >= 0)
                c = j;
        const int qc = q[c], qc1 = q[(c + 1) % 3], qc2 = q[(c + 2) % 3];
        const int x = crossing[c], y = crossing[(c + 2) % 3];
        // Cuts off the lone corner as a triangle. What remains is the quadrilateral x, qc1, qc2,
        // y, which is split along its shorter diagonal to avoid thin triangles.
        triangles[s] = {qc, x, y};
        if (distance2(point(qc1), point(y)) > distance2(point(qc2), point(x))) {
            triangles.push_back({x, qc1, qc2});
            triangles.push_back({x, qc2, y});
        } else {
            triangles.push_back({x, qc1, y});
            triangles.push_back({y, qc1, qc2});
        }
    }
}

// Lists the edge points strictly between two corners of a sub-triangle, ordered from qa to qb.
// Sides that do not lie on an input edge have none. With points at 0.25, 0.5 and 0.75, going from
// the larger vertex to the point at 0.25 gives 0.75 and then 0.5.
std::vector<int> CurveEmbedder::side_points(int qa, int qb) const
{
    std::vector<int> out;
    EdgeKey edge;
    if (!common_input_edge(_vertex_info[qa], _vertex_info[qb], edge))
        return out;
    auto it = _edge_points.find(edge);
    if (it == _edge_points.end())
        return out;
    const double ta = edge_parameter(_vertex_info[qa], edge), tb = edge_parameter(_vertex_info[qb], edge);
    const double lo = std::min(ta, tb), hi = std::max(ta, tb);
    for (const auto& [t, v] : it->second)
        if (t > lo && t < hi && v != qa && v != qb)
            out.push_back(v);
    if (ta > tb)
        std::reverse(out.begin(), out.end());
    return out;
}

// Re-triangulates each piece that has edge points on its sides without having them as corners.
// Both faces at an input edge read the same list, so they end up with the same vertices along it.
// This has to wait until all curves have been cut, or points added later would be missed.
void CurveEmbedder::insert_edge_points(std::vector<Triangle>& triangles)
{
    const size_t count = triangles.size();
    for (size_t s = 0; s < count; ++s) {
        const Triangle q = triangles[s];
        const std::vector<int> side0 = side_points(q[0], q[1]), side1 = side_points(q[1], q[2]), side2 = side_points(q[2], q[0]);
        if (side0.empty() && side1.empty() && side2.empty())
            continue;
        // Points on side 1 alone are joined to q0 as a fan: points p and r give (q0, q1, p), (q0,
        // p, r) and (q0, r, q2). The zipper below cannot take this case, as its first triangle
        // would already reach from q1 to q2 and leave only points on one line.
        if (side0.empty() && side2.empty()) {
            triangles[s] = {q[0], q[1], side1.front()};
            for (size_t i = 0; i + 1 < side1.size(); ++i)
                triangles.push_back({q[0], side1[i], side1[i + 1]});
            triangles.push_back({q[0], side1.back(), q[2]});
            continue;
        }
        // Zipper from q0 along the two chains that meet on side 1.
        const int n0 = int(side0.size()), n1 = int(side1.size()), n2 = int(side2.size());
        std::vector<int> forward{q[0]};
        forward.insert(forward.end(), side0.begin(), side0.end());
        forward.push_back(q[1]);
        forward.insert(forward.end(), side1.begin(), side1.end());
        forward.push_back(q[2]);
        std::vector<int> backward{q[0]};
        backward.insert(backward.end(), side2.rbegin(), side2.rend());
        backward.push_back(q[2]);
        backward.insert(backward.end(), side1.rbegin(), side1.rend());
        backward.push_back(q[1]);
        // fi and bi are the current ends of the two chains. Each step adds a triangle on the edge
        // between them and advances one of them, so the untouched part of the outline shrinks by a
        // corner each time.
        int fi = 1, bi = 1;
        triangles[s] = {q[0], forward[fi], backward[bi]};
        // A polygon with 3 + n0 + n1 + n2 corners splits into two fewer triangles. One point on
        // side 0 gives 4 corners and 2 triangles.
        const int num_triangles = 3 + n0 + n1 + n2 - 2;
        for (int t = 1; t < num_triangles; ++t) {
            // Side-1 points taken by the two chains so far; they may not take the same point.
            const int f1 = std::max(0, fi - (n0 + 1)), b1 = std::max(0, bi - (n2 + 1));
            bool can_f, can_b;
            if (fi < n0)
                can_f = true;
            else if (fi == n0)
                can_f = bi < n2 + 1;
            else
                can_f = fi + 1 <= n0 + 1 + n1 && f1 + b1 < n1;
            if (bi < n2)
                can_b = true;
            else if (bi == n2)
                can_b = fi < n0 + 1;
            else
                can_b = bi + 1 <= n2 + 1 + n1 && f1 + b1 < n1;
            const int a = forward[fi], b = backward[bi];
            if (can_f && can_b) {
                const int a2 = forward[fi + 1], b2 = backward[bi + 1];
                // When both chains may advance, the step that creates the shorter new edge wins; a
                // tie advances the backward chain.
                if (distance2(point(a2), point(b)) >= distance2(point(b2), point(a))) {
                    triangles.push_back({a, b2, b});
                    ++bi;
                } else {
                    triangles.push_back({a, a2, b});
                    ++fi;
                }
            } else if (can_f) {
                triangles.push_back({a, forward[fi + 1], b});
                ++fi;
            } else if (can_b) {
                triangles.push_back({a, backward[bi + 1], b});
                ++bi;
            } else {
                // Neither chain may move on, so one corner is left between them and this triangle
                // closes the outline. With a single point p on side 0, the first triangle is (q0,
                // p, q2) and this one is (p, q1, q2).
                if (fi + 1 < int(forward.size()) && forward[fi + 1] != b)
                    triangles.push_back({a, forward[fi + 1], b});
                break;
            }
        }
    }
}

// Appends the result vertices met on the way from a to b, without a and b themselves. Between two
// input vertices these are all the points on their edge. Otherwise the way is searched over the
// pieces of the shared face, where other curves may have split the segment further. It must run
// after insert_edge_points, and a and b must differ.
void CurveEmbedder::vertices_between(int a, int b, std::vector<int>& out) const
{
    const TriangleInterpolant &p0 = _vertex_info[a], &p1 = _vertex_info[b];
    if (p0.is_vertex() && p1.is_vertex() && p0.vertex() != p1.vertex()) {
        const EdgeKey index = key_of(p0.vertex(), p1.vertex());
        auto it = _edge_points.find(index);
        if (it == _edge_points.end())
            return;
        if (p0.vertex() == index.first) {
            RTK_CHECK(p1.vertex() == index.second, "pos_1.vertex() == index.v1");
            for (const auto& e : it->second)
                out.push_back(e.second);
        } else {
            RTK_CHECK(p0.vertex() == index.second, "pos_0.vertex() == index.v1");
            for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
                out.push_back(e->second);
        }
        return;
    }
    const int f = common_face(_input, p0, p1);
    RTK_CHECK(f >= 0, "face >= 0");
    if (f < 0)
        return;
    // Shortest way over the edges of the face's sub-triangles, from b toward a.
    std::unordered_map<int, std::pair<double, int>> best; // vertex -> (distance, predecessor)
    auto get = [&](int v) {
        auto it = best.find(v);
        return it == best.end() ? std::pair<double, int>(1.0e30, -1) : it->second;
    };
    // The search starts at b so that following the predecessors from a yields the vertices in
    // order from a to b. The -2 marks the root, and -1 stands for a vertex not reached.
    best[b] = {0.0, -2};
    for (bool changed = true; changed;) {
        changed = false;
        for (const Triangle& t : _sub_triangles[f])
            for (int j = 0; j < 3; ++j)
                for (int dir = 0; dir < 2; ++dir) {
                    const int from = dir == 0 ? t[j] : t[(j + 1) % 3], to = dir == 0 ? t[(j + 1) % 3] : t[j];
                    const double df = get(from).first;
                    if (df >= 1.0e30)
                        continue;
                    const double d = df + std::sqrt(double(distance2(point(from), point(to))));
                    // Ways already as long as the best one known to a are not extended, which
                    // limits the repeated passes over the triangles.
                    if (d < get(to).first && d < get(a).first) {
                        best[to] = {d, from};
                        changed = true;
                    }
                }
    }
    for (int current = get(a).second; current != b;) {
        RTK_CHECK(current >= 0, "current >= 0");
        // Reached when the edges of the pieces do not connect a to b; nothing has been appended in
        // that case.
        if (current < 0)
            return;
        out.push_back(current);
        current = get(current).second;
    }
}

// Runs all stages. Each of the outputs is overwritten, and curve_points keeps one entry per input
// curve, which stays empty for a curve with fewer than two usable vertices.
void CurveEmbedder::run(const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
                        std::vector<std::vector<GePoint3<float>>>& curve_points, std::vector<int>& face_origin)
{
    _result.clear();
    // Neighbour upkeep is switched off while vertices and faces are added in bulk, and the
    // neighbours are updated once at the end.
    _result.set_maintain_vertex_neighbours(false);
    // Input vertices go in first and in order, so an input index is also the result index. The
    // curve loop relies on this when it stores curve[i].vertex() directly.
    for (int v = 0; v < _input.num_vertices(); ++v) {
        _result.add_vertex(_input.vertex(v));
        _vertex_info.push_back(TriangleInterpolant::make_vertex(v));
    }
    _sub_triangles.resize(_input.num_faces());
    for (int f = 0; f < _input.num_faces(); ++f) {
        const int size = _input.face_size(f);
        RTK_CHECK(size == 3, "size == 3");
        if (size >= 3)
            _sub_triangles[f].push_back({_input.face_vertex_index(f, 0), _input.face_vertex_index(f, 1), _input.face_vertex_index(f, 2)});
    }

    std::vector<std::vector<int>> curve_vertices(curves.size());
    for (size_t c = 0; c < curves.size(); ++c) {
        const MeshPath& curve = curves[c];
        const bool is_closed = c < closed.size() && closed[c];
        if (curve.size() < 2)
            continue;
        // An end inside a triangle is dropped, so the embedded curve begins and ends at an input
        // edge or vertex.
        size_t begin = curve.front().is_triangle() ? 1 : 0, end = curve.back().is_triangle() ? curve.size() - 1 : curve.size();
        if (end >= begin + 2) {
            const TriangleInterpolant &first = curve[begin], &last = curve[end - 1];
            const bool same = (first.is_edge() && last.is_edge() &&
                               is_same_edge(first.edge_vertex_0(), first.edge_vertex_1(), last.edge_vertex_0(), last.edge_vertex_1())) ||
                              (last.is_vertex() && first.is_edge() && edge_has(first, last.vertex())) ||
                              (first.is_vertex() && last.is_edge() && edge_has(last, first.vertex()));
            if (same)
                --end;
        }
        if (end < begin + 2)
            continue;
        std::vector<int>& w = curve_vertices[c];
        // Positions inside triangles in the middle of a curve are skipped as well. The positions
        // around them are then joined by one straight segment, which requires those two to share a
        // face.
        for (size_t i = begin; i < end; ++i) {
            if (curve[i].is_vertex())
                w.push_back(curve[i].vertex());
            else if (curve[i].is_edge())
                w.push_back(edge_point_vertex(curve[i]));
        }
        // The closing segment comes from the modulo below, so a repeated first vertex would only
        // add an empty segment.
        if (is_closed && w.size() > 1 && w.back() == w.front())
            w.pop_back();
        const size_t num_segments = is_closed ? w.size() : w.size() - 1;
        // The size test inside the condition matters: for an empty open curve w.size() - 1 wraps
        // round to a huge number.
        for (size_t i = 0; i < num_segments && w.size() > 1; ++i) {
            const int a = w[i], b = w[(i + 1) % w.size()];
            RTK_CHECK(_vertex_info[a].type() != TriangleInterpolant::TRIANGLE, "point_0.type() != TriangleInterpolant::TRIANGLE");
            RTK_CHECK(_vertex_info[b].type() != TriangleInterpolant::TRIANGLE, "point_1.type() != TriangleInterpolant::TRIANGLE");
            if (a != b)
                cut_triangles_along_segment(a, b);
        }
    }

    for (auto& triangles : _sub_triangles)
        insert_edge_points(triangles);

    // face_origin runs parallel to the result faces: entry i is the input face that result face i
    // was cut from. Faces are written grouped by input face in ascending order.
    face_origin.clear();
    for (int f = 0; f < int(_sub_triangles.size()); ++f)
        for (const Triangle& t : _sub_triangles[f]) {
            _result.add_face(3, t.data());
            face_origin.push_back(f);
        }

    curve_points.assign(curves.size(), {});
    for (size_t c = 0; c < curves.size(); ++c) {
        const std::vector<int>& w = curve_vertices[c];
        const bool is_closed = c < closed.size() && closed[c];
        const size_t m = w.size();
        if (m <= 1)
            continue;
        std::vector<int> index{w[0]};
        // A closed curve has one more segment than an open one. With 3 vertices it visits 0-1, 1-2
        // and 2-0, and the last one adds only the vertices in between, as w[0] already stands at
        // the front.
        for (size_t i = 0; i + 1 < (is_closed ? m + 1 : m); ++i) {
            const int a = w[i], b = w[(i + 1) % m];
            if (a != b)
                vertices_between(a, b, index);
            if (i + 1 < m)
                index.push_back(b);
        }
        auto& points = curve_points[c];
        for (size_t i = 0; i < index.size(); ++i) {
            if (i > 0 && index[i] == index[i - 1])
                continue;
            if (is_closed && i + 1 == index.size() && index.size() > 1 && index[i] == index[0])
                continue;
            points.push_back(_result.vertex(index[i]));
        }
    }
    _result.set_maintain_vertex_neighbours(true);
    _result.update_vertex_neighbours();
    _result.ensure_bvh(5);
}

} // namespace

// The result must be a different object from the input, because it is cleared before the input is
// read. closed may be shorter than curves; curves beyond its end count as open.
void embed_curves(const MeshTopology& input, const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
                  std::vector<std::vector<GePoint3<float>>>& curve_points, std::vector<int>& face_origin,
                  MeshTopology& result)
{
    CurveEmbedder(input, result).run(curves, closed, curve_points, face_origin);
}

// Finds the mesh vertices under the curve points that embed_curves returned, one path per curve.
// The mesh must already have a vertex at each point: the check allows a squared distance below
// 1.0e-6, that is 0.001 in length.
std::vector<std::vector<int>> curve_points_to_vertex_paths(const MeshTopology& mesh,
                                                           const std::vector<std::vector<GePoint3<float>>>& curve_points,
                                                           const std::vector<bool>& closed)
{
    std::vector<std::vector<int>> paths(curve_points.size());
    for (size_t c = 0; c < curve_points.size(); ++c) {
        const auto& points = curve_points[c];
        const bool is_closed = c < closed.size() && closed[c];
        const size_t n = points.size();
        // A closed curve visits its first point again, so its path ends on the vertex it began
        // with. An empty curve never enters the loop, which also keeps the modulo away from zero.
        for (size_t i = 0; i < (is_closed && n > 0 ? n + 1 : n); ++i) {
            const GePoint3<float>& point = points[i % n];
            const int v = mesh.find_closest_vertex(point);
            if (v < 0)
                continue;
            RTK_CHECK(double((mesh.vertex(v) - point).length2()) < 1.0e-6, "mesh.vertex(vertex_index).distance2(point) < 1.0e-6");
            // Neighbouring points that fall on the same vertex are stored once, so consecutive
            // path entries always differ.
            if (paths[c].empty() || paths[c].back() != v)
                paths[c].push_back(v);
        }
    }
    return paths;
}

} // namespace MeshPathTools
