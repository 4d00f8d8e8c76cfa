// 4x4 double matrices: the plane transform of the exact geodesic code and the null-vector solver of the
// least-squares plane fit.
#pragma once

namespace RTK {

// Row-major 4x4 matrix; element (row, column) at index row * 4 + column. Constructed as the identity.
class Matrix4
{
public:
    Matrix4() { set_identity(); }
    void set_identity();
    void set(int row, int column, double value) { m[row * 4 + column] = value; }
    double get(int row, int column) const { return m[row * 4 + column]; }
    // x' = m00 x + m01 y + m03, y' = m10 x + m11 y + m13 (rows 0, 1; columns 0, 1, 3 only).
    void transform_2d(const double in[2], double out[2]) const;

    double m[16];
};

// A vector x with m x = 0 (x scaled so that one component is 1), by Gaussian elimination with full
// pivoting over three steps. m is row-major (16 values) and is not changed. Returns false when a pivot is
// exactly 0 (x is then untouched).
bool null_vector_4x4(const double m[16], double x[4]);

} // namespace RTK
