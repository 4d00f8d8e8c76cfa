// The steps of the library routes on small meshes: hand-over to the mesh-repair library, rebuild from it,
// relaxation.
#include "RemeshFixtures.h"
#include "RemeshInterface.h"
#include "RemeshRouteAccess.h"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using remesh_fixtures::findEdge;

namespace {

// Both tables have one entry per edge source, 0 to 6, and the position in the table picks the
// source. The last test below sets entry 5 alone to hold the open edges.
const bool kAll[7] = {true, true, true, true, true, true, true};
const bool kNone[7] = {false, false, false, false, false, false, false};

// Two quads side by side (vertices 0..2 bottom, 3..5 top) whose map channel 1 splits along the middle edge
// 1-4: each quad has map vertices of its own there.
MNMesh TwoQuadsWithSeam()
{
    // The grid has 6 vertices, while the map gets 8: vertices 1 and 4 at the ends of the middle
    // edge need a second map vertex each, one per quad.
    MNMesh m = remesh_fixtures::grid(2, 1);
    m.SetMapNum(2);
    MNMap* map = m.M(1);
    // The dead flag is cleared before the channel is filled, since a dead channel counts as
    // absent.
    map->ClearFlag(MN_DEAD);
    map->setNumVerts(8);
    // x holds the map vertex's own index, so a value read back later tells which map vertex it
    // came from. y is the same everywhere and shows whether a rebuilt corner points at a real map
    // vertex.
    for (int i = 0; i < 8; ++i)
        map->v[i] = Point3(float(i), 0.5f, 0.0f);
    map->setNumFaces(2);
    // The left quad uses its vertex numbers as map indices. The right quad shares none of them:
    // vertex 1 is map vertex 1 on the left and 5 on the right, vertex 4 is 4 on the left and 6 on
    // the right.
    const int left[4] = {0, 1, 4, 3}, right[4] = {5, 2, 7, 6};
    map->f[0].MakePoly(4, left);
    map->f[1].MakePoly(4, right);
    return m;
}

// Returns a copy of the positions as a vector, so two meshes can be compared exactly, without a
// tolerance, in one expectation.
std::vector<Point3> Positions(const MNMesh& m)
{
    std::vector<Point3> p;
    for (int i = 0; i < m.VNum(); ++i)
        p.push_back(m.P(i));
    return p;
}

} // namespace

TEST(RemeshHandOver, ClosedMeshWithoutSeamsGetsOneMapValuePerVertexAndNoHardEdge)
{
    MNMesh cube = remesh_fixtures::cube();
    cube.InitMap(1);
    RemeshInterface ri;
    ri.SetInputMesh(&cube, nullptr, 0x10000, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(mesh, nullptr);
    const auto* uv = mesh->get_vertex_attribute_3f("MapVertices");
    ASSERT_NE(uv, nullptr);
    EXPECT_TRUE(uv->get_hard_edges().empty());
    // Each corner is read through its triangle. With no seam, the triangles round a vertex must
    // give the same value, the vertex's position.
    for (PFG::TRIANGLE_ID t : mesh->get_triangle_ids()) {
        PFG::VERTEX_ID c[3];
        mesh->get_triangle(t, c);
        for (PFG::VERTEX_ID v : c) {
            float value[3];
            ASSERT_TRUE(uv->get(t, v, value));
            EXPECT_EQ(Point3(value[0], value[1], value[2]), cube.P(int(v))); // channel 1 starts as positions
        }
    }
}

TEST(RemeshHandOver, BorderVertexOnASeamHasTwoWedgesAndOneHardEdge)
{
    MNMesh m = TwoQuadsWithSeam();
    RemeshInterface ri;
    ri.SetInputMesh(&m, nullptr, 0x10000, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(mesh, nullptr);
    const auto* uv = mesh->get_vertex_attribute_3f("MapVertices");
    ASSERT_NE(uv, nullptr);
    // Only the seam is hard. The outline edges of this open mesh have one face each and are not
    // listed, and the edge appears once, with the lower vertex first.
    EXPECT_EQ(uv->get_hard_edges(), (std::vector<std::pair<PFG::VERTEX_ID, PFG::VERTEX_ID>>{{1, 4}}));
    // Vertex 1's triangles on either side read that side's map vertex (1 on the left, 5 on the right).
    std::set<float> seen;
    for (PFG::TRIANGLE_ID t : mesh->get_vertex_triangles(1)) {
        float value[3];
        ASSERT_TRUE(uv->get(t, 1, value));
        // The set folds repeats, so the check does not depend on how many triangles the quad
        // diagonals leave at vertex 1.
        seen.insert(value[0]);
    }
    EXPECT_EQ(seen, (std::set<float>{1.0f, 5.0f}));

    // Rebuilt: two map vertices at each end of the seam, one elsewhere; 8 in all.
    MNMesh out;
    // The map channel to write comes before the count of vertex data channels; 0 asks for none of
    // the latter.
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, 0));
    ASSERT_NE(out.M(1), nullptr);
    EXPECT_EQ(out.M(1)->numv, 8);
    // A corner tied to a map vertex that was never filled would not read 0.5 here.
    for (int j = 0; j < out.FNum(); ++j)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.M(1)->v[out.M(1)->f[j].tv[k]].y, 0.5f);
}

