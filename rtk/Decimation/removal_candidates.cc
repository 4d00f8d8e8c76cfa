// Vertex removal candidates: the diagonals a hole may use, its triangulation, the prepared removal of a
// vertex and the deviation measure that carries sample points of the original surface through every
// removal.
#include "Decimation/decimate_mesh.hh"

#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

namespace {

// v's neighbours in fan order, into ring (cleared first).
void ring_of(const MeshTopology& mesh, int v, std::vector<int>& ring)
{
    // Clearing keeps the capacity, which pays off for callers that pass the same vector
    // repeatedly. Position i in the ring is also position i in the fan.
    ring.clear();
    for (const auto& e : mesh.vertex_neighbours(v))
        ring.push_back(e.vertex);
}

bool is_neighbour(const MeshTopology& mesh, int a, int b)
{
    for (const auto& e : mesh.vertex_neighbours(a))
        if (e.vertex == b)
            return true;
    return false;
}

bool is_interior_fan(const MeshTopology& mesh, int v)
{
    // A border vertex has exactly one open fan and no closed one; every other combination counts
    // as interior.
    return !(mesh.num_open_fans(v) == 1 && mesh.num_closed_fans(v) == 0);
}

bool is_hole_side(int i, int l, int n)
{
    // Expects i < l. For n = 5, the pairs (2, 3) and (0, 4) are sides of the hole, while (1, 4) is
    // a diagonal.
    return l == i + 1 || (i == 0 && l == n - 1);
}

MeshDecimationMapping::Support support_of(const MeshTopology& mesh, const TriangleInterpolant& p)
{
    // The vertices follow the position's own order, as the conversion to an operation's local
    // numbers needs. The face number is used without a range test, so the position has to belong
    // to this mesh.
    MeshDecimationMapping::Support s;
    if (p.is_vertex()) {
        s.v[0] = p.vertex();
        s.count = 1;
    } else if (p.is_edge()) {
        s.v = {p.edge_vertex_0(), p.edge_vertex_1(), -1};
        s.count = 2;
    } else if (p.is_triangle()) {
        for (int i = 0; i < 3; ++i)
            s.v[i] = mesh.face_vertex_index(p.face(), i);
        s.count = 3;
    }
    return s;
}

// The ring's points and then the vertex's, into P (cleared first).
void ring_points(const MeshTopology& mesh, const MeshDecimationMapping::Operation& op, std::vector<GePoint3<float>>& P)
{
    // Ring vertex i goes to P[i] and the removed vertex to P[n], the local numbering in which the
    // operation's positions are evaluated.
    P.clear();
    for (int x : op.neighbours)
        P.push_back(mesh.vertex(x));
    P.push_back(mesh.vertex(op.index));
}

} // namespace

