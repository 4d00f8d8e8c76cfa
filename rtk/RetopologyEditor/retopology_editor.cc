/*
 * Keeps the results of an interactive retopology session up to date by running background tasks in
 * dependency order. Setters store a value and mark the affected jobs dirty; no job starts until
 * update calls JobTable::tick, which starts jobs whose prerequisites have succeeded and collects
 * finished tasks. Collection stores each result in the editor, where the next job reads it: the
 * proxy, then the cross field with its engine, then preview lines or quads. The job table is
 * changed without a lock, so it belongs to the thread that calls update; a mutex guards just the
 * report callback and its timing.
 */
#include "RetopologyEditor/retopology_editor.hh"

#include "Foundation/message.hh"
#include "RetopologyEditor/cross_field.hh"
#include "RetopologyEditor/tasks.hh"

#include <tbb/parallel_invoke.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

namespace RTK {

namespace {

// Stands in for the thrown exception, whose own text is not kept, wherever the editor itself
// catches one while starting or collecting work.
const Outcome caught_exception{3, ErrorCode::TaskException, "Caught an exception"};

} // namespace

// ---- reporting

const char* RetopologyEditor::job_name_text(int job)
{
    // Indexed by job number, so the order must follow the Job values and there must be an entry
    // for each number below JobTable::count.
    static const char* const names[] = {"Decimation", "Curve Smoothing", "Cross Field", "QuadPreview", "Retopology"};
    if (job < 0 || job >= JobTable::count) {
        RTK_CHECK(false, "false");
        return "";
    }
    return names[job];
}

void RetopologyEditor::ReceiveStatusCallback::progress(Job job, double value)
{
    JobInfoCallback callback;
    {
        std::lock_guard<std::mutex> lock(_editor._report_mutex);
        if (!_editor._job_info_callback)
            return;
        const double now = seconds_now();
        if (_editor._min_report_interval > now - _editor._last_report_time)
            return;
        _editor._last_report_time = now;
        // The callback is copied under the lock and called after it is released, so a host that
        // calls set_job_info_callback from inside its callback does not deadlock on the mutex.
        callback = _editor._job_info_callback;
    }
    callback(JobInfo{int(job), job_name_text(int(job)), 0, value, Outcome()});
}

// Ignores the reporting interval and leaves its clock alone, so the end of a job is not lost
// behind a recent progress report. The state sent is 1 for success and 2 for any other outcome
// code; progress sends 0.
void RetopologyEditor::ReceiveStatusCallback::finished(Job job, const Outcome& outcome)
{
    JobInfoCallback callback;
    {
        std::lock_guard<std::mutex> lock(_editor._report_mutex);
        callback = _editor._job_info_callback;
    }
    if (callback)
        callback(JobInfo{int(job), job_name_text(int(job)), outcome.code == 0 ? 1 : 2, 100.0, outcome});
}

void RetopologyEditor::set_job_info_callback(JobInfoCallback callback, double min_interval)
{
    std::lock_guard<std::mutex> lock(_report_mutex);
    _job_info_callback = std::move(callback);
    _min_report_interval = min_interval;
}

// ---- construction

RetopologyEditor::RetopologyEditor()
{
    // Takes the lowest supported engine number. If none is supported the member keeps its initial
    // value and the check below reports it.
    for (int type = 0; type < 3; ++type)
        if (RetopologyEngineBase::is_retopology_engine_supported(type)) {
            _retopology_engine_type = type;
            break;
        }
    RTK_CHECK(RetopologyEngineBase::is_retopology_engine_supported(_retopology_engine_type),
              "RetopologyEngineBase::is_retopology_engine_supported(_retopology_engine_type)");
    _curve_editor.set_mesh(&_input_mesh);
}

RetopologyEditor::~RetopologyEditor()
{
    // Nothing may escape a destructor; an assertion here has been reported already.
    try {
        // Aborting comes first so that the wait below is short. The wait itself cannot be left
        // out: tasks hold the address of _status_receiver, a member of this object.
        _jobs.abort_all(false);
        _curve_editor.remove_all_curves();
    } catch (...) {
    }
    wait_until_no_task_runs();
    // The task managers (declared last) are destroyed first and join their idle workers.
}

// Blocks the calling thread, polling each manager once per millisecond. It also covers tasks that
// were aborted with detach and so no longer have an entry in the job table.
void RetopologyEditor::wait_until_no_task_runs()
{
    TaskManager* managers[] = {&_main_task_manager, &_preview_task_manager, &_curve_task_manager};
    for (TaskManager* manager : managers)
        while (manager->has_active_tasks())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- input

void RetopologyEditor::set_input_mesh(const MeshTopology& mesh)
{
    // Running tasks were given the old mesh, so they are aborted and waited for before _input_mesh
    // is overwritten.
    _jobs.abort_all(false);
    _curve_editor.remove_all_curves();
    wait_until_no_task_runs();

    // A triangle mesh is its own triangulation: copied once, not built as a copy and then copied again.
    if (mesh.is_triangle_mesh())
        _input_mesh = mesh;
    else
        _input_mesh = mesh.triangulated();
    _input_mesh.update_vertex_neighbours();
    // The normals are made on this thread: their per-corner lists, allocated from worker threads, would
    // sit in other allocation arenas and raise the peak memory. The face-neighbour table, the measures with
    // the bounding box and the tree then each read the positions, faces and fans and write a part of the
    // mesh (or of the editor) that no other reads, so they are built side by side.
    if (_input_mesh.num_normals() == 0)
        _input_mesh.compute_vertex_normals();
    tbb::parallel_invoke([this] { update_face_neighbours(_input_mesh); },
                         [this] {
                             _average_edge_length = _input_mesh.average_edge_length();
                             _total_area = _input_mesh.total_area();
                             _input_mesh.bounding_box(_bounding_min, _bounding_max);
                         },
                         [this] { _input_mesh.ensure_bvh(5); });

    _curve_editor.set_mesh(&_input_mesh);
    // Must come after the parallel block, which computes the average edge length of the new mesh.
    _curve_editor.set_sampling_length(_average_edge_length);

    _cross_field_curve_polylines.clear();
    _cross_field_curve_paths.clear();
    _cross_field_curve_closed.clear();
    // One neutral pair per face. The length has to match the new face count, because
    // set_face_density accepts just lists of that size.
    _face_density.assign(std::size_t(_input_mesh.num_faces()), {1.0f, 1.0f});
    _last_outcome = Outcome();
    // Comes after the mesh is replaced because decimation_used compares the target with the new
    // face count.
    proxy_reset();
}

// Nothing is recomputed or marked out of date here: the average edge length, area, bounding box
// and face densities keep their values from set_input_mesh, whatever the caller then changes.
MeshTopology& RetopologyEditor::input_mesh()
{
    // The caller may change anything in it: first every task of this editor (queued ones too) has ended.
    wait_until_no_task_runs();
    return _input_mesh;
}

void RetopologyEditor::set_use_hard_edges(bool on)
{
    if (on == _use_hard_edges)
        return;
    // The order of reset and assignment does not matter here, unlike in set_use_decimation: the
    // reset does not read this flag, and tasks read it later, when tick creates them.
    proxy_reset();
    _use_hard_edges = on;
}

// ---- resets

void RetopologyEditor::cross_field_reset()
{
    _jobs.invalidate(Job::CrossField);
    _singularity_editor.clear();
    // With the flag down, the next cross field counts as a first pass: its singularities are
    // loaded afresh instead of being treated as the outcome of requested moves.
    _singularity_moves_applied = false;
}

void RetopologyEditor::proxy_reset()
{
    // When decimation is not in use its dirty mark is removed instead, so the unused job is not
    // started. The cross field is then no longer reached through Decimation, which is why
    // cross_field_reset below runs in both cases.
    if (decimation_used())
        _jobs.invalidate(Job::Decimation);
    else
        _jobs.clear_dirty(Job::Decimation);
    _cross_field.clear();
    _quad_preview_lines.clear();
    cross_field_reset();
}

bool RetopologyEditor::decimation_used() const
{
    // The comparison is strict: a target of 5000 on a mesh of 5000 faces means no decimation, and
    // the tasks are told to work without the proxy.
    return _use_decimation && _decimation_target < _input_mesh.num_faces();
}

// ---- settings

bool RetopologyEditor::set_retopology_engine_type(int type)
{
    if (!RetopologyEngineBase::is_retopology_engine_supported(type) || type < 0 || type > 2)
        return false;
    // Choosing the current type again succeeds without a reset, so finished results survive.
    if (type != _retopology_engine_type) {
        _retopology_engine_type = type;
        cross_field_reset();
    }
    return true;
}

void RetopologyEditor::set_engine_factory(EngineFactory factory)
{
    // Factories cannot be compared, so each call resets the cross field. An empty factory brings
    // back the built-in engines at the next cross field task.
    _engine_factory = std::move(factory);
    cross_field_reset();
}

void RetopologyEditor::set_target_face_count(int count)
{
    // The three parameter sets are written together, so comparing with one of them is enough to
    // detect a change.
    if (count == _verrix_parameters.target_face_number)
        return;
    _verrix_parameters.target_face_number = count;
    _ostara_parameters.target_face_number = count;
    _velund_parameters.target_face_number = count;
    // For engine types 1 and 2 a new face count redoes the cross field and what follows from it;
    // for type 0 the cross field is kept and just the quads are redone.
    if (_retopology_engine_type == 1 || _retopology_engine_type == 2)
        cross_field_reset();
    else
        _jobs.invalidate(Job::Retopology);
}

namespace {
// Stores the value and tells whether it changed.
template <class T>
bool store(T& field, T value)
{
    // The comparison is exact, so any difference in a floating-point value counts as a change. A
    // NaN compares unequal even to itself, so storing one reports a change every time.
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void RetopologyEditor::set_verrix_regularity(double value)
{
    if (store(_verrix_parameters.regularity, value))
        cross_field_reset();
}

void RetopologyEditor::set_verrix_adaptivity(double value)
{
    if (store(_verrix_parameters.adaptivity, value))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_verrix_anisotropy(double value)
{
    if (store(_verrix_parameters.anisotropy, value))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_verrix_use_face_target(bool on)
{
    if (store(_verrix_parameters.use_target_face_number, on))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_verrix_refinement_level(int level)
{
    if (store(_verrix_parameters.refinement_level, level))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_verrix_use_face_tolerance(bool on)
{
    if (store(_verrix_parameters.use_target_face_number_tolerance, on))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_verrix_face_tolerance(double percent)
{
    if (store(_verrix_parameters.target_face_number_tolerance_percent, percent))
        _jobs.invalidate(Job::Retopology);
}

void RetopologyEditor::set_ostara_extrinsic(bool on)
{
    if (store(_ostara_parameters.extrinsic, on))
        cross_field_reset();
}

void RetopologyEditor::set_ostara_align_to_boundaries(bool on)
{
    if (store(_ostara_parameters.align_to_boundaries, on))
        cross_field_reset();
}

void RetopologyEditor::set_ostara_smoothing_iterations(int iterations)
{
    if (store(_ostara_parameters.smoothing_iterations, iterations))
        cross_field_reset();
}

void RetopologyEditor::set_ostara_pure_quad(bool on)
{
    if (store(_ostara_parameters.pure_quad, on))
        cross_field_reset();
}

void RetopologyEditor::set_ostara_deterministic(bool on)
{
    if (store(_ostara_parameters.deterministic, on))
        cross_field_reset();
}

void RetopologyEditor::update_crease_angle()
{
    // The engine parameter holds -1 while creases are off, and the chosen angle is remembered
    // apart from it. Setting 0.5 with creases off leaves the parameter at -1 and causes no reset;
    // switching creases on later puts 0.5 in place and resets the cross field.
    const double angle = _ostara_use_sharp_creases ? _ostara_crease_angle : -1.0;
    if (store(_ostara_parameters.crease_angle, angle))
        cross_field_reset();
}

void RetopologyEditor::set_ostara_use_sharp_creases(bool on)
{
    if (!store(_ostara_use_sharp_creases, on))
        return;
    update_crease_angle();
    cross_field_reset();
}

void RetopologyEditor::set_ostara_crease_angle(double radians)
{
    if (store(_ostara_crease_angle, radians))
        update_crease_angle();
}

void RetopologyEditor::set_velund_sharp_edges(bool on)
{
    if (store(_velund_parameters.preserve_sharp_edges, on))
        cross_field_reset();
}

void RetopologyEditor::set_velund_align_to_boundaries(bool on)
{
    if (store(_velund_parameters.align_to_boundaries, on))
        cross_field_reset();
}

void RetopologyEditor::set_velund_adaptive(bool on)
{
    if (store(_velund_parameters.adaptive_scale, on))
        cross_field_reset();
}

void RetopologyEditor::set_use_decimation(bool on)
{
    if (on == _use_decimation)
        return;
    // The reset judges "decimation used" with the new value, so that switching it on marks the job.
    _use_decimation = on;
    proxy_reset();
}

void RetopologyEditor::set_decimation_target(int triangles)
{
    if (store(_decimation_target, triangles))
        proxy_reset();
}

void RetopologyEditor::set_decimation_cache_folder(const std::string& folder)
{
    // Invalidates nothing: the folder is read when the next decimation task is created, and a
    // proxy already made stays valid.
    _decimation_cache_folder = folder;
}

void RetopologyEditor::set_quad_preview_scale(double scale)
{
    if (store(_quad_preview_scale, scale))
        _jobs.invalidate(Job::QuadPreview);
}

bool RetopologyEditor::set_face_density(const std::vector<std::pair<float, float>>& density)
{
    // A list of the wrong length is refused with nothing changed, since entries belong to faces by
    // index.
    if (density.size() != std::size_t(_input_mesh.num_faces()))
        return false;
    if (density != _face_density) {
        _face_density = density;
        _jobs.invalidate(Job::Retopology);
    }
    return true;
}

void RetopologyEditor::set_singularity_targets(std::vector<int> pending)
{
    if (pending == _singularity_editor.pending_targets())
        return;
    _singularity_editor.set_pending_targets(std::move(pending));
    cross_field_reset();
}

// Returns the live settings, which setters may change at any time; create_job_task therefore
// clones them for each task.
const RetopologyEngineBase::Parameters& RetopologyEditor::parameters_for(int engine_type) const
{
    switch (engine_type) {
    case RetopologyEngineBase::Verrix:
        return _verrix_parameters;
    case RetopologyEngineBase::Ostara:
        return _ostara_parameters;
    case RetopologyEngineBase::Velund:
        return _velund_parameters;
    default:
        RTK_CHECK(false, "false");
        return _verrix_parameters;
    }
}

// ---- jobs

void RetopologyEditor::request_retopology(bool force)
{
    // The request must come before automatic computing is switched off: set_auto_compute aborts a
    // running task that nobody has requested. In this order a retopology already under way is kept
    // and the request is served once.
    _jobs.request(Job::Retopology, force);
    _jobs.set_auto_compute(Job::Retopology, false);
}

void RetopologyEditor::abort_all_jobs()
{
    _jobs.set_auto_compute(Job::Retopology, false);
    _jobs.abort_all(true);
    // Starting a job cleared its dirty mark and aborting does not set it again, so the reset is
    // needed to mark the cross field and its dependants as still to be done.
    cross_field_reset();
}

// Looks for a started task first and for a waiting one second, so a queued job with a lower number
// does not hide the one at work. The task pointers are read without a lock while tick clears and
// removes them, so call this on the thread that calls update.
bool RetopologyEditor::get_job_status(std::string& text, double& progress) const
{
    for (int job = 0; job < JobTable::count; ++job) {
        TaskManager::Task* task = _jobs.state(job).task;
        if (task && task->status() != TaskManager::Task::Waiting) {
            text = job_name_text(job);
            progress = task->progress();
            return true;
        }
    }
    for (int job = 0; job < JobTable::count; ++job) {
        TaskManager::Task* task = _jobs.state(job).task;
        if (task) {
            text = string_printf("%s waiting to execute", job_name_text(job));
            progress = task->progress();
            return true;
        }
    }
    text.clear();
    progress = 0.0;
    return false;
}

RetopologyEditor::JobFlags RetopologyEditor::update()
{
    JobFlags flags;
    int collected = 0;
    try {
        collected = _jobs.tick(); // each job catches what its start or collection throws
    } catch (...) {
        // Nothing reaches the host; the jobs keep the state they had.
    }
    // Curve smoothing cannot come from tick, which skips it; its bit is added below from the curve
    // editor's own step.
    for (int job : {int(Job::Decimation), int(Job::CrossField), int(Job::QuadPreview), int(Job::Retopology)})
        if (collected & (1 << job))
            flags.finished_jobs |= 1 << job;

    int bits = 0;
    try {
        bits = _curve_editor.step(_curve_task_manager);
    } catch (...) {
        // A failed assertion while collecting or starting a smoothing task: the curves stay as they are.
        _status_receiver.finished(Job::CurveSmoothing, caught_exception);
        bits = 0;
    }
    try {
        // Bits 1 and 2 report finished smoothing, reset the cross field and restart the quiet
        // period that job_can_start demands before retopology. Bits 4 and 8 just reset the cross
        // field. A value of 5 does both, and the repeated reset marks the same jobs again.
        if (bits & 3) {
            flags.finished_jobs |= flags.curve_smoothing_bit;
            cross_field_reset();
            _last_change_time = seconds_now();
        }
        if (bits & 12)
            cross_field_reset();
    } catch (...) {
        _status_receiver.finished(Job::CrossField, caught_exception);
    }
    return flags;
}

// The graph that invalidate, request and ready walk. It must stay free of cycles, because
// invalidate and request recurse along it without a visited mark. Links to Decimation exist just
// while decimation is in use, so the caller passes that state in.
bool RetopologyEditor::job_depends_on(int job, int prerequisite, bool decimation_used)
{
    switch (job) {
    case Job::Decimation:
    case Job::CurveSmoothing:
        return false;
    case Job::CrossField:
        return prerequisite == Job::Decimation && decimation_used;
    case Job::QuadPreview:
    case Job::Retopology:
        return prerequisite == Job::CrossField || (prerequisite == Job::Decimation && decimation_used);
    default:
        RTK_CHECK(false, "false");
        return false;
    }
}

// Asked after ready has found the prerequisites complete. A false answer leaves the job dirty, so
// the next tick simply asks again.
bool RetopologyEditor::job_can_start(int job) const
{
    switch (job) {
    case Job::Decimation:
    case Job::QuadPreview:
        return true;
    case Job::CrossField:
        return _curve_editor.is_idle();
    case Job::Retopology:
        // Waits for half a second without curve changes, so that a series of edits does not start
        // a retopology for each one. After a change at 10.0 a tick at 10.3 holds the job back and
        // one at 10.5 lets it start.
        return seconds_now() - _last_change_time >= 0.5;
    default:
        RTK_CHECK(false, "false");
        return false;
    }
}

// Builds the task from the editor's current state and passes ownership to a task manager; the
// table keeps a plain pointer to it. A null result means that the job could not be started, which
// tick reports as a failure.
TaskManager::Task* RetopologyEditor::create_job_task(int job)
{
    switch (job) {
    case Job::Decimation: {
        if (!_decimation_cache_folder.empty()) {
            std::error_code error;
            if (!std::filesystem::exists(_decimation_cache_folder, error)) {
                // Creates just the last folder of the path, so a missing parent is an error. The
                // call also overwrites whatever error code the existence test left.
                std::filesystem::create_directory(_decimation_cache_folder, error);
                if (error) {
                    Message::error("Error creating the decimation cache folder %s: %s\n",
                                   _decimation_cache_folder.c_str(), error.message().c_str());
                    return nullptr;
                }
            }
        }
        auto task = std::make_unique<DecimationTask>(&_status_receiver, _input_mesh, _decimation_target,
                                                     _decimation_cache_folder);
        // Set before add_task, because the task may begin to run as soon as the manager has it.
        task->set_preserve_hard_edges(_use_hard_edges);
        TaskManager::Task* raw = task.release();
        _main_task_manager.add_task(raw);
        return raw;
    }
    case Job::CrossField: {
        // With collection switched off, the curves gathered by an earlier cross field are used
        // again.
        if (_collect_cross_field_curves)
            _curve_editor.collect_cross_field_curves(_cross_field_curve_polylines, _cross_field_curve_paths,
                                                     _cross_field_curve_closed);
        CrossFieldTask::Input data;
        data.curves = _cross_field_curve_paths;
        data.closed = _cross_field_curve_closed;
        data.use_smoothing_group_curves = _use_smoothing_group_curves;
        data.use_uv_seam_curves = _use_uv_seam_curves;
        _singularity_editor.collect_moves(data.move_from, data.move_to);
        std::unique_ptr<RetopologyEngineBase> engine =
            _engine_factory ? _engine_factory(_retopology_engine_type)
                            : RetopologyEngineBase::create_retopology_engine(_retopology_engine_type);
        RTK_CHECK(engine != nullptr, "engine != nullptr");
        if (!engine)
            return nullptr;
        // The engine is asked for its own type because a factory may return another one than was
        // set. The clone keeps later setter calls from changing the parameters of a running task.
        std::unique_ptr<RetopologyEngineBase::Parameters> parameters = parameters_for(engine->engine_type()).clone();
        auto task = std::make_unique<CrossFieldTask>(&_status_receiver, std::move(engine), std::move(parameters),
                                                     _input_mesh, decimation_used(), _proxy_mesh, _proxy_mapping,
                                                     true, std::move(data));
        task->set_use_hard_edges(_use_hard_edges);
        TaskManager::Task* raw = task.release();
        _main_task_manager.add_task(raw);
        return raw;
    }
    case Job::QuadPreview: {
        // The spacing is the side of a square whose area is 1/3000 of the surface, times the
        // user's scale. An area of 30 gives sqrt(0.01) = 0.1, and a scale of 2 makes it 0.2.
        const double spacing = std::sqrt(_total_area / 3000.0) * _quad_preview_scale;
        auto task = std::make_unique<QuadPreviewTask>(&_status_receiver, _input_mesh, decimation_used(), _proxy_mesh,
                                                      _cross_field, _singularity_editor.singularities(), spacing,
                                                      0.0);
        TaskManager::Task* raw = task.release();
        // Goes to a manager of its own, so the preview does not queue behind the main manager's
        // tasks.
        _preview_task_manager.add_task(raw);
        return raw;
    }
    case Job::Retopology: {
        // This is the engine handed back by the last successful cross field task, not a new one; a
        // failed cross field leaves it null.
        RTK_CHECK(_retopology_engine.get() != nullptr, "_retopology_engine_for_quads.get() != nullptr");
        if (!_retopology_engine)
            return nullptr;
        RetopologyTask::Curves curves;
        std::vector<std::vector<GePoint3<float>>> polylines;
        _curve_editor.collect_retopology_curves(polylines, curves.paths, curves.closed, curves.side_is_zero,
                                                curves.scales);
        // Stays empty when each face has the pair (1, 1), the same convention as in
        // apply_curve_face_scale_factors. One differing face is enough to pass the whole list.
        std::vector<std::pair<float, float>> scale_factors;
        for (const auto& density : _face_density)
            if (density.first != 1.0f || density.second != 1.0f) {
                scale_factors = _face_density;
                break;
            }
        std::unique_ptr<RetopologyEngineBase::Parameters> parameters =
            parameters_for(_retopology_engine->engine_type()).clone();
        auto task = std::make_unique<RetopologyTask>(&_status_receiver, *_retopology_engine, _input_mesh,
                                                     decimation_used(), _proxy_mesh, _proxy_mapping, std::move(curves),
                                                     std::move(parameters), _subdivided_face_map,
                                                     std::move(scale_factors));
        TaskManager::Task* raw = task.release();
        _main_task_manager.add_task(raw);
        return raw;
    }
    default:
        RTK_CHECK(false, "false");
        return nullptr;
    }
}

// Called by tick when the job's table entry no longer points to the task; tick removes the task
// afterwards, so results must be moved or copied out here. A failed job leaves the previous result
// of its kind in place.
void RetopologyEditor::on_job_task_finished(int job, TaskManager::Task* task)
{
    Outcome outcome = task->result();
    switch (job) {
    case Job::Decimation: {
        if (outcome.code == 0) {
            auto* decimation = static_cast<DecimationTask*>(task);
            // The proxy is about to be replaced while other tasks may still read it. Smoothing is
            // finished, the dependent jobs are aborted, and the wait then covers tasks the table
            // no longer knows.
            _curve_editor.finish_smoothing(_curve_task_manager);
            _jobs.abort_job(Job::CrossField, false);
            _jobs.abort_job(Job::QuadPreview, false);
            _jobs.abort_job(Job::Retopology, false);
            wait_until_no_task_runs();
            _proxy_mesh = std::move(decimation->proxy_mesh());
            _proxy_mapping = decimation->proxy_mapping();
        }
        break;
    }
    case Job::CrossField: {
        auto* cross = static_cast<CrossFieldTask*>(task);
        if (outcome.code != 0) {
            // Without its engine the old cross field cannot be used to make quads.
            _retopology_engine.reset();
        } else {
            _cross_field = cross->take_cross_field();
            _subdivided_face_map = cross->subdivided_face_map();
            bool matched = false;
            if (_singularity_moves_applied)
                _singularity_editor.apply_move_results(cross->singularity_move_results());
            else
                matched = _singularity_editor.load(cross->singularities());
            _retopology_engine = cross->take_engine();
            // A match asks for one more cross field run, whose input then includes the collected
            // moves. The job is invalidated directly because cross_field_reset would clear the
            // singularities and the flag. The flag sends the next result to apply_move_results,
            // where matched stays false, so the repetition ends after that run.
            if (matched) {
                _jobs.invalidate(Job::CrossField);
                _singularity_moves_applied = true;
            }
        }
        _last_outcome = outcome;
        break;
    }
    case Job::QuadPreview:
        if (outcome.code == 0)
            _quad_preview_lines = static_cast<QuadPreviewTask*>(task)->lines();
        break;
    case Job::Retopology: {
        auto* retopology = static_cast<RetopologyTask*>(task);
        _last_mirror_outcome = Outcome();
        if (outcome.code == 0) {
            _retopology_mesh_result = std::move(retopology->quad_mesh());
            RetopologyEngineBase& engine = retopology->engine();
            if (!engine.symmetry_cut_paths().empty()) {
                _symmetry_cut_paths = engine.symmetry_cut_paths();
                MeshTopology mirrored;
                // Mirrors across the first cut path alone. The result goes into a separate mesh,
                // so a failure leaves the unmirrored quads intact.
                const Outcome mirror = engine.mirror_quads(_retopology_mesh_result, _symmetry_cut_paths.front(), mirrored);
                _last_mirror_outcome = mirror;
                if (mirror.code == 0)
                    _retopology_mesh_result = std::move(mirrored);
                else
                    outcome = mirror; // the result stays unmirrored and the record says why
            }
        }
        _last_outcome = outcome;
        break;
    }
    default:
        RTK_CHECK(false, "false");
        break;
    }
    // Replaces the value tick stored from the task status alone. A failed mirror therefore counts
    // as a failed job even though its task completed.
    _jobs._jobs[std::size_t(job)].succeeded = outcome.code == 0 && task->status() == TaskManager::Task::CompletedSuccessfully;
    // Comes last, when the results and the success flag are in place.
    task->report_finished(outcome);
}

// ---- the job table

void RetopologyEditor::JobTable::invalidate(int job)
{
    JobState& state = _jobs[std::size_t(job)];
    state.dirty = true;
    const bool decimation_used = _editor.decimation_used();
    if (state.auto_compute) {
        state.requested = true;
        for (int p = 0; p < count; ++p)
            if (job_depends_on(job, p, decimation_used))
                request(p, false);
    }
    for (int d = 0; d < count; ++d)
        if (job_depends_on(d, job, decimation_used))
            invalidate(d);
}

void RetopologyEditor::JobTable::request(int job, bool force)
{
    JobState& state = _jobs[std::size_t(job)];
    // A job that is idle, current and successful needs nothing, nor do its prerequisites. The
    // request by itself does not set the dirty mark, which tick requires, so a job that failed
    // starts again just when forced or invalidated.
    if (!state.task && !state.dirty && state.succeeded && !force)
        return;
    state.requested = true;
    if (force)
        state.dirty = true;
    const bool decimation_used = _editor.decimation_used();
    for (int p = 0; p < count; ++p)
        if (job_depends_on(job, p, decimation_used))
            request(p, false);
}

void RetopologyEditor::JobTable::set_auto_compute(int job, bool on)
{
    JobState& state = _jobs[std::size_t(job)];
    state.auto_compute = on;
    // A task that was started just because of automatic computing is dropped; one that was
    // explicitly requested runs to its end.
    if (!on && !state.requested && state.task)
        abort_job(job, true);
}

void RetopologyEditor::JobTable::abort_job(int job, bool detach)
{
    JobState& state = _jobs[std::size_t(job)];
    if (!state.task)
        return;
    TaskManager::Task* task = state.task;
    // The pointer is cleared before the abort, so the table holds no stale task even if abort
    // throws. The dirty and requested marks are left alone; a caller that wants the job run again
    // must see to them.
    state.task = nullptr;
    task->abort(detach);
}

void RetopologyEditor::JobTable::abort_all(bool detach)
{
    for (int job = 0; job < count; ++job)
        abort_job(job, detach);
}

bool RetopologyEditor::JobTable::ready(int job) const
{
    const bool decimation_used = _editor.decimation_used();
    for (int p = 0; p < count; ++p)
        if (job_depends_on(job, p, decimation_used)) {
            const JobState& prerequisite = _jobs[std::size_t(p)];
            // Success alone is not enough: a prerequisite may have succeeded earlier and since
            // been invalidated or restarted.
            if (prerequisite.task || prerequisite.dirty || !prerequisite.succeeded)
                return false;
        }
    return true;
}

// For failures that no task reports itself. Dropping the request keeps a requested job from being
// tried again on each tick.
void RetopologyEditor::JobTable::fail_on_owner(int job, const Outcome& outcome)
{
    JobState& state = _jobs[std::size_t(job)];
    state.requested = false;
    state.succeeded = false;
    if (job == Job::CrossField)
        _editor._last_outcome = outcome;
    try {
        _editor._status_receiver.finished(Job(job), outcome);
    } catch (...) {
        // The host's callback threw: nothing more can be reported.
    }
}

// Makes one pass over the jobs in ascending order. Prerequisites have lower numbers, so one
// collected here can release its dependants in the same pass. The returned bits mark jobs that
// ended, failed ones included. Exceptions are caught per job, so one failure does not keep the
// others from their turn.
int RetopologyEditor::JobTable::tick()
{
    int collected = 0;
    for (int job = 0; job < count; ++job) {
        if (job == Job::CurveSmoothing)
            continue; // the curves' own tasks
        JobState& state = _jobs[std::size_t(job)];
        try {
            // After the abort the job is still dirty and has no task, so the block below can start
            // it afresh in this same pass.
            if (state.dirty && state.auto_compute && state.restart && state.task)
                abort_job(job, true);
            if (!state.task && state.dirty && (state.auto_compute || state.requested)) {
                if (ready(job)) {
                    if (_editor.job_can_start(job)) {
                        // Cleared before the task is built: a change made while it runs sets the
                        // mark again and is not lost, and a refused start is not repeated on each
                        // tick.
                        state.dirty = false;
                        state.task = _editor.create_job_task(job);
                        if (!state.task) {
                            // Refused on the owner's thread (the cache folder cannot be created).
                            fail_on_owner(job, job == Job::Decimation
                                                   ? make_failure_outcome(ErrorCode::ProxyCreation,
                                                                          "Error creating proxy!")
                                                   : caught_exception);
                            collected |= 1 << job;
                        }
                        // A task just started is looked at for completion from the next tick on.
                        continue;
                    }
                } else {
                    // A prerequisite that became out of date after it was collected (a reset or an abort)
                    // is asked for again, so that the waiting job is not left behind.
                    const bool decimation_used = _editor.decimation_used();
                    for (int p = 0; p < count; ++p)
                        if (job_depends_on(job, p, decimation_used) && _jobs[std::size_t(p)].dirty &&
                            !_jobs[std::size_t(p)].task)
                            request(p, false);
                }
            }
            if (state.task && state.task->is_finished()) {
                TaskManager::Task* task = state.task;
                // The entry is brought to its idle state before the result is handled, because
                // on_job_task_finished may invalidate this very job; clearing the request
                // afterwards would wipe out the new one.
                state.requested = false;
                state.succeeded = task->status() == TaskManager::Task::CompletedSuccessfully;
                state.task = nullptr;
                collected |= 1 << job;
                try {
                    _editor.on_job_task_finished(job, task);
                } catch (...) {
                    fail_on_owner(job, caught_exception);
                }
                // Reached after a failed collection too, and not earlier, since
                // on_job_task_finished takes results out of the task.
                task->remove();
            }
        } catch (...) {
            // Thrown while starting the job: its task (if one was stored) is dropped without waiting.
            if (state.task) {
                try {
                    abort_job(job, true);
                } catch (...) {
                    state.task = nullptr;
                }
            }
            fail_on_owner(job, caught_exception);
            collected |= 1 << job;
        }
    }
    return collected;
}

} // namespace RTK
