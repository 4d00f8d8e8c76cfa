/*
 * Applies the requested symmetry planes to a fitted surface and counts how far the kernel's stored
 * reflections differ from the request. A plane already doubled in the quad mesh has its symmetry
 * discovered from a pair of faces; any other plane reflects the surface itself. Both routes are
 * single surface edits made of a check and a kernel call. The surface must already be in the
 * caller's frame, because the planes are. The count serves a test checksum and leaves the surface
 * unchanged.
 */
#include "Verrix/Export/ExportTSplineSymmetry.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/ExportTSplineImpl.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Verrix::Export {

namespace {

constexpr int AXIAL_SYMMETRY_NOT_FOUND = 118;
constexpr uint8_t ZERO_NORMAL = 6;

kurvant_PlaneFrame kernel_frame(const PlaneFrame& _frame)
{
    kurvant_PlaneFrame k {};
    for (int i = 0; i < 4; ++i) {
        k.origin[i] = _frame.origin[size_t(i)];
        k.axis_u[i] = _frame.axis_u[size_t(i)];
        k.axis_v[i] = _frame.axis_v[size_t(i)];
        k.normal[i] = _frame.normal[size_t(i)];
    }
    k.offset = _frame.offset;
    return k;
}

} // namespace

kurvant::Outcome symmetry_reflect_axial(kurvant::Surface& _surface, const PlaneFrame& _frame, bool _flag,
                                        double _value, kurvant::ReferenceTracker _tracker, int* _result)
{
    // The lambdas capture this local copy by reference, so the edit has to run before the function
    // returns; it must not be stored for later.
    const kurvant_PlaneFrame frame = kernel_frame(_frame);
    kurvant::SingleSurfaceEdit edit;
    edit.check = [&](const kurvant::ChainLock&) {
        if (frame.normal[0] == 0.0 && frame.normal[1] == 0.0 && frame.normal[2] == 0.0)
            throw kurvant::Outcome(ZERO_NORMAL);
    };
    edit.call = [&](kurvant::EditLock& _lock, int& _raw) -> uint8_t {
        _raw = kurvant_FnSymmetry_reflectAxial(_lock.op, &frame, _flag, _value);
        // The kernel call answers with an int whose negative values mean failure; it is translated
        // here into the outcome codes the edit expects.
        return _raw < 0 ? kurvant::FAILED : kurvant::EDITED;
    };
    edit.repair_for_document = true;
    return kurvant::single_surface_edit(_surface, std::move(_tracker), edit, _result);
}

kurvant::Outcome symmetry_discover_axial_face_pair(kurvant::Surface& _surface, uint32_t _face_a, uint32_t _face_b,
                                                   kurvant::ReferenceTracker _tracker, int* _result,
                                                   const PlaneFrame& _frame)
{
    const kurvant_PlaneFrame frame = kernel_frame(_frame);
    kurvant::SingleSurfaceEdit edit;
    edit.check = [&](const kurvant::ChainLock& _lock) {
        // Both face indices are computed by the caller and not looked up, so they are checked
        // against the surface before the kernel uses them.
        if (!kurvant_TSplineSurface_exists(_lock.surface(), _face_a, kurvant::FACE) ||
            !kurvant_TSplineSurface_exists(_lock.surface(), _face_b, kurvant::FACE))
            throw kurvant::Outcome(kurvant::MISSING_ELEMENT);
    };
    edit.call = [&](kurvant::EditLock& _lock, int& _raw) -> uint8_t {
        _raw = kurvant_FnSymmetry_discoverAxial_FaceFacePair(_lock.op, _face_a, _face_b, &frame);
        return _raw < 0 ? kurvant::FAILED : kurvant::EDITED;
    };
    edit.repair_for_document = true;
    return kurvant::single_surface_edit(_surface, std::move(_tracker), edit, _result);
}

