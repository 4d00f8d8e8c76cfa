// The T-spline converter's construction on the engine's quad meshes (sphere966, fandisk, mushroom, the
// mirrored mushroom) and on hand-made quads: counts, alignment with the quads, creases and their checksums,
// the unweld repair, the kernel's refusals, and the set edits over several surfaces.
#include "TSplineMeshes.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Export/ConverterEdits.hh"

#include <algorithm>
#include <set>

namespace {

using tspline_test::code_of;
using tspline_test::current_version;

using namespace Verrix::Export::TSplineUtils;
using kurvant::ChainLock;
using tspline_test::HandQuads;
using tspline_test::QuadMesh;

class TSplineBuildTest : public kurvant_test::KernelTest {};

uint32_t count(const ChainLock& _lock, uint32_t _kind)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < kurvant_TSplineSurface_topoEnd(_lock.surface(), _kind); ++i)
        n += kurvant_TSplineSurface_exists(_lock.surface(), i, _kind);
    return n;
}

// The quad mesh becomes a surface of the same vertices and faces, each face starting at its quad's first
// corner; creases lie on the border and exactly on the inner feature edges, whose ends are the crease
// vertices; the crease checksums count them.
TEST_F(TSplineBuildTest, EngineQuadMeshesBecomeAlignedCreasedSurfaces)
{
    for (const char* name : {"sphere966", "fandisk", "mushroom"}) {
        SCOPED_TRACE(name);
        const QuadMesh::Impl& quads = tspline_test::engine_quads(name);
        std::vector<int> corners;
        quads.quad_indices(corners);
        std::vector<Verrix::Vector3T<double>> points;
        quads.vertex_positions(points);
        // Inner feature edges and their ends, from the quad mesh.
        std::set<std::pair<int, int>> features;
        std::set<uint32_t> ends;
        for (size_t q = 0; q < corners.size(); q += 4)
            for (size_t k = 0; k < 4; ++k) {
                const int a = corners[q + k], b = corners[q + (k + 1) % 4];
                if (quads.is_feature_edge(a, b)) {
                    features.insert({std::min(a, b), std::max(a, b)});
                    ends.insert(uint32_t(a));
                    ends.insert(uint32_t(b));
                }
            }
        const auto mark = tspline_test::Report::instance().mark();
        std::unique_ptr<QuadMeshToTSpline> converter;
        {
            tspline_test::ChecksumLevel level(2);
            converter = std::make_unique<QuadMeshToTSpline>(quads, 3, current_version());
        }
        QuadMeshToTSpline::Impl& c = converter->impl();
        const ChainLock lock(c.surface);
        const kurvant_TSplineSurface* s = lock.surface();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(count(lock, kurvant::VERTEX), points.size());
        EXPECT_EQ(count(lock, kurvant::FACE), uint32_t(quads.quad_number()));
        EXPECT_EQ(kurvant_FnGrip_gripCount(s), points.size());
        EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(s));
        EXPECT_TRUE(c.face_origins.empty());
        for (uint32_t f = 0; f < uint32_t(quads.quad_number()); ++f)
            ASSERT_EQ(kurvant_Link_vert(s, kurvant_Face_originLink(s, f)), uint32_t(corners[4 * f])) << f;
        for (uint32_t v = 0; v < points.size(); v += 37) {
            const auto g = kurvant::grip_point(lock, v);
            EXPECT_EQ(g[0], points[v].x);
            EXPECT_EQ(g[3], 1.0);
        }
        int border = 0, inner_creased = 0, nurbs = 0;
        for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, kurvant::EDGE); ++e) {
            const bool creased = kurvant_FnCrease_isCreased_EdgeI(s, e);
            nurbs += creased && kurvant_FnCrease_isNurbsCrease_EdgeI(s, e);
            if (kurvant_Edge_isOnBorder(s, e)) {
                ++border;
                EXPECT_TRUE(creased) << e;
                continue;
            }
            const uint32_t l = kurvant_Edge_originLink(s, e);
            const int a = int(kurvant_Link_vert(s, l)), b = int(kurvant_Link_vert(s, kurvant_Link_opp(s, l)));
            const bool feature = features.count({std::min(a, b), std::max(a, b)}) != 0;
            inner_creased += creased;
            // Border vertices crease every edge around them where the border turns.
            if (!kurvant_Vert_isOnBorder(s, uint32_t(a)) && !kurvant_Vert_isOnBorder(s, uint32_t(b))) {
                EXPECT_EQ(creased, feature) << a << "-" << b;
            }
        }
        EXPECT_EQ(std::string(name) == "mushroom", border > 0);
        EXPECT_EQ(c.crease_vertices, std::vector<uint32_t>(ends.begin(), ends.end()));
        EXPECT_EQ(size_t(inner_creased), features.size());
        const auto& report = tspline_test::Report::instance();
        EXPECT_EQ(report.lines("Export::TSpline::NURBS-crease#", mark),
                  std::vector<std::string>{"    Export::TSpline::NURBS-crease#: " + std::to_string(nurbs)});
        EXPECT_EQ(report.lines("Export::TSpline::subdivision-crease#", mark),
                  std::vector<std::string>{"    Export::TSpline::subdivision-crease#: 0"});
    }
}

