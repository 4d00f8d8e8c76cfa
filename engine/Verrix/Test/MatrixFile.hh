// The binary matrix files of the solver tests. A dense file ('D') holds one dense matrix or vector, its
// values in row order whatever the matrix's storage order; a sparse file ('S') holds one compressed sparse
// matrix in its stored form (values, inner indices, outer starts), row- or column-major. All fields are
// little-endian and packed:
//
//   dense:  'D', int32 version (1), uint8 scalar code, int64 rows, int64 cols, rows x cols values
//   sparse: 'S', int32 version (1), uint8 scalar code, int32 storage flag (1 row-major, 0 column-major),
//           uint8 index code (3), int64 outer size, int64 inner size, int64 nnz, nnz values,
//           nnz int32 inner indices, outer size + 1 int32 outer starts
//
// Scalar codes: 1 double, 2 float, 3 int32. Every reader accepts a file of any scalar code and converts:
// to int32 by truncation toward zero, to float to the nearest float, to double exactly. A sparse reader
// accepts either storage order; entries at the same position are summed.
//
// Files are untrusted input. Every failure throws TAVIS::Error 1 and leaves the target as it was (reads
// go into a temporary): a path that cannot be opened, a wrong tag, scalar, storage or index code, a
// target's fixed dimension that differs from the file's, a count that is negative, beyond 32 bits or
// larger than the bytes left in the file, outer starts that do not rise from 0 to nnz, an inner index
// out of range, a value that does not fit an int32 target (NaN, out of range), and, for a target of the
// other storage order, an inner size beyond both 2^20 and the payload's length. Writers report a
// stream that failed during writing or closing with TAVIS::Error 1.
#pragma once

#include "Verrix/Tavis/TavisError.hh"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace Test::MatrixFile {

static_assert(std::endian::native == std::endian::little, "matrix files are read and written in native byte order");

