#include "Velund/retopologizer.hh"

#include "Velund/field_math.hh"
#include "Velund/disjoint_sets.hh"
#include "Velund/local_sat.hh"
#include "Velund/quad_untangle.hh"
#include "Velund/surface_query.hh"

#include "test_data.hh"
#include "test_meshes.hh"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

using Velund::Retopologizer;
using velund_test::Mesh;

namespace {

struct Output
{
    std::vector<Retopologizer::Vertex> used_vertices, positions;
    std::vector<int> used_triangles, quads;
};

void set_mesh(Retopologizer& engine, const Mesh& mesh)
{
    ASSERT_TRUE(engine.set_vertex_count(static_cast<int>(mesh.V.cols())));
    for (int i = 0; i < mesh.V.cols(); ++i)
        ASSERT_TRUE(engine.set_vertex(i, mesh.V(0, i), mesh.V(1, i), mesh.V(2, i)));
    ASSERT_TRUE(engine.set_face_count(static_cast<int>(mesh.F.cols())));
    for (int f = 0; f < mesh.F.cols(); ++f)
        ASSERT_TRUE(engine.set_face(f, mesh.F(0, f), mesh.F(1, f), mesh.F(2, f)));
}

Output retopologize(Retopologizer& engine, const Mesh& mesh, int target, bool sat = false, bool sharp = false,
                    bool boundary = false)
{
    Output out;
    set_mesh(engine, mesh);
    EXPECT_TRUE(engine.preprocess(target, sharp, boundary, false, false, sat, nullptr, out.used_vertices,
                                  out.used_triangles));
    EXPECT_TRUE(engine.compute_cross_field({}));
    EXPECT_TRUE(engine.compute_quads(nullptr, out.positions, out.quads));
    return out;
}

// Faces of the final integer edge graph whose rotated differences turn clockwise.
int flipped_faces(const velcore::Solver& s)
{
    int count = 0;
    for (std::size_t f = 0; f < s.face_edge_ids.size(); ++f) {
        const Eigen::Vector2i d0 = velcore::rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[f][0]], s.face_edge_rotations[f][0]);
        const Eigen::Vector2i d1 = velcore::rotate_int_quarter_turns(s.edge_diff[s.face_edge_ids[f][1]], s.face_edge_rotations[f][1]);
        count += static_cast<long long>(d0.x()) * d1.y() - static_cast<long long>(d0.y()) * d1.x() < 0;
    }
    return count;
}

// Quads with four distinct, existing vertices, every directed edge used once, every edge by at most two
// quads, and every vertex position inside the input's bounding box.
void expect_valid_quad_mesh(const Output& out, const Mesh& mesh, const std::string& name)
{
    ASSERT_EQ(out.quads.size() % 4, 0u) << name;
    std::map<std::pair<int, int>, int> directed;
    for (std::size_t q = 0; q < out.quads.size(); q += 4) {
        std::set<int> corners;
        for (int j = 0; j < 4; ++j) {
            const int v = out.quads[q + j];
            ASSERT_GE(v, 0) << name;
            ASSERT_LT(v, static_cast<int>(out.positions.size())) << name;
            corners.insert(v);
            ++directed[{v, out.quads[q + (j + 1) % 4]}];
        }
        EXPECT_EQ(corners.size(), 4u) << name << " quad " << q / 4;
    }
    int repeated = 0;
    for (const auto& [edge, count] : directed)
        repeated += count > 1;
    EXPECT_EQ(repeated, 0) << name << ": non-manifold edges";
    const Eigen::Vector3d lo = mesh.V.rowwise().minCoeff(), hi = mesh.V.rowwise().maxCoeff();
    const double slack = 0.05 * (hi - lo).norm();
    for (const auto& p : out.positions)
        for (int k = 0; k < 3; ++k) {
            const double c = k == 0 ? p.x : (k == 1 ? p.y : p.z);
            EXPECT_GE(c, lo[k] - slack) << name;
            EXPECT_LE(c, hi[k] + slack) << name;
        }
}

// Restores PATH and the solver configuration after a test that hides the solver.
struct HiddenSolver
{
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::path empty_dir;
    HiddenSolver()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velund-nosolver-XXXXXX").string();
        empty_dir = ::mkdtemp(pattern.data());
        ::setenv("PATH", empty_dir.c_str(), 1);
        velcore::configure_sat_solver("");
    }
    ~HiddenSolver()
    {
        ::setenv("PATH", saved_path.c_str(), 1);
        std::filesystem::remove_all(empty_dir);
    }
};

class RecordingCallback : public Retopologizer::UpdateCallback
{
public:
    explicit RecordingCallback(bool abort) : abort_(abort) {}
    void update(double progress) override { progress_.push_back(progress); }
    bool is_aborted() override { return abort_; }
    std::vector<double> progress_;

private:
    bool abort_;
};

// A test mesh with its coordinates rounded to single precision, as the toolkit hands them on.
Mesh read_at_single_precision(const std::string& name)
{
    Mesh mesh = velund_test::read_off(testdata::mesh_path(name));
    for (Eigen::Index i = 0; i < mesh.V.size(); ++i)
        mesh.V.data()[i] = static_cast<float>(mesh.V.data()[i]);
    return mesh;
}

// The output has as many pieces as the input, and every input vertex lies within `farthest_share` of the
// input's bounding-box diagonal from an output vertex.
void expect_pieces_and_reach(const Output& out, const Mesh& mesh, double farthest_share, const char* name)
{
    const auto pieces_of = [](const std::vector<std::vector<int>>& faces, int vertices) {
        velcore::DisjointSets sets(vertices);
        std::set<int> used;
        for (const std::vector<int>& face : faces)
            for (int v : face) {
                sets.merge(face[0], v);
                used.insert(v);
            }
        std::set<int> roots;
        for (int v : used)
            roots.insert(sets.find(v));
        return static_cast<int>(roots.size());
    };
    std::vector<std::vector<int>> triangles, quads;
    for (int f = 0; f < mesh.F.cols(); ++f)
        triangles.push_back({mesh.F(0, f), mesh.F(1, f), mesh.F(2, f)});
    for (std::size_t q = 0; q + 3 < out.quads.size(); q += 4)
        quads.push_back({out.quads[q], out.quads[q + 1], out.quads[q + 2], out.quads[q + 3]});
    EXPECT_EQ(pieces_of(quads, static_cast<int>(out.positions.size())),
              pieces_of(triangles, static_cast<int>(mesh.V.cols())))
        << name;

    const double diagonal = (mesh.V.rowwise().maxCoeff() - mesh.V.rowwise().minCoeff()).norm();
    double farthest = 0;
    for (Eigen::Index i = 0; i < mesh.V.cols(); ++i) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& p : out.positions)
            nearest = std::min(nearest, (Eigen::Vector3d(p.x, p.y, p.z) - mesh.V.col(i)).norm());
        farthest = std::max(farthest, nearest);
    }
    EXPECT_LE(farthest / diagonal, farthest_share) << name;
}

} // namespace