// A feature line across a grid: exactly its edges are creased inside, its vertices are the crease
// vertices; on the border a vertex with the feature mark creases every edge around it.
TEST_F(TSplineBuildTest, FeatureEdgesBecomeCreasesAndTheirEndsCreaseVertices)
{
    // 4 x 3 grid, points row by row (5 per row); the feature runs along row 1 from (0, 1) to (3, 1), and up
    // from (3, 1) to (3, 2).
    const std::vector<std::pair<int, int>> line = {{5, 6}, {6, 7}, {7, 8}, {8, 13}};
    std::unique_ptr<HandQuads> h(tspline_test::grid_quads(4, 3, line));
    const auto mark = tspline_test::Report::instance().mark();
    std::unique_ptr<QuadMeshToTSpline> converter;
    {
        tspline_test::ChecksumLevel level(2);
        converter = std::make_unique<QuadMeshToTSpline>(*h->impl, 3, current_version());
    }
    const QuadMeshToTSpline::Impl& c = converter->impl();
    EXPECT_EQ(c.crease_vertices, (std::vector<uint32_t>{5, 6, 7, 8, 13}));
    const ChainLock lock(c.surface);
    const kurvant_TSplineSurface* s = lock.surface();
    std::set<std::pair<uint32_t, uint32_t>> inner;
    int nurbs = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, kurvant::EDGE); ++e) {
        nurbs += kurvant_FnCrease_isNurbsCrease_EdgeI(s, e);
        const uint32_t l = kurvant_Edge_originLink(s, e);
        uint32_t a = kurvant_Link_vert(s, l), b = kurvant_Link_vert(s, kurvant_Link_opp(s, l));
        if (a > b)
            std::swap(a, b);
        if (kurvant_Edge_isOnBorder(s, e))
            EXPECT_TRUE(kurvant_FnCrease_isCreased_EdgeI(s, e));
        else if (kurvant_FnCrease_isCreased_EdgeI(s, e))
            inner.insert({a, b});
    }
    // Inner creases: the feature line only (vertex 5 is a border vertex with the feature mark, so all its
    // edges are creased, and its one inner edge is the line's first).
    EXPECT_EQ(inner, (std::set<std::pair<uint32_t, uint32_t>>{{5, 6}, {6, 7}, {7, 8}, {8, 13}}));
    EXPECT_EQ(tspline_test::Report::instance().lines("Export::TSpline::NURBS-crease#", mark),
              std::vector<std::string>{"    Export::TSpline::NURBS-crease#: " + std::to_string(nurbs)});
    EXPECT_EQ(nurbs, 14 + 4);
    // Below the checksum level nothing is counted.
    const auto later = tspline_test::Report::instance().mark();
    QuadMeshToTSpline quiet(*h->impl, 3, current_version());
    EXPECT_TRUE(tspline_test::Report::instance().lines("Export::TSpline::NURBS-crease#", later).empty());
}

// Mirrored: the surface holds both halves; a vertex of the mirror image is a crease vertex exactly when the
// vertex it mirrors is one, and a feature vertex exactly when that one is.
TEST_F(TSplineBuildTest, MirroredQuadMeshCreasesBothHalvesAlike)
{
    const QuadMesh::Impl& quads = tspline_test::mirrored_mushroom();
    const QuadMesh::SymmetryBuild* b = quads.symmetry_build();
    ASSERT_NE(b, nullptr);
    QuadMeshToTSpline converter(quads, 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    const ChainLock lock(c.surface);
    EXPECT_EQ(count(lock, kurvant::VERTEX), b->points().size() / 3);
    EXPECT_EQ(count(lock, kurvant::FACE), b->quads().size() / 4);
    EXPECT_EQ(count(lock, kurvant::FACE), 2 * uint32_t(quads.quad_number()));
    auto creased = [&](uint32_t _v) { return std::binary_search(c.crease_vertices.begin(), c.crease_vertices.end(), _v); };
    int mirrored = 0;
    for (uint32_t v = 0; v < b->sources().size(); ++v) {
        const int root = b->root(int(v));
        if (root == int(v))
            continue;
        ++mirrored;
        EXPECT_EQ(creased(v), creased(uint32_t(root))) << v;
        EXPECT_EQ(b->is_marked_vertex(int(v)), b->is_marked_vertex(root)) << v;
    }
    EXPECT_GT(mirrored, 100);
    // The rim became inner: the mirrored surface is closed.
    int border = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::EDGE); ++e)
        border += kurvant_Edge_isOnBorder(lock.surface(), e);
    EXPECT_EQ(border, 0);
}

