// MeshDecimationMapping: operations, removability, recording, finalizing and the mapping block.
#include "Decimation/mesh_decimation_mapping.hh"

#include "Foundation/message.hh"
#include "MeshMapping/binary_block_io.hh"
#include "MeshPathUtils/mesh_path_tools.hh"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace RTK {

namespace {

// Records vertex removals and additions so that positions can be carried between the mesh before
// and after them. Each Operation numbers the touched vertices locally, neighbours first and the
// removed or added vertex last, and holds a remap between the local triangles before (source) and
// after (destination). attach resets the record, can_remove_vertex is asked before a removal,
// record_operation stores the operation and carries a removal out on the mesh, and finalize
// derives the numbering of the survivors. save and load move the record through a stream, and load
// checks it against the attached mesh.
std::vector<int> fan_vertices(const MeshTopology& mesh, int v)
{
    std::vector<int> ring;
    for (const auto& e : mesh.vertex_neighbours(v))
        ring.push_back(e.vertex);
    return ring;
}

bool is_boundary_fan(const MeshTopology& mesh, int v)
{
    // With one open fan v lies on the boundary, and its n ring vertices span n - 1 faces, where a
    // closed fan has n.
    return mesh.num_open_fans(v) == 1 && mesh.num_closed_fans(v) == 0;
}

bool contains(const std::array<int, 3>& t, int x)
{
    return t[0] == x || t[1] == x || t[2] == x;
}

} // namespace

// ---- operations

int MeshDecimationMapping::Operation::local_number(int x) const
{
    // The removed or added vertex has the number after the last neighbour. With index 7 and
    // neighbours 4, 9, 2, vertex 9 becomes 1, vertex 7 becomes 3, and the untouched vertex 5 gives
    // -1. mesh_vertex is the way back.
    if (x == index)
        return int(neighbours.size());
    for (size_t i = 0; i < neighbours.size(); ++i)
        if (neighbours[i] == x)
            return int(i);
    return -1;
}

int MeshDecimationMapping::Operation::mesh_vertex(int local) const
{
    if (local == int(neighbours.size()))
        return index;
    return local >= 0 && local < int(neighbours.size()) ? neighbours[local] : -1;
}

// Reads the fan of v as it is now, so it must run before the mesh changes. The triangulation comes
// in mesh vertex numbers and is renumbered for the remap. A ring of n vertices takes n - 2
// triangles: 4 for a ring of 6, none for a boundary vertex with two neighbours.
MeshDecimationMapping::Operation MeshDecimationMapping::Operation::make_vertex_removal(
    const MeshTopology& mesh, int v, const std::vector<std::array<int, 3>>& triangulation)
{
    Operation operation;
    operation.index = v;
    operation.neighbours = fan_vertices(mesh, v);
    const int num_neighbours = int(operation.neighbours.size());
    RTK_CHECK(int(triangulation.size()) + 2 == num_neighbours, "size(triangulation) + 2 == num_neighbours");
    std::vector<GePoint3<float>> neighbour_points;
    for (int x : operation.neighbours)
        neighbour_points.push_back(mesh.vertex(x));
    // The point of v goes last, at position n, the number that local_number gives the vertex
    // itself.
    neighbour_points.push_back(mesh.vertex(v));
    std::vector<std::array<int, 3>> triangulation_renumbered(triangulation.size());
    for (size_t t = 0; t < triangulation.size(); ++t)
        for (int i = 0; i < 3; ++i) {
            triangulation_renumbered[t][i] = operation.local_number(triangulation[t][i]);
            RTK_CHECK(triangulation_renumbered[t][i] >= 0, "triangulation_renumbered[t][i] >= 0");
        }
    const bool is_boundary_vertex = is_boundary_fan(mesh, v);
    RTK_CHECK(operation.remapping.create_deletion(neighbour_points, triangulation_renumbered, is_boundary_vertex),
              "operation.remapping.create_deletion(neighbour_points, triangulation_renumbered, is_boundary_vertex)");
    return operation;
}

