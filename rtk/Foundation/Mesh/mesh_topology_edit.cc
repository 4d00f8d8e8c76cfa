// RTK::MeshTopology: local edits (edge split, triangle split, vertex removal) that repair only the fans of
// the touched vertices, and the compaction that renumbers everything in one pass.
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

using CornerMap = std::map<int, std::vector<MeshTopology::FaceCorner>>;

// Appends a face with its per-face entries (kept aligned with the face list) and adds its corners to
// the touched vertices' corner lists.
void MeshTopology::append_new_face(const std::vector<int>& vertices, const int* normals, const int* uvs,
                                   int smoothing_group, int group, int object, bool /*has_attribute_values*/,
                                   CornerMap& info)
{
    // The count taken before the push is the new face's index. It also serves below as the length
    // to which the optional lists are padded.
    const int face = num_faces();
    const int n = int(vertices.size());
    _faces.push_back(vertices);
    // Null normals still add an empty entry when the mesh has normal indices, so entry f keeps
    // belonging to face f. If the list was empty and normals are given, the resize first creates
    // empty entries for the earlier faces. The uv list below follows the same rule.
    if (!_normal_indices.empty() || normals) {
        _normal_indices.resize(face);
        _normal_indices.emplace_back(normals ? std::vector<int>(normals, normals + n) : std::vector<int>());
    }
    if (!_uv_indices.empty() || uvs) {
        _uv_indices.resize(face);
        _uv_indices.emplace_back(uvs ? std::vector<int>(uvs, uvs + n) : std::vector<int>());
    }
    // The three per-face label lists are optional. An empty one stays empty, so the value passed
    // in is stored only when the mesh already carries that list.
    if (!_face_smoothing_groups.empty())
        _face_smoothing_groups.push_back(smoothing_group);
    if (!_face_groups.empty())
        _face_groups.push_back(group);
    if (!_face_objects.empty())
        _face_objects.push_back(object);
    // Only the corner lists in info grow here; the fans in _vertices are untouched until the
    // caller rebuilds them. Callers must therefore put an entry in info for every vertex of the
    // face, even an empty one.
    for (int i = 0; i < n; ++i) {
        auto it = info.find(vertices[i]);
        RTK_CHECK(it != info.end(), "neighbour_vertex_info.find(vertex) != neighbour_vertex_info.end()");
        if (it != info.end())
            it->second.push_back(FaceCorner{vertices[NumericUtils::next_wrap(i, n)], vertices[NumericUtils::prev_wrap(i, n)], face});
    }
}

// Fills the neighbour slots of faces from first_new_face on by reading the vertex fans, so the
// fans must be rebuilt before this runs. Slot k belongs to the edge from corner k to the next
// corner, and -1 means no face lies across it.
void MeshTopology::extend_face_neighbours(int first_new_face)
{
    if (_face_neighbours.empty())
        return;
    _face_neighbours.resize(num_faces());
    for (int f = first_new_face; f < num_faces(); ++f) {
        std::vector<int>& list = _face_neighbours[f];
        list.assign(3, -1);
        const std::vector<int>& face = _faces[f];
        const int n = int(face.size());
        for (int k = 0; k < std::min(n, 3); ++k) {
            const int a = face[k], b = face[NumericUtils::next_wrap(k, n)];
            if (a == b)
                continue;
            const std::vector<NeighbourInfo>& fan = _vertices[a].neighbours;
            for (int i = 0; i < int(fan.size()); ++i)
                if (fan[i].vertex == b && fan[i].face == f) {
                    // In a's fan, the entry naming b with face f has f after b, so the face of the
                    // entry before it lies on the other side of edge a-b. At position 0 this wraps
                    // to the last entry, which in a single open fan is the boundary end and gives
                    // -1.
                    list[k] = fan[i == 0 ? int(fan.size()) - 1 : i - 1].face;
                    break;
                }
        }
    }
}

