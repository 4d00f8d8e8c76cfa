/*
 * Checks which behaviour version a T-spline export builds with, and gives a test runner functions
 * to read, compare and scale kernel surfaces. Versions travel as one packed integer, composed from
 * three parts and wrapped in the kernel's tag. The version tests configure an export, build it and
 * read the version back from the surface. The reading functions go through lock_of, whose lock has
 * a null surface when the kernel no longer knows the surface, so that pointer is tested before
 * use. Scaling goes through the kernel's single-surface edit instead.
 */
#include "Verrix/Test/TestTSpline.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Export/KernelOutcome.hh"
#include "Verrix/Export/KernelReferences.hh"
#include "Verrix/Export/ReferenceTracker.hh"
#include "Verrix/Test/Bridge.hh"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Test::TSpline {

namespace {

constexpr const char* SOURCE_FILE = "Test\\TestTSpline";
// By the packing in compose this is 0.1.2.
constexpr uint32_t INVALID_VERSION = 1002;

void record(const char* _function, int _line, const char* _text, bool _value)
{
    Bridge::record_condition(_text, Base::CodeLink {_function, SOURCE_FILE, _line}, _value);
}

// Packs 2, 3, 4 as 2003004. Minor and patch must stay below 1000, or they carry into the next
// part: 1, 1000, 0 packs like 2, 0, 0.
uint32_t compose(unsigned _major, unsigned _minor, unsigned _patch)
{
    return uint32_t(_major) * 1000000u + uint32_t(_minor) * 1000u + uint32_t(_patch);
}

kurvant::VersionTag tag_of(uint32_t _value)
{
    kurvant::VersionTag tag {};
    tag.value = _value;
    return tag;
}

uint32_t current_version()
{
    kurvant::VersionTag tag {};
    kurvant_currentBehaviorVersion(&tag);
    return tag.value;
}

// A read lock on a surface the kernel still knows (none otherwise).
kurvant::ChainLock lock_of(const kurvant::Surface& _surface)
{
    if (!_surface.exists())
        return kurvant::ChainLock();
    return kurvant::ChainLock(_surface);
}

// The lock is held until the version is read. The result 0 stands both for an unreadable surface
// and for a version packed as 0.
uint32_t behavior_version(const kurvant::Surface& _surface)
{
    const kurvant::ChainLock lock = lock_of(_surface);
    if (lock.surface() == nullptr)
        return 0;
    kurvant::VersionTag tag {};
    kurvant_TSplineSurface_behaviorVersion(lock.surface(), &tag);
    return tag.value;
}

// The grip's point as the kernel gives it (its first three numbers); (0, 0, 0) for a grip that does not exist.
std::array<double, 3> grip_position(const kurvant_TSplineSurface* _surface, uint32_t _grip)
{
    // The kernel call gets room for four numbers; the fourth is dropped and the first three are
    // not divided by it.
    double p[4] = {0.0, 0.0, 0.0, 0.0};
    if (!kurvant_Grip_exists(_surface, _grip) || !kurvant_Grip_point3d(_surface, _grip, p))
        return {0.0, 0.0, 0.0};
    return {p[0], p[1], p[2]};
}

// The grip indices in use, ascending.
std::vector<uint32_t> grips_of(const kurvant_TSplineSurface* _surface)
{
    std::vector<uint32_t> out;
    if (_surface == nullptr)
        return out;
    // The end is a bound on the indices, not a count: indices can have gaps, so each is tested for
    // existence.
    const uint32_t end = kurvant_TSplineSurface_topoEnd(_surface, kurvant::GRIP);
    for (uint32_t i = 0; i < end; ++i)
        if (kurvant_TSplineSurface_exists(_surface, i, kurvant::GRIP))
            out.push_back(i);
    return out;
}

// Allows about 1e-15 per entry, so a factor of 1.0000000000000002 still counts as identity. The
// tests are negated ranges, so a matrix with a NaN entry is not an identity.
bool is_identity(const double (&_m)[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double v = _m[4 * r + c];
            if (r == c ? !(v == 1.0 || (v >= 0.999999999999999 && v <= 1.000000000000001))
                       : !(v == 0.0 || (v >= -1e-15 && v <= 1e-15)))
                return false;
        }
    return true;
}

// The grip transform edit: every grip and the recorded symmetry planes mapped by the matrix (row order,
// acting on column vectors). An identity matrix makes no edit (code 3).
kurvant::Outcome transform_grips(kurvant::Surface& _surface, const double (&_matrix)[16],
                                 kurvant::ReferenceTracker _tracker, bool _flag)
{
    // Even without an edit the tracker is completed, with the surface recorded as its own
    // replacement.
    if (is_identity(_matrix)) {
        _tracker.track_surface(_surface);
        _tracker.record_replacement(_surface, _surface);
        _tracker.finish();
        return kurvant::Outcome(kurvant::UNCHANGED);
    }
    kurvant::SingleSurfaceEdit edit;
    // The closure holds the matrix and the flag by reference and is valid only during this call.
    // Grips and symmetry planes get the same matrix, since moving the grips alone would leave the
    // planes behind.
    edit.call = [&](kurvant::EditLock& _lock, int&) -> uint8_t {
        kurvant_FnGrip_transform(_lock.op, _matrix, _flag);
        kurvant_FnSymmetry_transform(_lock.op, _matrix);
        return kurvant::EDITED;
    };
    return kurvant::single_surface_edit(_surface, std::move(_tracker), edit);
}

} // namespace