namespace detail {

// Values per read or write of a dense file's buffer.
constexpr std::size_t CHUNK = 1 << 16;

[[noreturn]] inline void fail() { throw ::TAVIS::Error(1); }

template <typename S> constexpr std::uint8_t scalar_code()
{
    if constexpr (std::is_same_v<S, double>)
        return 1;
    else if constexpr (std::is_same_v<S, float>)
        return 2;
    else {
        static_assert(std::is_same_v<S, std::int32_t>, "matrix files hold double, float or int32 values");
        return 3;
    }
}

inline std::size_t scalar_width(std::uint8_t _code) { return _code == 1 ? 8 : 4; }

template <typename T> T read_field(std::istream& _in)
{
    T value {};
    _in.read(reinterpret_cast<char*>(&value), sizeof(T));
    if (!_in)
        fail();
    return value;
}

template <typename T> void write_field(std::ostream& _out, T _value)
{
    _out.write(reinterpret_cast<const char*>(&_value), sizeof(T));
}

inline void read_bytes(std::istream& _in, void* _data, std::size_t _bytes)
{
    if (_bytes == 0)
        return;
    _in.read(static_cast<char*>(_data), static_cast<std::streamsize>(_bytes));
    if (!_in || static_cast<std::size_t>(_in.gcount()) != _bytes)
        fail();
}

// The bytes from the read position to the end of the stream.
inline std::uint64_t bytes_left(std::istream& _in)
{
    const std::istream::pos_type here = _in.tellg();
    if (here == std::istream::pos_type(-1))
        fail();
    _in.seekg(0, std::ios::end);
    const std::istream::pos_type end = _in.tellg();
    _in.seekg(here);
    if (!_in || end == std::istream::pos_type(-1) || end < here)
        fail();
    return static_cast<std::uint64_t>(end - here);
}

// A count of the file: 0 .. 2^31 - 1.
inline std::int64_t checked_count(std::int64_t _count)
{
    if (_count < 0 || _count > std::numeric_limits<std::int32_t>::max())
        fail();
    return _count;
}

// A file value of type F as the target scalar T (see the conversion rules above).
template <typename T, typename F> T convert(F _value)
{
    if constexpr (std::is_same_v<T, F>)
        return _value;
    else if constexpr (std::is_same_v<T, std::int32_t>) {
        // Truncation toward zero must land in the int32 range; NaN fails both tests.
        const double v = static_cast<double>(_value);
        if (!(v > -2147483649.0 && v < 2147483648.0))
            fail();
        return static_cast<std::int32_t>(v);
    } else
        return static_cast<T>(_value);
}

// Converts `_count` file values of type F from `_bytes` into `_out`.
template <typename T, typename F> void convert_values(const unsigned char* _bytes, std::size_t _count, T* _out)
{
    for (std::size_t i = 0; i < _count; ++i) {
        F value;
        std::memcpy(&value, _bytes + i * sizeof(F), sizeof(F));
        _out[i] = convert<T>(value);
    }
}

template <typename T> void convert_values(std::uint8_t _code, const unsigned char* _bytes, std::size_t _count, T* _out)
{
    if (_code == 1)
        convert_values<T, double>(_bytes, _count, _out);
    else if (_code == 2)
        convert_values<T, float>(_bytes, _count, _out);
    else
        convert_values<T, std::int32_t>(_bytes, _count, _out);
}

inline std::ifstream open_for_reading(const std::string& _path)
{
    std::ifstream in(_path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        fail();
    return in;
}

inline std::ofstream open_for_writing(const std::string& _path)
{
    std::ofstream out(_path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        fail();
    return out;
}

inline void close_written(std::ofstream& _out)
{
    if (!_out)
        fail();
    _out.close();
    if (!_out)
        fail();
}

template <typename SparseT> constexpr bool is_row_major() { return (SparseT::Flags & Eigen::RowMajorBit) != 0; }

} // namespace detail

// Replaces the dense target (and, for a run-time dimension, its size) by the file's matrix.
template <typename MatrixT> void read_dense(const std::string& _path, MatrixT& _target)
{
    using S = typename MatrixT::Scalar;
    std::ifstream in = detail::open_for_reading(_path);
    if (detail::read_field<char>(in) != 'D')
        detail::fail();
    detail::read_field<std::int32_t>(in); // version, not looked at
    const std::uint8_t code = detail::read_field<std::uint8_t>(in);
    if (code < 1 || code > 3)
        detail::fail();
    const std::int64_t rows = detail::checked_count(detail::read_field<std::int64_t>(in));
    const std::int64_t cols = detail::checked_count(detail::read_field<std::int64_t>(in));
    if (MatrixT::RowsAtCompileTime != Eigen::Dynamic && MatrixT::RowsAtCompileTime != rows)
        detail::fail();
    if (MatrixT::ColsAtCompileTime != Eigen::Dynamic && MatrixT::ColsAtCompileTime != cols)
        detail::fail();
    const std::size_t width = detail::scalar_width(code);
    const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (count > detail::bytes_left(in) / width)
        detail::fail();

    // Default-constructed first: the (rows, cols) constructor of a fixed two-element vector sets values.
    MatrixT read;
    read.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    std::vector<unsigned char> bytes(std::min<std::uint64_t>(count, detail::CHUNK) * width);
    std::vector<S> values(std::min<std::uint64_t>(count, detail::CHUNK));
    std::uint64_t done = 0;
    Eigen::Index i = 0, j = 0; // the element of value number `done`, row by row
    while (done < count) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, detail::CHUNK));
        detail::read_bytes(in, bytes.data(), n * width);
        detail::convert_values<S>(code, bytes.data(), n, values.data());
        for (std::size_t k = 0; k < n; ++k) {
            read(i, j) = values[k];
            if (++j == cols) {
                j = 0;
                ++i;
            }
        }
        done += n;
    }
    _target = std::move(read);
}

// Writes the dense source to a new file (replacing one of that name).
template <typename MatrixT> void write_dense(const std::string& _path, const MatrixT& _source)
{
    using S = typename MatrixT::Scalar;
    std::ofstream out = detail::open_for_writing(_path);
    detail::write_field<char>(out, 'D');
    detail::write_field<std::int32_t>(out, 1);
    detail::write_field<std::uint8_t>(out, detail::scalar_code<S>());
    const std::int64_t rows = _source.rows(), cols = _source.cols();
    detail::write_field<std::int64_t>(out, rows);
    detail::write_field<std::int64_t>(out, cols);
    const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    std::vector<S> values(std::min<std::uint64_t>(count, detail::CHUNK));
    std::uint64_t done = 0;
    Eigen::Index i = 0, j = 0; // the element of value number `done`, row by row
    while (done < count && out) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, detail::CHUNK));
        for (std::size_t k = 0; k < n; ++k) {
            values[k] = _source(i, j);
            if (++j == cols) {
                j = 0;
                ++i;
            }
        }
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(n * sizeof(S)));
        done += n;
    }
    detail::close_written(out);
}

