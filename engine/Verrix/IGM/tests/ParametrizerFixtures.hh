// Regions for the parametrizer tests.
#pragma once

#include "Shapes.hh"

#include <vector>

namespace IGM::test {

// The boundary loop of test::make_grid(4, 4) slit from its right side (4, 2) to the centre (2, 2): it runs in
// along the slit's lower side and out along its upper side, so (3, 2) and (4, 2) are met twice, and turns
// back at the tip (2, 2). Vertex (i, j) has index 5 j + i; the inside vertices are the grid's inner ones but
// (2, 2) and (3, 2).
inline std::vector<VH> slit_grid_loop()
{
    const auto v = [](int i, int j) { return VH(j * 5 + i); };
    std::vector<VH> loop;
    for (int i = 0; i < 4; ++i)
        loop.push_back(v(i, 0));
    for (VH w : {v(4, 0), v(4, 1), v(4, 2), v(3, 2), v(2, 2), v(3, 2), v(4, 2), v(4, 3), v(4, 4)})
        loop.push_back(w);
    for (int i = 3; i > 0; --i)
        loop.push_back(v(i, 4));
    for (int j = 4; j > 0; --j)
        loop.push_back(v(0, j));
    return loop;
}

inline std::vector<int> slit_grid_inside()
{
    std::vector<int> inside;
    for (int j = 1; j < 4; ++j)
        for (int i = 1; i < 4; ++i)
            if (j != 2 || i == 1)
                inside.push_back(j * 5 + i);
    return inside;
}

} // namespace IGM::test
