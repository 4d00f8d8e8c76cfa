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
    StageProgress<Ostara::Retopologizer::UpdateCallback> progress(options);
    std::vector<Ostara::Retopologizer::Vertex> used_vertices;
    std::vector<std::int32_t> used_triangles;
    progress.stage("preparing");
    engine.preprocess(-1.0, options.target_faces / 4, -1, -1.0, true, false, 2, options.deterministic, &progress,
                      used_vertices, used_triangles);
    progress.stage("fields"); // the field computation reports through the callback of the preprocess
    engine.compute_cross_field({});
    std::vector<Ostara::Retopologizer::Vertex> positions;
    std::vector<std::int32_t> indices;
    progress.stage("quads");
    if (!engine.compute_quads(options.pure_quad, &progress, positions, indices))
        throw std::runtime_error("the Ostara engine returned no mesh");

    return quad_mesh_from_engine(positions, indices);
}

} // namespace remesh