TEST(RemeshHandOver, AttributesFollowTheSourceFlagsAndOptions)
{
    MNMesh m = remesh_fixtures::grid(3, 2);
    for (int j = 0; j < m.FNum(); ++j)
        m.f[j].smGroup = 1;
    // Outline edges have no second face (f2 is negative) and stay unflagged, so the flagged set
    // and the open edges do not overlap.
    for (int x = 0; x < m.ENum(); ++x)
        if (m.e[x].f2 >= 0)
            m.e[x].flags |= 0x10001; // every inner edge flagged with both bits
    m.f[0].SetFlag(MN_SEL);
    m.setNumVData(2);
    m.setVDataSupport(0, true);
    m.setVDataSupport(1, true);
    m.GetVD(1)->type = 1; // not float: not handed over
    RemeshInterface ri;
    // The mask holds bits 0 and 16. Each bit gets an edge attribute of its own, which is where the
    // endings 6_0 and 6_16 in the expected names come from.
    ri.SetInputMesh(&m, nullptr, 0x10001, 0, false, true);

    struct Case {
        const char* what;
        const bool* flags;
        bool selection, asEdges;
        std::set<std::string> names;
    };
    // The float channel is in all three lists because it does not depend on the source flags. With
    // asEdges off, one triangle attribute stands in for the three edge attributes, and the
    // selection attribute follows its own option. The test sets up no map channel, so MapVertices
    // is in no list.
    const Case cases[] = {
        {"all as edge attributes", kAll, true, true,
         {"VertexFloatData_0", "SmoothingGroups", "MaterialIDs", "IsFaceSelected", "IsEdgeConstrained_5",
          "IsEdgeConstrained_6_0", "IsEdgeConstrained_6_16"}},
        {"flagged faces instead", kAll, false, false,
         {"VertexFloatData_0", "SmoothingGroups", "MaterialIDs", "IsFirstFaceAtFlaggedEdge"}},
        {"nothing", kNone, false, true, {"VertexFloatData_0"}},
    };
    for (const Case& c : cases) {
        PFG::CONTEXT context;
        PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, c.flags, 1, true, c.selection, c.asEdges);
        ASSERT_NE(mesh, nullptr) << c.what;
        const auto names = mesh->get_attribute_names();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names) << c.what;
        // Present only in the second case. The attribute marks the f1 side of a flagged edge and
        // not the f2 side. GetTriangleFaces leads from a triangle back to its source face, so all
        // triangles cut from a marked quad carry 1.
        if (const auto* first = mesh->get_triangle_attribute("IsFirstFaceAtFlaggedEdge")) {
            std::set<int> firstFaces;
            for (int x = 0; x < m.ENum(); ++x)
                if (m.e[x].flags & 0x10001)
                    firstFaces.insert(m.e[x].f1);
            for (int t = 0; t < ri.GetInputTriangleCount(); ++t)
                EXPECT_EQ(first->get(PFG::TRIANGLE_ID(t)), firstFaces.count(ri.GetTriangleFaces()[t]) ? 1u : 0u);
        }
        // Without the selection carried the result has no selected face.
        MNMesh out;
        // Both source channels are asked for by count, yet channel 1 must come back without
        // support, as it was never handed over.
        ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, m.VDNum()));
        BitArray selected;
        // getFacesByFlag returns whether it found a selected face, which has to match the case's
        // selection option.
        EXPECT_EQ(out.getFacesByFlag(selected, MN_SEL), c.selection) << c.what;
        EXPECT_TRUE(out.vDataSupport(0));
        EXPECT_FALSE(out.vDataSupport(1));
    }
}

