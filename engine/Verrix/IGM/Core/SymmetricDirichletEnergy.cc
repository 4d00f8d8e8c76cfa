#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"

#include <cmath>

namespace IGM {

namespace {

// The energy in terms of the UV edge differences a = u1 - u0, b = u2 - u0, c = v1 - v0, d = v2 - v0
// (P = [[a, b], [c, d]]). With M = Q^-1 Q^-T and N = Q^T Q:
//   |J|^2 = (a, b) M (a, b)^T + (c, d) M (c, d)^T                 (quadratic)
//   |J^-1|^2 = S / D^2, D = ad - bc,
//   S = |Q adj(P)|^2 = N11 a^2 - 2 N01 ab + N00 b^2 + N11 c^2 - 2 N01 cd + N00 d^2.
// Derivatives are taken in (a, b, c, d) and carried to the six UV coordinates by the constant map
// (a, b, c, d) = L (u0, v0, u1, v1, u2, v2).
struct Terms
{
    double dq;        // det Q
    double m00, m01, m11;
    double n00, n01, n11;
    double y[4];      // (a, b, c, d)
    double det;       // D
};

Terms make_terms(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0, double _y0,
                 double _x1, double _y1, double _x2, double _y2)
{
    Terms t;
    const double q00 = _x1 - _x0, q01 = _x2 - _x0, q10 = _y1 - _y0, q11 = _y2 - _y0;
    t.dq = q00 * q11 - q01 * q10;
    // Q^-1 = (1/dq) [[q11, -q01], [-q10, q00]]
    const double i00 = q11 / t.dq, i01 = -q01 / t.dq, i10 = -q10 / t.dq, i11 = q00 / t.dq;
    t.m00 = i00 * i00 + i01 * i01;
    t.m01 = i00 * i10 + i01 * i11;
    t.m11 = i10 * i10 + i11 * i11;
    t.n00 = q00 * q00 + q10 * q10;
    t.n01 = q00 * q01 + q10 * q11;
    t.n11 = q01 * q01 + q11 * q11;
    t.y[0] = _u1 - _u0;
    t.y[1] = _u2 - _u0;
    t.y[2] = _v1 - _v0;
    t.y[3] = _v2 - _v0;
    t.det = t.y[0] * t.y[3] - t.y[1] * t.y[2];
    return t;
}

// Row k of L: the coefficients of (u0, v0, u1, v1, u2, v2) in y[k].
constexpr double L[4][6] = {
    {-1, 0, 1, 0, 0, 0}, // a
    {-1, 0, 0, 0, 1, 0}, // b
    {0, -1, 0, 1, 0, 0}, // c
    {0, -1, 0, 0, 0, 1}, // d
};

// Gradient of |J|^2 + |J^-1|^2 with respect to (a, b, c, d).
void gradient_y(const Terms& _t, double _gy[4])
{
    const double a = _t.y[0], b = _t.y[1], c = _t.y[2], d = _t.y[3], D = _t.det;
    const double s = _t.n11 * a * a - 2.0 * _t.n01 * a * b + _t.n00 * b * b + _t.n11 * c * c - 2.0 * _t.n01 * c * d +
                     _t.n00 * d * d;
    const double ds[4] = {2.0 * (_t.n11 * a - _t.n01 * b), 2.0 * (_t.n00 * b - _t.n01 * a),
                          2.0 * (_t.n11 * c - _t.n01 * d), 2.0 * (_t.n00 * d - _t.n01 * c)};
    const double dd[4] = {d, -c, -b, a};
    const double dj[4] = {2.0 * (_t.m00 * a + _t.m01 * b), 2.0 * (_t.m01 * a + _t.m11 * b),
                          2.0 * (_t.m00 * c + _t.m01 * d), 2.0 * (_t.m01 * c + _t.m11 * d)};
    const double id2 = 1.0 / (D * D), id3 = id2 / D;
    for (int k = 0; k < 4; ++k)
        _gy[k] = dj[k] + ds[k] * id2 - 2.0 * s * dd[k] * id3;
}

} // namespace

double triangle_energy(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0, double _y0,
                       double _x1, double _y1, double _x2, double _y2)
{
    const double p00 = _u1 - _u0, p01 = _u2 - _u0, p10 = _v1 - _v0, p11 = _v2 - _v0;
    const double q00 = _x1 - _x0, q01 = _x2 - _x0, q10 = _y1 - _y0, q11 = _y2 - _y0;
    const double dq = q00 * q11 - q10 * q01;
    const double dp = p00 * p11 - p10 * p01;
    // J = P Q^-1
    const double j00 = (p00 * q11 - p01 * q10) / dq, j01 = (-p00 * q01 + p01 * q00) / dq;
    const double j10 = (p10 * q11 - p11 * q10) / dq, j11 = (-p10 * q01 + p11 * q00) / dq;
    // J^-1 = Q P^-1
    const double k00 = (q00 * p11 - q01 * p10) / dp, k01 = (-q00 * p01 + q01 * p00) / dp;
    const double k10 = (q10 * p11 - q11 * p10) / dp, k11 = (-q10 * p01 + q11 * p00) / dp;
    const double fj = std::pow(j00, 2) + std::pow(j01, 2) + std::pow(j10, 2) + std::pow(j11, 2);
    const double fk = std::pow(k00, 2) + std::pow(k01, 2) + std::pow(k10, 2) + std::pow(k11, 2);
    return 0.5 * dq * (fj + fk - 4.0);
}

void triangle_energy_gradient(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0,
                              double _y0, double _x1, double _y1, double _x2, double _y2, double _g[6])
{
    const Terms t = make_terms(_u0, _v0, _u1, _v1, _u2, _v2, _x0, _y0, _x1, _y1, _x2, _y2);
    double gy[4];
    gradient_y(t, gy);
    const double w = 0.5 * t.dq;
    for (int i = 0; i < 6; ++i)
        _g[i] = w * (L[0][i] * gy[0] + L[1][i] * gy[1] + L[2][i] * gy[2] + L[3][i] * gy[3]);
}

void triangle_energy_hessian(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0,
                             double _y0, double _x1, double _y1, double _x2, double _y2, double _h[36])
{
    const Terms t = make_terms(_u0, _v0, _u1, _v1, _u2, _v2, _x0, _y0, _x1, _y1, _x2, _y2);
    const double a = t.y[0], b = t.y[1], c = t.y[2], d = t.y[3], D = t.det;
    const double s = t.n11 * a * a - 2.0 * t.n01 * a * b + t.n00 * b * b + t.n11 * c * c - 2.0 * t.n01 * c * d +
                     t.n00 * d * d;
    const double ds[4] = {2.0 * (t.n11 * a - t.n01 * b), 2.0 * (t.n00 * b - t.n01 * a), 2.0 * (t.n11 * c - t.n01 * d),
                          2.0 * (t.n00 * d - t.n01 * c)};
    const double dd[4] = {d, -c, -b, a};
    // Second derivatives of |J|^2 and of S (block diagonal over (a, b) and (c, d)) and of D.
    const double hj[4][4] = {{2 * t.m00, 2 * t.m01, 0, 0},
                             {2 * t.m01, 2 * t.m11, 0, 0},
                             {0, 0, 2 * t.m00, 2 * t.m01},
                             {0, 0, 2 * t.m01, 2 * t.m11}};
    const double hs[4][4] = {{2 * t.n11, -2 * t.n01, 0, 0},
                             {-2 * t.n01, 2 * t.n00, 0, 0},
                             {0, 0, 2 * t.n11, -2 * t.n01},
                             {0, 0, -2 * t.n01, 2 * t.n00}};
    const double hd[4][4] = {{0, 0, 0, 1}, {0, 0, -1, 0}, {0, -1, 0, 0}, {1, 0, 0, 0}};
    const double id2 = 1.0 / (D * D), id3 = id2 / D, id4 = id2 * id2;
    double hy[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            hy[i][j] = hj[i][j] + hs[i][j] * id2 - 2.0 * (ds[i] * dd[j] + dd[i] * ds[j]) * id3 +
                       6.0 * s * dd[i] * dd[j] * id4 - 2.0 * s * hd[i][j] * id3;
    const double w = 0.5 * t.dq;
    for (int r = 0; r < 6; ++r)
        for (int q = r; q < 6; ++q) {
            double sum = 0.0;
            for (int i = 0; i < 4; ++i) {
                if (L[i][r] == 0.0)
                    continue;
                for (int j = 0; j < 4; ++j)
                    sum += L[i][r] * hy[i][j] * L[j][q];
            }
            _h[6 * r + q] = _h[6 * q + r] = w * sum;
        }
}

} // namespace IGM
