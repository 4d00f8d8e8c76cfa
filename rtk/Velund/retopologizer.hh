// The front of the Velund engine: hands a triangle mesh to the engine, computes the cross field and then
// the quad mesh, and reads the field's singularities. Everything runs on the calling thread; one object
// must not be used from two threads at once.
//
// Failures inside the algorithms leave the operations as std::runtime_error with fixed texts (listed
// per operation) or std::bad_alloc; an abort is no failure: the operation returns false.
#pragma once

#include "RetopologyEngines/field_constraint.hh"
#include "Velund/solver.hh"

#include <memory>
#include <vector>

namespace Velund {

class Retopologizer
{
public:
    // Progress (0 .. 1) and abort polling, supplied and owned by the caller.
    using UpdateCallback = velcore::UpdateCallback;

    struct Vertex
    {
        float x, y, z;
    };
    struct Singularity
    {
        float x, y, z;
        int valence; // 3 or 5
    };

    Retopologizer();
    ~Retopologizer();
    Retopologizer(const Retopologizer&) = delete;
    Retopologizer& operator=(const Retopologizer&) = delete;

    // Input setters: the count first (n < 1 is rejected), then every element (an index outside the
    // current count is rejected). Face corners are checked later, by preprocess.
    bool set_vertex_count(int n);
    bool set_vertex(int i, double x, double y, double z);
    bool set_face_count(int n);
    bool set_face(int i, int a, int b, int c);

    // Normalises the mesh, prepares it for target_faces quads (subdividing long edges) and builds the
    // hierarchy; writes the mesh actually used, in the caller's units. callback may be null and must
    // outlive compute_cross_field. False when aborted (outputs untouched). Throws
    // "Mesh data contains an out-of-bounds vertex reference!" for a face naming a missing vertex.
    bool preprocess(int target_faces, bool preserve_sharp, bool preserve_boundary, bool adaptive_scale,
                    bool minimum_cost_flow, bool sat_flip_removal, UpdateCallback* callback,
                    std::vector<Vertex>& out_vertices, std::vector<int>& out_triangles);

    // Constraints (boundary alignment, the caller's curves; positions in the units of the mesh preprocess
    // returned), then the orientation, scale and position fields. False when aborted or when preprocess
    // has not prepared a mesh. Throws
    // "Field-math TravelField error: next edge not found.\n" from the adaptive-scale estimate.
    bool compute_cross_field(const std::vector<RTK::FieldConstraint>& constraints);

    // Face centroids of the orientation singularities, in the caller's units. Always true.
    bool get_singularities(std::vector<Singularity>& out);

    // Integer layout and quad extraction; four vertex indices per quad. callback may be null. False when
    // aborted or when preprocess has not prepared a mesh (outputs untouched). Throws the quad stage's
    // texts (quad_layout.hh).
    bool compute_quads(UpdateCallback* callback, std::vector<Vertex>& out_positions, std::vector<int>& out_quads);

    // The engine state, for tools and tests that inspect intermediate results.
    const velcore::Solver& solver() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Velund
