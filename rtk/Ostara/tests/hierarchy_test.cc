/*
 * Checks the path from an input mesh to a stack of ever coarser graphs with fields on them. The
 * hand-made graphs go straight into colouring, downsampling and the level build, so their results
 * can be worked out on paper; the meshes go through prepare, which first settles the edge length
 * and the mesh statistics and then builds the whole hierarchy from them. On that hierarchy the
 * tests look at what must hold from level to level: proper colour classes, kept area, maps up and
 * down that agree, and constraints carried to the top. Calls that must fail are also checked for
 * what they leave behind in their output arguments.
 */
#include "Ostara/coloring.hh"
#include "Ostara/downsample.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/mesh_preparation.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <set>

using namespace Ostara;
using ostara_test::Mesh;

namespace {

// An adjacency matrix from explicit neighbour lists (weight 1).
AdjacencyMatrix graph_of(const std::vector<std::vector<std::uint32_t>>& lists)
{
    // The pool is sized once from this sum and then filled through a bare pointer, so the sum has
    // to equal the number of links written below. Links are stored just as listed: an undirected
    // edge must stand in the lists of both its ends.
    std::uint64_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    AdjacencyMatrix adj(static_cast<std::uint32_t>(lists.size()), total);
    Link* w = adj.pool();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // A vertex's links run from its own start to the start of the next vertex; an empty list
        // gives two equal starts.
        adj.run(i) = w;
        for (std::uint32_t j : lists[i])
            *w++ = Link{j, 1.0f, {0, 0}};
    }
    // One start more than there are vertices: it ends the run of the last vertex, which loops
    // reach as adj[v + 1].
    adj.run(lists.size()) = w;
    return adj;
}

// Passes when the classes split 0 .. n - 1 without gap or overlap, are sorted, and put no two
// linked vertices together. The ASSERT macros return from this helper only, so a calling test goes
// on after a failure here.
void expect_proper_colouring(const AdjacencyMatrix& adj, std::uint32_t n, const ColourClasses& classes)
{
    // -1 marks a vertex not yet met in a class, which lets the same array show duplicates in the
    // first loop and omissions in the second.
    std::vector<int> colour(n, -1);
    for (std::size_t c = 0; c < classes.size(); ++c) {
        ASSERT_TRUE(std::is_sorted(classes[c].begin(), classes[c].end()));
        for (std::uint32_t v : classes[c]) {
            ASSERT_LT(v, n);
            ASSERT_EQ(colour[v], -1) << "vertex in two classes";
            colour[v] = static_cast<int>(c);
        }
    }
    for (std::uint32_t v = 0; v < n; ++v) {
        ASSERT_NE(colour[v], -1) << "vertex without class";
        for (const Link* l = adj[v]; l != adj[v + 1]; ++l)
            ASSERT_NE(colour[v], colour[l->id]) << v << " and " << l->id;
    }
}

// The outputs of one prepare run, held together so that a test can keep two runs side by side and
// compare them.
struct Prepared
{
    MultiResolutionHierarchy hierarchy;
    MeshStats stats;
    std::set<std::uint32_t> creases;
};

void prepare(const Mesh& mesh, int face_count, bool deterministic, Prepared& out)
{
    // A scale that is not positive asks compute_scale to derive one from the face count; the call
    // overwrites it. It has to come first, because prepare_mesh refuses a scale that is not
    // positive and takes the statistics gathered here.
    double scale = -1.0;
    compute_scale(mesh.V, mesh.F, deterministic, scale, face_count, -1, out.stats);
    prepare_mesh(mesh.V, mesh.F, static_cast<float>(scale), 30.0f, deterministic, {}, out.stats, out.hierarchy,
                 out.creases);
}

} // namespace

