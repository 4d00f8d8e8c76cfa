// The matrix files' write and read of a 2M x 2M sparse matrix with 20M entries (double, column-major;
// read back into both storage orders) and of a 4000 x 4000 dense matrix, each against one bulk write and
// one bulk read of the same number of bytes in the same run, with the peak resident memory each step adds.
// Goal: every matrix-file step within 2x of the bulk step.
//
// Usage: bench_matrix_file [folder] (default: the system's temporary folder)
#include "Platform/Process.hh"
#include "Verrix/Test/MatrixFile.hh"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace MF = Test::MatrixFile;

// Cost of one measured action. A matrix-file step and its bulk counterpart both yield one, which
// lets row() set them side by side.
struct Step
{
    double seconds;
    double peak_mib; // resident memory above the level at the step's start
};

// Restarts the peak counter first, so the peak read straight after it serves as the baseline.
// Memory that _run allocates and frees again still counts, because the high-water mark keeps it.
// An exception from _run passes through and no Step results.
Step measure(const std::function<void()>& _run)
{
    Platform::reset_peak_resident();
    const double before = Platform::peak_resident_mib();
    const auto start = std::chrono::steady_clock::now();
    _run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, Platform::peak_resident_mib() - before};
}

void bulk_write(const std::string& _path, const std::vector<char>& _bytes)
{
    std::ofstream out(_path, std::ios::binary | std::ios::trunc);
    out.write(_bytes.data(), std::streamsize(_bytes.size()));
    // Closing before the check flushes the stream's buffer, so a write that fails only at the
    // flush also sets the error state tested next.
    out.close();
    if (!out)
        throw std::runtime_error("bulk write failed: " + _path);
}

std::vector<char> bulk_read(const std::string& _path)
{
    std::ifstream in(_path, std::ios::binary);
    // The buffer takes the file's full size up front, so a short read sets the stream's fail state
    // and throws below.
    std::vector<char> bytes(fs::file_size(_path));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (!in)
        throw std::runtime_error("bulk read failed: " + _path);
    return bytes;
}

// The verdict rests on time alone, with the limit included: 0.30 s against a bulk 0.20 s gives
// ratio 1.50 and "ok". Memory is printed but not judged.
void row(const char* _what, const Step& _step, const Step& _bulk)
{
    std::printf("%-34s %8.3f s %9.1f MiB   bulk %8.3f s %9.1f MiB   ratio %5.2f %s\n", _what, _step.seconds, _step.peak_mib,
                _bulk.seconds, _bulk.peak_mib, _step.seconds / _bulk.seconds, _step.seconds <= 2.0 * _bulk.seconds ? "ok" : "MISSED");
}

} // namespace

int main(int _argc, char** _argv)
{
    const fs::path folder = _argc > 1 ? fs::path(_argv[1]) : fs::temp_directory_path();
    const std::string sparse_file = (folder / "bench_matrix_file_sparse.mtx").string();
    const std::string dense_file = (folder / "bench_matrix_file_dense.mtx").string();
    const std::string bulk_file = (folder / "bench_matrix_file_bulk.bin").string();

    // 2M x 2M, ten entries per column at distinct random rows.
    const int n = 2000000, per_column = 10;
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> sparse(n, n);
    {
        std::mt19937 engine(7);
        // Room for ten entries in every column keeps the inserts below from having to move entries
        // to make space.
        sparse.reserve(Eigen::VectorXi::Constant(n, per_column));
        std::uniform_int_distribution<int> pick(0, n / per_column - 1);
        // Each k draws from its own band of 200000 rows, so a column's rows are distinct and
        // ascending: k = 3 with a pick of 17 gives row 600017. Values lie in [0, 1).
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < per_column; ++k)
                sparse.insert(k * (n / per_column) + pick(engine), c) = double(engine()) / 4294967296.0;
        sparse.makeCompressed();
    }
    // Each entry takes 12 bytes (8 for the double, 4 for its int index) and each of the n + 1
    // column starts 4, giving 248000039 bytes, or 236.5 MiB.
    const std::size_t sparse_bytes = 35 + std::size_t(sparse.nonZeros()) * 12 + std::size_t(n + 1) * 4;
    std::printf("sparse: %d x %d, %lld entries, %.1f MiB on disk\n", n, n, (long long)sparse.nonZeros(), sparse_bytes / 1048576.0);
    {
        std::vector<char> bytes(sparse_bytes, 1);
        const Step bulk_w = measure([&] { bulk_write(bulk_file, bytes); });
        const Step write = measure([&] { MF::write_sparse(sparse_file, sparse); });
        row("sparse write", write, bulk_w);
        // clear() alone keeps the capacity; shrink_to_fit() asks for the buffer back before the
        // reads are measured.
        bytes.clear();
        bytes.shrink_to_fit();
        const Step bulk_r = measure([&] { bulk_read(bulk_file); });
        const Step read_same = measure([&] {
            Eigen::SparseMatrix<double, Eigen::ColMajor, int> m;
            MF::read_sparse(sparse_file, m);
            if (m.nonZeros() != sparse.nonZeros())
                throw std::runtime_error("sparse read-back differs");
        });
        row("sparse read, same order", read_same, bulk_r);
        const Step read_other = measure([&] {
            Eigen::SparseMatrix<double, Eigen::RowMajor, int> m;
            MF::read_sparse(sparse_file, m);
        });
        row("sparse read, other order", read_other, bulk_r);
    }
    // Drops the sparse arrays before the dense half starts.
    sparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>();

    const int d = 4000;
    Eigen::MatrixXd dense(d, d);
    for (Eigen::Index i = 0; i < dense.size(); ++i)
        dense(i) = double(i % 1000) * 0.001;
    // 22 + 4000 * 4000 * 8 = 128000022 bytes, about 122.1 MiB.
    const std::size_t dense_bytes = 22 + std::size_t(d) * d * 8;
    std::printf("dense: %d x %d, %.1f MiB on disk\n", d, d, dense_bytes / 1048576.0);
    {
        std::vector<char> bytes(dense_bytes, 1);
        const Step bulk_w = measure([&] { bulk_write(bulk_file, bytes); });
        const Step write = measure([&] { MF::write_dense(dense_file, dense); });
        row("dense write", write, bulk_w);
        bytes.clear();
        bytes.shrink_to_fit();
        const Step bulk_r = measure([&] { bulk_read(bulk_file); });
        const Step read = measure([&] {
            Eigen::MatrixXd m;
            MF::read_dense(dense_file, m);
            // An off-diagonal entry also reveals swapped indices: (3999, 3998) holds 0.999, its
            // mirror 0.998.
            if (m(d - 1, d - 2) != dense(d - 1, d - 2))
                throw std::runtime_error("dense read-back differs");
        });
        row("dense read", read, bulk_r);
    }
    for (const std::string& f : {sparse_file, dense_file, bulk_file})
        fs::remove(f);
    return 0;
}
