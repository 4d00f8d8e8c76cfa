// Surfaces of real quad meshes through the binding: counts, borders, evaluation, ranges and helpers.
#include "KernelFixtures.hh"

#include "Verrix/Export/KernelRanges.hh"
#include "Verrix/Export/MoveGrips.hh"

#include <cmath>
#include <numeric>

namespace {

using namespace kurvant;
using kurvant_test::KernelTest;
using kurvant_test::QuadMesh;

class KernelSurfaceTest : public KernelTest {};

// Leaves u and v at their defaults, and a position with neither parameter set refers to a vertex.
SurfPos vertex_position(const Surface& _s, uint32_t _v)
{
    SurfPos p;
    p.element = _v;
    p.surface = _s;
    return p;
}

// The parameters decide what the element index means: with u and v both set it is a face, and with
// NOT_APPLICABLE for v it is an edge with u running along it.
SurfPos face_position(const Surface& _s, uint32_t _f, double _u, double _v)
{
    SurfPos p;
    p.u = _u;
    p.v = _v;
    p.element = _f;
    p.surface = _s;
    return p;
}

// A fan of _n triangles around vertex 0 (an open disc) plus, when asked, one n-gon closing the rim.
QuadMesh fan(uint32_t _n, bool _rim_face)
{
    QuadMesh m;
    m.points.push_back({0, 0, 0});
    for (uint32_t i = 0; i < _n; ++i)
        m.points.push_back({std::cos(2 * M_PI * i / _n), std::sin(2 * M_PI * i / _n), 0});
    // The modulo closes the fan: with 20 triangles the last one is {0, 20, 1}.
    for (uint32_t i = 0; i < _n; ++i)
        m.faces.push_back({0, 1 + i, 1 + (i + 1) % _n});
    if (_rim_face) {
        std::vector<uint32_t> rim;
        // The rim is listed backwards, 20 down to 1, so that it runs along each rim edge against
        // the direction of the triangle there, as two faces with matching orientation must.
        // Stopping at 1 keeps the centre vertex out.
        for (uint32_t i = _n; i >= 1; --i)
            rim.push_back(i);
        m.faces.push_back(rim);
    }
    return m;
}

TEST_F(KernelSurfaceTest, RealQuadMeshesKeepTheirCountsAndHaveNoBorder)
{
    struct Case
    {
        const char* name;
        uint32_t split;
    };
    for (const Case& c : {Case{"torus_quad", 1}, Case{"cross_quad", 1}, Case{"cube_quad", 1}, Case{"torus_quad", 8}}) {
        QuadMesh m = kurvant_test::read_off(c.name);
        // The expected counts below come from the mesh after splitting, so m must be replaced
        // before the surface is made from it.
        if (c.split > 1)
            m = kurvant_test::split_quads(m, c.split);
        const Surface s = kurvant_test::make_surface(m);
        const ChainLock lock(s);
        ASSERT_NE(lock.surface(), nullptr) << c.name;
        EXPECT_EQ(kurvant_test::all_elements(s, VERTEX).size(), m.points.size()) << c.name;
        EXPECT_EQ(kurvant_test::all_elements(s, FACE).size(), m.faces.size()) << c.name;
        EXPECT_EQ(all_grip_references(lock).items.size(), m.points.size()) << c.name;
        // Each quad has four sides and each edge takes up two of them, so F faces give 4F / 2 = 2F
        // edges. An open mesh would have more.
        EXPECT_EQ(kurvant_test::all_elements(s, EDGE).size(), 2 * m.faces.size()) << c.name; // closed quad meshes
        for (const ElementRef& e : kurvant_test::all_elements(s, EDGE))
            EXPECT_FALSE(edge_is_on_border(lock, e.index)) << c.name;
        for (uint32_t v = 0; v < m.points.size(); ++v)
            ASSERT_EQ(vertex_class(s, v), 0) << c.name;
    }
}

TEST_F(KernelSurfaceTest, BorderEdgesLieOnlyOnTheBoundaryOfAnOpenGrid)
{
    const QuadMesh m = kurvant_test::grid(3, 2);
    const Surface s = kurvant_test::make_surface(m);
    const ChainLock lock(s);
    int border = 0;
    for (const ElementRef& e : kurvant_test::all_elements(s, EDGE)) {
        // An edge has no vertices of its own here: its ends are the start of its origin link and
        // the start of the opposite link.
        const uint32_t l = kurvant_Edge_originLink(lock.surface(), e.index);
        const auto& a = m.points[kurvant_Link_vert(lock.surface(), l)];
        const auto& b = m.points[kurvant_Link_vert(lock.surface(), kurvant_Link_opp(lock.surface(), l))];
        // The grid spans 0 to 3 by 0 to 2 in whole numbers, so exact comparison works. An edge is
        // on the outline when both ends share one of the extreme coordinates; sharing x = 1 means
        // an inner edge.
        const bool outline = (a[0] == b[0] && (a[0] == 0 || a[0] == 3)) || (a[1] == b[1] && (a[1] == 0 || a[1] == 2));
        EXPECT_EQ(edge_is_on_border(lock, e.index), outline);
        border += outline;
    }
    // The outline has 3 + 3 + 2 + 2 unit edges.
    EXPECT_EQ(border, 10);
    // Corner: two border edges, none inside (class 2); side: one inner edge (class 1); inside: class 0.
    EXPECT_EQ(vertex_class(s, 0), 2);
    EXPECT_EQ(vertex_class(s, 1), 1);
    EXPECT_EQ(vertex_class(s, 5), 0);
}

TEST_F(KernelSurfaceTest, CombAtAVertexIsItsGripAndFaceCombsSumToOne)
{
    const QuadMesh m = kurvant_test::split_quads(kurvant_test::read_off("torus_quad"), 8);
    const Surface s = kurvant_test::make_surface(m);
    const ChainLock lock(s);
    Comb comb;
    Outcome out;
    // The comparison is exact on purpose: at a vertex the comb must give back the grip's own
    // coordinates without rounding. The same comb is filled again for each position, so results of
    // an earlier round must not leak into the next.
    for (uint32_t v = 0; v < m.points.size(); ++v) {
        comb_at_position(lock, out, vertex_position(s, v), comb, 4);
        ASSERT_EQ(out.code, 1);
        double p[4];
        kurvant_Comb_getPoint(comb.handle, lock.surface(), p);
        const auto g = grip_point(lock, v);
        ASSERT_EQ(p[0], g[0]);
        ASSERT_EQ(p[1], g[1]);
        ASSERT_EQ(p[2], g[2]);
        ASSERT_EQ(p[3], 1.0);
    }
    // A stride of 97 takes a sample of the faces, which keeps the test short on the split mesh.
    for (uint32_t f = 0; f < m.faces.size(); f += 97) {
        comb_at_position(lock, out, face_position(s, f, 0.5, 0.5), comb, 4);
        ASSERT_EQ(out.code, 1);
        std::vector<uint32_t> grips;
        {
            // The container binding lives just for the call that fills the vector and is gone
            // before the grips are read.
            ActiveContainer c(grips);
            kurvant_Comb_getContributingGrips(comb.handle, c.get());
        }
        double sum = 0, centre[3] = {0, 0, 0};
        for (uint32_t g : grips)
            sum += kurvant_Comb_getContributionFrom(comb.handle, g);
        // At (0.5, 0.5) the four bilinear weights are 1/4 each, so the expected point is the plain
        // average of the corners.
        for (uint32_t v : m.faces[f])
            for (int k = 0; k < 3; ++k)
                centre[k] += m.points[v][k] / 4;
        double p[4];
        kurvant_Comb_getPoint(comb.handle, lock.surface(), p);
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_EQ(grips.size(), 4u); // bilinear on a plain quad
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], centre[k], 1e-12);
    }
}

