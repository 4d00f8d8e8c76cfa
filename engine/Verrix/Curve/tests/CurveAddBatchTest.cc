// Verrix::Curve::Add::Batch on a 2 x 2 grid: the transaction (prepare, commit, cancel, destruction), plain
// edges, definitions and assignments, and curve files with their companions, malformed or fuzzed.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/Curve/CurveFiles.hh"
#include "Verrix/Map/MapData.hh"

#include "CurveFileFixtures.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using Verrix::Outcome;
using Verrix::Vector3d;
using Verrix::Curve::IDefine;
using Verrix::Curve::Add::Batch;
using namespace curve_files;

// What a failed call must leave as it was.
struct Snapshot
{
    std::vector<Verrix::TriMesh::Point> positions;
    std::vector<std::tuple<int, const IDefine*, double, double>> segments;
    std::vector<bool> features;

    explicit Snapshot(const Verrix::WorkMesh& _w)
    {
        for (auto v : _w.mesh.vertices())
            positions.push_back(_w.mesh.point(v));
        for (auto e : _w.mesh.edges())
            features.push_back(_w.mesh.status(e).feature());
        // curve_data can be null while an operation is prepared, and a snapshot taken then holds
        // no segments. Compare only snapshots taken in the same state, both before prepare and
        // after cancel, or both while prepared.
        if (_w.curve_data != nullptr)
            for (const auto& s : _w.curve_data->segments())
                segments.emplace_back(s.halfedge, s.definition, s.t0, s.t1);
    }
    // Compares coordinates and parameters exactly, without a tolerance, and definitions by
    // address. A cancel therefore has to restore the old values and the old definition objects,
    // not merely equivalent ones.
    bool operator==(const Snapshot&) const = default;
};

// The grid has the vertices 0 to 8, row by row: 0 1 2 at the bottom, 4 in the centre. The tests
// use its diagonal 0-4 as well as the rows and columns.
struct BatchTest : ::testing::Test
{
    std::unique_ptr<Verrix::WorkMesh> mesh = grid();
    // Refers into the mesh above, which must stay declared first because members are initialised
    // in order of declaration.
    Verrix::TriMesh& m = mesh->mesh;
    const Quadratic q;

    // The vertices may come in either order, as both halfedges lead to the same edge. The result
    // is -1 when no edge joins them, so feature() must be given joined pairs only.
    int edge_of(int _a, int _b) const
    {
        const auto h = m.find_halfedge(Verrix::TriMesh::VertexHandle(_a), Verrix::TriMesh::VertexHandle(_b));
        return h.is_valid() ? m.edge_handle(h).idx() : -1;
    }
    bool feature(int _a, int _b) const { return m.status(Verrix::TriMesh::EdgeHandle(edge_of(_a, _b))).feature(); }
    int feature_count() const
    {
        int n = 0;
        for (auto e : m.edges())
            n += m.status(e).feature();
        return n;
    }
    // Each call defines another curve in the batch and so raises number() by one.
    const IDefine* quadratic(Batch& _b)
    {
        const auto points = q.points();
        const IDefine* d = nullptr;
        EXPECT_TRUE(_b.b_spline(d, 2, 6, q.knots.data(), points.data(), nullptr, false).ok());
        return d;
    }
};