TEST(Colouring, BothVariantsAreProperOnSmallGraphs)
{
    std::vector<std::vector<std::uint32_t>> complete(6);
    for (std::uint32_t i = 0; i < 6; ++i)
        for (std::uint32_t j = 0; j < 6; ++j)
            if (i != j)
                complete[i].push_back(j);
    // In the complete graph every vertex touches the other 5, so exactly 6 classes are needed;
    // without links a single class has to hold all 5 vertices.
    const AdjacencyMatrix k6 = graph_of(complete), isolated = graph_of(std::vector<std::vector<std::uint32_t>>(5));
    for (auto colour : {generate_graph_coloring, generate_graph_coloring_serial}) {
        // The same object serves all three graphs, so classes left over from the graph before
        // would show up, most plainly in the empty graph's result.
        ColourClasses classes;
        colour(k6, 6, classes, {});
        EXPECT_EQ(classes.size(), 6u);
        expect_proper_colouring(k6, 6, classes);
        colour(isolated, 5, classes, {});
        ASSERT_EQ(classes.size(), 1u);
        EXPECT_EQ(classes[0], (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
        colour(graph_of({}), 0, classes, {});
        EXPECT_TRUE(classes.empty());
    }
}

TEST(Colouring, ParallelVariantRunsOutOfColoursOnHugeCliquesSerialDoesNot)
{
    // A clique needs a colour for each vertex, here 256, which is more than the parallel variant
    // can hand out. It has to throw and leave no partial classes, while the serial one returns 256
    // classes of one vertex.
    const std::uint32_t k = 256;
    std::vector<std::vector<std::uint32_t>> lists(k);
    for (std::uint32_t i = 0; i < k; ++i)
        for (std::uint32_t j = 0; j < k; ++j)
            if (i != j)
                lists[i].push_back(j);
    const AdjacencyMatrix clique = graph_of(lists);
    ColourClasses classes;
    EXPECT_THROW(generate_graph_coloring(clique, k, classes, {}), std::runtime_error);
    EXPECT_TRUE(classes.empty());
    generate_graph_coloring_serial(clique, k, classes, {});
    EXPECT_EQ(classes.size(), k);
    ColourClasses again;
    generate_graph_coloring_serial(clique, k, again, {});
    EXPECT_EQ(again, classes);
}

TEST(Downsampling, PathCollapsesFirstPairAndSumsWeights)
{
    // Path 0-1-2 with equal normals and areas: the first sorted entry is (0, 1).
    const AdjacencyMatrix path = graph_of({{1}, {0, 2}, {1}});
    // Points are columns, but Eigen's comma initialiser fills row by row: the first three numbers
    // are the x of the three points, the rest their y and z.
    MatrixXf V(3, 3), N(3, 3);
    V << 0, 1, 2, 0, 0, 0, 0, 0, 0;
    N.setZero();
    N.row(2).setOnes();
    VectorXf A = VectorXf::Ones(3);
    MatrixXf V_p, N_p;
    VectorXf A_p;
    MatrixXu up;
    VectorXu down;
    AdjacencyMatrix coarse = downsample_graph(path, V, N, A, V_p, N_p, A_p, up, down, true);
    ASSERT_EQ(V_p.cols(), 2);
    EXPECT_EQ(up.col(0), (Eigen::Matrix<std::uint32_t, 2, 1>(0, 1)));
    // Vertex 2 finds no partner, so it moves up alone and the second slot of its column holds
    // INVALID.
    EXPECT_EQ(up.col(1), (Eigen::Matrix<std::uint32_t, 2, 1>(2, INVALID)));
    EXPECT_EQ(down, (VectorXu(3) << 0, 0, 1).finished());
    // With equal areas the merged vertex lies halfway between x = 0 and x = 1, and its area is 1 +
    // 1 = 2.
    EXPECT_TRUE(V_p.col(0).isApprox(Vector3f(0.5f, 0, 0)));
    EXPECT_EQ(A_p[0], 2.0f);
    // The difference of two starts is the number of links of coarse vertex 0. Link 0-1 vanished
    // inside the pair; only 1-2 is left, with its weight of 1.
    ASSERT_EQ(coarse[1] - coarse[0], 1);
    EXPECT_EQ(coarse[0]->id, 1u);
    EXPECT_EQ(coarse[0]->weight, 1.0f);

    // A square 0-1-2-3: two pairs; the two fine links between the pairs merge into one of weight 2.
    const AdjacencyMatrix square = graph_of({{1, 3}, {0, 2}, {1, 3}, {2, 0}});
    MatrixXf V4 = MatrixXf::Zero(3, 4), N4 = MatrixXf::Zero(3, 4);
    N4.row(2).setOnes();
    VectorXf A4 = VectorXf::Ones(4);
    coarse = downsample_graph(square, V4, N4, A4, V_p, N_p, A_p, up, down, true);
    ASSERT_EQ(V_p.cols(), 2);
    ASSERT_EQ(coarse[1] - coarse[0], 1);
    EXPECT_EQ(coarse[0]->weight, 2.0f);

    // Zero areas: midpoint; cancelling normals: (1, 0, 0).
    const AdjacencyMatrix pair = graph_of({{1}, {0}});
    MatrixXf V2(3, 2), N2(3, 2);
    V2 << 0, 2, 0, 0, 0, 0;
    N2 << 0, 0, 0, 0, 1, -1;
    VectorXf A2 = VectorXf::Zero(2);
    coarse = downsample_graph(pair, V2, N2, A2, V_p, N_p, A_p, up, down, false);
    ASSERT_EQ(V_p.cols(), 1);
    EXPECT_TRUE(V_p.col(0).isApprox(Vector3f(1, 0, 0)));
    EXPECT_EQ(Vector3f(N_p.col(0)), Vector3f::UnitX());
    // The only fine link joined the two merged vertices, so nothing is left of it: a vertex must
    // not be linked to itself.
    EXPECT_EQ(coarse[1] - coarse[0], 0);
}

TEST(Hierarchy, SmallGraphsGiveTheExpectedLevelCounts)
{
    struct Case
    {
        std::vector<std::vector<std::uint32_t>> graph;
        int levels;
    };
    // Two linked vertices merge into one, which makes 2 levels. A lone vertex gets a second level
    // all the same, and three vertices without links have nobody to merge with, yet the build must
    // end, at 26 levels.
    const Case cases[] = {{{{1}, {0}}, 2}, {{{}}, 2}, {{{}, {}, {}}, 26}};
    for (const Case& c : cases) {
        MultiResolutionHierarchy h;
        const auto n = static_cast<Eigen::Index>(c.graph.size());
        // Adjacency, positions, normals and areas of level 0 are what build starts from, so all
        // four are filled in before it runs.
        h.adjacency.push_back(graph_of(c.graph));
        h.positions.push_back(MatrixXf::Zero(3, n));
        h.normals.push_back(MatrixXf::Zero(3, n));
        h.normals[0].row(2).setOnes();
        h.areas.push_back(VectorXf::Ones(n));
        h.build(true);
        EXPECT_EQ(h.levels(), c.levels);
        std::uint32_t total = 0;
        for (int k = 0; k < h.levels(); ++k)
            total += h.size(k);
        EXPECT_EQ(h.total_size, total);
        // A second allocation resets every weight.
        h.allocate_constraints();
        h.orientation_constraint_weights[0].setOnes();
        h.allocate_constraints();
        EXPECT_EQ(h.orientation_constraint_weights[0].sum(), 0.0f);
    }
}

TEST(Hierarchy, InvariantsOnRealMeshes)
{
    for (const char* name : {"sphere", "fandisk"}) {
        for (bool deterministic : {true, false}) {
            Prepared p;
            prepare(ostara_test::read_off(name), 2000, deterministic, p);
            const MultiResolutionHierarchy& h = p.hierarchy;
            ASSERT_GE(h.levels(), 2) << name;
            ASSERT_LE(h.levels(), max_hierarchy_levels);
            ASSERT_EQ(static_cast<int>(h.colour_classes.size()), h.levels());
            // Each map joins a level to the next coarser one, hence one map fewer than levels.
            ASSERT_EQ(static_cast<int>(h.coarse_to_fine.size()), h.levels() - 1);
            EXPECT_EQ(h.size(h.levels() - 1), 1u) << name; // a connected mesh collapses to one vertex
            for (int k = 0; k < h.levels(); ++k) {
                expect_proper_colouring(h.adjacency[k], h.size(k), h.colour_classes[k]);
                // Merging adds areas up, so every level must still sum to the area of the mesh.
                // The sum is taken in double to keep rounding over many small floats out of the
                // comparison.
                EXPECT_NEAR(h.areas[k].cast<double>().sum(), p.stats.surface_area, 1e-4 * p.stats.surface_area)
                    << name << " level " << k;
                EXPECT_TRUE(h.normals[k].colwise().norm().isOnes(1e-4f)) << name << " level " << k;
            }
            for (int k = 0; k + 1 < h.levels(); ++k) {
                std::vector<int> seen(h.size(k), 0);
                for (std::uint32_t c = 0; c < h.size(k + 1); ++c)
                    for (int r = 0; r < 2; ++r) {
                        // Column c names the one or two fine vertices merged into c. Only the
                        // second row may be INVALID, so each coarse vertex has at least one fine
                        // vertex below it.
                        const std::uint32_t e = h.coarse_to_fine[k](r, c);
                        if (e == INVALID) {
                            EXPECT_EQ(r, 1);
                            continue;
                        }
                        EXPECT_EQ(h.fine_to_coarse[k][e], c);
                        ++seen[e];
                    }
                // Exactly one visit each: no fine vertex is lost on the way up and none is merged
                // twice.
                EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; })) << name << " " << k;
            }
        }
    }
}