// Fills matrix[i][l] for ring positions i < l: 0 forbids the diagonal, 1 allows it and 2 requires
// it. Returns false when a required diagonal is forbidden, which means v cannot be removed. Hole
// sides are not diagonals and keep 0, so readers have to test for them separately.
bool build_hole_constraints(const MeshTopology& mesh, const MeshDecimationMapping& mapping, int v, bool interior,
                            const std::vector<int>& ring, HoleConstraints& matrix)
{
    const int n = int(ring.size());
    // A ring of two closes without triangles, so there is nothing to constrain and the matrix is
    // left empty.
    if (n <= 2) {
        matrix.clear();
        RTK_CHECK(n == 2, "n == 2");
        return true;
    }
    // Rows are reused when the matrix had rows before (a caller's kept matrix).
    matrix.resize(n);
    // The reset to 0 also wipes the entries of the vertex handled before; pairs not visited below
    // stay forbidden.
    for (std::vector<int>& row : matrix)
        row.assign(n, 0);
    // The bounds leave out the hole sides, including the closing pair 0 and n - 1. For n = 5 they
    // visit (0, 2), (0, 3), (1, 3), (1, 4) and (2, 4), the five diagonals of a pentagon.
    for (int i = 0; i <= n - 2; ++i)
        for (int l = i + 2; l <= (i == 0 ? n - 2 : n - 1); ++l) {
            // If the two ring vertices are already joined, a diagonal would add a second edge
            // between them.
            int entry = is_neighbour(mesh, ring[i], ring[l]) ? 0 : 1;
            // This diagonal would cut off the ring vertex between its ends. If that vertex is
            // interior with three neighbours, one of them is v, and it would be left with two
            // neighbours and two faces folded onto each other.
            if (l == i + 2 && is_interior_fan(mesh, ring[i + 1]) && mesh.vertex_neighbours(ring[i + 1]).size() == 3)
                entry = 0;
            matrix[i][l] = entry;
        }
    // A uv seam through v continues across the filled hole along the diagonal between its two ring
    // vertices (a ring edge already joins neighbouring positions, 0 and n - 1 included).
    int a = -1, b = -1;
    if (mapping.find_seam_neighbours(v, ring, a, b)) {
        if (interior) {
            // Neighbouring ring positions, the closing pair included, are already joined by a side
            // of the hole, so the seam needs no diagonal there.
            if (b > a + 1 && !(a == 0 && b == n - 1)) {
                // The seam would be interrupted if its diagonal may not be used, so the removal is
                // refused.
                if (matrix[a][b] == 0)
                    return false;
                matrix[a][b] = 2;
            }
        } else if (a != 0 || b != n - 1) {
            // At a border vertex the seam is accepted only between the two ends of the ring, where
            // the filled hole gets its new border side.
            return false;
        }
    }
    // A smoothing-group border through v continues along the diagonal between its two ring vertices.
    if (mapping.preserve_smoothing_groups() && interior) {
        const std::vector<MeshTopology::NeighbourInfo>& fan = mesh.vertex_neighbours(v);
        std::vector<int> transitions;
        for (int i = 0; i < int(fan.size()); ++i) {
            // Entry i separates the preceding face from its own, so a change of group there means
            // that the border runs from v to ring vertex i. Entry 0 is compared with the last
            // face.
            const int face_0 = fan[(i + fan.size() - 1) % fan.size()].face, face_1 = fan[i].face;
            RTK_CHECK(face_0 >= 0, "face_0 >= 0");
            RTK_CHECK(face_1 >= 0, "face_1 >= 0");
            if (face_0 >= 0 && face_1 >= 0 && mesh.face_smoothing_group(face_0) != mesh.face_smoothing_group(face_1))
                transitions.push_back(i);
        }
        const int num_transitions = int(transitions.size());
        RTK_CHECK((num_transitions % 2) == 0, "(num_transitions % 2) == 0");
        // Each transition is paired with the next one round the ring, and the last with the first.
        // A single transition has no partner and is skipped.
        for (int t = 0; t < num_transitions && num_transitions > 1; ++t) {
            const int c = transitions[t], d = transitions[(t + 1) % num_transitions];
            // The distance is counted forwards round the ring, so pairs across its end work too:
            // for n = 6, c = 4 and d = 1 it is 3 and diagonal (1, 4) is required, while c = 5 and
            // d = 0 give 1 and need none.
            if ((d + n - c) % n > 1) {
                const int i = std::min(c, d), l = std::max(c, d);
                if (matrix[i][l] == 0)
                    return false;
                matrix[i][l] = 2;
            }
        }
    }
    if (mapping.preserve_hard_edges()) {
        // The entries serve directly as ring positions. Consecutive hard edges are paired, the
        // last with the first, so that the hard line continues across the filled hole.
        const std::vector<int>& hard = mesh.vertex_hard_edge_neighbours(v);
        for (size_t e = 0; e < hard.size(); ++e) {
            const int a = hard[e], b = hard[(e + 1) % hard.size()];
            const int edge_vertices[2] = {a, b};
            const int FIRST_VERTEX = 0, SECOND_VERTEX = 1;
            RTK_CHECK(edge_vertices[SECOND_VERTEX] != edge_vertices[FIRST_VERTEX],
                      "edge_vertices[SECOND_VERTEX] != edge_vertices[FIRST_VERTEX]");
            const int i = std::min(a, b), l = std::max(a, b);
            // A pair with entry 0 refuses the removal. That includes neighbouring ring positions,
            // because the sides of the hole hold 0 as well.
            if (i < 0 || l >= n || matrix[i][l] == 0)
                return false;
            matrix[i][l] = 2;
        }
    }
    return true;
}

