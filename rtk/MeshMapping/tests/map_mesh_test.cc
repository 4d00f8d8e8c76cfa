/*
 * Checks MeshMapper, which carries the vertices of a source mesh onto the surface of a destination
 * mesh. Constructing a mapper does the whole computation: it finds the start positions, then runs
 * the flattening and 3D iterations asked for. The tests then read src_positions(), mapped_points()
 * or the mesh written by apply(). The iteration counts, the constrained count and the tolerance
 * passed to the constructor pick the behaviour under test. Messages are caught with a recorder and
 * polling with a counting interrupter, so both must exist before the mapper they observe.
 */
#include "MeshMapping/map_mesh.hh"

#include "Foundation/interrupter.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using RTK::GePoint3;
using RTK::MeshMapper;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;

// Loads an OFF file whose header may be preceded by comment lines.
MeshTopology load_off_with_comments(const std::string& name)
{
    std::ifstream in(testdata::mesh_path(name));
    std::stringstream cleaned;
    std::string line;
    // Blank lines and lines starting with '#' are dropped wherever they occur, not just before the
    // header. getline strips the newline, so it is put back for the parser.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            cleaned << line << '\n';
    return rtk_test::read_off(cleaned, name);
}

// Uses only the value returned by find_closest_point; face, sub, q, n and uv are there because the
// call needs somewhere to write its other results.
double distance_to_surface(const MeshTopology& mesh, const GePoint3<float>& p)
{
    int face = -1, sub = -1;
    GePoint3<float> q, n;
    float uv[2];
    return mesh.find_closest_point(p, 0.0, face, sub, q, n, uv);
}

// Gives the size of a mesh as one length, so that a distance limit can be stated relative to it.
double bounding_diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return (hi - lo).length();
}

// Counts is_interrupted() calls once armed and answers true from a given call on.
class CountingInterrupter : public RTK::Interrupter
{
public:
    // While unarmed, a call answers false and leaves the count alone. Once armed, the call is
    // counted before the comparison: with interrupt_at = 2 the first call answers false, the
    // second and later ones true.
    bool is_interrupted() override
    {
        if (!armed)
            return false;
        ++calls;
        return calls >= interrupt_at;
    }
    // Starts off so that a test can construct a mapper first and count only the polls made
    // afterwards.
    bool armed = false;
    int calls = 0;
    // The default is far above the number of polls expected here, so an armed interrupter only
    // counts until a test lowers it.
    int interrupt_at = 1 << 30;
};

TEST(MeshMapper, WithoutStagesEveryVertexKeepsItsClosestPoint)
{
    // Cases: no iterations with free vertices; every vertex constrained without a tolerance (no stage runs
    // even with iterations asked for).
    MeshTopology dst;
    dst.add_sphere(GePoint3<float>(0, 0, 0), 1.0, 1.0, 1.0, 16, true);
    MeshTopology src;
    src.add_sphere(GePoint3<float>(0.05f, 0, 0), 1.2, 1.1, 0.9, 6, false);
    struct Case
    {
        int iterations_2d, iterations_3d, constrained;
    };
    // The third case asks for three more constrained vertices than the source has; it must behave
    // just like constraining all of them.
    for (const Case& c : {Case{0, 0, 5}, Case{10, 10, src.num_vertices()}, Case{10, 10, src.num_vertices() + 3}}) {
        MeshMapper mapper(src, dst, false, c.iterations_2d, c.iterations_3d, c.constrained, 0.0, nullptr, false);
        MeshTopology out;
        ASSERT_TRUE(mapper.apply(out));
        ASSERT_EQ(out.num_vertices(), src.num_vertices());
        ASSERT_EQ(out.num_faces(), src.num_faces());
        const MeshTopology tri = dst.triangulated();
        for (int v = 0; v < src.num_vertices(); ++v) {
            // The closest triangle is looked up in the mapper's own destination mesh, because the
            // face numbers in src_positions() refer to that one. The comparisons are exact, so
            // apply() must evaluate a position the same way as position(tri).
            const TriangleInterpolant expected = RTK::closest_triangle_interpolant(mapper.dst_topo(), src.vertex(v));
            EXPECT_EQ(mapper.src_positions()[std::size_t(v)], expected) << v;
            EXPECT_EQ(out.vertex(v), expected.position(tri));
        }
        for (int f = 0; f < src.num_faces(); ++f)
            EXPECT_EQ(out.face(f), src.face(f));
    }
}

