// RTK::MeshTopology: derived meshes (subdivision, triangulated copy, face extraction), the sphere, and
// reading and writing OBJ files.
#include "Foundation/Geometry/triangulator.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/Mesh/mesh_utils.hh"
#include "Foundation/Mesh/obj_reader.hh"
#include "Foundation/Mesh/obj_writer.hh"
#include "Foundation/message.hh"

#include <algorithm>

namespace RTK {

// Adds one triangle through add_face after settling its normal and uv lists separately, so a
// triangle may carry normals without uvs or the reverse. subdivide() and triangulated() emit their
// triangles through here.
void MeshTopology::add_triangle(int v0, int v1, int v2, int n0, int n1, int n2, int uv0, int uv1, int uv2,
                                int smoothing_group, int group, int object)
{
    // A triangle has three normal indices or none; a mix such as (4, -1, 6) fails this check. The
    // next check holds uvs to the same rule.
    RTK_CHECK((n0 >= 0) == (n1 >= 0) && (n1 >= 0) == (n2 >= 0) && (n2 >= 0) == (n0 >= 0),
              "(n0 >= 0) == (n1 >= 0) && (n1 >= 0) == (n2 >= 0) && (n2 >= 0) == (n0 >= 0)");
    RTK_CHECK((uv0 >= 0) == (uv1 >= 0) && (uv1 >= 0) == (uv2 >= 0) && (uv2 >= 0) == (uv0 >= 0),
              "(uv0 >= 0) == (uv1 >= 0) && (uv1 >= 0) == (uv2 >= 0) && (uv2 >= 0) == (uv0 >= 0)");
    const int vertices[3] = {v0, v1, v2};
    int normals[3] = {n0, n1, n2};
    int uvs[3] = {uv0, uv1, uv2};
    // With index lists present a missing index becomes 0 (when that element exists); without lists the
    // triangle gets lists only when it has indices.
    auto decide = [](int* idx, bool has_lists, int count) -> const int* {
        if (has_lists) {
            // When the mesh has lists but no elements, the -1 entries stay, because index 0 would
            // name nothing. Otherwise (-1, -1, -1) becomes (0, 0, 0), unlike a direct add_face
            // without indices, which stores -1.
            if (count > 0)
                for (int i = 0; i < 3; ++i)
                    idx[i] = std::max(idx[i], 0);
            return idx;
        }
        return (idx[0] >= 0 && idx[1] >= 0 && idx[2] >= 0) ? idx : nullptr;
    };
    const int* n = decide(normals, !_normal_indices.empty(), num_normals());
    const int* u = decide(uvs, !_uv_indices.empty(), num_uvs());
    add_face(3, vertices, n, u, smoothing_group, group, object);
}

// Splits each triangle into n * n triangles and each quad into n * n quads, where n is
// num_segments raised to at least 1. Edge points are created once per edge and shared by the faces
// on it, so neighbouring faces stay joined. The result carries positions and faces only: no
// normals, uvs, attributes, names or hard edges. Every face must have three or four corners.
MeshTopology MeshTopology::subdivide(int num_segments) const
{
    const int n = std::max(1, num_segments);
    MeshTopology r;
    // Fan upkeep stays off while faces are added, so the fans are built once at the end instead of
    // being repaired after each face.
    r.set_maintain_vertex_neighbours(false);
    // All source vertices are copied first and in order, so a source index names the same vertex
    // in r and face corners can go into the grid unchanged.
    for (int v = 0; v < num_vertices(); ++v)
        r.add_vertex(vertex(v));
    // Maps an edge, keyed (smaller, larger), to the indices in r of its n - 1 inner points,
    // ordered from the smaller vertex to the larger. With n = 1 the lists are empty.
    std::map<std::pair<int, int>, std::vector<int>> cache;
    auto edge_samples = [&](int a, int b) {
        const std::pair<int, int> key(std::min(a, b), std::max(a, b));
        // A second face on the same edge must reuse the stored points; adding them again would
        // leave coincident but separate vertices along the seam.
        auto it = cache.find(key);
        if (it != cache.end())
            return;
        std::vector<int> list;
        const GePoint3<float>& p0 = vertex(key.first);
        const GePoint3<float>& p1 = vertex(key.second);
        for (int i = 1; i <= n - 1; ++i) {
            const double t = double(i) / n;
            const float w0 = float(1 - t), w1 = float(t);
            list.push_back(r.add_vertex(p0 * w0 + p1 * w1));
        }
        cache.emplace(key, std::move(list));
    };
    // Sample s (1 .. n-1) of the directed edge a -> b, at parameter s / n from a.
    auto edge_sample = [&](int a, int b, int s) {
        RTK_CHECK(1 <= s && s < n, "1 <= sample && sample < num_segments");
        const std::vector<int>& list = cache.at({std::min(a, b), std::max(a, b)});
        // The list runs from the smaller vertex, so a descending edge reads it backwards. With n =
        // 4, a = 7, b = 2 and s = 1 this takes list[2], which lies at 3/4 from vertex 2 and so at
        // 1/4 from vertex 7.
        return a < b ? list[s - 1] : list[n - 1 - s];
    };
    // Adds a new vertex on every call, without a cache. That suits points strictly inside a face,
    // which no other face shares.
    auto interpolate = [&](const double* w, const int* corners, int count) {
        double x = 0, y = 0, z = 0;
        for (int i = 0; i < count; ++i) {
            x += w[i] * vertex(corners[i]).x;
            y += w[i] * vertex(corners[i]).y;
            z += w[i] * vertex(corners[i]).z;
        }
        return r.add_vertex(GePoint3<float>(float(x), float(y), float(z)));
    };
    // One grid serves all faces. A triangle fills and reads only the cells with j + k <= n, so
    // values left in the other cells by an earlier face do no harm.
    std::vector<int> grid((n + 1) * (n + 1), -1);
    auto g = [&](int j, int k) -> int& { return grid[j * (n + 1) + k]; };
    for (int f = 0; f < num_faces(); ++f) {
        const std::vector<int>& face = _faces[f];
        if (face.size() == 3) {
            const int f0 = face[0], f1 = face[1], f2 = face[2];
            edge_samples(f0, f1);
            edge_samples(f1, f2);
            edge_samples(f0, f2);
            // j counts steps from f0 towards f1 and k steps from f0 towards f2; the line j + k ==
            // n is the edge f1 to f2. Corners are tested before edges because edge_sample accepts
            // only 1 .. n-1, and at a corner the edge branches would ask for sample 0 or n.
            for (int j = 0; j <= n; ++j)
                for (int k = 0; k <= n - j; ++k) {
                    if (j == 0 && k == 0)
                        g(j, k) = f0;
                    else if (j == n && k == 0)
                        g(j, k) = f1;
                    else if (j == 0 && k == n)
                        g(j, k) = f2;
                    else if (k == 0)
                        g(j, k) = edge_sample(f0, f1, j);
                    else if (j + k == n)
                        g(j, k) = edge_sample(f1, f2, k);
                    else if (j == 0)
                        g(j, k) = edge_sample(f0, f2, k);
                    else {
                        // Barycentric weights of f0, f1 and f2, which sum to 1. With n = 3 the
                        // only inner point is j = k = 1, with weight 1/3 for each corner.
                        const double w[3] = {1 - double(j) / n - double(k) / n, double(j) / n, double(k) / n};
                        const int c[3] = {f0, f1, f2};
                        g(j, k) = interpolate(w, c, 3);
                    }
                }
            for (int j = 0; j <= n - 1; ++j)
                for (int k = 0; k <= n - 1 - j; ++k) {
                    r.add_triangle(g(j, k), g(j + 1, k), g(j, k + 1));
                    // The second triangle fills the gap between neighbouring first ones and is
                    // left out at the edge j + k == n, where its far corner would fall outside the
                    // face. For n = 3 this gives 6 + 3 = 9 triangles. Both corner orders keep the
                    // winding of the source face.
                    if (k < n - 1 - j)
                        r.add_triangle(g(j + 1, k), g(j + 1, k + 1), g(j, k + 1));
                }
        } else if (face.size() == 4) {
            const int f0 = face[0], f1 = face[1], f2 = face[2], f3 = face[3];
            edge_samples(f0, f1);
            edge_samples(f1, f2);
            // The edge is named f3 to f2, against the face's own order, to match the grid below,
            // where j grows from f3 to f2 along k == n. The cache key ignores direction, so a
            // neighbouring face still finds the same points.
            edge_samples(f3, f2);
            edge_samples(f0, f3);
            for (int j = 0; j <= n; ++j)
                for (int k = 0; k <= n; ++k) {
                    if (j == 0 && k == 0)
                        g(j, k) = f0;
                    else if (j == n && k == 0)
                        g(j, k) = f1;
                    else if (j == n && k == n)
                        g(j, k) = f2;
                    else if (j == 0 && k == n)
                        g(j, k) = f3;
                    else if (k == 0)
                        g(j, k) = edge_sample(f0, f1, j);
                    else if (j == n)
                        g(j, k) = edge_sample(f1, f2, k);
                    else if (k == n)
                        g(j, k) = edge_sample(f3, f2, j);
                    else if (j == 0)
                        g(j, k) = edge_sample(f0, f3, k);
                    else {
                        const double u = double(j) / n, v = double(k) / n;
                        // Bilinear weights for f0 to f3, which sum to 1. With n = 2 the centre has
                        // u = v = 0.5 and takes 0.25 of each corner.
                        const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
                        const int c[4] = {f0, f1, f2, f3};
                        g(j, k) = interpolate(w, c, 4);
                    }
                }
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k) {
                    const int quad[4] = {g(j, k), g(j + 1, k), g(j + 1, k + 1), g(j, k + 1)};
                    r.add_face(4, quad);
                }
        } else {
            // Any other corner count fails here, including the empty list of a deleted face, so
            // run compact() on a mesh with deleted faces first.
            RTK_CHECK(false, "false");
        }
    }
    // Maintenance must be on before the update, since update_vertex_neighbours() rebuilds nothing
    // while it is off.
    r.set_maintain_vertex_neighbours(true);
    r.update_vertex_neighbours();
    return r;
}