bool triangulate_vertex_hole(const MeshTopology& mesh, const MeshDecimationMapping& mapping, int v, bool interior,
                             const std::vector<int>& ring, const std::vector<GePoint3<float>>& points, double angle,
                             std::vector<std::array<int, 3>>& triangles)
{
    // Cleared first, so a refused removal never leaves an earlier vertex's triangles in the
    // caller's list.
    triangles.clear();
    const int n = int(ring.size());
    // Success with an empty list: two ring vertices leave no hole to fill.
    if (n <= 2) {
        RTK_CHECK(n == 2, "n == 2");
        return true;
    }
    // Kept per thread, so its rows can be reused from call to call without sharing them between
    // threads.
    thread_local HoleConstraints matrix;
    if (!build_hole_constraints(mesh, mapping, v, interior, ring, matrix))
        return false;
    // Forbid longer diagonals that the shorter ones cannot complete. Behind (0, 3) lies the quad
    // 0, 1, 2, 3, which can be split only by (0, 2) or (1, 3); with both forbidden, (0, 3) is of
    // no use. Spans are handled in increasing length, because each one reads entries that are one
    // place shorter.
    for (int s = 3; s <= n - 2; ++s)
        for (int j = 0; j <= n - 2; ++j) {
            if (!(j + s < (j == 0 ? n - 1 : n)))
                continue;
            if (matrix[j][j + s - 1] == 0 && matrix[j + 1][j + s] == 0)
                matrix[j][j + s] = 0;
        }
    thread_local std::vector<GePoint3<float>> loop;
    // The loop gets the ring points alone; the removed vertex, stored last in points, is passed
    // separately. points must therefore hold n + 1 entries.
    loop.assign(points.begin(), points.begin() + n);
    return triangulate_polygon_optimal(ring, loop, points[n], interior, matrix, angle, triangles);
}

// Tests an existing triangulation, given in ring positions, in two passes: no triangle may use a
// forbidden diagonal, and each required diagonal must occur in some triangle.
bool triangulation_respects_constraints(const std::vector<int>& ring, const HoleConstraints& matrix,
                                        const std::vector<std::array<int, 3>>& triangles)
{
    const int n = int(ring.size());
    if (triangles.empty()) {
        RTK_CHECK(n == 2, "n == 2");
        return true;
    }
    for (const auto& t : triangles)
        for (int j = 0; j < 3; ++j) {
            // Sorted because the matrix is filled only for i < l.
            const int i = std::min(t[j], t[(j + 1) % 3]), l = std::max(t[j], t[(j + 1) % 3]);
            if (i < 0 || l >= n)
                return false;
            // Sides of the hole pass without a look at the matrix, where they hold 0. The size
            // test keeps an emptied matrix from being read.
            if (!is_hole_side(i, l, n) && (l >= int(matrix.size()) || matrix[i][l] == 0))
                return false;
        }
    for (int i = 0; i < int(matrix.size()); ++i)
        for (int l = i + 1; l < n; ++l) {
            if (matrix[i][l] != 2)
                continue;
            bool found = false;
            // Two corners of one triangle are always joined by one of its edges, so finding both
            // ends in the same triangle proves that the diagonal is there.
            for (const auto& t : triangles) {
                const bool has_i = t[0] == i || t[1] == i || t[2] == i, has_l = t[0] == l || t[1] == l || t[2] == l;
                found = found || (has_i && has_l);
            }
            if (!found)
                return false;
        }
    return true;
}

// ---- MaxDeviation

MaxDeviation::MaxDeviation(int num_vertices, int num_face_slots)
    : _candidate_operations(num_vertices), _vertex_samples(num_vertices), _face_samples(num_face_slots)
{
}

bool MaxDeviation::prepare_vertex_removal(const MeshTopology& working, const MeshDecimationMapping& mapping,
                                          double angle, int v)
{
    // Evaluated for every vertex after each removal near it: the lists are kept per thread.
    thread_local std::vector<int> ring;
    thread_local std::vector<GePoint3<float>> points;
    thread_local std::vector<std::array<int, 3>> triangles;
    ring_of(working, v, ring);
    points.clear();
    for (int x : ring)
        points.push_back(working.vertex(x));
    // The removed vertex goes after the ring, where triangulate_vertex_hole reads it as points[n].
    points.push_back(working.vertex(v));
    // On refusal the function returns before the store below, so an operation already held for v
    // stays untouched.
    if (!triangulate_vertex_hole(working, mapping, v, is_interior_fan(working, v), ring, points, angle, triangles))
        return false;
    // Keeping the prepared operation lets removal_deviation measure and apply_vertex_removal carry
    // out the same triangulation without computing it twice.
    _candidate_operations[v] = MeshDecimationMapping::Operation::make_vertex_removal(working, v, triangles);
    return true;
}