TEST(MeshMapper, ApplyPollsTheInterrupterEveryThousandVertices)
{
    MeshTopology dst = rtk_test::make_grid(2, 2, true);
    // 1001 vertices on a line above the grid, no faces.
    MeshTopology src;
    for (int i = 0; i < 1001; ++i)
        src.add_vertex(GePoint3<float>(float(i) / 1000.0f, 0.5f, 1.0f));
    CountingInterrupter interrupter;
    MeshMapper mapper(src, dst, false, 0, 0, 1001, 0.0, &interrupter, false);
    // Armed only after construction, so the count below holds the polls of apply() alone.
    interrupter.armed = true;
    MeshTopology out;
    EXPECT_TRUE(mapper.apply(out));
    EXPECT_EQ(interrupter.calls, 2); // after vertices 0 and 1000; no face
    // Without this reset the count would go on from 2, and the first poll of the next run would
    // already reach interrupt_at.
    interrupter.calls = 0;
    interrupter.interrupt_at = 2;
    // The second poll, at vertex 1000, answers true. That is the last vertex, so the output
    // already holds all 1001 although apply() reports failure.
    EXPECT_FALSE(mapper.apply(out));
    EXPECT_EQ(out.num_vertices(), 1001);
}

TEST(MeshMapper, InterruptedConstructionStopsEarly)
{
    MeshTopology dst;
    dst.add_sphere(GePoint3<float>(0, 0, 0), 1.0, 1.0, 1.0, 12, true);
    CountingInterrupter interrupter;
    interrupter.armed = true;
    // The very first poll answers true. The constructor must then give up without polling again,
    // and it leaves src_positions() empty, which is how a caller can tell.
    interrupter.interrupt_at = 1;
    MeshMapper mapper(dst, dst, false, 10, 10, 1, 0.0, &interrupter, false);
    EXPECT_TRUE(mapper.src_positions().empty());
    EXPECT_EQ(interrupter.calls, 1);
}

TEST(MeshMapper, VertexEmbeddingReusesCornersAndSplitsTriangles)
{
    // Source: two triangles of a unit square. Destination: a small mesh whose vertices are the square's
    // corner 0 (on a source corner), one point strictly inside each source triangle and corner 2.
    const MeshTopology src = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    const MeshTopology dst =
        rtk_test::make_mesh({{0, 0, 0}, {0.7f, 0.2f, 0}, {1, 1, 0}, {0.2f, 0.6f, 0}}, {{0, 1, 2}, {0, 2, 3}});
    rtk_test::MessageRecorder recorder;
    // A constrained count of 0 selects the embedding: the destination vertices are cut into the
    // source mesh, and the vertices matched to them become the constrained ones.
    MeshMapper mapper(src, dst, false, 0, 0, 0, 0.0, nullptr, false);
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    const MeshTopology& cut = mapper.src_topo();
    ASSERT_EQ(cut.num_vertices(), 6); // two new vertices, one per source triangle
    EXPECT_EQ(cut.num_faces(), 6);    // each source triangle split into three
    // New vertices are appended after the four source vertices, in source triangle order:
    // destination vertex 1 at (0.7, 0.2) has x > y and falls in triangle 0, vertex 3 at (0.2, 0.6)
    // in triangle 1.
    EXPECT_LT((cut.vertex(4) - dst.vertex(1)).length(), 1e-6f);
    EXPECT_LT((cut.vertex(5) - dst.vertex(3)).length(), 1e-6f);
    // Source corners 0 and 2 coincide with destination vertices and 4 and 5 were inserted for
    // them; corners 1 and 3 have no counterpart and stay free.
    const std::vector<bool> expected_constrained = {true, false, true, false, true, true};
    EXPECT_EQ(mapper.src_is_constrained(), expected_constrained);
    // Constrained vertices sit exactly on their destination vertices; the free ones are on the surface.
    MeshTopology out;
    ASSERT_TRUE(mapper.apply(out));
    // Exact equality is asked for here, while the cut mesh above is only compared within 1e-6: a
    // constrained vertex must take its destination vertex's coordinates, not a rounded
    // interpolation.
    EXPECT_EQ(out.vertex(0), dst.vertex(0));
    EXPECT_EQ(out.vertex(2), dst.vertex(2));
    EXPECT_EQ(out.vertex(4), dst.vertex(1));
    EXPECT_EQ(out.vertex(5), dst.vertex(3));
    for (int v = 0; v < out.num_vertices(); ++v)
        EXPECT_NEAR(out.vertex(v).z, 0.0f, 1e-6f);
}