// Splits edge p-q at w by deleting the faces on its two sides and fanning each one out from w. w
// must already be an index into _vertices, and its fan is rebuilt from the new triangles alone.
// Nothing changes if q is not in p's fan.
void MeshTopology::split_edge(int w, int p, int q)
{
    std::vector<NeighbourInfo>& pfan = _vertices[p].neighbours;
    int n = 0;
    while (n < int(pfan.size()) && pfan[n].vertex != q)
        ++n;
    RTK_CHECK(n < int(pfan.size()), "n < num_vertex_neighbours");
    if (n >= int(pfan.size()))
        return;
    // The entry for q carries the face after q and the entry before it carries the face ahead of
    // q. With p's fan as (a, face 5), (q, face 7), (b, -1), face_a is 7 and face_b is 5.
    const int face_a = pfan[n].face;
    int face_b = pfan[n == 0 ? int(pfan.size()) - 1 : n - 1].face;
    // Both sides can give the same value, for instance when the fan has one entry and wraps onto
    // itself. Clearing face_b keeps that face from being deleted and refilled twice.
    if (face_b == face_a)
        face_b = -1;
    // Entries between p and q that name the two split faces (or none) go; entries of further faces on a
    // non-manifold edge stay, so those faces keep their place in the fans.
    auto drop = [&](std::vector<NeighbourInfo>& fan, int other) {
        fan.erase(std::remove_if(fan.begin(), fan.end(),
                                 [&](const NeighbourInfo& e) {
                                     return e.vertex == other && (e.face == face_a || e.face == face_b || e.face < 0);
                                 }),
                  fan.end());
    };
    drop(_vertices[p].neighbours, q);
    drop(_vertices[q].neighbours, p);
    // The corner lists are copied before the faces are deleted, because the new triangles and the
    // list of touched vertices are built from them.
    const std::vector<int> corners_a = face_a >= 0 ? _faces[face_a] : std::vector<int>();
    const std::vector<int> corners_b = face_b >= 0 ? _faces[face_b] : std::vector<int>();
    if (face_a >= 0)
        delete_face(face_a);
    if (face_b >= 0)
        delete_face(face_b);
    // Adjacent faces share p and q, so vertices from the second face are added only if new.
    // rebuild_vertex_fans handles its vertices in parallel, and a repeated one could have two
    // tasks writing the same record.
    std::vector<int> touched(corners_a);
    for (int v : corners_b)
        if (std::find(touched.begin(), touched.end(), v) == touched.end())
            touched.push_back(v);
    CornerMap info;
    for (int v : touched)
        info[v] = vertex_face_corners(v);
    // Creates an empty corner list for w, which append_new_face needs to find before it can add
    // corners.
    info[w];
    const int first_new = num_faces();
    // Where the mesh has normal or uv indices, each new corner gets index 0. Otherwise a null
    // pointer is passed, so append_new_face does not start a list the mesh lacks.
    const int zeros[3] = {0, 0, 0};
    auto fan_out = [&](const std::vector<int>& poly, int start_vertex) {
        const int m = int(poly.size());
        if (m == 0)
            return;
        int start = 0;
        while (start < m && poly[start] != start_vertex)
            ++start;
        if (start == m)
            return;
        // Walks the polygon from start_vertex and makes m - 1 triangles, leaving out the edge that
        // closes back to the start, which is the split edge. For face_a = (p, q, r) started at q
        // this gives (w, q, r) and (w, r, p), with the winding unchanged.
        for (int t = 0; t <= m - 2; ++t)
            append_new_face({w, poly[(start + t) % m], poly[(start + t + 1) % m]}, _normal_indices.empty() ? nullptr : zeros,
                            _uv_indices.empty() ? nullptr : zeros, -1, -1, -1, false, info);
    };
    fan_out(corners_a, q);
    fan_out(corners_b, p);
    invalidate();
    // Pairs are stored with the smaller index first, so each lookup must order them the same way.
    // With p = 7, q = 3 and w = 12, {3, 7} is replaced by {7, 12} and {3, 12}. This comes before
    // the fan rebuild, which reads the set to find hard-edge positions.
    if (_hard_edges.erase({std::min(p, q), std::max(p, q)})) {
        _hard_edges.insert({std::min(w, p), std::max(w, p)});
        _hard_edges.insert({std::min(w, q), std::max(w, q)});
    }
    if (_maintain_vertex_neighbours) {
        touched.push_back(w);
        rebuild_vertex_fans(touched, info);
        // The touched fans have just been repaired, so setting the flag spares a full pass in
        // update_vertex_neighbours.
        _vertex_neighbours_up_to_date = true;
    }
    extend_face_neighbours(first_new);
}

