// Shapes and checks shared by the geodesic tests.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace rtk_test {

inline MeshTopology load_test_mesh(const char* name)
{
    MeshTopology mesh = load_off(testdata::mesh_path(name).string());
    mesh.ensure_bvh(5);
    return mesh;
}

inline double distance(const GePoint3<float>& a, const GePoint3<float>& b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Shortest edge-graph distances from `source` by Boost Graph's Dijkstra (edge lengths in double from the
// single-precision positions).
inline std::vector<double> boost_edge_distances(const MeshTopology& mesh, int source)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Graph graph(mesh.num_vertices());
    for (const auto& [a, b] : mesh.edge_set())
        boost::add_edge(a, b, distance(mesh.vertex(a), mesh.vertex(b)), graph);
    std::vector<double> d(mesh.num_vertices());
    boost::dijkstra_shortest_paths(graph, source, boost::distance_map(d.data()));
    return d;
}

// Two triangles (the unit square's halves) stacked n times, each copy `gap` above the previous one.
inline MeshTopology make_stacked_squares(int copies, float gap)
{
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    for (int c = 0; c < copies; ++c) {
        const int o = int(points.size());
        const float z = gap * float(c);
        points.insert(points.end(), {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}});
        faces.push_back({o, o + 1, o + 2});
        faces.push_back({o, o + 2, o + 3});
    }
    MeshTopology mesh = make_mesh(points, faces);
    mesh.ensure_bvh(5);
    return mesh;
}

} // namespace rtk_test