bool MaxDeviation::stored_removal_still_valid(const MeshTopology& working, const MeshDecimationMapping& mapping,
                                              int v) const
{
    const MeshDecimationMapping::Operation& op = _candidate_operations[v];
    if (!op.is_initialized())
        return false;
    const std::vector<MeshTopology::NeighbourInfo>& fan = working.vertex_neighbours(v);
    // Two neighbours leave no diagonal, so there is no constraint to test.
    if (fan.size() == 2)
        return true;
    if (fan.size() != op.neighbours.size())
        return false; // the prepared triangulation was made for another ring
    // The stored triangles are numbered by ring position, so the order must match too. The same
    // vertices from another starting point, such as 4, 8, 6 against 8, 6, 4, make the operation
    // unusable.
    for (std::size_t i = 0; i < fan.size(); ++i)
        if (fan[i].vertex != op.neighbours[i])
            return false;
    // Called for every second-ring vertex of every removal: the lists are kept per thread.
    thread_local HoleConstraints matrix;
    thread_local std::vector<std::array<int, 3>> triangles;
    // Even with an unchanged ring, removals nearby may have joined two ring vertices or reduced a
    // neighbour count, so the constraints are built again from the current mesh.
    if (!build_hole_constraints(working, mapping, v, is_interior_fan(working, v), op.neighbours, matrix))
        return false;
    triangles.clear();
    // The triangles are read back from the operation in the same ring positions that index the
    // matrix.
    for (int t = 0; t < op.remapping.num_dst_triangles(); ++t)
        triangles.push_back(op.remapping.get_dst_triangle(t));
    return triangulation_respects_constraints(op.neighbours, matrix, triangles);
}

double MaxDeviation::squared_move(const MeshTopology& working, const MeshDecimationMapping::Operation& op,
                                  const std::vector<GePoint3<float>>& P, const Sample& s) const
{
    TriangleInterpolant sample_renumbered;
    // The sample is given on the working mesh, so its support is read there and translated into
    // the operation's local numbers. A failed conversion contributes 0 to the maximum.
    const bool converted = op.convert_to_renumbered_src_pos(s.position, support_of(working, s.position), sample_renumbered);
    RTK_CHECK(converted, "vertex_removal.convert_to_renumbered_src_pos(dst_pos, face_vertices_for_pos, sample_renumbered)");
    if (!converted)
        return 0.0;
    return squared_move_of_local(op, P, sample_renumbered, s.point);
}

double MaxDeviation::squared_move_of_local(const MeshDecimationMapping::Operation& op,
                                           const std::vector<GePoint3<float>>& P, const TriangleInterpolant& local,
                                           const GePoint3<float>& point)
{
    // Returns the squared distance between the sample's place after the removal and its fixed
    // original point: a sample 0.1 away gives 0.01. Limits compared with it have to be squared as
    // well.
    const TriangleInterpolant d = op.remapping.map_src_to_dst(local);
    if (!d.is_valid())
        return 0.0;
    const GePoint3<float> q = op.remapping.dst_position_point(d, P);
    return double((q - point).length2());
}

GePoint3<float> MaxDeviation::original_point(const MeshTopology& working, const MeshDecimationMapping& mapping,
                                             const MeshDecimationMapping::Operation& op,
                                             const TriangleInterpolant& r) const
{
    MeshDecimationMapping::Support support;
    // r is in the operation's local numbers. It is first placed on the working mesh as it is
    // before the removal, then followed back through the earlier removals.
    const TriangleInterpolant on_working = op.src_to_mesh_pos(r, support);
    // A vertex of the working mesh is a vertex of the original mesh that every earlier removal kept in
    // place (a removal maps its ring vertices to themselves): its own point.
    const MeshTopology& original_mesh = *mapping.mesh();
    if (on_working.is_vertex() && on_working.vertex() >= 0 && on_working.vertex() < original_mesh.num_vertices())
        return original_mesh.vertex(on_working.vertex());
    const TriangleInterpolant original = mapping.map_position_backward(working, on_working);
    // If the walk back fails, the point on the working surface is the nearest substitute; a
    // position that is invalid there too gives a default-constructed point.
    if (!original.is_valid())
        return on_working.is_valid() ? on_working.position(working) : GePoint3<float>();
    return original.position(*mapping.mesh());
}

