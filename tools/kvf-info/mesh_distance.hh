// Distances from points to a triangle mesh, for kvf-info's comparison of a surface with the mesh it was
// made from. CGAL stays in the .cc file.
#pragma once

#include <array>
#include <memory>
#include <vector>

namespace kvf_info {

class MeshDistance
{
public:
    // Triangles as vertex index triples into the points; triangles whose corners lie on one line cover
    // no area and are left out. Throws std::invalid_argument when no triangle is left.
    MeshDistance(const std::vector<std::array<double, 3>>& _points, const std::vector<std::array<unsigned, 3>>& _triangles);
    ~MeshDistance();
    MeshDistance(const MeshDistance&) = delete;
    MeshDistance& operator=(const MeshDistance&) = delete;

    // The diagonal of the bounding box of the mesh's points.
    double diagonal() const { return diagonal_; }
    // The distance from the point to the nearest point of the mesh.
    double distance(const std::array<double, 3>& _p) const;

private:
    struct Tree;
    std::unique_ptr<Tree> tree_;
    double diagonal_ = 0.0;
};

} // namespace kvf_info