void default_version(const Verrix::IWorkMesh& _work_mesh)
{
    const char* const function = "Test::TSpline::default_version";
    const uint32_t crnt_vrsn = current_version();
    Verrix::Export::TSpline tspl(_work_mesh);
    record(function, __LINE__, "tspl.version() == crnt_vrsn", tspl.version().value == crnt_vrsn);
    Bridge::expect_success("tspl.build()", tspl.build());
    record(function, __LINE__, "kurvant::Reader(tspl.query()).behaviorVersion() == crnt_vrsn",
           behavior_version(tspl.query()) == crnt_vrsn);
}

// The version has to be set before build(), as the last condition reads it from the built surface.
void custom_version(const Verrix::IWorkMesh& _work_mesh, unsigned _major, unsigned _minor, unsigned _patch)
{
    const char* const function = "Test::TSpline::custom_version";
    Verrix::Export::TSpline tspl(_work_mesh);
    const uint32_t cstm_vrsn = compose(_major, _minor, _patch);
    Bridge::expect_success("tspl.set_version(cstm_vrsn)", tspl.set_version(tag_of(cstm_vrsn)));
    record(function, __LINE__, "tspl.version() == cstm_vrsn", tspl.version().value == cstm_vrsn);
    Bridge::expect_success("tspl.build()", tspl.build());
    record(function, __LINE__, "kurvant::Reader(tspl.query()).behaviorVersion() == cstm_vrsn",
           behavior_version(tspl.query()) == cstm_vrsn);
}

// Builds first, so that the refused version meets an export which already holds a surface; the
// last condition then tests that surface.
void invalid_version(const Verrix::IWorkMesh& _work_mesh)
{
    const char* const function = "Test::TSpline::invalid_version";
    Verrix::Export::TSpline tspl(_work_mesh);
    Bridge::expect_success("tspl.build()", tspl.build());
    const Verrix::Outcome refused = tspl.set_version(tag_of(INVALID_VERSION));
    record(function, __LINE__, "tspl.set_version(invl_vrsn) == Verrix::Outcome::EXPORT_TSPLINE_VERSION_INVALID",
           refused == Verrix::Outcome::EXPORT_TSPLINE_VERSION_INVALID);
    record(function, __LINE__, "kurvant::Reader(tspl.query()).behaviorVersion() == kurvant::currentBehaviorVersion()",
           behavior_version(tspl.query()) == current_version());
}

