// Faces that disagree on orientation: edges, fans and edits treat them as the faces of a consistently
// oriented mesh, up to the direction each face runs.
#include "MeshChecks.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The faces listed run the other way round.
MNMesh reversed(MNMesh m, const std::vector<int>& faces)
{
    for (int fi : faces) {
        std::vector<int> vv(m.f[fi].vtx.begin(), m.f[fi].vtx.end());
        std::reverse(vv.begin(), vv.end());
        m.f[fi].MakePoly(static_cast<int>(vv.size()), vv.data());
    }
    m.InvalidateGeomCache();
    return m;
}

std::pair<int, int> key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// What does not depend on orientation: each live face's corner set, and each live edge's ends with its faces.
struct Shape {
    std::map<int, std::vector<int>> faces;
    std::map<std::pair<int, int>, std::set<int>> edges;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const MNMesh& m)
{
    Shape s;
    for (int fi = 0; fi < m.FNum(); ++fi)
        if (!m.f[fi].GetFlag(MN_DEAD)) {
            std::vector<int> vv(m.f[fi].vtx.begin(), m.f[fi].vtx.end());
            std::sort(vv.begin(), vv.end());
            s.faces[fi] = vv;
        }
    for (const MNEdge& e : m.e)
        if (!e.GetFlag(MN_DEAD)) {
            std::set<int> fs{e.f1};
            if (e.f2 >= 0)
                fs.insert(e.f2);
            EXPECT_TRUE(s.edges.emplace(key(e.v1, e.v2), fs).second) << "two edges " << e.v1 << "-" << e.v2;
        }
    return s;
}

// Whether each live vertex's fan is open (one edge more than faces) or closed.
std::vector<int> fanKinds(const MNMesh& m)
{
    std::vector<int> kinds;
    for (int v = 0; v < m.VNum(); ++v)
        kinds.push_back(m.v[v].GetFlag(MN_DEAD) ? -1 : m.vedg[v].Count() - m.vfac[v].Count());
    return kinds;
}

int findEdge(const MNMesh& m, int a, int b)
{
    for (int x = 0; x < m.ENum(); ++x)
        if (!m.e[x].GetFlag(MN_DEAD) && key(m.e[x].v1, m.e[x].v2) == key(a, b))
            return x;
    return -1;
}

struct Case {
    const char* name;
    std::function<MNMesh()> make;
    std::vector<int> flip;
};

std::vector<Case> cases()
{
    // Two triangles on edge 0-1, each with a neighbour across its other edges.
    auto fan = [] {
        return fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {-0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}},
                               {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {2, 1, 5}});
    };
    return {{"grid, middle quad", [] { return fixtures::grid(3); }, {4}},
            {"grid, checker", [] { return fixtures::grid(3); }, {0, 2, 4, 6, 8}},
            {"grid, a border quad", [] { return fixtures::grid(3); }, {1}},
            {"cube, two sides", [] { return fixtures::cube(); }, {1, 3}},
            {"triangles", fan, {1, 2}},
            {"triangles, one on the edge", fan, {0}}};
}

TEST(MNMeshOrientation, FacesThatDisagreeShareEdgesAndFansLikeAConsistentMesh)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        MNMesh same = c.make(), mixed = reversed(c.make(), c.flip);
        same.OrderVerts();
        mixed.OrderVerts();
        EXPECT_EQ(mixed.ENum(), same.ENum());
        EXPECT_TRUE(shapeOf(mixed) == shapeOf(same));
        EXPECT_EQ(fanKinds(mixed), fanKinds(same));
        EXPECT_EQ(checks::consistency(mixed), "");
        for (const MNEdge& e : mixed.e) {
            // The first face runs v1 -> v2.
            const MNFace& f1 = mixed.f[e.f1];
            const int k = f1.EdgeIndex(static_cast<int>(&e - mixed.e.begin()));
            ASSERT_GE(k, 0);
            EXPECT_EQ(f1.vtx[k], e.v1);
            EXPECT_EQ(f1.vtx[(k + 1) % f1.deg], e.v2);
        }
    }
}

