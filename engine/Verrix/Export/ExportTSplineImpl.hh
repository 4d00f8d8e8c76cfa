// The state and steps behind Verrix::Export::TSpline (internal): the settings, the build (quad extraction,
// fit, scale restore, symmetry planes, mirror checksum) and the file writer.
#pragma once

#include "Verrix/Curve/InvarianceTransform.hh"
#include "Verrix/Curve/PlaneFrame.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Export/KernelReferences.hh"
#include "Verrix/Export/ReferenceTracker.hh"

#include <cstdint>
#include <string>

namespace Verrix::Export {

class TSpline::Impl
{
public:
    explicit Impl(const IWorkMesh& _work_mesh);

    // Each refuses a bad value with Verrix::Error (101, 108, 121, 112) and keeps the stored one.
    void set_refinement_level(int _level);
    void set_interior_tolerance(double _tolerance) { interior_tolerance = _tolerance; }
    void set_boundary_tolerance(double _tolerance) { boundary_tolerance = _tolerance; }
    void set_interior_max_iteration_number(int _number);
    void set_boundary_max_iteration_number(int _number);
    void set_edge_sample_number(int _number);
    void set_version(const kurvant::VersionTag& _version);

    // The build with `_plane_number` planes (none below 1); codes as the exported class says.
    void build(int _plane_number, const int* _cut_indices, const Plane* _planes);
    // Writes the surface to `_file_name` given the extension "kvf"; Verrix::Error 109 without a surface, 1
    // when the file cannot be written.
    void save(const char* _file_name) const;

    // Moves every grip from work-mesh coordinates back into the caller's (weights kept; a grip of weight 0
    // is a direction and only rescaled). Verrix::Error 111 when the edit fails.
    static void restore_scale(kurvant::Surface& _surface, const Invariance::Transform& _transform);

    const IWorkMesh* work_mesh;
    int refinement_level = 1;
    double interior_tolerance = -1.0;
    double boundary_tolerance = -1.0;
    int interior_max_iteration_number = 2;
    int boundary_max_iteration_number = 2;
    int edge_sample_number = 3;
    kurvant::VersionTag version {};
    kurvant::Surface surface;
};

// The stage parameter quad_nmbr: quads x 2^planes (planes below 1: quads alone), clamped to the int range.
int staged_quad_number(int _quads, int _plane_number);

// The frame handed to the kernel for a requested plane (caller's frame): origin at the plane's point, the
// unit normal, axes orthonormal to it, offset -(origin . normal). A normal of exactly (0, 0, 0) gives the
// zero normal with the default axes and offset 0.
PlaneFrame requested_plane_frame(const Plane& _plane);

} // namespace Verrix::Export
