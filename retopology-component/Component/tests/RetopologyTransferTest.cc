// Attributes carried onto an element's retopologized mesh: materials and groups from the face under the
// centroid, normals from the nearest source corner, colours linear in position reproduced, alpha made
// grey, one UVW channel only, nothing without the transfer flag; and the level copies.
#include "ElementFixtures.h"
#include "RetopologyComponentData.h"
#include "RetopologyHelpers.h"
#include "RetopologyMeshCheck.h"

#include "test_data.hh"

#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads the mesh anew on each call, so a test can alter its own copy and still get an unaltered
// sphere as the target from a second call.
MNMesh Sphere() { return remesh_fixtures::load(testdata::mesh_path("sphere").string()); }

// One 1-to-4 midpoint split of every triangle; face f's children are faces 4f .. 4f + 3.
MNMesh Subdivided(const MNMesh& in)
{
    std::vector<Point3> points;
    // The source vertices go in first and keep their indices. The normals test relies on this to
    // tell them from midpoints, whose indices start at in.VNum().
    for (int i = 0; i < in.VNum(); ++i)
        points.push_back(in.P(i));
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        // The smaller index comes first in the key, so the two triangles on an edge, which name
        // its ends in opposite order, find one entry and share the midpoint. The stored value is
        // the index the point gets when it is pushed next.
        auto [it, inserted] = mid.emplace(std::make_pair(std::min(a, b), std::max(a, b)), int(points.size()));
        if (inserted)
            points.push_back((in.P(a) + in.P(b)) * 0.5f);
        return it->second;
    };
    std::vector<std::vector<int>> faces;
    for (int fi = 0; fi < in.FNum(); ++fi) {
        const int a = in.f[fi].vtx[0], b = in.f[fi].vtx[1], c = in.f[fi].vtx[2];
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, wound like their parent so that the surface
        // keeps its orientation. Appending four per source face, in face order, is what makes
        // child / 4 the parent's index.
        faces.insert(faces.end(), {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}});
    }
    return element_fixtures::make(points, faces);
}

// Linear in each coordinate, so interpolating inside a flat source triangle gives the formula's
// own value apart from rounding. Halfway between x = 0 and x = 1 the first component is 0.625, the
// mean of 0.5 and 0.75.
Point3 Colour(const Point3& p) { return Point3(0.5f + 0.25f * p.x, 0.5f - 0.125f * p.y, 0.3f + 0.2f * p.z); }

// An element whose input is `input`, with `retopologized` as its level-2 mesh.
std::unique_ptr<RetopologyComponentData> Element(const MNMesh& input, const MNMesh& retopologized)
{
    auto data = std::make_unique<RetopologyComponentData>();
    data->SetInputMergedMesh(input, nullptr, Matrix3(), false, false, false);
    data->SetElementMesh(2, 0, new MNMesh(retopologized));
    return data;
}

TEST(RetopologyTransfer, FacesTakeMaterialAndGroupOfTheFaceUnderTheirCentroid)
{
    MNMesh input = Sphere();
    for (int f = 0; f < input.FNum(); ++f) {
        // Periods of 7 and 3 give 21 successive faces different pairs, so a value taken from a
        // wrong face is likely to show. The groups cycle through 0x5, 0xA and 0x14, two bits each,
        // so a transfer that kept a single bit would fail.
        input.f[f].material = MtlID(f % 7);
        input.f[f].smGroup = 0x5u << (f % 3);
    }
    auto data = Element(input, Subdivided(Sphere()));
    data->UpdateRetopologizedMeshAttributes(0, true, false, false, -1, false);
    const MNMesh& out = *data->GetElementMesh(2, 0, false);
    for (int f = 0; f < out.FNum(); ++f) {
        // A child lies in its parent's plane with its centroid inside the parent, so face f must
        // carry what source face f / 4 had. Face 30 comes from source face 7: material 0 and group
        // 0xA.
        EXPECT_EQ(out.f[f].material, MtlID((f / 4) % 7)) << f;
        EXPECT_EQ(out.f[f].smGroup, 0x5u << ((f / 4) % 3)) << f;
    }
}

TEST(RetopologyTransfer, WithoutTheTransferFlagTheRetopologizedMeshIsUntouched)
{
    MNMesh input = Sphere();
    input.InitMap(0);
    input.InitMap(1);
    for (int f = 0; f < input.FNum(); ++f)
        input.f[f].material = 3;
    const MNMesh target = Subdivided(Sphere());
    auto data = Element(input, target);
    // The other switches are all on and the source has maps and materials to give, so a transfer
    // that ignored the first flag would change the target and fail the comparison.
    data->UpdateRetopologizedMeshAttributes(0, false, true, true, 1, true);
    EXPECT_TRUE(*data->GetElementMesh(2, 0, false) == target);
}

