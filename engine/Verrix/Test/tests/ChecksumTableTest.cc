// The named checksums registered when the library loads.
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumTable.hh"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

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
        ASSERT_NE(found, ::Test::Checksum::registry().end()) << name;
        EXPECT_EQ(found->second->level(), level) << name;
    }
    // The MSJ statistics register their six numbers beside the two objects themselves.
    int engine_objects = 0;
    for (const auto& [name, object] : ::Test::Checksum::registry())
        engine_objects += expected.count(name);
    EXPECT_EQ(engine_objects, static_cast<int>(expected.size()));
}

TEST(ChecksumTable, ConditionsMatchAcrossSourceLinesAndCountTotals)
{
    auto& condition = ::Test::Checksum::condition();
    EXPECT_EQ(condition.compare_values("mesh closed checked @ [f() in a.cc:10]", "mesh closed checked @ [f() in a.cc:99]").code,
              ::Test::Checksum::EQUAL);
    EXPECT_NE(condition.compare_values("mesh closed checked @ [f() in a.cc:10]", "mesh open checked @ [f() in a.cc:10]").code,
              ::Test::Checksum::EQUAL);
    const auto total = condition.total();
    const auto failed = condition.failed();
    condition.record("first", Base::CodeLink {"f", "a.cc", 1}, true);
    condition.record("second", Base::CodeLink {"f", "a.cc", 2}, false);
    EXPECT_EQ(condition.total(), total + 2);
    EXPECT_EQ(condition.failed(), failed + 1);
}

} // namespace
