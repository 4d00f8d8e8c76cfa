/*
 * Computes a map on a work mesh once a cross field exists, and offers validated settings for that
 * run. Public calls forward to a heap-allocated implementation through journaling and guarding
 * wrappers that report failure as an Outcome. The driver copies the settings into the
 * Parametrization, then takes one of two routes chosen by Options::map_fft: a relaxed solve
 * followed by quantization, or a parametrization based directly on the cross field. Solver errors
 * in the relaxed solve and in the cross field route enter a loop that loosens the field's
 * constraints and retries. Step timings of the second route go to a mutex-guarded list read by the
 * Test accessors.
 */
#include "Verrix/Map/MapCompute.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Map/MapRepair.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"
#include "Verrix/Test/Options.hh"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>
#include <functional>

namespace Verrix::Map {

namespace {

// The feature bits of the work mesh are restored however the driver is left.
struct FeatureFlagGuard
{
    IGM::Parametrization& p;
    ~FeatureFlagGuard() { p.restore_feature_flags(); }
};

} // namespace

class Compute::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    // The cross field check comes ahead of the base class prepare, so a mesh without a field fails
    // with 87 before the base has set up anything.
    void prepare() override
    {
        if (mesh.cross_field_data == nullptr)
            throw Error(87);
        ImplT::prepare();
        ::Progress::map_compute_node()->trng_nmbr = int(mesh.face_number());
    }

    Data& active_data() const
    {
        check_active();
        return *data;
    }

    // Lower bound for the edge length settings: a mesh tolerance of 0.5 gives 0.005.
    double ratio() const { return mesh.tolerance / 100.0; }

    // Stores d after the checks of a deviation.
    void store_deviation(double _d)
    {
        // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
        // Callers check for an active object first, since data is dereferenced below.
        if (!(_d > 0.0 && _d <= 1.0))
            throw Error(93);
        data->target_edge_deviation = _d;
    }

    // The driver of the map computation, run with "Compute Map Parameters" current.
    void compute_map(Data& _data);

protected:
    void compute() override
    {
        ::Progress::run_stage(::Progress::map_compute_node(), [&] { compute_map(*data); });
    }

private:
    // Runs a solver stage; failures of the solver family are repaired by loosening the cross field's
    // constraints and recomputing it, up to `_max` + 1 repair rounds.
    void compute_with_repair(Data& _data, const std::function<void()>& _stage);
};

// With a limit of 1, failures in rounds 0 and 1 are repaired and a third failure is rethrown, so
// the stage runs at most three times; with map_fft the limit is 5 and it runs at most seven times.
// Exceptions outside the TAVIS::Error family leave at once. The bare throw statements pass on the
// original exception with its dynamic type and code intact.
void Compute::Impl::compute_with_repair(Data& _data, const std::function<void()>& _stage)
{
    IGM::Parametrization& p = _data.parametrization();
    const int max = Options::map_fft ? 5 : 1;
    for (int i = 0;; ++i) {
        try {
            _stage();
            return;
        } catch (const TAVIS::Error& e) {
            ::Progress::context().check_aborted();
            if (i > max)
                throw;
            // The guard in compute_map restores the feature bits only when the driver is left,
            // which is too late for a retry; here they are put back before the cross field is
            // touched.
            p.restore_feature_flags();
            ::Progress::checkpoint();
            // On the map_fft route only code 42 can be repaired; on the other route every
            // TAVIS::Error goes on to the constraint update.
            if (Options::map_fft && e.code != 42)
                throw;
            CrossField::Data& cf = *mesh.cross_field_data;
            // A result of 0 ends the loop, as recomputing a field with unchanged constraints would
            // give the stage nothing new to work with.
            if (cf.update_constraints(detail::collapsed_pairs(e)) == 0)
                throw;
            _data.change_flags |= Data::CROSS_FIELD_CHANGED;
            // The last permitted repair passes 1 and the earlier ones pass 2: with a limit of 1,
            // round 0 passes 2 and round 1 passes 1.
            cf.compute(i == max ? 1 : 2);
            cf.cross_field();
            // Follows the field's recomputation, as in compute_map, so that the parametrization
            // does not go on using its access to the former field. The settings are then applied
            // again for the retry.
            p.refresh_field_access();
            _data.apply_settings();
            ::Progress::checkpoint();
        }
    }
}