TEST(Hierarchy, DeterministicBuildIsReproducible)
{
    const Mesh mesh = ostara_test::read_off("fandisk");
    Prepared a, b;
    prepare(mesh, 3000, true, a);
    prepare(mesh, 3000, true, b);
    ASSERT_EQ(a.hierarchy.levels(), b.hierarchy.levels());
    for (int k = 0; k < a.hierarchy.levels(); ++k) {
        // Compared without tolerance, fields included, so the random draws behind the fields have
        // to repeat between runs as well.
        EXPECT_EQ(a.hierarchy.positions[k], b.hierarchy.positions[k]);
        EXPECT_EQ(a.hierarchy.colour_classes[k], b.hierarchy.colour_classes[k]);
        EXPECT_EQ(a.hierarchy.orientation_field[k], b.hierarchy.orientation_field[k]);
        EXPECT_EQ(a.hierarchy.position_field[k], b.hierarchy.position_field[k]);
    }
}

TEST(Propagation, RandomFieldsAreTangentAndRepeatVertexZero)
{
    Prepared p;
    prepare(ostara_test::read_off("sphere"), 500, false, p);
    const MultiResolutionHierarchy& h = p.hierarchy;
    for (int k = 0; k < h.levels(); ++k) {
        const MatrixXf& Q = h.orientation_field[k];
        EXPECT_TRUE(Q.colwise().norm().isOnes(1e-4f));
        EXPECT_LT((h.normals[k].transpose() * Q).diagonal().cwiseAbs().maxCoeff(), 1e-4f);
        // Offsets stay within one scale step along each tangent axis.
        EXPECT_LE((h.position_field[k] - h.positions[k]).colwise().norm().maxCoeff(), 1.4143f * h.scale);
    }
}

