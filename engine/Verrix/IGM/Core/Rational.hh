// IGM::Rational: an exact fraction of two 64-bit integers, kept in normal form (reduced, positive
// denominator, zero as 0/1). Every operation is computed with 128-bit intermediates and checked: a result
// that does not fit 64 bits raises IGM::Error 1 rather than wrapping. Used by the exact elimination of
// the UV sanitizer, whose coefficients are small (sums of +-1 and +-2, halves).
#pragma once

#include <cstdint>

namespace IGM {

class Rational
{
public:
    Rational() = default;
    // n / 1; the integer constructor lets sparse containers build their zero as Rational(0).
    Rational(std::int64_t _n) : Rational(_n, 1) {} // NOLINT(google-explicit-constructor)
    // n / d in normal form; d = 0 or a part outside the checked 64-bit range raises IGM::Error 1.
    Rational(std::int64_t _n, std::int64_t _d);
    // Exactly 0, 0.5, -0.5, 1, -1, 2 and -2 are accepted; any other double raises IGM::Error 1.
    static Rational from_double(double _x);

    std::int64_t numerator() const { return num_; }
    std::int64_t denominator() const { return den_; }
    bool is_zero() const { return num_ == 0; }
    // The nearest double (numerator / denominator, each converted first).
    double to_double() const { return static_cast<double>(num_) / static_cast<double>(den_); }
    // 1 / this; raises IGM::Error 1 for zero.
    Rational inverse() const;

    Rational operator-() const;
    friend Rational operator+(const Rational& _a, const Rational& _b);
    friend Rational operator-(const Rational& _a, const Rational& _b);
    friend Rational operator*(const Rational& _a, const Rational& _b);
    friend Rational operator/(const Rational& _a, const Rational& _b) { return _a * _b.inverse(); }
    Rational& operator+=(const Rational& _b) { return *this = *this + _b; }
    Rational& operator*=(const Rational& _b) { return *this = *this * _b; }
    // Normal forms are unique, so equality compares the parts.
    friend bool operator==(const Rational& _a, const Rational& _b)
    {
        return _a.num_ == _b.num_ && _a.den_ == _b.den_;
    }
    friend bool operator!=(const Rational& _a, const Rational& _b) { return !(_a == _b); }

private:
    static Rational normalised(__int128 _n, __int128 _d);

    std::int64_t num_ = 0;
    std::int64_t den_ = 1;
};

} // namespace IGM
