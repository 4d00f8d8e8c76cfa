// The field pipeline of compute_cross_field: constraints, surface tree, then the orientation and the
// position optimisation, each run level by level (coarsest first) on a worker thread while the calling
// thread waits, reports progress and forwards an abort.
#pragma once

#include "Ostara/common.hh"
#include "Ostara/mesh_stats.hh"
#include "Ostara/singularities.hh"
#include "RetopologyEngines/field_constraint.hh"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace Ostara {

class BVH;
class MultiResolutionHierarchy;

// Progress and abort interface the caller implements (also Retopologizer::UpdateCallback).
class UpdateCallback
{
public:
    virtual ~UpdateCallback() = default;
    // Progress of the current operation, 0 at its start and 1 at its end.
    virtual void update(double progress) = 0;
    // True asks the engine to stop at its next check.
    virtual bool is_aborted() = 0;
};

// Smooths the fields of a hierarchy on its own worker thread. Every pass holds the hierarchy's lock;
// callers change the run state only while holding it and call notify() afterwards. A failure inside a
// pass is caught on the worker, ends the run and is handed back through failure().
class Optimizer
{
public:
    Optimizer(MultiResolutionHierarchy& hierarchy, bool refresh);
    Optimizer(const Optimizer&) = delete;
    Optimizer& operator=(const Optimizer&) = delete;
    ~Optimizer();

    // Start a hierarchical run (level -1: all levels, coarsest first; otherwise that level only). Call
    // while holding the hierarchy's lock, then notify().
    void start_orientations(int level);
    void start_positions(int level);
    void notify();
    // Ends the worker and joins it. Safe to call twice.
    void shutdown();

    // The exception that ended a pass on the worker, or null.
    std::exception_ptr failure() const { return failure_; }

    // Rules of the passes (rotational symmetry 2, 4 or 6; position symmetry 3 or 4; extrinsic or
    // intrinsic); set them under the hierarchy's lock before starting a run. A run with other
    // symmetries fails with "Unsupported symmetry!".
    int rosy = -1;
    int posy = -1;
    bool extrinsic = true;

protected:
    void run();
    void progress_step(std::uint32_t vertices);

    MultiResolutionHierarchy& hierarchy_;
    bool running_ = true;
    bool orientation_run_ = false;
    bool position_run_ = false;
    std::condition_variable_any condition_;
    int level_ = -1;
    int pass_ = 0;
    bool hierarchical_ = false;
    bool refresh_;
    float progress_ = 1.0f;
    std::chrono::high_resolution_clock::time_point last_update_;
    std::uint64_t progress_counter_ = 0;
    std::exception_ptr failure_;
    std::thread thread_;
};

// The optimiser driven by compute_cross_field: wait() reports progress to the callback and forwards an
// abort.
class IMOptimizer : public Optimizer
{
public:
    IMOptimizer(MultiResolutionHierarchy& hierarchy, bool extrinsic, UpdateCallback* callback);
    virtual ~IMOptimizer();

    // Blocks until the current run ends or is aborted, waking at least every `milliseconds` to report
    // progress (orientation run: first half of the range, position run: second half) and ask for an abort.
    void wait(int milliseconds);
    // True once an abort was forwarded to a run.
    bool aborted() const { return aborted_; }

private:
    UpdateCallback* callback_;
    bool aborted_ = false;
};

// Runs the field pipeline: boundary constraints (align_to_boundaries), the caller's constraints, the
// surface tree (when smoothing_iterations > 0; an existing one is re-pointed), the orientation and the
// position optimisation, then the position singularities (only when the run was not aborted). Throws
// the failure of an optimiser pass (after joining the worker), std::out_of_range for a constraint on a
// vertex outside the mesh, and allocation failures. Always true when it returns.
bool run_field_pipeline(MultiResolutionHierarchy& hierarchy, bool extrinsic, bool align_to_boundaries,
                        int smoothing_iterations, UpdateCallback* callback, const MeshStats& stats,
                        const std::vector<RTK::FieldConstraint>& constraints, std::unique_ptr<BVH>& bvh,
                        PositionSingularities& position_singularities);

// Runs the position optimisation of a hierarchy whose fields run_field_pipeline computed once more (after
// a change of its scale), from the field it holds, and lists its singularities anew (when not aborted).
// False when the callback aborted the run. Throws what run_field_pipeline throws for a pass.
bool rerun_position_field(MultiResolutionHierarchy& hierarchy, bool extrinsic, UpdateCallback* callback,
                          PositionSingularities& position_singularities);

} // namespace Ostara
