#include "Verrix/IGM/Core/Rational.hh"

#include "Verrix/IGM/Core/IGMError.hh"

#include <limits>

namespace IGM {

namespace {

// Both parts stay inside (-2^63, 2^63): the most negative value is left out so that negation never
// overflows.
constexpr __int128 kLimit = std::numeric_limits<std::int64_t>::max();

bool fits(__int128 _x) { return _x <= kLimit && _x >= -kLimit; }

// Euclid's algorithm with the remainder of truncating division; the sign of the result is fixed by the
// caller's normalisation.
__int128 euclid(__int128 _a, __int128 _b)
{
    while (_b != 0) {
        const __int128 t = _a % _b;
        _a = _b;
        _b = t;
    }
    return _a;
}

} // namespace

Rational::Rational(std::int64_t _n, std::int64_t _d) { *this = normalised(_n, _d); }

Rational Rational::normalised(__int128 _n, __int128 _d)
{
    if (_d == 0) throw Error(1);
    const __int128 g = euclid(_d, _n % _d);
    if (g != 0) {
        _n /= g;
        _d /= g;
    }
    if (_d < 0) {
        _n = -_n;
        _d = -_d;
    }
    if (_n == 0) _d = 1;
    if (!fits(_n) || !fits(_d)) throw Error(1);
    Rational r;
    r.num_ = static_cast<std::int64_t>(_n);
    r.den_ = static_cast<std::int64_t>(_d);
    return r;
}

Rational Rational::from_double(double _x)
{
    if (_x == 0.0) return Rational();
    if (_x == 0.5) return Rational(1, 2);
    if (_x == -0.5) return Rational(-1, 2);
    if (_x == 1.0 || _x == -1.0 || _x == 2.0 || _x == -2.0) return Rational(static_cast<int>(_x));
    throw Error(1);
}

Rational Rational::inverse() const
{
    if (num_ == 0) throw Error(1);
    return normalised(den_, num_);
}

Rational Rational::operator-() const
{
    Rational r = *this;
    r.num_ = -r.num_;
    return r;
}

Rational operator+(const Rational& _a, const Rational& _b)
{
    // Products of two parts below 2^63 stay below 2^126; their sum below 2^127.
    const __int128 n = static_cast<__int128>(_a.num_) * _b.den_ + static_cast<__int128>(_b.num_) * _a.den_;
    return Rational::normalised(n, static_cast<__int128>(_a.den_) * _b.den_);
}

Rational operator-(const Rational& _a, const Rational& _b) { return _a + (-_b); }

Rational operator*(const Rational& _a, const Rational& _b)
{
    return Rational::normalised(static_cast<__int128>(_a.num_) * _b.num_,
                                static_cast<__int128>(_a.den_) * _b.den_);
}

} // namespace IGM
