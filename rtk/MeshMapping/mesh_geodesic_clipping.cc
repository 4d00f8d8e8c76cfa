/*
 * Follows the edge path between two surface positions and stops it at the vertex where it crosses
 * a seam. A vertex fan is read as a ring: entry k holds the edge to a neighbour and the face
 * between edges k and k + 1, so the other side of edge k is the face of entry k - 1. initialize
 * must come first: it builds the matching seam flags. clip gets a path from the edge distance,
 * attach_path_ends fits its ends to the faces of both positions, and find_seam_crossing walks it,
 * carrying along which sides are open.
 */
#include "MeshMapping/mesh_geodesic_clipping.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/message.hh"
#include "GeodesicDistance/geodesic_edge_distance.hh"

#include <cfloat>

namespace RTK {

namespace {
// Equal to the defaults in Exit, so an Exit with neither index set reads as no exit found.
constexpr int INVALID_INDEX = -1;
const PolygonInterpolant kInvalid(-1, -1, -1, -1, 0, 0);

// The remainder of a negative number is negative or zero in C++, hence the second step: wrap(-1,
// 6) gives (-1 + 6) % 6 = 5. n must be positive.
int wrap(int i, int n) { return ((i % n) + n) % n; }
// (x - y) mod n in 0 .. n - 1.
int dist(int x, int y, int n) { return wrap(x - y, n); }
} // namespace

MeshGeodesicClipping::MeshGeodesicClipping() = default;
// Defined here and not in the header because destroying the unique_ptr needs the complete
// GeodesicEdgeDistance type, which the header just forward declares.
MeshGeodesicClipping::~MeshGeodesicClipping() = default;

bool MeshGeodesicClipping::is_initialized() const { return _mesh != nullptr && _edge_distance != nullptr; }

void MeshGeodesicClipping::initialize(const MeshTopology& mesh, bool connect_polygon_corners, const SeamPredicate& is_seam)
{
    RTK_CHECK(mesh.vertex_neighbours_up_to_date(), "mesh.vertex_neighbours_up_to_date()");
    RTK_CHECK(mesh.has_bvh(), "mesh.has_bvh()");
    _mesh = &mesh;
    _connect_polygon_corners = connect_polygon_corners;
    _face_triangulations.clear();
    // Filled before the edge distance is made, which receives the address of this member. A pure
    // triangle mesh leaves the list empty.
    if (!mesh.is_triangle_mesh())
        _face_triangulations = mesh.compute_face_triangulations();
    _edge_distance = std::make_unique<GeodesicEdgeDistance>(mesh, connect_polygon_corners, &_face_triangulations);

    const int nv = mesh.num_vertices();
    _vertex_neighbour_is_seam.assign(nv, {});
    // Edge k lies between the faces of entries k - 1 and k, so a missing face marks the edges on
    // both sides of the gap. In a fan of 4 whose entry 3 has no face, edges 3 and 0 are flagged.
    for (int v = 0; v < nv; ++v) {
        const auto& fan = mesh.vertex_neighbours(v);
        const int n = int(fan.size());
        auto& flags = _vertex_neighbour_is_seam[v];
        flags.resize(n);
        for (int k = 0; k < n; ++k)
            flags[k] = (fan[k].face < 0 || fan[wrap(k - 1, n)].face < 0) ? 1 : 0;
    }
    // The predicate can add seams but not clear one, so border edges stay seams whatever it
    // answers.
    for (int v = 0; v < nv; ++v) {
        const auto& fan = mesh.vertex_neighbours(v);
        for (size_t k = 0; k < fan.size(); ++k)
            if (is_seam(v, fan[k].vertex))
                _vertex_neighbour_is_seam[v][k] = 1;
    }
}

// Position of f in the fan of v; edges k and k + 1 are then the two sides of f at v. A negative
// result also serves callers as the test that v is not a corner of f.
int MeshGeodesicClipping::neighbour_index_of_face(int v, int f) const
{
    const auto& fan = _mesh->vertex_neighbours(v);
    for (size_t k = 0; k < fan.size(); ++k)
        if (fan[k].face == f)
            return int(k);
    return INVALID_INDEX;
}

int MeshGeodesicClipping::neighbour_index_of_vertex(int v, int w) const
{
    const auto& fan = _mesh->vertex_neighbours(v);
    for (size_t k = 0; k < fan.size(); ++k)
        if (fan[k].vertex == w)
            return int(k);
    return INVALID_INDEX;
}

// A path step may be a diagonal through a polygon instead of an edge. The result is then the entry
// of the face crossed, and the caller tells the cases apart by comparing fan[k].vertex with w.
// Triangles are passed over, since their corners are joined by edges and the direct lookup finds
// them.
int MeshGeodesicClipping::neighbour_index_towards(int v, int w) const
{
    const int direct = neighbour_index_of_vertex(v, w);
    if (direct >= 0)
        return direct;
    const auto& fan = _mesh->vertex_neighbours(v);
    for (size_t k = 0; k < fan.size(); ++k) {
        const int f = fan[k].face;
        if (f >= 0 && _mesh->face_size(f) > 3 && _mesh->lookup_face_vertex_index(f, w) >= 0)
            return int(k);
    }
    RTK_CHECK(false, "false");
    return INVALID_INDEX;
}

// Looks for a way out of `face` into a face that has t as a corner: over an edge, or through a
// corner where the two faces merely touch. At most one of the two indices is set on return; if no
// candidate exists both stay at -1, which is reported, and the callers then leave their end as it
// was.
MeshGeodesicClipping::Exit MeshGeodesicClipping::find_exit_toward_vertex(const GePoint3<float>& p, int t, int face) const
{
    const MeshTopology& mesh = *_mesh;
    Exit exit;
    double best = DBL_MAX;
    const GePoint3<float>& pt = mesh.vertex(t);
    const int size = mesh.face_size(face);
    std::vector<int> faces(8);
    for (int j = 0; j < size; ++j) {
        const int o = mesh.face_vertex_index(face, j), u = mesh.face_vertex_index(face, (j + 1) % size);
        int count = mesh.edge_faces(o, u, faces.data(), int(faces.size()));
        // The count can exceed the room given, so the buffer grows and the query runs again before
        // the entries are read.
        if (count > int(faces.size())) {
            faces.resize(count);
            count = mesh.edge_faces(o, u, faces.data(), count);
        }
        for (int i = 0; i < count; ++i) {
            const int g = faces[i];
            if (g == face || mesh.lookup_face_vertex_index(g, t) < 0)
                continue;
            double s_param = 0, t_param = 0;
            const double s = GeomUtils::segment_segment_distance2(p, pt, mesh.vertex(o), mesh.vertex(u), s_param, t_param);
            if (s < best) {
                best = s;
                exit.best_edge_index = j;
                exit.shared_vertex = INVALID_INDEX;
                // Runs from corner j towards corner j + 1; position_across_edge relies on that
                // direction.
                exit.parameter = t_param;
            }
        }
        const auto& fan = mesh.vertex_neighbours(o);
        const int n = int(fan.size());
        for (int k = 0; k < n; ++k) {
            const int g = fan[k].face;
            // Faces next to `face` in this fan share an edge with it and belong to the edge case
            // above. What remains touches `face` at o without being its fan neighbour.
            if (g < 0 || g == face || fan[wrap(k - 1, n)].face == face || fan[wrap(k + 1, n)].face == face ||
                mesh.lookup_face_vertex_index(g, t) < 0)
                continue;
            const float s = (p - mesh.vertex(o)).length() + (mesh.vertex(o) - pt).length();
            if (double(s) < best) {
                best = s;
                exit.shared_vertex = o;
                exit.best_edge_index = INVALID_INDEX;
            }
        }
    }
    RTK_CHECK((exit.best_edge_index != INVALID_INDEX && exit.shared_vertex == INVALID_INDEX) ||
                  (exit.best_edge_index == INVALID_INDEX && exit.shared_vertex != INVALID_INDEX),
              "best_edge_index != INVALID_INDEX && shared_vertex == INVALID_INDEX || best_edge_index == "
              "INVALID_INDEX && shared_vertex != INVALID_INDEX");
    return exit;
}

// Expresses the point at parameter t of an edge of `face` in the face on the other side. w is the
// corner the edge starts from and k the entry of `face` in its fan, so the neighbour is entry k -
// 1. A border edge has no neighbour and gives the invalid position.
PolygonInterpolant MeshGeodesicClipping::position_across_edge(int face, int corner, int w, int k, double t) const
{
    const MeshTopology& mesh = *_mesh;
    const auto& fan = mesh.vertex_neighbours(w);
    const int other_face = k >= 0 ? fan[wrap(k - 1, int(fan.size()))].face : -1;
    RTK_CHECK(other_face >= 0, "other_face >= 0");
    if (other_face < 0)
        return kInvalid;
    const int a = mesh.face_vertex_index(face, (corner + 1) % mesh.face_size(face));
    const int m = mesh.face_size(other_face);
    int other_face_edge_index = -1;
    for (int i = 0; i < m; ++i) {
        const int x = mesh.face_vertex_index(other_face, i), y = mesh.face_vertex_index(other_face, (i + 1) % m);
        // Both directions are accepted, so the match does not depend on how the neighbour is
        // oriented.
        if ((x == w && y == a) || (x == a && y == w)) {
            other_face_edge_index = i;
            break;
        }
    }
    RTK_CHECK(other_face_edge_index >= 0, "other_face_edge_index >= 0");
    if (other_face_edge_index < 0)
        return kInvalid;
    const int i0 = other_face_edge_index, i1 = (i0 + 1) % m;
    const bool first_is_w = mesh.face_vertex_index(other_face, i0) == w;
    // w is put first whichever way the neighbour runs, because t counts from w. If the edge is
    // found at i0 = 2, i1 = 0 of a triangle and w sits at corner 0, the corners are (0, 2).
    return {other_face, first_is_w ? i0 : i1, first_is_w ? i1 : i0, -1, float(t), 0};
}

// Prepares the path for the walk, which looks up the face of y in the fan of the first vertex and
// the face of x in the fan of the last. An end whose face lacks that vertex gets either one more
// path vertex or a position in the face across the exit edge. clip tests x.face() and ignores the
// return value, so a blocked start has to leave x invalid.
bool MeshGeodesicClipping::attach_path_ends(const PolygonInterpolant& s, const PolygonInterpolant& e,
                                            const std::vector<int>& intermediate_path, PolygonInterpolant& x,
                                            std::vector<int>& path2, PolygonInterpolant& y) const
{
    const MeshTopology& mesh = *_mesh;
    RTK_CHECK(!intermediate_path.empty(), "size(intermediate_path) >= 1");
    y = s;
    x = e;
    path2.clear();
    if (intermediate_path.empty())
        return true;
    const int first = intermediate_path.front();
    if (neighbour_index_of_face(first, s.face()) < 0) {
        const Exit exit = find_exit_toward_vertex(s.position(mesh), first, s.face());
        if (exit.shared_vertex != INVALID_INDEX) {
            path2.push_back(exit.shared_vertex);
        } else if (exit.best_edge_index != INVALID_INDEX) {
            const int w = mesh.face_vertex_index(s.face(), exit.best_edge_index);
            const int k = neighbour_index_of_face(w, s.face());
            // Leaving the start face over this edge would cross a seam before the first path
            // vertex, where the walk could not notice it.
            if (k >= 0 && _vertex_neighbour_is_seam[w][k]) {
                x = kInvalid;
                path2.clear();
                y = s;
                return false;
            }
            const PolygonInterpolant moved = position_across_edge(s.face(), exit.best_edge_index, w, k, exit.parameter);
            if (moved.face() >= 0)
                y = moved;
        }
    }
    path2.insert(path2.end(), intermediate_path.begin(), intermediate_path.end());
    const int last = intermediate_path.back();
    if (neighbour_index_of_face(last, e.face()) < 0) {
        const Exit exit = find_exit_toward_vertex(e.position(mesh), last, e.face());
        if (exit.shared_vertex != INVALID_INDEX) {
            path2.push_back(exit.shared_vertex);
        } else if (exit.best_edge_index != INVALID_INDEX) {
            const int w = mesh.face_vertex_index(e.face(), exit.best_edge_index);
            const int k = neighbour_index_of_face(w, e.face());
            const PolygonInterpolant moved = position_across_edge(e.face(), exit.best_edge_index, w, k, exit.parameter);
            if (moved.face() >= 0)
                x = moved;
        }
    }
    return true;
}

// Finds the seams l and r that enclose the incoming direction `in`, l by counting up the fan and r
// by counting down, and tests whether the way out stays between them. a == b means leaving along
// an edge, b = a + 1 leaving through the face between. Both results set mean a crossing, both -1
// mean no bound. With n = 6, seams 1 and 4, in = 2: leaving by 3 gives -1, -1; by 5 gives left 4,
// right 1; by 4 gives left -1, right 1, as the path now runs along seam 4.
void MeshGeodesicClipping::seam_sector_bounds(int v, int in, int a, int b, bool right_open, bool left_open, int& left,
                                              int& right) const
{
    const auto& fan = _mesh->vertex_neighbours(v);
    const auto& seam = _vertex_neighbour_is_seam[v];
    const int n = int(fan.size());
    left = right = -1;
    // The path turns back along the edge it came by, or leaves the start face along its edge `in`,
    // so the open and closed sides carry over unchanged.
    if (a == in && b == in) {
        left = left_open ? -1 : in;
        right = right_open ? -1 : in;
        return;
    }
    int l = -1, r = -1;
    if (left_open) {
        for (int i = 0; i < n && l < 0; ++i) {
            const int k = wrap(in + i, n);
            // Edge `in` itself counts at i = 0 just when no face follows it; as a seam it does not
            // stop the search, since the path arrives along it or beside it.
            if (fan[k].face == -1 || (i >= 1 && seam[k]))
                l = k;
        }
        // With no bound on this side the path can turn round the vertex without meeting a seam, so
        // nothing is cut off.
        if (l < 0)
            return;
        // Strictly between `in` and l the way out is inside the sector. With in = 2, l = 4, b = 3
        // the test reads 0 < 1 < 2.
        const int db = dist(b, in, n);
        if (0 < db && db < dist(l, in, n))
            return;
    } else {
        RTK_CHECK(seam[in], "vertex_neighbour_is_seam[curr_vertex][incoming_neigh_index]");
        // A closed side means the path arrives along or beside a seam, so the sector ends at `in`
        // and no search is made.
        l = in;
    }
    if (right_open) {
        for (int i = 0; i < n && r < 0; ++i) {
            const int k = wrap(in - i, n);
            if (fan[wrap(k - 1, n)].face == -1 || (i >= 1 && seam[k]))
                r = k;
        }
        if (r < 0)
            return;
        const int da = dist(a, r, n);
        if (0 < da && da < dist(in, r, n))
            return;
    } else {
        RTK_CHECK(seam[in], "vertex_neighbour_is_seam[curr_vertex][incoming_neigh_index]");
        r = in;
    }
    if (a == b) {
        const int dar = dist(a, r, n), dai = dist(a, in, n);
        if ((0 < dar && dar < dist(in, r, n)) || (0 < dai && dai < dist(l, in, n)))
            return;
        // Leaving along one of the bounds is no crossing yet: that side becomes open and the other
        // closed for the next vertex.
        right = a == r ? -1 : r;
        left = a == l ? -1 : l;
        return;
    }
    RTK_CHECK(b == NumericUtils::next_wrap(a, n), "outgoing_left_index == NumericUtils::next_wrap(outgoing_right_index, num_neighbours)");
    const int dar = dist(a, r, n), dbi = dist(b, in, n);
    // A face is still inside when its right edge is r or its left edge is l, hence the two
    // equality tests beside the strict ranges. With r = 1 and l = 4, the face between edges 3 and
    // 4 is inside and the one between 4 and 5 is not.
    if ((0 < dar && dar < dist(in, r, n)) || a == r || (0 < dbi && dbi < dist(l, in, n)) || b == l)
        return;
    left = l;
    right = r;
}

// Walks the path and returns the first vertex where both bounds are set, or the invalid position
// if there is none. The two flags hold the state between vertices: a side is closed while the path
// runs along a seam that bounds its sector there, so a later departure to the far side is still
// seen as a crossing.
PolygonInterpolant MeshGeodesicClipping::find_seam_crossing(const PolygonInterpolant& y, const std::vector<int>& path,
                                                            const PolygonInterpolant& x) const
{
    const MeshTopology& mesh = *_mesh;
    const int path_length = int(path.size());
    RTK_CHECK(path_length >= 1, "path_length >= 1");
    bool right_open = true, left_open = true;
    for (int i = 0; i < path_length; ++i) {
        const int v = path[i];
        const auto& fan = mesh.vertex_neighbours(v);
        const int n = int(fan.size());
        const auto& seam = _vertex_neighbour_is_seam[v];
        int in;
        if (i == 0) {
            in = neighbour_index_of_face(v, y.face());
            RTK_CHECK(in != INVALID_INDEX, "incoming_neigh_index != INVALID_INDEX");
            if (in < 0)
                continue;
            left_open = true;
            // The start face lies on the upper side of edge `in`. If that edge is a seam with a
            // face beyond it, the sector ends there on the right.
            right_open = !(seam[in] && fan[wrap(in - 1, n)].face >= 0);
        } else {
            in = neighbour_index_towards(v, path[i - 1]);
            RTK_CHECK(in != INVALID_INDEX, "incoming_neigh_index != INVALID_INDEX");
            if (in < 0)
                continue;
            // The path came through the inside of a polygon, whose right side at v is edge `in`; a
            // seam there closes the right.
            if (fan[in].vertex != path[i - 1] && seam[in])
                right_open = false;
        }
        int a, b;
        if (i + 1 < path_length) {
            const int k = neighbour_index_towards(v, path[i + 1]);
            if (k < 0)
                continue;
            a = k;
            // A step along an edge has one direction, a step across a polygon lies between two
            // edges.
            b = fan[k].vertex == path[i + 1] ? k : NumericUtils::next_wrap(k, n);
        } else {
            a = neighbour_index_of_face(v, x.face());
            RTK_CHECK(a != INVALID_INDEX, "outgoing_right_index != INVALID_INDEX");
            if (a < 0)
                continue;
            b = NumericUtils::next_wrap(a, n);
        }
        int left = -1, right = -1;
        seam_sector_bounds(v, in, a, b, right_open, left_open, left, right);
        if (left >= 0 && right >= 0) {
            // The face just above the right bound lies inside the sector the path came from, so
            // the result stays on the near side. clip_to_seam_edge also finds the right bound
            // again from this face.
            const int g = fan[right].face;
            const int c = g >= 0 ? mesh.lookup_face_vertex_index(g, v) : -1;
            RTK_CHECK(c >= 0, "face_vertex_index >= 0");
            if (c >= 0)
                return {g, c, -1, -1, 0, 0};
        }
        right_open = right == -1;
        left_open = left == -1;
    }
    return kInvalid;
}

// Replaces the crossing vertex by the point on one of its two bounding seams that is nearest to
// the straight segment p0 to p1. The face in `clipped` names the right bound p; the next seam up
// the fan is the left bound q.
PolygonInterpolant MeshGeodesicClipping::clip_to_seam_edge(const GePoint3<float>& p0, const GePoint3<float>& p1,
                                                           const PolygonInterpolant& clipped) const
{
    const MeshTopology& mesh = *_mesh;
    RTK_CHECK(clipped.face() >= 0, "face >= 0");
    RTK_CHECK(clipped.is_vertex(), "clipped_vertex.is_vertex()");
    if (clipped.face() < 0 || !clipped.is_vertex())
        return clipped;
    const int e = clipped.vertex(mesh), f = clipped.face(), l = clipped._corners[0];
    const auto& fan = mesh.vertex_neighbours(e);
    const auto& seam = _vertex_neighbour_is_seam[e];
    const int n = int(fan.size());
    const int p = neighbour_index_of_face(e, f);
    if (p < 0)
        return clipped;
    RTK_CHECK(seam[p], "vertex_neighbour_is_seam[vertex][vertex_neigh_index]");
    int q = p;
    // Step n comes back to p itself, so a lone seam ends with q == p, which is reported. With n =
    // 6 and seams 2 and 5, p = 5 tries 0 and 1, then stops at 2.
    for (int i = 1; i <= n; ++i)
        if (seam[wrap(p + i, n)]) {
            q = wrap(p + i, n);
            break;
        }
    RTK_CHECK(q != p, "other_neigh_index != vertex_neigh_index");
    double s_param = 0, t1 = 0, t2 = 0;
    const GePoint3<float>& pe = mesh.vertex(e);
    const double s1 = GeomUtils::segment_segment_distance2(p0, p1, pe, mesh.vertex(fan[p].vertex), s_param, t1);
    const double s2 = GeomUtils::segment_segment_distance2(p0, p1, pe, mesh.vertex(fan[q].vertex), s_param, t2);
    // On a tie the left seam is taken.
    if (s1 < s2)
        return {f, l, (l + 1) % mesh.face_size(f), -1, float(t1), 0};
    // Entry q holds the face beyond the left seam, so the result uses entry q - 1, the last face
    // inside the sector.
    const int prev_face = fan[wrap(q - 1, n)].face;
    RTK_CHECK(prev_face >= 0, "prev_face >= 0");
    if (prev_face < 0)
        return clipped;
    const int m = mesh.lookup_face_vertex_index(prev_face, e);
    const int size = mesh.face_size(prev_face);
    // In this face the far end of edge q is the corner before e: for a triangle with e at corner 0
    // it is corner 2. t2 counts from e, so m is listed first below.
    const int prev_corner = m == 0 ? size - 1 : m - 1;
    RTK_CHECK(mesh.face_vertex_index(prev_face, prev_corner) == fan[q].vertex,
              "mesh.face_vertex_index(prev_face, prev_face_prev_vertex_index) == vertex_prev");
    return {prev_face, m, prev_corner, -1, float(t2), 0};
}

PolygonInterpolant MeshGeodesicClipping::clip(const PolygonInterpolant& position_0, const PolygonInterpolant& position_1,
                                              bool refine_to_seam_edge)
{
    RTK_CHECK(is_initialized(), "is_initialized()");
    if (!is_initialized() || position_0.face() < 0)
        return position_0.face() < 0 ? position_0 : position_0.to_triangle_form();
    const MeshTopology& mesh = *_mesh;
    // Must come before the path query, which measures from the start held by the edge distance.
    _edge_distance->set_start_position(position_0);
    const GeodesicEdgeDistance::Path result = _edge_distance->path_to_position(position_1);
    const PolygonInterpolant& reached = result.end;
    std::vector<int> path = result.path;
    if (reached.face() < 0)
        return position_0.to_triangle_form();
    // No vertex lies between the two positions. If the end cannot be written in the start face, a
    // start on a vertex becomes a path of one vertex and goes through the normal walk, while a
    // start on an edge is settled here by the flag of that edge.
    if (path.empty()) {
        PolygonInterpolant adjusted;
        if (reached.move_to_face(mesh, position_0.face(), adjusted))
            return adjusted;
        if (position_0.is_vertex()) {
            path.push_back(position_0.vertex(mesh));
        } else if (position_0.is_edge()) {
            const int b = mesh.face_vertex_index(position_0.face(), position_0._corners[0]);
            const int c = mesh.face_vertex_index(position_0.face(), position_0._corners[1]);
            const int k = neighbour_index_of_vertex(b, c);
            if (k >= 0 && _vertex_neighbour_is_seam[b][k])
                return position_0.to_triangle_form();
            return reached.move_to_edge_face(mesh, b, c);
        } else {
            RTK_CHECK(position_0.is_triangle(), "position_0.is_triangle()");
            RTK_CHECK(false, "false");
            return reached;
        }
    }
    PolygonInterpolant x, y;
    std::vector<int> path2;
    attach_path_ends(position_0, reached, path, x, path2, y);
    // The start was blocked by a seam on its way to the first path vertex.
    if (x.face() < 0)
        return position_0.to_triangle_form();
    PolygonInterpolant clipped = find_seam_crossing(y, path2, x);
    if (clipped.face() >= 0) {
        if (refine_to_seam_edge)
            clipped = clip_to_seam_edge(position_0.position(mesh), position_1.position(mesh), clipped);
        return clipped.to_triangle_form();
    }
    return x.to_triangle_form();
}

} // namespace RTK
