/*
 * Turns the quad layout of a work mesh into a fitted T-spline surface in the caller's coordinates
 * and writes it to disk. The exported class is a thin shell: its setters, builds and save journal
 * the call, then run the matching Impl method inside a guard that reports through an Outcome, so
 * Impl is free to throw. Settings gather in Impl and are read when a build runs. A build extracts
 * quads, fits them, undoes the work-mesh scaling and then applies the symmetry planes. The result
 * stays in one stored surface, which save and query read, so save needs an earlier build whose fit
 * returned.
 */
#include "Verrix/Export/ExportTSpline.hh"

#include "Verrix/Base/FileName.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/ExportTSplineImpl.hh"
#include "Verrix/Export/ExportTSplineSymmetry.hh"
#include "Verrix/Export/MoveGrips.hh"
#include "Verrix/Export/TSplineConverter.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/ChecksumKinds.hh"
#include "Verrix/Test/Options.hh"

#include "Platform/Files.hh"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Verrix::Export {

namespace {

// These values are part of the interface: Impl throws them as Verrix::Error and the class
// documentation lists them for callers, so renumbering one changes what callers must test for.
constexpr int ILLEGAL_REFINEMENT_LEVEL = 101;
constexpr int ILLEGAL_MAX_ITERATION_NUMBER = 108;
constexpr int ILLEGAL_EDGE_SAMPLE_NUMBER = 121;
constexpr int INVALID_VERSION = 112;
constexpr int NOT_BUILT = 109;
constexpr int DEFECTIVE_QUAD_MESH = 107;
constexpr int INVALID_SURFACE = 111;
constexpr int UNDEFINED = 1;

// Gives null for a name that is not registered, so both users test the pointer before asking for
// its level.
const ::Test::Checksum::Object* checksum(const char* _name)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    return it == registry.end() ? nullptr : it->second;
}

// Writes the locked surface of `_surface` through a kernel file stream; the kernel outcome code.
uint8_t write_surface(const kurvant::Surface& _surface, const std::string& _path)
{
    // The stream is tested before the surface is locked, so a path that cannot be opened fails
    // without touching the surface.
    kurvant_Stream* stream = kurvant_createFileStream(_path.c_str(), 1);
    if (stream == nullptr || kurvant_isStreamBad(stream)) {
        kurvant_destroyStream(stream);
        return kurvant::FAILED;
    }
    // This code survives only when the lock yields no surface; an empty surface is thereby
    // reported as a failure instead of leaving an empty file that looks saved.
    uint8_t code = kurvant::NO_CHAIN;
    {
        // The inner block limits the lock to the save call, so it is released before the stream is
        // examined and destroyed.
        const kurvant::ChainLock lock(_surface);
        if (lock.surface() != nullptr)
            code = kurvant_save_TSplineSurface(lock.surface(), stream);
    }
    // The kernel can report a successful save although the stream went bad while writing, so
    // success needs both. An earlier failure code is kept as it is.
    if (kurvant_Outcome_isSuccess(code) && kurvant_isStreamBad(stream))
        code = kurvant::FAILED;
    kurvant_destroyStream(stream);
    return code;
}

} // namespace

