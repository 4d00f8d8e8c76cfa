/*
 * Smooths the orientation field and then the position field of a mesh hierarchy on a worker
 * thread, from the coarsest level down to level 0. The calling thread sets up a run under the
 * hierarchy's lock, wakes the worker and waits, reporting progress and passing on an abort. The
 * worker takes that lock afresh for every pass, so the two sides meet only between passes.
 * Constraints must reach the coarser levels before the first run, and orientations come before
 * positions, whose rules take them as input.
 */
#include "Ostara/field_pipeline.hh"

#include "Ostara/bvh.hh"
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <iostream>
#include <mutex>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

using Clock = std::chrono::high_resolution_clock;
constexpr int kPassesPerLevel = 6;

// Copies a coarse level's values to the children of each coarse vertex on the next finer level.
template <typename Write>
void propagate_down(const MultiResolutionHierarchy& h, int i, const Write& write)
{
    const MatrixXu& children = h.coarse_to_fine[i];
    // Coarse vertices are handled in parallel, so write may touch only its own fine vertex e, and
    // no fine vertex may be listed under two parents.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h.size(i + 1)),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          for (std::uint32_t c = r.begin(); c != r.end(); ++c)
                              for (int k = 0; k < 2; ++k) {
                                  const std::uint32_t e = children(k, c);
                                  if (e != INVALID)
                                      write(c, e);
                              }
                      });
}

// The rules of one run, chosen by the symmetries and the extrinsic flag. Other symmetries throw
// std::runtime_error "Unsupported symmetry!".
struct PassRules
{
    OrientationCompat orientation_compat;
    Rotation rotate;
    OrientationIndex orientation_index;
    PositionCompat position_compat;
    LatticeRound round;
    PositionIndex position_index;
};