// Returns a plain copy when all faces are triangles already. Otherwise it builds a new mesh with
// the same vertex, normal and uv numbering, in which each triangle inherits the smoothing group,
// group and object of its face. On that path pass-through lines are not carried over.
MeshTopology MeshTopology::triangulated() const
{
    if (is_triangle_mesh())
        return *this;
    MeshTopology r;
    r.set_maintain_vertex_neighbours(false);
    for (int v = 0; v < num_vertices(); ++v)
        r.add_vertex(vertex(v));
    r._normals = _normals;
    r._uvs = _uvs;
    r._group_names = _group_names;
    r._object_names = _object_names;
    // Hard edges are vertex pairs, so they hold in r unchanged because the vertices keep their
    // indices.
    for (const auto& edge : _hard_edges)
        r.add_hard_edge(edge);
    Triangulator triangulator;
    // Starts with every face edge and gains the edges of each face's triangles, so the
    // triangulator is shown the diagonals already used by earlier faces. The outcome can therefore
    // depend on face order.
    EdgeSet edge_set = edges();
    std::vector<FaceTriangle> triangles;
    for (int f = 0; f < num_faces(); ++f) {
        const int t = triangulator.triangulate_face(*this, f, edge_set, triangles);
        add_triangle_edges(f, t, triangles.data(), edge_set);
        for (int i = 0; i < t; ++i) {
            int v[3], nidx[3], uidx[3];
            for (int c = 0; c < 3; ++c) {
                // A triangle holds corner positions within the face, not vertex indices. The same
                // position picks the vertex, the normal and the uv, which keeps per-corner normals
                // and uvs intact across seams.
                const int corner = triangles[i][c];
                v[c] = _faces[f][corner];
                nidx[c] = num_normals() > 0 ? face_normal_index(f, corner) : -1;
                uidx[c] = num_uvs() > 0 ? face_uv_index(f, corner) : -1;
            }
            r.add_triangle(v[0], v[1], v[2], nidx[0], nidx[1], nidx[2], uidx[0], uidx[1], uidx[2], face_smoothing_group(f),
                           face_group(f), face_object(f));
        }
    }
    r.set_maintain_vertex_neighbours(true);
    r.update_vertex_neighbours();
    return r;
}