// Doubles in 64 bits and stops as soon as the value leaves the int range, so a large plane number
// cannot overflow a positive count. With 1500000000 quads and 3 planes the first doubling gives
// 3000000000, the loop ends and INT_MAX is returned; 100 quads and 2 planes give 400.
int staged_quad_number(int _quads, int _plane_number)
{
    std::int64_t n = _quads;
    for (int k = 0; k < _plane_number && n != 0 && n <= INT_MAX; ++k)
        n *= 2;
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

// A plane through (0, 0, 5) with normal (0, 0, 2) gets origin (0, 0, 5, 1), normal (0, 0, 1, 0)
// and offset -5. Points carry weight 1 and directions weight 0, and the kernel frame copies all
// four components, so the weights matter.
PlaneFrame requested_plane_frame(const Plane& _plane)
{
    PlaneFrame frame(0.0, 0.0, 1.0, 0.0);
    frame.origin = {_plane.point.x, _plane.point.y, _plane.point.z, 1.0};
    frame.axis_u = {1.0, 0.0, 0.0, 0.0};
    frame.axis_v = {0.0, 1.0, 0.0, 0.0};
    frame.normal = {0.0, 0.0, 1.0, 0.0};
    frame.offset = 0.0;
    // A zero normal cannot be normalised, so it leaves here before the steps that would divide by
    // its length. symmetry_reflect_axial recognises the zero normal and refuses it.
    if (_plane.normal.x == 0.0 && _plane.normal.y == 0.0 && _plane.normal.z == 0.0) {
        frame.normal = {0.0, 0.0, 0.0, 0.0};
        return frame;
    }
    // The direction is normalised with a weight of 1, which is then cleared to make it a pure
    // direction. The axes and the offset are derived from the final normal, so these four steps
    // have to stay in this order.
    frame.normal = homogeneous_direction({_plane.normal.x, _plane.normal.y, _plane.normal.z, 1.0});
    set_homogeneous_weight(frame.normal, 0.0);
    frame.update_axes();
    frame.complete();
    return frame;
}

// ---- Impl ----

TSpline::Impl::Impl(const IWorkMesh& _work_mesh) : work_mesh(&_work_mesh)
{
    // Starts from the kernel's current behaviour version, so a build works without set_version
    // having been called.
    kurvant_currentBehaviorVersion(&version);
}

void TSpline::Impl::set_refinement_level(int _level)
{
    // The stored level starts at 1 and changes only below the range test, so this early return
    // cannot let a bad level through.
    if (_level == refinement_level)
        return;
    if (_level < 1)
        throw Error(ILLEGAL_REFINEMENT_LEVEL);
    refinement_level = _level;
}

void TSpline::Impl::set_interior_max_iteration_number(int _number)
{
    if (_number < 1)
        throw Error(ILLEGAL_MAX_ITERATION_NUMBER);
    interior_max_iteration_number = _number;
}

void TSpline::Impl::set_boundary_max_iteration_number(int _number)
{
    if (_number < 1)
        throw Error(ILLEGAL_MAX_ITERATION_NUMBER);
    boundary_max_iteration_number = _number;
}

void TSpline::Impl::set_edge_sample_number(int _number)
{
    // Zero is accepted here, unlike the iteration numbers, which must be at least 1.
    if (_number < 0)
        throw Error(ILLEGAL_EDGE_SAMPLE_NUMBER);
    edge_sample_number = _number;
}

void TSpline::Impl::set_version(const kurvant::VersionTag& _version)
{
    if (!kurvant_Version_isValid(&_version))
        throw Error(INVALID_VERSION);
    version = _version;
}

// Computes all new positions first and then moves the grips in one edit, so reading is finished
// before anything changes. Grip points are homogeneous, with x, y and z already multiplied by the
// weight, which is why the offset cannot simply be added to them.
void TSpline::Impl::restore_scale(kurvant::Surface& _surface, const Invariance::Transform& _transform)
{
    const kurvant::ChainLock lock(_surface);
    std::vector<kurvant::HomogeneousPoint> positions;
    if (lock.surface() != nullptr)
        positions.reserve(kurvant_FnGrip_gripCount(lock.surface()));
    const double s = _transform.scale;
    const Vector3d& o = _transform.offset;
    {
        kurvant::ChainLock walk;
        kurvant::relock_chain(walk, lock);
        const kurvant_TSplineSurface* surface = walk.surface();
        const uint32_t end = surface != nullptr ? kurvant_TSplineSurface_topoEnd(surface, kurvant::GRIP) : 0;
        // Indices below the end may be unoccupied, so each is tested. The positions are gathered
        // in ascending index order and are paired with the grip references listed below, so
        // skipping or reordering an entry in one list alone would move the wrong grips.
        for (uint32_t i = 0; i < end; ++i) {
            if (!kurvant_TSplineSurface_exists(surface, i, kurvant::GRIP))
                continue;
            const std::array<double, 4> p = kurvant::grip_point(lock, i);
            const double w = p[3];
            // Divide by the weight, undo the scale, add the offset, multiply the weight back in.
            // With w = 2, p[0] = 4, s = 0.5 and o.x = 1 the point's x is 2, then 4, then 5, and 10
            // is stored. For weight 0 the division is impossible and an offset has no meaning for
            // a direction.
            if (w != 0.0)
                positions.push_back({w * (p[0] / w / s + o.x), w * (p[1] / w / s + o.y), w * (p[2] / w / s + o.z), w});
            else
                positions.push_back({p[0] / s, p[1] / s, p[2] / s, 0.0});
        }
    }
    // The tracker is built on the surface before the edit and is moved into it, so it must not be
    // used after move_grips.
    kurvant::ReferenceTracker tracker(_surface);
    kurvant::ChainLock listing;
    kurvant::relock_chain(listing, lock);
    kurvant::TopologyRefList grips = kurvant::all_grip_references(listing);
    kurvant::Outcome outcome;
    kurvant::move_grips(outcome, grips.view(), positions, std::move(tracker));
    if (!outcome.is_success())
        throw Error(INVALID_SURFACE);
}

// Runs the whole chain anew on each call, with a fresh quad extraction, so that changed settings
// are picked up. Nothing is stored in the surface until the fit returns.
void TSpline::Impl::build(int _plane_number, const int* _cut_indices, const Plane* _planes)
{
    ::Progress::tick("Verrix::Export::TSpline::Impl::build");
    if (Options::disable_export_t_spline)
        throw Error(0);
    const WorkMesh& mesh = work_mesh_of(*work_mesh);
    const std::unique_ptr<QuadMesh::Impl> quads = QuadMesh::Impl::create(mesh);
    quads->set_refinement_level(refinement_level);
    quads->set_sample_level(4);
    quads->extract();
    // Tested before the mirroring, so a defective quad mesh is reported as such and is never
    // doubled across a plane.
    if (quads->error_number() != 0)
        throw Error(DEFECTIVE_QUAD_MESH);
    if (_plane_number > 0)
        quads->set_mirror_symmetry(_plane_number, _cut_indices, _planes);

    auto* node = ::Progress::export_t_spline_node();
    // The stage node has to be filled before run_stage starts the work. Its fields are ints, so
    // the face count is clamped, and an unset (negative) tolerance is shown as 1.0 while the fit
    // itself still receives the negative value.
    node->trng_nmbr = int(std::min<std::uint64_t>(work_mesh->face_number(), INT_MAX));
    node->quad_nmbr = staged_quad_number(quads->quad_number(), _plane_number);
    node->bndr_tlrn = boundary_tolerance < 0 ? 1.0 : boundary_tolerance;
    node->intr_tlrn = interior_tolerance < 0 ? 1.0 : interior_tolerance;
    ::Progress::run_stage(node, [&] {
        // If the fit throws, this assignment does not happen and the previous surface stays. From
        // here on a failure leaves the new surface in place, possibly without its scale restored
        // or with only some planes applied.
        surface = TSplineUtils::approximate(*quads, interior_tolerance, interior_max_iteration_number,
                                            boundary_tolerance, boundary_max_iteration_number, edge_sample_number,
                                            version);
        // Must come before the symmetry planes: those are given in the caller's frame, while the
        // fit works in the scaled work-mesh frame.
        restore_scale(surface, Invariance::transform_of(mesh));
        if (const QuadMesh::SymmetryBuild* mirror = quads->symmetry_build()) {
            apply_symmetry_planes(surface, *mirror, _plane_number, _planes);
            const auto* k = checksum("Export::TSpline::build-mirror-symmetry");
            if (k != nullptr && ::Test::Checksum::run_level() >= k->level())
                record_mirror_symmetry_checksum(*k, surface, _plane_number, _planes, work_mesh->eps());
        }
    });
}

// With the export disabled this returns quietly and writes nothing, whereas build throws under the
// same option.
void TSpline::Impl::save(const char* _file_name) const
{
    if (Options::disable_export_t_spline)
        return;
    if (!surface.exists())
        throw Error(NOT_BUILT);
    // No name: nothing can be written (a bare ".kvf" in the working folder is not what was asked for).
    if (_file_name == nullptr || *_file_name == '\0')
        throw Error(UNDEFINED);
    const std::string name = set_file_extension(_file_name, "kvf");
    // Written beside the target and renamed over it only when complete, so that a failed write leaves an
    // existing file as it was.
    // The temporary file is created exclusively, so a file of that name that someone else holds is never
    // overwritten or moved over the target.
    std::error_code ignored;
    std::filesystem::path created;
    // The descriptor only proves that the file was created. It is closed at once because
    // write_surface opens the file again by its path.
    const int descriptor = Platform::create_temporary_beside(name, created, ignored);
    if (descriptor < 0)
        throw Error(UNDEFINED);
    ::close(descriptor);
    const std::string temporary = created.string();
    const uint8_t code = write_surface(surface, temporary);
    if (!kurvant_Outcome_isSuccess(code)) {
        std::filesystem::remove(temporary, ignored);
        throw Error(UNDEFINED);
    }
    // The temporary file lies beside the target, so the rename stays within one folder and
    // replaces the target in a single step. On failure the temporary file is removed and the
    // target keeps its old content.
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::filesystem::remove(temporary, ignored);
        throw Error(UNDEFINED);
    }
    // Recorded after the rename, because the checksum reads the file under its final name.
    if (const auto* k = checksum("Export::TSpline::save()-file"); k != nullptr && ::Test::Checksum::run_level() >= k->level())
        if (const auto* file = dynamic_cast<const ::Test::Checksum::File*>(k))
            file->record(name.c_str());
}