TEST(Propagation, VertexZeroOfEveryLevelDrawsTheSameNumbers)
{
    // On a flat grid every normal is +z, so equal draws give equal directions and equal offsets.
    Prepared p;
    prepare(ostara_test::make_grid(20, 20, 0.1f), 100, true, p);
    const MultiResolutionHierarchy& h = p.hierarchy;
    ASSERT_GT(h.levels(), 3);
    const Vector3f q0 = h.orientation_field[0].col(0);
    const Vector3f offset0 = h.position_field[0].col(0) - h.positions[0].col(0);
    for (int k = 1; k < h.levels(); ++k) {
        EXPECT_EQ(Vector3f(h.orientation_field[k].col(0)), q0) << k;
        // Vertex 0 lies elsewhere on each level, so offsets from its position are compared.
        // Subtracting positions rounds, hence the tolerance here and not for the directions.
        EXPECT_TRUE((Vector3f(h.position_field[k].col(0) - h.positions[k].col(0)) - offset0).isZero(1e-5f)) << k;
    }
    // And the draws differ between vertices.
    EXPECT_NE(Vector3f(h.orientation_field[0].col(1)), q0);
}

TEST(Propagation, ConstraintsMoveUpAndSymmetriesAreChecked)
{
    Prepared p;
    prepare(ostara_test::read_off("sphere"), 500, true, p);
    MultiResolutionHierarchy& h = p.hierarchy;
    h.allocate_constraints();
    // One constrained vertex, weight 0.25: every coarser level gets exactly one constrained vertex of
    // weight 1 carrying the projected, normalised direction.
    const Vector3f n = h.normals[0].col(7);
    const Vector3f direction = n.unitOrthogonal();
    RTK::FieldConstraint constraint;
    constraint.vertex = 7;
    for (int i = 0; i < 3; ++i) {
        constraint.direction[i] = direction[i];
        constraint.position[i] = h.positions[0](i, 7);
    }
    h.apply_field_constraints({constraint});
    // Applying the constraint sets the weight to 1, so the smaller weight has to be written
    // afterwards. It shows that coarser levels get a full 1 and not a share of the fine weight.
    h.orientation_constraint_weights[0][7] = 0.25f;
    h.coarsen_constraints(4, 4);
    std::uint32_t v = 7;
    for (int k = 1; k < h.levels(); ++k) {
        // Follows the constrained vertex up through its parents; a sum of 1 together with a weight
        // of 1 at v leaves nothing for the other vertices.
        v = h.fine_to_coarse[k - 1][v];
        EXPECT_EQ(h.orientation_constraint_weights[k].sum(), 1.0f) << k;
        EXPECT_EQ(h.orientation_constraint_weights[k][v], 1.0f) << k;
        EXPECT_EQ(h.position_constraint_weights[k][v], 1.0f) << k;
        const Vector3f q = h.orientation_constraints[k].col(v);
        EXPECT_NEAR(q.norm(), 1.0f, 1e-5f);
        EXPECT_NEAR(q.dot(h.normals[k].col(v)), 0.0f, 1e-5f);
    }
    // The pair (4, 4) went through above; an unsupported value in either place must throw, as must
    // 5 for the orientation field alone.
    EXPECT_THROW(h.coarsen_constraints(3, 4), std::runtime_error);
    EXPECT_THROW(h.coarsen_constraints(4, 6), std::runtime_error);
    EXPECT_THROW(h.coarsen_orientation_field(5), std::runtime_error);
}

