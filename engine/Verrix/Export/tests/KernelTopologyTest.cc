// The stand-in kernel's topology for the T-spline converter: valences, border and T-junction queries,
// extractability, cutting open, crease flags, compound grips and the subdivision of faces with its face
// mapping, through the binding's edits.
#include "KernelFixtures.hh"

#include "Verrix/Export/KernelRanges.hh"

#include <cmath>
#include <random>

namespace {

using namespace kurvant;
using kurvant_test::KernelTest;
using kurvant_test::QuadMesh;

class KernelTopologyTest : public KernelTest {};

// Runs one kernel call on the operation of an edit of the surface.
template <typename F> Outcome edit(Surface& _s, F&& _call, ReferenceTracker _tracker = ReferenceTracker())
{
    // The operation pointer belongs to the running edit, so _call must finish its work with it
    // before returning. Its return value becomes the result of the edit; on success _s refers to
    // the new version.
    SingleSurfaceEdit e;
    e.call = [&](EditLock& _e, int&) -> uint8_t { return _call(_e.op); };
    return single_surface_edit(_s, std::move(_tracker), e);
}

uint32_t edge_between(const ChainLock& _lock, uint32_t _a, uint32_t _b)
{
    // The end is a bound on the indices and not a count of live links, so each index is tested for
    // existence before anything else is asked about it. Each edge has a link in both directions,
    // border edges included, so the order of _a and _b does not matter.
    const uint32_t end = kurvant_TSplineSurface_topoEnd(_lock.surface(), LINK);
    for (uint32_t l = 0; l < end; ++l)
        if (kurvant_Link_exists(_lock.surface(), l) && kurvant_Link_vert(_lock.surface(), l) == _a &&
            kurvant_Link_vert(_lock.surface(), kurvant_Link_opp(_lock.surface(), l)) == _b)
            return kurvant_Link_edge(_lock.surface(), l);
    return INVALID_INDEX;
}

// Locks the surface for this one evaluation, which lets the tests compare an older version with a
// newer one by passing either.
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

uint32_t split_edge(Surface& _s, uint32_t _edge)
{
    uint32_t mid = INVALID_INDEX;
    // The edit's outcome is dropped; a refused split shows in the invalid index that is returned.
    edit(_s, [&](kurvant_TopologyManip* _op) -> uint8_t {
        mid = kurvant_test_splitEdge(_op, _edge);
        return mid == INVALID_INDEX ? FAILED : EDITED;
    });
    return mid;
}

// Valence, functional valence and border of grid vertices, and of a T-junction (which counts the side it
// lies in twice); the valence offset of the links that start there.
TEST_F(KernelTopologyTest, ValencesCountBorderSidesAndTJunctions)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    struct Case
    {
        uint32_t vertex;
        int valence, functional;
        bool border;
    };
    {
        const ChainLock lock(s);
        // The nine vertices are numbered row by row, so 0 and 8 are corners, 1 is in the middle of
        // a border side and 4 is the centre. On the border the functional valence is one above the
        // valence, 3 for a corner and 4 for a side vertex; inside they are equal.
        for (const Case& c : {Case{0, 2, 3, true}, Case{1, 3, 4, true}, Case{4, 4, 4, false}, Case{8, 2, 3, true}}) {
            EXPECT_EQ(kurvant_Vert_valence(lock.surface(), c.vertex), c.valence) << c.vertex;
            EXPECT_EQ(kurvant_Vert_functionalValence(lock.surface(), c.vertex), c.functional) << c.vertex;
            EXPECT_EQ(kurvant_Vert_isOnBorder(lock.surface(), c.vertex), c.border) << c.vertex;
        }
        EXPECT_EQ(kurvant_TSplineSurface_vertCount(lock.surface()), 9u);
        EXPECT_EQ(kurvant_FnGrip_gripCount(lock.surface()), 9u);
        EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    }
    uint32_t shared = INVALID_INDEX;
    {
        const ChainLock lock(s);
        // Vertices 1 and 4 are the ends of an inner edge, so the vertex put on it lies in a side
        // of two faces.
        shared = edge_between(lock, 1, 4);
    }
    const uint32_t t = split_edge(s, shared);
    const ChainLock lock(s);
    EXPECT_EQ(kurvant_Vert_valence(lock.surface(), t), 2);
    // The new vertex has two edges and lies inside a side of both faces beside it: 2 + 1 + 1 = 4.
    EXPECT_EQ(kurvant_Vert_functionalValence(lock.surface(), t), 4);
    EXPECT_FALSE(kurvant_FnGuarantee_isExtractable(lock.surface())); // an inner vertex of two edges
    const uint32_t end = kurvant_TSplineSurface_topoEnd(lock.surface(), LINK);
    int t_links = 0;
    for (uint32_t l = 0; l < end; ++l) {
        if (!kurvant_Link_exists(lock.surface(), l))
            continue;
        // The offset is what a link adds to the valence of its start vertex because that vertex
        // lies inside a side. Here the two links leaving the new vertex carry 1 and the rest carry
        // 0.
        const int offset = kurvant_Link_valenceOffset(lock.surface(), l);
        if (kurvant_Link_vert(lock.surface(), l) == t) {
            EXPECT_EQ(offset, 1);
            ++t_links;
        } else {
            EXPECT_EQ(offset, 0);
        }
        EXPECT_EQ(kurvant_Link_next(lock.surface(), kurvant_Link_prev(lock.surface(), l)), l);
        // A border link exists like others and is part of the next and previous chain; what marks
        // it is that it has no face.
        EXPECT_EQ(kurvant_Link_isOnBorder(lock.surface(), l), kurvant_Link_face(lock.surface(), l) == INVALID_INDEX);
    }
    EXPECT_EQ(t_links, 2);
    double interval[2] = {-1, -1};
    // The edge of link 0 was not split, so it keeps its full length of 1. The -1 values show that
    // both entries are written.
    kurvant_Link_interval(lock.surface(), 0, interval);
    EXPECT_EQ(interval[0], 1.0);
    EXPECT_EQ(interval[1], 1.0);
}

