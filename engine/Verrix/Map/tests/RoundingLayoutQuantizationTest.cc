// The quantization of the layouts that the rounding builds inside the map computation (import, curvature
// estimate, cross field, map with target 1000 and tolerance 100), read at the moment the rounding has set
// their integer lengths: equal opposite sides, no negative length, keep-positive edges with a real length
// kept above 0, and type 0 replayed step by step on the layout's (scaled) real lengths, every kept loop
// lowering the sum of squared normalized errors and the replay giving the same lengths back.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"

#include "../../IGM/tests/QuantizationChecks.hh"

#include "MapTestSetup.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What one quantized layout of the rounding showed.
struct QuantizedLayout
{
    int patches = 0;
    double quads = 0.0;
    std::string errors;
    IGM::test::GreedyReplay replay;
};

class RoundingLayoutQuantization : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RoundingLayoutQuantization, TypeZeroKeepsItsPromisesOnTheRoundingsLayout)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path(GetParam()).c_str()).ok());
    Verrix::WorkMeshPtr owner(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(owner.modify());
    ASSERT_TRUE(Verrix::test::compute_cross_field(owner.modify()));

    // The map data is put into the work mesh's slot before the operation checks it out, so that the
    // rounding inside the computation reports its layout.
    ASSERT_EQ(w.map_data, nullptr);
    Verrix::Map::Data* data = new Verrix::Map::Data(w);
    w.map_data = data;
    std::vector<QuantizedLayout> layouts;
    IGM::DifferentialRounding& rounding = data->parametrization().rounding();
    rounding.layout_quantized = [&layouts](IGM::MappedTMesh& _t) {
        QuantizedLayout l;
        l.patches = _t.n_faces();
        l.quads = _t.integer_area();
        l.errors = IGM::test::invariant_errors(_t);
        l.replay = IGM::test::replay_greedy_insertion(_t);
        layouts.push_back(l);
    };
    Verrix::Outcome outcome;
    {
        Verrix::Map::Compute map(owner.modify());
        ASSERT_TRUE(map.prepare().ok());
        ASSERT_TRUE(map.set_target_face_number(1000).ok());
        ASSERT_TRUE(map.set_target_face_number_tolerance(100).ok());
        outcome = map.commit();
        rounding.layout_quantized = nullptr;
    }
    // Whether the commit then succeeds is the end-to-end test's concern; the layout was quantized before
    // any later stage could fail.
    std::printf("%s: commit %s\n", GetParam(), outcome.ok() ? "ok" : outcome.error_message());

    ASSERT_EQ(layouts.size(), 1u);
    const QuantizedLayout& l = layouts.front();
    const IGM::test::GreedyReplay& r = l.replay;
    std::printf("%s: %d patches, %.0f quads; squared error %.3f -> %.3f (first pass) -> %.3f (fill) -> %.3f, "
                "%d loops kept\n",
                GetParam(), l.patches, l.quads, r.start, r.after_first_pass, r.after_fill, r.after_checked_pass,
                r.kept_loops);
    EXPECT_EQ(l.errors, "");
    EXPECT_GT(l.quads, 0.0);
    EXPECT_GT(r.kept_loops, 0);
    EXPECT_EQ(r.kept_without_gain, 0);
    EXPECT_LT(r.after_first_pass, r.start);
    EXPECT_LE(r.after_checked_pass, r.after_fill);
    EXPECT_TRUE(r.same_lengths);
    EXPECT_TRUE(r.checked_pass_fixed);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RoundingLayoutQuantization,
                         ::testing::Values("sphere966", "pipe", "eight", "elephant", "fandisk"));

} // namespace