// Describes a new vertex inside a face or on an edge; a position on an existing vertex trips the
// check, as it needs no addition. The mesh is only read.
MeshDecimationMapping::Operation MeshDecimationMapping::Operation::make_vertex_addition(
    const MeshTopology& mesh, const TriangleInterpolant& new_vertex_position, const GePoint3<float>& point)
{
    Operation operation;
    RTK_CHECK(!new_vertex_position.is_vertex(), "! new_vertex_position.is_vertex()");
    // The next free vertex number. load insists that additions are numbered without gaps in this
    // way.
    operation.index = mesh.num_vertices();
    TriangleInterpolant renumbered_position;
    if (new_vertex_position.is_triangle()) {
        const int f = new_vertex_position.face();
        for (int i = 0; i < 3; ++i)
            operation.neighbours.push_back(mesh.face_vertex_index(f, i));
        // The neighbours were listed in the face's corner order, so u and v hold unchanged in
        // local triangle 0.
        renumbered_position = TriangleInterpolant::make_triangle(0, new_vertex_position.face_u(), new_vertex_position.face_v());
    } else if (new_vertex_position.is_edge()) {
        const int edge_v0 = new_vertex_position.edge_vertex_0(), edge_v1 = new_vertex_position.edge_vertex_1();
        int vertex_right = -1, vertex_left = -1;
        RTK_CHECK(mesh.get_edge_neighbours(edge_v0, edge_v1, vertex_right, vertex_left),
                  "current_mesh.get_edge_neighbours(edge_v0, edge_v1, vertex_right, vertex_left)");
        // The edge becomes the diagonal of a four-vertex outline: its ends are local 0 and 2, the
        // opposite vertices 1 and 3. The ends keep their order, so alpha carries over as it is.
        operation.neighbours = {edge_v0, vertex_right, edge_v1, vertex_left};
        renumbered_position = TriangleInterpolant(0, 2, new_vertex_position.edge_alpha(), -1.0);
    }
    std::vector<GePoint3<float>> neighbour_points;
    // A negative entry stands for a side without a vertex. It keeps its slot with a placeholder
    // point, so that the numbers after it do not shift and the new vertex stays last.
    for (int x : operation.neighbours)
        neighbour_points.push_back(x >= 0 ? mesh.vertex(x) : GePoint3<float>());
    neighbour_points.push_back(point);
    RTK_CHECK(operation.remapping.create_addition(neighbour_points, renumbered_position),
              "operation.remapping.create_addition(neighbour_points, renumbered_position)");
    return operation;
}

namespace {

// The side's triangle holding the three local numbers; -1 when one is missing, when none holds them, or
// on the source side of a removal when the removed vertex (n) is not among them.
template <class TriangleOf>
int triangle_with(const std::array<int, 3>& locals, int num_triangles, TriangleOf triangle, bool source_side,
                  bool removal, int n)
{
    if (locals[0] < 0 || locals[1] < 0 || locals[2] < 0)
        return -1;
    if (source_side && removal && !contains(locals, n))
        return -1;
    // The corners may match in any order; local_triangle_position converts the coordinates to the
    // triangle's own order afterwards.
    for (int t = 0; t < num_triangles; ++t) {
        const std::array<int, 3> tri = triangle(t);
        if (contains(tri, locals[0]) && contains(tri, locals[1]) && contains(tri, locals[2]))
            return t;
    }
    return -1;
}

// A TRIANGLE position over the corners `locals` as a position in local triangle s (corners `tri`); on the
// source side clamped into the triangle.
TriangleInterpolant local_triangle_position(const std::array<int, 3>& locals, const std::array<int, 3>& tri, int s,
                                            const TriangleInterpolant& pos, bool source_side)
{
    // u and v refer to the corner order of `locals`, which can differ from that of `tri`, so they
    // are re-expressed before use.
    auto [u, v] = reorder_barycentric(locals[0], locals[1], locals[2], {pos.face_u(), pos.face_v()}, tri[0], tri[1],
                                      tri[2]);
    if (source_side) {
        // Rounding can push a source position slightly outside its triangle. Within the tolerance
        // it is pulled back: u = 0.700004 and v = 0.300004 add up to 1.000008, and scaling by 1 /
        // 1.000008 brings the sum back to 1. A larger error trips a check. Destination positions
        // pass through unchanged.
        const double tol = 1.0e-5;
        RTK_CHECK(u >= -tol, "u >= -tol");
        RTK_CHECK(v >= -tol, "v >= -tol");
        RTK_CHECK(u + v <= 1.0 + tol, "u + v <= 1.0 + tol");
        u = std::clamp(u, 0.0, 1.0);
        v = std::clamp(v, 0.0, 1.0);
        if (u + v > 1.0) {
            const double scale = 1.0 / (u + v);
            u *= scale;
            v *= scale;
        }
    }
    return TriangleInterpolant::make_triangle(s, u, v);
}

// Shared by the source and destination conversions: `triangle(i)` lists the side's triangles.
template <class TriangleOf>
bool convert_to_local(const TriangleInterpolant& pos, const std::array<int, 3>& locals, int num_triangles,
                      TriangleOf triangle, bool source_side, bool removal, int n, TriangleInterpolant& out)
{
    // False means that the operation does not cover the position on this side; `out` is then left
    // untouched.
    switch (pos.type()) {
    case TriangleInterpolant::VERTEX:
        if (locals[0] < 0)
            return false;
        out = TriangleInterpolant::make_vertex(locals[0]);
        return true;
    case TriangleInterpolant::EDGE: {
        if (locals[0] < 0 || locals[1] < 0)
            return false;
        // It is not enough that both ends are touched: two ring vertices can be joined by a
        // diagonal that exists on the other side only, so a triangle of this side must hold both.
        for (int t = 0; t < num_triangles; ++t) {
            const std::array<int, 3> tri = triangle(t);
            if (contains(tri, locals[0]) && contains(tri, locals[1])) {
                out = TriangleInterpolant::make_edge(locals[0], locals[1], pos.edge_alpha());
                return true;
            }
        }
        return false;
    }
    case TriangleInterpolant::TRIANGLE: {
        const int s = triangle_with(locals, num_triangles, triangle, source_side, removal, n);
        if (s < 0)
            return false;
        out = local_triangle_position(locals, triangle(s), s, pos, source_side);
        return true;
    }
    default:
        RTK_CHECK(false, "false");
        return false;
    }
}

// The operation's local numbers of the support's vertices (-1 past the support's count or for a vertex the
// operation does not touch).
std::array<int, 3> support_local_numbers(const MeshDecimationMapping::Operation& op,
                                         const MeshDecimationMapping::Support& support)
{
    std::array<int, 3> locals{-1, -1, -1};
    // The numbers keep the support's order, on which the edge's alpha and the face's u and v
    // depend.
    for (int i = 0; i < support.count && i < 3; ++i)
        locals[i] = op.local_number(support.v[i]);
    return locals;
}

} // namespace