TEST(Constraints, VertexOutsideTheMeshIsRejectedWithoutWriting)
{
    Prepared p;
    prepare(ostara_test::make_torus(16, 8), 100, true, p);
    MultiResolutionHierarchy& h = p.hierarchy;
    h.allocate_constraints();
    RTK::FieldConstraint good, bad;
    good.vertex = 3;
    good.direction[0] = 1.0f;
    // The first index past the end, a negative one and a huge one. The valid constraint stands
    // first in the list, so writing before all vertices are checked would leave a weight at vertex
    // 3.
    for (std::int32_t vertex : {static_cast<std::int32_t>(h.size(0)), -1, 1 << 30}) {
        bad.vertex = vertex;
        EXPECT_THROW(h.apply_field_constraints({good, bad}), std::out_of_range) << vertex;
        EXPECT_EQ(h.orientation_constraint_weights[0].sum(), 0.0f);
    }
    h.apply_field_constraints({good});
    EXPECT_EQ(h.orientation_constraint_weights[0][3], 1.0f);
    EXPECT_EQ(h.position_constraint_weights[0][3], 1.0f);
}

TEST(MeshPreparation, ScaleFromCountsAndRejectedInputs)
{
    Mesh mesh = ostara_test::read_off("sphere"); // 162 vertices
    MeshStats stats;
    double scale = -1.0;
    compute_scale(mesh.V, mesh.F, true, scale, -1, -1, stats);
    // The division is between integers: 162 / 16 is 10, so without any count given the scale is
    // the root of a tenth of the area.
    EXPECT_NEAR(scale, std::sqrt(stats.surface_area / (162 / 16)), 1e-5);
    // Reset because the call before stored its result here, and a positive scale is kept as it is,
    // as the 0.5 below shows.
    scale = 0.0;
    compute_scale(mesh.V, mesh.F, true, scale, 40, 7, stats);
    EXPECT_NEAR(scale, std::sqrt(stats.surface_area / 40), 1e-5); // the face count wins
    scale = 0.5;
    EXPECT_EQ(compute_scale(mesh.V, mesh.F, true, scale, 40, 7, stats), 0.5);
    scale = 0.0;
    EXPECT_THROW(compute_scale(mesh.V, mesh.F, true, scale, 0, 0, stats), std::invalid_argument);

    MatrixXu bad = mesh.F;
    // Vertices run from 0 to 161, so 162 is the first index out of range.
    bad(2, 5) = 162;
    scale = 1.0;
    EXPECT_THROW(compute_scale(mesh.V, bad, true, scale, 10, -1, stats), std::runtime_error);

    MultiResolutionHierarchy h;
    // Filled beforehand to show that a refused call still empties the set.
    std::set<std::uint32_t> creases{1, 2};
    for (float bad_scale : {0.0f, -1.0f, std::numeric_limits<float>::infinity()})
        EXPECT_THROW(prepare_mesh(mesh.V, mesh.F, bad_scale, -1.0f, true, {}, stats, h, creases), std::invalid_argument);
    EXPECT_TRUE(creases.empty());
    // A target edge length that would need billions of faces is refused before subdividing.
    EXPECT_THROW(prepare_mesh(mesh.V, mesh.F, 1e-5f, -1.0f, true, {}, stats, h, creases), std::runtime_error);
}