// Builds a mesh from the listed faces with only the vertices, normals and uvs they use, numbered
// in order of first use. Faces come out in ascending source order whatever the order of the list,
// and a face listed twice is added twice. Hard edges are not carried over.
MeshTopology MeshTopology::extract_faces(int count, const int* faces, std::vector<int>* vertex_map) const
{
    MeshTopology r;
    r.set_maintain_vertex_neighbours(false);
    r._group_names = _group_names;
    r._object_names = _object_names;
    std::vector<int> sorted(faces, faces + std::max(count, 0));
    // Ascending order lets the pass-through lines be merged in one forward pass, which relies on
    // those lines being ordered by face as well.
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> local_map;
    std::vector<int>& vmap = vertex_map ? *vertex_map : local_map;
    // Any earlier content of the caller's map is replaced. Afterwards it has one entry per source
    // vertex: the new index, or -1 for a vertex that no extracted face uses.
    vmap.assign(num_vertices(), -1);
    std::vector<int> nmap(num_normals(), -1), umap(num_uvs(), -1);
    size_t next_line = 0;
    std::vector<int> vs, ns, us;
    for (int m : sorted) {
        // Lines before skipped faces move to the next extracted face. With lines at faces 0 and 4
        // and only face 5 extracted, both end up before new face 0. Lines beyond the last
        // extracted face are dropped.
        while (next_line < _pass_through_lines.size() && _pass_through_lines[next_line].face <= m) {
            r.add_pass_through_line(_pass_through_lines[next_line].text.c_str(), r.num_faces());
            ++next_line;
        }
        const std::vector<int>& face = _faces[m];
        vs.clear();
        ns.clear();
        us.clear();
        for (int c = 0; c < int(face.size()); ++c) {
            const int v = face[c];
            if (vmap[v] < 0)
                vmap[v] = r.add_vertex(vertex(v));
            vs.push_back(vmap[v]);
            if (num_normals() > 0) {
                const int i = face_normal_index(m, c);
                if (i >= 0 && i < num_normals()) {
                    if (nmap[i] < 0)
                        nmap[i] = r.add_normal(_normals[i]);
                    ns.push_back(nmap[i]);
                } else {
                    // A missing or out-of-range index still adds an entry, because ns must stay
                    // parallel to vs for add_face.
                    ns.push_back(-1);
                }
            }
            if (num_uvs() > 0) {
                const int i = face_uv_index(m, c);
                if (i >= 0 && i < num_uvs()) {
                    if (umap[i] < 0)
                        umap[i] = r.add_uv(_uvs[i]);
                    us.push_back(umap[i]);
                } else {
                    us.push_back(-1);
                }
            }
        }
        r.add_face(int(vs.size()), vs.data(), num_normals() > 0 ? ns.data() : nullptr, num_uvs() > 0 ? us.data() : nullptr,
                   face_smoothing_group(m), face_group(m), face_object(m));
    }
    r.set_maintain_vertex_neighbours(true);
    r.update_vertex_neighbours();
    return r;
}

