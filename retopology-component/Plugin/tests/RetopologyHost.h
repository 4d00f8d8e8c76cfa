// Runs zenda-host command scripts with retopology.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "HostRun.h"
#include "testing/test_data.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace retopologyhost {

using zendahost_test::HostRun;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / ("retopology_host_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs the script after "plugin retopology.so" (offscreen Qt).
    HostRun Run(const std::string& script) const
    {
        return zendahost_test::RunHostScript(ZENDA_HOST_EXE, dir,
                                             std::string("plugin ") + RETOPOLOGY_PLUGIN + "\n" + script);
    }

    static std::string Mesh(const char* name) { return testdata::mesh_path(name).string(); }

    std::filesystem::path dir;
};

} // namespace retopologyhost
