// The Ostara engine end to end on small real meshes, driven as the remesh driver drives it.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "remesh_engine.hh"
#include "test_data.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// A failed read is recorded with EXPECT_TRUE, which lets the function go on and return the mesh as
// the reader left it. The fatal ASSERT form contains a bare return and would not compile in a
// function that returns a value.
remesh::TriangleMesh load(const std::string& name)
{
    remesh::TriangleMesh mesh;
    std::string error;
    EXPECT_TRUE(remesh::read_triangle_mesh(testdata::mesh_path(name).string(), mesh, error)) << error;
    return mesh;
}

// Runs the engine with its console lines silenced.
remesh::QuadMesh remesh_quietly(const remesh::TriangleMesh& input, const remesh::RemeshOptions& options)
{
    // Swapping the stream buffer redirects std::cout for the whole process. The old buffer has to
    // go back on both the normal and the throwing path, or std::cout would keep pointing into
    // `sink` after it is destroyed; the rethrow then lets the test framework report the engine's
    // exception.
    std::ostringstream sink;
    std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
    remesh::QuadMesh out;
    try {
        out = remesh::run_ostara(input, options);
    } catch (...) {
        std::cout.rdbuf(console);
        throw;
    }
    std::cout.rdbuf(console);
    return out;
}

// One parameter set: the mesh name handed to load(), and the face count that becomes
// `target_faces` and the centre of the accepted range.
struct Case
{
    const char* mesh;
    int target;
};

class OstaraRemesh : public ::testing::TestWithParam<Case>
{
};

TEST_P(OstaraRemesh, PureQuadModeGivesManifoldQuadsNearTheTarget)
{
    const Case c = GetParam();
    remesh::RemeshOptions options;
    options.target_faces = c.target;
    options.pure_quad = true;
    options.deterministic = true;
    const remesh::QuadMesh out = remesh_quietly(load(c.mesh), options);
    const remesh::MeshStructure s = remesh::measure_structure(out);

    EXPECT_EQ(s.quads, s.faces) << "triangles " << s.triangles << ", degenerate " << s.degenerate_faces;
    // Pure-quad mode may miss the target by 30% either way: for a target of 2000, 1400 to 2600
    // faces pass.
    EXPECT_GE(double(s.faces), 0.7 * c.target);
    EXPECT_LE(double(s.faces), 1.3 * c.target);
    EXPECT_EQ(s.non_manifold_elements(), 0u) << "edges " << s.non_manifold_edges << ", flips "
                                             << s.inconsistent_edges << ", vertices " << s.non_manifold_vertices;
    EXPECT_EQ(s.unused_vertices, 0u);
}

TEST_P(OstaraRemesh, QuadDominantModeGivesManifoldMostlyQuadsNearTheTarget)
{
    const Case c = GetParam();
    remesh::RemeshOptions options;
    options.target_faces = c.target;
    options.pure_quad = false;
    options.deterministic = true;
    const remesh::QuadMesh out = remesh_quietly(load(c.mesh), options);
    const remesh::MeshStructure s = remesh::measure_structure(out);

    EXPECT_EQ(s.degenerate_faces, 0u);
    // Every lattice cell is one face: a quad, or a triangle (and a quad) where the extraction graph has a
    // triangle or a pentagon; --faces counts the output's faces in this mode too.
    EXPECT_GE(double(s.quads), 0.85 * double(s.faces));
    // The range is tighter than in pure-quad mode and counts triangles together with quads: for a
    // target of 2000, 1800 to 2200 faces pass.
    EXPECT_GE(double(s.faces), 0.9 * c.target);
    EXPECT_LE(double(s.faces), 1.1 * c.target);
    EXPECT_EQ(s.non_manifold_elements(), 0u) << "edges " << s.non_manifold_edges << ", flips "
                                             << s.inconsistent_edges << ", vertices " << s.non_manifold_vertices;
}