TEST(VelundRetopologizer, RealMeshesGiveManifoldQuadMeshesNearTheTarget)
{
    struct Case { const char* name; int target; bool sharp, boundary; };
    const Case cases[] = {
        {"fandisk", 1000, true, false},
        {"sphere", 400, false, false},
        {"elephant-with-holes", 1200, false, true},
    };
    for (const Case& c : cases) {
        const Mesh mesh = velund_test::read_off(testdata::mesh_path(c.name));
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, c.target, false, c.sharp, c.boundary);
        const double ratio = static_cast<double>(out.quads.size() / 4) / c.target;
        EXPECT_GE(ratio, 0.7) << c.name;
        EXPECT_LE(ratio, 1.3) << c.name;
        expect_valid_quad_mesh(out, mesh, c.name);
    }
}

TEST(VelundRetopologizer, SatFlipRemovalKeepsTheOutputValidAndRemovesNoLessFlips)
{
    ASSERT_TRUE(velcore::find_sat_solver().has_value()) << "the project needs minisat on PATH";
    const Mesh mesh = velund_test::read_off(testdata::mesh_path("fandisk"));
    Retopologizer without, with;
    const Output plain = retopologize(without, mesh, 600, false);
    const Output solved = retopologize(with, mesh, 600, true);
    expect_valid_quad_mesh(solved, mesh, "fandisk with SAT");
    // The fandisk keeps a few flipped faces after the greedy pass: the comparison means something.
    EXPECT_GT(flipped_faces(without.solver()), 0);
    EXPECT_LE(flipped_faces(with.solver()), flipped_faces(without.solver()));
    const double ratio = static_cast<double>(solved.quads.size() / 4) / 600;
    EXPECT_GE(ratio, 0.7);
    EXPECT_LE(ratio, 1.3);
}

TEST(VelundRetopologizer, WithoutSolverTheSatPassSaysSoOnceAndChangesNothing)
{
    const Mesh mesh = velund_test::read_off(testdata::mesh_path("fandisk"));
    Retopologizer reference;
    const Output plain = retopologize(reference, mesh, 600, false);

    HiddenSolver hidden;
    ASSERT_FALSE(velcore::find_sat_solver().has_value());
    Retopologizer engine;
    testing::internal::CaptureStdout();
    const Output out = retopologize(engine, mesh, 600, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string message = "minisat not found, \"-sat\" will not be used!\n";
    const std::size_t first = printed.find(message);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << "printed more than once";
    EXPECT_EQ(out.quads, plain.quads);
    EXPECT_EQ(out.positions.size(), plain.positions.size());
}

TEST(VelundRetopologizer, OutOfRangeFaceIndexIsRejectedWithTheFixedText)
{
    const Mesh mesh = velund_test::grid(3);
    for (int bad : {-1, static_cast<int>(mesh.V.cols())}) {
        Retopologizer engine;
        set_mesh(engine, mesh);
        ASSERT_TRUE(engine.set_face(2, 0, 1, bad));
        Output out;
        try {
            engine.preprocess(20, false, false, false, false, false, nullptr, out.used_vertices, out.used_triangles);
            FAIL() << "expected an exception for index " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Mesh data contains an out-of-bounds vertex reference!");
        }
    }
}

TEST(VelundRetopologizer, SettersRejectBadCountsAndIndices)
{
    Retopologizer engine;
    // Nothing prepared yet: the later operations refuse instead of reading an empty hierarchy.
    Output out;
    EXPECT_FALSE(engine.compute_cross_field({}));
    EXPECT_FALSE(engine.compute_quads(nullptr, out.positions, out.quads));
    std::vector<Retopologizer::Singularity> none;
    EXPECT_TRUE(engine.get_singularities(none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(engine.set_vertex_count(0));
    EXPECT_FALSE(engine.set_face_count(0));
    EXPECT_FALSE(engine.set_vertex(0, 0, 0, 0));
    ASSERT_TRUE(engine.set_vertex_count(3));
    EXPECT_TRUE(engine.set_vertex(2, 1, 2, 3));
    EXPECT_FALSE(engine.set_vertex(3, 0, 0, 0));
    EXPECT_FALSE(engine.set_vertex(-1, 0, 0, 0));
    ASSERT_TRUE(engine.set_face_count(1));
    EXPECT_TRUE(engine.set_face(0, 0, 1, 2));
    EXPECT_FALSE(engine.set_face(1, 0, 1, 2));
}

TEST(VelundRetopologizer, AbortAndProgressFollowTheChecks)
{
    const Mesh mesh = velund_test::icosphere(2);
    {
        Retopologizer engine;
        set_mesh(engine, mesh);
        RecordingCallback abort_now(true);
        Output out;
        out.used_vertices.resize(1);
        EXPECT_FALSE(engine.preprocess(100, false, false, false, false, false, &abort_now, out.used_vertices,
                                       out.used_triangles));
        EXPECT_EQ(abort_now.progress_, std::vector<double>{0.0});
        EXPECT_EQ(out.used_vertices.size(), 1u);
    }
    Retopologizer engine;
    set_mesh(engine, mesh);
    RecordingCallback progress(false);
    Output out;
    ASSERT_TRUE(engine.preprocess(100, false, false, false, false, false, &progress, out.used_vertices,
                                  out.used_triangles));
    ASSERT_TRUE(engine.compute_cross_field({}));
    EXPECT_EQ(progress.progress_, (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0}));
    RecordingCallback quads_progress(false);
    ASSERT_TRUE(engine.compute_quads(&quads_progress, out.positions, out.quads));
    // The quad stage tells its steps on the way (it once went from 0 to 1 in one jump).
    EXPECT_EQ(quads_progress.progress_, (std::vector<double>{0.0, 0.2, 0.35, 0.45, 0.7, 0.8, 0.85, 1.0}));
}

TEST(VelundRetopologizer, SphereSingularitiesAddUpToItsEulerCharacteristic)
{
    const Mesh mesh = velund_test::icosphere(3);
    Retopologizer engine;
    retopologize(engine, mesh, 300);
    std::vector<Retopologizer::Singularity> singularities;
    ASSERT_TRUE(engine.get_singularities(singularities));
    int sum = 0;
    for (const auto& s : singularities) {
        ASSERT_TRUE(s.valence == 3 || s.valence == 5);
        sum += s.valence == 3 ? 1 : -1;
        EXPECT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1.0, 0.05);   // on the unit sphere
    }
    EXPECT_EQ(sum, 8);
}

TEST(VelundRetopologizer, OperationsOutOfOrderAreRefusedOrWork)
{
    // The quad layout rewrites level 0's triangles in place: a second layout on the same fields read
    // past the corner arrays, as did a field computation after it; the singularities of the field stay
    // readable after the quads.
    const Mesh mesh = velund_test::icosphere(2);
    Retopologizer engine;
    Output out;
    EXPECT_FALSE(engine.compute_quads(nullptr, out.positions, out.quads));   // nothing prepared
    set_mesh(engine, mesh);
    ASSERT_TRUE(engine.preprocess(100, false, false, false, false, false, nullptr, out.used_vertices,
                                  out.used_triangles));
    EXPECT_FALSE(engine.compute_quads(nullptr, out.positions, out.quads));   // no fields yet
    ASSERT_TRUE(engine.compute_cross_field({}));
    std::vector<Retopologizer::Singularity> before, after;
    ASSERT_TRUE(engine.get_singularities(before));
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(engine.compute_quads(nullptr, out.positions, out.quads));
    ASSERT_FALSE(out.quads.empty());

    Output again;
    again.quads = {7};
    EXPECT_FALSE(engine.compute_quads(nullptr, again.positions, again.quads));
    EXPECT_EQ(again.quads, std::vector<int>{7});   // outputs untouched
    EXPECT_FALSE(engine.compute_cross_field({}));
    ASSERT_TRUE(engine.get_singularities(after));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        EXPECT_EQ(after[k].valence, before[k].valence);
        EXPECT_EQ(after[k].x, before[k].x);
        EXPECT_EQ(after[k].y, before[k].y);
        EXPECT_EQ(after[k].z, before[k].z);
    }

    // A new input starts a new run.
    Retopologizer fresh;
    const Output second = retopologize(fresh, mesh, 100);
    EXPECT_EQ(second.quads, out.quads);
}

