// Transition and connection constraints of the global parametrization, and the symbolic UV form.
#include "Shapes.hh"

#include "Verrix/IGM/Param/ConnectionConstraintGenerator.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVLinearForm.hh"

#include <gtest/gtest.h>

#include <map>

namespace IGM {
namespace {

// Drops stored zeros, so that terms that cancelled compare like terms that were never added. The
// maps are compared with exact double equality, which works here because the expected coefficients
// are small whole numbers.
std::map<int, double> entries(const Eigen::SparseVector<double>& _row)
{
    std::map<int, double> m;
    for (Eigen::SparseVector<double>::InnerIterator it(_row); it; ++it)
        if (it.value() != 0.0)
            m[int(it.index())] = it.value();
    return m;
}

// Pair p owns column 2p for u and 2p + 1 for v, so a, b and c take columns 0/1, 2/3 and 4/5. Both
// rows state R a - b + c = 0, where c is the translation. For a quarter turn, R a = (-v_a, u_a),
// which puts -1 at column 1 of the u row and +1 at column 0 of the v row.
TEST(TransitionConstraints, RowsForEveryRotation)
{
    struct Case
    {
        int r;
        std::map<int, double> u, v;
    };
    // a = 0, b = 1, c = 2.
    const Case cases[] = {
        {0, {{0, 1}, {2, -1}, {4, 1}}, {{1, 1}, {3, -1}, {5, 1}}},
        {1, {{1, -1}, {2, -1}, {4, 1}}, {{0, 1}, {3, -1}, {5, 1}}},
        {2, {{0, -1}, {2, -1}, {4, 1}}, {{1, -1}, {3, -1}, {5, 1}}},
        {3, {{1, 1}, {2, -1}, {4, 1}}, {{0, -1}, {3, -1}, {5, 1}}},
    };
    for (const Case& k : cases) {
        // Starts with three rows so that the size check of 2 shows that old contents are replaced
        // and not appended to.
        std::vector<TAVIS::LinearConstraint> rows(3);
        CutTransition cut;
        cut.transition.rotation = k.r;
        make_transition_constraints(rows, cut, 0, 1, 2, 8);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(entries(rows[0].coefficients()), k.u) << k.r;
        EXPECT_EQ(entries(rows[1].coefficients()), k.v) << k.r;
        // The row length is the column count given as the last argument, not the highest column
        // used, which is 5 here.
        EXPECT_EQ(rows[0].coefficients().size(), 8);
        EXPECT_EQ(rows[0].constant(), 0.0);
        EXPECT_EQ(rows[0].type(), TAVIS::NConstraintInterface::EQUAL);
    }
}

// Rotation 5 lies outside 0..3, so no term of pair 0 enters. With b and c both at pair 1, the
// remaining -1 and +1 meet in column 2, and the u row ends up empty only if the term of a is
// really left out.
TEST(TransitionConstraints, BadRotationWarnsAndKeepsTheOtherTerms)
{
    std::vector<TAVIS::LinearConstraint> rows;
    CutTransition cut;
    cut.transition.rotation = 5;
    testing::internal::CaptureStderr();
    make_transition_constraints(rows, cut, 0, 1, 1, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: rotation should never have a value of 5\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(entries(rows[0].coefficients()).empty()); // -1 and +1 at the same pair add up to 0
}

// A vertex is turned only by rotations that come after it. Pair 1 is added first, so its u term
// (column 2) moves to the v row and its v term (column 3) reaches the u row as -2. Pair 0 comes
// after the turn and must end with +1 in both rows, whatever sign is still pending. Four quarter
// turns leave the sign as it was, and a negative pair is refused.
TEST(UVLinearForm, RotationSwapsRowsAndSigns)
{
    UVLinearForm f(6);
    f.add_vertex(1, 2.0); // u at 2, v at 3
    f.rotate(1);          // (U, V) -> (-V, U)
    f.add_vertex(0, 1.0); // pending signs: u -1, v +1
    f.apply_signs();
    EXPECT_EQ(entries(f.u_row()), (std::map<int, double>{{0, 1.0}, {3, -2.0}}));
    EXPECT_EQ(entries(f.v_row()), (std::map<int, double>{{1, 1.0}, {2, 2.0}}));
    f.rotate(4);
    EXPECT_EQ(f.u_sign(), 1);
    EXPECT_THROW(f.add_vertex(-1, 1.0), Error);
}

// A strip of two triangles (0, 1, 2) and (0, 2, 3) over a unit square; every corner gets its own pair, so
// that the shared edge (0, 2) can be made a cut.
struct Strip
{
    TriMesh mesh;
    // Column pair of each face corner, stored on the halfedge that points to the corner's vertex.
    // Boundary halfedges keep -1.
    OpenMesh::HPropHandleT<int> matidx;
    // Current values, u at 2 * pair and v at 2 * pair + 1. The six corners fill entries 0 to 11
    // and the translation of the one cut takes 12 and 13, which is why the tests pass 12 to the
    // generator.
    std::vector<double> x;
    HH shared; // halfedge 2 -> 0, in face (0, 1, 2)
    Strip()
    {
        make_status(mesh);
        const VH v0 = mesh.add_vertex(Vec3(0, 0, 0)), v1 = mesh.add_vertex(Vec3(1, 0, 0));
        const VH v2 = mesh.add_vertex(Vec3(1, 1, 0)), v3 = mesh.add_vertex(Vec3(0, 1, 0));
        mesh.add_face(v0, v1, v2);
        mesh.add_face(v0, v2, v3);
        mesh.add_property(matidx, "hp_matidx");
        for (HH h : mesh.halfedges())
            mesh.property(matidx, h) = -1;
        int pair = 0;
        x.clear();
        for (FH f : mesh.faces())
            for (HH h : mesh.fh_range(f)) {
                // The pair number and the two pushes below must advance together, otherwise x[2 *
                // pair] would belong to another corner.
                mesh.property(matidx, h) = pair++;
                const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
                x.push_back(p[0]);
                x.push_back(p[1]);
            }
        // translation pair 6
        x.push_back(0.0);
        x.push_back(0.0);
        shared = mesh.find_halfedge(v2, v0); // in face 0 (0, 1, 2)
    }
    // Pairs of the two copies of the vertex that `h` points to: in the face of h and across its edge.
    int pair(HH _h) const { return mesh.property(matidx, _h); }
    void set(int _pair, double _u, double _v)
    {
        x[2 * _pair] = _u;
        x[2 * _pair + 1] = _v;
    }
};

// The constructor warns before it throws. The last check makes sure that the failed lookup did not
// create the property on the mesh.
TEST(ConnectionConstraintGenerator, MissingMatidxWarnsAndRefuses)
{
    TriMesh mesh = test::make_grid(1, 1);
    std::vector<double> x(8, 0.0);
    testing::internal::CaptureStderr();
    EXPECT_THROW(ConnectionConstraintGenerator(mesh, 8, x, {}), Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: ConnectionConstraintGenerator requires property hp_matidx, which was not available...\n");
    OpenMesh::HPropHandleT<int> h;
    EXPECT_FALSE(mesh.get_property_handle(h, "hp_matidx"));
}

// Index -1 is unset and 999 lies beyond the mesh's halfedges, so each gives one warning and no
// entry. The valid cut is entered for both halfedges of its edge, idx and idx ^ 1, with the sign
// of the translation pair telling the two directions apart.
TEST(ConnectionConstraintGenerator, CutMapSkipsUnsetHalfedges)
{
    Strip s;
    std::vector<CutTransition> cuts(3);
    cuts[0].halfedge = s.shared.idx();
    cuts[1].halfedge = -1;
    cuts[2].halfedge = 999;
    testing::internal::CaptureStderr();
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, cuts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: orig_heh_idx of cut halfedge not set!!!\n"
                                                      "Warning: orig_heh_idx of cut halfedge not set!!!\n");
    EXPECT_EQ(gen.cut_map(), (std::map<int, int>{{s.shared.idx(), 6}, {s.shared.idx() ^ 1, -6}}));
}

TEST(ConnectionConstraintGenerator, CornerPathInOneFaceChoosesTheSmallerDifference)
{
    Strip s;
    // Built once, before the cases change the coordinates. The expected axis differs between
    // cases, so the generator has to read the current contents of s.x and not a copy taken here.
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, {});
    const FH f0 = s.mesh.face_handle(s.shared);
    const HH h0 = s.mesh.halfedge_handle(f0), h1 = s.mesh.next_halfedge_handle(h0);
    struct Case
    {
        Vec2 a, b;
        bool v_axis;
    };
    // The row of the coordinate that differs less; ties choose the u row.
    const Case cases[] = {{Vec2(0, 0), Vec2(0.1, 1), false}, {Vec2(0, 0), Vec2(1, 0.1), true},
                          {Vec2(0, 0), Vec2(1, 1), false}};
    // The first case differs by 0.1 in u and 1 in v, so the path is nearly a line of constant u
    // and the row demands u(h0) - u(h1) = 0. The second case is its mirror and uses the v columns,
    // one further on.
    for (const Case& k : cases) {
        s.set(s.pair(h0), k.a[0], k.a[1]);
        s.set(s.pair(h1), k.b[0], k.b[1]);
        FeaturePath path;
        path.start = h0.idx();
        path.end = h1.idx();
        TAVIS::LinearConstraint c;
        ASSERT_TRUE(gen.generate_connection_constraint(path, c));
        EXPECT_EQ(path.v_axis, k.v_axis);
        const int off = k.v_axis ? 1 : 0;
        EXPECT_EQ(entries(c.coefficients()),
                  (std::map<int, double>{{2 * s.pair(h0) + off, 1.0}, {2 * s.pair(h1) + off, -1.0}}));
    }
}

TEST(ConnectionConstraintGenerator, QuarterTurnCrossingMixesUAndV)
{
    Strip s;
    // Face 1's chart is face 0's turned by a quarter turn: uv1 = R uv0 + (5, 0).
    const HH o = s.mesh.opposite_halfedge_handle(s.shared); // in face 1
    for (HH h : s.mesh.fh_range(s.mesh.face_handle(o))) {
        const Vec3 p = s.mesh.point(s.mesh.to_vertex_handle(h));
        s.set(s.pair(h), -p[1] + 5.0, p[0]);
    }
    std::vector<CutTransition> cuts(1);
    cuts[0].halfedge = s.shared.idx();
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, cuts);
    // The translation entries of x are still 0, so the result has to come from the corner
    // coordinates. The shared edge from vertex 0 to 2 runs along (1, 1) in face 0 and along (-1,
    // 1) in face 1, which is a quarter turn, and vertex 0 moves from (0, 0) to (5, 0).
    const TransitionFunction t = gen.current_transition(s.shared.idx());
    EXPECT_EQ(t.rotation, 1);
    EXPECT_NEAR(t.tu, 5.0, 1e-12);
    EXPECT_NEAR(t.tv, 0.0, 1e-12);
    // The other direction is the inverse turn: 1 + 3 = 4 quarter turns.
    EXPECT_EQ(gen.current_transition(o.idx()).rotation, 3);

