/*
 * Builds UV spheres, finds the edges where face labels change, computes area-weighted vertex
 * normals, and turns flat engine triangle lists into a MeshTopology. The sphere code works in two
 * steps: sphere_rings lays out unit points ring by ring, and make_sphere scales and moves them and
 * derives the faces from the ring layout alone, so both must agree on the number of points per
 * ring. The label search is general, and the smoothing group version just supplies its labels. The
 * mesh readers here leave their source mesh unchanged.
 */
#include "Foundation/Mesh/mesh_utils.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>
#include <map>

namespace MeshUtils {

// With segments = 8 there are 4 bands and rings of 1, 8, 8, 8 and 1 points at heights -1, -0.707,
// 0, 0.707 and 1. Fewer than 3 segments are raised to 3, and there are at least 2 bands, so one
// full ring lies between the poles.
std::vector<std::vector<GePoint3<float>>> sphere_rings(int segments)
{
    const int s = std::max(3, segments);
    const int n = std::max(2, s / 2);
    const double pi = 3.141592653589793, half_pi = 1.5707963267948966;
    std::vector<std::vector<GePoint3<float>>> rings(n + 1);
    for (int i = 0; i <= n; ++i) {
        const int c = (i == 0 || i == n) ? 1 : s;
        const double z = std::sin(i * pi / n - half_pi);
        // The clamp keeps rounding from putting a tiny negative number under the root.
        const double rho = std::sqrt(std::max(0.0, 1 - z * z));
        for (int j = 0; j < c; ++j) {
            const double a = (double(j) / double(c)) * pi * 2;
            rings[i].emplace_back(float(std::cos(a) * rho), float(std::sin(a) * rho), float(z));
        }
    }
    // Sets the poles exactly on the axis, free of rounding from the sine and cosine.
    rings[0][0] = GePoint3<float>(0, 0, -1);
    rings[n][0] = GePoint3<float>(0, 0, 1);
    return rings;
}

// Vertex 0 is the south pole, ring r starts at 1 + (r - 1) * s, and the north pole comes last. For
// 8 segments the rings start at 1, 9 and 17 and the north pole is 25.
void make_sphere(const GePoint3<float>& centre, double rx, double ry, double rz, int segments, bool triangles,
                 std::vector<GePoint3<float>>& vertices, std::vector<std::vector<int>>& faces)
{
    vertices.clear();
    faces.clear();
    const auto rings = sphere_rings(segments);
    // Must repeat the clamp in sphere_rings, since the index arithmetic below relies on that ring
    // size.
    const int s = std::max(3, segments);
    const int n = int(rings.size()) - 1;
    for (const auto& ring : rings)
        for (const GePoint3<float>& p : ring)
            vertices.emplace_back(centre.x + float(p.x * rx), centre.y + float(p.y * ry), centre.z + float(p.z * rz));
    for (int i = 1; i <= s; ++i)
        faces.push_back({0, i % s + 1, i});
    for (int r = 1; r <= n - 2; ++r) {
        const int l = (r - 1) * s;
        for (int t = l + 1; t <= l + s; ++t) {
            // Closes the ring: with s = 8 and r = 1, the last t = 8 pairs with t2 = 1, and the
            // points above them are 16 and 9.
            const int t2 = (t == l + s) ? l + 1 : t + 1;
            const int u = t + s, u2 = t2 + s;
            if (triangles) {
                faces.push_back({t, t2, u2});
                faces.push_back({t, u2, u});
            } else {
                faces.push_back({t, t2, u2, u});
            }
        }
    }
    // Offset of the last full ring. With only 2 bands it is 0, so both pole fans share the single
    // ring and the loop over middle bands does not run.
    const int l = (n - 2) * s;
    const int north = 1 + (n - 1) * s;
    for (int m = 1; m <= s; ++m)
        faces.push_back({north, l + m, l + m % s + 1});
}

// The first face on an edge stores its label; a later face with another label replaces it by
// EDGE_IS_BOUNDARY, which no further face can undo. An edge with one face is not reported.
// `labels` needs an entry for every face, and the ascending order comes from the map.
std::vector<std::array<int, 2>> label_boundary_edges(const RTK::MeshTopology& mesh, const std::vector<int>& labels)
{
    std::map<std::pair<int, int>, int> edge_labels;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const int face_label = labels[f];
        // A face carrying the marker value itself would make all its edges look like boundaries.
        RTK_CHECK(face_label != EDGE_IS_BOUNDARY, "face_label != EDGE_IS_BOUNDARY");
        const int n = mesh.face_size(f);
        for (int k = 0; k < n; ++k) {
            const int a = mesh.face_vertex_index(f, k), b = mesh.face_vertex_index(f, (k + 1) % n);
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            auto [it, inserted] = edge_labels.emplace(key, face_label);
            if (!inserted && it->second != face_label)
                it->second = EDGE_IS_BOUNDARY;
        }
    }
    std::vector<std::array<int, 2>> result;
    for (const auto& [key, label] : edge_labels)
        if (label == EDGE_IS_BOUNDARY)
            result.push_back({key.first, key.second});
    return result;
}

