// A vertex insertion whose UV trace fails: IGM::Error 1, and inside a test environment the mesh is kept as
// "Debug/failed_trace_mesh.om" in the test's output folder. Runs in an executable of its own: the test
// environment changes the working folder and redirects standard output for the rest of the process.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Test/Environment.hh"

#include "SimplificationFixtures.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <gtest/gtest.h>

#include <filesystem>

namespace IGM {
namespace {

namespace fs = std::filesystem;

// Inserts a point far outside the patch square (the trace leaves the mesh); returns the face the trace
// started from, or -1 when the insertion did not fail with IGM::Error 1.
int fail_one_insertion(test::GridLayout& _g)
{
    test::Simplifier run(_g);
    const int h = _g.halfedge(0, 1);
    const int f0 = _g.mesh.face_handle(HH(_g.t->path(h).front())).idx();
    try {
        run.s.insert_vertices_at_uvs(h, {{2.0, 0.5}});
    } catch (const Error& e) {
        return e.code == 1 ? f0 : -1;
    }
    return -1;
}

test::GridLayout rectangle() { return test::make_grid_layout(4, 2, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {{{0, 1, 2, 3}}}); }

TEST(FailedTrace, OutsideATestEnvironmentNothingIsWritten)
{
    test::GridLayout g = rectangle();
    const fs::path debug = fs::current_path() / "Debug" / "failed_trace_mesh.om";
    std::error_code ec;
    fs::remove(debug, ec);
    const int f0 = fail_one_insertion(g);
    ASSERT_GE(f0, 0);
    EXPECT_TRUE(g.mesh.status(FH(f0)).selected());
    EXPECT_FALSE(fs::exists(debug));
}

TEST(FailedTrace, InsideATestEnvironmentTheMeshIsKept)
{
    ::Test::set_current_test_name("engine/Verrix/IGM/tests/Layout/FailedTraceTest.cc");
    ::Test::Environment environment(-1, 0);
    const fs::path debug = fs::path(::Test::current_test_output_dir()) / "Debug" / "failed_trace_mesh.om";
    std::error_code ec;
    fs::remove_all(debug.parent_path(), ec);

    test::GridLayout g = rectangle();
    UVAccessor uv(g.mesh, "IGM:uv");
    const Vec2 before = uv.uv_value(g.mesh.halfedge_handle(FH(0)));
    const int f0 = fail_one_insertion(g);
    ASSERT_GE(f0, 0);
    ASSERT_TRUE(fs::exists(debug));
    // The caller's parametrization is not overwritten by the working UVs written into the file.
    EXPECT_EQ(uv.uv_value(g.mesh.halfedge_handle(FH(0))), before);

    TriMesh kept;
    make_status(kept);
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Status);
    ASSERT_TRUE(OpenMesh::IO::read_mesh(kept, debug.string(), options));
    EXPECT_EQ(kept.n_faces(), g.mesh.n_faces());
    EXPECT_TRUE(kept.status(FH(f0)).selected());
}

} // namespace
} // namespace IGM
