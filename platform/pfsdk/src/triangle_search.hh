// Nearest-point queries over a fixed set of triangles (an AABB tree of CGAL behind a plain interface, so
// that only one source includes the tree).
#pragma once

#include "mesh_data.hh"

#include <cstddef>
#include <memory>
#include <vector>

namespace PFG::detail {

class TriangleSearch
{
public:
    struct Nearest
    {
        std::size_t triangle; // index into the list the search was built from
        Position point;
        double squared_distance;
    };

    // Triangles as three corner positions each; the list must not be empty.
    explicit TriangleSearch(const std::vector<std::array<Position, 3>>& triangles);
    ~TriangleSearch();
    TriangleSearch(const TriangleSearch&) = delete;
    TriangleSearch& operator=(const TriangleSearch&) = delete;

    Nearest nearest(const Position& point) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG::detail
