// The named checksums registered when the library loads.
#include "Verrix/Test/Args.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumTable.hh"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Holds the names and levels together, because reports are matched by name and a level decides
// which runs record a checksum. Renaming an entry or moving it to another level must be followed
// here. The numbers are those of the level words: 1 stable, 2 prime, 3 all.
TEST(ChecksumTable, EveryNamedChecksumIsRegisteredWithItsLevel)
{
    const std::map<std::string, int> expected {
        {"CrossFieldData::force_curve_regularity()-constrained_vertex#", 1},
        {"CrossFieldData::reset_sharp_vertices()-sharp_vertex#", 3},
        {"Export::QuadMesh::SymmetryBuild-failures", 1},
        {"Export::QuadMesh::save()-file", 2},
        {"Export::QuadMesh::extract()-output-face-hash", 2},
        {"Export::QuadMesh::extract()-spiral#", 2},
        {"Export::QuadMesh::extract()-valence-histogram-boundary", 3},
        {"Export::QuadMesh::extract()-valence-histogram-interior", 3},
        {"Export::QuadMesh::extract()-output-vertex-hash", 2},
        {"Export::TSpline::build-mirror-symmetry", 1},
        {"Export::TSpline::save()-file", 2},
        {"FeatureGraph::build()-arc#", 3},
        {"Import::TriangleMesh::setup()-input-triangle-hash", 2},
        {"Import::TriangleMesh::setup()-input-vertex-hash", 2},
        {"SmoothMap::compute()-base_complex_face#", 3},
        {"SmoothMap::compute()-MSJ_Statistic-after-smooth", 3},
        {"SmoothMap::compute()-MSJ_Statistic-prior-smooth", 3},
        {"residuum_norm", 3},
        {"collapse_number", 1},
        {"map_collapse_number", 1},
        {"map_uncollapse_number", 1},
        {"TSpline::Buid()-approximation-final-boundary-end-gap-tol-ratio", 3},
        {"TSpline::Buid()-approximation-final-interior-gap-tol-ratio", 3},
        {"Export::TSpline::approximate-symmetry-build", 2},
        {"Export::TSpline::NURBS-crease#", 2},
        {"Export::TSpline::subdivision-crease#", 2},
        {"FFR::decimated-mesh-complexity-increase", 3},
        {"DifferentialRounding::per_patch_parametrization()-min_angle", 3},
        {"QuadMeshExtractor::extract()-error#", 3},
        {"QuadMeshExtractor::extract()-quad#", 3},
        {"DifferentialRounding::spanning-tree", 2},
        {"Progress::Track::run()", 2},
        {"Condition", 1},
        {"Completion", 1},
        {"Outcome", 1},
    };
    for (const auto& [name, level] : expected) {
        const auto found = ::Test::Checksum::registry().find(name);
        // An assertion and not an expectation, since the next line dereferences the iterator.
        ASSERT_NE(found, ::Test::Checksum::registry().end()) << name;
        EXPECT_EQ(found->second->level(), level) << name;
    }
    // The MSJ statistics register their six numbers beside the two objects themselves.
    int engine_objects = 0;
    // count() gives 1 for a listed name and 0 for another, so the sum is the number of listed
    // names found in the registry. Registered names outside the table add nothing and do not fail
    // the test; a new checksum has to be added to the table by hand to be covered.
    for (const auto& [name, object] : ::Test::Checksum::registry())
        engine_objects += expected.count(name);
    EXPECT_EQ(engine_objects, static_cast<int>(expected.size()));
}

TEST(Registrations, TogglesInTableOrder)
{
    // With the 15 bound options (tested beside the parser) these are the 48 tuning options.
    const std::vector<std::string> expected {
        "disable_ovra_tracking", "directions_disable_curvature", "disable_export_t_spline", "map_ffhr", "map_ffr",
        "map_fft", "child_process", "report_zero_distance", "ffr_improve_patches", "map_ff_energy_miq_plus",
        "ffhr_collapse_update", "rqme_reverse_collapse_directions", "ffhr_disable_undecimation",
        "ffhr_gaussian_curvature_priority", "ffhr_recompute_cross_field", "ffr_compute_with_anti_flip_constraints",
        "ffr_compute_with_infeasible_start", "ffr_compute_with_ipopt", "ffr_compute_with_ipopt_lbfgs",
        "ffr_compute_with_lazy_anti_flip_constraints", "ffr_compute_with_log_barrier",
        "ffr_compute_with_spline_barrier", "ffr_disable_integer_constraints", "ffr_expect_flips",
        "ffr_improve_bad_uvs", "ffr_miq_plus", "ffr_symmetric_dirichlet_energy", "map_test_rotations",
        "map_test_scales", "tmesh_simplify_checks", "fft_use_alternative_separation_test",
        "ffhr_allow_role_reversed_uncollapses", "newton_convergence_test"};
    // The lists are compared whole, so a missing, additional or moved toggle group fails. The
    // parser's registry test checks only the number of groups and the first and last name; a
    // change in the table has to be carried over to both.
    std::vector<std::string> names;
    for (const auto& group : ::Test::Args::toggle_groups())
        names.push_back(group->name);
    EXPECT_EQ(names, expected);
}

// A condition's text includes the place it was recorded. The comparison must ignore that place, or
// every edit that moves a line would look like a changed condition, but must still see a change in
// the wording. The first pair differs only in the line, 10 against 99; the second has the same
// place and another wording.
TEST(ChecksumTable, ConditionsMatchAcrossSourceLinesAndCountTotals)
{
    auto& condition = ::Test::Checksum::condition();
    EXPECT_EQ(condition.compare_values("mesh closed checked @ [f() in a.cc:10]", "mesh closed checked @ [f() in a.cc:99]").code,
              ::Test::Checksum::EQUAL);
    EXPECT_NE(condition.compare_values("mesh closed checked @ [f() in a.cc:10]", "mesh open checked @ [f() in a.cc:10]").code,
              ::Test::Checksum::EQUAL);
    // The condition object is shared by the whole process and may already hold counts, so the
    // totals are copied first and only the growth is checked.
    const auto total = condition.total();
    const auto failed = condition.failed();
    condition.record("first", Base::CodeLink {"f", "a.cc", 1}, true);
    // A failed condition is recorded and execution goes on; nothing is thrown. It adds to both
    // counters, while the one that held adds only to the total, hence plus 2 and plus 1 below.
    condition.record("second", Base::CodeLink {"f", "a.cc", 2}, false);
    EXPECT_EQ(condition.total(), total + 2);
    EXPECT_EQ(condition.failed(), failed + 1);
}

} // namespace
