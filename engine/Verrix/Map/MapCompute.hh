// Verrix::Map::Compute: turns a work mesh that carries a cross field into a map (the global
// parametrization, rounded on a decimated copy of the mesh). prepare locks the mesh and checks out its map
// data (the settings of the previous computation come back with it), the setters change the settings,
// commit computes and leaves the data on the mesh, cancel gives it back unchanged.
//
// Lengths are relative to the work mesh's normalised size (1 = the whole diameter scale of 100 units);
// the target edge length, deviation and number are three views of one stored value, the deviation d:
// length = sqrt((2 - d) d), number = pi / acos(1 - d). Vertex and face indices are the caller's.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::Map {

class VERRIX_API Compute : public IModify
{
public:
    explicit Compute(IWorkMesh& _work_mesh);
    ~Compute() override;
    Compute(const Compute&) = delete;
    Compute& operator=(const Compute&) = delete;

    // 87 without a cross field, 50 when the mesh is locked.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive; the computation's own codes (solver, IGM layers), 2 on abort. A failed commit
    // leaves the operation active and the mesh locked.
    Outcome commit() override;
    void cancel() override;

    // Setters: 55 when inactive, before the argument is looked at; a refused value changes nothing.
    // 90 outside [0, 1].
    Outcome set_adaptivity(double _adaptivity);
    // 91 outside [0, 1].
    Outcome set_anisotropy(double _anisotropy);
    // 93 unless 0 < d <= 1.
    Outcome set_target_edge_deviation(double _deviation);
    // 94 unless ratio < length <= 1; 93 when its deviation is out of range.
    Outcome set_target_edge_length(double _length);
    // 92 below 2 (or not finite); 93 when its deviation is out of range.
    Outcome set_target_edge_number(double _number);
    // -1 switches it off; otherwise 94 unless ratio < length <= 1.
    Outcome set_target_edge_length_across_curve_edges(double _length);
    // 51 for a bad face; 94 when the smaller scale is below the ratio (or a scale is not finite).
    Outcome set_face_target_edge_length_scales(int _face, double _u, double _v);
    // 95 below 0 (0: no target).
    Outcome set_target_face_number(int _number);
    // 96 below -1 (-1: none).
    Outcome set_target_face_number_tolerance(int _tolerance);
    // 51 for a bad vertex.
    Outcome set_vertex_fixed(int _vertex, bool _fixed);

    // The active data's values, else the defaults.
    double adaptivity() const;
    double anisotropy() const;
    double target_edge_deviation() const;
    double target_edge_length() const;
    double target_edge_number() const;
    double target_edge_length_across_curve_edges() const;
    int target_face_number() const;
    int target_face_number_tolerance() const;
    // False for a bad vertex (its error 51 stays inside the call frame) and without data, else the vertex's
    // FEATURE bit (feature and symmetry corners read as fixed). Never throws.
    bool vertex_fixed(int _vertex) const;
    // The change flags of the active data; false without data.
    bool mesh_changed() const;
    bool cross_field_changed() const;

    class Impl;

private:
    Impl* impl_;
};

namespace Test {
// The option map_fft: the cross-field based rounding route.
VERRIX_API bool frame_field_tracing();
// Sets the option map_fft for the maps computed afterwards in this process (a host keeps its default;
// drivers that compare the two routes switch it here, without a test environment).
VERRIX_API void set_frame_field_tracing(bool _on);
// The steps of the last cross-field route run of this process (for benchmarks): their number, and the
// name and wall seconds of step `_i` ("" and 0 out of range).
VERRIX_API int route_step_count();
VERRIX_API const char* route_step_name(int _i);
VERRIX_API double route_step_seconds(int _i);
}

} // namespace Verrix::Map