// Two quads that share both edges at one vertex: the unweld repair cuts them apart and the build goes on.
TEST_F(TSplineBuildTest, VertexOfTwoInnerEdgesIsUnwelded)
{
    HandQuads h({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {-1, -1, -1}}, {{0, 1, 3, 2}, {0, 2, 4, 1}});
    ASSERT_EQ(h.impl->quad_number(), 2);
    {
        // The kernel sees the inner vertex of two edges.
        std::vector<int> corners;
        h.impl->quad_indices(corners);
        kurvant_test::QuadMesh m;
        for (const auto& p : h.points)
            m.points.push_back(p);
        m.faces = {{uint32_t(corners[0]), uint32_t(corners[1]), uint32_t(corners[2]), uint32_t(corners[3])},
                   {uint32_t(corners[4]), uint32_t(corners[5]), uint32_t(corners[6]), uint32_t(corners[7])}};
        const kurvant::Surface raw = kurvant_test::make_surface(m);
        const ChainLock lock(raw);
        EXPECT_FALSE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    }
    QuadMeshToTSpline converter(*h.impl, 3, current_version());
    const ChainLock lock(converter.impl().surface);
    EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(lock.surface()));
    EXPECT_EQ(count(lock, kurvant::VERTEX), 8u);
    EXPECT_EQ(count(lock, kurvant::FACE), 2u);
    // Every edge is a border edge now, and creased.
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::EDGE); ++e) {
        EXPECT_TRUE(kurvant_Edge_isOnBorder(lock.surface(), e));
        EXPECT_TRUE(kurvant_FnCrease_isCreased_EdgeI(lock.surface(), e));
    }
}

