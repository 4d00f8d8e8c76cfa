// The quad mesh doubled across symmetry planes for the T-spline export (internal). For every plane whose
// symmetry cut has vertices in the quad mesh, those vertices are moved onto the plane and shared, every
// other point gets a mirror copy, and the quads are duplicated with reversed orientation. Planes are taken
// from the last to the first; quad q of the full mesh is copy q / N of quad q mod N, bit k of the copy
// number standing for the k-th doubling done.
#pragma once

#include "Verrix/Base/Plane.hh"
#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Base/Vector3T.hh"
#include "Verrix/Export/ExportQuadMesh.hh"

#include <utility>
#include <vector>

namespace Verrix::Export {

class QuadMesh::SymmetryBuild
{
public:
    // Builds the full mesh of `_impl`'s quad mesh across `_count` planes (input frame; the normals are
    // normalised), with one cut index per plane (-1 for none). Verrix::Error 99 without quad mesh, 69 for a
    // bad cut index, 48 for a vertex count above the int range, 70 for planes that cannot be paired or
    // whose cut has vertices while their normal is zero or their normal or point is not finite.
    SymmetryBuild(const Impl& _impl, int _count, const int* _cuts, const Plane* _planes);

    // The point of quad `_quad` of the full mesh at (u, v) in [0, 1]^2, work-mesh frame (the quad mesh's
    // evaluate with its codes, mirrored into the copy).
    Vector3T<double> evaluate(int _quad, double _u, double _v) const;
    // The quad mesh's feature-edge test on the points' roots; false for a point outside the full mesh.
    bool is_feature_edge(int _a, int _b) const;
    // The root point carries the quad mesh's FEATURE bit and its work-mesh vertex (inverse fixed-vertex
    // map) the feature-corner or fixed tag of the map data; false for a point outside the full mesh or a
    // root without work-mesh vertex.
    bool is_marked_vertex(int _point) const;
    // The quad-mesh vertex a point is a copy of (itself for the quad mesh's own).
    int root(int _point) const;
    // Full-mesh corners whose evaluation misses their point (the build's self-check).
    int failure_count() const;

    int quads_per_copy() const { return quads_per_copy_; }
    const std::vector<Plane>& planes() const { return planes_; }
    const std::vector<bool>& mirrored() const { return mirrored_; }
    // x, y, z per point, work-mesh frame; the quad mesh's vertices first.
    const std::vector<double>& points() const { return points_; }
    // Four point indices per quad; the quad mesh's quads first.
    const std::vector<int>& quads() const { return quads_; }
    // (point copied, plane) per point; (-1, -1) for the quad mesh's own.
    const std::vector<std::pair<int, int>>& sources() const { return sources_; }

private:
    TriMesh::Point point(int _p) const;
    void set_point(int _p, const TriMesh::Point& _x);

    const Impl* impl_;
    int quads_per_copy_ = 0;
    std::vector<Plane> planes_;
    std::vector<bool> mirrored_;
    std::vector<double> points_;
    std::vector<int> quads_;
    std::vector<std::pair<int, int>> sources_;
};

// Reflection of a point across a plane given by a point and a unit normal.
TriMesh::Point reflect(const TriMesh::Point& _p, const Plane& _plane);

} // namespace Verrix::Export
