// The Ostara engine's public class: field-aligned quad remeshing of a triangle mesh. The caller sets the
// mesh, prepares it for a target edge length, computes the orientation and position fields, extracts the
// quad(-dominant) mesh and may list the position singularities. Progress and abort travel through an
// UpdateCallback that the caller owns.
#pragma once

#include "Ostara/field_pipeline.hh"
#include "RetopologyEngines/field_constraint.hh"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ostara {

class Retopologizer
{
public:
    using UpdateCallback = Ostara::UpdateCallback;

    struct Vertex
    {
        float x, y, z;
    };
    struct Singularity
    {
        float x, y, z;
        std::int32_t valence; // 3 or 5
    };

    Retopologizer();
    ~Retopologizer();
    Retopologizer(const Retopologizer&) = delete;
    Retopologizer& operator=(const Retopologizer&) = delete;

    // Mesh input. Counts below 1 and indices outside the current count return false and change nothing.
    // Face indices are checked later (preprocess throws the out-of-bounds text).
    bool set_vertex_count(int n);
    bool set_vertex(int i, double x, double y, double z);
    bool set_face_count(int m);
    bool set_face(int j, int a, int b, int c);

    // Measures the input, derives the target edge length (scale <= 0: from face_count, else from
    // vertex_count) and prepares the hierarchy; hands back the prepared mesh (the input, possibly
    // subdivided: input vertices keep their indices). crease_angle < 0 switches creases off. Reports
    // update(0) once and never asks for an abort. Throws std::runtime_error / std::invalid_argument with
    // the helpers' texts and std::bad_alloc. Always true when it returns.
    bool preprocess(double scale, int face_count, int vertex_count, double crease_angle, bool extrinsic,
                    bool align_to_boundaries, int smoothing_iterations, bool deterministic, UpdateCallback* callback,
                    std::vector<Vertex>& out_vertices, std::vector<std::int32_t>& out_triangles);

    // Optimises both fields on a worker thread with the callback of the last preprocess (progress 0 to
    // 0.5 orientation, 0.5 to 1 position; an abort ends the runs early and is not an error). constraints
    // refer to the prepared mesh. Throws what the pipeline throws (including a failure on the worker,
    // after joining it). Always true when it returns.
    bool compute_cross_field(const std::vector<RTK::FieldConstraint>& constraints);

    // Extracts the mesh: out_positions one record per vertex, out_indices four indices per face (a
    // triangle of a quad-dominant mesh repeats its last index). When preprocess derived the scale from a
    // face count and the faces (a pure-quad face counting a quarter) miss it by more than a tenth, the
    // position field is run again at a corrected scale, up to twice, then up to twice more while the kept
    // run still misses the count by more than a tenth and the latest run did not; a run is kept only when
    // nearer the count, no farther from the input's pieces and Euler characteristic, with no more faces
    // facing against the input and no input vertex farther from its faces (the singularities then are
    // those of the kept run). Reports 0, 0.5 and 1; asks for an abort after the graph step and during a
    // further run: then returns false with both outputs empty. Throws "Internal error in extraction" and
    // the other extraction failures.
    bool compute_quads(bool pure_quad, UpdateCallback* callback, std::vector<Vertex>& out_positions,
                       std::vector<std::int32_t>& out_indices);

    // Position singularities of the last completed field computation on the current prepared mesh (a new
    // preprocess empties the list; an aborted computation keeps it): face centroid on the prepared mesh
    // and valence 5 when a jump component exceeds 1 in magnitude, else 3; ascending face order.
    bool get_singularities(std::vector<Singularity>& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Ostara