// Two quads that share both edges at one vertex: that vertex is inside with two edges, so the surface is not
// extractable; cutting both edges (one listed twice) opens it into two separate quads.
TEST_F(KernelTopologyTest, UnweldingOpensAVertexOfTwoEdges)
{
    QuadMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {-1, -1, -1}};
    // The faces share the edges 0-1 and 0-2, and they run along them in opposite directions.
    // Vertices 3 and 4 belong to one face each.
    m.faces = {{0, 1, 3, 2}, {0, 2, 4, 1}};
    Surface s = kurvant_test::make_surface(m);
    std::vector<uint32_t> cut;
    {
        const ChainLock lock(s);
        EXPECT_EQ(kurvant_Vert_valence(lock.surface(), 0), 2);
        EXPECT_FALSE(kurvant_Vert_isOnBorder(lock.surface(), 0));
        EXPECT_FALSE(kurvant_FnGuarantee_isExtractable(lock.surface()));
        // The edge 0-1 appears twice to show that a repeated entry is cut just once.
        cut = {edge_between(lock, 0, 1), edge_between(lock, 0, 2), edge_between(lock, 0, 1)};
    }
    const Outcome o = edit(s, [&](kurvant_TopologyManip* _op) -> uint8_t {
        // The holder is a local of the call, so the container binding stays valid until the kernel
        // returns.
        const auto c = hold_container(cut);
        return kurvant_FnWeld_unweldSym_EdgeSet(_op, c.get()) ? EDITED : FAILED;
    });
    ASSERT_EQ(o.code, EDITED);
    const ChainLock lock(s);
    EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    // Vertices 0, 1 and 2 are each divided in two while 3 and 4 stay single: 3 * 2 + 2 = 8. The
    // six edges become eight for the same reason, as two of them are cut.
    EXPECT_EQ(kurvant_TSplineSurface_vertCount(lock.surface()), 8u);
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), FACE), 2u);
    int edges = 0;
    // Cutting may leave unused slots among the edges, so the loop counts those that exist and does
    // not rely on the end index.
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), EDGE); ++e)
        if (kurvant_Edge_exists(lock.surface(), e)) {
            ++edges;
            EXPECT_TRUE(kurvant_Edge_isOnBorder(lock.surface(), e));
        }
    EXPECT_EQ(edges, 8);
    // Every vertex is a corner of one quad; copies keep the point they were cut from.
    for (uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(kurvant_Vert_valence(lock.surface(), v), 2) << v;
        EXPECT_TRUE(kurvant_Vert_isOnBorder(lock.surface(), v)) << v;
    }
    // The five original vertices keep 0 to 4, so the copies start at 5, and the first one carries
    // the point of vertex 0.
    EXPECT_EQ(grip_point(lock, 5), grip_point(lock, 0));
    // A missing edge is refused and changes nothing.
    std::vector<uint32_t> bad = {999};
    const Outcome refused = edit(s, [&](kurvant_TopologyManip* _op) -> uint8_t {
        const auto c = hold_container(bad);
        return kurvant_FnWeld_unweldSym_EdgeSet(_op, c.get()) ? EDITED : FAILED;
    });
    EXPECT_EQ(refused.code, FAILED);
}

