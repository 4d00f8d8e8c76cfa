// RTK::SubdividedMeshRemapper: carries vertex paths of a mesh onto a finer copy of it in which edges were
// split (the denser triangle mesh an engine adapter hands its engine). The fine mesh keeps the source
// vertices under their source numbers and the pieces of every source edge lie on the straight segment
// between its ends, so each source edge becomes the corridor shortest chain of fine vertices between its
// ends. When the fine mesh is as large as the source, paths pass through unchanged.
//
// The source mesh is borrowed (it must outlive the remapper); the fine mesh is owned. Not for sharing
// between threads: remap() writes the shortest-path work arrays.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "GeodesicDistance/vertex_shortest_path.hh"

#include <vector>

namespace RTK {

class SubdividedMeshRemapper
{
public:
    using Path = std::vector<int>;

    SubdividedMeshRemapper() = default;

    // Binds the source mesh and the engine's mesh (positions and a flat list of index triples). Equal
    // vertex and triangle counts make the remapper an identity; otherwise the fine mesh is built and the
    // shortest-path search bound to it. An engine mesh smaller than the source is reported.
    void initialize(const MeshTopology& source, const std::vector<GePoint3<float>>& positions,
                    const std::vector<int>& triangles);
    // Binds the shortest-path search to the fine mesh.
    void compute();
    bool is_valid() const { return _source != nullptr; }
    bool is_identity() const { return _identity; }
    const MeshTopology& subdivided_mesh() const { return _subdivided; }

    // The fine chain of the source edge (v0, v1): v0, the split vertices in order, v1. When the chain
    // cannot be found inside the corridor (reported), (v0, v1) itself.
    Path edge_path(int v0, int v1);
    // Every path in fine vertex numbers (shared vertices once); a path of fewer than two vertices becomes
    // empty unless the remapper is an identity, which returns the paths as they are.
    std::vector<Path> remap(const std::vector<Path>& paths);

private:
    const MeshTopology* _source = nullptr;
    bool _identity = true;
    MeshTopology _subdivided;
    VertexShortestPath _shortest_path;
};

} // namespace RTK
