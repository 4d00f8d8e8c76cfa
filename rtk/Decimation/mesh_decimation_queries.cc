// MeshDecimationMapping queries: positions forward (original to decimated) and backward, points back
// onto the original surface, and per-face values carried onto the decimated faces. Each walk visits
// only the operations that touch the position's current support vertices.
#include "Decimation/mesh_decimation_mapping.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

// Valid by the decimation's rule: weights inside the triangle up to a small slack.
bool position_valid(const TriangleInterpolant& p)
{
    // Just the sum of the face weights has slack: u = 0.5 with v = 0.5002 passes, while u =
    // -0.0001 fails, and so does an edge alpha of 1.0001. A NaN weight fails its comparison and so
    // counts as invalid.
    switch (p.type()) {
    case TriangleInterpolant::VERTEX:
        return p.vertex() >= 0;
    case TriangleInterpolant::EDGE:
        return p.edge_alpha() >= 0 && p.edge_alpha() <= 1;
    case TriangleInterpolant::TRIANGLE:
        return p.face_u() >= 0 && p.face_v() >= 0 && p.face_u() + p.face_v() <= 1.0003;
    default:
        return false;
    }
}

} // namespace

MeshDecimationMapping::Support MeshDecimationMapping::mesh_support(const MeshTopology& mesh,
                                                                   const TriangleInterpolant& p) const
{
    // The vertices are written in the position's own order, because alpha, u and v have meaning
    // only relative to that order. Callers read a count of 0 as "cannot be mapped" and give up.
    Support s;
    switch (p.type()) {
    case TriangleInterpolant::VERTEX:
        s.v[0] = p.vertex();
        s.count = 1;
        break;
    case TriangleInterpolant::EDGE:
        // alpha runs from the first of these to the second, so swapping them would mirror the
        // point on the edge. The unused third slot is set to -1.
        s.v = {p.edge_vertex_0(), p.edge_vertex_1(), -1};
        s.count = 2;
        break;
    case TriangleInterpolant::TRIANGLE:
        // A face number past the end, or a face with fewer than three corners, leaves the support
        // without vertices instead of reading corners that do not exist.
        if (p.face() < mesh.num_faces() && mesh.face_size(p.face()) >= 3) {
            for (int i = 0; i < 3; ++i)
                s.v[i] = mesh.face_vertex_index(p.face(), i);
            s.count = 3;
        }
        break;
    default:
        break;
    }
    return s;
}

// A position given by its support vertices expressed on a face of `mesh` (TRIANGLE weights re-ordered to
// the face's first three corners); INVALID when no face holds them.
TriangleInterpolant MeshDecimationMapping::on_mesh_face(const MeshTopology& mesh, const TriangleInterpolant& p,
                                                        const Support& s) const
{
    // The numbers are tested before the face search and before a vertex or edge position is handed
    // back, so the result never names a vertex outside the mesh.
    for (int i = 0; i < s.count; ++i)
        if (s.v[i] < 0 || s.v[i] >= mesh.num_vertices()) {
            RTK_CHECK(false, "vertex < num_vertices()");
            return {};
        }
    // A vertex or edge position carries its vertex numbers itself, so it needs no face and is
    // returned unchanged.
    if (!p.is_triangle())
        return p;
    // The face number stored in p is ignored: after a walk it need not belong to this mesh. The
    // three support vertices alone identify the triangle.
    const int face = s.count == 3 ? mesh.find_face(s.v[0], s.v[1], s.v[2]) : -1;
    RTK_CHECK(face >= 0, "face >= 0");
    if (face < 0)
        return {};
    // The face found may list the same vertices from another starting corner, so the weights have
    // to follow their vertices. With u on the second corner and v on the third, support 7, 3, 9
    // and weights 0.2, 0.3 put 0.5 on vertex 7; on a face 3, 9, 7 the same point is u = 0.3, v =
    // 0.5.
    const auto [u, v] = reorder_barycentric(s.v[0], s.v[1], s.v[2], {p.face_u(), p.face_v()},
                                            mesh.face_vertex_index(face, 0), mesh.face_vertex_index(face, 1),
                                            mesh.face_vertex_index(face, 2));
    return TriangleInterpolant::make_triangle(face, u, v);
}