bool MeshDecimationMapping::Operation::convert_to_renumbered_src_pos(const TriangleInterpolant& pos,
                                                                    const Support& support,
                                                                    TriangleInterpolant& local) const
{
    // The source side is the mesh before the operation. For a removal, a face position must have
    // the removed vertex among its corners; a face that only borders the hole does not change and
    // gives false.
    const std::array<int, 3> locals = support_local_numbers(*this, support);
    return convert_to_local(
        pos, locals, remapping.num_src_triangles(), [&](int t) { return remapping.get_src_triangle(t); }, true,
        remapping.operation_is_remove(), int(neighbours.size()), local);
}

bool MeshDecimationMapping::Operation::convert_to_renumbered_dst_pos(const TriangleInterpolant& pos,
                                                                    const Support& support,
                                                                    TriangleInterpolant& local) const
{
    // The destination side is the mesh after the operation. Here a face position is neither
    // checked against the tolerance nor clamped.
    const std::array<int, 3> locals = support_local_numbers(*this, support);
    return convert_to_local(
        pos, locals, remapping.num_dst_triangles(), [&](int t) { return remapping.get_dst_triangle(t); }, false,
        remapping.operation_is_remove(), int(neighbours.size()), local);
}

bool MeshDecimationMapping::Operation::prepare_src_face_conversion(const Support& support, FaceConversion& c) const
{
    // Does the search of a face conversion once, so that many positions in one face can share it
    // through convert_src_face_position; the result is the same as in the face case of
    // convert_to_renumbered_src_pos. After false, c.triangle has not been filled in and c must not
    // be used.
    c.locals = support_local_numbers(*this, support);
    c.triangle_index = triangle_with(
        c.locals, remapping.num_src_triangles(), [&](int t) { return remapping.get_src_triangle(t); }, true,
        remapping.operation_is_remove(), int(neighbours.size()));
    if (c.triangle_index < 0)
        return false;
    c.triangle = remapping.get_src_triangle(c.triangle_index);
    return true;
}

TriangleInterpolant MeshDecimationMapping::Operation::convert_src_face_position(const FaceConversion& c,
                                                                                const TriangleInterpolant& pos) const
{
    return local_triangle_position(c.locals, c.triangle, c.triangle_index, pos, true);
}

TriangleInterpolant MeshDecimationMapping::Operation::src_to_mesh_pos(const TriangleInterpolant& pos,
                                                                      Support& support) const
{
    const int num_neighbours = int(neighbours.size());
    // Goes from local numbers back to mesh vertices, the reverse of convert_to_renumbered_src_pos.
    // The support is reset first, so nothing from an earlier call stays in it, and then names the
    // mesh vertices the position refers to.
    support = Support();
    switch (pos.type()) {
    case TriangleInterpolant::VERTEX:
        RTK_CHECK(pos.vertex() <= num_neighbours, "pos.vertex() <= num_neighbours");
        support.v[0] = mesh_vertex(pos.vertex());
        support.count = 1;
        return TriangleInterpolant::make_vertex(support.v[0]);
    case TriangleInterpolant::EDGE: {
        RTK_CHECK(pos.edge_vertex_0() <= num_neighbours, "pos.edge_vertex_0() <= num_neighbours");
        RTK_CHECK(pos.edge_vertex_1() <= num_neighbours, "pos.edge_vertex_1() <= num_neighbours");
        const int a = mesh_vertex(pos.edge_vertex_0()), b = mesh_vertex(pos.edge_vertex_1());
        const TriangleInterpolant e = TriangleInterpolant::make_edge(a, b, pos.edge_alpha());
        // The ends are read back from e instead of being taken from a and b, so that the support
        // follows the order in which make_edge stores them.
        support.v = {e.edge_vertex_0(), e.edge_vertex_1(), -1};
        support.count = 2;
        return e;
    }
    case TriangleInterpolant::TRIANGLE: {
        const std::array<int, 3> t = remapping.get_src_triangle(pos.face());
        for (int i = 0; i < 3; ++i)
            support.v[i] = mesh_vertex(t[i]);
        support.count = 3;
        // The position keeps the local triangle number as its face, because the operation holds no
        // mesh face numbers. The caller has to identify the face by the three support vertices.
        return pos;
    }
    default:
        RTK_CHECK(false, "false");
        return {};
    }
}

