// The Verrix engine as the remesh driver runs it through its adapter, in this process (the library through
// libVerrix15.so only): the stages it reports to the driver's progress line and times for the benchmark, up
// to the adapter call that ends the run.
#include "mesh_io.hh"
#include "remesh_engine.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Reported
{
    std::vector<std::string> started; // stages as the progress callback first hears of them
    std::vector<std::string> timed;   // stages as their times arrive
    std::vector<std::string> cpu_timed; // stages as their CPU times arrive
    std::vector<double> cpu_seconds;
    std::string failed_call;          // empty when the run succeeded
};

Reported run(const remesh::TriangleMesh& input)
{
    Reported r;
    remesh::RemeshOptions options;
    options.target_faces = 1000;
    options.progress = [&r](const char* stage, double) {
        if (r.started.empty() || r.started.back() != stage)
            r.started.push_back(stage);
    };
    options.stage_time = [&r](const char* stage, double seconds) {
        EXPECT_GE(seconds, 0.0) << stage;
        r.timed.push_back(stage);
    };
    options.stage_cpu_time = [&r](const char* stage, double seconds) {
        EXPECT_GE(seconds, 0.0) << stage;
        EXPECT_EQ(r.timed.empty() ? std::string() : r.timed.back(), stage) << "CPU time told before the wall time";
        r.cpu_timed.push_back(stage);
        r.cpu_seconds.push_back(seconds);
    };
    try {
        const remesh::QuadMesh out = remesh::run_verrix(input, options);
        EXPECT_FALSE(out.faces.empty());
    } catch (const remesh::EngineCallFailure& e) {
        r.failed_call = e.call();
        EXPECT_EQ(std::string(e.what()).rfind("verrix: " + e.call() + " failed with error " + std::to_string(e.error()) + ": ", 0), 0u)
            << e.what();
    }
    return r;
}

// The stages a run goes through up to the one its failing call belongs to (all three on success).
std::vector<std::string> stages_until(const std::string& failed_call)
{
    const std::vector<std::pair<std::string, std::string>> stage_of = {
        {"set_input_mesh", "import"}, {"compute_cross_field", "fields"}, {"compute_quads", "quads"}};
    std::vector<std::string> all = {"import", "fields", "quads"};
    if (failed_call.empty())
        return all;
    for (const auto& [prefix, stage] : stage_of)
        if (failed_call.rfind(prefix, 0) == 0)
            return std::vector<std::string>(all.begin(), std::find(all.begin(), all.end(), stage) + 1);
    ADD_FAILURE() << "a call of no stage: " << failed_call;
    return {};
}

TEST(VerrixEngine, ReportsAndTimesEveryStageUpToTheCallThatEndsTheRun)
{
    remesh::TriangleMesh two_pieces;
    two_pieces.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}};
    two_pieces.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {4, 6, 5}, {4, 5, 7}, {5, 6, 7}, {6, 4, 7}};
    remesh::TriangleMesh sphere;
    std::string error;
    ASSERT_TRUE(remesh::read_triangle_mesh(testdata::mesh_path("sphere966").string(), sphere, error)) << error;

    const Reported refused = run(two_pieces);
    EXPECT_EQ(refused.failed_call, "set_input_mesh");
    EXPECT_EQ(refused.started, std::vector<std::string>{"import"});
    EXPECT_EQ(refused.timed, std::vector<std::string>{"import"});
    EXPECT_EQ(refused.cpu_timed, refused.timed);

    // The whole road: it runs through the fields at least, and the stages follow the call it ended at.
    const Reported whole = run(sphere);
    EXPECT_TRUE(whole.failed_call.empty() || whole.failed_call == "compute_quads")
        << whole.failed_call;
    EXPECT_EQ(whole.started, stages_until(whole.failed_call));
    EXPECT_EQ(whole.timed, stages_until(whole.failed_call));
    EXPECT_EQ(whole.cpu_timed, whole.timed);
    // The cross field of sphere966 is real work: its stage has CPU time to show.
    ASSERT_GE(whole.cpu_seconds.size(), 2u);
    EXPECT_GT(whole.cpu_seconds[1], 0.0);
}

} // namespace