std::vector<TriangleInterpolant> MeshDecimationMapping::map_positions(const MeshTopology& decimated, int count,
                                                                      const TriangleInterpolant* positions) const
{
    // A negative count gives an empty result; converted directly to a size it would ask for a huge
    // allocation.
    std::vector<TriangleInterpolant> result(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        result[i] = map_position_forward(decimated, positions[i]);
    return result;
}

TriangleInterpolant MeshDecimationMapping::map_position_forward(const MeshTopology& decimated,
                                                                const TriangleInterpolant& src_pos) const
{
    // The condition is tested again after the check, so an invalid position or an unset mesh gives
    // an invalid result whatever RTK_CHECK does on failure.
    RTK_CHECK(position_valid(src_pos), "src_pos.is_valid()");
    if (!_mesh || !position_valid(src_pos))
        return {};
    TriangleInterpolant p = src_pos;
    Support S = mesh_support(*_mesh, p);
    if (S.count == 0)
        return {};
    const int K = int(_operations.size());
    // Start before operation 0: the search takes indices strictly greater than this one, so the
    // first operation is still eligible.
    int current_operation_index = -1;
    for (;;) {
        // Stands for "no further operation". It passes the check below and ends the loop at the
        // comparison with K, which needs the number of operations to stay below this value.
        int next_index = 10000000;
        // The nearest later operation among the support vertices comes next. With current 4 and
        // lists {2, 4, 9} and {7}, the candidates are 9 and 7, and 7 is taken. S can change in
        // each round, so the lists are looked up afresh.
        for (int i = 0; i < S.count; ++i) {
            if (S.v[i] < 0 || S.v[i] >= int(_vertex_operations.size()))
                continue;
            const auto& list = _vertex_operations[S.v[i]];
            // The binary search relies on each vertex's list being in ascending order.
            const auto it = std::upper_bound(list.begin(), list.end(), current_operation_index);
            if (it != list.end())
                next_index = std::min(next_index, *it);
        }
        RTK_CHECK(next_index > current_operation_index, "next_index > current_operation_index");
        if (next_index >= K)
            break;
        const Operation& op = _operations[next_index];
        TriangleInterpolant current_pos_renumbered;
        // The conversion fails when the operation does not touch the whole support; the position
        // then stays as it is and the walk goes on.
        if (op.convert_to_renumbered_src_pos(p, S, current_pos_renumbered)) {
            RTK_CHECK(current_pos_renumbered.is_valid(), "current_pos_renumbered.is_valid()");
            const TriangleInterpolant remapped = op.remapping.map_src_to_dst(current_pos_renumbered);
            RTK_CHECK(remapped.is_valid(), "remapped.is_valid()");
            if (!remapped.is_valid())
                return {};
            // Rewrites S together with p, so the next round follows the new support vertices. The
            // first face number 0 is a placeholder, since the final face is found from S.
            p = op.dst_to_mesh_pos(remapped, 0, S);
        }
        // Advanced even when nothing was converted; otherwise the same operation would be found
        // again without end.
        current_operation_index = next_index;
    }
    // Renumber into the decimated mesh.
    for (int i = 0; i < S.count; ++i) {
        const int x = S.v[i];
        // A vertex outside the table or with a negative entry has no number in the decimated mesh,
        // and the whole position becomes invalid.
        const int dst_vertex_index = x >= 0 && x < int(_original_to_dst.size()) ? _original_to_dst[x] : -1;
        RTK_CHECK(dst_vertex_index >= 0, "dst_vertex_index >= 0");
        if (dst_vertex_index < 0)
            return {};
        S.v[i] = dst_vertex_index;
    }
    // Vertex and edge positions are rebuilt because they hold vertex numbers, which have just
    // changed. A triangle position can pass as it is: on_mesh_face takes its weights from p and
    // its vertices from S.
    switch (p.type()) {
    case TriangleInterpolant::VERTEX:
        return on_mesh_face(decimated, TriangleInterpolant::make_vertex(S.v[0]), S);
    case TriangleInterpolant::EDGE: {
        const double alpha = p.edge_alpha();
        return on_mesh_face(decimated, TriangleInterpolant::make_edge(S.v[0], S.v[1], alpha), S);
    }
    case TriangleInterpolant::TRIANGLE:
        return on_mesh_face(decimated, p, S);
    default:
        RTK_CHECK(false, "false");
        return {};
    }
}

// Finds the largest operation index below current that is in the lists of all support vertices, or
// -1 when there is none. Each list has a cursor that starts at its last entry below current and
// moves only downwards.
int MeshDecimationMapping::previous_common_operation(const Support& S, int current) const
{
    // An operation has to touch every support vertex to convert the position (it has no local number for
    // the others), so the walk steps only over the operations in all of their lists: those in only some
    // of them would leave the position as it is.
    const std::vector<int>* lists[3] = {nullptr, nullptr, nullptr};
    int at[3] = {-1, -1, -1};
    for (int i = 0; i < S.count; ++i) {
        if (S.v[i] < 0 || S.v[i] >= int(_vertex_operations.size())) {
            // Not a vertex of the run: the operations of the others, each tried in turn.
            int next_index = -1;
            for (int k = 0; k < S.count; ++k) {
                if (S.v[k] < 0 || S.v[k] >= int(_vertex_operations.size()))
                    continue;
                const auto& list = _vertex_operations[S.v[k]];
                // The entry before the first one not below current is the latest earlier operation
                // of this vertex; when the search ends at the start of the list, there is none.
                const auto it = std::lower_bound(list.begin(), list.end(), current);
                if (it != list.begin())
                    next_index = std::max(next_index, *(it - 1));
            }
            return next_index;
        }
        lists[i] = &_vertex_operations[S.v[i]];
        at[i] = int(std::lower_bound(lists[i]->begin(), lists[i]->end(), current) - lists[i]->begin()) - 1;
        // One list without an earlier entry is enough to rule out a common operation.
        if (at[i] < 0)
            return -1;
    }
    // Without a support vertex, lists[0] is still null and must not be read below.
    if (S.count == 0)
        return -1;
    // Lower the cursors to the smallest current entry until they agree. For current 10 and lists
    // {2, 5, 8}, {5, 9} and {1, 5, 7}, the cursors start at 8, 9, 7; target 7 moves them to 5, 5,
    // 7, then target 5 brings them together and 5 is returned. While they differ, at least one
    // cursor moves in each round, so the loop ends.
    for (;;) {
        int target = (*lists[0])[at[0]];
        for (int i = 1; i < S.count; ++i)
            target = std::min(target, (*lists[i])[at[i]]);
        bool all = true;
        for (int i = 0; i < S.count; ++i) {
            while (at[i] >= 0 && (*lists[i])[at[i]] > target)
                --at[i];
            if (at[i] < 0)
                return -1;
            all = all && (*lists[i])[at[i]] == target;
        }
        if (all)
            return target;
    }
}

TriangleInterpolant MeshDecimationMapping::map_position_backward(const MeshTopology& mesh,
                                                                 const TriangleInterpolant& mesh_pos) const
{
    RTK_CHECK(position_valid(mesh_pos), "mesh_pos.is_valid()");
    if (!_mesh || !position_valid(mesh_pos))
        return {};
    Support S = mesh_support(mesh, mesh_pos);
    if (S.count == 0)
        return {};
    // Operations and their per-vertex lists use original vertex numbers, so the support is
    // translated before the walk starts.
    for (int i = 0; i < S.count; ++i) {
        const int x = S.v[i];
        if (x < 0 || x >= int(_dst_vertex_index_to_original_index.size())) {
            RTK_CHECK(false, "vertex < size(_dst_vertex_index_to_original_index)");
            return {};
        }
        S.v[i] = _dst_vertex_index_to_original_index[x];
    }
    TriangleInterpolant p = mesh_pos;
    if (p.is_vertex())
        p = TriangleInterpolant::make_vertex(S.v[0]);
    else if (p.is_edge()) {
        // The support was read in the position's own order, so alpha still runs from S.v[0].
        p = TriangleInterpolant::make_edge(S.v[0], S.v[1], p.edge_alpha());
        // Read the ends back from p, so that S agrees with the order in which make_edge stored
        // them and with its alpha.
        S.v = {p.edge_vertex_0(), p.edge_vertex_1(), -1};
    }
    // One past the last operation, because the search looks strictly below this index and the last
    // removal has to be undone first.
    int current_operation_index = int(_operations.size());
    for (;;) {
        const int next_index = previous_common_operation(S, current_operation_index);
        RTK_CHECK(next_index < current_operation_index, "next_index < current_operation_index");
        if (next_index < 0)
            break;
        const Operation& op = _operations[next_index];
        TriangleInterpolant current_pos_renumbered;
        if (op.convert_to_renumbered_dst_pos(p, S, current_pos_renumbered)) {
            RTK_CHECK(current_pos_renumbered.is_valid(), "current_pos_renumbered.is_valid()");
            const TriangleInterpolant remapped = op.remapping.map_dst_to_src(current_pos_renumbered);
            RTK_CHECK(remapped.is_valid(), "remapped.is_valid()");
            if (!remapped.is_valid())
                return {};
            // S is replaced along with p: undoing a removal can bring the removed vertex into the
            // support, and the next search has to use its list.
            p = op.src_to_mesh_pos(remapped, S);
        }
        current_operation_index = next_index;
    }
    // S now holds vertices of the original mesh, from which the face number and corner order are
    // restored.
    return on_mesh_face(*_mesh, p, S);
}

GePoint3<float> MeshDecimationMapping::map_point(const MeshTopology& decimated, const GePoint3<float>& point) const
{
    int face = -1, sub = -1;
    GePoint3<float> foot, normal;
    float uv[2] = {0, 0};
    // The search radius is practically unlimited, so distant points are also projected. If face
    // stays negative, the result is a default-constructed point.
    decimated.find_closest_point(point, 1.0e30, face, sub, foot, normal, uv);
    if (face < 0 || !_mesh)
        return {};
    // The sub-triangles of a face fan out from corner 0: sub = 0 uses corners 0, 1, 2 and sub = 1
    // uses corners 0, 2, 3.
    const int c0 = decimated.face_vertex_index(face, 0), c1 = decimated.face_vertex_index(face, sub + 1),
              c2 = decimated.face_vertex_index(face, sub + 2);
    const TriangleInterpolant p =
        TriangleInterpolant::from_triangle_point(c0, c1, c2, decimated.vertex(c0), decimated.vertex(c1),
                                                 decimated.vertex(c2), face, uv[0], uv[1], point, 1.0e-4);
    const TriangleInterpolant o = map_position_backward(decimated, p);
    if (!o.is_valid()) {
        RTK_CHECK(false, "false");
        return {};
    }
    return o.position(*_mesh);
}

std::array<float, 2> MeshDecimationMapping::face_scale_factor(const MeshTopology& decimated,
                                                              const std::vector<std::array<float, 2>>& values,
                                                              int f) const
{
    // Samples lie about a fifth of the mean edge length apart, so large decimated faces get more
    // of them than small ones.
    const double step = 0.2 * decimated.average_edge_length();
    const int c0 = decimated.face_vertex_index(f, 0), c1 = decimated.face_vertex_index(f, 1),
              c2 = decimated.face_vertex_index(f, 2);
    const GePoint3<float> P0 = decimated.vertex(c0), P1 = decimated.vertex(c1), P2 = decimated.vertex(c2);
    // Rows run parallel to the side from c0 to c2, and the height is the distance of c1 from that
    // side's line.
    const double base = (P2 - P0).length();
    GePoint3<float> dir = P2 - P0;
    GeomUtils::normalize(dir);
    const double height = GeomUtils::point_line_distance(P1, P0, dir);
    // At least one interval, even for a short length or a zero step, so the divisions by rows and
    // cols are defined. With step 0.2, length 1.0 gives 5 and length 0.05 gives 1.
    auto count_of = [&](double length) { return std::max(1, int(std::lround(step > 0 ? length / step : 0.0))); };
    const int rows = count_of(height);
    double sum[2] = {0, 0};
    int selected = 0;
    for (int j = 0; j <= rows; ++j) {
        // C is the weight of c1 and D the share of the base left at this row. For base 1, height
        // 0.6 and step 0.2 there are three intervals, and the rows hold 6, 4, 3 and 1 samples.
        const double C = double(j) / rows, D = 1.0 - C;
        const int cols = count_of(D * base);
        // The last row has shrunk to the point c1, so it gets one sample instead of two equal
        // ones.
        const int last = j == rows ? 0 : cols;
        for (int k = 0; k <= last; ++k) {
            TriangleInterpolant sample;
            // Samples on the outline are given as vertices or edges, which keeps their support as
            // small as possible for the walk back. alpha weighs the second vertex: at the end of a
            // row the point is C of c1 and D of c2, hence an edge from c1 to c2 with alpha D.
            if (j == 0 && k == 0)
                sample = TriangleInterpolant::make_vertex(c0);
            else if (j == rows && k == 0)
                sample = TriangleInterpolant::make_vertex(c1);
            else if (j == 0 && k == cols)
                sample = TriangleInterpolant::make_vertex(c2);
            else if (k == 0)
                sample = TriangleInterpolant::make_edge(c0, c1, C);
            else if (j == 0)
                sample = TriangleInterpolant::make_edge(c0, c2, double(k) / cols);
            else if (k == last)
                sample = TriangleInterpolant::make_edge(c1, c2, D);
            else
                sample = TriangleInterpolant::make_triangle(f, C, k * D / cols);
            const TriangleInterpolant o = map_position_backward(decimated, sample);
            int face = -1;
            if (o.is_triangle()) {
                face = o.face();
            } else if (o.is_edge() || o.is_vertex()) {
                // A vertex or edge touches several faces; the first suitable one in the fan of a
                // supplies the value.
                const int a = o.is_edge() ? o.edge_vertex_0() : o.vertex();
                const auto& fan = _mesh->vertex_neighbours(a);
                for (size_t e = 0; e < fan.size() && face < 0; ++e) {
                    if (o.is_vertex()) {
                        face = fan[e].face;
                        continue;
                    }
                    const int b = o.edge_vertex_1();
                    // The face of a fan entry lies between the preceding entry's vertex and its
                    // own, and entry 0 wraps round to the last. In a fan 4, 8, 6 the face of entry
                    // 1 has vertices 4 and 8, so both are compared with b. A negative face number
                    // lets the search continue.
                    const int preceding = fan[e == 0 ? fan.size() - 1 : e - 1].vertex;
                    if (fan[e].vertex == b || preceding == b)
                        face = fan[e].face;
                }
            } else {
                RTK_CHECK(false, "false");
            }
            // Samples without a face or without a value are left out of both sum and count, so
            // they do not pull the mean towards zero.
            if (face >= 0 && face < int(values.size())) {
                sum[0] += values[face][0];
                sum[1] += values[face][1];
                ++selected;
            }
        }
    }
    // With no usable sample the factor is the neutral 1, which also avoids a division by zero.
    if (selected == 0)
        return {1.0f, 1.0f};
    return {float(sum[0] / selected), float(sum[1] / selected)};
}

std::vector<std::array<float, 2>> MeshDecimationMapping::compute_face_scale_factors(
    const MeshTopology& decimated, const std::vector<std::array<float, 2>>& values) const
{
    std::vector<std::array<float, 2>> result(decimated.num_faces(), {1.0f, 1.0f});
    // The result has its full size before the loop, and each task writes just the slots of its own
    // faces, so no lock is needed.
    tbb::parallel_for(tbb::blocked_range<int>(0, decimated.num_faces()), [&](const tbb::blocked_range<int>& range) {
        for (int f = range.begin(); f != range.end(); ++f)
            result[f] = face_scale_factor(decimated, values, f);
    });
    return result;
}

} // namespace RTK