// Appends a generated sphere to whatever the mesh already holds, without normals, uvs or
// attributes.
void MeshTopology::add_sphere(const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z,
                              int segments, bool triangles_only)
{
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    generate_sphere(points, faces, centre, radius_x, radius_y, radius_z, segments, triangles_only);
    // Must be read before the points are added: the generated faces count from 0 within their own
    // points, so with 8 existing vertices their index 0 becomes 8.
    const int base = num_vertices();
    for (const GePoint3<float>& p : points)
        add_vertex(p);
    for (std::vector<int>& face : faces) {
        for (int& v : face)
            v += base;
        add_face(int(face.size()), face.data());
    }
    update_vertex_neighbours();
}

// Replaces the geometry with the content of the file, which the reader delivers through callbacks.
// After a failed read the mesh keeps the elements accepted up to that point.
bool MeshTopology::read_obj(const char* path)
{
    clear();
    // The caller's setting is put back after the read, whether or not it succeeded, so the fans
    // are built once for all faces read.
    const bool maintain = _maintain_vertex_neighbours;
    _maintain_vertex_neighbours = false;
    ObjReader reader;
    reader.vertex_callback = [this](float x, float y, float z) { add_vertex(GePoint3<float>(x, y, z)); };
    reader.normal_callback = [this](float x, float y, float z) { add_normal(GePoint3<float>(x, y, z)); };
    reader.uv_callback = [this](float u, float v) { add_uv(GePoint2<float>(u, v)); };
    // num_faces() is the index the next face will get, so the line is recorded as standing before
    // that face.
    reader.text_line_callback = [this](const std::string& line) { add_pass_through_line(line.c_str(), num_faces()); };
    reader.group_callback = [this](const char* name) { return group_index(name); };
    reader.object_callback = [this](const char* name) { return object_index(name); };
    // Reserves room on top of the present sizes to save reallocations; the element counts do not
    // change.
    reader.size_hint_callback = [this](int vertices, int normals, int uvs, int faces) {
        _vertices.reserve(_vertices.size() + size_t(vertices));
        _normals.reserve(_normals.size() + size_t(normals));
        _uvs.reserve(_uvs.size() + size_t(uvs));
        _faces.reserve(_faces.size() + size_t(faces));
    };
    reader.face_callback = [this, &reader](int count, const int* vertices, const int* uvs, const int* normals,
                                           int smoothing_group, int group, int object) {
        // The reader hands over the numbers as written; a face may only name elements read before it.
        auto check = [&](const int* indices, int limit, const char* what) {
            // A null list means the face has no such indices, which is valid.
            if (!indices)
                return true;
            for (int i = 0; i < count; ++i)
                if (indices[i] < 0 || indices[i] >= limit) {
                    // Indices are 0-based here and the message counts from 1 as the file does:
                    // with 8 vertices read, index 8 is reported as number 9 outside 1..8.
                    Message::error("Error in line %d: face %s number %d is outside 1..%d\n", reader.line_number(), what,
                                   indices[i] + 1, limit);
                    return false;
                }
            return true;
        };
        if (!check(vertices, num_vertices(), "vertex") || !check(uvs, num_uvs(), "texture coordinate") ||
            !check(normals, num_normals(), "normal")) {
            reader.stop();
            return;
        }
        // The callback receives uvs before normals while add_face takes normals first, so the two
        // swap places here.
        add_face(count, vertices, normals, uvs, smoothing_group, group, object);
    };
    const bool ok = reader.read(path);
    if (maintain) {
        _maintain_vertex_neighbours = true;
        update_vertex_neighbours();
    }
    return ok;
}