// Quads the kernel refuses end the build with 111 and leave no kernel object behind; a closed mesh without
// features builds with an empty crease list.
TEST_F(TSplineBuildTest, RefusedQuadsGive111)
{
    {
        HandQuads h({{0, 0, 0}, {1, 0, 0}, {1, std::nan(""), 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
        EXPECT_EQ(code_of([&] { QuadMeshToTSpline c(*h.impl, 3, current_version()); }), 111);
    }
    {
        HandQuads h({}, {});
        EXPECT_EQ(code_of([&] { QuadMeshToTSpline c(*h.impl, 3, current_version()); }), 111);
    }
    {
        // Without a quad mesh: 99.
        HandQuads h({}, {});
        h.impl->quad_mesh.reset();
        EXPECT_EQ(code_of([&] { QuadMeshToTSpline c(*h.impl, 3, current_version()); }), 99);
    }
    // The creation itself: an edge in three quads is refused (16) and leaves the reference empty; nothing
    // to build from gives 24 and leaves it as it was.
    std::vector<kurvant::HomogeneousPoint> p = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1},
                                                {2, 0, 0, 1}, {2, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    const std::vector<std::vector<uint32_t>> three = {{0, 1, 2, 3}, {2, 1, 4, 5}, {1, 2, 7, 6}};
    kurvant::Surface out = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const kurvant::Surface before = out;
    EXPECT_EQ(kurvant::create_surface_from_faces(kurvant::hand_over_container(p), {}, kurvant::default_chain_group(),
                                                 out, current_version())
                  .code,
              24);
    EXPECT_TRUE(out == before);
    EXPECT_EQ(kurvant::create_surface_from_faces(kurvant::hand_over_container(p), three,
                                                 kurvant::default_chain_group(), out, current_version())
                  .code,
              16);
    EXPECT_TRUE(out.is_null());
    // A closed cube of quads: no border, no feature, nothing to crease.
    HandQuads cube({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                   {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    QuadMeshToTSpline converter(*cube.impl, 3, current_version());
    EXPECT_TRUE(converter.impl().crease_vertices.empty());
    const ChainLock lock(converter.impl().surface);
    EXPECT_EQ(count(lock, kurvant::FACE), 6u);
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::EDGE); ++e)
        EXPECT_FALSE(kurvant_FnCrease_isCreased_EdgeI(lock.surface(), e));
}

// The set edits run one edit per surface; an empty list gives 24 without validation; a wrong kind 26 and a
// missing element 14, leaving every surface as it was.
TEST_F(TSplineBuildTest, SetEditsOverSeveralSurfaces)
{
    kurvant::Surface a = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    kurvant::Surface b = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const kurvant::Surface a0 = a, b0 = b;
    kurvant::TopologyRefList none;
    EXPECT_EQ(kurvant::crease_nurbs_crease_sym(none.view(), kurvant::ReferenceTracker(a), true).code, 24);
    EXPECT_TRUE(a == a0);
    struct Case
    {
        uint32_t index, kind;
        uint8_t code;
    };
    for (const Case& k : {Case{0, kurvant::FACE, 26}, Case{99, kurvant::EDGE, 14}, Case{99, kurvant::VERTEX, 14}}) {
        kurvant::TopologyRefList refs;
        refs.items = {kurvant::TopologyRef(b, 0, kurvant::EDGE), kurvant::TopologyRef(a, k.index, k.kind)};
        std::vector<kurvant::TrackedReference> tracked = {kurvant::TrackedReference::of(a), kurvant::TrackedReference::of(b)};
        EXPECT_EQ(kurvant::crease_nurbs_crease_sym(refs.view(), kurvant::ReferenceTracker(std::move(tracked)), false).code,
                  k.code);
        EXPECT_TRUE(a == a0);
        EXPECT_TRUE(b == b0);
    }
    // Edges of both surfaces and a vertex of one: both surfaces move to their creased versions.
    kurvant::TopologyRefList refs;
    refs.items = {kurvant::TopologyRef(b, 0, kurvant::EDGE), kurvant::TopologyRef(a, 4, kurvant::VERTEX),
                  kurvant::TopologyRef(a, 0, kurvant::EDGE), kurvant::TopologyRef(b, 0, kurvant::EDGE)};
    std::vector<kurvant::TrackedReference> tracked = {kurvant::TrackedReference::of(a), kurvant::TrackedReference::of(b)};
    const kurvant::Outcome o = kurvant::crease_nurbs_crease_sym(refs.view(), kurvant::ReferenceTracker(std::move(tracked)), false);
    EXPECT_EQ(o.code, 1);
    EXPECT_FALSE(a == a0);
    EXPECT_FALSE(b == b0);
    const ChainLock la(a), lb(b);
    int creased_a = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(la.surface(), kurvant::EDGE); ++e)
        creased_a += kurvant_FnCrease_isCreased_EdgeI(la.surface(), e);
    EXPECT_EQ(creased_a, 5); // four at vertex 4 and edge 0
    EXPECT_TRUE(kurvant_FnCrease_isCreased_EdgeI(lb.surface(), 0));
    // Creasing again changes nothing: 3, the surface stays.
    const kurvant::Surface a1 = a;
    kurvant::TopologyRefList again;
    again.items = {kurvant::TopologyRef(a, 0, kurvant::EDGE)};
    EXPECT_EQ(kurvant::crease_nurbs_crease_sym(again.view(), kurvant::ReferenceTracker(a), true).code, 3);
    EXPECT_TRUE(a == a1);
}

// The extraction settings are forced on the lock's surface, each saved to the cache only when it changes.
TEST_F(TSplineBuildTest, ExtractionSettingsAreForcedAndSavedOnChange)
{
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const ChainLock lock(s);
    const uint64_t saves = kurvant_test_cacheSaves();
    {
        const ChainLock forced = kurvant::lock_with_extraction_settings(lock, true);
        EXPECT_EQ(kurvant_TSplineSurface_getCapContinuity(forced.surface()), 1);
        EXPECT_EQ(kurvant_TSplineSurface_getStarSmoothness(forced.surface()), 0);
        EXPECT_EQ(kurvant_TSplineSurface_endConditions(forced.surface()), 2);
        EXPECT_FALSE(kurvant_TSplineSurface_fastPreviewExtraction(forced.surface()));
        EXPECT_FALSE(kurvant_TSplineSurface_disableNurbsWhenPossible(forced.surface()));
        EXPECT_EQ(forced.original(), lock.original());
    }
    EXPECT_EQ(kurvant_test_cacheSaves() - saves, 4u);
    { const ChainLock again = kurvant::lock_with_extraction_settings(lock, true); }
    EXPECT_EQ(kurvant_test_cacheSaves() - saves, 4u);
    kurvant_test_setNurbsWhenPossibleDefault(2);
    {
        const ChainLock forced = kurvant::lock_with_extraction_settings(lock, true);
        EXPECT_TRUE(kurvant_TSplineSurface_disableNurbsWhenPossible(forced.surface()));
    }
    kurvant_test_setNurbsWhenPossibleDefault(0);
    EXPECT_EQ(kurvant_test_cacheSaves() - saves, 5u); // NURBS when possible was on, d = 2 turns it off
}

} // namespace
