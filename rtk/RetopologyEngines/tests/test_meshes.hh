// The real test meshes as toolkit meshes: OFF files of the test data, with the comment lines some of them
// carry ("# Output of a CGAL tool") left out.
#pragma once

#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <fstream>
#include <sstream>
#include <string>

namespace engine_tests {

inline RTK::MeshTopology load_mesh(const std::string& name)
{
    const std::string path = testdata::mesh_path(name).string();
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::string text, line;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#')
            text += line + "\n";
    std::istringstream off(text);
    return rtk_test::read_off(off, path);
}

} // namespace engine_tests
