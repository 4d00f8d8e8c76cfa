// The toolkit's point and vector types: plain coordinate records (x, y[, z]) with the arithmetic the
// geometry code needs. Mesh positions, normals and texture coordinates are stored as their float forms.
#pragma once

#include <cmath>

namespace RTK {

template <class T>
struct GePoint3
{
    // A default-made point is the origin, so a running sum can start from one without setting its
    // fields.
    T x = T(0), y = T(0), z = T(0);

    constexpr GePoint3() = default;
    constexpr GePoint3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    // Explicit, since going from double to float can lose digits; a caller has to spell the
    // conversion out.
    template <class U>
    constexpr explicit GePoint3(const GePoint3<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z))
    {
    }

    // There is no bounds check: 0 gives x, 1 gives y and other values give z, so i must lie in 0
    // to 2.
    T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    GePoint3 operator+(const GePoint3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    GePoint3 operator-(const GePoint3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    GePoint3 operator-() const { return {-x, -y, -z}; }
    GePoint3 operator*(T s) const { return {x * s, y * s, z * s}; }
    // s must be nonzero; with a floating T a zero divisor yields infinities or NaN.
    GePoint3 operator/(T s) const { return {x / s, y / s, z / s}; }
    GePoint3& operator+=(const GePoint3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    GePoint3& operator-=(const GePoint3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    GePoint3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
    // Exact comparison without a tolerance: points that differ by one rounding step are unequal,
    // and a NaN coordinate makes a point unequal to itself.
    bool operator==(const GePoint3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const GePoint3& o) const { return !(*this == o); }

    T dot(const GePoint3& o) const { return x * o.x + y * o.y + z * o.z; }
    // Right-handed: (1, 0, 0) cross (0, 1, 0) is (0, 0, 1). Swapping the operands flips the sign.
    GePoint3 cross(const GePoint3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    // Summed in T, so float components near 1e20 overflow to infinity, and length() inherits that.
    T length2() const { return x * x + y * y + z * z; }
    T length() const { return std::sqrt(length2()); }
};

// Vectors share the point layout.
template <class T>
using GeVector3 = GePoint3<T>;

template <class T>
struct GePoint2
{
    T x = T(0), y = T(0);

    constexpr GePoint2() = default;
    constexpr GePoint2(T x_, T y_) : x(x_), y(y_) {}

    // As in GePoint3, the index is unchecked: 0 gives x, other values give y.
    T& operator[](int i) { return i == 0 ? x : y; }
    const T& operator[](int i) const { return i == 0 ? x : y; }
    GePoint2 operator+(const GePoint2& o) const { return {x + o.x, y + o.y}; }
    GePoint2 operator-(const GePoint2& o) const { return {x - o.x, y - o.y}; }
    GePoint2 operator*(T s) const { return {x * s, y * s}; }
    bool operator==(const GePoint2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const GePoint2& o) const { return !(*this == o); }
    T dot(const GePoint2& o) const { return x * o.x + y * o.y; }
};

using GePoint3f = GePoint3<float>;
using GePoint3d = GePoint3<double>;
using GeVector3f = GeVector3<float>;
using GePoint2f = GePoint2<float>;
using GePoint2d = GePoint2<double>;

} // namespace RTK
