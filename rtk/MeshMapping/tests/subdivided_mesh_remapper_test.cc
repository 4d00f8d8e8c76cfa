/*
 * Checks SubdividedMeshRemapper, which turns vertex paths on a source mesh into paths on a finer
 * mesh made by splitting its edges. initialize() receives the source and the fine mesh as plain
 * position and triangle arrays, after which remap() converts a list of paths. The tests build the
 * fine mesh themselves, so they can check each step of a result against its edges.
 */
#include "MeshMapping/subdivided_mesh_remapper.hh"

#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <set>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::SubdividedMeshRemapper;
using Paths = std::vector<SubdividedMeshRemapper::Path>;

// The engine arrays of a triangle mesh.
void engine_arrays(const MeshTopology& mesh, std::vector<GePoint3<float>>& positions, std::vector<int>& triangles)
{
    // Cleared first, so the caller's vectors may hold old data. Triangles are written as a flat
    // list, three numbers per face, which is why the mesh must consist of triangles only.
    positions.clear();
    triangles.clear();
    for (int v = 0; v < mesh.num_vertices(); ++v)
        positions.push_back(mesh.vertex(v));
    for (int f = 0; f < mesh.num_faces(); ++f)
        for (int v : mesh.face(f))
            triangles.push_back(v);
}

// A remapper from `source` to its copy with every edge split into three (returned in `fine`).
void split_in_three(const MeshTopology& source, MeshTopology& fine, SubdividedMeshRemapper& remapper)
{
    // Triangulated after the split because the flat array cannot express larger faces. The result
    // is kept for the caller, who needs its neighbour lists to check the paths.
    fine = source.subdivide(3).triangulated();
    std::vector<GePoint3<float>> positions;
    std::vector<int> triangles;
    engine_arrays(fine, positions, triangles);
    remapper.initialize(source, positions, triangles);
}

bool is_edge(const MeshTopology& mesh, int a, int b)
{
    for (const auto& entry : mesh.vertex_neighbours(a))
        if (entry.vertex == b)
            return true;
    return false;
}

TEST(SubdividedMeshRemapper, SameSizeMeshPassesPathsThrough)
{
    const MeshTopology grid = rtk_test::make_grid(3, 3, true);
    std::vector<GePoint3<float>> positions;
    std::vector<int> triangles;
    engine_arrays(grid, positions, triangles);
    SubdividedMeshRemapper remapper;
    EXPECT_FALSE(remapper.is_valid());
    remapper.initialize(grid, positions, triangles);
    EXPECT_TRUE(remapper.is_valid());
    EXPECT_TRUE(remapper.is_identity());
    // Includes a single vertex, an empty path and one that turns back on itself: with a mesh of
    // the same size nothing is altered or dropped.
    const Paths paths = {{0, 1, 2}, {5}, {}, {4, 9, 4}};
    EXPECT_EQ(remapper.remap(paths), paths);
}

TEST(SubdividedMeshRemapper, SplitEdgesGiveTheirFineChains)
{
    // A 2 x 2 grid with every edge split into three pieces.
    const MeshTopology grid = rtk_test::make_grid(2, 2, true);
    MeshTopology fine;
    SubdividedMeshRemapper remapper;
    split_in_three(grid, fine, remapper);
    ASSERT_FALSE(remapper.is_identity());

    // Cases: an open path over two edges; a closed path with its first vertex repeated; a single vertex.
    const Paths paths = {{0, 1, 2}, {0, 1, 4, 0}, {4}};
    const Paths fine_paths = remapper.remap(paths);
    ASSERT_EQ(fine_paths.size(), 3u);
    // A path of n vertices has n - 1 edges of three pieces each, so 3 * (n - 1) + 1 vertices: 3
    // give 7 and 4 give 10. A single vertex has no edge and yields an empty path, unlike in the
    // identity case, where it is kept.
    const std::size_t expected_sizes[] = {7, 10, 0};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& p = fine_paths[i];
        ASSERT_EQ(p.size(), expected_sizes[i]) << i;
        // Source vertices keep their numbers and sit at every third place. The test for an empty
        // result avoids reading p[0] of the single-vertex path.
        for (std::size_t k = 0; k < paths[i].size() && !p.empty(); ++k)
            EXPECT_EQ(p[3 * k], paths[i][k]) << "source vertex " << k << " of path " << i;
        // Written as k + 1 < size because size - 1 would wrap round for an empty path.
        for (std::size_t k = 0; k + 1 < p.size(); ++k) {
            EXPECT_TRUE(is_edge(fine, p[k], p[k + 1])) << i << ": " << p[k] << " " << p[k + 1];
            // Places between the source vertices must hold vertices added by the split, numbered
            // from 9 upwards for this grid.
            if (k % 3 != 0) {
                EXPECT_GE(p[k], grid.num_vertices()) << "a split vertex";
            }
        }
    }
    EXPECT_EQ(fine_paths[1].front(), fine_paths[1].back());
}

TEST(SubdividedMeshRemapper, PathAlongFandiskEdges)
{
    const MeshTopology fandisk = rtk_test::load_off(testdata::mesh_path("fandisk").string());
    MeshTopology fine;
    SubdividedMeshRemapper remapper;
    split_in_three(fandisk, fine, remapper);

    // A walk of 40 steps along fandisk's edges, always to the first neighbour not yet visited.
    SubdividedMeshRemapper::Path path{0};
    // Remembering visited vertices keeps the walk from turning back, and it ends early if every
    // neighbour has been used.
    std::set<int> visited{0};
    for (int step = 0; step < 40; ++step) {
        int next = -1;
        for (const auto& entry : fandisk.vertex_neighbours(path.back()))
            if (!visited.count(entry.vertex)) {
                next = entry.vertex;
                break;
            }
        if (next < 0)
            break;
        path.push_back(next);
        visited.insert(next);
    }
    // Guards against a walk that got stuck at once and would leave little to check.
    ASSERT_GT(path.size(), 20u);
    const SubdividedMeshRemapper::Path p = remapper.remap({path})[0];
    // All 40 steps would make 41 vertices and so 121 on the fine mesh.
    ASSERT_EQ(p.size(), 3 * (path.size() - 1) + 1);
    for (std::size_t k = 0; k < path.size(); ++k)
        EXPECT_EQ(p[3 * k], path[k]);
    for (std::size_t k = 0; k + 1 < p.size(); ++k)
        EXPECT_TRUE(is_edge(fine, p[k], p[k + 1])) << k;
}

} // namespace
