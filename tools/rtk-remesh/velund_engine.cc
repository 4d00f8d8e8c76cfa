// The Velund engine driven in the order of the editor's Velund adapter: preprocess, cross field, quads.
#include "remesh_engine.hh"

#include "Velund/retopologizer.hh"

#include <stdexcept>

namespace remesh {

QuadMesh run_velund(const TriangleMesh& input, const RemeshOptions& options)
{
    Velund::Retopologizer engine;
    bool ok = engine.set_vertex_count(int(input.vertices.size()));
    for (std::size_t i = 0; ok && i < input.vertices.size(); ++i)
        ok = engine.set_vertex(int(i), input.vertices[i][0], input.vertices[i][1], input.vertices[i][2]);
    ok = ok && engine.set_face_count(int(input.triangles.size()));
    for (std::size_t j = 0; ok && j < input.triangles.size(); ++j)
        ok = engine.set_face(int(j), input.triangles[j][0], input.triangles[j][1], input.triangles[j][2]);
    if (!ok)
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