// An explicit normal per source vertex, the same at every corner of the vertex, so whichever source face a
// corner lands on, its nearest corner gives the vertex's normal.
Point3 VertexNormal(const MNMesh& m, int v) { return (m.P(v) + Point3(0.3f * float(v % 3), 0.f, 0.1f)).Normalize(); }

TEST(RetopologyTransfer, ExplicitNormalsComeFromTheNearestSourceCorner)
{
    MNMesh input = Sphere();
    input.SpecifyNormals();
    MNNormalSpec& spec = *input.GetSpecifiedNormals();
    spec.CheckNormals();
    for (int f = 0; f < input.FNum(); ++f)
        for (int k = 0; k < 3; ++k) {
            spec.SetNormal(f, k, VertexNormal(input, input.f[f].vtx[k]));
            // The normal id is looked up after SetNormal, so the explicit flag lands on the entry
            // the corner uses once its normal is set.
            spec.SetNormalExplicit(spec.Face(f).GetNormalID(k), true);
        }
    // With the source itself as target, each corner has a source corner at distance zero. The
    // subdivided target adds corners that lie between source corners.
    for (const bool subdivided : {false, true}) {
        SCOPED_TRACE(subdivided ? "subdivided target" : "target = source");
        auto data = Element(input, subdivided ? Subdivided(Sphere()) : Sphere());
        data->UpdateRetopologizedMeshAttributes(0, true, false, false, -1, false);
        const MNMesh& out = *data->GetElementMesh(2, 0, false);
        const MNNormalSpec* normals = out.GetSpecifiedNormals();
        ASSERT_NE(normals, nullptr);
        for (int f = 0; f < out.FNum(); ++f)
            for (int k = 0; k < 3; ++k) {
                const int v = out.f[f].vtx[k];
                if (v >= input.VNum())
                    continue; // a midpoint: two source corners are equally near
                const int id = normals->Face(f).GetNormalID(k);
                ASSERT_GE(id, 0);
                EXPECT_LT((normals->Normal(id) - VertexNormal(input, v)).Length(), 1e-6f) << f << " " << k;
                EXPECT_TRUE(normals->GetNormalExplicit(id));
            }
    }
}

TEST(RetopologyTransfer, ColoursLinearInPositionAreReproducedAndAlphaBecomesGrey)
{
    MNMesh input = Sphere();
    input.InitMap(0);
    MNMap& colours = *input.M(0);
    // Writing by vertex index relies on InitMap having made one map vertex for each mesh vertex.
    for (int i = 0; i < input.VNum(); ++i)
        colours.v[i] = Colour(input.P(i));
    MNMap& alpha = *input.M(-2);
    alpha.ClearFlag(MN_DEAD);
    alpha.setNumVerts(1);
    // Three unequal components, so a plain copy could not pass the check for 0.5 in all three. The
    // corners of all faces share this one map vertex, so interpolation cannot alter the value.
    alpha.v[0] = UVVert(1.f, 0.f, 0.5f);
    alpha.setNumFaces(input.FNum());
    for (int f = 0; f < input.FNum(); ++f) {
        alpha.f[f].SetSize(3);
        for (int k = 0; k < 3; ++k)
            alpha.f[f].tv[k] = 0;
    }
    auto data = Element(input, Subdivided(Sphere()));
    data->UpdateRetopologizedMeshAttributes(0, true, false, false, -1, true);
    const MNMesh& out = *data->GetElementMesh(2, 0, false);
    const MNMap& c = *out.M(0);
    ASSERT_FALSE(c.GetFlag(MN_DEAD));
    for (int f = 0; f < out.FNum(); ++f)
        for (int k = 0; k < 3; ++k) {
            const Point3 expected = Colour(out.P(out.f[f].vtx[k]));
            EXPECT_LT((c.v[c.f[f].tv[k]] - expected).Length(), 1e-5f) << f << " " << k;
        }
    const MNMap& a = *out.M(-2);
    ASSERT_FALSE(a.GetFlag(MN_DEAD));
    for (int f = 0; f < out.FNum(); ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a.v[a.f[f].tv[k]], UVVert(0.5f, 0.5f, 0.5f));
}

