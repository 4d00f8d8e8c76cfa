// Runs zenda-host command scripts with Sanitar.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "HostRun.h"
#include "testing/test_data.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sanitarhost {

using zendahost_test::HostRun;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a '/': one folder per test all the same.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / ("sanitar_host_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }

    // Runs the script after "plugin Sanitar.so" (offscreen Qt).
    HostRun Run(const std::string& script) const
    {
        return zendahost_test::RunHostScript(ZENDA_HOST_EXE, dir, std::string("plugin ") + SANITAR_PLUGIN + "\n" + script);
    }

    static std::string Mesh(const char* name) { return testdata::mesh_path(name).string(); }

    std::filesystem::path dir;
};

// Every optional check of ValidateMesh switched on.
inline const char* kEveryCheck = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true "
                                 "checkNonPlanarFaces:true checkSelfIntersections:true checkSmallFaces:true";

} // namespace sanitarhost
