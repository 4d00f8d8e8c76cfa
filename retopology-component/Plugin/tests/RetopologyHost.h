// Runs zenda-host command scripts with retopology.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "PluginHostTest.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace retopologyhost {

using zendahost_test::HostRun;

class HostTest : public zendahost_test::PluginHostTest {
protected:
    HostTest() : PluginHostTest("retopology_host_", RETOPOLOGY_PLUGIN) {}
};

// The whole text of a file (empty when it cannot be read).
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two unit tetrahedra three apart along x: a mesh of two closed pieces.
inline constexpr const char* kTwoTetrahedra = "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 0\n4 0 0\n3 1 0\n3 0 1\n"
                                              "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n3 4 6 5\n3 4 5 7\n3 4 7 6\n3 5 6 7\n";

} // namespace retopologyhost
