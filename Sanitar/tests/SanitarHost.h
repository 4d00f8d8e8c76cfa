// Runs zenda-host command scripts with Sanitar.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "testing/test_data.hh"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sanitarhost {

struct HostRun {
    std::string out, err;
    int code = -1;
    // Lines starting with prefix, in order.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> r;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                r.push_back(l);
        return r;
    }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("sanitar_host_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
        Write("script.txt", std::string("plugin ") + SANITAR_PLUGIN + "\n" + script);
        std::string cmd = std::string("QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=") + dir.string() + " " + ZENDA_HOST_EXE + " " +
                          Path("script.txt") + " > " + Path("out.txt") + " 2> " + Path("err.txt");
        int status = std::system(cmd.c_str());
        HostRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::stringstream o, e;
        o << std::ifstream(Path("out.txt")).rdbuf();
        e << std::ifstream(Path("err.txt")).rdbuf();
        r.out = o.str();
        r.err = e.str();
        return r;
    }

    static std::string Mesh(const char* name) { return testdata::mesh_path(name).string(); }

    std::filesystem::path dir;
};

// Every optional check of ValidateMesh switched on.
inline const char* kEveryCheck = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true "
                                 "checkNonPlanarFaces:true checkSelfIntersections:true checkSmallFaces:true";

} // namespace sanitarhost