    // From vertex 1 in face 0 to vertex 3 in face 1, crossing the cut into face 1.
    const HH start = s.mesh.find_halfedge(VH(0), VH(1));
    const HH end = s.mesh.find_halfedge(VH(2), VH(3));
    FeaturePath path;
    path.start = start.idx();
    path.end = end.idx();
    // A crossing is named by the halfedge inside the face being entered, not the one being left.
    path.crossings = {o.idx()};
    TAVIS::LinearConstraint c;
    ASSERT_TRUE(gen.generate_connection_constraint(path, c));
    // Vertex 1 (1, 0) maps to (5, 1); vertex 3 (0, 1) sits at (4, 0) in face 1: |dv| = 1 >= |du| = 1, u row:
    // u(R x1 + t) - u(x3) = -v(x1) + t_u - u(x3).
    EXPECT_FALSE(path.v_axis);
    EXPECT_EQ(entries(c.coefficients()),
              (std::map<int, double>{{2 * s.pair(start) + 1, -1.0}, {12, 1.0}, {2 * s.pair(end), -1.0}}));
    // With the true translation the row is the u difference of the transported start and the end point.
    s.x[12] = 5.0;
    // Evaluates the row by hand: -v(x1) + t_u - u(x3) = -0 + 5 - 4 = 1. The result is not 0
    // because the present coordinates do not meet the constraint; only the formula is being
    // checked.
    double value = c.constant();
    for (Eigen::SparseVector<double>::InnerIterator it(c.coefficients()); it; ++it)
        value += it.value() * s.x[it.index()];
    EXPECT_NEAR(value, 1.0, 1e-12);
}

TEST(ConnectionConstraintGenerator, InvalidPathsAreReported)
{
    Strip s;
    std::vector<CutTransition> cuts(1);
    cuts[0].halfedge = s.shared.idx();
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, cuts);
    const HH o = s.mesh.opposite_halfedge_handle(s.shared);
    const HH in0 = s.mesh.find_halfedge(VH(0), VH(1));               // face 0
    const HH in1 = s.mesh.find_halfedge(VH(2), VH(3));               // face 1
    const HH boundary = s.mesh.find_halfedge(VH(0), VH(3));          // no face
    struct Case
    {
        std::vector<int> crossings;
        int start, end, reason;
    };
    // Each case breaks one link of the face chain: without crossings, start and end lie in
    // different faces (1); the start is not in the face that the first crossing leaves (2); a
    // crossing leaves face 1 properly but enters no face (3); the end is not in the last face
    // entered (4).
    const Case cases[] = {
        {{}, in0.idx(), in1.idx(), 1},
        {{o.idx()}, in1.idx(), in1.idx(), 2},
        {{o.idx(), boundary.idx()}, in0.idx(), in1.idx(), 3},
        {{o.idx()}, in0.idx(), in0.idx(), 4},
    };
    for (const Case& k : cases) {
        FeaturePath path;
        path.crossings = k.crossings;
        path.start = k.start;
        path.end = k.end;
        TAVIS::LinearConstraint c;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gen.generate_connection_constraint(path, c));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Warning: invalid path in generate_connection_constraint, reason " + std::to_string(k.reason) + "\n");
    }
}

