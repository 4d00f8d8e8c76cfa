// Every matrix type of the matrix files written and read back; leaves the last dense file (int, 23 x 26)
// and the last sparse file (int, column-major, 333 x 222) in the test's folder.
#include "../Scenario.hh"
#include "Verrix/Test/TestTavis.hh"

#include <cstdint>
#include <filesystem>
#include <fstream>

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        Test::TAVIS::Eigen::serialization();
        Test::Suite::check("tmp_dense.mtx holds 2414 bytes", std::filesystem::file_size("tmp_dense.mtx") == 2414);
        // The sparse file: its head names 333 x 222 column-major (outer size 222, inner size 333) and its
        // length agrees with its entry count.
        std::ifstream in("tmp.mtx", std::ios::binary);
        char head[35] = {};
        in.read(head, sizeof(head));
        std::int64_t outer = 0, inner = 0, nnz = 0;
        std::memcpy(&outer, head + 11, 8);
        std::memcpy(&inner, head + 19, 8);
        std::memcpy(&nnz, head + 27, 8);
        Test::Suite::check("tmp.mtx holds the int 333 x 222 column-major matrix",
                           in && head[0] == 'S' && head[5] == 3 && head[6] == 0 && outer == 222 && inner == 333 &&
                               std::filesystem::file_size("tmp.mtx") == std::uintmax_t(35 + nnz * 8 + 223 * 4));
    });
}
