// Small triangle soups for import tests.
#pragma once

#include <vector>

namespace fixtures {

struct Soup
{
    std::vector<double> coords;
    std::vector<int> indices;
    int vertex_number() const { return static_cast<int>(coords.size() / 3); }
    int triangle_number() const { return static_cast<int>(indices.size() / 3); }
};

// A (w+1) x (h+1) grid of vertices in the plane z = 0, two triangles per cell.
inline Soup grid(int _w, int _h)
{
    Soup soup;
    for (int j = 0; j <= _h; ++j)
        for (int i = 0; i <= _w; ++i)
            soup.coords.insert(soup.coords.end(), {double(i), double(j), 0.0});
    const auto v = [&](int i, int j) { return j * (_w + 1) + i; };
    for (int j = 0; j < _h; ++j)
        for (int i = 0; i < _w; ++i)
            soup.indices.insert(soup.indices.end(),
                                {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1)});
    return soup;
}

// Two triangles of the unit square given with their own vertices; their common side coincides.
// `_offset` moves the second triangle's copy of corner (1, 0, 0) along x.
inline Soup split_square(double _offset = 0.0)
{
    return Soup {{0, 0, 0, 1, 0, 0, 0, 1, 0, 1 + _offset, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}};
}

} // namespace fixtures