TEST_F(KernelTopologyTest, ConstructionRefusesANonFinitePoint)
{
    QuadMesh m = kurvant_test::grid(1, 1);
    // Each round overwrites the same coordinate, so one bad value at a time is enough to have the
    // surface refused.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        m.points[2][1] = bad;
        EXPECT_THROW(kurvant_test::make_surface(m), std::runtime_error) << bad;
    }
}

// A vertex is creased where creased edges end or meet, except where two run straight through a vertex of
// functional valence 4.
TEST_F(KernelTopologyTest, CreasedVerticesFollowTheCreasedEdges)
{
    // Edges are given by their end vertices because edge indices are known only once a surface
    // exists. The two vertex lists are samples and need not name all nine vertices.
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        std::vector<uint32_t> creased, plain;
    };
    // In the 2 by 2 grid the rows are 0 1 2, 3 4 5 and 6 7 8. Vertex 1 on the border counts as
    // functional valence 4, as does the centre, so a straight run passes both without creasing
    // them. Corner 0 has 3, so the two edges meeting there do crease it.
    const Case cases[] = {
        {{{3, 4}, {4, 5}}, {3, 5}, {4, 0, 1}},     // straight through the middle
        {{{3, 4}, {4, 1}}, {3, 4, 1}, {5, 0}},     // a turn
        {{{0, 1}, {1, 2}}, {0, 2}, {1, 4}},        // straight along the border
        {{{3, 4}, {4, 5}, {1, 4}}, {1, 3, 4, 5}, {0}}, // three meet
        {{{0, 1}, {0, 3}}, {0, 1, 3}, {4}},        // a border corner
    };
    for (const Case& c : cases) {
        // Each case gets a fresh surface; otherwise the creases of earlier cases would add to the
        // counts.
        Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
        std::vector<uint32_t> edges;
        {
            const ChainLock lock(s);
            for (auto [a, b] : c.edges)
                edges.push_back(edge_between(lock, a, b));
        }
        const Outcome o = edit(s, [&](kurvant_TopologyManip* _op) -> uint8_t {
            const auto h = hold_container(edges);
            return kurvant_FnCrease_nurbsCreaseSym_EdgeSet(_op, h.get(), true);
        });
        ASSERT_EQ(o.code, EDITED);
        const ChainLock lock(s);
        for (uint32_t v : c.creased)
            EXPECT_TRUE(kurvant_FnCrease_isCreased_VertI(lock.surface(), v)) << c.edges.size() << " v" << v;
        for (uint32_t v : c.plain)
            EXPECT_FALSE(kurvant_FnCrease_isCreased_VertI(lock.surface(), v)) << c.edges.size() << " v" << v;
        int creased = 0;
        for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), EDGE); ++e) {
            const bool on = kurvant_FnCrease_isCreased_EdgeI(lock.surface(), e);
            EXPECT_EQ(on, kurvant_FnCrease_isNurbsCrease_EdgeI(lock.surface(), e));
            creased += on;
        }
        // The total proves that no edge besides the listed ones was creased, which the vertex
        // checks alone would miss.
        EXPECT_EQ(creased, int(c.edges.size()));
    }
    // The vertex form creases every edge at the vertex; a missing element gives 14 and changes nothing.
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    std::vector<uint32_t> verts = {4};
    EXPECT_EQ(edit(s,
                   [&](kurvant_TopologyManip* _op) -> uint8_t {
                       const auto h = hold_container(verts);
                       return kurvant_FnCrease_nurbsCreaseSym_VertSet(_op, h.get(), true);
                   })
                  .code,
              EDITED);
    // This edit follows a successful one on the same surface, so the count below can show that the
    // refusal left the earlier creases in place.
    verts = {77};
    EXPECT_EQ(edit(s,
                   [&](kurvant_TopologyManip* _op) -> uint8_t {
                       const auto h = hold_container(verts);
                       return kurvant_FnCrease_nurbsCreaseSym_VertSet(_op, h.get(), true);
                   })
                  .code,
              MISSING_ELEMENT);
    const ChainLock lock(s);
    int creased = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), EDGE); ++e)
        creased += kurvant_FnCrease_isCreased_EdgeI(lock.surface(), e);
    // Four edges meet at the centre vertex, and a call on a missing vertex adds none.
    EXPECT_EQ(creased, 4);
    EXPECT_TRUE(kurvant_FnCrease_isCreased_VertI(lock.surface(), 4));
}