Verrix::Outcome set_version(Verrix::Export::TSpline& _export, unsigned _major, unsigned _minor, unsigned _patch)
{
    return _export.set_version(tag_of(compose(_major, _minor, _patch)));
}

// Undoes compose: 2003004 gives 2, then 3004 / 1000 = 3, then 4.
void version(const kurvant::Surface& _surface, unsigned& _major, unsigned& _minor, unsigned& _patch)
{
    const uint32_t v = behavior_version(_surface);
    _major = v / 1000000u;
    _minor = (v % 1000000u) / 1000u;
    _patch = v % 1000u;
}

int grip_number(const kurvant::Surface& _surface)
{
    const kurvant::ChainLock lock = lock_of(_surface);
    return lock.surface() != nullptr ? int(kurvant_FnGrip_gripCount(lock.surface())) : 0;
}

// Compares every grip of b with every grip of a. The check runs one way: grips of a without a
// partner do not matter, an empty b gives true, and an empty a gives false unless b is empty too.
bool check_grip_correspondences(const kurvant::Surface& _a, const kurvant::Surface& _b, double _tolerance)
{
    const kurvant::ChainLock lock_a = lock_of(_a);
    const kurvant::ChainLock lock_b = lock_of(_b);
    const std::vector<uint32_t> grips_a = grips_of(lock_a.surface());
    const uint32_t end_a = lock_a.surface() != nullptr ? kurvant_TSplineSurface_topoEnd(lock_a.surface(), kurvant::GRIP) : 0;
    // Indexed by grip index, not by position in `grips_a`, hence sized by the index bound.
    std::vector<uint32_t> partner(end_a, kurvant::INVALID_INDEX);
    std::vector<std::array<double, 3>> points_a;
    points_a.reserve(grips_a.size());
    for (uint32_t i : grips_a)
        points_a.push_back(grip_position(lock_a.surface(), i));

    bool result = true;
    for (uint32_t j : grips_of(lock_b.surface())) {
        const std::array<double, 3> p = grip_position(lock_b.surface(), j);
        double best = std::numeric_limits<double>::infinity();
        uint32_t nearest = kurvant::INVALID_INDEX;
        for (size_t k = 0; k < grips_a.size(); ++k) {
            const double dx = p[0] - points_a[k][0], dy = p[1] - points_a[k][1], dz = p[2] - points_a[k][2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d < best) {
                best = d;
                nearest = grips_a[k];
            }
        }
        // Strict, so a distance equal to the tolerance fails and a tolerance of 0 rejects even
        // coincident grips. Passing means `best` is finite, so `nearest` is a valid index.
        if (_tolerance > best) {
            if (partner[nearest] == kurvant::INVALID_INDEX)
                partner[nearest] = j;
            else
                result = false;
        } else {
            result = false;
        }
    }
    return result;
}

void scale(kurvant::Surface& _surface, double _factor)
{
    // Only the diagonal is set: factor 2 takes grip (1, 2, 3) to (2, 4, 6), and the last 1 leaves
    // the homogeneous coordinate alone.
    const double matrix[16] = {_factor, 0, 0, 0, 0, _factor, 0, 0, 0, 0, _factor, 0, 0, 0, 0, 1};
    kurvant::Outcome outcome = transform_grips(_surface, matrix, kurvant::ReferenceTracker(), false);
    // Failures to lock or edit the surface leave as the kernel's outcome.
    if (outcome.code == kurvant::NO_CHAIN || outcome.code == kurvant::NO_OPERATION)
        throw kurvant::Outcome(outcome.code);
    // Comes after the two codes above, which would otherwise lose their own value in Error 111.
    if (!kurvant_Outcome_isSuccess(outcome.code))
        throw Verrix::Error(111);
}

} // namespace Test::TSpline
