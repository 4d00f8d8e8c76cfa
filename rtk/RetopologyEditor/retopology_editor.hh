// RTK::RetopologyEditor: the retopology of one element. It holds the triangulated input, the settings of
// the three engines (Verrix15, Ostara, Velund), the intermediate results (decimated proxy, cross field,
// singularities, quad preview) and the final quad mesh, and computes them through five dependent jobs
// (0 Decimation, 1 Curve Smoothing, 2 Cross Field, 3 QuadPreview, 4 Retopology) whose tasks run on three
// task managers. The owner calls update() periodically; it starts ready jobs, collects finished tasks on
// the owner's thread and reports them as JobInfo records.
//
// Threads: every operation belongs to the owner's thread. Progress records arrive on the workers (at
// most one per minimum interval over all jobs together), finished records on the thread calling update.
// Tasks hold their own clone of the parameter set; anything that replaces data a task reads (a new input,
// the modifiable input, a new proxy, the destructor) first waits until no task of the editor runs, also
// one aborted without waiting. update() never throws: what is thrown on the owner's thread while a job is
// started or collected ends that job with {3, 1, "Caught an exception"}.
#pragma once

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEditor/curve_editor.hh"
#include "RetopologyEditor/outcome.hh"
#include "RetopologyEditor/singularity_editor.hh"
#include "RetopologyEditor/task_manager.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/retopology_engine_base.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RTK {

class RetopologyEditor
{
public:
    using Job = TaskManager::Task::Job;

    struct JobInfo
    {
        int job = 0;
        const char* job_name = "";
        int report_type = 0; // 0 progress, 1 finished successfully, 2 finished with a failure
        double progress = 0.0; // the task's fraction for type 0; 100.0 for types 1 and 2
        Outcome outcome;
    };
    using JobInfoCallback = std::function<void(JobInfo)>;

    struct JobFlags
    {
        int decimation_bit = 1;
        int curve_smoothing_bit = 2;
        int cross_field_bit = 4;
        int quad_preview_bit = 8;
        int retopology_bit = 16;
        int finished_jobs = 0; // the bits of the jobs whose result arrived in this update
    };

    struct JobState
    {
        bool dirty = false;
        bool requested = false;
        bool auto_compute = false;
        bool restart = true;
        bool succeeded = false;
        TaskManager::Task* task = nullptr;
    };

    class JobTable
    {
    public:
        static constexpr int count = 5;
        explicit JobTable(RetopologyEditor& editor) : _editor(editor) {}

        void invalidate(int job);
        void request(int job, bool force);
        void set_auto_compute(int job, bool on);
        void clear_dirty(int job) { _jobs[job].dirty = false; }
        void abort_job(int job, bool detach);
        void abort_all(bool detach);
        // Starts ready jobs and collects finished ones; bit i for each collected job i.
        int tick();

        const JobState& state(int job) const { return _jobs[std::size_t(job)]; }

    private:
        friend class RetopologyEditor;
        bool ready(int job) const;
        // The job ends on the owner's thread with a finished record of the outcome (not requested, no success).
        void fail_on_owner(int job, const Outcome& outcome);

        RetopologyEditor& _editor;
        std::array<JobState, count> _jobs{};
    };

    // Forwards task progress and finished outcomes to the job-info callback.
    class ReceiveStatusCallback : public TaskManager::Task::StatusCallback
    {
    public:
        explicit ReceiveStatusCallback(RetopologyEditor& editor) : _editor(editor) {}
        void progress(Job job, double value) override;
        void finished(Job job, const Outcome& outcome) override;

    private:
        RetopologyEditor& _editor;
    };

    RetopologyEditor();
    ~RetopologyEditor();
    RetopologyEditor(const RetopologyEditor&) = delete;
    RetopologyEditor& operator=(const RetopologyEditor&) = delete;

    // ---- input and results
    void set_input_mesh(const MeshTopology& mesh);
    // The input, modifiable (the host replaces its hard edges through it); first waits until no task of the
    // editor is queued or runs.
    MeshTopology& input_mesh();
    const MeshTopology& input_mesh() const { return _input_mesh; }
    const MeshTopology& retopology_mesh() const { return _retopology_mesh_result; }
    void set_use_hard_edges(bool on);
    bool use_hard_edges() const { return _use_hard_edges; }
    double average_edge_length() const { return _average_edge_length; }
    double total_area() const { return _total_area; }