// ---- The exported class ----

TSpline::TSpline(const IWorkMesh& _work_mesh) : IQuery(_work_mesh)
{
    OperationJournal::construction(__FILE__, "Verrix::Export::TSpline::TSpline", this, _work_mesh);
    impl_ = new Impl(_work_mesh);
}

TSpline::~TSpline()
{
    OperationJournal::destruction("Verrix::Export::TSpline::~TSpline", this);
    delete impl_;
}

Outcome TSpline::set_refinement_level(int _rfnm_lvl)
{
    return OperationJournal::checked_member("Verrix::Export::TSpline::set_refinement_level", this,
                                            "impl_->set_refinement_level(_rfnm_lvl)",
                                            [&] { impl_->set_refinement_level(_rfnm_lvl); }, _rfnm_lvl);
}

int TSpline::refinement_level() const { return impl_->refinement_level; }

Outcome TSpline::set_interior_tolerance(double _intr_tol)
{
    return OperationJournal::checked_member("Verrix::Export::TSpline::set_interior_tolerance", this,
                                            "impl_->set_interior_tolerance(_intr_tol)",
                                            [&] { impl_->set_interior_tolerance(_intr_tol); }, _intr_tol);
}

Outcome TSpline::set_boundary_tolerance(double _bndr_tol)
{
    return OperationJournal::checked_member("Verrix::Export::TSpline::set_boundary_tolerance", this,
                                            "impl_->set_boundary_tolerance(_bndr_tol)",
                                            [&] { impl_->set_boundary_tolerance(_bndr_tol); }, _bndr_tol);
}