// Replaces a triangle by three that meet at w. Face (4, 5, 6) with w = 9 becomes (9, 4, 5), (9, 5,
// 6) and (9, 6, 4), so every old edge keeps its direction. A face that does not have three corners
// is left alone.
void MeshTopology::split_triangle(int w, int face)
{
    RTK_CHECK(face_size(face) == 3, "face_size(face) == 3");
    if (face_size(face) != 3)
        return;
    const std::vector<int> t = _faces[face];
    delete_face(face);
    CornerMap info;
    for (int v : t)
        info[v] = vertex_face_corners(v);
    info[w];
    const int first_new = num_faces();
    const int zeros[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        append_new_face({w, t[i], t[(i + 1) % 3]}, _normal_indices.empty() ? nullptr : zeros,
                        _uv_indices.empty() ? nullptr : zeros, -1, -1, -1, false, info);
    invalidate();
    if (_maintain_vertex_neighbours) {
        for (int v : {t[0], t[1], t[2], w}) {
            Vertex& record = _vertices[v];
            record.num_open_fans = build_vertex_fan(info[v], record.neighbours, record.num_closed_fans);
            // No edge disappears in this split, so _hard_edges needs no change. The stored
            // hard-edge values are positions in the fan, though, and those can shift when the fan
            // is rebuilt.
            update_vertex_hard_edges(v);
        }
        _vertex_neighbours_up_to_date = true;
    }
    extend_face_neighbours(first_new);
}

// Removes v and fills the hole with the caller's triangles. These may name only neighbours of v,
// because append_new_face looks each vertex up in corner lists gathered from that ring.
void MeshTopology::remove_vertex(int v, const std::vector<std::array<int, 3>>& triangulation,
                                 const std::vector<std::array<int, 3>>& normal_indices,
                                 const std::vector<std::array<int, 3>>& uv_indices, const int* smoothing_groups,
                                 const int* groups, const int* objects)
{
    // A copy is kept because the hard-edge positions of v are translated through it near the end,
    // after the mesh has been edited.
    const std::vector<NeighbourInfo> fan = _vertices[v].neighbours;
    const int k = int(fan.size());
    RTK_CHECK(k - 2 == int(triangulation.size()), "num_neighbours-2 == size(triangulation)");
    // A hole bounded by k neighbours takes k - 2 triangles, so six neighbours need four. This test
    // and the two size tests below come before the first edit, so a mismatch leaves the mesh as it
    // was.
    if (k - 2 != int(triangulation.size()) || k < 2)
        return;
    if (!normal_indices.empty() && normal_indices.size() != triangulation.size())
        return;
    if (!uv_indices.empty() && uv_indices.size() != triangulation.size())
        return;
    std::vector<int> ring;
    std::vector<int> faces;
    for (const NeighbourInfo& e : fan) {
        ring.push_back(e.vertex);
        if (e.face >= 0)
            faces.push_back(e.face);
    }
    for (int f : faces)
        if (face_size(f) > 0)
            delete_face(f);
    RTK_CHECK(_vertices[v].active, "_vertices[delete_vertex].active");
    _vertices[v].active = false;
    for (int u : ring) {
        std::vector<NeighbourInfo>& ufan = _vertices[u].neighbours;
        // Entries naming v go before the corners are collected, so no collected corner has v as
        // its next vertex.
        ufan.erase(std::remove_if(ufan.begin(), ufan.end(), [&](const NeighbourInfo& e) { return e.vertex == v; }), ufan.end());
    }
    CornerMap info;
    for (int u : ring)
        if (!info.count(u))
            info[u] = vertex_face_corners(u);
    for (size_t t = 0; t < triangulation.size(); ++t) {
        const int* normals = nullptr;
        const int* uvs = nullptr;
        if (!normal_indices.empty()) {
            RTK_CHECK(normal_indices[t][0] < num_normals(), "normal_indices[t][0] < num_normals()");
            RTK_CHECK(normal_indices[t][1] < num_normals(), "normal_indices[t][1] < num_normals()");
            RTK_CHECK(normal_indices[t][2] < num_normals(), "normal_indices[t][2] < num_normals()");
            normals = normal_indices[t].data();
        }
        if (!uv_indices.empty()) {
            RTK_CHECK(uv_indices[t][0] < num_uvs(), "uv_indices[t][0] < num_uvs()");
            RTK_CHECK(uv_indices[t][1] < num_uvs(), "uv_indices[t][1] < num_uvs()");
            RTK_CHECK(uv_indices[t][2] < num_uvs(), "uv_indices[t][2] < num_uvs()");
            uvs = uv_indices[t].data();
        }
        const std::array<int, 3>& tri = triangulation[t];
        append_new_face({tri[0], tri[1], tri[2]}, normals, uvs, smoothing_groups ? smoothing_groups[t] : -1,
                        groups ? groups[t] : -1, objects ? objects[t] : -1, true, info);
    }
    invalidate();
    std::vector<int> hard_neighbours;
    // The stored values are positions in v's fan, so they are turned into vertex numbers before
    // the pairs can be looked up.
    for (int position : _vertices[v].hard_edge_neighbours)
        if (position >= 0 && position < k)
            hard_neighbours.push_back(fan[position].vertex);
    for (int u : hard_neighbours)
        _hard_edges.erase({std::min(u, v), std::max(u, v)});
    // Exactly two hard edges form a crease running through v, and joining their far ends carries
    // it on. With v = 6 and neighbours 4 and 9, {4, 6} and {6, 9} give way to {4, 9}. With any
    // other number the hard edges at v simply go.
    if (hard_neighbours.size() == 2)
        _hard_edges.insert({std::min(hard_neighbours[0], hard_neighbours[1]), std::max(hard_neighbours[0], hard_neighbours[1])});
    if (_maintain_vertex_neighbours) {
        // The map's keys are unique even when the ring repeats a vertex, so each record is rebuilt
        // by one parallel task.
        std::vector<int> distinct;
        for (const auto& entry : info)
            distinct.push_back(entry.first);
        rebuild_vertex_fans(distinct, info);
        _vertex_neighbours_up_to_date = true;
    }
}

// Drops empty faces and every vertex, normal and uv that no remaining face uses, then renumbers
// what refers to them. The result counts removed faces and vertices only.
int MeshTopology::compact()
{
    const int old_faces = num_faces();
    // Maps old face numbers to new ones, with -1 for removed faces. For faces of 3, 0 and 3
    // corners it becomes 0, -1, 1. Since kept never passes f, the faces can be moved down in
    // place.
    std::vector<int> face_map(old_faces, -1);
    int kept = 0;
    for (int f = 0; f < old_faces; ++f) {
        if (_faces[f].empty())
            continue;
        face_map[f] = kept;
        if (kept != f) {
            _faces[kept] = std::move(_faces[f]);
            if (!_normal_indices.empty())
                _normal_indices[kept] = std::move(_normal_indices[f]);
            if (!_uv_indices.empty())
                _uv_indices[kept] = std::move(_uv_indices[f]);
            for (std::vector<int>* list : {&_face_smoothing_groups, &_face_groups, &_face_objects})
                if (!list->empty())
                    (*list)[kept] = (*list)[f];
        }
        ++kept;
    }
    const int removed_faces = old_faces - kept;
    _faces.resize(kept);
    if (!_normal_indices.empty())
        _normal_indices.resize(kept);
    if (!_uv_indices.empty())
        _uv_indices.resize(kept);
    for (std::vector<int>* list : {&_face_smoothing_groups, &_face_groups, &_face_objects})
        if (!list->empty())
            list->resize(kept);

    std::vector<char> used_vertex(num_vertices(), 0), used_normal(num_normals(), 0), used_uv(num_uvs(), 0);
    for (int f = 0; f < kept; ++f) {
        for (int v : _faces[f])
            used_vertex[v] = 1;
        if (!_normal_indices.empty())
            for (int i : _normal_indices[f])
                if (i >= 0 && i < num_normals())
                    used_normal[i] = 1;
        if (!_uv_indices.empty())
            for (int i : _uv_indices[f])
                if (i >= 0 && i < num_uvs())
                    used_uv[i] = 1;
    }
    int removed_vertices = 0;
    for (char used : used_vertex)
        removed_vertices += used ? 0 : 1;
    const int result = removed_faces + removed_vertices;
    // With no face or vertex to remove, the mesh keeps its numbering and the function stops, even
    // if some normals or uvs are unused.
    if (result == 0)
        return 0;
    invalidate();
    auto compact_list = [](auto& items, const std::vector<char>& used) {
        // Closes the gaps in place and returns the old-to-new map. Use flags 1, 0, 1 give the map
        // 0, -1, 1 and leave two items.
        std::vector<int> map(items.size(), -1);
        int next = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!used[i])
                continue;
            map[i] = next;
            if (int(i) != next)
                items[next] = std::move(items[i]);
            ++next;
        }
        items.resize(next);
        return map;
    };
    const std::vector<int> vertex_map = compact_list(_vertices, used_vertex);
    const std::vector<int> normal_map = compact_list(_normals, used_normal);
    const std::vector<int> uv_map = compact_list(_uvs, used_uv);
    for (int f = 0; f < kept; ++f) {
        // Every vertex named by a face was marked as used above, so this lookup cannot give -1.
        // Normal and uv indices were only marked when in range, so the others become -1.
        for (int& v : _faces[f])
            v = vertex_map[v];
        if (!_normal_indices.empty())
            for (int& i : _normal_indices[f])
                i = (i >= 0 && i < int(normal_map.size())) ? normal_map[i] : -1;
        if (!_uv_indices.empty())
            for (int& i : _uv_indices[f])
                i = (i >= 0 && i < int(uv_map.size())) ? uv_map[i] : -1;
    }
    // The moved records still hold old numbers. update_vertex_neighbours returns early when fans
    // are not maintained, so the stored entries are renumbered here rather than left to a rebuild.
    for (Vertex& record : _vertices)
        for (NeighbourInfo& e : record.neighbours) {
            e.vertex = (e.vertex >= 0 && e.vertex < int(vertex_map.size())) ? vertex_map[e.vertex] : -1;
            if (e.face >= 0)
                e.face = e.face < old_faces ? face_map[e.face] : -1;
        }
    _face_neighbours.clear();
    EdgeSet renumbered;
    for (const auto& [a, b] : _hard_edges) {
        // A hard edge survives only if both its ends do. The set must be renumbered before
        // update_vertex_neighbours runs, because that call matches it against the new fans.
        if (a < 0 || b < 0 || a >= int(vertex_map.size()) || b >= int(vertex_map.size()))
            continue;
        const int na = vertex_map[a], nb = vertex_map[b];
        if (na >= 0 && nb >= 0)
            renumbered.insert({std::min(na, nb), std::max(na, nb)});
    }
    _hard_edges = std::move(renumbered);
    update_vertex_neighbours();
    _num_deleted_faces = 0;
    return result;
}

} // namespace RTK
