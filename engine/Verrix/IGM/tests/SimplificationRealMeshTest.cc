// The layout simplification passes on motorcycle-graph layouts of real meshes after the patch mesh, with
// integer lengths from quantize_for_tests: edge path shortening and T-junction extension on lengths of at
// least 1, valence-two node removal on coarse lengths (zeros allowed). Each pass runs on a fresh layout.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Splitter.hh"
#include "Verrix/IGM/TMeshSimplification.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "QuantizeForTests.hh"
#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <cstdio>

namespace IGM {
namespace {

// The values index the name table in name_of, so a new pass must take the same position in both
// places.
enum Pass { SHORTEN, EXTEND, REMOVE };

struct Case
{
    const char* mesh;
    Pass pass;
    double unit_share; // the quantization unit as a share of the mean real edge length
    // Lower bound on the integer lengths, handed to the quantizer: 1 rules out zero-length edges,
    // while 0 admits the ones that the valence-two removal has to cope with.
    int min_length;
};

// Builds both the GoogleTest parameter name and the failure message, for example
// "eight_shorten_edge_paths". GoogleTest accepts only letters, digits and underscores here and
// wants each name once, so a second case with the same mesh and pass would clash even if its unit
// share differed.
std::string name_of(const Case& _c)
{
    static const char* passes[] = {"shorten_edge_paths", "extend_t_junctions", "remove_valence_two_nodes"};
    return std::string(_c.mesh) + "_" + passes[_c.pass];
}

class SimplificationOnRealLayout : public ::testing::TestWithParam<Case>
{
};

// The checks that every step keeps; empty when all hold.
std::string step_errors(TriMesh& _mesh, MappedTMesh& _t, int _chi)
{
    // Starts from the text of the shared layout checks and appends the Euler mismatch, so one
    // failure shows both. A layout that went from -2 to -1 adds " euler(-1 for -2)".
    std::string errors = test::layout_errors(_mesh, _t);
    if (test::layout_euler(_t) != _chi)
        errors += " euler(" + std::to_string(test::layout_euler(_t)) + " for " + std::to_string(_chi) + ")";
    return errors;
}

// Builds a fresh layout for each case, proves it valid after quantization, runs one pass and then
// checks what that pass may and may not change. Preparation failures end the test early with
// ASSERT or a skip, so a later failure points at the pass.
TEST_P(SimplificationOnRealLayout, PassKeepsTheLayoutValid)
{
    const Case c = GetParam();
    TriMesh mesh = test::load_mesh(c.mesh);
    auto param = test::relaxed_parametrization(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = 0;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    // An IGM::Error from the tracing skips the case instead of failing it, because the graph is
    // only the input here. Other exception types still fail the test.
    try {
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
    } catch (const Error& e) {
        GTEST_SKIP() << "the motorcycle graph of " << c.mesh << " failed (IGM::Error " << e.code << ")";
    }
    MappedTMesh& t = g.tmesh();
    // The reference value comes from the untouched motorcycle graph, so the patch mesh, the
    // quantization and the pass are all held to the same Euler characteristic.
    const int chi = test::layout_euler(t);
    const test::PatchMeshRun run = test::run_patch_mesh(mesh, t);
    ASSERT_EQ(run.error, "");

    // The unit scales with the layout: at a share of 0.3 an edge of mean length spans about 3.3
    // units, at 0.5 it spans 2. Deleted edges keep their index and must be skipped, or they would
    // distort the mean.
    double mean = 0.0;
    int edges = 0;
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e)) {
            mean += t.length(e);
            ++edges;
        }
    mean /= edges;
    test::quantize_for_tests(t, c.unit_share * mean, c.min_length);
    t.update_faces();
    ASSERT_EQ(step_errors(mesh, t, chi), "") << "after quantization";

    // The splitter objects are declared before the simplification that is built on them, so they
    // are destroyed after it.
    BasicSplitter basic(mesh);
    TMeshSimplification::SimplificationSplitter caller(basic, uv);
    TMeshSimplification s(mesh, t, caller, true, true);
    s.check_uv_orientation();

