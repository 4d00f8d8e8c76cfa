// TriangulationRemap: counts, triangles, regions, corner attributes, samples and the file block.
#include "MeshMapping/triangulation_remap.hh"

#include "Foundation/message.hh"
#include "MeshMapping/binary_block_io.hh"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace RTK {

namespace {

// Wraps an index into 0..n-1 for negative a too, where % alone keeps the sign: mod(-1, 6) takes -1
// + 6 = 5. n must be positive.
int mod(int a, int n)
{
    return ((a % n) + n) % n;
}

} // namespace

bool TriangulationRemap::removed_vertex_is_interior() const
{
    RTK_CHECK(operation_is_remove(), "operation_is_remove()");
    return type == REMOVE_INTERIOR;
}

// The size of the neighbour ring. A removal stores no ring size: a polygon of n corners splits
// into n - 2 triangles, so n is recovered from the triangulation, and a boundary removal with two
// neighbours has an empty one. The result also serves as an id: neighbours are 0..n-1, and n is
// the removed or inserted vertex.
int TriangulationRemap::num_neighbours() const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
        return int(triangulation.size()) + 2;
    case ADD_ON_EDGE:
        return 4;
    case ADD_IN_TRIANGLE:
        return 3;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

// A removal counts the removed vertex on top of its n neighbours. An addition's new vertex does
// not exist on the source side, so only the neighbours count.
int TriangulationRemap::num_src_vertices() const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
        return int(triangulation.size()) + 3;
    case ADD_ON_EDGE:
        return 4;
    case ADD_IN_TRIANGLE:
        return 3;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

// An interior fan closes around the removed vertex and has one wedge per neighbour; a boundary fan
// is open and has one fewer. With 4 new triangles, so n = 6, that makes 6 or 5 wedges.
int TriangulationRemap::num_src_triangles() const
{
    switch (type) {
    case REMOVE_INTERIOR:
        return int(triangulation.size()) + 2;
    case REMOVE_BOUNDARY:
        return int(triangulation.size()) + 1;
    case ADD_ON_EDGE:
        return 2;
    case ADD_IN_TRIANGLE:
        return 1;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

int TriangulationRemap::num_dst_triangles() const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
        return int(triangulation.size());
    case ADD_ON_EDGE:
        return 4;
    case ADD_IN_TRIANGLE:
        return 3;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

// Wedge s of a removal puts the removed vertex in slot 0, then the neighbours s and s + 1; for n =
// 6 the last interior wedge wraps to (6, 5, 0). On an edge addition, the quad 0-1-2-3 is cut along
// 0-2, the edge being split. s is not range-checked.
TriangulationRemap::Triangle TriangulationRemap::get_src_triangle(int s) const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY: {
        const int n = num_neighbours();
        return {n, s, mod(s + 1, n)};
    }
    case ADD_ON_EDGE:
        return s == 0 ? Triangle{0, 1, 2} : Triangle{2, 3, 0};
    case ADD_IN_TRIANGLE:
        return {0, 1, 2};
    default:
        RTK_CHECK(false, "false");
        return {-1, -1, -1};
    }
}

// For additions the new vertex sits in slot 0 and triangle t holds the ring side (t, t + 1),
// wrapping at the last side.
TriangulationRemap::Triangle TriangulationRemap::get_dst_triangle(int t) const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
        // A boundary removal with two neighbours has no triangles, yet its region names triangle
        // 0, so this lookup must tolerate an index outside the list. Callers can recognise the
        // result by its negative vertices.
        if (t < 0 || t >= int(triangulation.size())) {
            RTK_CHECK(false, "t < num_dst_triangles()");
            return {-1, -1, -1};
        }
        return triangulation[t];
    case ADD_ON_EDGE:
        return {4, t, mod(t + 1, 4)};
    case ADD_IN_TRIANGLE:
        return {3, t, mod(t + 1, 3)};
    default:
        RTK_CHECK(false, "false");
        return {-1, -1, -1};
    }
}