// The quad count follows the target, not the rounding of the input: the same torus moved rigidly (a shift
// of 2e-4 of its size, two rotations) gives counts within a few percent of the target and of each other.
// Before the layout measured its lattice against the target, these gave 859 to 944 quads for 1000.
TEST(VelundRetopologizer, RigidMovesKeepTheQuadCountAtTheTarget)
{
    const Mesh mesh = velund_test::read_off(testdata::mesh_path("3torus"));
    const double size = (mesh.V.rowwise().maxCoeff() - mesh.V.rowwise().minCoeff()).maxCoeff();
    struct Move
    {
        const char* name;
        Eigen::Matrix3d rotation;
        Eigen::Vector3d shift;
    };
    const Move moves[] = {
        {"identity", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()},
        {"shift", Eigen::Matrix3d::Identity(), size * Eigen::Vector3d(2e-4, 1e-4, -1.5e-4)},
        {"rotation 1", Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
         size * Eigen::Vector3d(0.3, -0.2, 0.1)},
        {"rotation 2", Eigen::AngleAxisd(4.0, Eigen::Vector3d(0.3, -1, 2).normalized()).toRotationMatrix(),
         size * Eigen::Vector3d(-1.2, 0.5, 2)},
    };
    const int target = 1000;
    int lowest = target * 2, highest = 0;
    for (const Move& move : moves) {
        Mesh moved = mesh;
        moved.V = (move.rotation * mesh.V).colwise() + move.shift;
        Retopologizer engine;
        const Output out = retopologize(engine, moved, target);
        const int quads = static_cast<int>(out.quads.size() / 4);
        EXPECT_NEAR(quads, target, 0.04 * target) << move.name;
        lowest = std::min(lowest, quads);
        highest = std::max(highest, quads);
        expect_valid_quad_mesh(out, moved, move.name);
    }
    EXPECT_LE(highest - lowest, 0.05 * target) << lowest << " to " << highest << " quads";
}

// A scaled rigid move as scaled_rigid_move applies it, with a name for the messages.
struct ScaledMove
{
    const char* name;
    std::array<double, 4> quaternion;
    Eigen::Vector3d shift;
    double scale;
};

// A scaled rigid move of a mesh as the face-count survey makes it: a rotation by the normalised quaternion
// (w, x, y, z) and the scale about the vertex centroid, then a shift of `shift` times the bounding-box
// diagonal, with every coordinate rounded to single precision.
Mesh scaled_rigid_move(const Mesh& mesh, const ScaledMove& move)
{
    const std::array<double, 4>& quaternion = move.quaternion;
    const Eigen::Vector3d& shift = move.shift;
    const double scale = move.scale;
    const double n = std::sqrt(quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                               quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3]);
    const double w = quaternion[0] / n, x = quaternion[1] / n, y = quaternion[2] / n, z = quaternion[3] / n;
    const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    const Eigen::Vector3d lo = mesh.V.rowwise().minCoeff(), hi = mesh.V.rowwise().maxCoeff();
    const double diagonal = std::hypot(hi.x() - lo.x(), hi.y() - lo.y(), hi.z() - lo.z());
    double centroid[3];
    for (int a = 0; a < 3; ++a) {
        double sum = 0;
        for (Eigen::Index v = 0; v < mesh.V.cols(); ++v)
            sum += mesh.V(a, v);
        centroid[a] = sum / static_cast<double>(mesh.V.cols());
    }
    Mesh moved = mesh;
    for (Eigen::Index v = 0; v < mesh.V.cols(); ++v)
        for (int a = 0; a < 3; ++a) {
            double turned = 0;
            for (int b = 0; b < 3; ++b)
                turned += R[a][b] * (mesh.V(b, v) - centroid[b]);
            moved.V(a, v) = static_cast<float>(centroid[a] + scale * turned + shift[a] * diagonal);
        }
    return moved;
}

// Velund's quads for the move of `mesh` at `target`, checked for a valid quad mesh within 5% of the target.
int quads_of_scaled_move(const Mesh& mesh, const ScaledMove& move, int target)
{
    const Mesh moved = scaled_rigid_move(mesh, move);
    Retopologizer engine;
    const Output out = retopologize(engine, moved, target);
    const int quads = static_cast<int>(out.quads.size() / 4);
    EXPECT_NEAR(quads, target, 0.05 * target) << move.name;
    expect_valid_quad_mesh(out, moved, move.name);
    return quads;
}