TEST(RetopologyTransfer, OnlyTheGivenUVWChannelTravelsAndOnlyWithTheSeamFlag)
{
    MNMesh input = Sphere();
    input.InitMap(1); // planar: the positions
    struct Case {
        const char* name;
        bool seamFlag;
        int channel;
        bool transferred;
    };
    for (const Case& c : {Case{"flag off", false, 1, false}, Case{"channel 1", true, 1, true},
                          Case{"channel past the source's", true, 3, false}}) {
        SCOPED_TRACE(c.name);
        auto data = Element(input, Subdivided(Sphere()));
        data->UpdateRetopologizedMeshAttributes(0, true, false, c.seamFlag, c.channel, false);
        const MNMesh& out = *data->GetElementMesh(2, 0, false);
        // The map count is tested first, so channel 1 is looked up only when the target has it.
        const bool live = out.MNum() > 1 && !out.M(1)->GetFlag(MN_DEAD);
        EXPECT_EQ(live, c.transferred);
        // With the seam flag the target ends up with as many maps as the source, even in the case
        // whose channel the source lacks.
        if (c.seamFlag) {
            EXPECT_EQ(out.MNum(), input.MNum());
        }
        if (!live)
            continue;
        const MNMap& uv = *out.M(1);
        // The source's UVW values are its positions, which are linear over each triangle, so each
        // target corner must carry its own position.
        for (int f = 0; f < out.FNum(); ++f)
            for (int k = 0; k < 3; ++k)
                EXPECT_LT((uv.v[uv.f[f].tv[k]] - out.P(out.f[f].vtx[k])).Length(), 1e-5f);
    }
}

TEST(RetopologyTransfer, TheRemeshedMeshTakesTheInputsColoursFirstAndLevelsCopy)
{
    MNMesh input = Sphere();
    input.InitMap(0);
    for (int i = 0; i < input.VNum(); ++i)
        input.M(0)->v[i] = Colour(input.P(i));
    auto data = Element(input, Subdivided(Sphere()));
    // This remeshed mesh starts without colours of its own, so those found on level 1 below must
    // have come from the input.
    data->SetElementMesh(1, 0, new MNMesh(Sphere()));
    data->UpdateRetopologizedMeshAttributes(0, true, true, false, -1, true);
    for (int level : {1, 2}) {
        const MNMesh& m = *data->GetElementMesh(level, 0, false);
        const MNMap& c = *m.M(0);
        ASSERT_FALSE(c.GetFlag(MN_DEAD)) << level;
        for (int f = 0; f < m.FNum(); ++f)
            for (int k = 0; k < 3; ++k)
                EXPECT_LT((c.v[c.f[f].tv[k]] - Colour(m.P(m.f[f].vtx[k]))).Length(), 1e-5f) << level;
    }

    EXPECT_TRUE(data->CopyRetopologizedToRemeshed(0));
    EXPECT_TRUE(*data->GetElementMesh(1, 0, false) == *data->GetElementMesh(2, 0, false));
    // Equal content in two separate objects: a later change to one level must not reach the other.
    EXPECT_NE(data->GetElementMesh(1, 0, false), data->GetElementMesh(2, 0, false));
    data->SetElementMesh(1, 0, nullptr);
    // Copying from an empty level counts as success and leaves the destination empty too, so a
    // true result does not prove that a mesh is there.
    EXPECT_TRUE(data->CopyRemeshedToRetopologized(0));
    EXPECT_EQ(data->GetElementMesh(2, 0, false), nullptr);
}

TEST(RetopologyTransfer, SourceMapAndNormalEntriesOutsideTheirTablesAreSkipped)
{
    MNMesh input = Sphere();
    input.InitMap(1);
    input.SpecifyNormals();
    input.GetSpecifiedNormals()->CheckNormals();
    auto data = Element(input, Subdivided(Sphere()));
    // Spoil the element's own input after it was taken: map entries and normal ids naming nothing.
    MNMesh& source = *data->GetElementMesh(0, 0, false);
    // One face in three gets one bad map corner and one bad normal corner. The remaining entries
    // stay good, so the channel still has something to carry over.
    for (int f = 0; f < source.FNum(); f += 3) {
        source.M(1)->f[f].tv[1] = 1000000;
        source.GetSpecifiedNormals()->Face(f).SetNormalID(2, 999999);
    }
    data->UpdateRetopologizedMeshAttributes(0, true, false, true, 1, false);
    const MNMesh& out = *data->GetElementMesh(2, 0, false);
    std::string why;
    EXPECT_TRUE(CheckMeshTables(out, why)) << why;
    EXPECT_FALSE(out.M(1)->GetFlag(MN_DEAD));
}

} // namespace