// posy is checked only when need_positions is set; otherwise the three position rules stay null.
// The orientation rules are filled in for both kinds of run.
PassRules select_rules(int rosy, int posy, bool extrinsic, bool need_positions)
{
    PassRules r{};
    switch (rosy) {
    case 2:
        r.orientation_compat = extrinsic ? &pair_orientations_extrinsic_2 : &pair_orientations_intrinsic_2;
        r.orientation_index = extrinsic ? &pair_orientation_indices_extrinsic_2 : &pair_orientation_indices_intrinsic_2;
        r.rotate = &turn_halves;
        break;
    case 4:
        r.orientation_compat = extrinsic ? &pair_orientations_extrinsic_4 : &pair_orientations_intrinsic_4;
        r.orientation_index = extrinsic ? &pair_orientation_indices_extrinsic_4 : &pair_orientation_indices_intrinsic_4;
        r.rotate = &turn_quarters;
        break;
    case 6:
        r.orientation_compat = extrinsic ? &pair_orientations_extrinsic_6 : &pair_orientations_intrinsic_6;
        r.orientation_index = extrinsic ? &pair_orientation_indices_extrinsic_6 : &pair_orientation_indices_intrinsic_6;
        r.rotate = &rotate60;
        break;
    default:
        throw std::runtime_error("Unsupported symmetry!");
    }
    if (!need_positions)
        return r;
    switch (posy) {
    case 3:
        r.position_compat = extrinsic ? &pair_positions_extrinsic_3 : &pair_positions_intrinsic_3;
        r.position_index = extrinsic ? &pair_position_indices_extrinsic_3 : &pair_position_indices_intrinsic_3;
        r.round = &grid_round_3;
        break;
    case 4:
        r.position_compat = extrinsic ? &pair_positions_extrinsic_4 : &pair_positions_intrinsic_4;
        r.position_index = extrinsic ? &pair_position_indices_extrinsic_4 : &pair_position_indices_intrinsic_4;
        r.round = &grid_round_4;
        break;
    default:
        throw std::runtime_error("Unsupported symmetry!");
    }
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Optimizer

Optimizer::Optimizer(MultiResolutionHierarchy& hierarchy, bool refresh)
    : hierarchy_(hierarchy), refresh_(refresh), last_update_(Clock::now())
{
    // Started in the body, when the members of this class exist already. A derived constructor may
    // still set the symmetries after this, as the worker reads them only inside a pass; no run may
    // be started before construction ends.
    thread_ = std::thread(&Optimizer::run, this);
}

Optimizer::~Optimizer()
{
    shutdown();
}

// The caller must hold the hierarchy's lock and call notify() afterwards, since the worker reads
// these fields under that lock and may be asleep. Level -1 means the coarsest: with 5 levels the
// run starts at 4. A run from a given level also goes on down to 0.
void Optimizer::start_orientations(int level)
{
    hierarchical_ = level == -1;
    level_ = hierarchical_ ? hierarchy_.levels() - 1 : level;
    // Thaws the field, as a frozen one is smoothed with the rotations stored in the Link records
    // instead of the compatibility rule.
    hierarchy_.frozen_orientation = false;
    pass_ = 0;
    // The run's progress starts again: until the worker's first pass the waiting caller would otherwise
    // report the previous run's end.
    progress_counter_ = 0;
    progress_ = 0.0f;
    orientation_run_ = true;
    position_run_ = false;
    last_update_ = Clock::now();
}

void Optimizer::start_positions(int level)
{
    hierarchical_ = level == -1;
    level_ = hierarchical_ ? hierarchy_.levels() - 1 : level;
    hierarchy_.frozen_position = false;
    pass_ = 0;
    // The run's progress starts again: until the worker's first pass the waiting caller would otherwise
    // report the previous run's end.
    progress_counter_ = 0;
    progress_ = 0.0f;
    position_run_ = true;
    orientation_run_ = false;
    last_update_ = Clock::now();
}

void Optimizer::notify()
{
    condition_.notify_all();
}

void Optimizer::shutdown()
{
    {
        // Changing the flag under the lock keeps the worker from missing the wake-up between
        // testing running_ and falling asleep. The lock must be released before join(), or the
        // worker could not take it to leave.
        std::unique_lock<TicketLock> guard(hierarchy_.lock);
        running_ = false;
    }
    notify();
    if (thread_.joinable())
        thread_.join();
}

// Called from within a pass, after each colour phase. With a total_size of 175 and a coarsest
// level of 25 vertices, six passes add 150 and give 150 / 1050, about 0.14.
void Optimizer::progress_step(std::uint32_t vertices)
{
    progress_counter_ += vertices;
    progress_ = float(double(progress_counter_) / (double(kPassesPerLevel) * double(hierarchy_.total_size)));
}

// Does one pass per turn of the loop. The guard lives for one turn, so the lock is free between
// passes and wait() or shutdown() can step in there.
void Optimizer::run()
{
    MultiResolutionHierarchy& h = hierarchy_;
    const PhaseProgress progress = [this](std::uint32_t n) { progress_step(n); };
    while (true) {
        std::unique_lock<TicketLock> guard(h.lock);
        if (!running_)
            return;
        while ((h.levels() == 0 || (!orientation_run_ && !position_run_)) && running_)
            condition_.wait(guard);
        if (!running_)
            return;

        // A failure must not leave the worker (it would end the process): it ends the run, and the
        // waiting caller finds it in failure().
        try {
            const PassRules rules = select_rules(rosy, posy, extrinsic, position_run_);
            const int p = pass_++;
            if (p == 0 && level_ == h.levels() - 1)
                progress_counter_ = 0;
            // pass_ is already incremented: p runs from 0 to 5, and the pass with p = 5 sees 6
            // here and closes the level.
            const bool level_done = pass_ >= kPassesPerLevel;
            const bool refresh = refresh_ && Clock::now() - last_update_ > std::chrono::milliseconds(500);

            if (orientation_run_) {
                smooth_orientation_level(h, level_, rules.orientation_compat, rules.rotate, progress);
                // A finished level fills just the next finer one, while a refresh goes on to level
                // 0. From level 3 that is level 2 alone, or 2, 1 and 0, in this order because each
                // step reads the level filled before it.
                if (level_ > 0 && (level_done || refresh))
                    for (int i = level_ - 1; i >= (refresh ? 0 : level_ - 1); --i) {
                        const MatrixXf& coarse = h.orientation_field[i + 1];
                        MatrixXf& fine = h.orientation_field[i];
                        const MatrixXf& N = h.normals[i];
                        propagate_down(h, i, [&](std::uint32_t c, std::uint32_t e) {
                            const Vector3f q = coarse.col(c), n = N.col(e);
                            fine.col(e) = q - n * n.dot(q);
                        });
                    }
            }
            if (position_run_) {
                smooth_position_level(h, level_, rules.position_compat, rules.round, progress);
                if (level_ > 0 && (level_done || refresh))
                    for (int i = level_ - 1; i >= (refresh ? 0 : level_ - 1); --i) {
                        const MatrixXf& coarse = h.position_field[i + 1];
                        MatrixXf& fine = h.position_field[i];
                        const MatrixXf& N = h.normals[i];
                        const MatrixXf& V = h.positions[i];
                        propagate_down(h, i, [&](std::uint32_t c, std::uint32_t e) {
                            const Vector3f p = coarse.col(c), n = N.col(e), v = V.col(e);
                            // Drops the origin onto the tangent plane through the child's own
                            // position. With n = (0, 0, 1), v at height 2 and p at height 5, 3 is
                            // subtracted and the origin ends at height 2.
                            fine.col(e) = p - n * n.dot(p - v);
                        });
                    }
            }
            if (level_done) {
                --level_;
                pass_ = 0;
                if (level_ < 0) {
                    // The Link records hold quarter turns only: just 4-symmetric fields are frozen.
                    if (orientation_run_ && !h.frozen_orientation && rosy == 4)
                        freeze_orientations(h, 0, rules.orientation_index);
                    if (position_run_ && !h.frozen_position && rosy == 4)
                        freeze_positions(h, 0, rules.position_index);
                    // The position run starts again at the coarsest level and takes orientations
                    // as input there, so the finished level 0 field is carried back up.
                    if (orientation_run_)
                        h.coarsen_orientation_field(rosy);
                    orientation_run_ = position_run_ = false;
                    notify();
                }
            }
            if (refresh)
                last_update_ = Clock::now();
        } catch (...) {
            // Clearing running_ as well lets wait() return although the run never finished. This
            // worker takes no further runs after a failure, so a new optimizer is needed.
            failure_ = std::current_exception();
            orientation_run_ = position_run_ = false;
            running_ = false;
            notify();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// IMOptimizer

IMOptimizer::IMOptimizer(MultiResolutionHierarchy& hierarchy, bool extrinsic_, UpdateCallback* callback)
    : Optimizer(hierarchy, true), callback_(callback)
{
    // run_field_pipeline passes the same 4 and 4 to the constraint and singularity steps, so these
    // values must change together with those.
    rosy = 4;
    posy = 4;
    extrinsic = extrinsic_;
}

IMOptimizer::~IMOptimizer() = default;

// Blocks until the run ends, the worker fails or the callback aborts. The callback is called with
// the lock held, between passes, so a pass longer than the interval delays it.
void IMOptimizer::wait(int milliseconds)
{
    std::unique_lock<TicketLock> guard(hierarchy_.lock);
    while (running_ && (orientation_run_ || position_run_)) {
        condition_.wait_for(guard, std::chrono::milliseconds(milliseconds));
        if (!callback_)
            continue;
        // While they run, orientations take up the first half of the reported range and positions
        // the second: at a progress of 0.4 they report 0.2 and 0.7.
        callback_->update(orientation_run_ ? 0.5 * progress_ : 0.5 + 0.5 * progress_);
        if (callback_->is_aborted()) {
            // An abort skips the normal end of the run in the worker, so the coarser orientation
            // levels are derived from level 0 here.
            if (orientation_run_)
                hierarchy_.coarsen_orientation_field(rosy);
            orientation_run_ = position_run_ = false;
            // The start functions do not reset this, so an abort during the orientations still
            // counts after the position run.
            aborted_ = true;
            notify();
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Pipeline

namespace {

// Ends the worker and rethrows the failure that ended one of its passes, if any.
void rethrow_failure(IMOptimizer& optimizer)
{
    if (optimizer.failure()) {
        // The worker is joined first, so it no longer runs while the exception unwinds the caller.
        optimizer.shutdown();
        std::rethrow_exception(optimizer.failure());
    }
}

// One run of the orientations or the positions over every level (coarsest first), timed on the console.
void run_levels(MultiResolutionHierarchy& h, IMOptimizer& optimizer, bool orientations)
{
    const auto run_start = Clock::now();
    std::cout << (orientations ? "Optimizing orientation field .. " : "Optimizing position field .. ") << std::flush;
    {
        std::unique_lock<TicketLock> guard(h.lock);
        if (orientations)
            optimizer.start_orientations(-1);
        else
            optimizer.start_positions(-1);
    }
    optimizer.notify();
    optimizer.wait(100);
    rethrow_failure(optimizer);
    std::cout << "done. (took " << format_elapsed(elapsed_ms(run_start), false) << ")" << std::endl;
}

// The position run over every level, then its singularities unless the run was aborted; ends the worker.
// True when not aborted.
bool optimize_positions(MultiResolutionHierarchy& h, IMOptimizer& optimizer, bool extrinsic,
                        UpdateCallback* callback, PositionSingularities& position_singularities)
{
    run_levels(h, optimizer, false);

    // Singularities belong to a finished run: skipped after an abort, computed otherwise (with or without
    // a callback).
    const bool aborted = optimizer.aborted() || (callback && callback->is_aborted());
    // The worker is still alive but has no run set, so the fields hold still while they are read.
    // After an abort the list is left as the caller passed it.
    if (!aborted)
        compute_position_singularities(h, OrientationSingularities(), position_singularities, extrinsic, 4, 4);

    optimizer.shutdown();
    rethrow_failure(optimizer);
    return !aborted;
}

} // namespace

bool run_field_pipeline(MultiResolutionHierarchy& h, bool extrinsic, bool align_to_boundaries,
                        int smoothing_iterations, UpdateCallback* callback, const MeshStats& stats,
                        const std::vector<RTK::FieldConstraint>& constraints, std::unique_ptr<BVH>& bvh,
                        PositionSingularities& position_singularities)
{
    // Without levels the worker would never start a run and the caller would wait for ever.
    if (h.levels() == 0)
        throw std::runtime_error("The mesh has not been prepared for the field computation");
    const auto start = Clock::now();
    if (callback)
        callback->update(0.0);

    bool constrained = false;
    if (align_to_boundaries) {
        h.allocate_constraints();
        constrained = true;
        const MatrixXf& V = h.positions[0];
        // An edge without an opposite lies on the boundary. Edge e starts at corner e % 3 of face
        // e / 3: e = 8 starts at corner 2 of face 2 and leads back to corner 0.
        for (std::uint32_t e = 0; e < std::uint32_t(h.opposite_edge.size()); ++e) {
            if (h.opposite_edge[e] != INVALID)
                continue;
            const std::uint32_t f = e / 3, k = e % 3;
            const std::uint32_t a = h.faces(k, f), b = h.faces((k + 1) % 3, f);
            const Vector3f pa = V.col(a), pb = V.col(b);
            Vector3f d = pb - pa;
            // Negated so that a NaN length is skipped along with a zero one, which would give no
            // direction.
            if (!(d.squaredNorm() > 0.0f))
                continue;
            d /= d.norm();
            // Both ends are pinned to their own positions and aligned with the edge. A vertex
            // shared by two boundary edges keeps the direction of the one visited last.
            h.position_constraints[0].col(a) = pa;
            h.position_constraints[0].col(b) = pb;
            h.orientation_constraints[0].col(b) = d;
            h.orientation_constraints[0].col(a) = d;
            h.orientation_constraint_weights[0][a] = h.orientation_constraint_weights[0][b] = 1.0f;
            h.position_constraint_weights[0][a] = h.position_constraint_weights[0][b] = 1.0f;
        }
    }
    if (!constraints.empty()) {
        if (!constrained)
            h.allocate_constraints();
        h.apply_field_constraints(constraints);
        constrained = true;
    }
    // The runs start at the coarsest level, so constraints set on level 0 must be spread upwards
    // before the optimizer starts one.
    if (constrained)
        h.coarsen_constraints(4, 4);

    // An existing tree is given level 0's matrices without a build here. A new one is made only
    // when smoothing iterations are asked for, so bvh can stay null.
    if (bvh) {
        bvh->set_data(&h.faces, &h.positions[0], &h.normals[0]);
    } else if (smoothing_iterations > 0) {
        AABB box;
        for (int a = 0; a < 3; ++a) {
            box.min[a] = stats.bounds.min()[a];
            box.max[a] = stats.bounds.max()[a];
        }
        // Handed over only once built, so an exception on the way leaves bvh null.
        auto tree = std::make_unique<BVH>(&h.faces, &h.positions[0], &h.normals[0], box);
        tree->build();
        bvh = std::move(tree);
    }

    const auto prepared = Clock::now();
    std::cout << "Preprocessing is done. (total time excluding file I/O: "
              << format_elapsed(double(std::chrono::duration_cast<std::chrono::milliseconds>(prepared - start).count()), false)
              << ")" << std::endl;

    IMOptimizer optimizer(h, extrinsic, callback);
    run_levels(h, optimizer, true);

    OrientationSingularities orientation_singularities;
    list_orientation_singularities(h, orientation_singularities, extrinsic, 4);
    std::cout << "Orientation field has " << orientation_singularities.size() << " singularities." << std::endl;

    optimize_positions(h, optimizer, extrinsic, callback, position_singularities);
    return true;
}

bool rerun_position_field(MultiResolutionHierarchy& h, bool extrinsic, UpdateCallback* callback,
                          PositionSingularities& position_singularities)
{
    if (h.levels() == 0)
        throw std::runtime_error("The mesh has not been prepared for the field computation");
    IMOptimizer optimizer(h, extrinsic, callback);
    // Emptied up front, because optimize_positions does not touch the list after an abort and the
    // previous result would remain.
    position_singularities.clear();
    return optimize_positions(h, optimizer, extrinsic, callback, position_singularities);
}

} // namespace Ostara
