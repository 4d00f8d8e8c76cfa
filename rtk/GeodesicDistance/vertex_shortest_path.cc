/*
 * Searches outward from b with a first-in first-out work list, shortening tentative distances and
 * admitting only vertices close to the line through a and b. Predecessors therefore point toward
 * b, so following them from a yields the path already in order. The work arrays outlive a query:
 * each compute advances both generations, which makes older records read as defaults.
 */
#include "GeodesicDistance/vertex_shortest_path.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <cmath>

namespace RTK {

namespace {
// The next generation; counting wraps by defined unsigned arithmetic. True when the old value was -1,
// i.e. the counter went all the way round and every record must be reset.
bool advance(std::int32_t& generation)
{
    const bool wrapped = generation == -1;
    generation = std::int32_t(std::uint32_t(generation) + 1u);
    return wrapped;
}
} // namespace

VertexShortestPath::VertexShortestPath() = default;

void VertexShortestPath::set_mesh(const MeshTopology& mesh)
{
    _mesh = &mesh;
    _default_node = {1.0e30f, -1, 0};
    _nodes.resize(mesh.num_vertices(), Node{1.0e30f, -1, 0});
    _flags.resize(mesh.num_vertices(), Flag{0, 0});
    _default_queued = 0;
    const double radius = 0.001 * mesh.average_edge_length();
    _corridor = radius * radius;
}

void VertexShortestPath::set_generations(std::int32_t node_generation, std::int32_t flag_generation)
{
    _node_generation = node_generation;
    _flag_generation = flag_generation;
}

std::vector<int> VertexShortestPath::compute(int a, int b)
{
    if (!_mesh)
        return {};
    const MeshTopology& mesh = *_mesh;
    const GePoint3<float> pa = mesh.vertex(a), pb = mesh.vertex(b);
    const GePoint3<float> d = pb - pa;
    const float m = d.length2();

    // After a wrap the counter is 0, the same value the reset records carry, so it moves on to 1
    // to keep them stale.
    if (advance(_node_generation)) {
        for (Node& n : _nodes)
            n.generation = 0;
        _node_generation = 1;
    }
    if (advance(_flag_generation)) {
        for (Flag& f : _flags)
            f.generation = 0;
        _flag_generation = 1;
    }

    set_node(b, 0.0f, -1);
    set_queued(b, true);
    std::vector<int> list{b};
    float best = 1.0e30f;
    for (size_t next = 0; next < list.size(); ++next) {
        const int c = list[next];
        set_queued(c, false);
        const float e_c = node(c).distance;
        // Edge lengths are not negative, so a vertex at or beyond the best distance to a cannot
        // improve it.
        if (e_c >= best)
            continue;
        const GePoint3<float>& pc = mesh.vertex(c);
        for (const auto& entry : mesh.vertex_neighbours(c)) {
            const int h = entry.vertex;
            const float j = node(h).distance;
            if (e_c >= j)
                continue;
            const GePoint3<float>& ph = mesh.vertex(h);
            const float e = e_c + (ph - pc).length();
            if (e >= j)
                continue;
            // s is not clamped, so the corridor also runs past both ends. From (0,0) to (2,1),
            // vertex (1,1) gives s = 0.6 and a squared offset of 0.2.
            const float s = (ph - pa).dot(d) / m;
            const GePoint3<float> off = ph - (pa + d * s);
            // The negated test also rejects NaN, which s becomes when a and b coincide and m is 0.
            if (!(double(off.length2()) <= _corridor))
                continue;
            set_node(h, e, c);
            if (h == a) {
                best = std::min(best, e);
            } else if (!queued(h)) {
                // A vertex improved after leaving the list is appended again, since the list is
                // not sorted by distance.
                set_queued(h, true);
                list.push_back(h);
            }
        }
    }

    std::vector<int> path{a};
    if (a == b)
        return path;
    // An unreached a still has the default predecessor -1.
    for (int current = node(a).predecessor; current != b; current = node(current).predecessor) {
        RTK_CHECK(current >= 0, "current >= 0");
        if (current < 0)
            return {}; // a lies outside the corridor's reach
        path.push_back(current);
    }
    path.push_back(b);
    return path;
}

} // namespace RTK
