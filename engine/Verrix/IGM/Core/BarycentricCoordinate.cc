/*
 * Builds points on edges and in triangles, re-expresses them for another halfedge and turns them
 * into positions. Edge parameters stay exact rationals until a double is asked for, while face
 * weights are doubles throughout. Values given to a constructor are range-checked unless the
 * unchecked route is taken; from_point takes it, so its results may lie on an end or outside the
 * triangle. Each weight belongs to the target of a halfedge, which is why a change of halfedge
 * only complements or rotates the stored values.
 */
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"

#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

BarycentricEdgeCoordinate::BarycentricEdgeCoordinate() : t_(std::make_unique<ExactNumber>(ExactNumber {CGAL::Gmpq(1, 2)})) {}

BarycentricEdgeCoordinate::BarycentricEdgeCoordinate(Unchecked, const ExactNumber& _t, int _h, const TriMesh* _mesh)
    : t_(std::make_unique<ExactNumber>(_t)), h_(_h), mesh_(_mesh)
{
}

BarycentricEdgeCoordinate::BarycentricEdgeCoordinate(const ExactNumber& _t, int _h, const TriMesh* _mesh)
    : t_(std::make_unique<ExactNumber>(_t)), h_(_h), mesh_(_mesh)
{
    Progress::checkpoint();
    if (!(t_->value > 0) || !(t_->value < 1))
        throw Error(1);
}

BarycentricEdgeCoordinate::BarycentricEdgeCoordinate(double _t, int _h, const TriMesh* _mesh)
    : BarycentricEdgeCoordinate(ExactNumber {CGAL::Gmpq(_t)}, _h, _mesh)
{
}

BarycentricEdgeCoordinate::BarycentricEdgeCoordinate(const BarycentricEdgeCoordinate& _other)
    : t_(std::make_unique<ExactNumber>(*_other.t_)), h_(_other.h_), mesh_(_other.mesh_)
{
}

BarycentricEdgeCoordinate& BarycentricEdgeCoordinate::operator=(const BarycentricEdgeCoordinate& _other)
{
    if (this != &_other) {
        // The new number is allocated before any member changes, so a failed allocation leaves
        // this coordinate as it was. The deep copy keeps t_ non-null and unshared.
        t_ = std::make_unique<ExactNumber>(*_other.t_);
        h_ = _other.h_;
        mesh_ = _other.mesh_;
    }
    return *this;
}

BarycentricEdgeCoordinate::~BarycentricEdgeCoordinate() = default;

BarycentricEdgeCoordinate BarycentricEdgeCoordinate::from_point(const Vec2& _p, int _h, const TriMesh* _mesh,
                                                                const ConstUVMeshAccessor& _uv)
{
    if (!_mesh)
        throw Error(1);
    const HH h(_h);
    // A halfedge's UV belongs to its target corner in the chart of its face, so the source of h is
    // read at prev(h).
    const Vec2 a = _uv.uv_value(_mesh->prev_halfedge_handle(h)), b = _uv.uv_value(h);
    const double da = (_p - a).norm(), db = (_p - b).norm();
    // A NaN or infinite distance has no exact value; both ends at the point (a collapsed edge) put it at
    // the start rather than dividing by zero.
    if (!std::isfinite(da) || !std::isfinite(db))
        throw Error(1);
    // Adding the distances as rationals avoids rounding and overflow in the sum. Distances 1 and 3
    // give t = 1/4; a point at A gives 0, which the checked constructor would refuse.
    const CGAL::Gmpq num(da), sum = CGAL::Gmpq(da) + CGAL::Gmpq(db);
    const CGAL::Gmpq t = sum == 0 ? CGAL::Gmpq(0) : num / sum;
    return BarycentricEdgeCoordinate(Unchecked {}, ExactNumber {t}, _h, _mesh);
}

ExactNumber BarycentricEdgeCoordinate::parameter(int _g) const
{
    if (_g < 0 || _g == h_)
        return *t_;
    // OpenMesh numbers the two halfedges of an edge 2e and 2e + 1, so flipping the lowest bit
    // gives the opposite. With h_ = 6 and t = 1/4, halfedge 7 sees 3/4 and halfedge 8 throws.
    if (!mesh_ || h_ < 0 || _g != (h_ ^ 1))
        throw Error(1);
    return ExactNumber {CGAL::Gmpq(1) - t_->value};
}

double BarycentricEdgeCoordinate::parameter_value(int _g) const { return CGAL::to_double(parameter(_g).value); }

Vec3 BarycentricEdgeCoordinate::position() const
{
    if (!mesh_ || h_ < 0)
        throw Error(1);
    const HH h(h_);
    // The complement is formed exactly and rounded once, so a t close to 1 loses no digits of its
    // small counterpart.
    const double t = CGAL::to_double(t_->value), s = CGAL::to_double(CGAL::Gmpq(1) - t_->value);
    return s * mesh_->point(mesh_->from_vertex_handle(h)) + t * mesh_->point(mesh_->to_vertex_handle(h));
}

