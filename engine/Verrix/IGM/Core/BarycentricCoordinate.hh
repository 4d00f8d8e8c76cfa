// Exact surface points. BarycentricEdgeCoordinate: a point on an edge, (1 - t) P(source(h)) + t P(target(h))
// with an exact rational parameter 0 < t < 1 (seen from opposite(h) the parameter is 1 - t).
// BarycentricFaceCoordinate: a point in a triangle with double weights b0, b1, b2 of the targets of h,
// next(h) and next(next(h)). Both are bound to a halfedge (an int, -1 for none) of a mesh that they do not
// own. Every violated precondition throws IGM::Error 1; the edge coordinate's constructor also passes a
// progress checkpoint (Base::Error 2 on an abort request).
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>
#include <memory>

namespace IGM {

struct ExactNumber; // "Verrix/IGM/Core/ExactNumber.hh"
class ConstUVMeshAccessor;

class BarycentricEdgeCoordinate
{
public:
    // t = 0.5, no halfedge, no mesh.
    BarycentricEdgeCoordinate();
    BarycentricEdgeCoordinate(const ExactNumber& _t, int _h, const TriMesh* _mesh);
    // The same with the double `_t` taken exactly.
    BarycentricEdgeCoordinate(double _t, int _h, const TriMesh* _mesh);
    BarycentricEdgeCoordinate(const BarycentricEdgeCoordinate& _other);
    BarycentricEdgeCoordinate& operator=(const BarycentricEdgeCoordinate& _other);
    ~BarycentricEdgeCoordinate();

    // The coordinate of a UV point `_p` in the chart of the face of `_h`: t = |p - A| / (|p - A| + |p - B|)
    // with A, B the UVs of the source and target of `_h`. No range check; 0 when A = B = p. IGM::Error 1 for
    // a null mesh or a distance that is not finite.
    static BarycentricEdgeCoordinate from_point(const Vec2& _p, int _h, const TriMesh* _mesh, const ConstUVMeshAccessor& _uv);

    // The exact parameter seen from halfedge `_g` (< 0: the own halfedge; opposite: 1 - t).
    ExactNumber parameter(int _g = -1) const;
    double parameter_value(int _g = -1) const;
    Vec3 position() const;

    int halfedge() const { return h_; }
    const TriMesh* mesh() const { return mesh_; }

private:
    struct Unchecked {};
    BarycentricEdgeCoordinate(Unchecked, const ExactNumber& _t, int _h, const TriMesh* _mesh);

    std::unique_ptr<ExactNumber> t_;
    int h_ = -1;
    const TriMesh* mesh_ = nullptr;
};

class BarycentricFaceCoordinate
{
public:
    // Unless `_unchecked`, the weights must be exactly (-1, -2, -3) ("no coordinates") or each strictly
    // between 0 and 1 with |b0 + b1 + b2 - 1| <= 1e-4.
    BarycentricFaceCoordinate(double _b0, double _b1, double _b2, int _h, const TriMesh* _mesh, bool _unchecked = false);

    // Weights of the UV point `_p` in the chart triangle of the face of `_h` (not validated).
    static BarycentricFaceCoordinate from_point(const Vec2& _p, int _h, const TriMesh* _mesh, const ConstUVMeshAccessor& _uv);
    static BarycentricFaceCoordinate from_point(const Vec2& _p, int _h, const TriMesh* _mesh, const Vec2 _triangle[3]);

    // The weights reordered so that the first weighs the target of `_g` (< 0: the own halfedge).
    std::array<double, 3> coordinates(int _g = -1) const;
    Vec3 position() const;
    // The target vertex after `_k` steps along next from `_g` (< 0: the own halfedge).
    int corner_vertex(int _k, int _g = -1) const;

    double b0, b1, b2;
    int halfedge() const { return h_; }
    const TriMesh* mesh() const { return mesh_; }

private:
    int h_;
    const TriMesh* mesh_;
};

// Barycentric coordinates of P in the plane triangle A, B, C from signed areas; false (and zeros) when the
// reciprocal of the determinant is not finite (degenerate triangle, or coordinates that are not numbers).
bool barycentric_2d(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _p, double& _ba, double& _bb, double& _bc);
bool barycentric_2d(const Vec2 _triangle[3], const Vec2& _p, double& _ba, double& _bb, double& _bc);
// Unsigned area weights of P for the space triangle A, B, C, summing to 1; false (and zeros) when the
// reciprocal of the weight sum is not finite (all weights 0, e.g. a triangle collapsed onto P).
bool barycentric_3d(const Vec3& _a, const Vec3& _b, const Vec3& _c, const Vec3& _p, double& _ba, double& _bb, double& _bc);

} // namespace IGM