void Compute::Impl::compute_map(Data& _data)
{
    ::Progress::checkpoint();
    // The forced values overwrite the stored settings themselves, so the getters report them
    // afterwards while the object is active. The zero adaptivity also selects the derived scale
    // below.
    if (Options::map_force_uniform_tfn > 0) {
        _data.adaptivity = 0.0;
        _data.anisotropy = 0.0;
        _data.target_face_number = Options::map_force_uniform_tfn;
    }
    IGM::Parametrization& p = _data.parametrization();
    p.store_feature_flags();
    // Declared right after the flags are stored, so a restore has something to go back to, and it
    // covers every later exit, including the throw for a missing cross field.
    FeatureFlagGuard restore {p};

    if (mesh.cross_field_data == nullptr)
        throw Error(87);
    CrossField::Data& cf = *mesh.cross_field_data;
    cf.cross_field();
    p.refresh_field_access();

    const double d = _data.target_edge_deviation;
    // Without adaptivity the scale is 100 times the edge length that belongs to the deviation: d =
    // 0.02 gives sqrt(1.98 * 0.02), about 0.199, hence a scale of about 19.9.
    p.scale = _data.adaptivity > 0.0 ? 1.0 : 100.0 * std::sqrt((2.0 - d) * d);
    p.problem_mode = 2;
    p.triangle_term = 3;
    p.rounding_newton_iterations = 100;
    p.quantization_limit = 31536000.0;
    p.rounding().problem_mode = 2;
    p.metric_weight = 0.1;
    p.set_metric_weight(0.1);

    _data.apply_settings();
    ::Progress::checkpoint();
    if (mesh.curvature_data != nullptr)
        p.symmetry_cuts = mesh.curvature_data->feature_paths;
    // Cleared before the solver stages, so that a CROSS_FIELD_CHANGED bit set by a repair in this
    // run survives to the end.
    _data.change_flags = 0;

    const int faces = int(mesh.face_number());
    const int singular = cf.singularity_number();
    if (!Options::map_fft) {
        // The curvature waits outside the solve's peak (bunny00: 4.8 MB), recomputed right after it.
        struct CurvatureAside
        {
            IGM::Parametrization& p;
            // The hooks capture a raw curvature pointer, so they are removed when this block ends,
            // by a throw as well, and cannot fire in the later stages.
            ~CurvatureAside() { p.before_relaxed_solve = p.after_relaxed_solve = nullptr; }
        } aside {p};
        if (DirectionField::Curvature::Data* curvature = mesh.curvature_data) {
            p.before_relaxed_solve = [curvature] { curvature->release_results(); };
            p.after_relaxed_solve = [curvature] { curvature->rebuild_results(); };
        }
        ::Progress::map_compute_relaxed_node()->trng_nmbr = faces;
        ::Progress::run_stage(::Progress::map_compute_relaxed_node(),
                              [&] { compute_with_repair(_data, [&] { p.relaxed_global_parametrization(); }); });
    }

    IGM::DifferentialRounding& rounding = p.rounding();
    // Mode 1 holds for the quantize route; the map_fft branch below replaces it with 2.
    rounding.mode = 1;
    rounding.strict_paths = true;
    p.set_target_face_number(_data.target_face_number);
    p.set_target_face_number_tolerance(_data.target_face_number_tolerance);
    ::Progress::map_compute_quantized_node()->trng_nmbr = faces;
    ::Progress::map_compute_quantized_node()->sngl_nmbr = singular;

    if (Options::map_fft) {
        p.result_route = 2;
        rounding.mode = 2;
        IGM::global_options().cross_field_angle = 0.17453292519943295;
        // Owned here while the route holds only a raw pointer. It must be declared before
        // clear_repulse: locals are destroyed in reverse order, so the route's pointer is nulled
        // before the object is deleted.
        const std::unique_ptr<IGM::IRepulseBoundaries> repulse = _data.symmetry_repulse();
        p.cross_field_route().repulse = repulse.get();
        struct ClearRepulse
        {
            IGM::CrossFieldBasedParametrization& route;
            ~ClearRepulse() { route.repulse = nullptr; }
        } clear_repulse {p.cross_field_route()};
        compute_with_repair(_data, [&] { p.cross_field_based_parametrization(); });
        // Reached only after the stage has succeeded; a failed run leaves the previously recorded
        // steps in place.
        record_route_steps(p.cross_field_route().step_seconds);
    } else {
        p.result_route = 1;
        _data.quantize();
    }

    ::Progress::run_stage(::Progress::map_compute_quantized_node(), [&] { mesh.store_reference_positions(); });
}

