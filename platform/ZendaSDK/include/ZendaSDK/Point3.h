// Point2, Point3 and Box3: single-precision value types of the host.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <cmath>

class Point2 {
public:
    float x = 0.0f, y = 0.0f;
    Point2() = default;
    Point2(float ax, float ay) : x(ax), y(ay) {}
    Point2 operator+(const Point2& b) const { return {x + b.x, y + b.y}; }
    Point2 operator-(const Point2& b) const { return {x - b.x, y - b.y}; }
    Point2 operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Point2& b) const { return x == b.x && y == b.y; }
};

class Point3 {
public:
    float x = 0.0f, y = 0.0f, z = 0.0f;
    Point3() = default;
    Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    Point3(double ax, double ay, double az)
        : x(static_cast<float>(ax)), y(static_cast<float>(ay)), z(static_cast<float>(az))
    {
    }
    Point3(int ax, int ay, int az) : x(float(ax)), y(float(ay)), z(float(az)) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    Point3 operator-() const { return {-x, -y, -z}; }
    Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Point3& operator+=(const Point3& b)
    {
        x += b.x, y += b.y, z += b.z;
        return *this;
    }
    Point3& operator-=(const Point3& b)
    {
        x -= b.x, y -= b.y, z -= b.z;
        return *this;
    }
    Point3& operator*=(float s)
    {
        x *= s, y *= s, z *= s;
        return *this;
    }
    Point3& operator/=(float s)
    {
        x /= s, y /= s, z /= s;
        return *this;
    }
    bool operator==(const Point3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const Point3& b) const { return !(*this == b); }
    // Dot product.
    float operator%(const Point3& b) const { return x * b.x + y * b.y + z * b.z; }
    // Cross product.
    Point3 operator^(const Point3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }

    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // The unit vector in this direction. A zero vector stays zero (no division by zero, no NaN).
    Point3 Normalize() const
    {
        float l = Length();
        if (!(l > 0.0f))
            return l == 0.0f ? Point3(0.0f, 0.0f, 0.0f) : *this;
        return {x / l, y / l, z / l};
    }
    // Normalizes in place (same rule as Normalize) and returns this point.
    Point3& Unify() { return *this = Normalize(); }

    static const Point3 Origin;
};

inline Point3 operator*(float s, const Point3& p) { return p * s; }
inline Point3 CrossProd(const Point3& a, const Point3& b) { return a ^ b; }
inline float DotProd(const Point3& a, const Point3& b) { return a % b; }
inline float Length(const Point3& p) { return p.Length(); }
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }
inline bool IsFinite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

using UVVert = Point3;
using VertColor = Point3;

// An axis-aligned box; empty when made.
class ZENDA_API Box3 {
public:
    Point3 pmin, pmax;
    Box3() { Init(); }
    Box3(const Point3& a, const Point3& b);
    void Init();
    bool IsEmpty() const;
    Box3& operator+=(const Point3& p);
    Box3& operator+=(const Box3& b);
    // True when p lies inside or on the box; an empty box contains nothing.
    bool Contains(const Point3& p) const;
    // True when b lies inside or on this box; an empty b is contained, an empty box contains nothing else.
    bool Contains(const Box3& b) const;
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return IsEmpty() ? Point3() : pmax - pmin; }
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
};