// The face's level-1 iso-segments split it in four: new faces recorded with their place in the parent,
// T-junctions in the neighbours, halved domains; a flat grid keeps its shape exactly.
TEST_F(KernelTopologyTest, SubdivisionSplitsAFaceInFourAndRecordsWhereTheQuartersLie)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    // The copy goes on referring to the version before the edit, which is needed later to compare
    // shapes and to look up the face mapping.
    const Surface before = s;
    std::vector<IsoSegment> segs;
    {
        const ChainLock lock(s);
        // The temporary holder lives to the end of this statement, which is long enough for the
        // call that fills the vector.
        kurvant_FnTopology_getSubdivIsoSegs(lock.surface(), 0, 1, hold_container(segs).get());
    }
    ASSERT_EQ(segs.size(), 2u);
    // The history is handed to the edit through the tracker, and the mapping queries below read
    // what the edit recorded in it.
    UpdateHistory history(kurvant_createUpdateHistory());
    const Outcome o = edit(
        s,
        [&](kurvant_TopologyManip* _op) -> uint8_t {
            kurvant_FnRefine* r = kurvant_createFnRefine(nullptr);
            const auto h = hold_container(segs);
            // The result is saved before the refiner is destroyed, so the cleanup runs for a
            // refusal as well.
            const uint8_t code = kurvant_FnRefine_insertIsoSegs(r, _op, h.get(), nullptr);
            kurvant_destroyFnRefine(r);
            return code;
        },
        ReferenceTracker(history));
    ASSERT_EQ(o.code, EDITED);
    ASSERT_FALSE(s == before);
    const ChainLock lock(s);
    // Face 0 stays as one quarter and three are added: 4 + 3 = 7. The vertices gain four side
    // midpoints and the centre of the face: 9 + 5 = 14.
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), FACE), 7u);
    EXPECT_EQ(kurvant_TSplineSurface_vertCount(lock.surface()), 14u);
    EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    EXPECT_EQ(history_new_faces(history, s), (std::vector<int32_t>{4, 5, 6}));
    // The new faces go counterclockwise from the quarter that the parent keeps: 4 is lower right,
    // 5 upper right and 6 upper left. Each pair is the offset of the quarter's origin within the
    // parent.
    const double expected[3][2] = {{0.5, 0.0}, {0.5, 0.5}, {0.0, 0.5}};
    for (uint32_t f = 4; f < 7; ++f) {
        for (Surface* at : {&s, const_cast<Surface*>(&before)}) { // the new version or the one it came from
            uint32_t origin = INVALID_INDEX;
            // Values no mapping can yield here, so an output left unwritten would fail the
            // comparison.
            double du = -1, dv = -1;
            EXPECT_EQ(kurvant_UpdateHistory_getFaceMapping(history.handle, at->handle(), f, &origin, &du, &dv, nullptr,
                                                           nullptr),
                      1);
            EXPECT_EQ(origin, 0u);
            EXPECT_EQ(du, expected[f - 4][0]);
            EXPECT_EQ(dv, expected[f - 4][1]);
        }
    }
    uint32_t origin = 0;
    // Outputs the caller does not want may be null, as the missing offsets here and the last two
    // arguments above show.
    EXPECT_EQ(kurvant_UpdateHistory_getFaceMapping(history.handle, s.handle(), 0, &origin, nullptr, nullptr, nullptr,
                                                   nullptr),
              FAILED); // the parent keeps its index and is no new face
    EXPECT_EQ(kurvant_UpdateHistory_getFaceMapping(nullptr, s.handle(), 4, &origin, nullptr, nullptr, nullptr, nullptr),
              34);
    // The update moves an older reference to the newest version.
    kurvant_ChainRefData* old = before.handle();
    kurvant_ChainGroup_incRefCount(old);
    EXPECT_EQ(kurvant_UpdateHistory_update(history.handle, &old), 1);
    EXPECT_EQ(old, s.handle());
    kurvant_ChainGroup_decRefCount(old);
    for (uint32_t f : {0u, 4u, 5u, 6u}) {
        // The range is written as u start, u end, v start, v end. The parent's domain shrinks too,
        // and the new faces start again at 0 instead of continuing the parent's parameters, which
        // is why the offsets are needed.
        double r[4] = {9, 9, 9, 9};
        kurvant_Face_range(lock.surface(), f, r);
        EXPECT_EQ(r[0], 0.0);
        EXPECT_EQ(r[1], 0.5);
        EXPECT_EQ(r[2], 0.0);
        EXPECT_EQ(r[3], 0.5);
    }
    // The flat grid's points stay where they were: quarter (u, v) is the parent's (u + du, v + dv).
    const uint32_t quarters[4] = {0, 4, 5, 6};
    const double offsets[4][2] = {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    for (int q = 0; q < 4; ++q)
        for (double u : {0.0, 0.1, 0.5})
            for (double v : {0.0, 0.3, 0.5}) {
                // For quarter 5 the point (0.1, 0.3) is compared with (0.6, 0.8) on the old face.
                // The values 0 and 0.5 test the outlines of the quarters and 0.1 and 0.3 their
                // inside.
                const auto a = point_at(s, quarters[q], u, v), b = point_at(before, 0, u + offsets[q][0], v + offsets[q][1]);
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(a[k], b[k], 1e-14) << q << " " << u << " " << v;
            }
    // The neighbours on the right and above hold T-junctions; the border sides were split.
    int t_junctions = 0;
    for (uint32_t l = 0; l < kurvant_TSplineSurface_topoEnd(lock.surface(), LINK); ++l)
        t_junctions += kurvant_Link_exists(lock.surface(), l) && kurvant_Link_valenceOffset(lock.surface(), l) == 1;
    EXPECT_EQ(t_junctions, 2);
    EXPECT_EQ(kurvant_Vert_valence(lock.surface(), 10), 3);
    EXPECT_EQ(kurvant_Vert_functionalValence(lock.surface(), 10), 4);
}