TEST_F(KernelSurfaceTest, CombOutcomes)
{
    const Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    const Surface other = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    const ChainLock lock(s);
    Comb comb;
    Outcome out;
    // Each call fails for a different reason: a lock that holds nothing gives 21, a position on
    // another surface 15 even though its shape is equal, and an index outside the surface 14. The
    // grid has vertices 0 to 8 and faces 0 to 3, so vertex 99 and face 4 are both missing.
    comb_at_position(ChainLock(), out, vertex_position(s, 0), comb, 4);
    EXPECT_EQ(out.code, 21);
    comb_at_position(lock, out, vertex_position(other, 0), comb, 4);
    EXPECT_EQ(out.code, 15);
    comb_at_position(lock, out, vertex_position(s, 99), comb, 4);
    EXPECT_EQ(out.code, 14);
    comb_at_position(lock, out, face_position(s, 4, 0.5, 0.5), comb, 4);
    EXPECT_EQ(out.code, 14);
    SurfPos edge = face_position(s, 0, 0.25, NOT_APPLICABLE);
    comb_at_position(lock, out, edge, comb, 4);
    EXPECT_EQ(out.code, 1);
    // At a quarter of the way along the edge the start vertex keeps 1 - 0.25 = 0.75 of the weight.
    EXPECT_NEAR(kurvant_Comb_getContributionFrom(comb.handle, kurvant_Link_vert(lock.surface(), 0)), 0.75, 1e-15);
    EXPECT_FALSE(kurvant_Comb_operEqualEqual(comb.handle, empty_comb()));
}

