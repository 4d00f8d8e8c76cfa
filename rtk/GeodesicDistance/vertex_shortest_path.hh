// RTK::VertexShortestPath: shortest chains of mesh edges between two vertices among the vertices within a
// thin corridor (0.001 mean edge lengths) around the straight line through them. Made once per mesh and
// asked many times: per-vertex work arrays are reset lazily by generation counters, so a query costs
// only what it visits. One object serves one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace RTK {
class MeshTopology;

class VertexShortestPath
{
public:
    VertexShortestPath();

    // Binds the mesh (borrowed, up-to-date fans) and sizes the work arrays; call again after it changes.
    void set_mesh(const MeshTopology& mesh);
    // The vertices from a to b (a first, b last) of the shortest corridor chain; a alone when a equals b;
    // empty when a cannot be reached inside the corridor (or no mesh is bound).
    std::vector<int> compute(int a, int b);

    // Generation counters, exposed so tests can start them near the wrap.
    void set_generations(std::int32_t node_generation, std::int32_t flag_generation);

private:
    struct Node
    {
        float distance;
        std::int32_t predecessor;
        std::int32_t generation;
    };
    struct Flag
    {
        std::uint8_t queued;
        std::int32_t generation;
    };

    Node node(int v) const { return _nodes[v].generation == _node_generation ? _nodes[v] : _default_node; }
    void set_node(int v, float distance, int predecessor) { _nodes[v] = {distance, predecessor, _node_generation}; }
    bool queued(int v) const { return _flags[v].generation == _flag_generation ? _flags[v].queued != 0 : _default_queued != 0; }
    void set_queued(int v, bool on) { _flags[v] = {std::uint8_t(on ? 1 : 0), _flag_generation}; }

    const MeshTopology* _mesh = nullptr;
    double _corridor = 0.0;
    Node _default_node{1.0e30f, -1, 0};
    std::vector<Node> _nodes;
    std::int32_t _node_generation = 1;
    std::uint8_t _default_queued = 0;
    std::vector<Flag> _flags;
    std::int32_t _flag_generation = 1;
};

} // namespace RTK