    if (c.pass == SHORTEN) {
        // Shortening may only move paths. The snapshot fixes the connectivity, and the two vectors
        // fix the integer length and the geometric path length of each edge.
        const test::LayoutSnapshot before = test::snapshot(t);
        std::vector<int> lengths;
        std::vector<double> path_lengths;
        // No edge is skipped, deleted or not, so that position e in both vectors is edge e in the
        // comparison below.
        for (int e = 0; e < t.n_edges(); ++e) {
            lengths.push_back(t.integer_length(e));
            double l = 0.0;
            for (int h : t.path(2 * e))
                l += mesh.calc_edge_length(HH(h));
            path_lengths.push_back(l);
        }
        t.update_faces();
        const int passes = s.shorten_edge_paths();
        EXPECT_LE(passes, 21);
        const test::LayoutSnapshot after = test::snapshot(t);
        // Nodes, edges, links, corners and patches must come out identical, which leaves the
        // mapped paths as the part that may differ.
        EXPECT_TRUE(after.nodes == before.nodes && after.edges == before.edges && after.next == before.next &&
                    after.corner == before.corner && after.patches == before.patches);
        double drop = 0.0, total = 0.0;
        int longer = 0, moved = 0;
        for (int e = 0; e < t.n_edges(); ++e) {
            EXPECT_EQ(t.integer_length(e), lengths[e]) << "edge " << e;
            double l = 0.0;
            for (int h : t.path(2 * e))
                l += mesh.calc_edge_length(HH(h));
            // The tolerance keeps summation noise from counting as a change. A longer path is an
            // error, whereas the number of shortened ones is only printed.
            longer += l > path_lengths[e] + 1e-12;
            moved += l < path_lengths[e] - 1e-12;
            // The signed differences add up, so total minus drop is the new total: paths summing
            // to 10 before and 9.5 after give a drop of 0.5, or 5%.
            drop += path_lengths[e] - l;
            total += path_lengths[e];
        }
        EXPECT_EQ(longer, 0);
        std::printf("%s: shorten_edge_paths %d passes, %d of %d edges shortened, total path length %.4f -> %.4f (drop "
                    "%.2f%%)\n",
                    c.mesh, passes, moved, edges, total, total - drop, 100.0 * drop / total);
    } else if (c.pass == EXTEND) {
        const int before_edges = t.n_edges(), before_nodes = t.n_nodes();
        s.extend_t_junctions();
        std::printf("%s: extend_t_junctions added %d edges and %d nodes\n", c.mesh, t.n_edges() - before_edges,
                    t.n_nodes() - before_nodes);
        s.check_uv_orientation();
    } else {
        // These totals include deleted elements. Removal has to mark elements as deleted without
        // renumbering, hence the totals must stay equal while the live counts printed below may
        // fall.
        const int before_edges = t.n_edges(), before_nodes = t.n_nodes();
        int live_edges = 0, live_nodes = 0, zero = 0;
        for (int e = 0; e < t.n_edges(); ++e)
            if (!t.deleted(e)) {
                ++live_edges;
                zero += t.integer_length(e) == 0;
            }
        for (int n : t.nodes())
            (void)n, ++live_nodes;
        // Patches are rebuilt before each count, here and after the pass, so both numbers describe
        // the layout of their moment. Removal may merge patches but must not create any.
        t.update_faces();
        const int patches = t.n_faces();
        s.remove_valence_two_nodes();
        EXPECT_EQ(t.n_edges(), before_edges);
        EXPECT_EQ(t.n_nodes(), before_nodes);
        int live_edges_after = 0, live_nodes_after = 0;
        for (int e = 0; e < t.n_edges(); ++e)
            live_edges_after += !t.deleted(e);
        for (int n : t.nodes())
            (void)n, ++live_nodes_after;
        t.update_faces();
        EXPECT_LE(t.n_faces(), patches);
        std::printf("%s: remove_valence_two_nodes with %d zero-length edges: nodes %d -> %d, edges %d -> %d, patches "
                    "%d -> %d\n",
                    c.mesh, zero, live_nodes, live_nodes_after, live_edges, live_edges_after, patches, t.n_faces());
        // Whole-side removal may leave patches other than quads next to zero-length sides: the structural
        // checks that do not ask for four corners.
        EXPECT_TRUE(t.check_links());
        EXPECT_TRUE(t.check_out_halfedges());
        // The true argument drops the demand for four corners per patch, which the strict form
        // makes.
        EXPECT_TRUE(t.check_faces(true));
        EXPECT_TRUE(t.check_paths(mesh, false));
        EXPECT_EQ(test::layout_euler(t), chi);
        // Leaves before the common check at the end, which would reject the patches that this pass
        // is allowed to leave.
        return;
    }
    EXPECT_EQ(step_errors(mesh, t, chi), "") << name_of(c);
}

INSTANTIATE_TEST_SUITE_P(Meshes, SimplificationOnRealLayout,
                         ::testing::Values(Case {"eight", SHORTEN, 0.3, 1}, Case {"eight", EXTEND, 0.3, 1},
                                           Case {"eight", REMOVE, 0.5, 0}, Case {"fandisk", SHORTEN, 0.3, 1},
                                           Case {"fandisk", EXTEND, 0.3, 1}, Case {"fandisk", REMOVE, 0.5, 0}),
                         [](const auto& _info) { return name_of(_info.param); });

} // namespace
} // namespace IGM
