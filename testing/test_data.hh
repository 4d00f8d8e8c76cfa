// Paths of the real meshes that tests and benchmarks read (Debian's libcgal-demo data, unpacked into the
// build tree at configure time).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testdata {

// The folder that holds "meshes/".
inline std::filesystem::path data_dir() { return std::filesystem::path(PROJECT_TEST_DATA_DIR); }

// Absolute path of a mesh of the test data by file name, with or without its ending:
// mesh_path("fandisk") and mesh_path("fandisk.off") name the same file. Throws std::runtime_error when
// the file is not there, so a test never runs on a missing input.
inline std::filesystem::path mesh_path(std::string_view name)
{
    std::filesystem::path file = data_dir() / "meshes" / std::string(name);
    if (!file.has_extension())
        file += ".off";
    if (!std::filesystem::exists(file))
        throw std::runtime_error("test mesh not found: " + file.string());
    return file;
}

} // namespace testdata
