/*
 * Wraps the editor's computations as tasks for the worker thread: building the proxy, smoothing a
 * curve, computing the cross field, tracing a preview of the quad lines and making the final
 * quads. Each run leaves its results in the task's members and returns an Outcome with only a code
 * and a message. The cross field, preview and retopology tasks work with a proxy instead of the
 * input alone when _decimation_used is set. The retopology task also needs an engine that already
 * holds a cross field.
 */
#include "RetopologyEditor/tasks.hh"

#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "RetopologyEditor/constrained_cross_field.hh"
#include "RetopologyEditor/cross_field.hh"
#include "RetopologyEditor/curve_paths.hh"
#include "RetopologyEditor/retopology_proxy.hh"
#include "RetopologyEngines/verrix_engine.hh"

namespace RTK {

// ---- DecimationTask

DecimationTask::DecimationTask(StatusCallback* callback, const MeshTopology& input, int target,
                               std::string cache_folder)
    : Task(Decimation, callback), _input(input), _target(target), _cache_folder(std::move(cache_folder))
{
}

Outcome DecimationTask::run()
{
    const bool created =
        RetopologyProxy::create_proxy(_input, _target, _cache_folder, &interrupter, _proxy, _mapping, &_from_cache);
    // Read once, so that the test and the message below agree even if an interrupt arrives between
    // them.
    const bool interrupted = interrupter.is_interrupted();
    if (created && !interrupted) {
        _proxy.ensure_bvh(5);
        // Normals are computed only if the proxy has none, so those that create_proxy already made
        // are kept.
        if (_proxy.num_normals() == 0)
            _proxy.compute_vertex_normals();
    }
    const char* message = interrupted ? "aborted" : (created ? "Success creating proxy" : "Error creating proxy!");
    // The code follows created alone: an interrupt that arrives after the proxy is finished still
    // gives code 0, with "aborted" as the message.
    if (created)
        return Outcome{0, 0, message};
    return make_failure_outcome(ErrorCode::ProxyCreation, message);
}

// ---- SmoothCurveTask

SmoothCurveTask::SmoothCurveTask(StatusCallback* callback, const MeshTopology& mesh,
                                 std::vector<GePoint3<float>> control_points, bool closed, bool geodesic_mode,
                                 double parameter, double sampling_length)
    : Task(CurveSmoothing, callback), _mesh(mesh), _control_points(std::move(control_points)), _closed(closed),
      _geodesic_mode(geodesic_mode), _parameter(parameter), _sampling_length(sampling_length)
{
}

Outcome SmoothCurveTask::run()
{
    // The path is written straight into _polyline and _surface_path. The interrupter is not passed
    // on, so an abort without detach waits for the whole computation. The outcome below is a
    // default one, which leaves an exception, caught by the task manager, as the way this task
    // ends in failure.
    compute_curve_path(_mesh, _control_points, _closed, _geodesic_mode, _parameter, _sampling_length, _polyline,
                       _surface_path);
    return Outcome();
}

// ---- CrossFieldTask

CrossFieldTask::CrossFieldTask(StatusCallback* callback, std::unique_ptr<RetopologyEngineBase> engine,
                               std::unique_ptr<RetopologyEngineBase::Parameters> parameters,
                               const MeshTopology& input, bool decimation_used, const MeshTopology& proxy,
                               const MeshDecimationMapping& mapping, bool proxy_switch, Input data)
    : Task(CrossField, callback), _engine(std::move(engine)), _parameters(std::move(parameters)), _input(input),
      _decimation_used(decimation_used), _proxy(proxy), _mapping(mapping), _proxy_switch(proxy_switch),
      _data(std::move(data))
{
}

const std::vector<RetopologyEngineBase::SingularityMoveResult>& CrossFieldTask::singularity_move_results() const
{
    // The method returns a reference, so a task without an engine needs an empty list that
    // outlives the call.
    static const std::vector<RetopologyEngineBase::SingularityMoveResult> none;
    return _engine ? _engine->singularity_move_results() : none;
}

Outcome CrossFieldTask::run()
{
    const MeshTopology& used_mesh = _decimation_used ? _proxy : _input;
    // Here the guide curves are still paths on the input, so they have to go through the mapping
    // before they can constrain a field on the proxy.
    if (_proxy_switch && _decimation_used)
        return RetopologyProxy::compute_proxy_cross_field(
            *_engine, *_parameters, used_mesh, _mapping, _data.curves, _data.closed, _data.symmetry_curves,
            _data.use_smoothing_group_curves, _data.use_uv_seam_curves, _use_hard_edges, _data.move_from,
            _data.move_to, &interrupter, _subdivided_face_map, _cross_field, _singularities);
    // The curves go in unchanged on this path, so they must already be positions on used_mesh,
    // even when that is the proxy.
    return compute_constrained_cross_field(*_engine, *_parameters, used_mesh, _data.curves, _data.closed,
                                           _data.symmetry_curves, _data.use_smoothing_group_curves,
                                           _data.use_uv_seam_curves, _use_hard_edges, _data.move_from, _data.move_to,
                                           &interrupter, _subdivided_face_map, _cross_field, _singularities);
}

// ---- QuadPreviewTask

QuadPreviewTask::QuadPreviewTask(StatusCallback* callback, const MeshTopology& input, bool decimation_used,
                                 const MeshTopology& proxy, std::vector<RetopologyEngineBase::FaceCross> cross_field,
                                 std::vector<RetopologyEngineBase::Singularity> singularities, double line_spacing,
                                 double singularity_radius)
    : Task(QuadPreview, callback), _input(input), _decimation_used(decimation_used), _proxy(proxy),
      _cross_field(std::move(cross_field)), _singularities(std::move(singularities)), _line_spacing(line_spacing),
      _singularity_radius(singularity_radius)
{
}

Outcome QuadPreviewTask::run()
{
    const MeshTopology& mesh = _decimation_used ? _proxy : _input;
    CrossFieldTracer tracer(mesh);
    tracer.set_singularities(_singularities);
    tracer.set_cross_field(_cross_field);
    tracer.set_singularity_radius(_singularity_radius);
    std::vector<CrossFieldTracer::Polyline> first, second;
    // The tracer receives the interrupter, but the outcome below is the same however the tracing
    // ended. Code 0 therefore does not prove that the lines are complete after an abort.
    tracer.trace_quad_lines(_line_spacing, &interrupter, first, second);
    _lines = std::move(first);
    // Both sets of lines end up in one list, the first set in front: with 3 and 2 lines, entries 0
    // to 2 come from first and 3 to 4 from second. The lines are moved, not copied.
    _lines.insert(_lines.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    return Outcome{0, 0, "Quad Preview computation succeeded"};
}

// ---- RetopologyTask

RetopologyTask::RetopologyTask(StatusCallback* callback, RetopologyEngineBase& engine, const MeshTopology& input,
                               bool decimation_used, const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                               Curves curves, std::unique_ptr<RetopologyEngineBase::Parameters> parameters,
                               std::vector<int> subdivided_face_map,
                               std::vector<std::pair<float, float>> face_scale_factors)
    : Task(Retopology, callback), _engine(engine), _input(input), _decimation_used(decimation_used), _proxy(proxy),
      _mapping(mapping), _curves(std::move(curves)), _parameters(std::move(parameters)),
      _subdivided_face_map(std::move(subdivided_face_map)), _face_scale_factors(std::move(face_scale_factors))
{
}

Outcome RetopologyTask::run()
{
    // The task's own copy of the parameter set; Verrix15 receives the per-face scale factors through it.
    const std::unique_ptr<RetopologyEngineBase::Parameters> parameters = _parameters->clone();
    // Null when the parameters are of another engine's type; the scale factors here and the remap
    // further down are then skipped. The pointer refers to the clone, so writing through it leaves
    // _parameters as it was.
    auto* verrix = dynamic_cast<VerrixEngine::Parameters*>(parameters.get());
    if (verrix) {
        if (!_face_scale_factors.empty()) {
            // The factors are counted against the input's faces even when a proxy is used, because
            // compute_quads_on_proxy converts the parameters to the proxy itself.
            const std::size_t num_faces = std::size_t(_input.num_faces());
            RTK_CHECK(_face_scale_factors.size() == num_faces, "size(_face_scale_factors) == num_faces");
            verrix->face_scale_factors = _face_scale_factors;
        }
        // Must follow the assignment above: the call starts from the factors set so far and its
        // result replaces them. In the other order the per-face factors would overwrite what the
        // curves contributed.
        if (!_curves.paths.empty())
            verrix->face_scale_factors = apply_curve_face_scale_factors(
                _input, verrix->face_scale_factors, _curves.paths, _curves.closed, _curves.side_is_zero,
                _curves.scales);
    }

    MeshTopology quads;
    Outcome outcome = _decimation_used
                          ? RetopologyProxy::compute_quads_on_proxy(_engine, _input, _mapping, *parameters,
                                                                    _subdivided_face_map, &interrupter, quads)
                          : RetopologyProxy::compute_quads_on_input(_engine, *parameters, _subdivided_face_map,
                                                                    &interrupter, quads);
    // An interrupted computation can still report code 0, so both are tested before the quads are
    // used.
    if (outcome.code == 0 && !interrupter.is_interrupted()) {
        if (verrix) {
            int quad_subdiv_factor = 0;
            // The requested count is the count the mesh already has, so the factor is 1 (5000
            // requested for 5000 faces gives sqrt(1) = 1) and the call only carries the quads onto
            // the input. It also returns false for an interrupt and for a mesh without faces, and
            // both then end with the SubdivideAndRemap failure.
            if (RetopologyProxy::subdivide_quads_and_remap(_input, _decimation_used, _proxy, _mapping, quads,
                                                           quads.num_faces(), &interrupter, _quads,
                                                           quad_subdiv_factor))
                RTK_ASSERT(quad_subdiv_factor == 1);
            else
                outcome = make_failure_outcome(ErrorCode::SubdivideAndRemap,
                                               "Error in RetopologyProxy::subdivide_quads_and_remap");
        } else {
            // Quads from other engines are taken over as they came, without the remap onto the
            // input.
            _quads = std::move(quads);
        }
    }
    // Normals are left out after a failure or an interrupt, when _quads may be empty or
    // unfinished. An interrupt noticed only here does not change the outcome; the task manager
    // marks the task as aborted from its status.
    if (outcome.code == 0 && !interrupter.is_interrupted())
        _quads.compute_vertex_normals();
    return outcome;
}

} // namespace RTK