TEST_F(KernelSurfaceTest, FacePositionsOfAQuadAndOfALargeFace)
{
    // Faces 0 to 19 are the triangles and face 20 is the polygon with 20 sides, which gives one
    // range that fits inline and one that does not.
    const Surface s = kurvant_test::make_surface(fan(20, true));
    const ChainLock lock(s);
    const IFacePos tri(lock, 0);
    ASSERT_EQ(tri.size(), 3u);
    EXPECT_FALSE(tri.on_heap());
    // The counter is read after the triangle's range was built, so that range's own call is not
    // counted.
    const uint64_t before = kurvant_test_listCalls();
    IFacePos rim(lock, 20);
    EXPECT_EQ(kurvant_test_listCalls() - before, 2u); // one call too small, one with the reported count
    ASSERT_EQ(rim.size(), 20u);
    EXPECT_TRUE(rim.on_heap());
    EXPECT_EQ(rim.first_face().index, 20u);
    EXPECT_EQ(rim.first_face().surface, s);
    // Moving a large range hands its heap block over and takes a lock of its own.
    IFacePos moved;
    moved = std::move(rim);
    EXPECT_EQ(moved.size(), 20u);
    EXPECT_TRUE(rim.empty());
    EXPECT_FALSE(rim.lock());
    EXPECT_TRUE(moved.lock());
    // Moving a small one copies it inline.
    IFacePos small;
    small = IFacePos(lock, 1);
    EXPECT_EQ(small.size(), 3u);
    EXPECT_FALSE(small.on_heap());
    // A predicate nothing passes empties the range and drops its lock.
    moved.rotate_to(link_is{INVALID_INDEX});
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved.lock());
    // With no entries left there is no face to name, so the invalid index is returned instead of a
    // stale one.
    EXPECT_EQ(moved.first_face().index, INVALID_INDEX);
}