TEST(MeshMapper, VertexEmbeddingRefusesA3dStage)
{
    const MeshTopology grid = rtk_test::make_grid(2, 2, true);
    rtk_test::MessageRecorder recorder;
    MeshMapper mapper(grid, grid, false, 0, 5, 0, 0.0, nullptr, false);
    // The request for five 3D iterations together with the embedding must be reported as an
    // assertion, and the absence of the stage's name in the info text shows that it did not run.
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("num_3d_iterations == 0"), std::string::npos);
    EXPECT_EQ(recorder.text(RTK::Message::Info).find("optimize_using_3d"), std::string::npos);
}

// A coarse sphere subdivided twice, mapped onto sphere966 in prefix mode with the original vertices
// constrained: the editor's use of the mapper.
struct SphereRun
{
    MeshTopology dst = load_off_with_comments("sphere966");
    MeshTopology src;
    int num_constrained = 0;
    SphereRun()
    {
        MeshTopology coarse;
        coarse.add_sphere(GePoint3<float>(0.3f, -0.2f, 0.1f), 9.0, 9.5, 10.5, 14, true);
        // Must be read before subdividing. The coarse vertices keep their numbers at the front of
        // the finer mesh, so this count marks exactly the prefix to constrain.
        num_constrained = coarse.num_vertices();
        src = coarse.subdivide(2);
    }
};

TEST(MeshMapper, PrefixModeFitsASphereSmoothly)
{
    SphereRun run;
    const double diagonal = bounding_diagonal(run.dst);
    // Three runs on the same input: projection only, flattening added, then flattening and the 3D
    // stage. Any difference between them comes from the stages.
    MeshMapper projected(run.src, run.dst, false, 0, 0, run.num_constrained, 0.0, nullptr, false);
    MeshMapper flattened(run.src, run.dst, false, 50, 0, run.num_constrained, 0.0, nullptr, false);
    MeshMapper full(run.src, run.dst, false, 50, 200, run.num_constrained, 0.0, nullptr, false);

    // The weights come from the source mesh and are shared by both energies; otherwise the two
    // numbers could not be compared.
    const auto weights = RTK::compute_vertex_weights(run.src);
    const double e_projected = RTK::weighted_laplacian_energy(weights, projected.mapped_points());
    const double e_flattened = RTK::weighted_laplacian_energy(weights, flattened.mapped_points());
    EXPECT_LT(e_flattened, e_projected);

    // The BVH is built on a copy, which leaves run.dst as the mappers received it.
    MeshTopology dst = run.dst;
    dst.build_bvh(5);
    const std::vector<GePoint3<float>> points = full.mapped_points();
    for (int v = 0; v < run.src.num_vertices(); ++v) {
        EXPECT_LT(distance_to_surface(dst, points[std::size_t(v)]), 1e-5 * diagonal) << v;
        // With a tolerance of 0 neither stage may move a constrained vertex, so it must still have
        // the position that projection alone gave it.
        if (v < run.num_constrained) {
            EXPECT_EQ(full.src_positions()[std::size_t(v)], projected.src_positions()[std::size_t(v)]) << v;
        }
    }
    // No face turns against the surface: its normal points away from the centre.
    for (int f = 0; f < run.src.num_faces(); ++f) {
        const auto& c = run.src.face(f);
        const GePoint3<float> a = points[std::size_t(c[0])], b = points[std::size_t(c[1])], d = points[std::size_t(c[2])];
        // Only the sign matters, so the normal is not normalised. The centroid serves as the
        // outward direction, which needs a surface around the origin. Corners (1,0,0), (0,1,0),
        // (0,0,1) give n = (1,1,1) and a dot product of 1; swapping two of them gives -1.
        const GePoint3<float> n = (b - a).cross(d - a);
        EXPECT_GT(n.dot((a + b + d) * (1.0f / 3.0f)), 0.0f) << f;
    }
}