TriangleInterpolant MeshDecimationMapping::Operation::dst_to_mesh_pos(const TriangleInterpolant& pos, int face_offset,
                                                                      Support& support) const
{
    support = Support();
    switch (pos.type()) {
    case TriangleInterpolant::VERTEX:
        RTK_CHECK(pos.vertex() <= int(neighbours.size()), "pos.vertex() <= size(neighbours)");
        support.v[0] = mesh_vertex(pos.vertex());
        support.count = 1;
        return TriangleInterpolant::make_vertex(support.v[0]);
    case TriangleInterpolant::EDGE: {
        RTK_CHECK(pos.edge_vertex_0() <= int(neighbours.size()), "pos.edge_vertex_0() <= size(neighbours)");
        RTK_CHECK(pos.edge_vertex_1() <= int(neighbours.size()), "pos.edge_vertex_1() <= size(neighbours)");
        const int a = mesh_vertex(pos.edge_vertex_0()), b = mesh_vertex(pos.edge_vertex_1());
        const TriangleInterpolant e = TriangleInterpolant::make_edge(a, b, pos.edge_alpha());
        support.v = {e.edge_vertex_0(), e.edge_vertex_1(), -1};
        support.count = 2;
        return e;
    }
    case TriangleInterpolant::TRIANGLE: {
        const std::array<int, 3> t = remapping.get_dst_triangle(pos.face());
        for (int i = 0; i < 3; ++i)
            support.v[i] = mesh_vertex(t[i]);
        support.count = 3;
        // The new triangles are taken to lie one after another from face_offset: local triangle 2
        // with offset 120 becomes face 122. u and v stay, as the support lists the corners in the
        // triangle's order.
        return TriangleInterpolant::make_triangle(face_offset + pos.face(), pos.face_u(), pos.face_v());
    }
    default:
        RTK_CHECK(false, "false");
        return {};
    }
}

// ---- setup and run

void MeshDecimationMapping::attach(const MeshTopology* mesh)
{
    // Starts an empty record. The mesh is kept by pointer and must live on until finalize and load
    // have used it. Until finalize runs, both vertex tables are the identity; a null mesh leaves
    // them empty.
    _mesh = mesh;
    _operations.clear();
    const int V = mesh ? mesh->num_vertices() : 0;
    // A closed triangle mesh has about half as many vertices as faces, so this makes room for
    // nearly as many removals as there are vertices.
    if (mesh)
        _operations.reserve(mesh->num_faces() / 2);
    _vertex_operations.assign(V, {});
    _dst_vertex_index_to_original_index.resize(V);
    for (int i = 0; i < V; ++i)
        _dst_vertex_index_to_original_index[i] = i;
    _original_to_dst = _dst_vertex_index_to_original_index;
    // The input's seams are looked up only here, so the UV option has to be set before attaching.
    _seam_edges.clear();
    if (mesh && _preserve_uv_seams)
        _seam_edges = find_uv_seam_edge_map(*mesh);
}

