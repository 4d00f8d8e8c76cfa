// Verrix::CrossField::Compute: computes the cross field of a work mesh (four directions at right angles per
// face, aligned with the feature curves and the trusted curvature directions, singularities placed under
// the valence rules). Commit drops the map. Vertex arguments are imported vertex indices; lengths are in
// the caller's length units, angles in radians.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::CrossField {

class VERRIX_API Compute : public IModify
{
public:
    explicit Compute(IWorkMesh& _work_mesh);
    ~Compute() override;
    Compute(const Compute&) = delete;
    Compute& operator=(const Compute&) = delete;

    // 50 when the mesh is locked.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive, 86 when the solve does not settle (the operation stays active).
    Outcome commit() override;
    void cancel() override;

    // Setters: 55 when inactive. Real values must be finite: 63 for the two lengths, 1 for the angle.
    Outcome set_curve_singularity_separation(double _crv_sing_sprt);
    Outcome set_curve_direction_influence(double _crv_drct_infl);
    Outcome set_curve_force_regularity(bool _crv_frce_rglt);
    Outcome set_curve_smooth_angle(double _crv_smth_angl);
    // 88 unless 2 or 3.
    Outcome set_min_interior_valence(int _min_intr_vlnc);
    // 51 for a bad vertex, 85 for a valence below 2.
    Outcome set_vertex_valence_min(int _vrtx_idx, int _min_vlnc);
    // The number of quads the map will be asked for (0, the default: not known); 95 when negative. The
    // curvature alignment is weighed for that many quads (see Data::target_face_number).
    Outcome set_target_face_number(int _number);
    // Whether set_target_face_number(_number) gives `_work_mesh` another field than no target: false
    // where the mesh has no curvature data, has at most ten triangles per target quad, or the target is
    // 5000 quads or more (such meshes are weighed the same either way).
    static bool target_changes_field(const IWorkMesh& _work_mesh, int _number);
    // Resets the five settings; throws Verrix::Error 55 when inactive.
    void set_default_values() const;

    // The active data's settings, else the defaults.
    double curve_singularity_separation() const;
    double curve_direction_influence() const;
    bool curve_force_regularity() const;
    double curve_smooth_angle() const;
    int min_interior_valence() const;
    int target_face_number() const;
    // Throws Verrix::Error 51 for a bad vertex.
    int vertex_valence_min(int _vrtx_idx) const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::CrossField