TEST(RemeshRebuild, WithoutAttributesAPlainOrderedTriangleMesh)
{
    MNMesh m = remesh_fixtures::grid(2, 2);
    RemeshInterface ri;
    ri.SetInputMesh(&m, nullptr, 0x10000, 0, false, true);
    PFG::CONTEXT context;
    // All sources and options are off, so Rebuild gets bare triangles and must fall back to group
    // 0 and material 0.
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kNone, 1, false, false, false);
    ASSERT_NE(mesh, nullptr);
    MNMesh out;
    out.InitMap(1); // channels the output had before are dropped
    out.SpecifyNormals();
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, 0));
    // Four quads give two triangles each, and the 3 by 3 vertices are kept.
    EXPECT_EQ(out.FNum(), 8);
    EXPECT_EQ(out.VNum(), 9);
    EXPECT_TRUE(out.GetFlag(MN_MESH_VERTS_ORDERED));
    for (int mp = 0; mp < out.MNum(); ++mp)
        EXPECT_TRUE(out.M(mp)->GetFlag(MN_DEAD));
    EXPECT_EQ(out.GetSpecifiedNormals(), nullptr);
    for (int j = 0; j < out.FNum(); ++j) {
        EXPECT_EQ(out.f[j].deg, 3);
        EXPECT_EQ(out.f[j].smGroup, 0u);
        EXPECT_EQ(out.f[j].material, 0);
    }
}

TEST(RemeshRebuild, ValuesWrittenInTheLibraryComeBackAsTheHostReadsThem)
{
    MNMesh m = remesh_fixtures::cube();
    m.InitMap(1);
    // Sets bit 0 on all the cube's edges before the input is set; bit 16 is in the mask too but is
    // on no edge.
    for (int x = 0; x < m.ENum(); ++x)
        m.e[x].flags |= 1;
    RemeshInterface ri;
    ri.SetInputMesh(&m, nullptr, 0x10001, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(mesh, nullptr);
    // A material id above 16 bits, and a flagged-edge value of 2 on edge 0-1.
    mesh->get_triangle_attribute("MaterialIDs")->set(0, 70000);
    auto* flag0 = mesh->get_edge_attribute("IsEdgeConstrained_6_0");
    ASSERT_NE(flag0, nullptr);
    ASSERT_TRUE(flag0->set(0, 1, 2).ok());

    MNMesh out;
    // The values were handed over from channel 1 and are written to channel 3, so the target
    // channel need not be the source channel.
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 3, 0));
    // The host's material id keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(out.f[0].material, 4464);
    EXPECT_EQ(out.MNum(), 4); // map channel 3 asked for
    EXPECT_FALSE(out.M(3)->GetFlag(MN_DEAD));
    EXPECT_EQ(out.M(3)->numv, 8); // closed, no seams: one map vertex per vertex
    for (int j = 0; j < out.FNum(); ++j)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.M(3)->v[out.M(3)->f[j].tv[k]], out.P(out.f[j].vtx[k]));
    // The edge is looked up by its end vertices, because edge indices of the triangulated result
    // need not match the input's.
    const int e01 = findEdge(out, 0, 1);
    ASSERT_GE(e01, 0);
    // An edge value of 2 does not count as flagged; the edges left at their handed-over value do
    // come back with the bit.
    EXPECT_FALSE(out.e[e01].flags & 1);
    int flagged = 0;
    for (int x = 0; x < out.ENum(); ++x)
        flagged += (out.e[x].flags & 1) ? 1 : 0;
    EXPECT_EQ(flagged, 11); // the cube's 12 edges less 0-1; diagonals were never flagged
}

TEST(RemeshRelax, NoStrengthOrNoIterationsOrAFlatGridChangeNothing)
{
    MNMesh grid = remesh_fixtures::grid(4, 4);
    BitArray border(grid.VNum());
    // The outline is held fixed. A border vertex has faces on one side only, so the mean of their
    // centres would pull it inwards.
    for (int v = 0; v < grid.VNum(); ++v)
        if (grid.P(v).x == 0 || grid.P(v).x == 4 || grid.P(v).y == 0 || grid.P(v).y == 4)
            border.Set(v);
    // The first three cases have no strength or no passes. The last two do run, but on a regular
    // grid each inner vertex is already at its target: round (1, 1) the face centres are (0.5,
    // 0.5), (1.5, 0.5), (0.5, 1.5) and (1.5, 1.5), with mean (1, 1).
    const struct {
        float strength;
        int iterations;
    } cases[] = {{0.0f, 5}, {0.5f, 0}, {-1.0f, 5}, {0.5f, 10}, {1.0f, 1}};
    for (const auto& c : cases) {
        MNMesh m = grid;
        RemeshInterfaceAccess::Relax(m, border, c.strength, c.iterations, nullptr, nullptr);
        EXPECT_EQ(Positions(m), Positions(grid)) << c.strength << " " << c.iterations;
    }
}