namespace detail {

// Reads the arrays of a sparse file stored in the other order than the target's, transposing while it
// reads (the stream stands at the values; the counts are checked against the bytes left). The inner
// indices and outer starts are read and checked first and size every target vector; then the values are
// streamed in chunks straight to their places. The file's vectors are walked in order, so every target
// vector comes out sorted, and entries repeated at one position stand next to each other in file order,
// where they are summed. No copy in the file's order is made.
template <typename F, typename SparseT>
void read_sparse_transposed(std::istream& _in, SparseT& _target, std::int64_t _outer, std::int64_t _inner, std::int64_t _nnz)
{
    using S = typename SparseT::Scalar;
    const std::istream::pos_type values_at = _in.tellg();
    if (values_at == std::istream::pos_type(-1))
        fail();
    _in.seekg(static_cast<std::streamoff>(_nnz) * static_cast<std::streamoff>(sizeof(F)), std::ios::cur);
    if (!_in)
        fail();
    const std::size_t nnz = static_cast<std::size_t>(_nnz), outer = static_cast<std::size_t>(_outer),
                      inner = static_cast<std::size_t>(_inner);
    std::vector<std::int32_t> index(nnz), starts(outer + 1);
    read_bytes(_in, index.data(), nnz * 4);
    read_bytes(_in, starts.data(), (outer + 1) * 4);

    // The outer starts rise from 0 to nnz and every inner index lies inside the inner size; `repeats`:
    // some file vector does not list its inner indices strictly rising, so a position may repeat.
    if (starts[0] != 0 || starts[outer] != _nnz)
        fail();
    bool repeats = false;
    std::vector<std::int32_t> place(inner + 1, 0); // entries per target vector, then where the next one goes
    for (std::size_t c = 0; c < outer; ++c) {
        const std::int32_t begin = starts[c], end = starts[c + 1];
        if (end < begin || end > _nnz)
            fail();
        for (std::int32_t k = begin; k < end; ++k) {
            const std::int32_t r = index[static_cast<std::size_t>(k)];
            if (r < 0 || r >= _inner)
                fail();
            if (k > begin && r <= index[static_cast<std::size_t>(k) - 1])
                repeats = true;
            ++place[static_cast<std::size_t>(r) + 1];
        }
    }

    // The target's outer size is the file's inner size, its inner size the file's outer size (a row-major
    // target of a column-major file: rows = the file's inner size).
    SparseT read(static_cast<Eigen::Index>(is_row_major<SparseT>() ? _inner : _outer),
                 static_cast<Eigen::Index>(is_row_major<SparseT>() ? _outer : _inner));
    read.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    std::int32_t* target_starts = read.outerIndexPtr();
    std::int32_t* target_index = read.innerIndexPtr();
    S* target_values = read.valuePtr();
    for (std::size_t r = 0; r < inner; ++r)
        place[r + 1] += place[r];
    std::copy(place.begin(), place.end(), target_starts);

    _in.seekg(values_at);
    if (!_in)
        fail();
    std::vector<unsigned char> bytes(std::min(nnz, CHUNK) * sizeof(F));
    std::size_t c = 0;
    for (std::size_t done = 0; done < nnz;) {
        const std::size_t n = std::min(nnz - done, CHUNK);
        read_bytes(_in, bytes.data(), n * sizeof(F));
        for (std::size_t k = 0; k < n; ++k, ++done) {
            while (done >= static_cast<std::size_t>(starts[c + 1]))
                ++c;
            F value;
            std::memcpy(&value, bytes.data() + k * sizeof(F), sizeof(F));
            const std::int32_t at = place[static_cast<std::size_t>(index[done])]++;
            target_index[at] = static_cast<std::int32_t>(c);
            target_values[at] = convert<S>(value);
        }
    }

    if (repeats) {
        // Neighbours at the same position summed (in file order), the vectors closed up.
        std::int32_t kept = 0, begin = 0;
        for (std::size_t r = 0; r < inner; ++r) {
            const std::int32_t end = target_starts[r + 1];
            target_starts[r] = kept;
            for (std::int32_t k = begin; k < end; ++k) {
                if (kept > target_starts[r] && target_index[kept - 1] == target_index[k]) {
                    if constexpr (std::is_integral_v<S>) {
                        if (__builtin_add_overflow(target_values[kept - 1], target_values[k], &target_values[kept - 1]))
                            fail(); // a sum beyond the int32 range
                    } else
                        target_values[kept - 1] += target_values[k];
                } else {
                    target_index[kept] = target_index[k];
                    target_values[kept] = target_values[k];
                    ++kept;
                }
            }
            begin = end;
        }
        target_starts[inner] = kept;
        read.resizeNonZeros(kept);
    }
    _target.swap(read);
}

} // namespace detail