    // ---- settings (a value equal to the stored one changes nothing)
    bool set_retopology_engine_type(int type);
    int retopology_engine_type() const { return _retopology_engine_type; }
    void set_target_face_count(int count);
    void set_verrix_regularity(double value);
    void set_verrix_adaptivity(double value);
    void set_verrix_anisotropy(double value);
    void set_verrix_use_face_target(bool on);
    void set_verrix_refinement_level(int level);
    void set_verrix_use_face_tolerance(bool on);
    void set_verrix_face_tolerance(double percent);
    void set_ostara_extrinsic(bool on);
    void set_ostara_align_to_boundaries(bool on);
    void set_ostara_smoothing_iterations(int iterations);
    void set_ostara_pure_quad(bool on);
    void set_ostara_deterministic(bool on);
    void set_ostara_use_sharp_creases(bool on);
    void set_ostara_crease_angle(double radians);
    void set_velund_sharp_edges(bool on);
    void set_velund_align_to_boundaries(bool on);
    void set_velund_adaptive(bool on);

    // Decimation: switch and target invalidate as a proxy reset; the folder only names the cache.
    void set_use_decimation(bool on);
    void set_decimation_target(int triangles);
    void set_decimation_cache_folder(const std::string& folder);
    bool decimation_used() const;
    // Line spacing factor of the quad preview; a change invalidates the QuadPreview job.
    void set_quad_preview_scale(double scale);
    // Per input face (u scale, v scale); a list of another size than the input's faces is refused (false).
    // A change invalidates the Retopology job.
    bool set_face_density(const std::vector<std::pair<float, float>>& density);
    // Vertex a singularity is to be moved to (per singularity vertex, negative for none); a change resets
    // the cross field.
    void set_singularity_targets(std::vector<int> pending);

    // Makes the engine that each Cross Field job computes with, from the engine type; the default is
    // RetopologyEngineBase::create_retopology_engine. A host that wraps an adapter installs its own; an
    // empty function restores the default. It runs on the owner's thread; a change resets the cross field.
    using EngineFactory = std::function<std::unique_ptr<RetopologyEngineBase>(int type)>;
    void set_engine_factory(EngineFactory factory);

    const VerrixEngine::Parameters& verrix_parameters() const { return _verrix_parameters; }
    const OstaraEngine::Parameters& ostara_parameters() const { return _ostara_parameters; }
    const VelundEngine::Parameters& velund_parameters() const { return _velund_parameters; }

    // ---- reporting and jobs
    void set_job_info_callback(JobInfoCallback callback, double min_interval);
    void set_decimation_auto_compute(bool on) { _jobs.set_auto_compute(Job::Decimation, on); }
    void set_cross_field_auto_compute(bool on) { _jobs.set_auto_compute(Job::CrossField, on); }
    void set_quad_preview_auto_compute(bool on) { _jobs.set_auto_compute(Job::QuadPreview, on); }
    void set_retopology_auto_compute(bool on) { _jobs.set_auto_compute(Job::Retopology, on); }
    void request_retopology(bool force);
    void request_quad_preview(bool force) { _jobs.request(Job::QuadPreview, force); }
    void abort_all_jobs();
    bool get_job_status(std::string& text, double& progress) const;
    JobFlags update();

    const JobTable& jobs() const { return _jobs; }
    JobTable& job_table() { return _jobs; }
    // The callback every job task reports through (progress throttled, finished records forwarded).
    TaskManager::Task::StatusCallback& status_callback() { return _status_receiver; }
    static bool job_depends_on(int job, int prerequisite, bool decimation_used);
    bool job_can_start(int job) const;

    // ---- results of the jobs
    const MeshTopology& proxy_mesh() const { return _proxy_mesh; }
    const MeshDecimationMapping& proxy_mapping() const { return _proxy_mapping; }
    const std::vector<RetopologyEngineBase::FaceCross>& cross_field() const { return _cross_field; }
    const std::vector<int>& subdivided_face_map() const { return _subdivided_face_map; }
    const std::vector<std::vector<GePoint3<float>>>& quad_preview_lines() const { return _quad_preview_lines; }
    const std::vector<std::vector<int>>& symmetry_cut_paths() const { return _symmetry_cut_paths; }
    const Outcome& last_outcome() const { return _last_outcome; }
    const RetopologyEngineBase* retopology_engine() const { return _retopology_engine.get(); }
    // Outcome of the last mirroring of a retopology result (code 0 when none was needed).
    const Outcome& last_mirror_outcome() const { return _last_mirror_outcome; }
    bool singularity_moves_applied() const { return _singularity_moves_applied; }