// Refining faces of a bumpy grid keeps the surface whole: along every edge the two faces beside it agree.
TEST_F(KernelTopologyTest, RefinedSurfacesStayWhole)
{
    QuadMesh m = kurvant_test::grid(3, 3);
    // The fixed seed gives the same heights on each run, so a failure can be repeated. Uneven
    // heights matter because on a flat grid a gap between faces would not show.
    std::mt19937 rng(50);
    std::uniform_real_distribution<double> bump(-0.4, 0.4);
    for (auto& p : m.points)
        p[2] = bump(rng);
    Surface s = kurvant_test::make_surface(m);
    // The first round numbers its new faces from 9, so the second refines one of those quarters.
    // It also takes face 1, which lies beside both faces refined before and already has
    // T-junctions in its sides.
    for (std::vector<uint32_t> faces : {std::vector<uint32_t>{4, 0}, std::vector<uint32_t>{1, 9}}) {
        std::vector<IsoSegment> segs;
        {
            const ChainLock lock(s);
            // The segments of both faces gather in one vector and go in with a single edit.
            for (uint32_t f : faces)
                ASSERT_EQ(kurvant_FnTopology_getSubdivIsoSegs(lock.surface(), f, 1, hold_container(segs).get()), 1);
        }
        const Outcome o = edit(s, [&](kurvant_TopologyManip* _op) -> uint8_t {
            kurvant_FnRefine* r = kurvant_createFnRefine(nullptr);
            const auto h = hold_container(segs);
            const uint8_t code = kurvant_FnRefine_insertIsoSegs(r, _op, h.get(), nullptr);
            kurvant_destroyFnRefine(r);
            return code;
        });
        ASSERT_EQ(o.code, EDITED);
    }
    const ChainLock lock(s);
    EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    // The two rounds refine four faces in all, and each adds three: 9 + 12 = 21.
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), FACE), 9u + 4 * 3);
    int checked = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), EDGE); ++e) {
        // A border edge has just one face, so there is nothing to compare it with.
        if (!kurvant_Edge_exists(lock.surface(), e) || kurvant_Edge_isOnBorder(lock.surface(), e))
            continue;
        const uint32_t l = kurvant_Edge_originLink(lock.surface(), e), o = kurvant_Link_opp(lock.surface(), l);
        // Positions along a side are lengths and not fractions. The edges around a quarter are
        // shorter than 1, so t is scaled by the edge's own interval.
        const double len = kurvant_Edge_interval(lock.surface(), e);
        IFacePos a(lock, kurvant_Link_face(lock.surface(), l)), b(lock, kurvant_Link_face(lock.surface(), o));
        // Rotating puts the link of this edge first in each range, so that entry 0 stands for the
        // same edge seen from its two faces. An empty range would mean that the link is not in the
        // face.
        a.rotate_to(link_is{l});
        b.rotate_to(link_is{o});
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        for (double t : {0.0, 0.3, 1.0}) {
            // The two links run against each other, so the distance in the second face is counted
            // from the far end. With a length of 0.5 and t = 0.3 that is 0.15 in one and 0.35 in
            // the other.
            const auto pa = a.position_along(a[0], t * len), pb = b.position_along(b[0], (1 - t) * len);
            const auto x = point_at(s, a.first_face().index, pa.first, pa.second);
            const auto y = point_at(s, b.first_face().index, pb.first, pb.second);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(x[k], y[k], 1e-12) << "edge " << e << " t " << t;
        }
        ++checked;
    }
    // Guards against a loop that skips nearly all edges and so passes without testing much.
    EXPECT_GT(checked, 30);
    // Segments other than the middle ones are refused.
    std::vector<IsoSegment> quarter(1);
    // Face 2 exists and was not refined above, so the refusal is due to the segment lying at a
    // quarter and not at the middle.
    quarter[0].values[0] = 0.25;
    quarter[0].values[2] = 1.0;
    quarter[0].on_face = 1;
    quarter[0].index = 2;
    EXPECT_EQ(edit(s,
                   [&](kurvant_TopologyManip* _op) -> uint8_t {
                       kurvant_FnRefine* r = kurvant_createFnRefine(nullptr);
                       const auto h = hold_container(quarter);
                       const uint8_t code = kurvant_FnRefine_insertIsoSegs(r, _op, h.get(), nullptr);
                       kurvant_destroyFnRefine(r);
                       return code;
                   })
                  .code,
              FAILED);
}