TEST(RemeshRelax, StrengthOneLandsOnTheAreaWeightedMeanOfTheFaceCentres)
{
    MNMesh m = remesh_fixtures::grid(2, 2);
    m.P(4) = Point3(1.3f, 0.8f, 0.2f); // the one inner vertex
    BitArray fixed(m.VNum());
    for (int v = 0; v < m.VNum(); ++v)
        if (v != 4)
            fixed.Set(v);
    // The expected point is worked out before Relax moves the vertex, since both centres and areas
    // depend on its old position. Vertex 4 is a corner of all four quads, so the sum runs over
    // every face.
    Point3 sum(0, 0, 0);
    float weight = 0.0f;
    for (int j = 0; j < m.FNum(); ++j) {
        Point3 centre(0, 0, 0);
        for (int k = 0; k < 4; ++k)
            centre += m.P(m.f[j].vtx[k]) / 4.0f;
        const float area = RemeshHelpers::ComputeFaceArea(j, m);
        sum += centre * area;
        weight += area;
    }
    RemeshInterfaceAccess::Relax(m, fixed, 1.0f, 1, nullptr, nullptr);
    EXPECT_NEAR(m.P(4).x, (sum / weight).x, 1e-6);
    EXPECT_NEAR(m.P(4).y, (sum / weight).y, 1e-6);
    EXPECT_NEAR(m.P(4).z, (sum / weight).z, 1e-6);
}

TEST(RemeshRelax, ConstrainedVerticesStayAndNormalsKeepUnitLength)
{
    // A bumpy grid: inner vertices raised, borders open.
    MNMesh base = remesh_fixtures::grid(4, 4);
    // Every vertex gets a height, the outline included, so border vertices have somewhere to move
    // once they are released.
    for (int v = 0; v < base.VNum(); ++v)
        base.P(v).z = 0.3f * std::sin(float(v));
    base.SpecifyNormals();
    MNNormalSpec* normals = base.GetSpecifiedNormals();
    normals->SetNumFaces(base.FNum());
    for (int j = 0; j < base.FNum(); ++j) {
        normals->Face(j).SetDegree(4);
        // Each corner gets a normal of its own, 64 in all. The y part of 1 keeps the vector from
        // being zero before it is normalised.
        for (int k = 0; k < 4; ++k)
            normals->Face(j).SpecifyNormalID(k, normals->NewNormal(Normalize(Point3(float(j), 1.0f, float(k)))));
    }
    RemeshInterface ri;
    for (const bool openEdgesKept : {true, false}) {
        MNMesh m = base;
        // Only entry 5, the open edges, changes between the two runs. RelaxOutput has to derive
        // the fixed vertices from it, as no input mesh was set on the interface.
        bool flags[7] = {false, false, false, false, false, openEdgesKept, false};
        RemeshInterfaceAccess::RelaxOutput(ri, m, flags, 0.5f, 3, 1);
        int borderMoved = 0, innerMoved = 0;
        for (int v = 0; v < m.VNum(); ++v) {
            // Border vertices are told apart by the unrelaxed positions, because in the second run
            // those in m may have left the outline.
            const bool border = base.P(v).x == 0 || base.P(v).x == 4 || base.P(v).y == 0 ||
                                base.P(v).y == 4;
            const bool moved = !(m.P(v) == base.P(v));
            (border ? borderMoved : innerMoved) += moved ? 1 : 0;
        }
        EXPECT_GT(innerMoved, 0);
        if (openEdgesKept)
            EXPECT_EQ(borderMoved, 0);
        else
            EXPECT_GT(borderMoved, 0);
        const MNNormalSpec* relaxed = m.GetSpecifiedNormals();
        for (int i = 0; i < relaxed->GetNumNormals(); ++i)
            EXPECT_NEAR(relaxed->Normal(i).Length(), 1.0f, 1e-5);
    }
}