// Each case runs through both tests above. The mesh name alone is the test name suffix, so a mesh
// can appear only once in this list; names must be unique.
INSTANTIATE_TEST_SUITE_P(RealMeshes, OstaraRemesh,
                         ::testing::Values(Case{"fandisk", 2000}, Case{"elephant", 6000}, Case{"sphere966", 1200},
                                           Case{"knot1", 4000}, Case{"blobby", 2000}),
                         [](const auto& info) { return std::string(info.param.mesh); });

// Closed single-surface meshes on which the extraction leaves floating pieces, fins and pinched
// vertices: pure-quad mode hands back one closed manifold surface of the input's topology.
class OstaraClosedSurface : public ::testing::TestWithParam<Case>
{
};

TEST_P(OstaraClosedSurface, PureQuadOutputIsOneClosedManifoldWithTheInputsEulerCharacteristic)
{
    const Case c = GetParam();
    const remesh::TriangleMesh input = load(c.mesh);
    remesh::QuadMesh as_quads;
    as_quads.vertices.resize(input.vertices.size());
    // measure_structure takes a QuadMesh, so each triangle is passed as a quad with its last
    // corner repeated: (4, 7, 9) becomes (4, 7, 9, 9). The vertices are sized but given no
    // positions, since the Euler characteristic depends on counts and connectivity alone.
    for (const auto& t : input.triangles)
        as_quads.faces.push_back({t[0], t[1], t[2], t[2]});
    const remesh::MeshStructure in = remesh::measure_structure(as_quads);
    remesh::RemeshOptions options;
    options.target_faces = c.target;
    options.pure_quad = true;
    options.deterministic = true;
    const remesh::MeshStructure s = remesh::measure_structure(remesh_quietly(input, options));
    EXPECT_EQ(s.quads, s.faces);
    EXPECT_EQ(s.components, 1u);
    EXPECT_EQ(s.boundary_edges, 0u);
    EXPECT_EQ(s.non_manifold_elements(), 0u) << "edges " << s.non_manifold_edges << ", flips "
                                             << s.inconsistent_edges << ", vertices " << s.non_manifold_vertices;
    // For one closed orientable surface the Euler characteristic is 2 - 2g with g handles, 2 for a
    // sphere and 0 for a torus, so equality means that no handle was lost or added.
    EXPECT_EQ(s.euler_characteristic(), in.euler_characteristic());
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, OstaraClosedSurface,
                         ::testing::Values(Case{"bull", 1000}, Case{"armadillo", 1000}, Case{"armadillo", 5000},
                                           Case{"3torus", 1000}, Case{"homer", 5000}),
                         [](const auto& info) {
                             // The target is part of the name because armadillo is listed twice,
                             // giving armadillo_1000 and armadillo_5000.
                             return std::string(info.param.mesh) + "_" + std::to_string(info.param.target);
                         });

// Returns the exact bytes that write_obj puts on disk. The process id keeps test processes running
// side by side apart, while calls within one process reuse the same path, so the text is read back
// before the next call overwrites it.
std::string obj_text(const remesh::QuadMesh& mesh)
{
    const std::string path = ::testing::TempDir() + "/remesh_deterministic_" + std::to_string(getpid()) + ".obj";
    std::string error;
    EXPECT_TRUE(remesh::write_obj(path, mesh, error)) << error;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OstaraRemeshDeterministic, OneAndEightThreadsGiveIdenticalFiles)
{
    const remesh::TriangleMesh input = load("elephant");
    remesh::RemeshOptions options;
    options.target_faces = 3000;
    options.pure_quad = true;
    options.deterministic = true;
    std::string one, eight;
    {
        // The limit lasts as long as this object. The separate scopes matter because the smallest
        // of several live limits wins: without them the second run would also be held to one
        // thread.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = obj_text(remesh_quietly(input, options));
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
        eight = obj_text(remesh_quietly(input, options));
    }
    // Two empty texts would compare equal, so the first must have content before the comparison
    // means anything.
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == eight) << "outputs differ (" << one.size() << " and " << eight.size() << " bytes)";
}

} // namespace
