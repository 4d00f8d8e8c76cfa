// The Velund engine driven in the order of the editor's Velund adapter: preprocess, cross field, quads.
#include "remesh_engine.hh"

#include "Velund/retopologizer.hh"

#include <stdexcept>

namespace remesh {

// Runs one mesh through the Velund engine and returns its quads. Each stage starts only when the
// one before it succeeded, and a rejected input, a failed stage or an empty quad list ends in a
// std::runtime_error.
QuadMesh run_velund(const TriangleMesh& input, const RemeshOptions& options)
{
    Velund::Retopologizer engine;
    if (!set_engine_input(engine, input))
        throw std::runtime_error("the Velund engine rejected the input mesh");

    StageProgress<Velund::Retopologizer::UpdateCallback> progress(options);
    std::vector<Velund::Retopologizer::Vertex> used_vertices, positions;
    std::vector<int> used_triangles, quads;
    progress.stage("preparing");
    bool ok = engine.preprocess(options.target_faces, options.sharp, options.boundaries, options.adaptive, false,
                                options.sat, &progress, used_vertices, used_triangles);
    if (ok) {
        progress.stage("fields");
        // This call gets an empty argument where the other two stages take the progress object, so
        // the stage only announces its name.
        ok = engine.compute_cross_field({});
    }
    if (ok) {
        progress.stage("quads");
        ok = engine.compute_quads(&progress, positions, quads);
    }
    if (!ok || quads.empty())
        throw std::runtime_error("the Velund engine returned no mesh");

    return quad_mesh_from_engine(positions, quads);
}

} // namespace remesh
