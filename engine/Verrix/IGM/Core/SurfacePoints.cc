/*
 * Places points on a triangle from UV positions and from location records on a vertex, edge or
 * face. Both conversions number the corners by the targets of the face's stored halfedge and its
 * two successors, so the pair made by to_face_coordinate weighs the second and third corner.
 * Clamping runs before the corners are blended.
 */
#include "Verrix/IGM/Core/SurfacePoints.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <cmath>

namespace IGM {

void clamp_barycentric_weights(double _w[3])
{
    for (int i = 0; i < 3; ++i)
        if (_w[i] < 0.0) {
            // Both halves are negative, so the sum holds, but a weight already handled can drop
            // below zero again: (-0.2, -0.2, 1.4) becomes (0, -0.3, 1.3), then (-0.15, 0, 1.15).
            const double half = 0.5 * _w[i];
            _w[i] = 0.0;
            _w[(i + 1) % 3] += half;
            _w[(i + 2) % 3] += half;
        }
    if (_w[0] >= 0.0 && _w[1] >= 0.0 && _w[2] >= 0.0)
        return;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (_w[i] < 0.0)
            _w[i] = 0.0;
        sum += _w[i];
    }
    // For input summing to 1, dropping negatives only raises the sum, so the divisor is not zero.
    for (int i = 0; i < 3; ++i)
        _w[i] /= sum;
}

namespace {

double signed_area(const Vec2& _x, const Vec2& _y, const Vec2& _z)
{
    const Vec2 a = _y - _x, b = _z - _x;
    return 0.5 * (a[0] * b[1] - a[1] * b[0]);
}

} // namespace

Vec3 uv_to_surface_point(const TriMesh& _mesh, const ConstUVMeshAccessor& _uv, double _u, double _v, int _f,
                         bool _clamp)
{
    const HH h0 = _mesh.halfedge_handle(FH(_f));
    const HH h1 = _mesh.next_halfedge_handle(h0);
    const HH h2 = _mesh.next_halfedge_handle(h1);
    Vec2 a, b, c;
    _uv.uv(a, h0);
    _uv.uv(b, h1);
    _uv.uv(c, h2);
    const Vec2 p(_u, _v);
    const double s = signed_area(a, b, c);
    double w[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    if (std::fabs(s) > 1e-12) {
        // A mirrored chart flips the sign of both areas, so inside points still get positive
        // weights.
        w[0] = signed_area(p, b, c) / s;
        w[1] = signed_area(p, c, a) / s;
        w[2] = signed_area(p, a, b) / s;
    }
    if (_clamp)
        clamp_barycentric_weights(w);
    return w[0] * _mesh.point(_mesh.to_vertex_handle(h0)) + w[1] * _mesh.point(_mesh.to_vertex_handle(h1)) +
           w[2] * _mesh.point(_mesh.to_vertex_handle(h2));
}

Progenitor Progenitor::to_face_coordinate(const TriMesh& _mesh, int _f) const
{
    Progenitor none;
    none.kind = 0;
    none.idx = -1;
    if (_f < 0 || _f >= int(_mesh.n_faces()))
        return none;
    const FH f(_f);
    HH h[3];
    h[0] = _mesh.halfedge_handle(f);
    h[1] = _mesh.next_halfedge_handle(h[0]);
    h[2] = _mesh.next_halfedge_handle(h[1]);
    static const double corner[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
    auto make = [&](double _a, double _b) {
        Progenitor r;
        r.kind = 3;
        r.idx = _f;
        r.c0 = _a;
        r.c1 = _b;
        return r;
    };
    switch (kind) {
    case 1:
    case 5:
        for (int i = 0; i < 3; ++i)
            if (_mesh.to_vertex_handle(h[i]).idx() == idx)
                return make(corner[i][0], corner[i][1]);
        return none;
    case 2:
        for (int i = 0; i < 3; ++i) {
            // h[j] precedes h[i], so its target is where h[i] starts. c0 weighs the target of
            // halfedge 2 * idx and c1 its start: with (0.25, 0.75) on h[1], the even halfedge
            // gives (0.25, 0), the odd one (0.75, 0).
            const int j = (i + 2) % 3;
            if (h[i].idx() == 2 * idx)
                return make(c0 * corner[i][0] + c1 * corner[j][0], c0 * corner[i][1] + c1 * corner[j][1]);
            if (h[i].idx() == 2 * idx + 1)
                return make(c0 * corner[j][0] + c1 * corner[i][0], c0 * corner[j][1] + c1 * corner[i][1]);
        }
        return none;
    case 3:
        return idx == _f ? *this : none;
    default:
        return none;
    }
}

} // namespace IGM
