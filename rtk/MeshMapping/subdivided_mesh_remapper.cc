/*
 * Rewrites vertex paths of a source mesh as paths on a denser mesh. initialize compares the sizes
 * of both meshes and either switches to pass-through or builds the fine mesh and binds the search
 * to it; remap then joins the chains that edge_path finds for consecutive vertices.
 */
#include "MeshMapping/subdivided_mesh_remapper.hh"

#include "Foundation/Mesh/mesh_utils.hh"
#include "Foundation/message.hh"

namespace RTK {

void SubdividedMeshRemapper::initialize(const MeshTopology& source, const std::vector<GePoint3<float>>& positions,
                                        const std::vector<int>& triangles)
{
    _source = &source;
    const int num_src_vertices = source.num_vertices();
    const int num_src_triangles = source.num_faces();
    const int num_dst_vertices = int(positions.size());
    const int num_dst_triangles = int(triangles.size() / 3);
    RTK_CHECK(num_dst_vertices >= num_src_vertices, "num_dst_vertices >= num_src_vertices");
    RTK_CHECK(num_dst_triangles >= num_src_triangles, "num_dst_triangles >= num_src_triangles");
    // The test looks at counts alone, not at positions or indices. A difference in either count is
    // enough to build the fine mesh.
    if (num_dst_vertices == num_src_vertices && num_dst_triangles == num_src_triangles) {
        _identity = true;
        // Drops the fine mesh of an earlier call.
        _subdivided = MeshTopology();
        return;
    }
    _identity = false;
    _subdivided = engine_mesh_to_topology(positions, triangles);
    compute();
}

void SubdividedMeshRemapper::compute()
{
    // Needs _subdivided to be filled already, which is why initialize calls this last.
    _shortest_path.set_mesh(_subdivided);
}

SubdividedMeshRemapper::Path SubdividedMeshRemapper::edge_path(int v0, int v1)
{
    // The braces make a path holding the single vertex v0, not a path of v0 entries.
    Path result{v0};
    if (!_identity) {
        const Path path = _shortest_path.compute(v0, v1);
        RTK_CHECK(path.size() >= 2, "size(path) >= 2");
        // Without a chain the edge keeps its two ends.
        for (std::size_t i = 1; i + 1 < path.size(); ++i)
            result.push_back(path[i]);
    }
    result.push_back(v1);
    return result;
}

std::vector<SubdividedMeshRemapper::Path> SubdividedMeshRemapper::remap(const std::vector<Path>& paths)
{
    if (_identity)
        return paths;
    std::vector<Path> result;
    result.reserve(paths.size());
    for (const Path& path : paths) {
        Path fine;
        // Written as i + 1 < size because size - 1 would wrap round for an empty path.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const int v0 = path[i], v1 = path[i + 1];
            const Path e = edge_path(v0, v1);
            RTK_CHECK(e.front() == v0, "path[0] == v0");
            RTK_CHECK(e.back() == v1, "path[size(path)-1] == v1");
            // Later chains skip their first vertex, which the previous chain already ended with:
            // {4, 20, 7} and {7, 9} join to {4, 20, 7, 9}.
            fine.insert(fine.end(), e.begin() + (i == 0 ? 0 : 1), e.end());
        }
        result.push_back(std::move(fine));
    }
    return result;
}

} // namespace RTK