TEST_F(BatchTest, PrepareTwiceIsRefusedAndCallsNeedPrepare)
{
    Batch b(*mesh);
    // A pointer that is not null and is never followed: finding null afterwards proves that the
    // refused call cleared its output.
    const IDefine* out = reinterpret_cast<const IDefine*>(&b);
    const auto points = q.points();
    EXPECT_EQ(b.b_spline(out, 2, 6, q.knots.data(), points.data(), nullptr, false), Outcome::ErrorIndex(55));
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<const IDefine*>(&b);
    EXPECT_EQ(b.circle(out, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Outcome::ErrorIndex(55));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(b.edge(0, 1), Outcome::ErrorIndex(55));
    EXPECT_EQ(b.file("x.d"), Outcome::ErrorIndex(55));
    EXPECT_EQ(b.commit(), Outcome::ErrorIndex(55));
    EXPECT_EQ(b.assign_tolerance(), 0.0);
    ASSERT_TRUE(b.prepare().ok());
    EXPECT_EQ(b.prepare(), Outcome::ErrorIndex(50));
    // The lock belongs to the mesh, so a different operation is refused with the same code as a
    // repeated prepare, and the first one must stay active.
    Batch other(*mesh);
    EXPECT_EQ(other.prepare(), Outcome::ErrorIndex(50));
    EXPECT_TRUE(b.active());
}

TEST_F(BatchTest, EdgesAreMarkedOnCommit)
{
    // Gives the mesh a map so that the commit has one to drop; the pointer is checked for null
    // below.
    mesh->map_data = new Verrix::Map::Data(*mesh);
    const int before = feature_count(); // the boundary
    Batch b(*mesh);
    ASSERT_TRUE(b.prepare().ok());
    // Code 52 stands for a pair that is no edge, either one vertex twice or two vertices not
    // joined; 51 stands for an index outside 0 to 8.
    EXPECT_EQ(b.edge(4, 4), Outcome::ErrorIndex(52));
    EXPECT_EQ(b.edge(0, 8), Outcome::ErrorIndex(52));
    EXPECT_EQ(b.edge(-1, 4), Outcome::ErrorIndex(51));
    EXPECT_EQ(b.edge(4, 9), Outcome::ErrorIndex(51));
    EXPECT_TRUE(b.edge(4, 1).ok());
    EXPECT_TRUE(b.edge(1, 4).ok()); // recorded twice, marked once
    // The third pair fails; the first two stay recorded.
    const int pairs[] = {4, 5, 4, 7, 4, 4, 3, 4};
    EXPECT_EQ(b.edges(4, pairs), Outcome::ErrorIndex(52));
    // A null list is accepted only when the count is zero.
    EXPECT_EQ(b.edges(2, nullptr), Outcome::ErrorIndex(1));
    EXPECT_TRUE(b.edges(0, nullptr).ok());
    // Recorded edges get their feature bit on commit, so the count has not moved yet.
    EXPECT_EQ(feature_count(), before);
    ASSERT_TRUE(b.commit().ok());
    EXPECT_TRUE(feature(1, 4) && feature(4, 5) && feature(4, 7));
    EXPECT_FALSE(feature(3, 4));
    // The three new ones are 1-4, 4-5 and 4-7. The repeated 1-4 adds nothing, and 3-4 came after
    // the failing pair, so it was never recorded.
    EXPECT_EQ(feature_count(), before + 3);
    EXPECT_EQ(mesh->map_data, nullptr);
    EXPECT_FALSE(b.active());
    EXPECT_EQ(b.assign_tolerance(), 0.0);
    EXPECT_FALSE(mesh->locked());
    ASSERT_NE(mesh->curve_data, nullptr);
}

TEST_F(BatchTest, AssignMovesAtOnceAndCancelPutsEverythingBack)
{
    const Snapshot start(*mesh);
    {
        Batch b(*mesh);
        ASSERT_TRUE(b.prepare().ok());
        // The curve lifts vertex 1 off the plane by more than the default tolerance allows, so the
        // assignment needs this wider one.
        ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
        EXPECT_EQ(b.set_assign_tolerance(1.5), Outcome::ErrorIndex(83));
        const IDefine* d = quadratic(b);
        ASSERT_NE(d, nullptr);
        // Defining a curve leaves the mesh as it is; only the assignment below moves vertices.
        EXPECT_FALSE(b.mesh_changed());
        const int chain[] = {0, 1, 2};
        const double t[] = {0, 0.5, 1};
        ASSERT_TRUE(b.assign(d, 3, chain, t).ok());
        EXPECT_TRUE(b.mesh_changed());
        EXPECT_EQ(b.number(), 1);
        // Vertex 1 is on the curve now, (1, 0, h / 2) in the caller's frame.
        const Vector3d p = mesh->to_input(m.point(Verrix::TriMesh::VertexHandle(1)));
        EXPECT_NEAR(p.z, q.h / 2, 1e-9);
        b.cancel();
        EXPECT_EQ(b.number(), 0);
        EXPECT_FALSE(b.mesh_changed());
        EXPECT_FALSE(mesh->locked());
    }
    EXPECT_TRUE(Snapshot(*mesh) == start);

    // Destroying a prepared operation cancels it and unlocks the mesh.
    {
        // The inner block ends the life of the operation before the checks that follow it.
        Batch b(*mesh);
        ASSERT_TRUE(b.prepare().ok());
        ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
        const int chain[] = {0, 1, 2};
        // Without parameters the chain alone is enough for the assignment to succeed.
        ASSERT_TRUE(b.assign(quadratic(b), 3, chain, nullptr).ok());
    }
    EXPECT_FALSE(mesh->locked());
    EXPECT_TRUE(Snapshot(*mesh) == start);
}

// The segments are an edge property from the first assigned curve on; before it, and after the cancel
// of a first curve, every edge reads straight and the mesh carries no segment property.
TEST_F(BatchTest, SegmentsAreHeldFromTheFirstAssignedCurve)
{
    // What a straight edge reads as: its first halfedge, no definition and both parameters -1.
    // segment() has to answer this even while segments() is empty.
    const auto straight = [&](int _e) {
        const auto s = mesh->curve_data->segment(_e);
        return s.halfedge == 2 * _e && s.definition == nullptr && s.t0 == -1.0 && s.t1 == -1.0;
    };
    // Turning angle from halfedge a -> b into b -> c.
    const auto angle = [&](int _a, int _b, int _c) {
        // Starts at a value no expected angle has, so an output left unset does not pass for the
        // straight 0.
        double turn = -1.0;
        const int ha = m.find_halfedge(Verrix::TriMesh::VertexHandle(_a), Verrix::TriMesh::VertexHandle(_b)).idx();
        const int hb = m.find_halfedge(Verrix::TriMesh::VertexHandle(_b), Verrix::TriMesh::VertexHandle(_c)).idx();
        EXPECT_TRUE(mesh->curve_data->turning_angle(ha, hb, turn));
        return turn;
    };
    // Removing a property leaves a null slot in the mesh's list, so only the slots in use are
    // counted.
    const auto edge_properties = [&] { return std::count_if(m.eprops_begin(), m.eprops_end(), [](auto* _p) { return _p != nullptr; }); };
    const auto properties = edge_properties();
    ASSERT_NE(mesh->curve_data, nullptr);
    EXPECT_TRUE(mesh->curve_data->segments().empty());
    for (auto e : m.edges())
        EXPECT_TRUE(straight(e.idx())) << e.idx();
    EXPECT_EQ(angle(0, 1, 2), 0.0); // straight edges along the bottom row
    const double diagonal = angle(4, 0, 1);
    EXPECT_NEAR(diagonal, 3.0 * std::atan(1.0), 1e-12); // from the diagonal 4 -> 0 into 0 -> 1: 135 degrees

    Batch b(*mesh);
    const int chain[] = {0, 1, 2};
    const double t[] = {0, 0.5, 1};
    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    ASSERT_TRUE(b.assign(quadratic(b), 3, chain, t).ok());
    EXPECT_EQ(edge_properties(), properties + 1);
    b.cancel();
    EXPECT_EQ(edge_properties(), properties);
    EXPECT_TRUE(mesh->curve_data->segments().empty());

    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    ASSERT_TRUE(b.assign(quadratic(b), 3, chain, t).ok());
    ASSERT_TRUE(b.commit().ok());
    // Once a curve is assigned there is one segment for each edge of the mesh, although only two
    // of them lie on the curve.
    ASSERT_EQ(mesh->curve_data->segments().size(), m.n_edges());
    const int on_curve[] = {edge_of(0, 1), edge_of(1, 2)};
    for (auto e : m.edges()) {
        const bool on = e.idx() == on_curve[0] || e.idx() == on_curve[1];
        EXPECT_EQ(mesh->curve_data->segment(e.idx()).definition != nullptr, on) << e.idx();
        if (!on)
            EXPECT_TRUE(straight(e.idx())) << e.idx();
    }
    // The curve leaves vertex 0 rising out of the plane: the turn from the diagonal is less than 135 degrees.
    EXPECT_LT(angle(4, 0, 1), diagonal - 1e-5); // 2.35599 against 2.35619
}

TEST_F(BatchTest, CancelledReassignmentKeepsTheCommittedSegments)
{
    Batch b(*mesh);
    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    const int chain[] = {0, 1, 2};
    const double t[] = {0, 0.5, 1};
    ASSERT_TRUE(b.assign(quadratic(b), 3, chain, t).ok());
    ASSERT_TRUE(b.commit().ok());
    EXPECT_EQ(b.number(), 1); // kept until the next prepare
    EXPECT_TRUE(feature(0, 1) && feature(1, 2));
    const Snapshot committed(*mesh);

    ASSERT_TRUE(b.prepare().ok());
    EXPECT_EQ(b.number(), 0);
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    const IDefine* again = quadratic(b);
    // The same points are assigned from the other end: vertex 2 at parameter 1, vertex 0 at 0. The
    // definition is a new object, so any segment the cancel failed to restore would show up in the
    // snapshot.
    const double reversed[] = {1, 0.5, 0};
    const int back[] = {2, 1, 0};
    ASSERT_TRUE(b.assign(again, 3, back, reversed).ok());
    EXPECT_EQ(mesh->curve_data, nullptr); // held by the operation while it is prepared
    b.cancel();
    EXPECT_TRUE(Snapshot(*mesh) == committed);
}

TEST_F(BatchTest, FailedAssignmentsChangeNothing)
{
    Batch b(*mesh);
    ASSERT_TRUE(b.prepare().ok());
    // Taken after prepare, so that it sees the mesh in the same state as the comparison below.
    const Snapshot start(*mesh);
    const IDefine* d = quadratic(b);
    const int chain[] = {0, 1, 2};
    const double t[] = {0, 0.5, 1};
    EXPECT_EQ(b.assign(d, 3, chain, t), Outcome::ErrorIndex(81)); // the default tolerance is too tight
    EXPECT_EQ(b.assign(nullptr, 3, chain, t), Outcome::ErrorIndex(77));
    // Vertices 0 and 2 have vertex 1 between them and share no edge. In a chain this gives 79,
    // where edge() answers 52.
    const int gap[] = {0, 2};
    EXPECT_EQ(b.assign(d, 2, gap, nullptr), Outcome::ErrorIndex(79));
    const int bad[] = {0, 11};
    EXPECT_EQ(b.assign(d, 2, bad, nullptr), Outcome::ErrorIndex(51));
    EXPECT_TRUE(Snapshot(*mesh) == start);
    EXPECT_FALSE(b.mesh_changed());
    // number() counts the defined curves, so the failed assignments neither add to it nor remove
    // the curve.
    EXPECT_EQ(b.number(), 1);
    // A periodic b_spline reads knot number - degree + 1 points; too few knots are refused before reading.
    const double knots[] = {0, 1, 2, 3, 4, 5};
    // Six knots of degree 2 need 6 - 2 + 1 = 5 points, hence the four corners and the first one
    // again.
    const Vector3d square[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
    const IDefine* loop = nullptr;
    EXPECT_TRUE(b.b_spline(loop, 2, 6, knots, square, nullptr, true).ok());
    // The output still holds the curve defined just before, so the null check that follows shows
    // that a refused call resets it.
    EXPECT_EQ(b.b_spline(loop, 2, 5, knots, square, nullptr, true), Outcome::ErrorIndex(1));
    EXPECT_EQ(loop, nullptr);
    EXPECT_EQ(b.b_spline(loop, 2, 6, knots, nullptr, nullptr, false), Outcome::ErrorIndex(1));
    EXPECT_EQ(b.b_spline(loop, 0, 6, knots, square, nullptr, false), Outcome::ErrorIndex(1));
    // The first curve and the periodic one; the three refused definitions are not counted.
    EXPECT_EQ(b.number(), 2);
}

TEST_F(BatchTest, FileAssignsTheCurveOfTheCompanion)
{
    const fs::path dir = folder();
    write(dir / "arc.d", q.d_text());
    // Only the path of the curve file is passed to file(); the companion lies beside it under the
    // same stem and supplies the vertex chain and its parameters.
    write(dir / "arc.cdm", bottom_row_companion());
    Batch b(*mesh);
    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    ASSERT_TRUE(b.file((dir / "arc.d").c_str()).ok());
    EXPECT_EQ(b.number(), 1);
    EXPECT_TRUE(b.mesh_changed());
    const Vector3d p = mesh->to_input(m.point(Verrix::TriMesh::VertexHandle(1)));
    EXPECT_NEAR(p.z, q.h / 2, 1e-9);
    ASSERT_TRUE(b.commit().ok());
    EXPECT_TRUE(feature(0, 1) && feature(1, 2));
    EXPECT_NE(mesh->curve_data->segment(edge_of(1, 2)).definition, nullptr);

    // A companion whose chain does not fit: the assignment fails with its own code, the curve stays counted.
    write(dir / "far.d", q.d_text());
    // The chain 3 4 5 is the middle row, one row away from the curve that fits the bottom row, so
    // its distance exceeds the tolerance.
    write(dir / "far.cdm", "Vertices: 3 4 5\nParameters: 0 0.5 1\n");
    ASSERT_TRUE(b.prepare().ok());
    const Snapshot before(*mesh);
    EXPECT_EQ(b.file((dir / "far.d").c_str()), Outcome::ErrorIndex(81));
    EXPECT_EQ(b.number(), 1);
    EXPECT_TRUE(Snapshot(*mesh) == before);
    b.cancel();
}

// Broken curve files and companions: 1, the operation stays prepared and nothing changes.
TEST_F(BatchTest, MalformedFilesChangeNothing)
{
    const fs::path dir = folder();
    const std::vector<std::tuple<const char*, std::string, std::string>> table {
        {"no type", "Degree: 2\n", bottom_row_companion()},
        {"degree 0", "Type: nubs\nDegree: 0\n", bottom_row_companion()},
        {"no Vertices:", q.d_text(), "Parameters: 0 0.5 1\n"},
        {"no Parameters:", q.d_text(), "Vertices: 0 1 2\n0 0.5 1\n"},
        {"three vertices, two parameters", q.d_text(), "Vertices: 0 1 2\nParameters: 0 1\n"},
        {"no companion", q.d_text(), ""},
    };
    Batch b(*mesh);
    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
    const Snapshot start(*mesh);
    for (const auto& [what, curve, companion] : table) {
        // Clears the companion left by the previous row; otherwise the row without one would find
        // it and succeed.
        fs::remove(dir / "c.cdm");
        write(dir / "c.d", curve);
        if (!companion.empty())
            write(dir / "c.cdm", companion);
        EXPECT_EQ(b.file((dir / "c.d").c_str()), Outcome::ErrorIndex(1)) << what;
        EXPECT_TRUE(b.active()) << what;
        EXPECT_EQ(b.number(), 0) << what;
        EXPECT_TRUE(Snapshot(*mesh) == start) << what;
    }
    EXPECT_EQ(b.file((dir / "c").c_str()), Outcome::ErrorIndex(1));
    EXPECT_EQ(b.file(nullptr), Outcome::ErrorIndex(1));
    // The refusals must not have spoilt the operation: it can still be committed, and no vertex
    // moves.
    ASSERT_TRUE(b.commit().ok());
    EXPECT_TRUE(Snapshot(*mesh).positions == start.positions);
}

// Random truncations and byte flips of a valid ".d" curve, scene file and companion (fixed seed): 0 or 1.
TEST_F(BatchTest, FuzzedFilesGiveZeroOrOne)
{
    const fs::path dir = folder();
    const auto points = q.points();
    Verrix::Curve::BSpline(2, 6, q.knots.data(), points.data(), nullptr, false).save((dir / "good.kvs").c_str());
    const std::string kvs = read(dir / "good.kvs"), d = q.d_text(), cdm = bottom_row_companion();
    std::mt19937 random(4545);
    // Either cuts the text, always losing at least one byte, or flips one to three single bits.
    // Two flips can hit the same bit and cancel out, so a text may come back unchanged. The input
    // must not be empty, because its size is used as a divisor.
    auto damage = [&](std::string _bytes) {
        if (random() % 2 == 0) {
            _bytes.resize(random() % _bytes.size());
        } else {
            for (int flips = 1 + random() % 3; flips > 0; --flips)
                _bytes[random() % _bytes.size()] ^= char(1 << (random() % 8));
        }
        return _bytes;
    };
    int accepted = 0;
    for (int round = 0; round < 1000; ++round) {
        // One file is damaged per round: the curve text in round 0, the scene file in round 1, the
        // companion in round 2, and so on in turn.
        const int which = round % 3;
        const char* name = which == 1 ? "f.kvs" : "f.d";
        write(dir / name, which == 0 ? damage(d) : which == 1 ? damage(kvs) : d);
        write(dir / "f.cdm", which == 2 ? damage(cdm) : cdm);
        // Destroyed at the end of each round, which cancels the operation and unlocks the mesh.
        // Without that the next prepare would be refused and accepted curves would pile up.
        Batch b(*mesh);
        ASSERT_TRUE(b.prepare().ok());
        ASSERT_TRUE(b.set_assign_tolerance(0.01).ok());
        const Outcome o = b.file((dir / name).c_str());
        // The readers give 0 or 1; a damaged file can still make a curve or chain that does not fit (51, 77-83).
        const int c = int(o.error_index());
        // Stops at the first unexpected code and prints the round, which the fixed seed makes
        // repeatable.
        ASSERT_TRUE(c == 0 || c == 1 || c == 51 || (c >= 77 && c <= 83))
            << round << " " << int(o.error_index());
        accepted += o.ok();
    }
    // Guards against a set-up in which every file is refused and the loop would prove nothing
    // about accepted ones.
    EXPECT_GT(accepted, 0);
}

} // namespace