TEST_F(KernelSurfaceTest, QuadFacePositionsRunAroundTheUnitDomain)
{
    const Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const ChainLock lock(s);
    const IFacePos p(lock, 0);
    ASSERT_EQ(p.size(), 4u);
    // The corners are listed counterclockwise from the origin of the domain; entry i is the start
    // of side i.
    const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i].side, i);
        EXPECT_EQ(p[i].u, uv[i][0]);
        EXPECT_EQ(p[i].v, uv[i][1]);
    }
    // Distances are measured from the start of a side in its running direction. Side 1 climbs from
    // (1, 0) to reach (1, 0.25), side 2 runs back from (1, 1) to (0.75, 1), and side 3 descends
    // from (0, 1) to (0, 0.75).
    EXPECT_EQ(p.position_along(p[1], 0.25), std::make_pair(1.0, 0.25));
    EXPECT_EQ(p.position_along(p[2], 0.25), std::make_pair(0.75, 1.0));
    EXPECT_EQ(p.position_along(p[3], 0.25), std::make_pair(0.0, 0.75));
    // From a vertex: its first real face, rotated to the link leaving it.
    const IFacePos from_corner = vertex_face_position(lock, 3);
    ASSERT_FALSE(from_corner.empty());
    EXPECT_EQ(kurvant_Link_vert(lock.surface(), from_corner[0].link), 3u);
    // The distance runs along the first side of the range, starting at the vertex given. That side
    // joins vertices 3 and 2, so 0.25 from vertex 3 is (0.75, 1) and 0.25 from vertex 2 is (0.25,
    // 1). Vertex 0 is not on it and gives (0, 0).
    EXPECT_EQ(position_in_face(from_corner, 3, 0.25), std::make_pair(0.75, 1.0));
    EXPECT_EQ(position_in_face(from_corner, 2, 0.25), std::make_pair(0.25, 1.0));
    EXPECT_EQ(position_in_face(from_corner, 0, 0.25), std::make_pair(0.0, 0.0));
    // The arbitrary start value makes sure that the call really writes the link.
    uint32_t link = 1234;
    const IFacePos along_edge = edge_face_position(lock, 0, link);
    ASSERT_FALSE(along_edge.empty());
    EXPECT_EQ(along_edge[0].link, link);
    // The edge lies on the border, where one of its two links has no face; the link handed back
    // must be the one that has.
    EXPECT_NE(kurvant_Link_face(lock.surface(), link), INVALID_INDEX);
}

TEST_F(KernelSurfaceTest, VertexWithManySpokesIsReadWithTwoCalls)
{
    // Without the rim face the centre keeps its 20 spokes, too many for the first list call, so a
    // second one follows with the reported count.
    const Surface s = kurvant_test::make_surface(fan(20, false));
    const ChainLock lock(s);
    uint64_t before = kurvant_test_listCalls();
    const IVertEdges edges = vertex_edge_range(lock, 0);
    EXPECT_EQ(kurvant_test_listCalls() - before, 2u);
    EXPECT_EQ(edges.size(), 20u);
    // The counter is read again because each range has to be charged with its own two calls.
    before = kurvant_test_listCalls();
    const IVertSpokes spokes = vertex_spokes(lock, 0);
    EXPECT_EQ(kurvant_test_listCalls() - before, 2u);
    ASSERT_EQ(spokes.size(), 20u);
    const ElementRef l = spoke_link_reference(spokes, 3);
    EXPECT_EQ(kurvant_Link_vert(lock.surface(), l.index), 0u);
    EXPECT_EQ(link_vertex_reference(lock, l.index).index, 0u);
    EXPECT_EQ(opposite_link_reference(lock, l.index).index, kurvant_Link_opp(lock.surface(), l.index));
    EXPECT_EQ(spoke_link_reference(IVertSpokes(), 0).index, INVALID_INDEX);
    const IVertFaces faces(lock, 0);
    EXPECT_EQ(faces.size(), 20u);
    EXPECT_EQ(vertex_class(s, 0), 0);
    EXPECT_EQ(vertex_class(s, 1), 1); // rim vertex: two border edges, one inner
}

