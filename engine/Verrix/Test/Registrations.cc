// The load-time registrations of the engine's tuning options, made from this one unit in table order so
// that neither link order nor dropped archive members can change them, and the variables themselves.
#include "Verrix/Test/Registrations.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Track.hh"
#include "Verrix/Test/Args.hh"
#include "Verrix/Test/Options.hh"

namespace Options {

// The flags and numbers below have constant initialisers, so they hold their defaults before any
// constructor in the program runs. A default changed here takes effect for every algorithm that
// reads the variable directly. Keep the type equal to the extern in Options.hh, since that header
// is included here and a mismatch will not compile.
bool disable_ovra_tracking = false;
bool directions_disable_curvature = false;
bool disable_export_t_spline = false;
bool map_ffhr = false;
bool map_ffr = false;
bool map_fft = false;
int map_force_uniform_tfn = 0;
bool child_process = false;
double Tavis_solver_time_limit = 0.0;
bool report_zero_distance = false;
int coarse_mesh_density = 1;
double ffr_bad_triangle_threshold = 1e-11;
// One of four flags that start as true, with rqme_reverse_collapse_directions,
// ffr_compute_with_log_barrier and ffhr_allow_role_reversed_uncollapses. For these, registering
// the option changes nothing by itself; the value has to be set to false to switch the behaviour
// off.
bool ffr_improve_patches = true;
bool map_ff_energy_miq_plus = false;
bool ffhr_collapse_update = false;
bool rqme_reverse_collapse_directions = true;
double length_width_tradeoff_factor = 100.0;
double ffhr_decimation_max_curvature_change = 0.5;
bool ffhr_disable_undecimation = false;
bool ffhr_gaussian_curvature_priority = false;
int ffhr_max_decimation_level = 999;
bool ffhr_recompute_cross_field = false;
bool ffr_compute_with_anti_flip_constraints = false;
bool ffr_compute_with_infeasible_start = false;
bool ffr_compute_with_ipopt = false;
bool ffr_compute_with_ipopt_lbfgs = false;
bool ffr_compute_with_lazy_anti_flip_constraints = false;
bool ffr_compute_with_log_barrier = true;
double ffr_compute_with_miq_weight = 1.0;
bool ffr_compute_with_spline_barrier = false;
double ffr_convergence_eps = 100.0;
bool ffr_disable_integer_constraints = false;
bool ffr_expect_flips = false;
bool ffr_improve_bad_uvs = false;
int ffr_max_iters = 200;
bool ffr_miq_plus = false;
double ffr_spline_barrier_support = 0.4;
bool ffr_symmetric_dirichlet_energy = false;
bool map_test_rotations = false;
bool map_test_scales = false;
bool tmesh_simplify_checks = false;
bool fft_use_alternative_separation_test = false;
bool ffhr_allow_role_reversed_uncollapses = true;
int ffhr_uncollapse_max_local_relaxation_iters = 0;
double fft_motorcycle_start_snap_tolerance = 0.1;
bool newton_convergence_test = false;
// The default is -1 rather than 0, so code that tests this as a truth value would see it as set.
// Compare it with a number instead.
int time_level = -1;
// Unlike the numbers above, this string may be built by a constructor at load. It therefore has to
// stay above load_time_registrations, which passes it to add_option.
std::string time_report_file = "timings.txt";

} // namespace Options

