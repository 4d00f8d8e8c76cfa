// The matrix files: exact bytes of small files, the value conversions, storage orders, and the refusal of
// malformed, truncated and randomly damaged files with the target left as it was.
#include "Verrix/Test/MatrixFile.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace MF = Test::MatrixFile;

using Bytes = std::vector<unsigned char>;
// The int index type matches the 4-byte index fields that the files hold. The two aliases differ
// only in storage order, which lets the tests read one file both directly and across orders.
template <typename S> using RowSparse = Eigen::SparseMatrix<S, Eigen::RowMajor, int>;
template <typename S> using ColSparse = Eigen::SparseMatrix<S, Eigen::ColMajor, int>;

// Gives each test an empty folder named after the test, so that tests of this fixture running side
// by side don't touch each other's files.
class MatrixFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("verrix_matrix_file_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since TearDown didn't run then.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& _name) const { return (folder_ / _name).string(); }

    // Returns the raw content for comparison byte by byte. A file that can't be opened gives an
    // empty vector, which then fails the comparison instead of throwing.
    Bytes bytes(const std::string& _name) const
    {
        std::ifstream in(path(_name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Truncates on opening, because tests reuse names such as "bad.mtx" and "try.mtx" and a
    // shorter file must not keep the tail of a longer one. The stream closes on return, so the
    // file is complete when the caller gets its path.
    std::string put(const std::string& _name, const Bytes& _bytes) const
    {
        std::ofstream out(path(_name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(_bytes.data()), std::streamsize(_bytes.size()));
        return path(_name);
    }

    fs::path folder_;
};

// Little-endian fields appended to a byte string.
struct Builder
{
    Bytes data;
    Builder& byte(unsigned char _b)
    {
        data.push_back(_b);
        return *this;
    }
    // The type of the argument decides the width: field(2.7f) appends 4 bytes, field(0.1) appends
    // 8, and an integer needs the right type spelled out or cast. The bytes are copied in the
    // host's own order, so the files are little-endian on a little-endian host.
    template <typename T> Builder& field(T _value)
    {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &_value, sizeof(T));
        data.insert(data.end(), raw, raw + sizeof(T));
        return *this;
    }
};

// Builds a dense file by hand: tag, version, scalar code, rows and columns make a head of 1 + 4 +
// 1 + 8 + 8 = 22 bytes, and the callback appends the values row by row. Scalar code 1 is double, 2
// is float and 3 is a 32-bit int. Nothing ties the number of values to rows times columns, which
// the malformed cases rely on.
Bytes dense_file(unsigned char _code, std::int64_t _rows, std::int64_t _cols, const std::function<void(Builder&)>& _values,
                 std::int32_t _version = 1)
{
    Builder b;
    b.byte('D').field<std::int32_t>(_version).byte(_code).field(_rows).field(_cols);
    _values(b);
    return b.data;
}

// The row-major 2 x 3 int matrix with (0,1) = 7, (1,0) = -2, (1,2) = 4.
template <typename SparseT> SparseT example_sparse()
{
    // Positions are given as row and column, so the same list yields the same matrix in either
    // storage order.
    std::vector<Eigen::Triplet<typename SparseT::Scalar, int>> t {{0, 1, 7}, {1, 0, -2}, {1, 2, 4}};
    SparseT m(2, 3);
    m.setFromTriplets(t.begin(), t.end());
    return m;
}

// Builds the 35-byte head of a sparse file. The scalar code is at byte 5, the storage flag at
// bytes 6 to 9 and the index code at byte 10, followed by three 8-byte sizes; tests patch those
// bytes directly. With flag 1 the outer size is the number of rows, with flag 0 the number of
// columns.
Bytes sparse_head(unsigned char _code, std::int32_t _flag, std::int64_t _outer, std::int64_t _inner, std::int64_t _nnz,
                  unsigned char _index_code = 3)
{
    Builder b;
    b.byte('S').field<std::int32_t>(1).byte(_code).field(_flag).byte(_index_code).field(_outer).field(_inner).field(_nnz);
    return b.data;
}

// Builds an int sparse file: head, values, inner indices, then outer starts. The entry count comes
// from the values alone, and the other two lists are written as given, so a test can make them
// contradict the head. A valid file has one start more than its outer size.
Bytes sparse_file(std::int32_t _flag, std::int64_t _outer, std::int64_t _inner, const std::vector<std::int32_t>& _values,
                  const std::vector<std::int32_t>& _inner_index, const std::vector<std::int32_t>& _starts)
{
    Builder b;
    b.data = sparse_head(3, _flag, _outer, _inner, std::int64_t(_values.size()));
    for (auto v : _values)
        b.field(v);
    for (auto i : _inner_index)
        b.field(i);
    for (auto s : _starts)
        b.field(s);
    return b.data;
}

// Lists the stored entries as sorted (row, column, value) triples, so that matrices of different
// storage order can be compared. Stored zeros are listed too, and a position stored twice would
// appear twice.
template <typename SparseT> std::vector<std::tuple<int, int, typename SparseT::Scalar>> entries(const SparseT& _m)
{
    std::vector<std::tuple<int, int, typename SparseT::Scalar>> e;
    for (int k = 0; k < _m.outerSize(); ++k)
        for (typename SparseT::InnerIterator it(_m, k); it; ++it)
            e.emplace_back(int(it.row()), int(it.col()), it.value());
    std::sort(e.begin(), e.end());
    return e;
}

// Passes only if the call throws TAVIS::Error with code 1. Another exception type isn't caught
// here and fails the test by itself.
template <typename F> void expect_refused(F&& _read)
{
    try {
        _read();
        ADD_FAILURE() << "the read was not refused";
    } catch (const TAVIS::Error& e) {
        EXPECT_EQ(e.code, 1);
    }
}

TEST_F(MatrixFile, DenseFilesHoldTheirBytesExactly)
{
    Eigen::Matrix<int, 1, 1> single;
    single(0, 0) = 5;
    MF::write_dense(path("single.mtx"), single);
    // Spelled out byte by byte to check the format independently of Builder: 'D', version 1, code
    // 3, two 8-byte sizes of 1 and the 4-byte value 5, 26 bytes in all.
    const Bytes expected_single {0x44, 1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(bytes("single.mtx"), expected_single);

    Eigen::Matrix<int, 2, 3> m;
    m << 1, 2, 3, 4, 5, 6; // column-major in memory, written row by row
    MF::write_dense(path("m.mtx"), m);
    const Bytes expected = dense_file(3, 2, 3, [](Builder& b) {
        for (int v = 1; v <= 6; ++v)
            b.field<std::int32_t>(v);
    });
    // The head of 22 bytes plus six ints of 4 bytes.
    ASSERT_EQ(expected.size(), 46u);
    EXPECT_EQ(bytes("m.mtx"), expected);

    // Two rows are fixed and the columns are free, so the target takes its 3 columns from the
    // file.
    Eigen::Matrix<int, 2, Eigen::Dynamic> two_rows;
    MF::read_dense(path("m.mtx"), two_rows);
    EXPECT_EQ(two_rows.cols(), 3);
    EXPECT_EQ(two_rows, m);
    // Has room for the same six values, but its fixed 3 x 2 shape contradicts the file's 2 x 3, so
    // the read must be refused and leave the nines.
    Eigen::Matrix<int, 3, 2> wrong = Eigen::Matrix<int, 3, 2>::Constant(9);
    expect_refused([&] { MF::read_dense(path("m.mtx"), wrong); });
    EXPECT_EQ(wrong, (Eigen::Matrix<int, 3, 2>::Constant(9)));
}

TEST_F(MatrixFile, SparseFilesHoldTheirStoredArraysExactly)
{
    MF::write_sparse(path("row.mtx"), example_sparse<RowSparse<int>>());
    // Row 0 owns entry 0 and row 1 owns entries 1 and 2, which gives the starts 0, 1, 3. The size
    // is 35 + 3 * 4 + 3 * 4 + 3 * 4 = 71 bytes.
    const Bytes row = sparse_file(1, 2, 3, {7, -2, 4}, {1, 0, 2}, {0, 1, 3});
    ASSERT_EQ(row.size(), 71u);
    EXPECT_EQ(bytes("row.mtx"), row);

    MF::write_sparse(path("col.mtx"), example_sparse<ColSparse<int>>());
    // By columns the entries come as -2, 7, 4 with their row numbers, one to a column. The outer
    // size is now 3, so there are four starts and 75 bytes.
    const Bytes col = sparse_file(0, 3, 2, {-2, 7, 4}, {1, 0, 1}, {0, 1, 2, 3});
    ASSERT_EQ(col.size(), 75u);
    EXPECT_EQ(bytes("col.mtx"), col);

    const auto expected = entries(example_sparse<RowSparse<int>>());
    // Reads each file into both storage orders, so the two direct reads and the two reordering
    // reads must all give the same entries.
    for (const char* file : {"row.mtx", "col.mtx"}) {
        RowSparse<int> r;
        ColSparse<int> c;
        MF::read_sparse(path(file), r);
        MF::read_sparse(path(file), c);
        EXPECT_EQ(entries(r), expected) << file;
        EXPECT_EQ(entries(c), expected) << file;
        EXPECT_TRUE(r.isCompressed() && c.isCompressed());
    }
}

TEST_F(MatrixFile, ValuesAreConvertedToTheTargetScalar)
{
    put("floats.mtx", dense_file(2, 2, 1, [](Builder& b) { b.field(2.7f).field(-2.7f); }));
    Eigen::Vector2i ints;
    MF::read_dense(path("floats.mtx"), ints);
    // Conversion to int cuts toward zero: -2.7 becomes -2, not -3.
    EXPECT_EQ(ints, Eigen::Vector2i(2, -2));
    Eigen::VectorXd exact;
    MF::read_dense(path("floats.mtx"), exact);
    // Compared with double(2.7f), not 2.7: widening keeps the float's value exactly, and that
    // differs from the double nearest to 2.7.
    EXPECT_EQ(exact(0), double(2.7f));

    put("doubles.mtx", dense_file(1, 1, 3, [](Builder& b) { b.field(0.1).field(-7.99).field(1e300); }));
    Eigen::RowVector3f floats;
    MF::read_dense(path("doubles.mtx"), floats);
    EXPECT_EQ(floats(0), 0.1f);
    EXPECT_EQ(floats(1), -7.99f);
    // A double too large for float becomes infinity and is accepted, unlike a value out of range
    // for int, which is refused.
    EXPECT_TRUE(std::isinf(floats(2)));

    put("ints.mtx", dense_file(3, 1, 2, [](Builder& b) { b.field<std::int32_t>(2147483647).field<std::int32_t>(-16777217); }));
    Eigen::RowVector2d d;
    MF::read_dense(path("ints.mtx"), d);
    EXPECT_EQ(d, Eigen::RowVector2d(2147483647.0, -16777217.0));
    Eigen::RowVector2f f;
    MF::read_dense(path("ints.mtx"), f);
    // -16777217 is -(2^24 + 1), which needs 25 bits, while a float holds 24. It lies halfway
    // between two floats, and the tie goes to the even one, -16777216.
    EXPECT_EQ(f(1), -16777216.0f); // nearest float

    // Sparse values follow the same table.
    Builder b;
    // A row-major 1 x 2 matrix of doubles: the values -3.9 and 0.1, the columns 0 and 1, and the
    // starts 0 and 2.
    b.data = sparse_head(1, 1, 1, 2, 2);
    b.field(-3.9).field(0.1).field<std::int32_t>(0).field<std::int32_t>(1).field<std::int32_t>(0).field<std::int32_t>(2);
    put("sparse_doubles.mtx", b.data);
    ColSparse<int> si;
    MF::read_sparse(path("sparse_doubles.mtx"), si);
    EXPECT_EQ(si.coeff(0, 0), -3);
    EXPECT_EQ(si.coeff(0, 1), 0);
    EXPECT_EQ(si.nonZeros(), 2); // a stored zero stays stored
    RowSparse<float> sf;
    MF::read_sparse(path("sparse_doubles.mtx"), sf);
    EXPECT_EQ(sf.coeff(0, 1), 0.1f);
}

TEST_F(MatrixFile, ReadersIgnoreTheVersionAndTrailingBytes)
{
    const auto values = [](Builder& b) { b.field(1.5).field(-2.5); };
    put("v1.mtx", dense_file(1, 1, 2, values));
    // The same content with version 7 in the head and three bytes added after the last value.
    Bytes v7 = dense_file(1, 1, 2, values, 7);
    v7.insert(v7.end(), {1, 2, 3});
    put("v7.mtx", v7);
    Eigen::RowVector2d a, b;
    MF::read_dense(path("v1.mtx"), a);
    MF::read_dense(path("v7.mtx"), b);
    EXPECT_EQ(a, b);

    Bytes sparse = sparse_file(1, 2, 3, {7, -2, 4}, {1, 0, 2}, {0, 1, 3});
    sparse.insert(sparse.end(), {9, 9, 9, 9, 9});
    // Byte 1 is the low byte of the version, right after the tag.
    sparse[1] = 7;
    put("s.mtx", sparse);
    RowSparse<int> s;
    MF::read_sparse(path("s.mtx"), s);
    EXPECT_EQ(entries(s), entries(example_sparse<RowSparse<int>>()));
}

TEST_F(MatrixFile, SparseSpecialLayouts)
{
    // No entries: nnz 0, outer size + 1 zero starts; read back with its size.
    RowSparse<double> empty(4, 5);
    MF::write_sparse(path("empty.mtx"), empty);
    // Only the head and the starts remain: four rows need five starts of 4 bytes, 55 bytes in all.
    EXPECT_EQ(bytes("empty.mtx").size(), 35u + 5 * 4);
    ColSparse<double> read_empty(1, 1);
    // Gives the target an entry and another size, so the checks below also show that reading
    // replaces its old content.
    read_empty.insert(0, 0) = 3.0;
    MF::read_sparse(path("empty.mtx"), read_empty);
    EXPECT_EQ(read_empty.rows(), 4);
    EXPECT_EQ(read_empty.cols(), 5);
    EXPECT_EQ(read_empty.nonZeros(), 0);

    // Empty rows between equal starts; a repeated position (which no writer makes) is summed; unsorted
    // inner indices are accepted.
    put("layout.mtx", sparse_file(1, 4, 3, {1, 2, 5, 6, 7}, {2, 0, 0, 2, 1}, {0, 1, 1, 5, 5}));
    // Either order gives the file's size and a valid compressed matrix: every vector's inner indices
    // strictly rising.
    const auto check_layout = [](const auto& _m) {
        EXPECT_EQ(_m.rows(), 4);
        EXPECT_EQ(_m.cols(), 3);
        EXPECT_TRUE(_m.isCompressed());
        // A strict rise excludes an unmerged duplicate as well as a wrong order. The loop begins
        // at the second entry of a vector, so vectors with none or one have nothing to compare.
        for (Eigen::Index k = 0; k < _m.outerSize(); ++k)
            for (int p = _m.outerIndexPtr()[k] + 1; p < _m.outerIndexPtr()[k + 1]; ++p)
                EXPECT_LT(_m.innerIndexPtr()[p - 1], _m.innerIndexPtr()[p]) << "vector " << k;
        return entries(_m);
    };
    for (bool row_major : {true, false}) {
        std::vector<std::tuple<int, int, int>> got;
        if (row_major) {
            RowSparse<int> m;
            MF::read_sparse(path("layout.mtx"), m);
            got = check_layout(m);
        } else {
            ColSparse<int> m;
            MF::read_sparse(path("layout.mtx"), m);
            got = check_layout(m);
        }
        // Row 0 owns the first entry, (0,2) = 1. Rows 1 and 3 are empty, since their starts are
        // equal. Row 2 owns the other four: column 0 comes twice with 2 and 5 and is summed to 7,
        // column 2 holds 6 and column 1 holds 7.
        const std::vector<std::tuple<int, int, int>> expected {{0, 2, 1}, {2, 0, 7}, {2, 1, 7}, {2, 2, 6}};
        EXPECT_EQ(got, expected);
    }

    // An uncompressed source writes the file of its compressed form and stays uncompressed.
    RowSparse<int> loose(2, 3);
    // Reserves four slots in each row for only three entries in total. The gaps that remain make
    // the matrix uncompressed, and the writer must not carry them into the file.
    loose.reserve(Eigen::VectorXi::Constant(2, 4));
    loose.insert(1, 2) = 4;
    loose.insert(0, 1) = 7;
    loose.insert(1, 0) = -2;
    ASSERT_FALSE(loose.isCompressed());
    MF::write_sparse(path("loose.mtx"), loose);
    EXPECT_FALSE(loose.isCompressed());
    EXPECT_EQ(bytes("loose.mtx"), sparse_file(1, 2, 3, {7, -2, 4}, {1, 0, 2}, {0, 1, 3}));
}

TEST_F(MatrixFile, MalformedFilesAreRefusedAndTheTargetStays)
{
    // Makes a callback that writes _n doubles whatever the head says. _n is captured by value
    // because the returned lambda outlives this call.
    const auto dense_values = [](int _n) {
        return [_n](Builder& b) {
            for (int i = 0; i < _n; ++i)
                b.field(double(i));
        };
    };
    struct DenseCase
    {
        const char* what;
        Bytes file;
    };
    Bytes bad_tag = dense_file(1, 2, 1, dense_values(2));
    bad_tag[0] = 'S';
    // Each case breaks one rule. 2^32 rows would become 0 if cut to 32 bits. 2000000000 *
    // 2000000000 values still fit in 64 bits as a count, but not as a number of bytes at 8 bytes
    // each. 2147483648 is one more than the largest int.
    const std::vector<DenseCase> dense_cases {
        {"bad tag", bad_tag},
        {"scalar code 0", dense_file(0, 2, 1, dense_values(2))},
        {"scalar code 4", dense_file(4, 2, 1, dense_values(2))},
        {"negative rows", dense_file(1, -1, 1, dense_values(2))},
        {"rows beyond 32 bits", dense_file(1, std::int64_t(1) << 32, 1, dense_values(2))},
        {"more values than bytes", dense_file(1, 3, 1, dense_values(2))},
        {"huge count", dense_file(1, 2000000000, 2000000000, dense_values(2))},
        {"NaN into int", dense_file(1, 2, 1, [](Builder& b) { b.field(std::nan("")).field(1.0); })},
        {"out of int range", dense_file(1, 2, 1, [](Builder& b) { b.field(1.0).field(2147483648.0); })},
        {"below int range", dense_file(2, 2, 1, [](Builder& b) { b.field(1.0f).field(-3e9f); })},
        {"no head", Bytes {'D', 1, 0}},
    };
    for (const DenseCase& c : dense_cases) {
        put("bad.mtx", c.file);
        // Four sevens, a size that no case has in its head, so a target resized before the refusal
        // would show up as well as a changed value.
        Eigen::VectorXi target = Eigen::VectorXi::Constant(4, 7);
        expect_refused([&] { MF::read_dense(path("bad.mtx"), target); });
        EXPECT_EQ(target, Eigen::VectorXi::Constant(4, 7)) << c.what;
    }
    // Fixed dimensions: never transposed.
    put("column.mtx", dense_file(1, 2, 1, dense_values(2)));
    Eigen::RowVector2d row(8, 9);
    expect_refused([&] { MF::read_dense(path("column.mtx"), row); });
    EXPECT_EQ(row, Eigen::RowVector2d(8, 9));
    // Only the columns are free here; a file with three rows can't fit the fixed two.
    Eigen::Matrix<double, 2, Eigen::Dynamic> wide = Eigen::Matrix<double, 2, 2>::Ones();
    put("three_rows.mtx", dense_file(1, 3, 1, dense_values(3)));
    expect_refused([&] { MF::read_dense(path("three_rows.mtx"), wide); });
    EXPECT_EQ(wide.cols(), 2);
    // A file that can't be opened is reported with the same error and code as a malformed one.
    expect_refused([&] { MF::read_dense(path("missing.mtx"), wide); });
    expect_refused([&] { MF::read_dense(path("no_folder/x.mtx"), wide); });

    struct SparseCase
    {
        const char* what;
        Bytes file;
    };
    // The whole file is valid except for its tag, which is that of a dense file.
    Bytes sparse_tag = sparse_file(1, 2, 3, {7, -2, 4}, {1, 0, 2}, {0, 1, 3});
    sparse_tag[0] = 'D';
    // The patched bytes are the scalar code (5), the low byte of the storage flag (6) and the
    // index code (10). In the starts 0, 100, 1, 2 the last one equals the entry count, so a check
    // of the last start alone would miss the 100. Indices count from 0, so index 3 is already
    // outside an inner size of 3.
    const std::vector<SparseCase> sparse_cases {
        {"bad tag", sparse_tag},
        {"scalar code", [] { Bytes b = sparse_file(1, 2, 3, {1}, {0}, {0, 1, 1}); b[5] = 5; return b; }()},
        {"storage flag 2", [] { Bytes b = sparse_file(1, 2, 3, {1}, {0}, {0, 1, 1}); b[6] = 2; return b; }()},
        {"index code 1", [] { Bytes b = sparse_file(1, 2, 3, {1}, {0}, {0, 1, 1}); b[10] = 1; return b; }()},
        {"starts not from 0", sparse_file(1, 2, 3, {1, 2}, {0, 1}, {1, 1, 2})},
        {"starts falling", sparse_file(1, 2, 3, {1, 2}, {0, 1}, {0, 2, 1})},
        {"a start beyond nnz before the last", sparse_file(1, 3, 3, {1, 2}, {0, 1}, {0, 100, 1, 2})},
        {"last start below nnz", sparse_file(1, 2, 3, {1, 2}, {0, 1}, {0, 1, 1})},
        {"inner index negative", sparse_file(1, 2, 3, {1, 2}, {0, -1}, {0, 1, 2})},
        {"inner index too large", sparse_file(0, 2, 3, {1, 2}, {0, 3}, {0, 1, 2})},
        {"negative outer size", [] { Builder b; b.data = sparse_head(3, 1, -1, 3, 0); b.field<std::int32_t>(0); return b.data; }()},
        {"nnz beyond the bytes", [] { Builder b; b.data = sparse_head(3, 1, 1, 1, 100000000); b.field<std::int32_t>(0); return b.data; }()},
        {"outer size beyond 32 bits", [] { Builder b; b.data = sparse_head(3, 1, std::int64_t(1) << 33, 1, 0); return b.data; }()},
        {"NaN into int", [] {
             // The sizes, index and starts of this 1 x 1 matrix are valid, so only the conversion
             // of the NaN can cause the refusal.
             Builder b;
             b.data = sparse_head(1, 1, 1, 1, 1);
             b.field(std::nan("")).field<std::int32_t>(0).field<std::int32_t>(0).field<std::int32_t>(1);
             return b.data;
         }()},
        {"short head", Bytes {'S', 1, 0, 0, 0, 3}},
    };
    for (const SparseCase& c : sparse_cases) {
        put("bad.mtx", c.file);
        // Both storage orders are tried, because the target's order decides whether the stored
        // arrays have to be rearranged. Each target begins with known entries that must survive.
        RowSparse<int> target = example_sparse<RowSparse<int>>();
        ColSparse<int> other = example_sparse<ColSparse<int>>();
        expect_refused([&] { MF::read_sparse(path("bad.mtx"), target); });
        expect_refused([&] { MF::read_sparse(path("bad.mtx"), other); });
        EXPECT_EQ(entries(target), entries(example_sparse<RowSparse<int>>())) << c.what;
        EXPECT_EQ(target.rows(), 2) << c.what;
        // Comparing with the row-major example is right for the column-major target too, since
        // entries() doesn't depend on storage order.
        EXPECT_EQ(entries(other), entries(example_sparse<RowSparse<int>>())) << c.what;
    }
}

// A wide row-major file with few bytes: its own storage order reads it; the other order, whose outer
// starts would span the huge inner size, refuses it.
TEST_F(MatrixFile, AHugeInnerSizeIsReadOnlyInTheFilesOwnOrder)
{
    Builder b;
    // One row and 2^30 columns with a single entry make a file of only 35 + 8 + 4 + 8 = 55 bytes.
    b.data = sparse_head(1, 1, 1, std::int64_t(1) << 30, 1);
    b.field(2.5).field<std::int32_t>(123456789).field<std::int32_t>(0).field<std::int32_t>(1);
    put("wide.mtx", b.data);
    RowSparse<double> row;
    MF::read_sparse(path("wide.mtx"), row);
    EXPECT_EQ(row.cols(), std::int64_t(1) << 30);
    EXPECT_EQ(row.coeff(0, 123456789), 2.5);
    // A column-major matrix of this shape needs 2^30 + 1 starts, about 4 GiB of ints for one
    // entry. The refusal must come with the old 2 x 3 matrix still in place.
    ColSparse<double> col = example_sparse<ColSparse<double>>();
    expect_refused([&] { MF::read_sparse(path("wide.mtx"), col); });
    EXPECT_EQ(col.rows(), 2);
}

// Every prefix of a file and 2000 random byte changes of it are refused or read into a target whose
// size and entries agree with the file's bounds (the sanitizer build checks that nothing is read or written
// outside the arrays).
TEST_F(MatrixFile, TruncatedAndDamagedFilesAreRefusedOrReadWithinBounds)
{
    // The twelve positions are all different, because the pair (i % 7, 3 * i % 5) repeats only
    // after 35 steps. Entry 4 has the value 0 and is stored like the others. The file has 35 + 96
    // + 48 + 32 = 211 bytes.
    RowSparse<double> sparse(7, 5);
    std::vector<Eigen::Triplet<double, int>> t;
    for (int i = 0; i < 12; ++i)
        t.emplace_back(i % 7, (3 * i) % 5, 0.5 * i - 2.0);
    sparse.setFromTriplets(t.begin(), t.end());
    MF::write_sparse(path("sparse.mtx"), sparse);
    Eigen::MatrixXf dense(4, 3);
    for (int i = 0; i < dense.size(); ++i)
        dense(i) = 1.25f * float(i) - 3.0f;
    MF::write_dense(path("dense.mtx"), dense);

    std::size_t refused = 0, read = 0;
    // Reads one file twice: first into a target of the other storage order and scalar type, then
    // into one that matches the undamaged file. A failed ASSERT leaves only this lambda, not the
    // whole test.
    const auto try_sparse = [&](const Bytes& _file) {
        put("try.mtx", _file);
        ColSparse<int> a = example_sparse<ColSparse<int>>();
        RowSparse<double> b = example_sparse<RowSparse<double>>();
        for (int k = 0; k < 2; ++k) {
            try {
                if (k == 0) {
                    MF::read_sparse(path("try.mtx"), a);
                    // An entry takes at least 8 bytes in the file, 4 for its value and 4 for its
                    // index, so more entries than bytes would mean that a damaged count was
                    // believed.
                    ASSERT_LE(a.nonZeros(), std::int64_t(_file.size()));
                    for (const auto& [r, c, v] : entries(a))
                        ASSERT_TRUE(r >= 0 && r < a.rows() && c >= 0 && c < a.cols());
                } else {
                    MF::read_sparse(path("try.mtx"), b);
                    ASSERT_LE(b.nonZeros(), std::int64_t(_file.size()));
                }
                ++read;
            } catch (const TAVIS::Error& e) {
                ASSERT_EQ(e.code, 1);
                ++refused;
            }
        }
        // Holds after a refusal as well, since both targets start compressed and must then be
        // unchanged.
        EXPECT_TRUE(a.isCompressed() && b.isCompressed());
    };
    // Does the same for dense files: one target takes any size, the other is fixed to the 4 x 3 of
    // the undamaged file and must refuse any other shape.
    const auto try_dense = [&](const Bytes& _file) {
        put("try.mtx", _file);
        Eigen::MatrixXi a = Eigen::MatrixXi::Constant(2, 2, 5);
        Eigen::Matrix<double, 4, 3> b = Eigen::Matrix<double, 4, 3>::Zero();
        for (int k = 0; k < 2; ++k) {
            try {
                if (k == 0) {
                    MF::read_dense(path("try.mtx"), a);
                    // The smallest scalar in a file takes 4 bytes, so the size read can't exceed a
                    // quarter of the file's length.
                    ASSERT_LE(std::uint64_t(a.size()) * 4, _file.size());
                } else
                    MF::read_dense(path("try.mtx"), b);
                ++read;
            } catch (const TAVIS::Error& e) {
                ASSERT_EQ(e.code, 1);
                ++refused;
            }
        }
    };

    const Bytes sparse_bytes = bytes("sparse.mtx"), dense_bytes = bytes("dense.mtx");
    // Starts with the empty file and stops one byte short of the full one, which would be
    // readable. The dense loop does the same.
    for (std::size_t n = 0; n < sparse_bytes.size(); ++n)
        try_sparse(Bytes(sparse_bytes.begin(), sparse_bytes.begin() + std::ptrdiff_t(n)));
    for (std::size_t n = 0; n < dense_bytes.size(); ++n)
        try_dense(Bytes(dense_bytes.begin(), dense_bytes.begin() + std::ptrdiff_t(n)));
    // Every proper prefix is too short for its own counts.
    EXPECT_EQ(read, 0u);

    // The fixed seed gives the same damaged files on each run, so a failure can be repeated.
    std::mt19937 engine(2024);
    for (int i = 0; i < 2000; ++i) {
        const bool use_sparse = i % 2 == 0;
        Bytes file = use_sparse ? sparse_bytes : dense_bytes;
        // One to three bytes are replaced. Places may coincide, and a new byte may equal the old
        // one, so a file can also come out undamaged.
        const int changes = 1 + int(engine() % 3);
        for (int c = 0; c < changes; ++c)
            file[engine() % file.size()] = static_cast<unsigned char>(engine());
        if (use_sparse)
            try_sparse(file);
        else
            try_dense(file);
    }
    EXPECT_GT(refused, 0u);
    // read was still 0 before the random changes, so this shows that some changed files were
    // accepted, for example where only the version or a value was hit.
    EXPECT_GT(read, 0u);
}

TEST_F(MatrixFile, WritesThatFailAreReported)
{
    // The device /dev/full accepts being opened but fails each write as if the disk were full, so
    // the writer has to notice an error after a successful open. Systems without it skip the test.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // 720000 bytes of values, so data must reach the device in the course of the write or at its
    // end.
    Eigen::MatrixXd big = Eigen::MatrixXd::Ones(300, 300);
    expect_refused([&] { MF::write_dense("/dev/full", big); });
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> s(1000, 1000);
    s.setIdentity();
    expect_refused([&] { MF::write_sparse("/dev/full", s); });
    // Here already the opening fails, because the folder doesn't exist; the error is the same.
    expect_refused([&] { MF::write_dense(path("no_folder/x.mtx"), big); });
}

} // namespace