TEST_F(KernelSurfaceTest, ReferenceHelpersGiveTheInvalidIndexForMissingElements)
{
    const Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const ChainLock lock(s);
    const ChainLock none;
    // A missing vertex and an empty lock both give four zeros. The last component tells them from
    // a real grip at the origin, since the grips of this grid carry 1 there.
    EXPECT_EQ(grip_point(lock, 77), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(grip_point(none, 0), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(grip_point(lock, 3), (std::array<double, 4>{1, 1, 0, 1}));
    EXPECT_TRUE(all_grip_references(none).items.empty());
    EXPECT_EQ(link_edge_ref(lock, 999).index, INVALID_INDEX);
    EXPECT_EQ(link_face_ref(lock, 0).index, 0u);
    EXPECT_EQ(link_face_ref(lock, 0).surface, s);
    EXPECT_EQ(vertex_wedge_grip_ref(lock, 3, 0, 0, 0).index, 3u);
    EXPECT_EQ(vertex_wedge_grip_ref(lock, 9, 0, 0, 0).index, INVALID_INDEX);
    EXPECT_EQ(vertex_wedge_grip_count(lock, 3, 0), 1);
    EXPECT_EQ(vertex_wedge_grip_count(none, 3, 0), 0);
    EXPECT_EQ(central_grip_reference(lock, 1).index, 1u);
    EXPECT_FALSE(vertex_grip_is_compound(lock, 1));
    EXPECT_TRUE(element_exists(lock, 0, FACE));
    EXPECT_FALSE(element_exists(none, 0, FACE));
    // The reference for a missing link holds no surface either, so it keeps nothing alive.
    EXPECT_TRUE(link_vertex_reference(lock, 999).surface.is_null());
    EXPECT_TRUE(vertex_spokes(none, 0).empty());
    EXPECT_TRUE(vertex_face_position(lock, 42).empty());
    const std::pair<uint32_t, uint32_t> none_pair{INVALID_INDEX, INVALID_INDEX};
    // The position is built up step by step with the element fixed at 2: no parameter means a
    // vertex, u alone an edge, u and v a face. v without u fits none of these and yields the
    // invalid pair.
    SurfPos p;
    EXPECT_EQ(surface_position_reference(p), none_pair);
    p.element = 2;
    EXPECT_EQ(surface_position_reference(p), std::make_pair(2u, uint32_t(VERTEX)));
    p.u = 0.5;
    EXPECT_EQ(surface_position_reference(p), std::make_pair(2u, uint32_t(EDGE)));
    p.v = 0.5;
    EXPECT_EQ(surface_position_reference(p), std::make_pair(2u, uint32_t(FACE)));
    p.u = NOT_APPLICABLE;
    EXPECT_EQ(surface_position_reference(p), none_pair);
}

TEST_F(KernelSurfaceTest, SubdivisionIsoSegmentsAreCollectedOrTheContainerRestored)
{
    const Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    // Starting with one element shows that collecting appends: 1 + 2 faces * 2 segments = 5.
    std::vector<IsoSegment> segs(1);
    ContainerHolder holder = hold_container(segs);
    Outcome out;
    TopologyRefList faces;
    faces.items = {TopologyRef(s, 0, FACE), TopologyRef(s, 1, FACE)};
    collect_subdivision_iso_segments(out, faces.view(), 1, holder);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(segs.size(), 5u); // two per face at level 1
    struct Case
    {
        TopologyRef ref;
        uint8_t code;
    };
    for (const Case& c : {Case{TopologyRef(s, 0, EDGE), 26}, Case{TopologyRef(s, 7, FACE), 14},
                          Case{TopologyRef(Surface(), 0, FACE), 21}}) {
        // The valid face comes first, so its two segments may already be in the container when the
        // second reference fails. The size of 5 afterwards shows that such a partial result is
        // taken back.
        faces.items = {TopologyRef(s, 0, FACE), c.ref};
        collect_subdivision_iso_segments(out, faces.view(), 1, holder);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(segs.size(), 5u);
    }
    faces.items = {TopologyRef(s, 0, FACE)};
    collect_subdivision_iso_segments(out, faces.view(), 0, holder); // the kernel refuses level 0
    EXPECT_EQ(out.code, 16);
    EXPECT_EQ(segs.size(), 5u);
}

TEST_F(KernelSurfaceTest, ChainCreationWithoutOperationThrows28)
{
    kurvant::VersionTag tag{};
    kurvant_currentBehaviorVersion(&tag);
    // The switch stays on until it is turned off, so it has to be reset below before other code
    // asks for an operation.
    kurvant_test_refuseOps(true);
    Surface out;
    try {
        create_chain(*default_chain_group(), out, kurvant_createTSplineSurface_VersionTag(&tag), false);
        FAIL() << "no exception";
    } catch (const Outcome& _o) {
        EXPECT_EQ(_o.code, 28);
    }
    kurvant_test_refuseOps(false);
    EXPECT_FALSE(out.is_null()); // the chain exists; it was not prepared
    kurvant::VersionTag refused{1002};
    // A version tag the kernel does not accept gives a null surface and not an exception.
    EXPECT_EQ(kurvant_createTSplineSurface_VersionTag(&refused), nullptr);
    EXPECT_EQ(default_chain_group(), default_chain_group());
    EXPECT_EQ(*default_chain_group(), kurvant_getDefaultChainGroup());
}

} // namespace

namespace {

using namespace kurvant;

class KernelTJunctionTest : public kurvant_test::KernelTest {};

// Takes a lock of its own on each call, so after an edit it evaluates the version that _s refers
// to by then. The result has four components, the last being the weight.
std::array<double, 4> point_at(const Surface& _s, uint32_t _face, double _u, double _v)
{
    const ChainLock lock(_s);
    SurfPos p;
    p.u = _u;
    p.v = _v;
    p.element = _face;
    p.surface = _s;
    Comb comb;
    Outcome out;
    comb_at_position(lock, out, std::move(p), comb, 4);
    std::array<double, 4> x{};
    kurvant_Comb_getPoint(comb.handle, lock.surface(), x.data());
    return x;
}

// Both faces beside a T-junction vertex run their side through its grip, before and after the grip moves.
TEST_F(KernelTJunctionTest, SurfacesStayWholeAtTJunctions)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    uint32_t mid = INVALID_INDEX;
    {
        const ChainLock lock(s);
        // Link 0 is the first side of face 0; the link after it is the side that face 0 shares
        // with face 1.
        const uint32_t shared = kurvant_Link_edge(lock.surface(), kurvant_Link_next(lock.surface(), 0));
        SingleSurfaceEdit split;
        split.call = [&](EditLock& _e, int&) -> uint8_t {
            mid = kurvant_test_splitEdge(_e.op, shared);
            // The new vertex is passed out through the captured variable, and an invalid index is
            // turned into a failed edit so that the assertion on the code catches it.
            return mid == INVALID_INDEX ? FAILED : EDITED;
        };
        ASSERT_EQ(single_surface_edit(s, ReferenceTracker(), split).code, 1);
    }
    const ChainLock lock(s);
    const IFacePos left(lock, 0), right(lock, 1);
    // The split adds a link to each of the two faces, five instead of four, but the side count of
    // the face stays at 4: two of its links now lie on one side.
    ASSERT_EQ(left.size(), 5u);
    ASSERT_EQ(right.size(), 5u);
    EXPECT_EQ(kurvant_Face_sideCount(lock.surface(), 0), 4u);
    IFacePos at_mid(lock, 0);
    // After rotation the first entry is the link that starts at the new vertex. It is still on
    // side 1, halfway up at (1, 0.5).
    at_mid.rotate_to(link_starts_at{lock.surface(), mid});
    ASSERT_FALSE(at_mid.empty());
    EXPECT_EQ(at_mid[0].side, 1u);
    EXPECT_EQ(at_mid[0].u, 1.0);
    EXPECT_EQ(at_mid[0].v, 0.5);
    // Move the T-junction's grip off the straight line; both faces follow it along the shared side.
    TopologyRefList refs;
    refs.items = {TopologyRef(s, mid, GRIP)};
    Outcome o;
    // The tracker brings s to the version with the moved grip. The lock taken above predates the
    // move, so the checks that follow go through point_at, which locks s again.
    move_grips(o, refs.view(), {HomogeneousPoint{1.0, 0.5, 3.0, 1.0}}, ReferenceTracker(s));
    ASSERT_EQ(o.code, 1);
    // The line u = 1 of the left face and u = 0 of the right face are the same shared side, so
    // equal t must give equal points. The values cover both ends, the T-junction itself at 0.5 and
    // places between.
    for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
        const auto a = point_at(s, 0, 1.0, t), b = point_at(s, 1, 0.0, t);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-14) << t;
    }
    EXPECT_EQ(point_at(s, 0, 1.0, 0.5), (std::array<double, 4>{1.0, 0.5, 3.0, 1.0}));
    EXPECT_GT(point_at(s, 0, 0.5, 0.5)[2], 0.0); // the patch inside bends towards the moved grip
}

} // namespace
