/*
 * Computes affine maps between triangles and, from them, how a surface point moves in 3D as u or v
 * changes. face_uv_jacobian lays the 3D triangle flat in its own plane, has triangle_map_jacobian
 * solve for the map from UV to that flat copy, and lifts the result back to 3D.
 */
#include "Verrix/IGM/Core/UVJacobians.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

void triangle_map_jacobian(const Vec2 _p[3], const Vec2 _q[3], double _m[2][2])
{
    Progress::checkpoint();
    const double a = _p[1][0] - _p[0][0], b = _p[2][0] - _p[0][0];
    const double c = _p[1][1] - _p[0][1], d = _p[2][1] - _p[0][1];
    // For p = (0,0), (2,0), (0,1) and q = (0,0), (4,0), (0,3), det is 2 and M is diag(2, 3).
    const double det = a * d - b * c;
    const double inv = 1.0 / det;
    // [p1 - p0, p2 - p0]^-1 = inv [[d, -b], [-c, a]]
    const double i00 = d * inv, i01 = -b * inv, i10 = -c * inv, i11 = a * inv;
    const double e = _q[1][0] - _q[0][0], f = _q[2][0] - _q[0][0];
    const double g = _q[1][1] - _q[0][1], h = _q[2][1] - _q[0][1];
    _m[0][0] = e * i00 + f * i10;
    _m[0][1] = e * i01 + f * i11;
    _m[1][0] = g * i00 + h * i10;
    _m[1][1] = g * i01 + h * i11;
}

std::array<double, 6> face_uv_jacobian(const ConstUVMeshAccessor& _uv, FH _f)
{
    const TriMesh& mesh = _uv.mesh();
    const HH h0 = mesh.halfedge_handle(_f);
    const HH h1 = mesh.next_halfedge_handle(h0);
    const HH h2 = mesh.next_halfedge_handle(h1);
    const Vec3 p0 = mesh.point(mesh.to_vertex_handle(h0));
    const Vec3 p1 = mesh.point(mesh.to_vertex_handle(h1));
    const Vec3 p2 = mesh.point(mesh.to_vertex_handle(h2));
    const double l1 = (p1 - p0).norm();
    const Vec3 e1 = (p1 - p0) / l1;
    const Vec3 n = mesh.calc_face_normal(_f);
    const Vec3 e2 = n % e1;
    // m % e1 is the in-plane axis square to e1 on the side of p2, so the second coordinate of p2
    // is not negative.
    Vec3 m = e1 % (p2 - p0);
    m.normalize();
    const Vec2 local[3] = {Vec2(0.0, 0.0), Vec2(l1, 0.0), Vec2((p2 - p0) | e1, (p2 - p0) | (m % e1))};
    Vec2 t[3];
    _uv.uv(t[0], h0);
    _uv.uv(t[1], h1);
    _uv.uv(t[2], h2);
    double mj[2][2];
    triangle_map_jacobian(t, local, mj);
    // Columns of mj belong to u and v, its rows to e1 and e2.
    const Vec3 du = mj[0][0] * e1 + mj[1][0] * e2;
    const Vec3 dv = mj[0][1] * e1 + mj[1][1] * e2;
    return {du[0], du[1], du[2], dv[0], dv[1], dv[2]};
}

} // namespace IGM