// A closed path needs no start or end corner. Without cuts both crossings are the identity, so the
// loop returns to the point it began with and all its terms cancel. Both differences are then 0,
// and the tie goes to the u row. A closed path without crossings is refused silently, unlike the
// invalid open paths.
TEST(ConnectionConstraintGenerator, CutFreeCentroidLoopGivesAZeroRow)
{
    Strip s;
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, {});
    const HH o = s.mesh.opposite_halfedge_handle(s.shared);
    FeaturePath path;
    path.closed = true;
    path.crossings = {o.idx(), s.shared.idx()}; // face 0 -> face 1 -> face 0
    TAVIS::LinearConstraint c;
    ASSERT_TRUE(gen.generate_connection_constraint(path, c));
    EXPECT_FALSE(path.v_axis);
    EXPECT_TRUE(entries(c.coefficients()).empty());

    FeaturePath empty;
    empty.closed = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gen.generate_connection_constraint(empty, c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConnectionConstraintGenerator, NegativeCornerPairThrows)
{
    Strip s;
    ConnectionConstraintGenerator gen(s.mesh, 12, s.x, {});
    const HH h0 = s.mesh.halfedge_handle(s.mesh.face_handle(s.shared));
    // Changed after construction, so the pair has to be checked when a constraint is generated.
    // The open path reads this corner directly. The loop below starts and ends in face 0, so it
    // meets the same corner through that face.
    s.mesh.property(s.matidx, h0) = -1;
    FeaturePath path;
    path.start = h0.idx();
    path.end = h0.idx();
    TAVIS::LinearConstraint c;
    EXPECT_THROW(gen.generate_connection_constraint(path, c), Error);
    path.closed = true;
    path.crossings = {s.mesh.opposite_halfedge_handle(s.shared).idx(), s.shared.idx()};
    EXPECT_THROW(gen.generate_connection_constraint(path, c), Error);
}

} // namespace
} // namespace IGM