// Scaled rigid moves that ended far from the face target. Bull: the layout took back its first solve, 9%
// short (907 quads for 1000), because its farthest input vertex lay one edge length nearer the quads,
// though still far from them. Camel and man as they are, rounded to single precision: the kept solves'
// lattices were 4.0% and 4.7% short (960 and 953 quads) and the valence repair took 14 more, so that they
// ended at 948 and 946 quads; the position field is solved again for the quads that leave the repair.
TEST(VelundRetopologizer, ScaledRigidMovesEndNearTheFaceTarget)
{
    const ScaledMove cases[] = {
        {"bull", {-0.4243455202685058, 0.15024006406624804, 0.9033169387592528, 0.1823277873800891},
         {0.9694356044310186, -0.9491439124135364, -0.09849498045073335}, 2.2420464767399766},
        {"camel", {1, 0, 0, 0}, {0, 0, 0}, 1},
        {"man", {1, 0, 0, 0}, {0, 0, 0}, 1},
    };
    for (const ScaledMove& c : cases)
        quads_of_scaled_move(velund_test::read_off(testdata::mesh_path(c.name)), c, 1000);
}

// A scaled rigid move of camel at 1000 whose five lattice solves fell on either side of the target (847 to
// 1142 quads) and none within the search's tolerance: the kept layout held every part of the camel but
// left the repair with 1121 quads, and the count was not solved again because the lattice search had not
// ended within its tolerance. A layout that holds its parts is solved again for the count like one whose
// lattice search did.
TEST(VelundRetopologizer, ALayoutWhoseLatticeSolvesAllMissedIsSolvedAgainForTheCount)
{
    const ScaledMove move{"camel", {-0.5, 0.4, 0.6, -0.45}, {0.02, 3.1, -0.9}, 3.3};
    const int target = 1000;
    const Mesh moved = scaled_rigid_move(velund_test::read_off(testdata::mesh_path("camel")), move);
    Retopologizer engine;
    const Output out = retopologize(engine, moved, target);
    EXPECT_NEAR(static_cast<double>(out.quads.size() / 4), target, 0.10 * target);
    expect_valid_quad_mesh(out, moved, move.name);
}

// Two scaled rigid moves of man at 1000 whose layouts both end a few percent short of the target (973 and
// 967 quads after the repair): the second was solved again for the count and took a solve 3.2% over (1032),
// nearer by one quad but on the other side and with a part still 3.3 edge lengths from the quads, so that
// the counts of the moves ended 6% apart. A layout that misses by less than twice the count tolerance takes
// a solve outside it only when that solve leaves no part lost.
TEST(VelundRetopologizer, ScaledRigidMovesOfOneMeshEndNearEachOther)
{
    const ScaledMove cases[] = {
        {"man move 2", {1.3069163094270335, 1.2431782388554609, 1.3951751722456698, -1.2473399367677436},
         {-0.7323438620718947, 0.8620071938089204, -0.5421306550569092}, 2.4576236950679444},
        {"man move 4", {-0.316588983546804, 0.39936339997546055, 1.547784072562583, -2.450651814738375},
         {0.7443957857201806, 0.31778782716027765, 0.4574741764970609}, 0.7280868650410487},
    };
    const int target = 1000;
    const Mesh mesh = velund_test::read_off(testdata::mesh_path("man"));
    int lowest = 2 * target, highest = 0;
    for (const ScaledMove& c : cases) {
        const int quads = quads_of_scaled_move(mesh, c, target);
        lowest = std::min(lowest, quads);
        highest = std::max(highest, quads);
    }
    EXPECT_LE(highest - lowest, 0.05 * target) << lowest << " to " << highest << " quads";
}

// Closed inputs give closed quad meshes with the input's Euler characteristic. On the knot at 1000 the
// extraction leaves two three-sided holes where it cut a handle through, which no quad of the hole
// filling can close (six boundary edges before they were joined by a tube).
TEST(VelundRetopologizer, ClosedInputsKeepTheirEulerCharacteristic)
{
    struct Case
    {
        const char* name;
        int target;
    };
    for (const Case& c : {Case{"knot", 1000}}) {
        const Mesh mesh = velund_test::read_off(testdata::mesh_path(c.name));
        const auto euler_of = [](const std::vector<std::vector<int>>& faces, int& boundary_edges) {
            std::map<std::pair<int, int>, int> directed;
            std::set<int> vertices;
            for (const std::vector<int>& face : faces)
                for (std::size_t k = 0; k < face.size(); ++k) {
                    ++directed[{face[k], face[(k + 1) % face.size()]}];
                    vertices.insert(face[k]);
                }
            boundary_edges = 0;
            std::set<std::pair<int, int>> edges;
            for (const auto& [e, count] : directed) {
                boundary_edges += !directed.count({e.second, e.first});
                edges.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
            }
            return static_cast<int>(vertices.size()) - static_cast<int>(edges.size()) + static_cast<int>(faces.size());
        };
        std::vector<std::vector<int>> triangles, quads;
        for (int f = 0; f < mesh.F.cols(); ++f)
            triangles.push_back({mesh.F(0, f), mesh.F(1, f), mesh.F(2, f)});
        int input_boundary = 0, output_boundary = 0;
        const int input_euler = euler_of(triangles, input_boundary);
        ASSERT_EQ(input_boundary, 0) << c.name;
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, c.target);
        for (std::size_t q = 0; q < out.quads.size(); q += 4)
            quads.push_back({out.quads[q], out.quads[q + 1], out.quads[q + 2], out.quads[q + 3]});
        EXPECT_EQ(euler_of(quads, output_boundary), input_euler) << c.name;
        EXPECT_EQ(output_boundary, 0) << c.name;
        expect_valid_quad_mesh(out, mesh, c.name);
    }
}

// When the lattice misses the face target and the position field is solved again, a solve nearer the
// target may lay out a thin part or a small piece worse: on bull at 5000 the kept re-solve extracted a
// horn as a chain of closed quad pairs that the valence repair erased (the horn tip 8.5% of the diagonal
// from the nearest quad vertex), and on bones at 2000 it left one of the 26 pieces without quads. The
// input goes in at single precision, as the toolkit hands it on.
TEST(VelundRetopologizer, ASolveNearerTheTargetDoesNotLoseAThinPartOrAPiece)
{
    struct Case
    {
        const char* name;
        int target;
        double farthest_input_vertex; // largest distance to the nearest quad vertex, share of the diagonal
    };
    for (const Case& c : {Case{"bones", 2000, 0.05}, Case{"bull", 5000, 0.05}}) {
        const Mesh mesh = read_at_single_precision(c.name);
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, c.target);
        ASSERT_FALSE(out.quads.empty()) << c.name;

        expect_pieces_and_reach(out, mesh, c.farthest_input_vertex, c.name);
        expect_valid_quad_mesh(out, mesh, c.name);
    }
}

