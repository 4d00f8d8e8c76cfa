// Best-first edge-path search between two surface positions, and the coincident positions of its end.
#include "GeodesicDistance/dijsktra.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "GeodesicDistance/geodesic_edge_distance.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <set>
#include <type_traits>

namespace RTK {

namespace {

// At most this many end positions are told apart by the 6-bit end index of a vertex record.
constexpr int kMaxEndPositions = 64;
constexpr std::uint8_t TRUE_ONE_BIT = 1;

// One vertex of the search. The flag byte holds in_queue (bit 0), is_neighbour_of_start_point (bit 1)
// and the end position index (bits 2 to 7); it starts as 124 (end index 31, flags clear).
struct DijkstraVertex
{
    // 1.0e30 stands for "not reached yet", so the first real cost offered to a vertex always
    // counts as an improvement.
    float distance = 1.0e30f;
    float estimate = 1.0e30f;
    int previous = -1;
    std::uint8_t flags = 124;

    bool in_queue() const { return flags & 1; }
    // Only bit 0 changes. The neighbour mark and the end index must survive each move in and out
    // of the queue.
    void set_in_queue(bool on) { flags = std::uint8_t(on ? flags | 1 : flags & ~1); }
    std::uint8_t is_neighbour_of_start_point() const { return (flags >> 1) & 1; }
    void mark_neighbour_of_start_point() { flags |= 2; }
    int end_point_index() const { return flags >> 2; }
    // Keeps the two low flags and writes i into the upper six bits, so i must lie in 0 to 63. With
    // flags 3 and i = 5 the byte becomes 3 + 20 = 23; an i of 64 would shift out of the byte and
    // read back as 0.
    void set_end_point_index(int i) { flags = std::uint8_t((flags & 3) | (i << 2)); }
};

float straight(const GePoint3<float>& a, const GePoint3<float>& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The two cost models: the step cost, the heuristic factor and the last leg to a VERTEX start.
struct PlainCost
{
    // A step costs exactly its length, so the straight distance is already a lower bound and needs
    // no scaling.
    double h() const { return 1.0; }
    double step(int, int, double length) const { return length; }
};

struct AngleCost
{
    const MeshTopology* mesh;
    EdgeCostModel model;
    // An angle-weighted edge can cost as little as weight times its length, so the straight
    // distance is scaled down by the same factor to stay a lower bound. With weight 0.5 an edge of
    // length 2 may cost 1, and the estimate for it is also 1. A weight above 1 leaves the factor
    // at 1.
    double h() const { return std::min(model.weight, 1.0); }
    double step(int a, int b, double length) const { return angle_weighted_edge_cost(*mesh, model, a, b, length); }
};

// The queue: (estimate, vertex) in a binary heap with lazy removal. A popped entry is current only when
// its vertex is still queued with that estimate; the order is that of an ordered set keyed by
// (estimate, vertex), so ties go to the smaller vertex.
struct QueueEntry
{
    float estimate;
    int vertex;
    // std::greater calls this operator, which turns the max-heap of std::priority_queue into one
    // that yields the smallest estimate first.
    bool operator>(const QueueEntry& o) const { return estimate > o.estimate || (estimate == o.estimate && vertex > o.vertex); }
};
using Queue = std::priority_queue<QueueEntry, std::vector<QueueEntry>, std::greater<QueueEntry>>;

// A negative face is accepted and ignored, so callers can pass the face of a fan entry without
// testing it first.
void mark_all_corners(const MeshTopology& mesh, int face, std::vector<DijkstraVertex>& vertices)
{
    if (face < 0)
        return;
    for (int v : mesh.face(face))
        vertices[v].mark_neighbour_of_start_point();
}

// Marks the vertices from which the search may finish with one last straight leg to the start. It
// must run before the main loop, which reads the mark when a vertex is popped.
void mark_start_point_neighbours(const MeshTopology& mesh, bool connect_polygon_corners, const PolygonInterpolant& s,
                                 std::vector<DijkstraVertex>& vertices)
{
    if (s.is_vertex()) {
        const int w = s.vertex(mesh);
        for (const auto& e : mesh.vertex_neighbours(w)) {
            vertices[e.vertex].mark_neighbour_of_start_point();
            // The corners of a triangle at w are its fan neighbours anyway. Larger faces also have
            // corners that are not joined to w by an edge, and those count only when polygon
            // corners are connected.
            if (connect_polygon_corners && e.face >= 0 && mesh.face_size(e.face) > 3)
                mark_all_corners(mesh, e.face, vertices);
        }
    } else if (s.is_edge()) {
        const int a = mesh.face_vertex_index(s.face(), s._corners[0]);
        const int b = mesh.face_vertex_index(s.face(), s._corners[1]);
        const auto& fan = mesh.vertex_neighbours(a);
        const int n = int(fan.size());
        for (int k = 0; k < n; ++k)
            if (fan[k].vertex == b) {
                mark_all_corners(mesh, fan[k].face, vertices);
                // The face of fan entry k lies between neighbours k and k + 1, so the face on the
                // other side of edge a-b belongs to the entry before, wrapping from 0 to n - 1.
                mark_all_corners(mesh, fan[k == 0 ? n - 1 : k - 1].face, vertices);
            }
        // Marks the position's own face whatever the fan search found, so both ends of the edge
        // carry the mark that the two checks below ask for.
        mark_all_corners(mesh, s.face(), vertices);
        RTK_CHECK(vertices[a].is_neighbour_of_start_point() == TRUE_ONE_BIT,
                  "vertices[v0].is_neighbour_of_start_point == TRUE_ONE_BIT");
        RTK_CHECK(vertices[b].is_neighbour_of_start_point() == TRUE_ONE_BIT,
                  "vertices[v1].is_neighbour_of_start_point == TRUE_ONE_BIT");
    } else {
        mark_all_corners(mesh, s.face(), vertices);
    }
}

// Seeds the queue from the end side: every vertex next to an end position starts with the cost of
// its leg to that position and remembers the position's index, which is how the finished path
// later tells which end it belongs to.
template <class Cost>
void add_end_positions(const MeshTopology& mesh, std::vector<DijkstraVertex>& vertices, Queue& queue, const Cost& cost,
                       const GePoint3<float>& p_s, const std::vector<PolygonInterpolant>& ends,
                       const std::vector<std::vector<int>>& vertices_to_add)
{
    const int num_end_positions = int(ends.size());
    RTK_CHECK(num_end_positions >= 1, "num_end_positions >= 1");
    RTK_CHECK(num_end_positions == int(vertices_to_add.size()), "num_end_positions == size(vertices_to_add)");
    const double h = cost.h();
    for (int i = 0; i < std::min(num_end_positions, int(vertices_to_add.size())); ++i) {
        const PolygonInterpolant& end = ends[i];
        const GePoint3<float> p_e = end.position(mesh);
        for (int v : vertices_to_add[i]) {
            DijkstraVertex& record = vertices[v];
            // A vertex can be listed more than once, for instance when the faces of an edge
            // position overlap. It is seeded once, by the first position that lists it.
            if (record.in_queue())
                continue;
            if (end.is_vertex()) {
                RTK_CHECK(v == end.vertex(mesh), "v == end_pos_poly.vertex(mesh)");
                record.distance = 0.0f;
            } else {
                RTK_CHECK(end.is_edge() || end.is_triangle(),
                          "end_pos_poly.type() == PolygonInterpolant::EDGE || end_pos_poly.type() == PolygonInterpolant::TRIANGLE");
                // The leg from a point inside a face or edge to a corner has no edge cost of its
                // own, so it is priced at the heuristic factor times its length, like the last leg
                // at the start.
                record.distance = float(h * straight(mesh.vertex(v), p_e));
            }
            // The key is the cost so far plus a lower bound for the rest. With distance 2, a
            // straight distance of 5 to the start and h = 1 it is 7.
            record.estimate = float(double(record.distance) + h * straight(p_s, mesh.vertex(v)));
            record.previous = -1;
            queue.push({record.estimate, v});
            record.set_in_queue(true);
            record.set_end_point_index(i);
        }
    }
}

// Runs the best-first search from the end side until no queued vertex can beat the best complete
// path, then follows the previous links back. Needs at least one end position and at most 64,
// because of the end index in the records.
template <class Cost>
std::pair<PolygonInterpolant, std::vector<int>> search(const MeshTopology& mesh, bool connect_polygon_corners,
                                                       const PolygonInterpolant& start,
                                                       const std::vector<PolygonInterpolant>& ends, const Cost& cost)
{
    std::vector<DijkstraVertex> vertices(mesh.num_vertices());
    mark_start_point_neighbours(mesh, connect_polygon_corners, start, vertices);
    Queue queue;
    const std::vector<std::vector<int>> vertices_to_add = vertices_neighbouring_end_positions(mesh, ends);
    const GePoint3<float> p_s = start.position(mesh);
    add_end_positions(mesh, vertices, queue, cost, p_s, ends, vertices_to_add);

    const double h = cost.h();
    const bool vertex_start = start.is_vertex();
    const int start_vertex = vertex_start ? start.vertex(mesh) : -1;
    int best = -1;
    // Cost of the best complete path so far, including its last leg to the start; best is the
    // vertex where that leg begins.
    double l = double(1.0e30f);

    while (!queue.empty()) {
        const QueueEntry top = queue.top();
        queue.pop();
        DijkstraVertex& mr = vertices[top.vertex];
        // If a vertex was pushed with estimate 7 and then again with 6, the entry with 6 is
        // handled first and clears in_queue, so the entry with 7 is dropped here. The exact
        // comparison works because entry and record hold the same float.
        if (!mr.in_queue() || mr.estimate != top.estimate)
            continue; // a removed or re-keyed entry
        const int m = top.vertex;
        mr.set_in_queue(false);
        const double g = double(mr.distance);
        // Entries come out by growing estimate, and an estimate is never below its distance. Once
        // g reaches l, every entry left has an estimate of at least l as well.
        if (l <= g)
            break;
        const GePoint3<float>& pm = mesh.vertex(m);
        if (mr.is_neighbour_of_start_point()) {
            double d = straight(p_s, pm);
            // From a vertex start the last leg joins two mesh vertices, so the angle model prices
            // it as a step. From a start inside an edge or face it is a straight leg over a face
            // and gets the heuristic factor.
            if (vertex_start && std::is_same_v<Cost, AngleCost>)
                d = cost.step(m, start_vertex, d);
            else
                d *= h;
            if (g + d < l) {
                l = g + d;
                best = m;
            }
        }
        // in_queue is already cleared here, so the copy holds only the neighbour mark and the end
        // index, which relax hands on to the vertices it improves.
        const std::uint8_t m_flags = mr.flags;
        auto relax = [&](int G) {
            DijkstraVertex& gr = vertices[G];
            // A step adds to g, so a vertex that is already as cheap as m is rejected before any
            // length is computed.
            if (g >= double(gr.distance))
                return;
            const GePoint3<float>& pg = mesh.vertex(G);
            // The cost is rounded to float before it is compared, so a gain too small for the
            // stored precision does not count and cannot cause the same vertex to be queued over
            // and over.
            const float c = float(g + cost.step(m, G, straight(pg, pm)));
            if (c >= gr.distance)
                return;
            gr.distance = c;
            gr.previous = m;
            gr.set_in_queue(false); // its heap entry goes stale
            gr.estimate = float(double(c) + h * straight(p_s, pg));
            // A vertex that cannot beat the best complete path is not queued. On an exact tie it
            // is still queued if m_flags is below 4, which means end index 0: the position that
            // was asked for is preferred to the coincident ones.
            if (l > double(gr.estimate) || (l == double(gr.estimate) && m_flags < 4)) {
                queue.push({gr.estimate, G});
                gr.set_in_queue(true);
                gr.set_end_point_index(m_flags >> 2);
            }
        };
        const auto& fan = mesh.vertex_neighbours(m);
        const int n = int(fan.size());
        for (int k = 0; k < n; ++k) {
            const int G = fan[k].vertex;
            relax(G);
            const int face = fan[k].face;
            if (connect_polygon_corners && face >= 0 && mesh.face_size(face) > 3) {
                const int after = fan[k + 1 == n ? 0 : k + 1].vertex;
                // G and the next fan neighbour are reached over real edges and get their own turn
                // in the fan loop. In a pentagon with corners m, G, x, y and after, this loop
                // relaxes just x and y.
                for (int I : mesh.face(face))
                    if (I != m && I != G && I != after)
                        relax(I);
            }
        }
    }

    // No marked vertex was reached, so start and end are not connected; the INVALID position tells
    // the caller.
    if (best < 0)
        return {PolygonInterpolant(-1, -1, -1, -1, 0, 0), {}};
    std::vector<int> path;
    int seed = best;
    // The links lead from the start side to the end side because the search grew from the end, so
    // the path needs no reversing. The last vertex visited is the seed.
    for (int v = best; v >= 0; v = vertices[v].previous) {
        path.push_back(v);
        seed = v;
    }
    // The index is read from the seed, the one vertex of the path whose record was written by
    // add_end_positions.
    const int i = vertices[seed].end_point_index();
    RTK_CHECK(0 <= i && i < int(ends.size()), "0 <= end_point_index && end_point_index < size(list_of_end_point_faces)");
    const PolygonInterpolant& end = ends[std::min(i, int(ends.size()) - 1)];
    if (end.is_vertex()) {
        RTK_CHECK(path.back() == end.vertex(mesh), "path[path_size - 1] == end_pos.vertex(mesh)");
        // A vertex end position is itself the seed. It is returned as the position, so it must not
        // appear in the vertex list as well.
        path.pop_back();
    }
    return {end, path};
}

// The default of -1 matches no vertex, so without skip arguments all corners are appended.
void append_corners(const MeshTopology& mesh, int face, std::vector<int>& out, int skip_a = -1, int skip_b = -1)
{
    for (int v : mesh.face(face))
        if (v != skip_a && v != skip_b)
            out.push_back(v);
}

} // namespace

// Takes the faces near the position, finds the closest point of each one not yet covered, and
// keeps it if it lies within a small radius. Each hit covers its adjacent faces, so a sheet
// touched at an edge or vertex is not reported again through the neighbouring faces.
std::vector<PolygonInterpolant> coincident_positions(const MeshTopology& mesh,
                                                     const MeshTopology::Triangulations& face_triangulations,
                                                     const PolygonInterpolant& position)
{
    std::vector<PolygonInterpolant> result{position};
    const GePoint3<float> x = position.position(mesh);
    const PolygonInterpolant t = position.to_triangle_form();
    if (t.face() < 0)
        return result;
    const GePoint3<float>& p0 = mesh.vertex(mesh.face_vertex_index(t.face(), t._corners[0]));
    const GePoint3<float>& p1 = mesh.vertex(mesh.face_vertex_index(t.face(), t._corners[1]));
    const GePoint3<float>& p2 = mesh.vertex(mesh.face_vertex_index(t.face(), t._corners[2]));
    const double l_max = std::max({double((p1 - p0).length()), double((p2 - p1).length()), double((p0 - p2).length())});
    GePoint3<float> closest;
    const double d = std::sqrt(GeomUtils::point_triangle_distance2(x, p0, p1, p2, closest));
    // The radius is twice the rounding error of evaluating x, seen as its distance from its own
    // triangle, but at least 1.0e-5 of the longest side. With d = 0 and a longest side of 2 it is
    // 2.0e-5.
    const double r = std::max(2.0 * d, 1.0e-5 * l_max);
    GePoint3<float> lo, hi;
    const GePoint3<float> corners[3] = {p0, p1, p2};
    GeomUtils::bounding_box(3, corners, lo, hi);
    const float rf = float(r);
    lo -= GePoint3<float>(rf, rf, rf);
    hi += GePoint3<float>(rf, rf, rf);
    const std::vector<int> candidates = mesh.find_faces_in_box(lo, hi);

    const std::vector<int> own = position.adjacent_faces(mesh);
    // The faces around the position itself are covered from the start, as they would only give the
    // same position again.
    std::set<int> covered(own.begin(), own.end());
    for (int f : candidates) {
        if (covered.count(f))
            continue;
        double best = r * r;
        bool found = false;
        PolygonInterpolant candidate;
        auto try_triangle = [&](const int c[3]) {
            const GePoint3<float>& a = mesh.vertex(mesh.face_vertex_index(f, c[0]));
            const GePoint3<float>& b = mesh.vertex(mesh.face_vertex_index(f, c[1]));
            const GePoint3<float>& cc = mesh.vertex(mesh.face_vertex_index(f, c[2]));
            GePoint3<float> q;
            const double d2 = GeomUtils::point_triangle_distance2(x, a, b, cc, q);
            // best begins at the squared radius, so one comparison serves both as the distance
            // limit and as the choice of the nearest triangle. A point exactly at the limit is
            // accepted.
            if (d2 <= best) {
                best = d2;
                double u = 0, v = 0;
                GeomUtils::closest_point_on_triangle(a, b, cc, q, u, v);
                candidate = PolygonInterpolant::from_barycentric(f, c, float(u), float(v), 1.0e-6);
                found = true;
            }
        };
        if (f < int(face_triangulations.size()) && !face_triangulations[f].empty()) {
            for (const FaceTriangle& tri : face_triangulations[f])
                try_triangle(tri.data());
        } else {
            // Without a stored triangulation the face is split into a fan around corner 0: a quad
            // gives (0, 1, 2) and (0, 2, 3).
            for (int k = 0; k + 2 < mesh.face_size(f); ++k) {
                const int c[3] = {0, k + 1, k + 2};
                try_triangle(c);
            }
        }
        if (found) {
            result.push_back(candidate);
            for (int g : candidate.adjacent_faces(mesh))
                covered.insert(g);
        }
    }
    return result;
}

// The result runs parallel to end_positions: entry i belongs to position i, and add_end_positions
// relies on this. A vertex position gives that vertex, other positions the corners of the faces
// they lie on.
std::vector<std::vector<int>> vertices_neighbouring_end_positions(const MeshTopology& mesh,
                                                                  const std::vector<PolygonInterpolant>& end_positions)
{
    std::vector<std::vector<int>> result;
    result.reserve(end_positions.size());
    for (const PolygonInterpolant& q : end_positions) {
        std::vector<int> list;
        if (q.is_vertex()) {
            list.push_back(q.vertex(mesh));
        } else {
            RTK_CHECK(q.is_edge() || q.is_triangle(),
                      "face_pos.type() == PolygonInterpolant::EDGE || face_pos.type() == PolygonInterpolant::TRIANGLE");
            if (q.is_edge()) {
                const int a = mesh.face_vertex_index(q.face(), q._corners[0]);
                const int b = mesh.face_vertex_index(q.face(), q._corners[1]);
                std::vector<int> faces(8);
                int count = mesh.edge_faces(a, b, faces.data(), int(faces.size()));
                // Eight faces are room enough for common edges. When the count is larger, the
                // buffer grows to it and the faces are fetched again.
                if (count > int(faces.size())) {
                    faces.resize(count);
                    count = mesh.edge_faces(a, b, faces.data(), count);
                }
                for (int i = 0; i < count; ++i) {
                    if (i == 0)
                        append_corners(mesh, faces[i], list);
                    else
                        append_corners(mesh, faces[i], list, a, b);
                }
            }
            // For a triangle position this is the only source of corners. For an edge position it
            // can repeat corners already listed, which add_end_positions skips.
            if (q.face() >= 0)
                append_corners(mesh, q.face(), list);
        }
        RTK_CHECK(!list.empty(), "! vertices_neighbouring_this_end_position.empty()");
        result.push_back(std::move(list));
    }
    return result;
}

std::pair<PolygonInterpolant, std::vector<int>> dijkstra_edge_path(const MeshTopology& mesh,
                                                                   const MeshTopology::Triangulations& face_triangulations,
                                                                   bool connect_polygon_corners,
                                                                   const PolygonInterpolant& start,
                                                                   const PolygonInterpolant& end,
                                                                   const EdgeCostModel& cost)
{
    std::vector<PolygonInterpolant> ends = coincident_positions(mesh, face_triangulations, end);
    RTK_CHECK(ends[0] == end, "list_of_end_point_faces[0] == end_pos_poly");
    // The vertex records tell at most 64 end positions apart: further coincident sheets are left out.
    if (int(ends.size()) > kMaxEndPositions)
        ends.resize(kMaxEndPositions);
    // The position asked for is first in the list, so it wins when several share a face with the
    // start. No edge path is needed then, as a straight line within the face joins the two.
    for (const PolygonInterpolant& q : ends)
        if (positions_share_face(mesh, start, q))
            return {q, {}};
    // The model is chosen once here and compiled into the search, which also decides by this type
    // how the last leg is priced.
    if (cost.angle_weighted)
        return search(mesh, connect_polygon_corners, start, ends, AngleCost{&mesh, cost});
    return search(mesh, connect_polygon_corners, start, ends, PlainCost{});
}

} // namespace RTK
