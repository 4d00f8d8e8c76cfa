// The exported T-spline version tests and the surface functions an outside test runner applies to the
// surfaces it builds with Verrix::Export::TSpline. Checks are recorded as conditions and the test goes on;
// an outcome that must succeed goes to Test::Bridge::expect_success, which ends the test when it does not.
// A surface that cannot be read counts as version 0 with no grips.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Export/ExportTSpline.hh"

namespace Test::TSpline {

// The export starts with the kernel's current behaviour version and builds with it.
VERRIX_API void default_version(const Verrix::IWorkMesh& _work_mesh);
// The version major * 1000000 + minor * 1000 + patch is accepted, kept and built with.
VERRIX_API void custom_version(const Verrix::IWorkMesh& _work_mesh, unsigned _major, unsigned _minor, unsigned _patch);
// The version 1002 is refused with 112 and the built surface keeps the current version.
VERRIX_API void invalid_version(const Verrix::IWorkMesh& _work_mesh);

// The export's set_version of major * 1000000 + minor * 1000 + patch.
VERRIX_API Verrix::Outcome set_version(Verrix::Export::TSpline& _export, unsigned _major, unsigned _minor,
                                       unsigned _patch);
// The surface's behaviour version split into its three parts ((0, 0, 0) when it cannot be read).
VERRIX_API void version(const kurvant::Surface& _surface, unsigned& _major, unsigned& _minor, unsigned& _patch);
VERRIX_API int grip_number(const kurvant::Surface& _surface);
// True when every grip of b has a nearest grip of a closer than the tolerance, and no two grips of b
// share their nearest grip of a.
VERRIX_API bool check_grip_correspondences(const kurvant::Surface& _a, const kurvant::Surface& _b, double _tolerance);
// Scales the surface's grips (and its symmetry planes) about the origin by the factor; a factor of 1 makes
// no edit. Throws the kernel's outcome for a surface that cannot be locked (21) or edited (28), and
// Verrix::Error 111 when the edit fails otherwise.
VERRIX_API void scale(kurvant::Surface& _surface, double _factor);

} // namespace Test::TSpline
