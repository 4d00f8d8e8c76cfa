// The kinds of checksum values and the comparison rule each brings: numbers judged against a tolerance
// and a preferred direction, issue counts where fewer is better, hashes of index and coordinate arrays,
// the size and hash of a written file, and the statistics of the mean scaled Jacobian of a quad mesh.
// Recording operations assume the caller has tested that the checksum is active.
#pragma once

#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Test/Checksum.hh"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Test {
namespace Checksum {

// The 64-bit mix of the newer boost::hash_combine: seed = mix(seed + 0x9e3779b9 + h).
std::uint64_t hash_combine(std::uint64_t _seed, std::uint64_t _value);

// Element hashes: integers widened (signed ones sign-extended), floating-point values first added to
// +0.0 (so -0.0 hashes as +0.0) and their bit pattern taken.
std::uint64_t element_hash(int _value);
std::uint64_t element_hash(unsigned int _value);
std::uint64_t element_hash(unsigned short _value);
std::uint64_t element_hash(float _value);
std::uint64_t element_hash(double _value);

// The seed as lowercase hexadecimal without prefix or leading zeros ("0" for an empty array).
std::string hash_text(std::uint64_t _seed);

// Recording helpers.
void record_text(const Object& _object, int _status, const std::string& _text);
void record_double(const Object& _object, int _status, double _value);
// The count in decimal; the status is used only when the count is not 0.
void record_count(const Object& _object, std::uint64_t _count, int _status);

namespace Number {
namespace Change {
struct Absolute
{
};
template <int D> struct RelativeT
{
};
} // namespace Change
namespace Negligible {
struct None
{
};
template <int E> struct Exponent10ToleranceT
{
};
} // namespace Negligible
namespace Qualify {
struct None
{
};
struct LargerIsBetter
{
};
struct SmallerIsBetter
{
};
struct Target0
{
};
} // namespace Qualify
} // namespace Number

namespace detail {

// Reads a number as stream extraction in the "C" locale does; text without a number reads as 0.
template <typename T> T read_number(const std::string& _text)
{
    std::istringstream in(_text);
    in.imbue(std::locale::classic());
    T value {};
    if (!(in >> value))
        value = T {};
    return value;
}

std::string percent_text(double _fraction, int _decimals);

template <typename T> std::string difference_text(T _left, T _right)
{
    if constexpr (std::is_floating_point_v<T>)
        return Base::format_double(static_cast<double>(_right) - static_cast<double>(_left));
    else if constexpr (std::is_signed_v<T>)
        return Base::format_integer(static_cast<std::int64_t>(_right) - static_cast<std::int64_t>(_left));
    else
        return Base::format_integer(static_cast<std::int64_t>(_right - _left));
}

template <typename ChangeT> struct ChangeOf;
template <> struct ChangeOf<Number::Change::Absolute>
{
    template <typename T> static double value(T _left, T _right)
    {
        if constexpr (std::is_unsigned_v<T>)
            return static_cast<double>(static_cast<std::int64_t>(_right - _left));
        else
            return static_cast<double>(_right) - static_cast<double>(_left);
    }
    template <typename T> static std::string text(T _left, T _right, double) { return difference_text(_left, _right); }
};
template <int D> struct ChangeOf<Number::Change::RelativeT<D>>
{
    template <typename T> static double value(T _left, T _right)
    {
        const double difference = static_cast<double>(_right) - static_cast<double>(_left);
        return _left == T {} ? difference : difference / static_cast<double>(_left);
    }
    template <typename T> static std::string text(T, T, double _change) { return percent_text(_change, D); }
};

template <typename NegligibleT> struct NegligibleOf;
template <> struct NegligibleOf<Number::Negligible::None>
{
    static bool test(double) { return false; }
};
template <int E> struct NegligibleOf<Number::Negligible::Exponent10ToleranceT<E>>
{
    static bool test(double _change)
    {
        static const double tolerance = std::pow(10.0, E);
        return std::fabs(_change) <= tolerance;
    }
};

template <typename QualifyT> struct QualifyOf;
template <> struct QualifyOf<Number::Qualify::None>
{
    template <typename T> static int code(T, T) { return UNKNOWN; }
};
template <> struct QualifyOf<Number::Qualify::LargerIsBetter>
{
    template <typename T> static int code(T _left, T _right) { return _right > _left ? IMPROVED : REGRESSED; }
};
template <> struct QualifyOf<Number::Qualify::SmallerIsBetter>
{
    template <typename T> static int code(T _left, T _right) { return _right < _left ? IMPROVED : REGRESSED; }
};
template <> struct QualifyOf<Number::Qualify::Target0>
{
    template <typename T> static int code(T _left, T _right)
    {
        return std::fabs(static_cast<double>(_left)) > std::fabs(static_cast<double>(_right)) ? IMPROVED : REGRESSED;
    }
};

} // namespace detail

// A number whose change is judged by the three policies.
template <typename T, typename ChangeT, typename NegligibleT, typename QualifyT> class NumberT : public Object
{
public:
    using Object::Object;

    Result compare_values(const std::string& _left, const std::string& _right) const override
    {
        const T left = detail::read_number<T>(_left);
        const T right = detail::read_number<T>(_right);
        if (left == right)
            return Result {};
        const double change = detail::ChangeOf<ChangeT>::value(left, right);
        Result result;
        result.text = detail::ChangeOf<ChangeT>::text(left, right, change);
        result.code = detail::NegligibleOf<NegligibleT>::test(change) ? NEGLIGIBLE
                                                                       : detail::QualifyOf<QualifyT>::code(left, right);
        return result;
    }

    // Records the value: integers in decimal, doubles with 17 significant digits.
    void record(int _status, T _value) const
    {
        if constexpr (std::is_floating_point_v<T>)
            record_double(*this, _status, static_cast<double>(_value));
        else if constexpr (std::is_signed_v<T>)
            record_text(*this, _status, Base::format_integer(static_cast<std::int64_t>(_value)));
        else
            record_text(*this, _status, Base::format_unsigned(static_cast<std::uint64_t>(_value)));
    }
};

// A number written as a percentage with D decimals.
template <typename T, int D, typename ChangeT, typename NegligibleT, typename QualifyT>
class PercentT : public NumberT<T, ChangeT, NegligibleT, QualifyT>
{
public:
    using NumberT<T, ChangeT, NegligibleT, QualifyT>::NumberT;

