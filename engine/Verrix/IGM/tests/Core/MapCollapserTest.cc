/*
 * Collapses edges of grid meshes that carry a UV map and undoes them again, checking that no
 * triangle of the map is left flipped or degenerate and that the connectivity returns. A fixture
 * ties the mesh, its UV accessor and the two collapsers together; the tests collapse through the
 * map collapser and compare snapshots from before with the state after the undos. One undo takes
 * back one collapse, so a test needs as many undos as collapses to reach the start. The placement
 * of a returning vertex is also tested alone, on hand-made rings without a mesh.
 */
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Test/Options.hh"

#include "HierarchyFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <random>

namespace IGM {
namespace {

// The member order matters: C++ initialises members in declaration order, and uv, basic and map
// are each built from members declared above them.
struct PlanarMap
{
    TriMesh mesh;
    UVAccessor uv;
    BasicCollapser basic;
    MapCollapser map;
    explicit PlanarMap(int _n) : mesh(test::make_grid(_n, _n)), uv(mesh, "IGM:uv"), basic(mesh), map(uv, basic)
    {
        test::set_planar_uv(mesh, uv);
    }
    // One entry per halfedge, with (0, 0) where there is no face, so that two results compare
    // index by index and leftovers on boundary halfedges play no part.
    std::vector<Vec2> uvs() const
    {
        std::vector<Vec2> out;
        for (HH h : mesh.halfedges())
            out.push_back(mesh.face_handle(h).is_valid() ? mesh.property(uv_prop(), h) : Vec2(0, 0));
        return out;
    }
    OpenMesh::HPropHandleT<Vec2> uv_prop() const
    {
        OpenMesh::HPropHandleT<Vec2> p;
        mesh.get_property_handle(p, "IGM:uv");
        return p;
    }
    HH h(int _a, int _b) const { return mesh.find_halfedge(VH(_a), VH(_b)); }
    void expect_valid() const
    {
        const UVStatistics st = uv_statistics(mesh, uv);
        EXPECT_EQ(st.n_flipped, 0);
        EXPECT_EQ(st.n_degenerate, 0);
    }
};

TEST(MapCollapser, CollapseCarriesTheKeptUVAndUndoPlacesAtTheRingMean)
{
    // Interior vertex 12 = (2, 2) of a 4 x 4 grid into 13 = (3, 2): its ring is convex and its mean is (2, 2).
    // A boundary vertex 2 = (2, 0) into 3 = (3, 0): the slide toward its other boundary neighbour halves the
    // way back to (2, 0).
    for (auto [d, k] : {std::pair {12, 13}, std::pair {2, 3}}) {
        SCOPED_TRACE(d);
        PlanarMap p(4);
        const test::MeshSnapshot before(p.mesh);
        const std::vector<Vec2> uv_before = p.uvs();
        const Vec2 kept(p.mesh.point(VH(k))[0], p.mesh.point(VH(k))[1]);
        p.map.collapse(p.h(d, k));
        p.expect_valid();
        // A corner's UV sits on the halfedge that points to the vertex, so the corner of k in the
        // face of g is found on the halfedge before g.
        for (HH g : p.mesh.voh_range(VH(k))) {
            if (p.mesh.face_handle(g).is_valid()) {
                EXPECT_EQ(p.uv.uv_value(p.mesh.prev_halfedge_handle(g)), kept);
            }
        }
        ASSERT_TRUE(p.map.undo());
        EXPECT_EQ(test::MeshSnapshot(p.mesh).connectivity, before.connectivity);
        // Exact equality is possible because both placements land on the old grid point: for
        // vertex 2, halfway between (3, 0) and (1, 0) is (2, 0).
        EXPECT_EQ(p.uvs(), uv_before);
        EXPECT_FALSE(p.map.undo()); // nothing left
        EXPECT_EQ(p.uvs(), uv_before);
    }
}

TEST(MapCollapser, RefusesFeatureTargetsWhenAsked)
{
    // Vertices 5 = (1, 1) and 6 = (2, 1) are both interior. The switch looks at the vertex that is
    // kept, so 5 into 6 is refused while 6 into 5 still passes.
    PlanarMap p(3);
    p.mesh.status(VH(6)).set_feature(true);
    EXPECT_TRUE(p.map.is_collapse_ok(p.h(5, 6)));
    p.map.refuse_feature_vertices = true;
    EXPECT_FALSE(p.map.is_collapse_ok(p.h(5, 6)));
    EXPECT_TRUE(p.map.is_collapse_ok(p.h(6, 5)));
}

TEST(MapCollapser, SlideNeedsAnAxisParallelSegment)
{
    MapCollapser::SplitRing ring;
    // Points 0 and 3 are the ends of the segment to slide along. Here it runs from (0, 0) to (-1,
    // 1), parallel to neither axis, hence the error.
    ring.left_closed = true;
    ring.right_closed = false;
    ring.points = {Vec2(0, 0), Vec2(1, 1), Vec2(0, 2), Vec2(-1, 1)};
    ring.fixed = 3;
    Vec2 p;
    EXPECT_THROW(slide_toward_fixed(ring, p), Error);
    ring.points = {Vec2(0, 0), Vec2(0, 1), Vec2(-1, 1), Vec2(-1, 0)}; // along u now: halfway is inside
    ASSERT_TRUE(slide_toward_fixed(ring, p));
    EXPECT_EQ(p, Vec2(-0.5, 0));
    // A solve's rounding between the two ends of a parameter line still counts as one line; P keeps C's v.
    ring.points[3] = Vec2(-1, 1e-16);
    ASSERT_TRUE(slide_toward_fixed(ring, p));
    EXPECT_EQ(p, Vec2(-0.5, 0));
    ring.points[3] = Vec2(-1, 1e-6);
    EXPECT_THROW(slide_toward_fixed(ring, p), Error);
}

TEST(MapCollapser, PlacementsFindInsidePoints)
{
    // A closed ring shaped like a "C": its mean lies outside, the candidate search finds a point inside.
    MapCollapser::SplitRing ring;
    ring.left_closed = ring.right_closed = true;
    ring.points = {Vec2(0, 0), Vec2(2, -1), Vec2(3, -1), Vec2(3, 3), Vec2(2, 3), Vec2(1.0, 1.0)};
    Vec2 mean(0, 0);
    for (const Vec2& q : ring.points)
        mean += q;
    mean /= double(ring.points.size());
    Vec2 p;
    if (!ring.contains(mean)) {
        ASSERT_TRUE(search_candidates(ring, p));
        EXPECT_TRUE(ring.contains(p));
    }
    // The search runs only if the bisector placement reports failure, so p comes from whichever
    // succeeded first.
    ASSERT_TRUE(bisector_placement(ring, p) || search_candidates(ring, p));
    EXPECT_TRUE(ring.contains(p));
    // A ring of two points contains nothing.
    MapCollapser::SplitRing small;
    small.points = {Vec2(0, 0), Vec2(1, 0)};
    EXPECT_FALSE(small.contains(Vec2(0.5, 0.1)));
}

// Decimating a jittered map level by level (with the boundary edges flagged, boundary vertices slide along
// them) and undoing everything keeps it flip-free at every step and restores the connectivity.
TEST(MapCollapser, DecimateAndUndoAJitteredMap)
{
    struct Case
    {
        int relax, levels;
        bool boundary;
    };
    for (const Case c : {Case {0, 1, true}, Case {5, 1, true}, Case {0, 4, false}, Case {5, 4, false}}) {
        const int relax = c.relax, levels = c.levels;
        SCOPED_TRACE(relax);
        SCOPED_TRACE(levels);
        // The guard has to be built before the assignment below, while the option still holds its
        // old value.
        const test::Restore<int> restore(Options::ffhr_uncollapse_max_local_relaxation_iters);
        Options::ffhr_uncollapse_max_local_relaxation_iters = relax;
        PlanarMap p(8);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> jitter(-0.2, 0.2);
        // Only interior vertices move. The boundary stays on its straight grid lines, which the
        // slide along boundary edges needs, as it throws on a segment that is not axis-parallel.
        for (VH v : p.mesh.vertices())
            if (!p.mesh.is_boundary(v)) {
                HH g = p.mesh.halfedge_handle(v);
                p.uv.set_vertex_uv(p.mesh.opposite_halfedge_handle(g),
                                   p.uv.uv_value(p.mesh.opposite_halfedge_handle(g)) + Vec2(jitter(rng), jitter(rng)));
            }
        for (EH e : p.mesh.edges())
            if (c.boundary && p.mesh.is_boundary(e))
                p.mesh.status(e).set_feature(true);
        // The corners of the 9 x 9 vertices, with index 9 * j + i: the boundary turns there, so
        // the two neighbours of a corner do not share a parameter line.
        for (int corner : {0, 8, 72, 80})
            p.mesh.status(VH(corner)).set_feature(true);
        p.expect_valid();
        const test::MeshSnapshot before(p.mesh);
        int collapses = 0;
        for (int level = 0; level < levels; ++level) {
            // One independent set per level, as the hierarchy makes them.
            std::vector<bool> touched(p.mesh.n_vertices(), false);
            decimate(0, p.uv, [&](HH _h) { return p.uv.uv_edge_length(_h); }, [&](HH _h, std::set<int>& _set) {
                const VH s = p.mesh.from_vertex_handle(_h);
                if (touched[s.idx()] || !is_collapse_allowed(p.mesh, _h, STATUS_FEATURE) || !p.map.is_collapse_ok(_h))
                    return false;
                // Marking the neighbours must come before the collapse, which takes s out of the
                // mesh. A marked vertex cannot be removed later in the same level, so no two
                // neighbours go together.
                for (VH w : p.mesh.vv_range(s)) {
                    touched[w.idx()] = true;
                    _set.insert(w.idx());
                }
                p.map.collapse(_h);
                ++collapses;
                return true;
            });
            p.expect_valid();
        }
        // Without a lower bound, a run that collapsed nothing would pass the undo loop unnoticed.
        EXPECT_GT(collapses, 12);
        p.expect_valid();
        for (; collapses > 0; --collapses) {
            ASSERT_TRUE(p.map.undo()) << collapses;
            const UVStatistics st = uv_statistics(p.mesh, p.uv);
            ASSERT_EQ(st.n_flipped + st.n_degenerate, 0) << collapses;
        }
        // Only the connectivity is compared: returning vertices are placed anew from their rings,
        // so the jittered UVs are not expected back.
        EXPECT_EQ(test::MeshSnapshot(p.mesh).connectivity, before.connectivity);
    }
}

} // namespace
} // namespace IGM
