// The Ostara engine driven in the order and with the settings of the editor's Ostara adapter.
#include "remesh_engine.hh"

#include "Ostara/retopologizer.hh"

#include <stdexcept>

namespace remesh {

QuadMesh run_ostara(const TriangleMesh& input, const RemeshOptions& options)
{
    Ostara::Retopologizer engine;
    if (!set_engine_input(engine, input))
        throw std::runtime_error("the Ostara engine rejected the input mesh");

    // The editor's defaults: scale derived from the face target, no explicit vertex target, no creases,
    // extrinsic smoothing, free boundaries, two smoothing iterations.
    std::vector<Ostara::Retopologizer::Vertex> used_vertices;
    std::vector<std::int32_t> used_triangles;
    engine.preprocess(-1.0, options.target_faces / 4, -1, -1.0, true, false, 2, options.deterministic, nullptr,
                      used_vertices, used_triangles);
    engine.compute_cross_field({});
    std::vector<Ostara::Retopologizer::Vertex> positions;
    std::vector<std::int32_t> indices;
    if (!engine.compute_quads(options.pure_quad, nullptr, positions, indices))
        throw std::runtime_error("the Ostara engine returned no mesh");

    QuadMesh out;
    out.vertices.reserve(positions.size());
    for (const auto& v : positions)
        out.vertices.push_back({v.x, v.y, v.z});
    out.faces.reserve(indices.size() / 4);
    for (std::size_t f = 0; f + 3 < indices.size(); f += 4)
        out.faces.push_back({indices[f], indices[f + 1], indices[f + 2], indices[f + 3]});
    return out;
}

} // namespace remesh