    CurveEditor& curve_editor() { return _curve_editor; }
    const CurveEditor& curve_editor() const { return _curve_editor; }
    const SingularityEditor& singularity_editor() const { return _singularity_editor; }
    double last_change_time() const { return _last_change_time; }

    // The job's name as a text that lives as long as the process.
    static const char* job_name_text(int job);

    // ---- journals (process-wide)
    static void set_journal_on(bool on);
    static void set_journal_base_path(const std::string& path);

private:
    friend class JobTable;
    friend class ReceiveStatusCallback;

    void cross_field_reset();
    void proxy_reset();
    void update_crease_angle();
    // The parameter set of an engine type (the Verrix15 set, with an assertion, for another type).
    const RetopologyEngineBase::Parameters& parameters_for(int engine_type) const;
    TaskManager::Task* create_job_task(int job);
    void on_job_task_finished(int job, TaskManager::Task* task);
    // Sleeps until no task of the three managers waits or runs (also tasks aborted without waiting).
    void wait_until_no_task_runs();
    void deliver(const JobInfo& info);

    // Input and its measures.
    MeshTopology _input_mesh;
    double _average_edge_length = 0.0;
    double _total_area = 0.0;
    GePoint3<float> _bounding_min{0.0f, 0.0f, 0.0f};
    GePoint3<float> _bounding_max{0.0f, 0.0f, 0.0f};
    bool _use_hard_edges = false;

    // Engine.
    int _retopology_engine_type = 0;
    std::unique_ptr<RetopologyEngineBase> _retopology_engine;
    EngineFactory _engine_factory;
    VerrixEngine::Parameters _verrix_parameters;
    OstaraEngine::Parameters _ostara_parameters;
    VelundEngine::Parameters _velund_parameters;
    bool _ostara_use_sharp_creases = false;
    double _ostara_crease_angle = 0.0;

    // Decimation proxy.
    bool _use_decimation = false;
    int _decimation_target = 1000;
    std::string _decimation_cache_folder;
    MeshTopology _proxy_mesh;
    MeshDecimationMapping _proxy_mapping;
    double _quad_preview_scale = 1.0;

    // Cross field and its neighbours.
    std::vector<RetopologyEngineBase::FaceCross> _cross_field;
    std::vector<int> _subdivided_face_map;
    std::vector<std::vector<GePoint3<float>>> _quad_preview_lines;
    SingularityEditor _singularity_editor;
    bool _singularity_moves_applied = false;
    bool _use_smoothing_group_curves = false;
    bool _use_uv_seam_curves = false;
    bool _collect_cross_field_curves = true;
    std::vector<std::pair<float, float>> _face_density;
    std::vector<std::vector<GePoint3<float>>> _cross_field_curve_polylines;
    std::vector<std::vector<TriangleInterpolant>> _cross_field_curve_paths;
    std::vector<bool> _cross_field_curve_closed;

    // Results and status.
    MeshTopology _retopology_mesh_result;
    std::vector<std::vector<int>> _symmetry_cut_paths;
    Outcome _last_outcome;
    Outcome _last_mirror_outcome;
    double _last_change_time = 0.0;

    // Reporting: the callback and the throttle are read by the workers.
    mutable std::mutex _report_mutex;
    JobInfoCallback _job_info_callback;
    double _min_report_interval = 0.0;
    double _last_report_time = 0.0;
    ReceiveStatusCallback _status_receiver{*this};

    JobTable _jobs{*this};
    // Last members: destroyed first, after the destructor has aborted and waited for every task, so that
    // a worker never outlives the data its task reads. The curve editor is declared before them and
    // aborts its own tasks in the editor's destructor.
    CurveEditor _curve_editor;
    TaskManager _curve_task_manager;
    TaskManager _preview_task_manager;
    TaskManager _main_task_manager;
};

} // namespace RTK