namespace Test {

// Hands each variable to Args together with its name, in the order of the definitions above. The
// constructor below calls it once while the library loads; a further call would pass every name to
// add_option a second time. A new option goes in at the same position in all three lists, so that
// they can still be compared line by line.
void register_options()
{
    // The name is a separate string literal, not derived from the variable. Renaming a variable
    // leaves the registered name as it was, and a misspelt literal still compiles, so both have to
    // be changed together.
    Test::Args::add_option(Options::disable_ovra_tracking, "disable_ovra_tracking");
    Test::Args::add_option(Options::directions_disable_curvature, "directions_disable_curvature");
    Test::Args::add_option(Options::disable_export_t_spline, "disable_export_t_spline");
    Test::Args::add_option(Options::map_ffhr, "map_ffhr");
    Test::Args::add_option(Options::map_ffr, "map_ffr");
    Test::Args::add_option(Options::map_fft, "map_fft");
    // The variable's own type, here int, reaches add_option, which is also called with bool,
    // double and std::string. An option of another type needs add_option to accept that type.
    Test::Args::add_option(Options::map_force_uniform_tfn, "map_force_uniform_tfn");
    Test::Args::add_option(Options::child_process, "child_process");
    Test::Args::add_option(Options::Tavis_solver_time_limit, "Tavis_solver_time_limit");
    Test::Args::add_option(Options::report_zero_distance, "report_zero_distance");
    Test::Args::add_option(Options::coarse_mesh_density, "coarse_mesh_density");
    Test::Args::add_option(Options::ffr_bad_triangle_threshold, "ffr_bad_triangle_threshold");
    Test::Args::add_option(Options::ffr_improve_patches, "ffr_improve_patches");
    Test::Args::add_option(Options::map_ff_energy_miq_plus, "map_ff_energy_miq_plus");
    Test::Args::add_option(Options::ffhr_collapse_update, "ffhr_collapse_update");
    Test::Args::add_option(Options::rqme_reverse_collapse_directions, "rqme_reverse_collapse_directions");
    Test::Args::add_option(Options::length_width_tradeoff_factor, "length_width_tradeoff_factor");
    Test::Args::add_option(Options::ffhr_decimation_max_curvature_change, "ffhr_decimation_max_curvature_change");
    Test::Args::add_option(Options::ffhr_disable_undecimation, "ffhr_disable_undecimation");
    Test::Args::add_option(Options::ffhr_gaussian_curvature_priority, "ffhr_gaussian_curvature_priority");
    Test::Args::add_option(Options::ffhr_max_decimation_level, "ffhr_max_decimation_level");
    Test::Args::add_option(Options::ffhr_recompute_cross_field, "ffhr_recompute_cross_field");
    Test::Args::add_option(Options::ffr_compute_with_anti_flip_constraints, "ffr_compute_with_anti_flip_constraints");
    Test::Args::add_option(Options::ffr_compute_with_infeasible_start, "ffr_compute_with_infeasible_start");
    Test::Args::add_option(Options::ffr_compute_with_ipopt, "ffr_compute_with_ipopt");
    Test::Args::add_option(Options::ffr_compute_with_ipopt_lbfgs, "ffr_compute_with_ipopt_lbfgs");
    Test::Args::add_option(Options::ffr_compute_with_lazy_anti_flip_constraints, "ffr_compute_with_lazy_anti_flip_constraints");
    Test::Args::add_option(Options::ffr_compute_with_log_barrier, "ffr_compute_with_log_barrier");
    Test::Args::add_option(Options::ffr_compute_with_miq_weight, "ffr_compute_with_miq_weight");
    Test::Args::add_option(Options::ffr_compute_with_spline_barrier, "ffr_compute_with_spline_barrier");
    Test::Args::add_option(Options::ffr_convergence_eps, "ffr_convergence_eps");
    Test::Args::add_option(Options::ffr_disable_integer_constraints, "ffr_disable_integer_constraints");
    Test::Args::add_option(Options::ffr_expect_flips, "ffr_expect_flips");
    Test::Args::add_option(Options::ffr_improve_bad_uvs, "ffr_improve_bad_uvs");
    Test::Args::add_option(Options::ffr_max_iters, "ffr_max_iters");
    Test::Args::add_option(Options::ffr_miq_plus, "ffr_miq_plus");
    Test::Args::add_option(Options::ffr_spline_barrier_support, "ffr_spline_barrier_support");
    Test::Args::add_option(Options::ffr_symmetric_dirichlet_energy, "ffr_symmetric_dirichlet_energy");
    Test::Args::add_option(Options::map_test_rotations, "map_test_rotations");
    Test::Args::add_option(Options::map_test_scales, "map_test_scales");
    Test::Args::add_option(Options::tmesh_simplify_checks, "tmesh_simplify_checks");
    Test::Args::add_option(Options::fft_use_alternative_separation_test, "fft_use_alternative_separation_test");
    Test::Args::add_option(Options::ffhr_allow_role_reversed_uncollapses, "ffhr_allow_role_reversed_uncollapses");
    Test::Args::add_option(Options::ffhr_uncollapse_max_local_relaxation_iters, "ffhr_uncollapse_max_local_relaxation_iters");
    Test::Args::add_option(Options::fft_motorcycle_start_snap_tolerance, "fft_motorcycle_start_snap_tolerance");
    Test::Args::add_option(Options::newton_convergence_test, "newton_convergence_test");
    Test::Args::add_option(Options::time_level, "time_level");
    Test::Args::add_option(Options::time_report_file, "time_report_file");
}

namespace {

// Runs the registrations while the library loads, after every variable of this unit has its default.
struct LoadTimeRegistrations
{
    // C++ leaves open the order in which different units initialise their namespace-scope objects,
    // so objects elsewhere may not be constructed yet when this runs. Anything called from here
    // has to work in that state. An exception that escapes the constructor ends the process
    // through std::terminate.
    LoadTimeRegistrations()
    {
        // Comes first, so the options are registered before the progress objects are requested and
        // before the environment can switch the journal on.
        register_options();
        // Links the stage nodes below "Root" in pipeline order before anything else can ask for them.
        Progress::root_node();
        // The progress reporter and its checksum "Progress::Track::run()".
        Progress::Track::instance();
        // Follows the progress calls, so this object does not turn the journal on until the root
        // node and the tracker have been requested.
        switch_journal_from_environment();
        std::string progress_lines;
        Base::get_environment("JOURNAL_PROGRESS_REPORT", progress_lines);
        // The comparison is exact and case-sensitive: "YES" gives true, while "yes", "1" or an
        // empty string gives false. The setter is called either way, so this line also decides the
        // off state.
        Progress::Track::set_journal_progress(progress_lines == "YES");
    }

    // VERRIX_JOURNAL_BASE, when set (even to an empty value), becomes the journal base path and switches
    // the journal on.
    static void switch_journal_from_environment()
    {
        std::string base_path;
        // The return value decides here, not the text, which is how a variable set to nothing
        // still gets past this point. When the variable is unset, the function leaves the journal
        // configuration untouched.
        if (!Base::get_environment("VERRIX_JOURNAL_BASE", base_path))
            return;
        // The path is set before the journal is switched on, so it is never enabled from here with
        // an earlier base path. The pointer from c_str() is valid only until base_path is
        // destroyed at the end of this function.
        Verrix::Journal::Config::set_base_path(base_path.c_str());
        Verrix::Journal::Config::set_on(true);
    }
};

// Constructing this object is what triggers the registrations; nothing reads it afterwards.
// Objects within one unit are initialised from top to bottom, so it must stay below the option
// definitions: moved above them, it could register time_report_file before that string exists.
const LoadTimeRegistrations load_time_registrations;

} // namespace

} // namespace Test