TEST(MeshMapper, ToleranceBoundsConstrainedVertices)
{
    SphereRun run;
    const double tolerance = 0.1;
    // The tolerance is a fraction of the source's average edge length: with an average of 2.0, 0.1
    // would allow a distance of 0.2.
    const double h = tolerance * run.src.average_edge_length();
    MeshMapper mapper(run.src, run.dst, false, 0, 30, run.num_constrained, tolerance, nullptr, false);
    const std::vector<GePoint3<float>> points = mapper.mapped_points();
    int moved = 0;
    // A run without stages supplies the plain projections, the baseline for deciding which
    // vertices could satisfy the bound at all.
    MeshMapper fixed(run.src, run.dst, false, 0, 0, run.num_constrained, 0.0, nullptr, false);
    for (int v = 0; v < run.num_constrained; ++v) {
        const double from_source = (points[std::size_t(v)] - run.src.vertex(v)).length();
        const double projection_distance = (fixed.mapped_points()[std::size_t(v)] - run.src.vertex(v)).length();
        // Within h of its source position, unless even its projection lay farther out (then it stays).
        if (projection_distance > h) {
            EXPECT_EQ(mapper.src_positions()[std::size_t(v)], fixed.src_positions()[std::size_t(v)]);
        } else {
            // The small relative slack absorbs rounding in the float coordinates.
            EXPECT_LE(from_source, h * (1 + 1e-5)) << v;
        }
        // Counts the vertices that left their projection. Without the check after the loop, a
        // mapper that ignored the tolerance and moved nothing could pass.
        moved += mapper.src_positions()[std::size_t(v)] != fixed.src_positions()[std::size_t(v)];
    }
    EXPECT_GT(moved, 0) << "a positive tolerance lets constrained vertices move";
}

TEST(MeshMapper, StageMessages)
{
    SphereRun run;
    struct Case
    {
        int iterations_2d, iterations_3d;
        std::string needle;
        int expected;
    };
    for (const Case& c : {Case{25, 0, "poly sep", 3}, Case{0, 1, "Iter : ", 1}}) {
        // A fresh recorder for each case keeps the messages of one run out of the count of the
        // next.
        rtk_test::MessageRecorder recorder;
        MeshMapper mapper(run.src, run.dst, false, c.iterations_2d, c.iterations_3d, run.num_constrained, 0.0, nullptr,
                          false);
        const std::string info = recorder.text(RTK::Message::Info);
        int count = 0;
        // Each search resumes one character past the last hit; resuming at the hit itself would
        // find it again forever.
        for (std::size_t at = info.find(c.needle); at != std::string::npos; at = info.find(c.needle, at + 1))
            ++count;
        EXPECT_EQ(count, c.expected) << info;
    }
}

TEST(MeshMapper, FlatteningStopsOnceNothingMoves)
{
    // Every vertex constrained: the first step moves nothing, so the stage stops there with its message.
    const MeshTopology grid = rtk_test::make_grid(6, 6, true);
    rtk_test::MessageRecorder recorder;
    // Built with no iterations so that the stage can be called on its own below, with the start
    // positions still in place.
    MeshMapper mapper(grid, grid, false, 0, 0, grid.num_vertices(), 0.0, nullptr, false);
    // Takes a copy, not a reference, so the final comparison is against the state before the
    // stage.
    const auto before = mapper.src_positions();
    mapper.optimize_using_flattening(100);
    EXPECT_NE(recorder.text(RTK::Message::Info).find("Iter      1/100"), std::string::npos)
        << recorder.text(RTK::Message::Info);
    EXPECT_EQ(mapper.src_positions(), before);
}

TEST(MeshMapper, SameResultForAnyThreadCount)
{
    SphereRun run;
    std::vector<TriangleInterpolant> results[2];
    for (int k = 0; k < 2; ++k) {
        // The limit lasts as long as this object, that is to the end of the loop body, so it must
        // be created before the mapper. The first pass is held to one thread, the second to at
        // most eight.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, k == 0 ? 1 : 8);
        MeshMapper mapper(run.src, run.dst, false, 20, 40, run.num_constrained, 0.0, nullptr, false);
        results[k] = mapper.src_positions();
    }
    // Compared without a tolerance: no result may depend on how the work was divided, for example
    // on the order in which floats were summed.
    EXPECT_EQ(results[0], results[1]);
}

TEST(MeshMapper, FaceSeparation)
{
    const MeshTopology grid = rtk_test::make_grid(6, 1, true);
    // A face is at separation 1 from itself and 2 from a face next to it, so 0 stays free to mean
    // that no connection exists.
    EXPECT_EQ(MeshMapper::face_separation(grid, 0, 0), 1);
    EXPECT_EQ(MeshMapper::face_separation(grid, 0, 1), 2);
    const int middle = MeshMapper::face_separation(grid, 0, 5);
    EXPECT_GT(middle, 2);
    // The strip has 12 triangles, numbered 0 to 11, so this pair spans its full length and must be
    // farther apart than 0 and 5.
    EXPECT_GT(MeshMapper::face_separation(grid, 0, 11), middle);
    // The triangles share no vertex. Their result of 0 is smaller than that of any connected pair
    // above, so callers have to test for it before comparing separations.
    const MeshTopology two = rtk_test::make_mesh(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    EXPECT_EQ(MeshMapper::face_separation(two, 0, 1), 0);
}

} // namespace
