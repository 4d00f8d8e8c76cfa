// A test with a scratch folder of its own that runs zenda-host command scripts after loading one plug-in,
// as a user would, and reads the lines the host prints.
#pragma once

#include "HostRun.h"
#include "testing/test_data.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace zendahost_test {

class PluginHostTest : public ::testing::Test {
protected:
    // folder_prefix names the scratch folders in the temporary directory; plugin is the library's path.
    PluginHostTest(std::string folder_prefix, std::string plugin)
        : prefix_(std::move(folder_prefix)), plugin_(std::move(plugin))
    {
    }

    void SetUp() override
    {
        // A parameterised test's name holds a '/': one folder per test all the same.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs the script after "plugin <the plug-in>" (offscreen Qt).
    HostRun Run(const std::string& script) const
    {
        return RunHostScript(ZENDA_HOST_EXE, dir, "plugin " + plugin_ + "\n" + script);
    }

    static std::string Mesh(const char* name) { return testdata::mesh_path(name).string(); }

    std::filesystem::path dir;

private:
    std::string prefix_, plugin_;
};

} // namespace zendahost_test