std::vector<std::array<int, 2>> smoothing_group_boundaries(const RTK::MeshTopology& mesh)
{
    std::vector<int> labels(mesh.num_faces());
    for (int f = 0; f < mesh.num_faces(); ++f)
        labels[f] = mesh.face_smoothing_group(f);
    return label_boundary_edges(mesh, labels);
}

// Unlike MeshTopology::compute_vertex_normals, this weights by triangle area and returns the
// normals instead of storing them in the mesh. Faces that are not triangles are reported and add
// nothing.
std::vector<GePoint3<float>> vertex_normals(const RTK::MeshTopology& src_mesh)
{
    std::vector<GePoint3<float>> normals(src_mesh.num_vertices(), GePoint3<float>(0, 0, 0));
    for (int t = 0; t < src_mesh.num_faces(); ++t) {
        RTK_CHECK(src_mesh.face_size(t) == 3, "src_mesh.face_size(t) == 3");
        if (src_mesh.face_size(t) != 3)
            continue;
        const int a = src_mesh.face_vertex_index(t, 0), b = src_mesh.face_vertex_index(t, 1), c = src_mesh.face_vertex_index(t, 2);
        const GePoint3<float> n = GeomUtils::triangle_normal(src_mesh.vertex(a), src_mesh.vertex(b), src_mesh.vertex(c)) *
                                  float(GeomUtils::triangle_area(src_mesh.vertex(a), src_mesh.vertex(b), src_mesh.vertex(c)));
        normals[a] += n;
        normals[b] += n;
        normals[c] += n;
    }
    for (GePoint3<float>& n : normals)
        GeomUtils::normalize(n);
    return normals;
}

} // namespace MeshUtils

namespace RTK {

void generate_sphere(std::vector<GePoint3<float>>& points, std::vector<std::vector<int>>& faces, const GePoint3<float>& centre,
                     double radius_x, double radius_y, double radius_z, int segments, bool triangles_only)
{
    MeshUtils::make_sphere(centre, radius_x, radius_y, radius_z, segments, triangles_only, points, faces);
}

// Neighbour upkeep is off while vertices and faces are added and is switched on again before the
// mesh is returned.
MeshTopology engine_mesh_to_topology(const std::vector<GePoint3<float>>& positions, const std::vector<int>& triangles)
{
    MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    for (const GePoint3<float>& p : positions)
        mesh.add_vertex(p);
    const int n = int(positions.size());
    // One or two indices left over at the end do not form a triangle and are ignored.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const int* tri = &triangles[t];
        const bool valid = tri[0] >= 0 && tri[0] < n && tri[1] >= 0 && tri[1] < n && tri[2] >= 0 && tri[2] < n;
        RTK_CHECK(valid, "0 <= index && index < num_vertices");
        if (valid)
            mesh.add_face(3, tri);
    }
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

} // namespace RTK