Compute::Compute(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::Map::Compute::Compute", this, _work_mesh);
}

Compute::~Compute()
{
    OperationJournal::destruction("Verrix::Map::Compute::~Compute", this);
    // The implementation is owned through a raw pointer and is released only here.
    delete impl_;
}

Outcome Compute::prepare()
{
    return OperationJournal::checked_member("Verrix::Map::Compute::prepare", this, "impl_->prepare()",
                                            [&] { impl_->prepare(); });
}

bool Compute::active() const { return impl_->active(); }

Outcome Compute::commit()
{
    OperationJournal::checked_call("Verrix::Map::Compute::commit", this);
    Outcome result;
    // guarded_call stores the outcome in result, which track_usage also receives, so result has to
    // outlive both lambdas.
    return track_usage(result, "Verrix::Map::Compute::commit",
                       [&] { return guarded_call(result, [&] { impl_->commit(); }, "impl_->commit()"); });
}

void Compute::cancel()
{
    OperationJournal::call("Verrix::Map::Compute::cancel", this);
    impl_->cancel();
}

Outcome Compute::set_adaptivity(double _adaptivity)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_adaptivity", this, "impl_->set_adaptivity(_adaptivity)",
        [&] {
            // Fetched before the range check, so an inactive object is reported ahead of a bad
            // value; the other setters keep the same order.
            Data& d = impl_->active_data();
            if (!(_adaptivity >= 0.0 && _adaptivity <= 1.0))
                throw Error(90);
            d.adaptivity = _adaptivity;
        },
        _adaptivity);
}

Outcome Compute::set_anisotropy(double _anisotropy)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_anisotropy", this, "impl_->set_anisotropy(_anisotropy)",
        [&] {
            Data& d = impl_->active_data();
            if (!(_anisotropy >= 0.0 && _anisotropy <= 1.0))
                throw Error(91);
            d.anisotropy = _anisotropy;
        },
        _anisotropy);
}

Outcome Compute::set_target_edge_deviation(double _deviation)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_edge_deviation", this, "impl_->set_target_edge_deviation(_deviation)",
        [&] {
            // Called only for its active check; the reference is not needed because
            // store_deviation writes the value.
            impl_->active_data();
            impl_->store_deviation(_deviation);
        },
        _deviation);
}

Outcome Compute::set_target_edge_length(double _length)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_edge_length", this, "impl_->set_target_edge_length(_length)",
        [&] {
            impl_->active_data();
            if (!(_length > impl_->ratio() && _length <= 1.0))
                throw Error(94);
            // Lengths are stored as deviations: 0.6 becomes 1 - sqrt(1 - 0.36) = 0.2, and the
            // getter returns sqrt(1.8 * 0.2) = 0.6. A length so small that its square vanishes
            // against 1 gives 0 and is refused with 93.
            impl_->store_deviation(1.0 - std::sqrt(1.0 - _length * _length));
        },
        _length);
}