namespace {

// The Euler characteristic of faces given as runs of per_face corners, and the edges not shared by exactly
// two faces.
std::pair<int, int> euler_and_open_edges(const std::vector<int>& corners, int per_face)
{
    std::set<int> vertices;
    std::map<std::pair<int, int>, int> edges;
    for (std::size_t f = 0; f < corners.size(); f += per_face)
        for (int j = 0; j < per_face; ++j) {
            const int a = corners[f + j], b = corners[f + (j + 1) % per_face];
            vertices.insert(a);
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    int open = 0;
    for (const auto& [edge, uses] : edges)
        open += uses != 2;
    return {static_cast<int>(vertices.size()) - static_cast<int>(edges.size()) +
                static_cast<int>(corners.size()) / per_face,
            open};
}

std::vector<int> triangle_corners(const Mesh& mesh)
{
    std::vector<int> corners;
    for (int f = 0; f < mesh.F.cols(); ++f)
        for (int k = 0; k < 3; ++k)
            corners.push_back(mesh.F(k, f));
    return corners;
}

} // namespace

// The layout's topology mended by a re-solve with a finer scale around where the extraction lost a
// handle, near the face target:
// - anchor_dense at 1000 faces: the extraction collapses rings of input vertices around the anchor's
//   tubes into single quad vertices (collapsed groups that wrap the surface), and the quads around them
//   leave a hole of 6 open edges (Euler characteristic -7 on a closed mesh of -6);
// - helmet at 1000 faces: the extraction collapses one of the helmet's handles to a pillow of two quads
//   hanging from a single vertex, which the valence repair erases (Euler characteristic -2 for -4);
// - femur at 1000 faces: both handles are tunnels narrower than a fifth of an edge length, and a finer
//   scale over the groups that wrap them (1.35% of the area) holds them only at twice the face target;
//   refined along the shortest loop through each handle, they are held near the target (2 for -2 before).
TEST(VelundRetopologizer, ATopologyTheExtractionChangedIsSolvedAgainWithAFinerLocalScale)
{
    struct Case { const char* mesh; int input_euler; };
    for (const Case c : {Case{"anchor_dense", -6}, Case{"helmet", -4}, Case{"femur", -2}}) {
        const Mesh mesh = read_at_single_precision(c.mesh);
        const int target = 1000;
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, target);
        ASSERT_FALSE(out.quads.empty()) << c.mesh;
        const auto [input_euler, input_open] = euler_and_open_edges(triangle_corners(mesh), 3);
        const auto [quad_euler, quad_open] = euler_and_open_edges(out.quads, 4);
        EXPECT_EQ(input_euler, c.input_euler) << c.mesh;
        EXPECT_EQ(input_open, 0) << c.mesh;
        EXPECT_EQ(quad_euler, input_euler) << c.mesh;
        EXPECT_EQ(quad_open, 0) << c.mesh << ": edges not shared by exactly two quads";
        const double faces = static_cast<double>(out.quads.size() / 4);
        EXPECT_NEAR(faces / target, 1.0, 0.10) << c.mesh;
        expect_valid_quad_mesh(out, mesh, c.mesh);
    }
}

// femur subdivided once (rounded to single precision, as the toolkit hands it on), at 1000 faces: a
// re-solve along the loops through the handles gave a lattice whose extraction could not subdivide every
// edge difference to unit length ("edge diff should be lower than 1"), and the run failed. Such a trial is
// refused and the run goes on with the layout it had.
TEST(VelundRetopologizer, ATrialLayoutThatCannotBeSubdividedIsRefused)
{
    Mesh mesh = velund_test::subdivided(velund_test::read_off(testdata::mesh_path("femur")));
    for (Eigen::Index i = 0; i < mesh.V.size(); ++i)
        mesh.V.data()[i] = static_cast<float>(mesh.V.data()[i]);
    const int target = 1000;
    Retopologizer engine;
    const Output out = retopologize(engine, mesh, target);
    ASSERT_FALSE(out.quads.empty());
    const double faces = static_cast<double>(out.quads.size() / 4);
    EXPECT_NEAR(faces / target, 1.0, 0.10);
    expect_valid_quad_mesh(out, mesh, "femur subdivided");
}

// turbine at 1000 faces: the kept layout lacks one of the turbine's eleven handles and leaves four
// three-sided holes in two facing pairs (Euler characteristic -18 with 12 open edges over a closed input
// of -20). Disks for the holes would take two more handles away; tubes close the surface with the
// handles the quads have.
TEST(VelundRetopologizer, AClosedInputGivesAClosedOutputWhereTheLayoutLostAHandle)
{
    const Mesh mesh = read_at_single_precision("turbine");
    const int target = 1000;
    Retopologizer engine;
    const Output out = retopologize(engine, mesh, target);
    ASSERT_FALSE(out.quads.empty());
    const auto [input_euler, input_open] = euler_and_open_edges(triangle_corners(mesh), 3);
    const auto [quad_euler, quad_open] = euler_and_open_edges(out.quads, 4);
    ASSERT_EQ(input_open, 0);
    EXPECT_EQ(quad_open, 0) << "edges not shared by exactly two quads";
    // No handle the input lacks.
    EXPECT_GE(quad_euler, input_euler);
    const double faces = static_cast<double>(out.quads.size() / 4);
    EXPECT_NEAR(faces / target, 1.0, 0.10);
    expect_valid_quad_mesh(out, mesh, "turbine");
}

// oblong at 1000 faces: a pin of radius 3 and length 26 (half an edge length wide) stands on the part. The
// extraction lays it out as a closed pair of quads apart from the rest, which the valence repair erases as
// a stray pair, so the pin's tip ended 23 units (22% of the diagonal) from every quad vertex. Solved again
// with a finer scale around the input vertices left two edge lengths or more from the quads, the layout
// holds the pin, still as one piece and near the face target.
// dino at 1000 faces: the extraction splits a part off the body; the vertices around it cover more of the
// area than a re-solve may refine with its wider seeds, and the part stayed a second piece (17.5% of the
// diagonal from the quads) until the far vertices alone seeded the re-solve (now 5.2%).
// dino at 5000 faces: a solve for the repaired count, 0.7% off the target, left a part 14 edge lengths
// from the quads where the kept layout had it at 6, and the re-solve from it could not bring the part
// back (11% of the diagonal): such a solve is not taken.
TEST(VelundRetopologizer, APartLostByTheLayoutIsSolvedAgainWithAFinerLocalScale)
{
    struct Case
    {
        const char* name;
        int target;
        double farthest_share;
    };
    for (const Case& c : {Case{"oblong", 1000, 0.05}, Case{"dino", 1000, 0.06}, Case{"dino", 5000, 0.05}}) {
        const Mesh mesh = read_at_single_precision(c.name);
        const int target = c.target;
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, target);
        ASSERT_FALSE(out.quads.empty()) << c.name;
        expect_pieces_and_reach(out, mesh, c.farthest_share, c.name);
        const double faces = static_cast<double>(out.quads.size() / 4);
        EXPECT_NEAR(faces / target, 1.0, 0.10) << c.name;
        expect_valid_quad_mesh(out, mesh, c.name);
    }
}