// The test hook's compound grips name existing grips per wedge; index compression keeps them.
TEST_F(KernelTopologyTest, CompoundGripsNameExistingGrips)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    // The list holds the grips wedge after wedge, with the product of the two dimensions as the
    // length of each part: 2, 1, 2 and 1. Wedge 0 thus has {4, 5}, wedge 1 {4}, wedge 2 {4, 7} and
    // wedge 3 {4}.
    const int sdim[4] = {2, 1, 1, 1}, tdim[4] = {1, 1, 2, 1};
    const uint32_t grips[] = {4, 5, 4, 4, 7, 4};
    EXPECT_EQ(edit(s,
                   [&](kurvant_TopologyManip* _op) -> uint8_t {
                       return kurvant_test_setCompoundGrips(_op, 4, sdim, tdim, grips) ? EDITED : FAILED;
                   })
                  .code,
              EDITED);
    // This list is meant for vertex 3 but does not name grip 3, and the call refuses it.
    const uint32_t not_own[] = {5, 5, 4, 4, 7, 4};
    EXPECT_EQ(edit(s,
                   [&](kurvant_TopologyManip* _op) -> uint8_t {
                       return kurvant_test_setCompoundGrips(_op, 3, sdim, tdim, not_own) ? EDITED : FAILED;
                   })
                  .code,
              FAILED);
    const ChainLock lock(s);
    EXPECT_TRUE(kurvant_FnGrip_isCompound(lock.surface(), 4));
    EXPECT_FALSE(kurvant_FnGrip_isCompound(lock.surface(), 3));
    EXPECT_EQ(kurvant_FnGrip_getSDim(lock.surface(), 4, 0), 2);
    EXPECT_EQ(kurvant_FnGrip_getTDim(lock.surface(), 4, 2), 2);
    // In wedge 0 the pair (1, 0) is the second entry, grip 5; in wedge 2 the pair (0, 1) is grip
    // 7. The pair (2, 0) lies outside the dimension of 2 and gives the invalid index.
    EXPECT_EQ(kurvant_FnGrip_getGripI_VertI_wedge(lock.surface(), 4, 0, 1, 0), 5u);
    EXPECT_EQ(kurvant_FnGrip_getGripI_VertI_wedge(lock.surface(), 4, 2, 0, 1), 7u);
    EXPECT_EQ(kurvant_FnGrip_getGripI_VertI_wedge(lock.surface(), 4, 0, 2, 0), INVALID_INDEX);
    // The count is of distinct grips: 4, 5 and 7, however often each is named. The surface total
    // stays at 9 because no grip was created.
    EXPECT_EQ(kurvant_FnGrip_getGripCount(lock.surface(), 4), 3);
    EXPECT_EQ(kurvant_FnGrip_getGripCount(lock.surface(), 3), 1);
    EXPECT_EQ(kurvant_FnGrip_gripCount(lock.surface()), 9u);
}

