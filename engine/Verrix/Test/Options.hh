// The engine's registered tuning options: plain process-wide variables, each initialised to its default
// and registered under its own name at load (Test::Args). Algorithms read them directly.
#pragma once

#include <string>

namespace Options {

// An option lives in three places: the extern here, the definition with its default and the
// add_option call, both in Registrations.cc. An extern without a definition compiles but fails to
// link once the variable is used. All three lists run in the same order. Nothing here synchronises
// access, so writing an option while another thread reads it is a data race.
extern bool disable_ovra_tracking;
extern bool directions_disable_curvature;
extern bool disable_export_t_spline;
extern bool map_ffhr;
extern bool map_ffr;
extern bool map_fft;
extern int map_force_uniform_tfn;
extern bool child_process;
extern double Tavis_solver_time_limit;
extern bool report_zero_distance;
extern int coarse_mesh_density;
extern double ffr_bad_triangle_threshold;
extern bool ffr_improve_patches;
extern bool map_ff_energy_miq_plus;
extern bool ffhr_collapse_update;
extern bool rqme_reverse_collapse_directions;
extern double length_width_tradeoff_factor;
extern double ffhr_decimation_max_curvature_change;
extern bool ffhr_disable_undecimation;
extern bool ffhr_gaussian_curvature_priority;
extern int ffhr_max_decimation_level;
extern bool ffhr_recompute_cross_field;
// The ffr_compute_with switches are separate variables, and nothing here makes one exclude
// another. Of the flags among them only ffr_compute_with_log_barrier starts as true, so turning on
// a second one does not turn that one off.
extern bool ffr_compute_with_anti_flip_constraints;
extern bool ffr_compute_with_infeasible_start;
extern bool ffr_compute_with_ipopt;
extern bool ffr_compute_with_ipopt_lbfgs;
extern bool ffr_compute_with_lazy_anti_flip_constraints;
extern bool ffr_compute_with_log_barrier;
extern double ffr_compute_with_miq_weight;
extern bool ffr_compute_with_spline_barrier;
extern double ffr_convergence_eps;
extern bool ffr_disable_integer_constraints;
extern bool ffr_expect_flips;
extern bool ffr_improve_bad_uvs;
extern int ffr_max_iters;
extern bool ffr_miq_plus;
extern double ffr_spline_barrier_support;
extern bool ffr_symmetric_dirichlet_energy;
extern bool map_test_rotations;
extern bool map_test_scales;
extern bool tmesh_simplify_checks;
extern bool fft_use_alternative_separation_test;
extern bool ffhr_allow_role_reversed_uncollapses;
extern int ffhr_uncollapse_max_local_relaxation_iters;
extern double fft_motorcycle_start_snap_tolerance;
extern bool newton_convergence_test;
extern int time_level;
// A std::string may need its constructor to run during load, so a static initialiser in another
// unit must not count on its value.
extern std::string time_report_file;

} // namespace Options