Outcome Compute::set_target_edge_number(double _number)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_edge_number", this, "impl_->set_target_edge_number(_number)",
        [&] {
            impl_->active_data();
            if (!(_number >= 2.0) || !std::isfinite(_number))
                throw Error(92);
            // Six edges give 1 - cos(30 degrees), about 0.134. The minimum of 2 gives the largest
            // permitted deviation, 1, while a huge count rounds the cosine to 1 and the resulting
            // 0 is refused with 93.
            impl_->store_deviation(1.0 - std::cos(M_PI / _number));
        },
        _number);
}

Outcome Compute::set_target_edge_length_across_curve_edges(double _length)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_edge_length_across_curve_edges", this,
        "impl_->set_target_edge_length_across_curve_edges(_length)",
        [&] {
            Data& d = impl_->active_data();
            // Exactly -1.0 is accepted as a special value outside the length range; other negative
            // values fail with 94.
            if (_length != -1.0 && !(_length > impl_->ratio() && _length <= 1.0))
                throw Error(94);
            d.target_edge_length_across_curve_edges = _length;
        },
        _length);
}

Outcome Compute::set_face_target_edge_length_scales(int _face, double _u, double _v)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_face_target_edge_length_scales", this,
        "impl_->set_face_target_edge_length_scales(_face, _u, _v)",
        [&] {
            Data& d = impl_->active_data();
            // The sign is tested first because a negative index would turn into a huge value in
            // the unsigned casts. The index must fit both the mesh and the scale table.
            if (_face < 0 || std::uint64_t(_face) >= impl_->mesh.face_number() ||
                std::size_t(_face) >= d.face_edge_length_scales.size())
                throw Error(51);
            // Both scales must be finite and reach the lower bound, which is itself allowed here,
            // unlike for the edge lengths; there is no upper limit of 1.
            if (!std::isfinite(_u) || !std::isfinite(_v) || !(std::min(_u, _v) >= impl_->ratio()))
                throw Error(94);
            d.face_edge_length_scales.set(std::size_t(_face), _u, _v);
        },
        _face, _u, _v);
}

Outcome Compute::set_target_face_number(int _number)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_face_number", this, "impl_->set_target_face_number(_number)",
        [&] {
            Data& d = impl_->active_data();
            if (_number < 0)
                throw Error(95);
            d.target_face_number = _number;
        },
        _number);
}

Outcome Compute::set_target_face_number_tolerance(int _tolerance)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_target_face_number_tolerance", this,
        "impl_->set_target_face_number_tolerance(_tolerance)",
        [&] {
            Data& d = impl_->active_data();
            // -1 is the lowest accepted value; 0 and above pass as well.
            if (_tolerance < -1)
                throw Error(96);
            d.target_face_number_tolerance = _tolerance;
        },
        _tolerance);
}

Outcome Compute::set_vertex_fixed(int _vertex, bool _fixed)
{
    return OperationJournal::checked_member(
        "Verrix::Map::Compute::set_vertex_fixed", this, "impl_->set_vertex_fixed(_vertex, _fixed)",
        [&] {
            Data& d = impl_->active_data();
            d.set_fixed(CrossField::input_vertex(impl_->mesh, _vertex), _fixed);
        },
        _vertex, _fixed);
}

double Compute::adaptivity() const { return impl_->active() ? impl_->data->adaptivity : Data::DEFAULT_ADAPTIVITY; }

double Compute::anisotropy() const { return impl_->active() ? impl_->data->anisotropy : Data::DEFAULT_ANISOTROPY; }

double Compute::target_edge_deviation() const
{
    // The derived length and edge number getters read through this one, so they too fall back to
    // the default when inactive.
    return impl_->active() ? impl_->data->target_edge_deviation : Data::DEFAULT_TARGET_EDGE_DEVIATION;
}

double Compute::target_edge_length() const
{
    const double d = target_edge_deviation();
    // Inverse of the conversion in set_target_edge_length, with 1 - (1 - d)^2 written as (2 - d) *
    // d, which avoids subtracting nearly equal numbers when d is small.
    return std::sqrt((2.0 - d) * d);
}