// The quad mesh doubles from the last plane to the first, so the first mirrored plane separates
// the two largest halves, and n is halved in ascending plane order. With 100 quads and planes 0
// and 2 mirrored there are 400 quads: plane 0 pairs faces 0 and 200, plane 1 is reflected, plane 2
// pairs faces 0 and 100. This relies on the fitted faces being numbered like the quads.
void apply_symmetry_planes(kurvant::Surface& _surface, const QuadMesh::SymmetryBuild& _mirror, int _plane_number,
                           const Plane* _planes)
{
    int n = int(_mirror.quads().size() / 4);
    for (int k = 0; k < _plane_number; ++k) {
        const PlaneFrame frame = requested_plane_frame(_planes[k]);
        kurvant::Outcome outcome;
        if (size_t(k) < _mirror.mirrored().size() && _mirror.mirrored()[size_t(k)]) {
            n /= 2;
            outcome = symmetry_discover_axial_face_pair(_surface, 0, uint32_t(n), kurvant::ReferenceTracker(_surface),
                                                        nullptr, frame);
        } else {
            outcome = symmetry_reflect_axial(_surface, frame, false, 0.0, kurvant::ReferenceTracker(), nullptr);
        }
        // Stops at the first failure; the planes handled before it have already changed the
        // surface.
        if (!outcome.is_success())
            throw Error(AXIAL_SYMMETRY_NOT_FOUND);
    }
}

// Returns 0 for full agreement. One missing reflection counts twice: with 2 planes requested and 1
// found and matching, the differing number adds 1 and the unmatched plane adds 1.
std::uint64_t mirror_symmetry_mismatches(const kurvant::Surface& _surface, int _plane_number, const Plane* _planes,
                                         double _tolerance)
{
    const kurvant::ChainLock lock(_surface);
    const kurvant_TSplineSurface* surface = lock.surface();
    std::uint64_t count = 0;
    if (surface == nullptr || !kurvant_CFnSymmetry_hasValidSymmetry(surface))
        ++count;
    const uint32_t n = surface != nullptr ? kurvant_CFnSymmetry_reflectionCount(surface) : 0;
    const size_t requested = _plane_number > 0 && _planes != nullptr ? size_t(_plane_number) : 0;
    if (int64_t(n) != int64_t(_plane_number))
        ++count;
    // Each requested plane can be claimed once, so two equal reflections cannot both match the
    // same plane.
    std::vector<bool> matched(requested, false);
    for (uint32_t r = n; r-- > 0;) {
        kurvant_PlaneFrame f {};
        kurvant_CFnSymmetry_getReflectionPlane(surface, r, &f);
        if (f.normal[0] == 0.0 && f.normal[1] == 0.0 && f.normal[2] == 0.0) {
            ++count;
            continue;
        }
        // The origin is homogeneous: (2, 4, 6, 2) stands for (1, 2, 3). A weight of 0 is replaced
        // by 1 to avoid dividing by zero.
        const double w = f.origin[3] != 0.0 ? f.origin[3] : 1.0;
        const double o[3] = {f.origin[0] / w, f.origin[1] / w, f.origin[2] / w};
        bool found = false;
        for (size_t j = requested; j-- > 0;) {
            if (matched[j])
                continue;
            const Vector3d& P = _planes[j].point;
            const Vector3d& M = _planes[j].normal;
            const double distance = std::fabs((o[0] - P.x) * M.x + (o[1] - P.y) * M.y + (o[2] - P.z) * M.z);
            const double cx = f.normal[1] * M.z - f.normal[2] * M.y;
            const double cy = f.normal[2] * M.x - f.normal[0] * M.z;
            const double cz = f.normal[0] * M.y - f.normal[1] * M.x;
            // The cross product vanishes for parallel and for opposite normals, so a plane matches
            // whichever way its normal points. Capping at 1 keeps a slight rounding excess from
            // making asin return NaN.
            const double angle = std::asin(std::min(1.0, std::sqrt(cx * cx + cy * cy + cz * cz)));
            // The comparison is strict, so a tolerance of 0 matches nothing, not even a plane at
            // distance 0.
            if (_tolerance > distance && angle < 1e-8) {
                matched[j] = true;
                found = true;
                break;
            }
        }
        if (!found)
            ++count;
    }
    count += std::uint64_t(std::count(matched.begin(), matched.end(), false));
    return count;
}

void record_mirror_symmetry_checksum(const ::Test::Checksum::Object& _checksum, const kurvant::Surface& _surface,
                                     int _plane_number, const Plane* _planes, double _tolerance)
{
    const std::uint64_t count = mirror_symmetry_mismatches(_surface, _plane_number, _planes, _tolerance);
    ::Test::Checksum::record_count(_checksum, count, 2);
}

} // namespace Verrix::Export