TEST(MNMeshOrientation, OppositeSidesPairFirstAndLeftoversPairWhateverTheirDirection)
{
    // Four triangles on edge 0-1: three run 0 -> 1, one 1 -> 0. The opposite pair is the first face with the
    // last; the two left over share a second edge.
    MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}, {0.5f, 0, -1}},
                               {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {1, 0, 5}});
    m.FillInMesh();
    std::multiset<std::set<int>> onEdge;
    for (const MNEdge& e : m.e)
        if (key(e.v1, e.v2) == key(0, 1))
            onEdge.insert({e.f1, e.f2});
    EXPECT_EQ(onEdge, (std::multiset<std::set<int>>{{0, 3}, {1, 2}}));
    EXPECT_EQ(m.ENum(), 2 + 4 * 2);
    EXPECT_EQ(checks::consistency(m), "");
}

// Every edit on the mixed mesh gives what it gives on the consistent one, up to face direction; the edges and
// fans it leaves hold the invariants (first faces run their edges forwards, fans follow faces), also after
// the dead elements are collapsed.
TEST(MNMeshOrientation, EditsGiveTheConsistentMeshsResult)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        MNMesh same0 = c.make(), mixed0 = reversed(c.make(), c.flip);
        same0.OrderVerts();
        mixed0.OrderVerts();
        using Edit = std::function<bool(MNMesh&)>;
        std::vector<std::pair<std::string, Edit>> edits;
        for (const MNEdge& e : same0.e) {
            const int a = e.v1, b = e.v2;
            edits.push_back({"weld " + std::to_string(a) + "-" + std::to_string(b), [a, b](MNMesh& m) {
                                 const int x = findEdge(m, a, b);
                                 // The weld keeps the edge's first end: the same on both meshes (the edge
                                 // goes, so its direction matters no longer).
                                 if (m.e[x].v1 != std::min(a, b))
                                     std::swap(m.e[x].v1, m.e[x].v2);
                                 return m.WeldEdge(x);
                             }});
        }
        for (int v = 0; v < same0.VNum(); ++v)
            edits.push_back({"remove vertex " + std::to_string(v), [v](MNMesh& m) {
                                 m.RemoveVertex(v);
                                 return true;
                             }});
        for (const auto& [what, edit] : edits) {
            SCOPED_TRACE(what);
            MNMesh same = same0, mixed = mixed0;
            const bool done = edit(same);
            ASSERT_EQ(edit(mixed), done);
            if (!done)
                continue;
            EXPECT_TRUE(shapeOf(mixed) == shapeOf(same));
            EXPECT_EQ(fanKinds(mixed), fanKinds(same));
            EXPECT_EQ(checks::consistency(mixed), "");
            mixed.CollapseDeadStructs();
            same.CollapseDeadStructs();
            EXPECT_TRUE(shapeOf(mixed) == shapeOf(same));
            EXPECT_EQ(checks::consistency(mixed), "");
        }
    }
}

TEST(MNMeshOrientation, TrianglesThatDisagreeAreNotMergedIntoOnePolygon)
{
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "second triangle reversed" : "consistent");
        MNMesh m = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
        if (flip)
            m = reversed(m, {1});
        m.FillInMesh();
        m.OrderVerts();
        const int diagonal = findEdge(m, 0, 2);
        ASSERT_GE(m.e[diagonal].f2, 0);
        m.e[diagonal].SetFlag(MN_EDGE_INVIS);
        m.MakePolyMesh(0, true);
        EXPECT_EQ(checks::consistency(m), "");
        m.CollapseDeadStructs();
        EXPECT_EQ(m.FNum(), flip ? 2 : 1);
        EXPECT_EQ(m.f[0].deg, flip ? 3 : 4);
    }
}

} // namespace
