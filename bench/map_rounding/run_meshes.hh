// The map-rounding benchmarks' driver: runs `run` on each mesh named on the command line (fandisk, elephant and
// bunny00 when none is), one after the other; a mesh whose run throws prints its error and the others still run.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace bench_rounding {

template <class Run>
void run_meshes(int argc, char** argv, Run&& run)
{
    std::vector<std::string> meshes(argv + 1, argv + argc);
    if (meshes.empty())
        meshes = {"fandisk", "elephant", "bunny00"};
    for (const std::string& name : meshes) {
        try {
            run(name);
        } catch (const std::exception& e) {
            std::printf("%-10s failed: %s\n", name.c_str(), e.what());
        }
    }
}

} // namespace bench_rounding