TEST(MeshPreparation, SubdividesTooCoarseInputAndKeepsInputVertices)
{
    const Mesh mesh = ostara_test::make_tetrahedron();
    MeshStats stats;
    double scale = 0.2;
    // The scale is already positive and stays 0.2; the call is made for the statistics, which
    // prepare_mesh takes.
    compute_scale(mesh.V, mesh.F, true, scale, -1, -1, stats);
    MultiResolutionHierarchy h;
    std::set<std::uint32_t> creases;
    // Starts at a value other than the expected 0, so the check below also proves that the
    // callback was called.
    double reported = -1.0;
    prepare_mesh(mesh.V, mesh.F, 0.2f, 30.0f, true, [&](double value) { reported = value; }, stats, h, creases);
    EXPECT_EQ(reported, 0.0);
    ASSERT_GT(h.size(0), 4u);
    // Subdivision appends its new vertices after the input's, so the first four columns must equal
    // the input exactly and input indices stay valid.
    EXPECT_EQ(MatrixXf(h.positions[0].leftCols(4)), mesh.V);
    // Each count is 0 or 1, so the sum is 4 only if all four corners of the tetrahedron are in the
    // crease set.
    EXPECT_EQ(creases.count(0) + creases.count(1) + creases.count(2) + creases.count(3), 4u);

    std::vector<std::array<float, 3>> vertices;
    std::vector<std::int32_t> indices;
    copy_mesh_out(h.positions[0], h.faces, vertices, indices);
    ASSERT_EQ(vertices.size(), h.size(0));
    ASSERT_EQ(indices.size(), static_cast<std::size_t>(3 * h.faces.cols()));
    EXPECT_EQ(vertices[1][0], h.positions[0](0, 1));
    // The indices lie flat, three to a face: entry 4 = 3 * 1 + 1 is corner 1 of face 1.
    EXPECT_EQ(indices[4], static_cast<std::int32_t>(h.faces(1, 1)));
}
