// What the Ostara and Velund adapters share: feeding the input mesh through the remeshers' setters, the
// progress and abort bridge to the engine's interrupter, the remapping of curves onto the mesh a remesher
// actually uses, and the field constraints built from them. Included only by the two adapters.
#pragma once

#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "MeshMapping/subdivided_mesh_remapper.hh"
#include "RetopologyEngines/field_constraint.hh"
#include "RetopologyEngines/retopology_engine_base.hh"

#include <array>
#include <vector>

namespace RTK {

// Hands progress to the interrupter and asks it whether to stop; both do nothing without one.
template <typename Callback>
class UpdateCallbackAdapter : public Callback
{
public:
    explicit UpdateCallbackAdapter(Interrupter* interrupter) : _interrupter(interrupter) {}
    void update(double progress) override
    {
        if (_interrupter)
            _interrupter->set_progress(progress);
    }
    bool is_aborted() override { return _interrupter && _interrupter->is_interrupted(); }

private:
    Interrupter* _interrupter;
};

// The vertex count, every vertex (floats widened to double), the face count, every face's first three
// corners; false at the first refusal, after which nothing more is sent.
template <typename Remesher>
bool feed_input_mesh(Remesher& remesher, const MeshTopology& mesh)
{
    if (!remesher.set_vertex_count(mesh.num_vertices()))
        return false;
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        const GePoint3<float>& p = mesh.vertex(v);
        if (!remesher.set_vertex(v, double(p.x), double(p.y), double(p.z)))
            return false;
    }
    if (!remesher.set_face_count(mesh.num_faces()))
        return false;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const std::vector<int>& corners = mesh.face(f);
        if (corners.size() < 3 || !remesher.set_face(f, corners[0], corners[1], corners[2]))
            return false;
    }
    return true;
}

// The mesh a remesher works on, as its preprocessing hands it back, and the remapper from the input mesh
// onto it.
struct UsedMesh
{
    std::vector<std::array<float, 3>> positions;
    std::vector<int> triangles;
    // The curves of the last field computation as chains of this mesh.
    RetopologyEngineBase::Polylines remapped;

    // Bound to the counts of the used mesh it was built for; unbound (-1) after a new input mesh.
    SubdividedMeshRemapper remapper;
    int bound_vertices = -1;
    int bound_triangles = -1;

    void unbind() { bound_vertices = bound_triangles = -1; }
    // The curves (input-mesh vertex chains) as chains of the used mesh; binds the remapper first when the
    // used mesh's counts differ from those it was built for.
    RetopologyEngineBase::Polylines remap(const MeshTopology& input, const RetopologyEngineBase::Polylines& curves);
};

// One constraint per curve entry: the vertex, flag 1, its position and the curve's unit direction there
// (central difference, one-sided at the ends) with its component along the vertex normal removed; a zero
// direction stays zero.
std::vector<FieldConstraint> build_field_constraints(const RetopologyEngineBase::Polylines& curves,
                                                     const std::vector<std::array<float, 3>>& positions,
                                                     const std::vector<int>& triangles);

// Copies the remesher's vertex records (x, y, z) into float triples.
template <typename Vertex>
std::vector<std::array<float, 3>> float_positions(const std::vector<Vertex>& vertices)
{
    std::vector<std::array<float, 3>> out;
    out.reserve(vertices.size());
    for (const Vertex& v : vertices)
        out.push_back({v.x, v.y, v.z});
    return out;
}

// Engine singularities (position and valence) as records on the input mesh's closest vertices.
template <typename EngineSingularity>
void singularities_on_input(MeshTopology& input, const std::vector<EngineSingularity>& found,
                            std::vector<RetopologyEngineBase::Singularity>& out)
{
    input.ensure_bvh(5);
    out.clear();
    out.reserve(found.size());
    for (const EngineSingularity& s : found) {
        RetopologyEngineBase::Singularity record;
        record.vertex = input.find_closest_vertex(GePoint3<float>(s.x, s.y, s.z));
        record.x = s.x;
        record.y = s.y;
        record.z = s.z;
        record.valence = int(s.valence);
        record.on_boundary = false;
        out.push_back(record);
    }
}

} // namespace RTK
