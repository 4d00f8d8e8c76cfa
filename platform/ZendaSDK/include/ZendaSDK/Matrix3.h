// Matrix3: an affine transform as four rows (three axes and the translation). Points are row vectors:
// p' = p * M, so p' = x * row0 + y * row1 + z * row2 + row3.
#pragma once

#include "ZendaSDK/Point3.h"

// Identity flags: the matrix's translation, rotation or scale part is known to be the identity.
enum : DWORD { POS_IDENT = 1, ROT_IDENT = 2, SCL_IDENT = 4, MAT_IDENT = POS_IDENT | ROT_IDENT | SCL_IDENT };

class ZENDA_API Matrix3 {
public:
    // The identity.
    Matrix3();
    explicit Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3);

    Point3 GetRow(int i) const;
    void SetRow(int i, const Point3& p);
    Point3 GetTrans() const { return m[3]; }
    void SetTrans(const Point3& p);
    void IdentityMatrix();
    // Identity flags as last validated; ValidateFlags recomputes them from the values.
    DWORD GetIdentFlags() const { return mFlags; }
    void ValidateFlags();
    bool IsIdentity() const { return (mFlags & MAT_IDENT) == MAT_IDENT; }

    Point3 PointTransform(const Point3& p) const;
    Point3 VectorTransform(const Point3& p) const;
    Matrix3 operator*(const Matrix3& b) const;
    bool operator==(const Matrix3& b) const;

private:
    Point3 m[4];
    DWORD mFlags = MAT_IDENT;
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
// A uniform or per-axis scale matrix and a translation matrix.
ZENDA_API Matrix3 ScaleMatrix(const Point3& s);
ZENDA_API Matrix3 TransMatrix(const Point3& t);