Outcome TSpline::set_interior_max_iteration_number(int _intr_max_iter_nmbr)
{
    return OperationJournal::checked_member(
        "Verrix::Export::TSpline::set_interior_max_iteration_number", this,
        "impl_->set_interior_max_iteration_number(_intr_max_iter_nmbr)",
        [&] { impl_->set_interior_max_iteration_number(_intr_max_iter_nmbr); }, _intr_max_iter_nmbr);
}

Outcome TSpline::set_boundary_max_iteration_number(int _bndr_max_iter_nmbr)
{
    return OperationJournal::checked_member(
        "Verrix::Export::TSpline::set_boundary_max_iteration_number", this,
        "impl_->set_boundary_max_iteration_number(_bndr_max_iter_nmbr)",
        [&] { impl_->set_boundary_max_iteration_number(_bndr_max_iter_nmbr); }, _bndr_max_iter_nmbr);
}

Outcome TSpline::set_edge_sample_number(int _smpl_nmbr)
{
    return OperationJournal::checked_member("Verrix::Export::TSpline::set_edge_sample_number", this,
                                            "impl_->set_edge_sample_number(_smpl_nmbr)",
                                            [&] { impl_->set_edge_sample_number(_smpl_nmbr); }, _smpl_nmbr);
}

int TSpline::edge_sample_number() const { return impl_->edge_sample_number; }