double MaxDeviation::removal_deviation(const MeshTopology&, const MeshTopology& working,
                                       const MeshDecimationMapping& mapping, int v) const
{
    const MeshDecimationMapping::Operation& op = _candidate_operations[v];
    // A vertex without a prepared operation reports 0, so callers must not read this value as a
    // measured result before preparation has succeeded.
    if (!op.is_initialized())
        return 0.0;
    thread_local std::vector<GePoint3<float>> P;
    ring_points(working, op, P);
    double result = 0.0;
    // The removal moves the surface at v, on its edges and on its faces, so the samples stored in
    // these three places are the ones measured. The result is the largest squared distance.
    for (const Sample& s : _vertex_samples[v])
        result = std::max(result, squared_move(working, op, P, s));
    for (int r : op.neighbours) {
        // Edge samples are filed under the smaller vertex first, so the key has to be built the
        // same way.
        const auto it = _edge_samples.find({std::min(r, v), std::max(r, v)});
        if (it != _edge_samples.end())
            for (const Sample& s : it->second)
                result = std::max(result, squared_move(working, op, P, s));
    }
    // Every sample of a face has the face's corners as support: the face's part of the conversion is
    // made once.
    for (const auto& e : working.vertex_neighbours(v)) {
        // A negative face marks a gap in an open fan. Skipping empty lists also makes the call to
        // front() below valid.
        if (e.face < 0 || e.face >= int(_face_samples.size()) || _face_samples[e.face].empty())
            continue;
        const std::vector<Sample>& list = _face_samples[e.face];
        MeshDecimationMapping::Operation::FaceConversion conversion;
        // The first sample's support stands for the whole list; the samples then differ only in
        // their weights.
        const bool converted = op.prepare_src_face_conversion(support_of(working, list.front().position), conversion);
        RTK_CHECK(converted, "vertex_removal.convert_to_renumbered_src_pos(dst_pos, face_vertices_for_pos, sample_renumbered)");
        if (!converted)
            continue;
        for (const Sample& s : list)
            result = std::max(result, squared_move_of_local(op, P, op.convert_src_face_position(conversion, s.position), s.point));
    }
    // These are the samples that the removal would newly add. They are measured here without being
    // stored, so a candidate can be judged without changing any state; apply_vertex_removal adds
    // them for good.
    for (const TriangleInterpolant& r : op.remapping.get_src_sample_positions()) {
        const GePoint3<float> o = original_point(working, mapping, op, r);
        const TriangleInterpolant d = op.remapping.map_src_to_dst(r);
        if (!d.is_valid())
            continue;
        result = std::max(result, double((op.remapping.dst_position_point(d, P) - o).length2()));
    }
    return result;
}

void MaxDeviation::add_sample(const Sample& sample)
{
    const TriangleInterpolant& p = sample.position;
    switch (p.type()) {
    case TriangleInterpolant::VERTEX: {
        const int vertex = p.vertex();
        // A number without a slot is dropped after the check instead of being written past the
        // end.
        RTK_CHECK(vertex < int(_vertex_samples.size()), "vertex < size(_vertex_samples)");
        if (vertex < int(_vertex_samples.size()))
            _vertex_samples[vertex].push_back(sample);
        break;
    }
    case TriangleInterpolant::EDGE:
        // Lookups elsewhere use the key {min, max}, so an edge position must carry its smaller
        // vertex first or its samples would not be found again. The first sample of an edge
        // creates its list.
        _edge_samples[{p.edge_vertex_0(), p.edge_vertex_1()}].push_back(sample);
        break;
    case TriangleInterpolant::TRIANGLE: {
        // Faces made by a removal have slots only because apply_vertex_removal enlarges the table
        // before it transfers samples.
        const int dst_face_index = p.face();
        RTK_CHECK(dst_face_index < int(_face_samples.size()), "dst_face_index < size(_face_samples)");
        if (dst_face_index < int(_face_samples.size()))
            _face_samples[dst_face_index].push_back(sample);
        break;
    }
    default:
        RTK_CHECK(false, "false");
    }
}

