// The Velund engine driven in the order of the editor's Velund adapter: preprocess, cross field, quads.
#include "remesh_engine.hh"

#include "Velund/retopologizer.hh"

#include <stdexcept>

namespace remesh {

QuadMesh run_velund(const TriangleMesh& input, const RemeshOptions& options)
{
    Velund::Retopologizer engine;
    if (!set_engine_input(engine, input))
        throw std::runtime_error("the Velund engine rejected the input mesh");

    std::vector<Velund::Retopologizer::Vertex> used_vertices, positions;
    std::vector<int> used_triangles, quads;
    if (!engine.preprocess(options.target_faces, options.sharp, options.boundaries, options.adaptive, false,
                           options.sat, nullptr, used_vertices, used_triangles) ||
        !engine.compute_cross_field({}) || !engine.compute_quads(nullptr, positions, quads) || quads.empty())
        throw std::runtime_error("the Velund engine returned no mesh");

    QuadMesh out;
    out.vertices.reserve(positions.size());
    for (const auto& v : positions)
        out.vertices.push_back({v.x, v.y, v.z});
    out.faces.reserve(quads.size() / 4);
    for (std::size_t f = 0; f + 3 < quads.size(); f += 4)
        out.faces.push_back({quads[f], quads[f + 1], quads[f + 2], quads[f + 3]});
    return out;
}

} // namespace remesh