Outcome TSpline::set_version(const kurvant::VersionTag& _vrsn)
{
    // Journaled by hand because the version has to be written as a constructor call. The packed
    // value is split by thousands: 12003045 becomes (12, 3, 45).
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include("kurvant/api.h");
        const std::uint32_t v = _vrsn.value;
        Journal::ArgumentList arguments {Journal::Argument {
            "kurvant::VersionTag(" + std::to_string(v / 1000000u) + ", " + std::to_string((v % 1000000u) / 1000u) +
                ", " + std::to_string(v % 1000u) + ")",
            1}};
        _stream.check_method_call("Verrix::Export::TSpline::set_version", Journal::key_of(this), arguments);
    });
    Outcome result;
    // The journal entry is made before this check, so a refused version is recorded as well.
    return guarded_call(result, [&] { impl_->set_version(_vrsn); }, "impl_->set_version(_vrsn)");
}

const kurvant::VersionTag& TSpline::version() const { return impl_->version; }

// Passing null arrays is fine here, since with plane number 0 neither the mirroring nor the plane
// loop reads them.
Outcome TSpline::build()
{
    OperationJournal::checked_call("Verrix::Export::TSpline::build", this);
    Outcome result;
    return track_usage(result, "Verrix::Export::TSpline::build", [&] {
        return guarded_call(result, [&] { impl_->build(0, nullptr, nullptr); }, "impl_->build()");
    });
}

// The count is clamped before it becomes unsigned; a plane number of -1 would otherwise turn into
// a huge array length for the journal.
Outcome TSpline::build_mirror_symmetry(int _plne_nmbr, const int* const _cut_indcs, const Plane* const _plnes)
{
    Journal::record([&](Journal::Stream& _stream) {
        // Without planes the arrays are not read: they are recorded as null (an array of no elements is
        // not valid C++).
        const std::uint64_t count = _plne_nmbr > 0 ? std::uint64_t(_plne_nmbr) : 0;
        Journal::ArgumentList arguments {
            Journal::argument_text(_stream, _plne_nmbr),
            Journal::record_array_argument(_stream, "_cut_indcs", count, count > 0 ? _cut_indcs : nullptr),
            Journal::record_array_argument(_stream, "_plnes", count, count > 0 ? _plnes : nullptr)};
        _stream.check_method_call("Verrix::Export::TSpline::build_mirror_symmetry", Journal::key_of(this), arguments);
    });
    Outcome result;
    return track_usage(result, "Verrix::Export::TSpline::build_mirror_symmetry", [&] {
        return guarded_call(
            result, [&] { impl_->build(_plne_nmbr, _cut_indcs, _plnes); }, "impl_->build(_plne_nmbr, _cut_indcs, _plnes)");
    });
}

Outcome TSpline::save(const char* const _flnm) const
{
    OperationJournal::checked_call("Verrix::Export::TSpline::save", this, _flnm);
    Outcome result;
    return guarded_call(result, [&] { impl_->save(_flnm); }, "impl_->save(_flnm)");
}

// The reference is to the stored object itself, so one kept across a later build shows the new
// surface.
const kurvant::Surface& TSpline::query() const { return impl_->surface; }

} // namespace Verrix::Export