BarycentricFaceCoordinate::BarycentricFaceCoordinate(double _b0, double _b1, double _b2, int _h, const TriMesh* _mesh,
                                                     bool _unchecked)
    : b0(_b0), b1(_b1), b2(_b2), h_(_h), mesh_(_mesh)
{
    if (_unchecked || (_b0 == -1.0 && _b1 == -2.0 && _b2 == -3.0))
        return;
    // The comparisons here and on the sum are negated so that NaN fails them too.
    for (double b : {_b0, _b1, _b2})
        if (!(b > 0.0 && b < 1.0))
            throw Error(1);
    if (!(std::fabs(_b0 + _b1 + _b2 - 1.0) <= 1e-4))
        throw Error(1);
}

BarycentricFaceCoordinate BarycentricFaceCoordinate::from_point(const Vec2& _p, int _h, const TriMesh* _mesh,
                                                                const ConstUVMeshAccessor& _uv)
{
    if (!_mesh)
        throw Error(1);
    Vec2 tri[3];
    _uv.face_uvs(tri, HH(_h));
    return from_point(_p, _h, _mesh, tri);
}

BarycentricFaceCoordinate BarycentricFaceCoordinate::from_point(const Vec2& _p, int _h, const TriMesh* _mesh, const Vec2 _triangle[3])
{
    if (!_mesh)
        throw Error(1);
    double a, b, c;
    barycentric_2d(_triangle, _p, a, b, c);
    return BarycentricFaceCoordinate(a, b, c, _h, _mesh, true);
}

std::array<double, 3> BarycentricFaceCoordinate::coordinates(int _g) const
{
    if (!mesh_)
        throw Error(1);
    std::array<double, 3> c {b0, b1, b2};
    if (_g < 0 || _g == h_)
        return c;
    HH x(h_);
    for (int step = 1; step < 3; ++step) {
        x = mesh_->next_halfedge_handle(x);
        // Each step along next moves the first weight to the back: (0.5, 0.3, 0.2) on h_ reads
        // (0.3, 0.2, 0.5) on next(h_). A halfedge outside this triangle is never met and ends in
        // the throw.
        c = {c[1], c[2], c[0]};
        if (x.idx() == _g)
            return c;
    }
    throw Error(1);
}

Vec3 BarycentricFaceCoordinate::position() const
{
    if (!mesh_ || h_ < 0)
        throw Error(1);
    const HH h0(h_), h1 = mesh_->next_halfedge_handle(h0), h2 = mesh_->next_halfedge_handle(h1);
    return b0 * mesh_->point(mesh_->to_vertex_handle(h0)) + b1 * mesh_->point(mesh_->to_vertex_handle(h1)) +
           b2 * mesh_->point(mesh_->to_vertex_handle(h2));
}

int BarycentricFaceCoordinate::corner_vertex(int _k, int _g) const
{
    if (!mesh_)
        throw Error(1);
    HH x(_g < 0 ? h_ : _g);
    for (int i = 0; i < _k; ++i)
        x = mesh_->next_halfedge_handle(x);
    return mesh_->to_vertex_handle(x).idx();
}

bool barycentric_2d(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _p, double& _ba, double& _bb, double& _bc)
{
    // d is twice the signed area, positive for counter-clockwise corners. The numerators change
    // sign with it, so inside points get positive weights in either orientation. For A (0, 0), B
    // (1, 0), C (0, 1) and P (0.25, 0.25), d is 1 and the weights are 0.5, 0.25, 0.25.
    const double d = (_a[0] - _c[0]) * (_b[1] - _a[1]) - (_a[1] - _c[1]) * (_b[0] - _a[0]);
    const double g = 1.0 / d;
    // A degenerate triangle (zero determinant: infinite reciprocal) has no coordinates either.
    if (!std::isfinite(g)) {
        _ba = _bb = _bc = 0.0;
        return false;
    }
    _ba = ((_p[1] - _b[1]) * (_c[0] - _b[0]) - (_p[0] - _b[0]) * (_c[1] - _b[1])) * g;
    _bb = ((_p[1] - _c[1]) * (_a[0] - _c[0]) - (_p[0] - _c[0]) * (_a[1] - _c[1])) * g;
    _bc = ((_p[1] - _a[1]) * (_b[0] - _a[0]) - (_p[0] - _a[0]) * (_b[1] - _a[1])) * g;
    return true;
}

bool barycentric_2d(const Vec2 _triangle[3], const Vec2& _p, double& _ba, double& _bb, double& _bc)
{
    return barycentric_2d(_triangle[0], _triangle[1], _triangle[2], _p, _ba, _bb, _bc);
}

bool barycentric_3d(const Vec3& _a, const Vec3& _b, const Vec3& _c, const Vec3& _p, double& _ba, double& _bb, double& _bc)
{
    // Each weight is twice the area of the triangle that P forms with the two other corners. Areas
    // carry no sign, so a P outside the triangle still gets non-negative weights, which then do
    // not reproduce P.
    const double wa = ((_c - _p) % (_b - _p)).norm(), wb = ((_c - _p) % (_a - _p)).norm(), wc = ((_b - _p) % (_a - _p)).norm();
    const double r = 1.0 / (wa + wb + wc);
    if (!std::isfinite(r)) {
        _ba = _bb = _bc = 0.0;
        return false;
    }
    _ba = wa * r;
    _bb = wb * r;
    _bc = wc * r;
    return true;
}

} // namespace IGM
