// Verrix::Export::TSpline: the quad layout of a work mesh as a fitted T-spline surface of the kernel
// kurvant12, in the caller's frame, optionally mirrored across symmetry planes, written to ".kvf" files.
// Construct it on a work mesh whose integer-grid map has been computed (the mesh must outlive it), change
// the settings if needed, call `build` or `build_mirror_symmetry`, then read the surface with `query` (only
// to hand it to the engine's exported functions) or write it with `save`.
//
// Tolerances are in the work mesh's length unit; a negative tolerance means "not set" (the fit then runs
// its iteration limits without a gap target). Settings take effect at the next build.
//
// Codes: 101 refinement level below 1; 108 iteration number below 1; 121 edge sample number below 0;
// 112 a behaviour version the kernel refuses (a failing setter keeps the stored value); 98, 106, 37 from
// the quad extraction; 107 the extractor reported errors; 115 / 116 null cut indices / planes with a
// positive plane number; 69 a bad cut index; 117 a tolerance set in a mirror build; 110 / 111 the fit or
// the surface failed; 118 a symmetry plane could not be applied (the planes before it stay applied); 109
// `save` before a successful build; 1 the file cannot be written (an existing file is left untouched);
// 2 abort requested. A build that fails before its fit returns keeps the previous surface.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Plane.hh"

#include "kurvant/api.h"

namespace kurvant {
using VersionTag = ::kurvant_VersionTag;
class Surface;
} // namespace kurvant

namespace Verrix::Export {

class VERRIX_API TSpline : public IQuery
{
public:
    explicit TSpline(const IWorkMesh& _work_mesh);
    ~TSpline();
    TSpline(const TSpline&) = delete;
    TSpline& operator=(const TSpline&) = delete;

    // Output quads per unit of the map, per direction (default 1). Equal to the stored level: nothing.
    Outcome set_refinement_level(int _rfnm_lvl);
    int refinement_level() const;
    Outcome set_interior_tolerance(double _intr_tol);
    Outcome set_boundary_tolerance(double _bndr_tol);
    // Fitting rounds (default 2 each).
    Outcome set_interior_max_iteration_number(int _intr_max_iter_nmbr);
    Outcome set_boundary_max_iteration_number(int _bndr_max_iter_nmbr);
    // Samples per quad edge used by the fit (default 3).
    Outcome set_edge_sample_number(int _smpl_nmbr);
    int edge_sample_number() const;
    // The kernel behaviour version the surface is built with (default: the kernel's current one).
    Outcome set_version(const kurvant::VersionTag& _vrsn);
    const kurvant::VersionTag& version() const;

    // Builds the surface (as build_mirror_symmetry with plane number 0).
    Outcome build();
    // Builds the surface of the quad mesh mirrored across `_plne_nmbr` planes (caller's frame), one cut index
    // per plane: -1 reflects the finished surface across the plane, a symmetry cut of the work mesh mirrors
    // the quads across it and the surface's symmetry is then discovered. A plane number below 1 builds
    // without symmetry.
    Outcome build_mirror_symmetry(int _plne_nmbr, const int* const _cut_indcs, const Plane* const _plnes);

    // Writes the surface to the name given the extension "kvf" (of its last path component: "out" and
    // "out.obj" become "out.kvf", "out.1" becomes "out.1.kvf"), through a temporary file beside it. A null
    // or empty name: 1.
    Outcome save(const char* const _flnm) const;

    // The surface of the last build (empty before one); valid while this object lives.
    const kurvant::Surface& query() const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::Export