// Inverts 1 - cos(pi / n): a deviation of 1 gives pi / acos(0) = 2.
double Compute::target_edge_number() const { return M_PI / std::acos(1.0 - target_edge_deviation()); }

double Compute::target_edge_length_across_curve_edges() const
{
    return impl_->active() ? impl_->data->target_edge_length_across_curve_edges : Data::DEFAULT_ACROSS_CURVE_EDGES;
}

int Compute::target_face_number() const
{
    return impl_->active() ? impl_->data->target_face_number : Data::DEFAULT_TARGET_FACE_NUMBER;
}

int Compute::target_face_number_tolerance() const
{
    return impl_->active() ? impl_->data->target_face_number_tolerance : Data::DEFAULT_TARGET_FACE_NUMBER_TOLERANCE;
}

bool Compute::vertex_fixed(int _vertex) const
{
    // Runs through the call frame like every exported body, so a bad index (51) ends here: this getter
    // has no Outcome to carry the code, and no exception may leave the library.
    bool fixed = false;
    Outcome result;
    guarded_call(result, [&] {
        // The index is resolved before the active test, so a bad one is caught on an inactive
        // object too; either case yields false.
        const int v = CrossField::input_vertex(impl_->mesh, _vertex);
        fixed = impl_->active() && impl_->mesh.mesh.status(TriMesh::VertexHandle(v)).feature();
    }, "impl_->vertex_fixed(_vertex)");
    return result.ok() && fixed;
}

bool Compute::mesh_changed() const
{
    return impl_->active() && (impl_->data->change_flags & Data::MESH_CHANGED) != 0;
}

bool Compute::cross_field_changed() const
{
    return impl_->active() && (impl_->data->change_flags & Data::CROSS_FIELD_CHANGED) != 0;
}

namespace {

// Guards route_steps, which the driver replaces as a whole while the Test accessors may be reading
// it.
std::mutex route_steps_mutex;
std::vector<std::pair<const char*, double>> route_steps;

} // namespace

void record_route_steps(const std::vector<std::pair<const char*, double>>& _steps)
{
    const std::lock_guard<std::mutex> lock(route_steps_mutex);
    // Copies the pairs but only the pointers to the names, so the name texts must outlive the
    // list.
    route_steps = _steps;
}

int Test::route_step_count()
{
    const std::lock_guard<std::mutex> lock(route_steps_mutex);
    return int(route_steps.size());
}

const char* Test::route_step_name(int _i)
{
    const std::lock_guard<std::mutex> lock(route_steps_mutex);
    // Each accessor locks on its own, so the list may be replaced between a count and a lookup;
    // the index is therefore checked again here, and one outside the list yields an empty string.
    return _i >= 0 && _i < int(route_steps.size()) ? route_steps[size_t(_i)].first : "";
}

double Test::route_step_seconds(int _i)
{
    const std::lock_guard<std::mutex> lock(route_steps_mutex);
    return _i >= 0 && _i < int(route_steps.size()) ? route_steps[size_t(_i)].second : 0.0;
}

const std::vector<std::pair<int, int>>* detail::collapsed_pairs(const TAVIS::Error& _e)
{
    if (!Options::map_fft)
        return nullptr;
    const auto* q = dynamic_cast<const IGM::QuantizationError*>(&_e);
    // The returned pointer refers into the exception object, so it is valid only while that
    // exception is being handled. Null means there are no pairs to offer, either on the other
    // route or for a different error.
    return q != nullptr && q->code == 42 ? &q->pairs : nullptr;
}

bool Test::frame_field_tracing() { return Options::map_fft; }

// The driver, the repair loop and collapsed_pairs each read this switch for themselves, so it
// should change only between runs; otherwise one run could mix the rules of both routes.
void Test::set_frame_field_tracing(bool _on) { Options::map_fft = _on; }

} // namespace Verrix::Map