void MaxDeviation::transfer_samples(const MeshTopology& working, const MeshDecimationMapping::Operation& op,
                                    int first_face, std::vector<Sample>& list)
{
    // The list must not be one of the stored ones: add_sample may append to those and reallocate
    // them during the loop. Callers therefore move a list out first.
    for (const Sample& s : list) {
        TriangleInterpolant sample_renumbered;
        const bool converted = op.convert_to_renumbered_src_pos(s.position, support_of(working, s.position), sample_renumbered);
        RTK_CHECK(converted,
                  "vertex_removal.convert_to_renumbered_src_pos(dst_pos, face_vertices_for_pos, sample_renumbered)");
        if (!converted)
            continue;
        const TriangleInterpolant d = op.remapping.map_src_to_dst(sample_renumbered);
        MeshDecimationMapping::Support support;
        // The original point stays unchanged while the position moves on, so later deviations are
        // measured against the original surface and not against the previous step. New faces are
        // numbered from first_face.
        add_sample({s.point, op.dst_to_mesh_pos(d, first_face, support)});
    }
}

bool MaxDeviation::apply_vertex_removal(const MeshTopology& original, const MeshTopology& working,
                                        const MeshDecimationMapping& mapping, double angle, int v)
{
    (void)original;
    // An operation that is already prepared is used without another test, so it must still fit the
    // current ring; stored_removal_still_valid answers that question.
    if (!_candidate_operations[v].is_initialized() && !prepare_vertex_removal(working, mapping, angle, v))
        return false;
    const MeshDecimationMapping::Operation& operation = _candidate_operations[v];
    RTK_CHECK(operation.is_initialized(), "operation.is_initialized()");
    RTK_CHECK(operation.remapping.operation_is_remove(), "remapping.operation_is_remove()");
    // The working mesh must still contain v and its faces during this call. The new faces are
    // numbered from its current face count, so the caller has to append them in the operation's
    // order.
    const int F = working.num_faces();
    const int n = int(operation.neighbours.size());
    // A ring of n gives n - 2 triangles: with n = 6 and F = 100, the new faces are 100 to 103. A
    // ring of two adds no slots. This comes before the transfers, which file samples under these
    // faces.
    _face_samples.resize(_face_samples.size() + std::max(0, n - 2));
    std::vector<Sample> moving;
    // Swapping empties the list of the vertex that disappears and gives the transfer a list of its
    // own.
    moving.swap(_vertex_samples[v]);
    transfer_samples(working, operation, F, moving);
    for (int r : operation.neighbours) {
        const auto it = _edge_samples.find({std::min(r, v), std::max(r, v)});
        if (it == _edge_samples.end())
            continue;
        // Move the samples out and erase the entry before transferring, because add_sample may
        // insert into the same map and the old edge ceases to exist.
        std::vector<Sample> list = std::move(it->second);
        _edge_samples.erase(it);
        transfer_samples(working, operation, F, list);
    }
    for (const auto& e : working.vertex_neighbours(v)) {
        if (e.face < 0)
            continue;
        const int face = e.face;
        RTK_CHECK(face < int(_face_samples.size()), "face < size(_face_samples)");
        if (face >= int(_face_samples.size()) || _face_samples[face].empty())
            continue;
        std::vector<Sample> list;
        // The old face's slot is emptied but not removed, so the other face numbers keep their
        // meaning.
        list.swap(_face_samples[face]);
        transfer_samples(working, operation, F, list);
    }
    for (const TriangleInterpolant& r : operation.remapping.get_src_sample_positions()) {
        // The walk back needs the mapping as it was before this removal, so the operation must not
        // be recorded there until this call has returned.
        const GePoint3<float> o = original_point(working, mapping, operation, r);
        MeshDecimationMapping::Support support;
        add_sample({o, operation.dst_to_mesh_pos(operation.remapping.map_src_to_dst(r), F, support)});
    }
    return true;
}

std::vector<MaxDeviation::Sample> MaxDeviation::all_samples() const
{
    std::vector<Sample> all;
    for (const auto& l : _vertex_samples)
        all.insert(all.end(), l.begin(), l.end());
    for (const auto& l : _face_samples)
        all.insert(all.end(), l.begin(), l.end());
    // Edges are collected and sorted by their vertex pair, so the order of the result does not
    // depend on how the map iterates. Vertex samples come first, then face samples, then edge
    // samples.
    std::vector<std::pair<int, int>> edges;
    for (const auto& entry : _edge_samples)
        edges.push_back(entry.first);
    std::sort(edges.begin(), edges.end());
    for (const auto& edge : edges) {
        const std::vector<Sample>& l = _edge_samples.at(edge);
        all.insert(all.end(), l.begin(), l.end());
    }
    return all;
}

} // namespace RTK