// Reads the counts and arrays of a sparse file whose scalar code is that of F and whose storage flag is
// `RowMajorFile`, from the stream positioned after the index code, and replaces the target's size and
// entries.
template <typename F, bool RowMajorFile, typename SparseT> void read_sparse_payload(std::istream& _in, SparseT& _target)
{
    using S = typename SparseT::Scalar;
    static_assert(std::is_same_v<typename SparseT::StorageIndex, int>, "matrix files hold 32-bit indices");
    const std::int64_t outer = detail::checked_count(detail::read_field<std::int64_t>(_in));
    const std::int64_t inner = detail::checked_count(detail::read_field<std::int64_t>(_in));
    const std::int64_t nnz = detail::checked_count(detail::read_field<std::int64_t>(_in));
    const std::uint64_t needed = static_cast<std::uint64_t>(nnz) * (sizeof(F) + 4) + (static_cast<std::uint64_t>(outer) + 1) * 4;
    if (needed > detail::bytes_left(_in))
        detail::fail();
    // A target of the other storage order allocates an outer-start array of the inner size: refused when
    // that size is beyond both 2^20 and the payload's own length, so a short file cannot ask for gigabytes.
    if (detail::is_row_major<SparseT>() != RowMajorFile && static_cast<std::uint64_t>(inner) > (std::uint64_t(1) << 20) &&
        static_cast<std::uint64_t>(inner) > needed)
        detail::fail();
    if constexpr (detail::is_row_major<SparseT>() != RowMajorFile) {
        detail::read_sparse_transposed<F>(_in, _target, outer, inner, nnz);
    } else {
        // The three arrays go straight into a compressed matrix of the file's storage order (its outer size
        // is the file's, so the allocation is bounded by the bytes just checked); values of another scalar
        // type pass through a buffer and the conversion.
        const int rows = static_cast<int>(RowMajorFile ? outer : inner);
        const int cols = static_cast<int>(RowMajorFile ? inner : outer);
        using FileMatrix = Eigen::SparseMatrix<S, RowMajorFile ? Eigen::RowMajor : Eigen::ColMajor, int>;
        FileMatrix stored(rows, cols);
        stored.resizeNonZeros(static_cast<Eigen::Index>(nnz));
        S* values = stored.valuePtr();
        std::int32_t* inner_index = stored.innerIndexPtr();
        std::int32_t* starts = stored.outerIndexPtr();
        if constexpr (std::is_same_v<F, S>)
            detail::read_bytes(_in, values, static_cast<std::size_t>(nnz) * sizeof(F));
        else {
            std::vector<F> file_values(static_cast<std::size_t>(nnz));
            detail::read_bytes(_in, file_values.data(), file_values.size() * sizeof(F));
            for (std::size_t k = 0; k < file_values.size(); ++k)
                values[k] = detail::convert<S>(file_values[k]);
        }
        detail::read_bytes(_in, inner_index, static_cast<std::size_t>(nnz) * 4);
        detail::read_bytes(_in, starts, (static_cast<std::size_t>(outer) + 1) * 4);

        // The outer starts rise from 0 to nnz; every inner index lies inside the inner size. `sorted`: every
        // outer vector lists its inner indices strictly rising, so the arrays are a valid compressed matrix.
        if (starts[0] != 0 || starts[outer] != nnz)
            detail::fail();
        bool sorted = true;
        for (std::int64_t c = 0; c < outer; ++c) {
            const std::int32_t begin = starts[c], end = starts[c + 1];
            if (end < begin || end > nnz)
                detail::fail();
            for (std::int32_t k = begin; k < end; ++k) {
                if (inner_index[k] < 0 || inner_index[k] >= inner)
                    detail::fail();
                if (k > begin && inner_index[k] <= inner_index[k - 1])
                    sorted = false;
            }
        }

        if (!sorted) {
            // Unsorted or repeated positions: each outer vector sorted by inner index (stably), entries at the
            // same position summed in file order, as a fill from triplets in file order gives them.
            std::vector<std::int32_t> merged_index, merged_starts(static_cast<std::size_t>(outer) + 1, 0);
            std::vector<S> merged_values;
            merged_index.reserve(static_cast<std::size_t>(nnz));
            merged_values.reserve(static_cast<std::size_t>(nnz));
            std::vector<std::pair<std::int32_t, S>> entries;
            for (std::int64_t c = 0; c < outer; ++c) {
                entries.clear();
                for (std::int32_t k = starts[c]; k < starts[c + 1]; ++k)
                    entries.emplace_back(inner_index[k], values[k]);
                std::stable_sort(entries.begin(), entries.end(), [](const auto& _a, const auto& _b) { return _a.first < _b.first; });
                for (std::size_t e = 0; e < entries.size(); ++e) {
                    if (e > 0 && entries[e].first == entries[e - 1].first) {
                        if constexpr (std::is_integral_v<S>) {
                            if (__builtin_add_overflow(merged_values.back(), entries[e].second, &merged_values.back()))
                                detail::fail(); // a sum beyond the int32 range
                        } else
                            merged_values.back() += entries[e].second;
                    } else {
                        merged_index.push_back(entries[e].first);
                        merged_values.push_back(entries[e].second);
                    }
                }
                merged_starts[static_cast<std::size_t>(c) + 1] = static_cast<std::int32_t>(merged_index.size());
            }
            stored.resizeNonZeros(static_cast<Eigen::Index>(merged_values.size()));
            std::copy(merged_values.begin(), merged_values.end(), stored.valuePtr());
            std::copy(merged_index.begin(), merged_index.end(), stored.innerIndexPtr());
            std::copy(merged_starts.begin(), merged_starts.end(), stored.outerIndexPtr());
        }

        _target.swap(stored);
    }
}