namespace {

// The output's quads facing against the input in the untangling's own measure, taken afresh (no sweep).
int quads_facing_away(const Output& out, const Mesh& mesh)
{
    std::vector<Eigen::Vector3d> positions;
    for (const Retopologizer::Vertex& v : out.positions)
        positions.emplace_back(v.x, v.y, v.z);
    std::vector<Eigen::Vector4i> quads;
    for (std::size_t q = 0; q < out.quads.size(); q += 4)
        quads.emplace_back(out.quads[q], out.quads[q + 1], out.quads[q + 2], out.quads[q + 3]);
    const std::vector<int> keep;
    return velcore::untangle_flipped_quads({mesh.F, mesh.V, positions, quads, keep}, {0, 1.0});
}

// The output is a valid quad mesh none of whose quads faces against the input.
void expect_valid_and_facing_the_input(const Output& out, const Mesh& mesh, const char* name)
{
    ASSERT_FALSE(out.quads.empty()) << name;
    expect_valid_quad_mesh(out, mesh, name);
    EXPECT_EQ(quads_facing_away(out, mesh), 0) << name;
}

// Runs the engine on the named test mesh (read at single precision) at `faces` faces and expects a valid
// quad mesh with no quad facing against the input in a fresh count.
void expect_no_quad_facing_away(const char* name, int faces = 1000)
{
    SCOPED_TRACE(std::string(name) + " at " + std::to_string(faces));
    const Mesh mesh = read_at_single_precision(name);
    Retopologizer engine;
    expect_valid_and_facing_the_input(retopologize(engine, mesh, faces), mesh, name);
}

} // namespace

// spool at 1000 faces: a corner the untangling moved ends on a crease of the input. Its normal was taken
// from the query off the surface (one triangle's) instead of the crease's where it ends, so the untangling
// judged a quad of it unflipped and stopped while a fresh look at the output finds it facing away.
TEST(VelundRetopologizer, ACornerMovedOntoACreaseIsJudgedByTheNormalWhereItEnds)
{
    expect_no_quad_facing_away("spool");
}

// cow and elk at 1000 faces: two quads of each run were folded by the layout itself, and no move of their
// corners alone unfolded them (the untangling left them flipped). Turning an edge of each within the
// hexagon of its two quads leaves no quad facing against the input.
TEST(VelundRetopologizer, QuadsTheLayoutFoldsAreUnfoldedByTurningAnEdge)
{
    for (const char* name : {"cow", "elk"})
        expect_no_quad_facing_away(name);
}

// bull at 1000 and bear_bis at 2000 faces: a quad the layout folds has a corner of valence three inside the
// surface, so no edge of it may be turned and the untangling's corner moves do not unfold it (each leaves one
// quad facing away without the next step). Removing that corner, its three quads becoming two over their
// hexagon, leaves no quad facing against the input. helmet at 1000 had two such quads; the sharp-feature
// snap now leaves none there, and the run stays to hold that.
TEST(VelundRetopologizer, AQuadFoldedAtACornerOfValenceThreeIsUnfoldedByRemovingTheCorner)
{
    expect_no_quad_facing_away("bull", 1000);
    expect_no_quad_facing_away("bear_bis", 2000);
    expect_no_quad_facing_away("helmet", 1000);
}

// refined_elephant at 1000 and bull at 2000 faces: the untangling's sweeps judge a move by the grid sums
// its quads had before it, and a smoothing of a group taken that way left more quads flipped than the sweep
// before it (refined_elephant: two, then three). From the positions with the fewest, which the untangling
// now returns, the edge turns unfold the rest (one quad and two quads were left facing away).
TEST(VelundRetopologizer, AnUntanglingStepThatLeavesMoreQuadsFlippedIsNotKept)
{
    expect_no_quad_facing_away("refined_elephant", 1000);
    expect_no_quad_facing_away("bull", 2000);
}

// triceratops at 5000 faces: after the two rounds of edge turns and vertex removals there were, five quads
// were left facing away, where a third round's turn unfolds one of them; the rounds now go on while they
// turn or remove anything (at most six), which leaves four.
TEST(VelundRetopologizer, EdgeTurnsGoOnWhileARoundChangesTheQuads)
{
    const Mesh mesh = read_at_single_precision("triceratops");
    Retopologizer engine;
    const Output out = retopologize(engine, mesh, 5000);
    ASSERT_FALSE(out.quads.empty());
    expect_valid_quad_mesh(out, mesh, "triceratops");
    EXPECT_LE(quads_facing_away(out, mesh), 4);
}

// diplodocus at 5000 faces: where the lattice's rows run together, six quads were left facing away amid
// crushed quads (29 of less than a tenth of the usual area within five edge lengths), which no corner
// move, edge turn or vertex removal unfolded. The crushed quads at the folds are collapsed, and fewer than
// one quad in a thousand is left facing away.
TEST(VelundRetopologizer, CrushedQuadsAtAFoldWhereRowsRunTogetherAreCollapsed)
{
    const Mesh mesh = read_at_single_precision("diplodocus");
    Retopologizer engine;
    const Output out = retopologize(engine, mesh, 5000);
    ASSERT_FALSE(out.quads.empty());
    expect_valid_quad_mesh(out, mesh, "diplodocus");
    const std::size_t quads = out.quads.size() / 4;
    EXPECT_LT(1000 * static_cast<std::size_t>(quads_facing_away(out, mesh)), quads);
    EXPECT_NEAR(static_cast<double>(quads), 5000.0, 500.0);
}

namespace {

// The input vertex farthest from the output's quads, over the input's bounding-box diagonal.
double farthest_input_vertex_from_quads(const Output& out, const Mesh& mesh)
{
    std::vector<Eigen::Vector3d> x;
    for (const Retopologizer::Vertex& v : out.positions)
        x.emplace_back(v.x, v.y, v.z);
    std::vector<std::array<Eigen::Vector3d, 4>> quads;
    std::vector<Eigen::Vector3d> centres;
    double longest = 0; // farthest corner from its quad's centroid
    for (std::size_t q = 0; q + 3 < out.quads.size(); q += 4) {
        quads.push_back({x[out.quads[q]], x[out.quads[q + 1]], x[out.quads[q + 2]], x[out.quads[q + 3]]});
        centres.push_back((quads.back()[0] + quads.back()[1] + quads.back()[2] + quads.back()[3]) / 4);
        for (const Eigen::Vector3d& c : quads.back())
            longest = std::max(longest, (c - centres.back()).norm());
    }
    double farthest = 0;
    for (Eigen::Index i = 0; i < mesh.V.cols(); ++i) {
        const Eigen::Vector3d p = mesh.V.col(i);
        // A quad whose centroid lies farther than the nearest centroid plus twice the longest corner
        // distance cannot be the nearest quad.
        double nearest_centre = std::numeric_limits<double>::infinity();
        for (const Eigen::Vector3d& c : centres)
            nearest_centre = std::min(nearest_centre, (c - p).norm());
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t q = 0; q < quads.size(); ++q)
            if ((centres[q] - p).norm() <= nearest_centre + 2 * longest)
                nearest = std::min(nearest, velcore::distance_to_quad(p, quads[q][0], quads[q][1], quads[q][2], quads[q][3]));
        farthest = std::max(farthest, nearest);
    }
    return farthest / (mesh.V.rowwise().maxCoeff() - mesh.V.rowwise().minCoeff()).norm();
}

