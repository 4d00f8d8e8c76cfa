// The real test meshes as toolkit meshes: OFF files of the test data, with the comment lines some of them
// carry ("# Output of a CGAL tool") left out; and a hemisphere whose rim is a symmetry plane.
#pragma once

#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A triangulated hemisphere (unit radius, pole up) whose open rim lies in the plane z = 0; the rim chain,
// closed, as input vertex indices.
inline RTK::MeshTopology hemisphere(int rings, int segments, std::vector<int>& rim)
{
    const double pi = std::acos(-1.0);
    std::vector<RTK::GePoint3<float>> points = {RTK::GePoint3<float>(0.0f, 0.0f, 1.0f)};
    for (int r = 1; r <= rings; ++r) {
        const double theta = 0.5 * pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            const double phi = 2.0 * pi * (k + 0.5 * (r % 2)) / segments;
            points.emplace_back(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                                r == rings ? 0.0f : float(std::cos(theta)));
        }
    }
    const auto id = [segments](int r, int k) { return 1 + (r - 1) * segments + ((k % segments) + segments) % segments; };
    std::vector<std::vector<int>> faces;
    for (int k = 0; k < segments; ++k)
        faces.push_back({0, id(1, k), id(1, k + 1)});
    for (int r = 1; r < rings; ++r)
        for (int k = 0; k < segments; ++k) {
            // Odd rings are turned half a segment; the diagonals follow that.
            const int shift = r % 2;
            faces.push_back({id(r, k), id(r + 1, k - 1 + shift), id(r + 1, k + shift)});
            faces.push_back({id(r, k), id(r + 1, k + shift), id(r, k + 1)});
        }
    rim.clear();
    for (int k = 0; k <= segments; ++k)
        rim.push_back(id(rings, k));
    return rtk_test::make_mesh(points, faces);
}

} // namespace engine_tests
