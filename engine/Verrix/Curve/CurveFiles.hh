// The curve files of Verrix::Curve::BSpline: the ".d" text reader, the scene file ("kvs") reader and
// writer over the T-spline kernel's block container, and the coordinate snapping every curve read from a
// file (or handed to the curve batch operation) goes through.
//
// Every reader and the writer fail with Verrix::Error 1 after writing one line to standard error that
// names the file and the reason; the curve they fill is left as it was.
#pragma once

#include "Verrix/Curve/InvarianceTransform.hh"

#include <string>

typedef struct kurvant_NurbsCurve3d kurvant_NurbsCurve3d;

namespace Verrix::Curve::Files {

// round(v * K) / K with K the double just below 2e7, rounding half away from zero.
double snap(double _v);
// A caller point in work-mesh coordinates, snapped coordinate by coordinate.
Vector3d snap_point(const Vector3d& _p, const Invariance::Transform& _transform);
// A caller direction (no offset), snapped.
Vector3d snap_direction(const Vector3d& _d, const Invariance::Transform& _transform);
// A homogeneous control point (x, y, z, w) of a file: with w != 0 each c -> snap((c / w - offset) * scale)
// * w; with w = 0 each c -> snap(c * scale).
void snap_homogeneous(double* _point, const Invariance::Transform& _transform);

// The text after the last "." of the name; false when there is none.
bool extension_of(const char* _file_name, std::string& _extension);

// Writes "<file>: <reason>" to standard error and throws Verrix::Error 1.
[[noreturn]] void refuse(const char* _file_name, const std::string& _reason);

// Replaces `_curve` (destroying the old handle) by the curve of a ".d" file, mapped by `_transform`.
void read_d_file(const char* _file_name, const Invariance::Transform& _transform, kurvant_NurbsCurve3d*& _curve);
// The same for the first "CURVE" block of a scene file that loads.
void read_scene_file(const char* _file_name, const Invariance::Transform& _transform,
                     kurvant_NurbsCurve3d*& _curve);
// Writes the scene file (blocks "KV_SCENE", "CURVE", "ATTRIBS") to a temporary file beside the target and
// renames it over the target on success, so a failed write leaves an existing file untouched.
void write_scene_file(const char* _file_name, const kurvant_NurbsCurve3d* _curve);

} // namespace Verrix::Curve::Files
