/*
 * Carries curves from the input mesh onto the mesh a remesher works on and turns them into field
 * constraints. UsedMesh::remap yields chains of used-mesh vertices, and build_field_constraints
 * reads positions and normals at those vertices, so both must see the same positions and
 * triangles.
 */
#include "RetopologyEngines/remesher_adapter.hh"

#include "Foundation/Geometry/geom_utils.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

RetopologyEngineBase::Polylines UsedMesh::remap(const MeshTopology& input, const RetopologyEngineBase::Polylines& curves)
{
    const int num_dst_vertices = int(positions.size());
    const int num_dst_triangles = int(triangles.size() / 3);
    // For example, an input of 8 vertices subdivided to 26 differs from the unbound -1 and is
    // bound; the next call with the same counts goes straight to the remapping.
    if (bound_vertices != num_dst_vertices || bound_triangles != num_dst_triangles) {
        const int num_src_vertices = input.num_vertices();
        const int num_src_triangles = input.num_faces();
        // The used mesh may be the input or a subdivision of it, never a reduced one.
        RTK_ASSERT(num_dst_vertices >= num_src_vertices);
        RTK_ASSERT(num_dst_triangles >= num_src_triangles);
        std::vector<GePoint3<float>> points;
        points.reserve(positions.size());
        for (const auto& p : positions)
            points.emplace_back(p[0], p[1], p[2]);
        remapper.initialize(input, points, triangles);
        remapper.compute();
        // Recorded last, so that if binding throws, the next call for this mesh binds again.
        bound_vertices = num_dst_vertices;
        bound_triangles = num_dst_triangles;
    }
    return remapper.remap(curves);
}

std::vector<FieldConstraint> build_field_constraints(const RetopologyEngineBase::Polylines& curves,
                                                     const std::vector<std::array<float, 3>>& positions,
                                                     const std::vector<int>& triangles)
{
    std::vector<FieldConstraint> constraints;
    if (curves.empty())
        return constraints;
    const auto point = [&](int v) { return GePoint3<float>(positions[v][0], positions[v][1], positions[v][2]); };

    // Area-weighted vertex normals of the used mesh.
    std::vector<GePoint3<float>> normals(positions.size(), GePoint3<float>(0.0f, 0.0f, 0.0f));
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const GePoint3<float> a = point(triangles[t]), b = point(triangles[t + 1]), c = point(triangles[t + 2]);
        const GePoint3<float> n = GeomUtils::triangle_normal(a, b, c) * float(GeomUtils::triangle_area(a, b, c));
        for (int k = 0; k < 3; ++k)
            normals[triangles[t + k]] += n;
    }
    // A vertex without triangles, or whose normals cancel out, keeps a zero normal; the projection
    // below then removes nothing.
    for (auto& n : normals) {
        const float length = n.length();
        if (length != 0.0f)
            n = n / length;
    }

    const auto normalized = [](GePoint3<float> d) {
        const float length = d.length();
        if (length != 0.0f)
            d = d / length;
        return d;
    };
    for (const auto& curve : curves) {
        const int size = int(curve.size());
        for (int j = 0; j < size; ++j) {
            const int a = curve[j];
            // Clamping the indices gives, for three entries, the differences 1-0, 2-0 and 2-1. A
            // single entry is subtracted from itself and yields a zero direction.
            GePoint3<float> direction = normalized(point(curve[std::min(j + 1, size - 1)]) - point(curve[std::max(j - 1, 0)]));
            const GePoint3<float>& n = normals[a];
            // With direction (0.6, 0, 0.8) and normal (0, 0, 1) the dot product is 0.8, leaving
            // (0.6, 0, 0), which is scaled back to (1, 0, 0).
            direction = normalized(direction - n * (direction.x * n.x + direction.y * n.y + direction.z * n.z));
            FieldConstraint c;
            c.vertex = a;
            c.position_flag = 1;
            for (int k = 0; k < 3; ++k)
                c.position[k] = positions[a][k];
            c.direction[0] = direction.x;
            c.direction[1] = direction.y;
            c.direction[2] = direction.z;
            // Entries are not merged: a vertex shared by two curves gets two constraints, each
            // with its own curve's direction.
            constraints.push_back(c);
        }
    }
    return constraints;
}

} // namespace RTK
