// Curve files for the file and batch tests: text files written in a fresh folder, a quadratic open curve as
// a ".d" text and as arrays, and a small grid work mesh whose bottom row lies on that curve.
#pragma once

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace curve_files {

namespace fs = std::filesystem;

// A fresh folder per test below the test temporary folder.
inline fs::path folder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path p = fs::path(::testing::TempDir()) / "verrix_curve_files" /
                 (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

inline std::string write(const fs::path& _path, const std::string& _bytes)
{
    std::ofstream out(_path, std::ios::binary);
    out << _bytes;
    return _path.string();
}

inline std::string read(const fs::path& _path)
{
    std::ifstream in(_path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A quadratic through (0, 0, 0), (2, 0, 0) pulled towards (1, 0, h) by its middle point: the textbook knots
// 0 0 0 1 1 1, written as the kernel's knots 0 0 1 1 (multiplicities 2 and 2).
struct Quadratic
{
    double h = 0.02;
    std::vector<double> knots {0, 0, 0, 1, 1, 1};
    std::vector<Verrix::Vector3d> points() const { return {{0, 0, 0}, {1, 0, h}, {2, 0, 0}}; }
    std::string d_text() const
    {
        return "Type: nubs\nDegree: 2\nForm: open\nNumber of knots: 2\nKnots and multiplicities:\n0 2\n1 2\n"
               "Points:\n0 0 0\n1 0 " + std::to_string(h) + "\n2 0 0\n";
    }
};

// The companion of the bottom row 0, 1, 2 of grid(2, 2) with the parameters of the quadratic.
inline const char* bottom_row_companion() { return "Vertices: 0 1 2\nParameters: 0 0.5 1\n"; }

// A flat 2 x 2 grid of unit squares (vertex 3j + i at (i, j, 0)).
inline std::unique_ptr<Verrix::WorkMesh> grid()
{
    std::vector<double> coords;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i)
            coords.insert(coords.end(), {double(i), double(j), 0.0});
    std::vector<int> tris;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int a = 3 * j + i;
            tris.insert(tris.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
        }
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE((imp.setup<double, int>(int(coords.size() / 3), 0, coords.data(), 8, tris.data()).ok()));
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

} // namespace curve_files