// Extraction settings start at the surface's defaults and are kept per version; the NURBS default of the
// session is 0 unless the hook sets it.
TEST_F(KernelTopologyTest, ExtractionSettingsAndSessionDefault)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const ChainLock lock(s);
    // The settings are changed through the const surface under the lock and without an edit, so s
    // keeps its version and the same pointer reads the new values back.
    const kurvant_TSplineSurface* x = lock.surface();
    EXPECT_EQ(kurvant_TSplineSurface_getCapContinuity(x), 0);
    EXPECT_EQ(kurvant_TSplineSurface_getStarSmoothness(x), 1);
    EXPECT_EQ(kurvant_TSplineSurface_endConditions(x), 0);
    EXPECT_TRUE(kurvant_TSplineSurface_fastPreviewExtraction(x));
    EXPECT_FALSE(kurvant_TSplineSurface_disableNurbsWhenPossible(x));
    // Each value differs from the default checked above, so a setter without effect would be
    // noticed.
    kurvant_CFnExtract_forceCapType(x, 1);
    kurvant_CFnExtract_forceStarSmoothness(x, 0);
    kurvant_TSplineSurface_setEndConditions(x, 2);
    kurvant_TSplineSurface_setFastPreviewExtraction(x, false);
    kurvant_TSplineSurface_setDisableNurbsWhenPossible(x, true);
    EXPECT_EQ(kurvant_TSplineSurface_getCapContinuity(x), 1);
    EXPECT_EQ(kurvant_TSplineSurface_getStarSmoothness(x), 0);
    EXPECT_EQ(kurvant_TSplineSurface_endConditions(x), 2);
    EXPECT_FALSE(kurvant_TSplineSurface_fastPreviewExtraction(x));
    EXPECT_TRUE(kurvant_TSplineSurface_disableNurbsWhenPossible(x));
    kurvant_Session* session = kurvant_ChainLock_session(lock.handle());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(kurvant_ChainGroup_nurbsWhenPossibleDefault(session), 0);
    kurvant_test_setNurbsWhenPossibleDefault(1);
    EXPECT_EQ(kurvant_ChainGroup_nurbsWhenPossibleDefault(session), 1);
    // The default belongs to the session and not to this surface, so it is put back for the tests
    // that run later.
    kurvant_test_setNurbsWhenPossibleDefault(0);
}

// A fresh outcome releases its null chain and its null extended outcome once each.
TEST_F(KernelTopologyTest, AFreshOutcomeReleasesItsNullHandlesOnce)
{
    // The counters run on through the whole process, so differences are compared and not totals.
    const uint64_t chains = kurvant_test_nullReleases(), exts = kurvant_test_nullExtDestroys();
    {
        // The block ends the outcome's life before the counters are read again, since the releases
        // happen in its destructor.
        const Outcome o(EDITED);
        EXPECT_EQ(o.ext_handle(), nullptr);
        EXPECT_TRUE(o.chain.is_null());
    }
    EXPECT_EQ(kurvant_test_nullReleases() - chains, 1u);
    EXPECT_EQ(kurvant_test_nullExtDestroys() - exts, 1u);
}

} // namespace