// The point of the output's quads farthest from the input surface, over the input's bounding-box
// diagonal: a grid of points over each of the two triangles a quad is read as (split at corners 0 and 2).
double farthest_quad_point_from_input(const Output& out, const Mesh& mesh)
{
    const double diagonal = (mesh.V.rowwise().maxCoeff() - mesh.V.rowwise().minCoeff()).norm();
    const velcore::SurfaceQuery surface(mesh.F, mesh.V, diagonal / 100);
    std::vector<Eigen::Vector3d> x;
    for (const Retopologizer::Vertex& v : out.positions)
        x.emplace_back(v.x, v.y, v.z);
    constexpr int steps = 8;
    double farthest = 0;
    Eigen::Vector3d point, normal;
    for (std::size_t q = 0; q + 3 < out.quads.size(); q += 4)
        for (int half = 0; half < 2; ++half) {
            const Eigen::Vector3d& a = x[out.quads[q]];
            const Eigen::Vector3d& b = x[out.quads[q + 1 + half]];
            const Eigen::Vector3d& c = x[out.quads[q + 2 + half]];
            for (int u = 0; u <= steps; ++u)
                for (int w = 0; u + w <= steps; ++w) {
                    const Eigen::Vector3d p = a + (b - a) * (static_cast<double>(u) / steps) +
                                              (c - a) * (static_cast<double>(w) / steps);
                    if (surface.nearest(p, point, normal))
                        farthest = std::max(farthest, (point - p).norm());
                }
        }
    return farthest / diagonal;
}

// A run that must reach the input's thin parts and bumps: the named test mesh (read at single precision)
// at `target` faces, its farthest input vertex from the quads and its quads' farthest point from the input
// within the given shares of the diagonal (no bound on the latter where it is left out).
struct ReachCase
{
    const char* name;
    int target;
    double input_from_quads;
    double quads_from_input = std::numeric_limits<double>::infinity();
};

// Runs each case and expects a valid quad mesh facing the input within the case's bounds.
void expect_reached(const std::vector<ReachCase>& cases)
{
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.target));
        const Mesh mesh = read_at_single_precision(c.name);
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, c.target);
        expect_valid_and_facing_the_input(out, mesh, c.name);
        EXPECT_LE(farthest_input_vertex_from_quads(out, mesh), c.input_from_quads);
        if (std::isfinite(c.quads_from_input))
            EXPECT_LE(farthest_quad_point_from_input(out, mesh), c.quads_from_input);
    }
}

} // namespace

// bunny00 and homer at 1000 faces: an ear (a bump narrower than the lattice) had every quad vertex on the
// surface but the quads cut across its top more than an edge length under it, too near the vertices for
// the thin tips' reach (about 3.6% of the diagonal). A corner moved to the top brings every input vertex
// within 2.5% of the diagonal of the quads.
TEST(VelundRetopologizer, TheTopOfABumpNarrowerThanTheLatticeIsReached)
{
    for (const char* name : {"bunny00", "homer"}) {
        SCOPED_TRACE(name);
        const Mesh mesh = read_at_single_precision(name);
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, 1000);
        expect_valid_and_facing_the_input(out, mesh, name);
        EXPECT_LE(farthest_input_vertex_from_quads(out, mesh), 0.025);
    }
}

// bull at 1000 faces: an ear 2.3 edge lengths long, whose top no corner could be moved to without
// stretching its quads across the ear's open side, stood 5.7% of the diagonal from the quads. A corner
// moved part of the way out along it brings every input vertex within 4.5% of the diagonal of the quads.
TEST(VelundRetopologizer, ALongEarIsReachedPartOfTheWay)
{
    expect_reached({{"bull", 1000, 0.045}});
}

// pyramid at 1000 and tetrahedron at 5000 faces: the flow shears the whole lattice over (its area falls to
// 15% and 28% of what it held before the flow), and the area it leaves no longer tells the count. The
// length search took it for a lattice too coarse and solved at ever shorter lengths, which sheared as much
// and folded the layout finer: 1255 and 7713 quads, 6.2% and 5.4% of them facing away in the evaluation.
// Two rules now stand between such a field and those layouts: the layout is solved again on the field
// compared in tangent planes (below), which the flow leaves whole on these two, and where a flow still
// shears the lattice over, the first length's layout is kept. Either way the count stays under the target
// and far fewer quads face away (under 4%, where the finer layouts had more than 5%).
TEST(VelundRetopologizer, ALatticeTheFlowShearedOverIsNotSolvedAgainAtShorterLengths)
{
    struct Case
    {
        const char* name;
        int faces;
    };
    for (const Case c : {Case{"pyramid", 1000}, Case{"tetrahedron", 5000}}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.faces));
        const Mesh mesh = read_at_single_precision(c.name);
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, c.faces);
        ASSERT_FALSE(out.quads.empty());
        expect_valid_quad_mesh(out, mesh, c.name);
        const int quads = static_cast<int>(out.quads.size() / 4);
        EXPECT_LE(quads, c.faces);
        EXPECT_LE(quads_facing_away(out, mesh), quads / 25) << quads;
    }
}

// pyramid and the two tetrahedra at 1000 faces: the crosses compared as they stand in space settled along
// the creases and turned along the flat faces, and the flow sheared the lattice (its first solve kept 15%,
// 64% and 71% of the area): 305, 840 and 916 quads, folded over whole faces, with quads up to 9.0%, 5.6% and
// 3.4% of the diagonal off the input. Their layouts are now solved on the field smoothed again with the
// crosses compared in one tangent plane, which the flow leaves whole: the count within a tenth of the
// target, under one quad in a hundred facing away, and every quad within 2.5% of the diagonal.
TEST(VelundRetopologizer, ACoarsePolyhedronIsLaidOutOnAFieldTheFlowDoesNotShear)
{
    for (const char* name : {"pyramid", "tetrahedron", "reference_tetrahedron"}) {
        SCOPED_TRACE(name);
        const Mesh mesh = read_at_single_precision(name);
        Retopologizer engine;
        const Output out = retopologize(engine, mesh, 1000);
        ASSERT_FALSE(out.quads.empty());
        expect_valid_quad_mesh(out, mesh, name);
        const int quads = static_cast<int>(out.quads.size() / 4);
        EXPECT_NEAR(quads / 1000.0, 1.0, 0.1);
        EXPECT_LE(quads_facing_away(out, mesh), quads / 100) << quads;
        EXPECT_LE(farthest_quad_point_from_input(out, mesh), 0.025);
    }
}