    void record(int _status, T _ratio) const
    {
        record_text(*this, _status, detail::percent_text(static_cast<double>(_ratio), D));
    }
};

// A count of problems found; fewer is better.
class IssueNumber : public Object
{
public:
    using Object::Object;
    Result compare_values(const std::string& _left, const std::string& _right) const override;
    void record(std::uint64_t _count, int _status) const { record_count(*this, _count, _status); }
};

class SpiralNumber : public IssueNumber
{
public:
    using IssueNumber::IssueNumber;
};
class ExportQuadMeshSymmetryBuild : public IssueNumber
{
public:
    using IssueNumber::IssueNumber;
};
class BuildMirrorSymmetry : public IssueNumber
{
public:
    using IssueNumber::IssueNumber;
};
class ApproximateSymmetryBuildChecksum : public IssueNumber
{
public:
    using IssueNumber::IssueNumber;
};
class SubdivisionCreaseNumber : public IssueNumber
{
public:
    using IssueNumber::IssueNumber;
};

// Hashes of index arrays of faces with N corners, as one flat run of N x count elements.
template <int N> class FaceIndices : public Object
{
public:
    using Object::Object;
    template <typename IndexT> void record(unsigned int _count, const IndexT* _indices) const
    {
        std::uint64_t seed = 0;
        const std::uint64_t n = static_cast<std::uint64_t>(N) * _count;
        for (std::uint64_t i = 0; i < n; ++i)
            seed = hash_combine(seed, element_hash(_indices[i]));
        record_text(*this, 0, hash_text(seed));
    }
};

class QuadIndices : public FaceIndices<4>
{
public:
    using FaceIndices<4>::FaceIndices;
    void record(unsigned int _count, const int* _indices) const { FaceIndices<4>::record(_count, _indices); }
};

// Hashes of coordinate arrays, point by point (x, y, z), the point address advancing by `_stride` bytes
// (0 for packed points).
class VertexCoordinates : public Object
{
public:
    using Object::Object;
    void record(int _count, int _stride, const float* _first) const;
    void record(int _count, int _stride, const double* _first) const;
};

// The size and a chunked FNV-1a hash of a written file.
class File : public Object
{
public:
    using Object::Object;
    void record(const char* _path) const;
};

// The value text of File::record for a file.
std::string file_checksum_text(const char* _path);

// Statistics of the per-face scaled Jacobian of a quad mesh: the object itself ("---") and six numbers
// "avg", "min", "prct_05", "median", "prct_95", "max".
class MSJ : public Object
{
public:
    using Statistic = NumberT<double, Number::Change::RelativeT<3>, Number::Negligible::Exponent10ToleranceT<-1>,
                              Number::Qualify::LargerIsBetter>;

    explicit MSJ(const std::string& _suffix);

    // Records the statistics of the given values (any order); records nothing when there are none.
    void update_values(std::vector<double> _values) const;

    // Collects the scaled Jacobian of every face of a quad mesh (an OpenMesh polygon mesh) that is
    // neither deleted nor hidden and records the statistics.
    template <typename MeshT> void update(const MeshT& _mesh) const
    {
        std::vector<double> values;
        values.reserve(_mesh.n_faces());
        for (auto face : _mesh.faces()) {
            if (_mesh.has_face_status() && (_mesh.status(face).deleted() || _mesh.status(face).hidden()))
                continue;
            values.push_back(::IGM::face_scaled_jacobian(_mesh, face.idx()));
        }
        update_values(std::move(values));
    }

private:
    Statistic avg_;
    Statistic min_;
    Statistic prct_05_;
    Statistic median_;
    Statistic prct_95_;
    Statistic max_;
};

} // namespace Checksum
} // namespace Test