// Hands the writer callbacks that fetch each element on demand, so no second copy of the mesh is
// built. Indices are written as they stand, without compacting first.
bool MeshTopology::write_obj(const char* path, bool with_normals, int precision) const
{
    ObjWriter writer;
    writer.vertex_callback = [this](int i) { return vertex(i); };
    writer.normal_callback = [this](int i) { return _normals[i]; };
    writer.uv_callback = [this](int i) { return _uvs[i]; };
    writer.annotation_callback = [](int) { return 1.0; };
    writer.text_line_callback = [this](int i, std::string& text) {
        text = _pass_through_lines[i].text;
        return _pass_through_lines[i].face;
    };
    writer.group_name_callback = [this](int i) -> const char* {
        // Index -1 (no group) and indices beyond the name list give a null name instead of reading
        // outside the vector.
        return i >= 0 && i < int(_group_names.size()) ? _group_names[i].c_str() : nullptr;
    };
    writer.object_name_callback = [this](int i) -> const char* {
        return i >= 0 && i < int(_object_names.size()) ? _object_names[i].c_str() : nullptr;
    };
    writer.face_size_callback = [this](int f) { return face_size(f); };
    writer.face_vertex_callback = [this](int f, int c) { return face_vertex_index(f, c); };
    writer.face_normal_callback = [this](int f, int c) { return face_normal_index(f, c); };
    writer.face_uv_callback = [this](int f, int c) { return face_uv_index(f, c); };
    writer.face_smoothing_group_callback = [this](int f) { return face_smoothing_group(f); };
    writer.face_group_callback = [this](int f) { return face_group(f); };
    writer.face_object_callback = [this](int f) { return face_object(f); };
    // Without with_normals the writer is told there are no normals. The face count includes
    // deleted faces, for which the size callback returns 0.
    return writer.write(path, precision, num_vertices(), with_normals ? num_normals() : 0, 0, num_uvs(),
                        int(_pass_through_lines.size()), num_faces());
}

} // namespace RTK