// camel at 5000 faces: the tail, thinner than a quad and five edge lengths long, hangs with its tip 2.8
// edge lengths from the quads (3.2% of the diagonal). A corner beside it stands for input vertices of a
// hind leg 7.6 edge lengths away, which quads there cover; counted with the tail's, they stayed the
// farthest point whatever corner moved, and no corner went out along the tail. Set apart, they no longer
// hold the tail's corners back, and every input vertex comes within 2.2% of the diagonal of the quads.
TEST(VelundRetopologizer, VerticesACornerStandsForFarAwayDoNotHoldTheTailBack)
{
    expect_reached({{"camel", 5000, 0.022}});
}

// The thin-tip pass moves the corners of one part after another, and a move changes the quads the parts
// beside it are judged against: a part whose moves were all refused, or that was reached only part of the
// way, may stand beside corners that moved later in the pass. Gone over once, bull at 1000 faces left an
// input vertex by a horn 3.45% of the diagonal from the quads and armadillo at 2000 one 1.93%; gone over
// again while a round moves any corner, 3.20% and 1.51%. Since the bump pass sets apart the far vertices
// a ring corner stands for, armadillo's are 1.93% gone over once and 1.73% gone over again.
TEST(VelundRetopologizer, ThinPartsAreGoneOverAgainOnceTheirNeighboursMoved)
{
    expect_reached({{"bull", 1000, 0.033}, {"armadillo", 2000, 0.018}});
}

// man at 1000 faces: a bump move that brought the bump's farthest vertex 0.007 edge lengths nearer
// twisted a quad of the moved corner's until two of its corners turned against the quad's normal (its
// sides crossed), and the untangling afterwards left a quad facing away. Such a move is refused.
TEST(VelundRetopologizer, ABumpMoveDoesNotLeaveAQuadOfTheMovedCornerCrossingItself)
{
    expect_no_quad_facing_away("man", 1000);
}

// couplingdown at 1000 and homer at 5000 faces: the bump pass judged every move by all the input vertices
// the ring's corners stand for, and some of those lie away from every corner of the ring, farther out than
// the bump's top, where other quads cover them. They stayed the farthest point whatever corner moved, so
// no move counted: input vertices were left 3.5% and 1.2% of the diagonal from the quads (and couplingdown's
// quads 3.2% from the input). Set apart as in the thin tips' pass (a move need only not leave them
// farther), they no longer hold the bump's corners back.
TEST(VelundRetopologizer, VerticesACornerStandsForFarAwayDoNotHoldABumpsTopBack)
{
    expect_reached({{"couplingdown", 1000, 0.028, 0.028}, {"homer", 5000, 0.009, 0.012}});
}

// elk at 1000: a bump move that counted only once the far vertices were set apart brought the points
// 0.02 edge lengths nearer while two quads of the moved corner went from 0.39 and 0.53 to 0.61 and 0.63
// edge lengths off the input; the quads ended 1.93% of the diagonal from it. Such a move is refused,
// and the quads keep within 1.86%.
TEST(VelundRetopologizer, ABumpMoveDoesNotLeaveAQuadOfTheMovedCornerFartherOffTheInput)
{
    expect_reached({{"elk", 1000, 0.016, 0.019}});
}

// A corner moved out to a thin tip or up to a bump's top stretches its quads, and a quad stretched across
// the part's side cuts under the surface: elephant at 1000 faces had a quad 2.0% of the diagonal inside
// the input after such a move, farther than the input vertex the move brought near had stood from the
// quads. Such a move is refused; the quads keep within 1.6% of the input there. cow at 2000: a corner
// went out to a horn's tip and left its quads standing over the head 2.1% of the diagonal off the input,
// away from their centroids and edge midpoints; a corner on the horn's other side reaches it with its
// quads near the input.
TEST(VelundRetopologizer, AQuadStretchedToATipStaysNearTheInput)
{
    expect_reached({{"elephant", 1000, 0.02, 0.018}, {"cow", 2000, 0.018, 0.018}});
}

// elk at 1000 leaves quad corners a tenth to a quarter of an edge length under the input surface after
// the untangling, and its quads stood 2.09% of the diagonal from the input.
// Lifted onto the surface, the corners keep both within 2%.
TEST(VelundRetopologizer, CornersLeftUnderTheSurfaceAreLiftedOntoIt)
{
    expect_reached({{"elk", 1000, 0.02, 0.02}});
}

// elk at 1000 leaves the repair with 1041 quads, its farthest input vertex 1.06 edge lengths from the quad
// vertices. Solved again for the count, it took 1038, 967 and 989 quads in turn, each nearer the target
// than the one before, while the farthest vertex went out to 1.34, 1.45 and 1.51 edge lengths: the input
// ended 2.9% of the diagonal from the quads. A solve for the count may leave the shape only a little
// farther out than the layout it was asked to mend.
TEST(VelundRetopologizer, ASolveForTheCountLeavesTheShapeNoFartherOutThanTheLayoutItMends)
{
    const Mesh mesh = read_at_single_precision("elk");
    Retopologizer engine;
    const Output out = retopologize(engine, mesh, 1000);
    expect_valid_and_facing_the_input(out, mesh, "elk");
    EXPECT_NEAR(static_cast<double>(out.quads.size() / 4), 1000, 0.10 * 1000);
    EXPECT_LE(farthest_input_vertex_from_quads(out, mesh), 0.02);
    EXPECT_LE(farthest_quad_point_from_input(out, mesh), 0.0225);
}

// The untangling's corner moves unfolded quads without looking at what they covered. On helmet at 1000 a
// corner moved 0.4 edge lengths to turn one of its two flipped quads (an edge turn unfolded the quad
// after all) and left an input vertex of the shell 0.62 edge lengths from the quads, 2.0% of the
// diagonal where the farthest had stood 1.9% off before. A move may no longer carry the quads more than
// half an edge length off an input vertex they covered nearer, unless only such moves leave fewer quads
// flipped in the end: the farthest input vertex stays within 1.8% of the diagonal.
TEST(VelundRetopologizer, TheUntanglingDoesNotCarryTheQuadsOffTheInputTheyCovered)
{
    expect_reached({{"helmet", 1000, 0.018}});
}