// Decides from connectivity and the preserve options; lengths and angles play no part. `ring` must
// list v's neighbours in fan order, because ring positions are used as fan positions below. No
// member is changed and the sorted list is kept per thread, so evaluations can ask in parallel.
bool MeshDecimationMapping::can_remove_vertex(const MeshTopology& mesh, int v, const std::vector<int>& ring) const
{
    // Exactly one fan is required: a vertex without faces, or one at which two fans touch, has no
    // single hole to fill.
    const int open = mesh.num_open_fans(v), closed = mesh.num_closed_fans(v);
    const bool interior = closed == 1 && open == 0;
    const bool boundary = open == 1 && closed == 0;
    if (!interior && !boundary)
        return false;
    const int n = int(ring.size());
    // An interior hole needs three ring vertices to form a triangle. A boundary vertex may have
    // two: its one face is cut off and nothing replaces it.
    if (n < (interior ? 3 : 2))
        return false;
    // A ring of three is filled by the single triangle over it. If that face already exists, as in
    // a tetrahedron, the removal would put a second face on the same three vertices.
    if (n == 3 && mesh.find_face(ring[0], ring[1], ring[2]) >= 0)
        return false;
    thread_local std::vector<int> sorted; // asked after every removal near v: kept per thread
    // Sorting brings repeats together. A vertex that occurs twice in the ring would pinch the
    // hole, and its local number would no longer name one ring position.
    sorted.assign(ring.begin(), ring.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    if (_preserve_uv_seams) {
        std::vector<int> seams;
        for (int j = 0; j < n; ++j)
            if (_seam_edges.count({std::min(v, ring[j]), std::max(v, ring[j])})) {
                // In an open fan the first and last ring positions are the boundary edges. A seam
                // edge at a position between them runs into the surface, and the vertex is kept.
                if (boundary && j != 0 && j != n - 1)
                    return false;
                seams.push_back(j);
            }
        if (!seams.empty()) {
            // A seam passing through v uses two of its edges. One means that a seam ends here,
            // three or more that seams meet; such a vertex stays.
            if (seams.size() != 2)
                return false;
            for (int p : seams) {
                // For each seam neighbour w, the uv index of w is compared in the two faces beside
                // the edge v-w. Different indices mean that w is split as well, so the seam goes
                // on there.
                const int w = ring[p];
                const int face_right = mesh.find_face(w, v, ring[(p + n - 1) % n]);
                const int face_left = mesh.find_face(w, ring[(p + 1) % n], v);
                RTK_CHECK(face_right >= 0, "face_right >= 0");
                RTK_CHECK(face_left >= 0, "face_left >= 0");
                if (face_right < 0 || face_left < 0)
                    return false;
                const int uv_right = mesh.face_uv_index(face_right, mesh.lookup_face_vertex_index(face_right, w));
                const int uv_left = mesh.face_uv_index(face_left, mesh.lookup_face_vertex_index(face_left, w));
                if (uv_right == uv_left)
                    return false; // the seam ends at w
            }
        }
    }
    if (_preserve_smoothing_groups) {
        const std::vector<MeshTopology::NeighbourInfo>& fan = mesh.vertex_neighbours(v);
        auto group = [&](int f) { return f >= 0 ? mesh.face_smoothing_group(f) : -1; };
        const int m = int(fan.size());
        if (boundary) {
            // On the boundary the fan must be of one group throughout. An entry without a face, as
            // at the open end of the fan, is skipped.
            for (int i = 0; i < m; ++i)
                if (fan[i].face >= 0 && group(fan[i].face) != group(fan[0].face))
                    return false;
        } else {
            // Counts the group changes around the closed fan. Groups A A B B A give two: one
            // border passes through v, and the vertex can go. A B A A fails on the single B face,
            // and three groups of two faces each give three changes and fail as well.
            int transitions = 0;
            for (int i = 0; i < m; ++i) {
                const int here = group(fan[i].face), before = group(fan[(i + m - 1) % m].face);
                if (here == before)
                    continue;
                ++transitions;
                if (here != group(fan[(i + 1) % m].face))
                    return false; // a one-face sliver of another group
            }
            if (transitions != 0 && transitions != 2)
                return false;
        }
    }
    if (_preserve_hard_edges) {
        const std::vector<int>& hard = mesh.vertex_hard_edge_neighbours(v);
        // A vertex without hard edges returns here at once, so a further test has to go above this
        // block.
        if (hard.empty())
            return true;
        if (interior && hard.size() == 2) {
            // The entries are used as ring positions in ascending order. In a ring of 6, positions
            // 1 and 4 are 3 apart both ways and pass; 1 and 2, or 0 and 5, are next to each other
            // on the ring and fail. With a ring vertex between them on either side, a diagonal of
            // the hole can join the two ends and continue the hard edge.
            const int d = hard[1] - hard[0];
            return d >= 2 && (n - d) >= 2;
        }
        return false;
    }
    return true;
}

int face_attribute_of_new_triangle(const MeshTopology& mesh, int c, bool interior, int n,
                                   const std::array<int, 3>& triangle, int (MeshTopology::*value_of_face)(int) const)
{
    // Picks a value for a new triangle from the old faces about c, where face i lies between ring
    // positions i and i + 1. The triangle's side from p to q spans the old faces p to q - 1, and
    // the first side whose faces agree decides. For a boundary vertex the first face's value is
    // taken, and an empty fan gives -1.
    const auto& fan = mesh.vertex_neighbours(c);
    auto value_at = [&](int ring_position) {
        const int face = fan[ring_position % int(fan.size())].face;
        RTK_CHECK(face >= 0, "face >= 0");
        return face >= 0 ? (mesh.*value_of_face)(face) : -1;
    };
    if (!interior || fan.empty())
        return fan.empty() ? -1 : value_at(0);
    int last_compared = value_at(triangle[0]);
    for (int k = 0; k < 3; ++k) {
        const int p = triangle[k], q = triangle[(k + 1) % 3];
        // The steps from p to q around the ring. With n = 6, p = 5 and q = 1 this is 2, so faces 5
        // and 0 are compared; value_at wraps the position.
        const int s = (n + q - p) % n;
        // A side that is a ring edge (s = 1) faces one old triangle: it takes that triangle's value.
        const int first = value_at(p);
        int previous = first;
        bool same = true;
        for (int i = 1; i < s; ++i) {
            const int value = value_at(p + i);
            if (value != previous) {
                last_compared = previous;
                same = false;
                break;
            }
            previous = value;
        }
        if (same)
            return first;
    }
    // No side agreed. Old values 1 1 2 2 3 3 with triangle 1 3 5 give the pairs 1-2, 2-3 and 3-1;
    // the value before the last change, 3, is returned.
    return last_compared;
}

bool MeshDecimationMapping::find_seam_neighbours(int v, const std::vector<int>& ring, int& a, int& b) const
{
    // a and b come out as ring positions, not vertex numbers, with a before b. With one seam edge
    // a is set although the result is false.
    a = b = -1;
    if (!_preserve_uv_seams)
        return false;
    for (int j = 0; j < int(ring.size()); ++j) {
        if (!_seam_edges.count({std::min(v, ring[j]), std::max(v, ring[j])}))
            continue;
        if (a < 0)
            a = j;
        else if (b < 0)
            b = j;
        else
            RTK_CHECK(false, "false");
    }
    return a >= 0 && b >= 0;
}

void MeshDecimationMapping::record_operation(MeshTopology& mesh, Operation recorded)
{
    // Stores the operation and, for a removal, carries it out on the mesh. The mesh must still
    // contain v with its fan, because the attributes of the new triangles are read from the old
    // faces. For an addition only the record grows; the mesh is left as it is.
    const int k = int(_operations.size());
    _operations.push_back(std::move(recorded));
    const Operation& operation = _operations.back();
    const TriangulationRemap& remap = operation.remapping;
    if (remap.operation_is_add()) {
        _dst_vertex_index_to_original_index.push_back(int(_dst_vertex_index_to_original_index.size()));
        _vertex_operations.emplace_back();
    }
    const int needed = std::max(operation.index + 1, int(_vertex_operations.size()));
    if (int(_vertex_operations.size()) < needed)
        _vertex_operations.resize(needed);
    // Each touched vertex notes the operation number k. As k grows with every call, the lists come
    // out strictly ascending, which load checks.
    for (int x : operation.neighbours)
        if (x >= 0 && x < int(_vertex_operations.size()))
            _vertex_operations[x].push_back(k);
    if (operation.index >= 0)
        _vertex_operations[operation.index].push_back(k);
    if (!remap.operation_is_remove())
        return;

    const int v = operation.index, n = int(operation.neighbours.size());
    const bool interior = remap.type == TriangulationRemap::REMOVE_INTERIOR;
    // The new triangles in mesh vertex numbers and in the remap's order. The index t is shared by
    // the corner and face attributes collected below, so the order must not change.
    std::vector<std::array<int, 3>> triangles(remap.num_dst_triangles());
    for (int t = 0; t < remap.num_dst_triangles(); ++t) {
        const std::array<int, 3> local = remap.get_dst_triangle(t);
        for (int i = 0; i < 3; ++i)
            triangles[t][i] = operation.neighbours[local[i]];
    }
    // A boundary removal between two seam edges: the new boundary edge continues the seam.
    bool seam = false;
    int seam_a = -1, seam_b = -1;
    if (!interior && _preserve_uv_seams && find_seam_neighbours(v, operation.neighbours, seam_a, seam_b)) {
        seam = true;
        const int x = operation.neighbours[seam_a], y = operation.neighbours[seam_b];
        _seam_edges[{std::min(x, y), std::max(x, y)}] = true;
    } else {
        // A lone seam edge may have left seam_a set; both are cleared before they are passed to
        // get_src_triangle_corners.
        seam_a = seam_b = -1;
    }
    std::vector<std::array<int, 3>> normal_indices, uv_indices;
    if (mesh.has_uv_indices() || mesh.has_normal_indices()) {
        if (mesh.has_uv_indices())
            uv_indices.assign(triangles.size(), {-1, -1, -1});
        if (mesh.has_normal_indices())
            normal_indices.assign(triangles.size(), {-1, -1, -1});
        for (int t = 0; t < int(triangles.size()); ++t) {
            int src_triangles[3], corner_slots[3];
            remap.get_src_triangle_corners(t, seam, seam_a, seam_b, src_triangles, corner_slots);
            for (int m = 0; m < 3; ++m) {
                if (src_triangles[m] < 0)
                    continue;
                // The remap names an old local triangle and one of its corners. The mesh face is
                // found through its three vertices and the corner through the vertex there,
                // because the face may list them in a different order. A corner without a source
                // keeps -1.
                const std::array<int, 3> s = remap.get_src_triangle(src_triangles[m]);
                const int a = operation.mesh_vertex(s[0]), b = operation.mesh_vertex(s[1]), c = operation.mesh_vertex(s[2]);
                const int face = mesh.find_face(a, b, c);
                RTK_CHECK(face >= 0, "face >= 0");
                if (face < 0)
                    continue;
                const int corner = mesh.lookup_face_vertex_index(face, operation.mesh_vertex(s[corner_slots[m]]));
                if (corner < 0)
                    continue;
                if (!uv_indices.empty())
                    uv_indices[t][m] = mesh.face_uv_index(face, corner);
                if (!normal_indices.empty())
                    normal_indices[t][m] = mesh.face_normal_index(face, corner);
            }
        }
    }
    std::vector<int> smoothing, groups, objects;
    // Fills one value per new triangle when the mesh has the attribute. Otherwise the list stays
    // empty and remove_vertex gets a null pointer for it.
    auto fill = [&](std::vector<int>& out, bool has, int (MeshTopology::*value)(int) const) {
        if (!has)
            return;
        for (int t = 0; t < remap.num_dst_triangles(); ++t)
            out.push_back(face_attribute_of_new_triangle(mesh, v, interior, n, remap.get_dst_triangle(t), value));
    };
    fill(smoothing, mesh.has_smoothing_groups(), &MeshTopology::face_smoothing_group);
    fill(groups, mesh.has_groups(), &MeshTopology::face_group);
    fill(objects, mesh.has_objects(), &MeshTopology::face_object);
    // Has to come last: the lookups above read the old faces of v, which this call takes away.
    mesh.remove_vertex(v, triangles, normal_indices, uv_indices, smoothing.empty() ? nullptr : smoothing.data(),
                       groups.empty() ? nullptr : groups.data(), objects.empty() ? nullptr : objects.data());
}

void MeshDecimationMapping::finalize(const MeshTopology&)
{
    // The table first serves as a mark, 0 for kept and -1 for removed, and then as the result.
    // With 5 vertices of which 1 and 3 are removed, the marks 0 -1 0 -1 0 turn into 0 2 4; an
    // added vertex, number 5, would follow as the fourth entry. The result comes from the recorded
    // operations and not from the mesh argument.
    const int original_num_vertices = _mesh ? _mesh->num_vertices() : 0;
    _dst_vertex_index_to_original_index.assign(original_num_vertices, 0);
    int num_vertices_removed = 0, num_added = 0;
    for (const Operation& op : _operations) {
        if (op.remapping.operation_is_remove()) {
            const int vertex = op.index;
            if (vertex < 0 || vertex >= original_num_vertices) {
                RTK_CHECK(false, "index < num_vertices");
                continue;
            }
            RTK_CHECK(_dst_vertex_index_to_original_index[vertex] == 0, "_dst_vertex_index_to_original_index[vertex] == 0");
            _dst_vertex_index_to_original_index[vertex] = -1;
            ++num_vertices_removed;
        } else if (op.remapping.operation_is_add()) {
            ++num_added;
        }
    }
    int new_index = 0;
    // Compacting in place works because new_index never passes k: a slot is overwritten only after
    // its mark has been read.
    for (int k = 0; k < original_num_vertices; ++k)
        if (_dst_vertex_index_to_original_index[k] == 0)
            _dst_vertex_index_to_original_index[new_index++] = k;
    RTK_CHECK(new_index == original_num_vertices - num_vertices_removed,
              "new_index == original_num_vertices - num_vertices_removed");
    _dst_vertex_index_to_original_index.resize(original_num_vertices - num_vertices_removed + num_added);
    for (int a = 0; a < num_added; ++a)
        _dst_vertex_index_to_original_index[original_num_vertices - num_vertices_removed + a] = original_num_vertices + a;
    rebuild_original_to_dst();
}

void MeshDecimationMapping::rebuild_original_to_dst()
{
    // Inverts the table: 0 2 4 gives 0 -1 1 -1 2, where -1 stands for a removed vertex. The result
    // ends at the largest surviving number, so vertices removed after it have no entry and a
    // lookup has to check the range. An empty table gives an empty inverse.
    int largest = -1;
    for (int x : _dst_vertex_index_to_original_index)
        largest = std::max(largest, x);
    _original_to_dst.assign(largest + 1, -1);
    for (int i = 0; i < int(_dst_vertex_index_to_original_index.size()); ++i)
        if (_dst_vertex_index_to_original_index[i] >= 0)
            _original_to_dst[_dst_vertex_index_to_original_index[i]] = i;
}

// ---- the mapping block

namespace {

constexpr uint32_t kMappingMagic = 0xBAD0DAD0u;
// load accepts exactly this version, so a change in what save writes needs a new number here.
constexpr uint32_t kMappingVersion = 5;

} // namespace

using BlockIO::get;
using BlockIO::put;

bool MeshDecimationMapping::save(std::ostream& out) const
{
    // The order is magic and version, the vertex table, the operation list of each vertex, then
    // the operations with their remaps; a count precedes its entries. load must read in the same
    // order. The inverse table is not written, since load rebuilds it.
    put<uint32_t>(out, kMappingMagic);
    put<uint32_t>(out, kMappingVersion);
    put<int32_t>(out, int32_t(_dst_vertex_index_to_original_index.size()));
    for (int x : _dst_vertex_index_to_original_index)
        put<int32_t>(out, x);
    put<int32_t>(out, int32_t(_vertex_operations.size()));
    for (const auto& list : _vertex_operations) {
        put<int32_t>(out, int32_t(list.size()));
        for (int k : list)
            put<int32_t>(out, k);
    }
    put<int32_t>(out, int32_t(_operations.size()));
    // A failed stream stays failed, so this one test covers the writes so far.
    if (!out)
        return false;
    for (const Operation& op : _operations) {
        put<int32_t>(out, op.index);
        put<int32_t>(out, int32_t(op.neighbours.size()));
        for (int x : op.neighbours)
            put<int32_t>(out, x);
        if (!out || !op.remapping.save(out))
            return false;
    }
    return bool(out);
}

bool MeshDecimationMapping::load(std::istream& in, std::string* error)
{
    // Reads into local variables and checks them against the attached mesh. Members are replaced
    // only at the end, so after a failure the record is what it was before the call, although the
    // stream has moved on. `error` may be null.
    auto fail = [&](const char* reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!_mesh)
        return fail("no mesh attached");
    const int V = _mesh->num_vertices();
    // A count is accepted only when its entries (of at least entry_size bytes each) fit in what is left.
    auto read_count = [&](int entry_size, int32_t& count) { return BlockIO::get_count(in, entry_size, count); };
    uint32_t magic = 0, version = 0;
    if (!get(in, magic) || !get(in, version))
        return fail("mapping block truncated");
    if (magic != kMappingMagic)
        return fail("mapping block magic");
    if (version != kMappingVersion)
        return fail("mapping block version");
    int32_t N = 0;
    if (!read_count(4, N))
        return fail("vertex table count");
    std::vector<int> table(N);
    for (int& x : table)
        if (!get(in, x))
            return fail("vertex table truncated");
    int32_t num_lists = 0;
    if (!read_count(4, num_lists))
        return fail("vertex operation list count");
    std::vector<std::vector<int>> lists(num_lists);
    for (auto& list : lists) {
        int32_t c = 0;
        if (!read_count(4, c))
            return fail("vertex operation list size");
        list.resize(c);
        for (int& k : list)
            if (!get(in, k))
                return fail("vertex operation list truncated");
    }
    int32_t K = 0;
    if (!read_count(45, K)) // an operation takes at least 8 bytes plus a 37-byte remap block
        return fail("operation count");
    std::vector<Operation> operations(K);
    int removals = 0, additions = 0;
    std::vector<char> removed(V, 0);
    for (Operation& op : operations) {
        int32_t m = 0;
        if (!get(in, op.index) || !read_count(4, m))
            return fail("operation truncated");
        op.neighbours.resize(m);
        for (int& x : op.neighbours)
            if (!get(in, x))
                return fail("operation neighbours truncated");
        if (!op.remapping.load(in))
            return fail("remap block truncated");
        const std::string remap_error = op.remapping.consistency_error();
        if (!remap_error.empty() || !op.remapping.is_valid())
            return fail("remap block inconsistent");
        if (m != op.remapping.num_neighbours())
            return fail("operation neighbour count");
        // A removal must name an original vertex that was not removed before, an addition the next
        // number after the input's: with V = 100 the first is 100 and the second 101. The vertex
        // table checked below rests on this numbering.
        if (op.remapping.operation_is_remove()) {
            if (op.index < 0 || op.index >= V || removed[op.index])
                return fail("removed vertex out of range");
            removed[op.index] = 1;
            ++removals;
        } else {
            if (op.index != V + additions)
                return fail("added vertex number");
            ++additions;
        }
    }
    // The upper limit for neighbours is known only when the additions have been counted, hence a
    // second pass over the operations.
    const int total = V + additions;
    for (const Operation& op : operations)
        for (int x : op.neighbours)
            if (x < 0 || x >= total || x == op.index)
                return fail("operation neighbour out of range");
    // 100 vertices with 40 removals and no additions need a table of 60 entries.
    if (N != V - removals + additions)
        return fail("vertex table size");
    // Entries must be distinct, in range and not removed. Together with the exact size this means
    // that every surviving vertex occurs once, so the inverse gives each of them a number.
    std::vector<char> seen(total, 0);
    for (int x : table) {
        if (x < 0 || x >= total || seen[x] || (x < V && removed[x]))
            return fail("vertex table entry out of range");
        seen[x] = 1;
    }
    if (num_lists != total)
        return fail("vertex operation list count");
    // The numbers in a list must rise strictly, as record_operation produces them, so an operation
    // cannot be listed twice for one vertex.
    for (const auto& list : lists)
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] < 0 || list[i] >= K || (i > 0 && list[i] <= list[i - 1]))
                return fail("operation number out of range");
    // Nothing is rejected from here on, so the record changes as a whole. The inverse is rebuilt
    // last because it reads the new table.
    _dst_vertex_index_to_original_index = std::move(table);
    _vertex_operations = std::move(lists);
    _operations = std::move(operations);
    rebuild_original_to_dst();
    return true;
}

} // namespace RTK