// Finds the source triangle with the corners a, b, c. For a removal one of them must be the
// removed vertex n and the order must follow the ring, because the corner after n is the wedge
// index: with n = 6, (5, 6, 4) gives wedge 4, which is (6, 4, 5). If neither a nor b is n, c is
// taken to be n without a check.
int TriangulationRemap::find_src_triangle(int a, int b, int c) const
{
    switch (type) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY: {
        const int n = num_neighbours();
        if (a == n)
            return b;
        if (b == n)
            return c;
        return a;
    }
    case ADD_ON_EDGE: {
        int src_face = 0;
        const int n_src_faces = 2;
        for (; src_face < n_src_faces; ++src_face) {
            const Triangle t = get_src_triangle(src_face);
            auto has = [&](int x) { return t[0] == x || t[1] == x || t[2] == x; };
            if (has(a) && has(b) && has(c))
                break;
        }
        RTK_CHECK(src_face < n_src_faces, "src_face < n_src_faces");
        return src_face;
    }
    case ADD_IN_TRIANGLE:
        return 0;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

TriangleInterpolant TriangulationRemap::centre_in_src() const
{
    return TriangleInterpolant::make_vertex(num_neighbours());
}

TriangleInterpolant TriangulationRemap::edge_point_dst(int spoke, int i) const
{
    const EdgePoint& e = edge_points[spoke][i];
    return TriangleInterpolant::make_edge(e.edge_v0, e.edge_v1, e.edge_alpha);
}

TriangleInterpolant TriangulationRemap::edge_point_src(int spoke, int i) const
{
    return TriangleInterpolant::make_edge(spoke, num_neighbours(), 1.0 - edge_points[spoke][i].spoke_alpha);
}

// Q_k(i) of the region table: edge point i of spoke k, or the neighbour k once the spoke is exhausted.
TriangleInterpolant TriangulationRemap::region_q_dst(int spoke, int i) const
{
    return i < int(edge_points[spoke].size()) ? edge_point_dst(spoke, i) : TriangleInterpolant::make_vertex(spoke);
}

TriangleInterpolant TriangulationRemap::region_q_src(int spoke, int i) const
{
    return i < int(edge_points[spoke].size()) ? edge_point_src(spoke, i) : TriangleInterpolant::make_vertex(spoke);
}

// Gives the corners of region i in the wedge between spokes w and w + 1, and returns their number.
// Region 0 touches the centre and later ones step outwards from edge point i - 1 to i. With 2 edge
// points on spoke w and 1 on the next, the regions are a triangle, a quad and a triangle. Both
// sides share this code, so corner j of the source region matches corner j of the destination
// region, and each region keeps the winding (centre, w, w + 1).
int TriangulationRemap::removal_region(bool source_side, int w, int i, TriangleInterpolant corners[4],
                                       uint8_t& quad_split_flag) const
{
    const int n = num_neighbours();
    const int w1 = mod(w + 1, n);
    // Runs before the lists are indexed below. A failure returns 0 corners and leaves corners and
    // quad_split_flag untouched.
    if (w < 0 || w >= num_src_triangles() || w >= int(regions.size()) || i < 0 || i >= int(regions[w].size()) ||
        int(edge_points.size()) < n) {
        RTK_CHECK(false, "region_index < regions[w].size()");
        return 0;
    }
    auto q = [&](int spoke, int index) { return source_side ? region_q_src(spoke, index) : region_q_dst(spoke, index); };
    const int c = int(edge_points[w].size()), c1 = int(edge_points[w1].size());
    quad_split_flag = regions[w][i].quad_split_flag;
    if (i == 0) {
        corners[0] = source_side ? centre_in_src() : vertex_position;
        corners[1] = q(w, 0);
        corners[2] = q(w1, 0);
        return 3;
    }
    // Both spokes still have a point i - 1 here. Point i may already be the neighbour itself, when
    // i equals that spoke's count, which closes the strip at the ring.
    if (i <= c && i <= c1) {
        corners[0] = q(w, i - 1);
        corners[1] = q(w, i);
        corners[2] = q(w1, i);
        corners[3] = q(w1, i - 1);
        return 4;
    }
    // Spoke w has run out, so its side of the strip shrinks to the neighbour w, and the rest of
    // the wedge is a fan of triangles around it.
    if (i > c) {
        corners[0] = q(w1, i - 1);
        corners[1] = TriangleInterpolant::make_vertex(w);
        corners[2] = q(w1, i);
        return 3;
    }
    // The mirrored case: the next spoke has run out and the fan turns around its neighbour w1.
    corners[0] = TriangleInterpolant::make_vertex(w1);
    corners[1] = q(w, i - 1);
    corners[2] = q(w, i);
    return 3;
}

// For an addition, a source region is the part of source triangle w that one destination triangle
// covers, with the insert position standing in for the new vertex. quad_split_flag is written only
// for removals, so callers should initialise it.
int TriangulationRemap::get_src_region(int w, int region_index, TriangleInterpolant corners[4],
                                       uint8_t& quad_split_flag) const
{
    if (operation_is_remove())
        return removal_region(true, w, region_index, corners, quad_split_flag);
    if (operation_is_add()) {
        // Splitting an edge cuts each of the two source triangles in two, so wedge 1, region 1 is
        // destination triangle 3, (4, 3, 0). A triangle addition has a single source triangle, and
        // the region index is the destination triangle.
        const int t = type == ADD_ON_EDGE ? 2 * w + region_index : region_index;
        const Triangle tri = get_dst_triangle(t);
        RTK_CHECK(tri[0] == num_neighbours(), "tri[0] == num_neighbours()");
        corners[0] = vertex_position;
        corners[1] = TriangleInterpolant::make_vertex(tri[1]);
        corners[2] = TriangleInterpolant::make_vertex(tri[2]);
        return 3;
    }
    RTK_CHECK(false, "false");
    return 0;
}

// Uses the same triangle numbering and corner order as get_src_region; the two must change
// together, or positions would be carried to the wrong corners.
int TriangulationRemap::get_dst_region(int w, int region_index, TriangleInterpolant corners[4],
                                       uint8_t& quad_split_flag) const
{
    if (operation_is_remove())
        return removal_region(false, w, region_index, corners, quad_split_flag);
    if (operation_is_add()) {
        const int t = type == ADD_ON_EDGE ? 2 * w + region_index : region_index;
        const Triangle tri = get_dst_triangle(t);
        for (int j = 0; j < 3; ++j)
            corners[j] = TriangleInterpolant::make_vertex(tri[j]);
        return 3;
    }
    RTK_CHECK(false, "false");
    return 0;
}

// For each corner of a destination triangle, finds a source triangle and the slot in it that hold
// the same vertex. With a seam between ring vertices seam_0 < seam_1, only wedges on the
// triangle's own side are searched. Corners without a match stay -1 and raise a check.
void TriangulationRemap::get_src_triangle_corners(int dst_triangle, bool has_seam, int seam_0, int seam_1,
                                                  int src_triangles[3], int corner_slots[3]) const
{
    const Triangle d = get_dst_triangle(dst_triangle);
    for (int m = 0; m < 3; ++m) {
        src_triangles[m] = -1;
        corner_slots[m] = -1;
    }
    const int n = num_neighbours();
    if (n <= 0)
        return;
    int start = 0, count = num_src_triangles();
    if (has_seam) {
        // The seam's end vertices count for both sides, so a triangle may touch them and still
        // belong to one side. A triangle that crosses the seam fits neither.
        bool inside = true, outside = true;
        for (int m = 0; m < 3; ++m) {
            inside = inside && d[m] >= seam_0 && d[m] <= seam_1;
            outside = outside && !(d[m] > seam_0 && d[m] < seam_1);
        }
        const bool is_to_right_of_seam = inside, is_to_left_of_seam = outside;
        RTK_CHECK(is_to_right_of_seam != is_to_left_of_seam, "is_to_right_of_seam != is_to_left_of_seam");
        // With n = 6 and an interior seam 1-4, triangle (1, 2, 4) searches wedges 1 to 3, and (0,
        // 1, 4) searches wedges 4, 5 and 0.
        if (inside) {
            start = seam_0;
            count = seam_1 - seam_0;
        } else {
            start = seam_1;
            count = num_src_triangles() + seam_0 - seam_1;
        }
    }
    // When the centre coincides with a ring vertex, the removed vertex n counts as that vertex, so
    // slot 0 of every searched wedge can match it as well.
    const bool centre_is_vertex = operation_is_remove() && vertex_position.is_vertex();
    auto id = [&](int x) { return centre_is_vertex && x == n ? vertex_position.vertex() : x; };
    for (int i = 0; i < count; ++i) {
        const int s = mod(start + i, n);
        const Triangle src = get_src_triangle(s);
        for (int m = 0; m < 3; ++m)
            for (int q = 0; q < 3; ++q)
                if (d[m] == id(src[q])) {
                    // The search does not stop at a match, so the last wedge wins: in a full scan
                    // vertex 2 is found in slot 2 of wedge 1, then replaced by slot 1 of wedge 2.
                    src_triangles[m] = s;
                    corner_slots[m] = q;
                }
    }
    RTK_CHECK(src_triangles[0] >= 0, "src_triangles[0] >= 0");
    RTK_CHECK(src_triangles[1] >= 0, "src_triangles[1] >= 0");
    RTK_CHECK(src_triangles[2] >= 0, "src_triangles[2] >= 0");
}

// Lists the source positions of points that are not kept neighbours: the centre first, then each
// spoke's crossings from the centre outwards. An addition yields just its insert position.
std::vector<TriangleInterpolant> TriangulationRemap::get_src_sample_positions() const
{
    std::vector<TriangleInterpolant> samples;
    if (operation_is_remove()) {
        const int n = num_neighbours();
        samples.push_back(centre_in_src());
        for (int k = 0; k < n && k < int(edge_points.size()); ++k)
            for (int i = 0; i < int(edge_points[k].size()); ++i)
                samples.push_back(edge_point_src(k, i));
    } else if (operation_is_add()) {
        samples.push_back(vertex_position);
    } else {
        RTK_CHECK(false, "false");
    }
    return samples;
}

// points is indexed by destination vertex ids, so for an addition it must also hold the new vertex
// at index n when p refers to it.
GePoint3<float> TriangulationRemap::dst_position_point(const TriangleInterpolant& p,
                                                       const std::vector<GePoint3<float>>& points) const
{
    if (p.is_triangle()) {
        const Triangle t = get_dst_triangle(p.face());
        // A triangle index outside the list comes back with negative vertices, which must not be
        // used to index points.
        if (t[0] < 0)
            return {};
        return p.position(t.data(), points);
    }
    const int unused[3] = {0, 0, 0}; // VERTEX and EDGE positions read their own vertices
    return p.position(unused, points);
}

// Converts barycentric coordinates given for corners (a, b, c) to the order (d, e, f), which must
// be a permutation of the same ids. A pair holds the weights of the second and third corner; the
// first has the remainder. For (2, 3, 1) with (0.2, 0.3), corner 2 weighs 0.5 and corner 3 weighs
// 0.2, so the order (1, 2, 3) gives (0.5, 0.2).
std::pair<double, double> reorder_barycentric(int a, int b, int c, std::pair<double, double> uv, int d, int e, int f)
{
    const double g = uv.first, h = uv.second, r = 1.0 - g - h;
    if (a == d && b == e && c == f)
        return {g, h};
    if (a == d && b == f && c == e)
        return {h, g};
    if (a == e && b == d && c == f)
        return {r, h};
    if (a == e && b == f && c == d)
        return {r, g};
    if (a == f && b == d && c == e)
        return {h, r};
    if (a == f && b == e && c == d)
        return {g, r};
    RTK_CHECK(false, "false");
    return {g, h};
}

// ---- file block

using BlockIO::get;
using BlockIO::put;

namespace {

bool read_count(std::istream& in, int entry_size, int32_t& count)
{
    return BlockIO::get_count(in, entry_size, count);
}

} // namespace

static_assert(sizeof(int32_t) == 4 && sizeof(double) == 8, "block layout");

// Writes field by field, so struct padding never reaches the stream; load must read the same order
// and widths. Type and centre take 25 bytes and the three list counts 12, so an addition makes a
// block of 37. A failed write stays in the stream state and shows in the final result.
bool TriangulationRemap::save(std::ostream& out) const
{
    put<uint8_t>(out, uint8_t(type));
    put<int32_t>(out, vertex_position._index_0);
    put<int32_t>(out, vertex_position._index_1);
    put<double>(out, vertex_position._param_0);
    put<double>(out, vertex_position._param_1);
    put<int32_t>(out, int32_t(triangulation.size()));
    for (const Triangle& t : triangulation)
        for (int v : t)
            put<int32_t>(out, v);
    put<int32_t>(out, int32_t(regions.size()));
    for (const auto& list : regions) {
        put<int32_t>(out, int32_t(list.size()));
        for (const Region& r : list) {
            put<int32_t>(out, r.dst_triangle);
            put<uint8_t>(out, r.quad_split_flag);
            // Fills a region entry up to 8 bytes, the entry size load passes for it. Fixed zeros
            // keep the blocks of equal remaps identical.
            const char pad[3] = {0, 0, 0};
            out.write(pad, 3);
        }
    }
    put<int32_t>(out, int32_t(edge_points.size()));
    for (const auto& list : edge_points) {
        put<int32_t>(out, int32_t(list.size()));
        for (const EdgePoint& e : list) {
            put<int32_t>(out, e.edge_v0);
            put<int32_t>(out, e.edge_v1);
            put<double>(out, e.edge_alpha);
            put<double>(out, e.spoke_alpha);
        }
    }
    return bool(out);
}

// Reads the block and checks its counts, but not whether indices and parameters make sense;
// consistency_error does that afterwards. On false the remap may be partly overwritten and should
// be discarded.
bool TriangulationRemap::load(std::istream& in)
{
    uint8_t type_byte = 0;
    if (!get(in, type_byte))
        return false;
    type = type_byte;
    if (!get(in, vertex_position._index_0) || !get(in, vertex_position._index_1) ||
        !get(in, vertex_position._param_0) || !get(in, vertex_position._param_1))
        return false;
    int32_t count = 0;
    // The second argument is the smallest number of bytes an entry occupies, here three 32-bit
    // vertices.
    if (!read_count(in, 12, count))
        return false;
    triangulation.assign(count, Triangle{0, 0, 0});
    for (Triangle& t : triangulation)
        for (int& v : t)
            if (!get(in, v))
                return false;
    // Each inner list takes at least its own 4-byte count, even when empty.
    if (!read_count(in, 4, count))
        return false;
    regions.assign(count, {});
    for (auto& list : regions) {
        int32_t entries = 0;
        if (!read_count(in, 8, entries))
            return false;
        list.assign(entries, Region{});
        for (Region& r : list) {
            char pad[3];
            if (!get(in, r.dst_triangle) || !get(in, r.quad_split_flag) || !in.read(pad, 3))
                return false;
        }
    }
    if (!read_count(in, 4, count))
        return false;
    edge_points.assign(count, {});
    for (auto& list : edge_points) {
        int32_t entries = 0;
        // Two 32-bit vertices and two doubles make 24 bytes.
        if (!read_count(in, 24, entries))
            return false;
        list.assign(entries, EdgePoint{});
        for (EdgePoint& e : list)
            if (!get(in, e.edge_v0) || !get(in, e.edge_v1) || !get(in, e.edge_alpha) || !get(in, e.spoke_alpha))
                return false;
    }
    return true;
}

// Returns an empty string when the record holds together, otherwise the first problem found. The
// order matters: the type is settled before num_src_triangles depends on it, and the number of
// edge-point lists before they are indexed per wedge.
std::string TriangulationRemap::consistency_error() const
{
    auto unit = [](double a) { return std::isfinite(a) && a >= 0.0 && a <= 1.0; };
    const TriangleInterpolant& c = vertex_position;
    if (type == UNSET)
        return triangulation.empty() && regions.empty() && edge_points.empty() ? "" : "unset remap with content";
    if (type > ADD_IN_TRIANGLE)
        return "unknown remap type";
    if (operation_is_add()) {
        if (!triangulation.empty() || !regions.empty() || !edge_points.empty())
            return "addition with removal content";
        if (type == ADD_ON_EDGE)
            return c._index_0 == 0 && c._index_1 == 2 && unit(c._param_0) ? "" : "bad edge insert position";
        // Source triangle 0 is the only one in this case. The slack on the sum admits positions on
        // the side opposite corner 0 whose weights round slightly above 1.
        return c._index_0 == 0 && c._index_1 == -1 && unit(c._param_0) && unit(c._param_1) &&
                       c._param_0 + c._param_1 <= 1.0 + 1e-9
                   ? ""
                   : "bad triangle insert position";
    }
    // A boundary removal may have T = 0 and n = 2, while an interior one needs a ring of at least
    // three.
    const int T = int(triangulation.size()), n = T + 2;
    if (type == REMOVE_INTERIOR && T < 1)
        return "interior removal without triangles";
    for (const Triangle& t : triangulation)
        for (int v : t)
            if (v < 0 || v >= n)
                return "triangle vertex out of range";
    switch (c.type()) {
    case TriangleInterpolant::VERTEX:
        if (c.vertex() >= n || c._index_0 != -1)
            return "centre vertex out of range";
        break;
    case TriangleInterpolant::EDGE:
        if (c._index_1 >= n || c._index_0 >= c._index_1 || !unit(c._param_0))
            return "centre edge out of range";
        break;
    case TriangleInterpolant::TRIANGLE:
        if (c.face() >= T || !unit(c._param_0) || !unit(c._param_1))
            return "centre triangle out of range";
        break;
    default:
        return "invalid centre";
    }
    // A boundary removal also needs n lists: its n - 1 wedges are bounded by n spokes.
    if (int(edge_points.size()) != n)
        return "edge-point list count";
    for (const auto& list : edge_points) {
        double previous = 0.0;
        for (const EdgePoint& e : list) {
            if (e.edge_v0 < 0 || e.edge_v0 >= n || e.edge_v1 < 0 || e.edge_v1 >= n || e.edge_v0 == e.edge_v1)
                return "edge point vertex out of range";
            // Starting from 0 and strictly increasing, the points lie off the centre and in
            // outward order, as removal_region expects of its strips. Values 0.2, 0.2 are refused.
            if (!unit(e.edge_alpha) || !unit(e.spoke_alpha) || !(e.spoke_alpha > previous))
                return "edge point parameter";
            previous = e.spoke_alpha;
        }
    }
    const int wedges = num_src_triangles();
    if (int(regions.size()) != wedges)
        return "region list count";
    for (int k = 0; k < wedges; ++k) {
        // Must agree with removal_region: region 0 plus one strip for each point of the longer
        // spoke, so 2 and 1 points give 3 regions.
        const size_t expected = std::max(edge_points[k].size(), edge_points[mod(k + 1, n)].size()) + 1;
        if (regions[k].size() != expected)
            return "region count";
        for (const Region& r : regions[k])
            if (r.dst_triangle < 0 || r.dst_triangle >= std::max(T, 1) || r.quad_split_flag > 1)
                return "region triangle out of range";
    }
    return "";
}

} // namespace RTK