// Reads the head of a sparse file and hands the stream to the payload reader of its scalar code and
// storage flag.
template <typename SparseT> void read_sparse(const std::string& _path, SparseT& _target)
{
    std::ifstream in = detail::open_for_reading(_path);
    if (detail::read_field<char>(in) != 'S')
        detail::fail();
    detail::read_field<std::int32_t>(in); // version, not looked at
    const std::uint8_t code = detail::read_field<std::uint8_t>(in);
    const std::int32_t flag = detail::read_field<std::int32_t>(in);
    const std::uint8_t index_code = detail::read_field<std::uint8_t>(in);
    if (code < 1 || code > 3 || (flag != 0 && flag != 1) || index_code != 3)
        detail::fail();
    if (code == 1)
        flag == 1 ? read_sparse_payload<double, true>(in, _target) : read_sparse_payload<double, false>(in, _target);
    else if (code == 2)
        flag == 1 ? read_sparse_payload<float, true>(in, _target) : read_sparse_payload<float, false>(in, _target);
    else
        flag == 1 ? read_sparse_payload<std::int32_t, true>(in, _target)
                  : read_sparse_payload<std::int32_t, false>(in, _target);
}

// Writes the sparse source to a new file (replacing one of that name) from its compressed arrays; an
// uncompressed source is written from a compressed copy and stays as it is.
template <typename SparseT> void write_sparse(const std::string& _path, const SparseT& _source)
{
    using S = typename SparseT::Scalar;
    static_assert(std::is_same_v<typename SparseT::StorageIndex, int>, "matrix files hold 32-bit indices");
    SparseT copy;
    const SparseT* source = &_source;
    if (!_source.isCompressed()) {
        copy = _source;
        copy.makeCompressed();
        source = &copy;
    }
    std::ofstream out = detail::open_for_writing(_path);
    detail::write_field<char>(out, 'S');
    detail::write_field<std::int32_t>(out, 1);
    detail::write_field<std::uint8_t>(out, detail::scalar_code<S>());
    detail::write_field<std::int32_t>(out, detail::is_row_major<SparseT>() ? 1 : 0);
    detail::write_field<std::uint8_t>(out, 3);
    const std::int64_t nnz = source->nonZeros();
    detail::write_field<std::int64_t>(out, source->outerSize());
    detail::write_field<std::int64_t>(out, source->innerSize());
    detail::write_field<std::int64_t>(out, nnz);
    out.write(reinterpret_cast<const char*>(source->valuePtr()), static_cast<std::streamsize>(nnz * sizeof(S)));
    out.write(reinterpret_cast<const char*>(source->innerIndexPtr()), static_cast<std::streamsize>(nnz * 4));
    out.write(reinterpret_cast<const char*>(source->outerIndexPtr()),
              static_cast<std::streamsize>((source->outerSize() + 1) * 4));
    detail::close_written(out);
}

} // namespace Test::MatrixFile
