// Face-corner mapping, map seams and seam-aware map values: a target equal to its source gives back the
// source's values; a finer target over a cut cylindrical map never takes values from both sides of the cut.
#include "ElementFixtures.h"
#include "RetopologyHelpers.h"

#include "test_data.hh"

#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace RetopologyHelpers;
constexpr float kPi = 3.14159265f;

MNMesh Sphere() { return remesh_fixtures::load(testdata::mesh_path("sphere").string()); }

// Channel 1 as a cylindrical map about the z axis through the origin, cut where the angle wraps: faces
// across the cut use second map vertices (u + 1) at their corners below one half.
void CutCylindricalMap(MNMesh& m)
{
    m.InitMap(1);
    MNMap& map = *m.M(1);
    const int nv = m.VNum();
    // The first nv map vertices hold the plain angle and the next nv hold the same points one turn
    // on, so vertex v has its shifted twin at nv + v. Twins that no face names stay in the list
    // unused.
    map.setNumVerts(2 * nv);
    for (int i = 0; i < nv; ++i) {
        // The arc tangent runs from -pi to pi, so u runs from 0 to 1 and the cut lies on the
        // negative x side. For example, (1, 0) gives 0.5, (0, 1) gives 0.75 and (0, -1) gives
        // 0.25.
        const float u = (std::atan2(m.P(i).y, m.P(i).x) + kPi) / (2.f * kPi);
        map.v[i] = UVVert(u, m.P(i).z, 0.f);
        map.v[nv + i] = UVVert(u + 1.f, m.P(i).z, 0.f);
    }
    for (int fi = 0; fi < m.FNum(); ++fi) {
        // Both starting values lie outside the range of u, so the first corner replaces them.
        float lo = 2.f, hi = -1.f;
        for (int k = 0; k < m.f[fi].deg; ++k) {
            lo = std::min(lo, map.v[m.f[fi].vtx[k]].x);
            hi = std::max(hi, map.v[m.f[fi].vtx[k]].x);
        }
        for (int k = 0; k < m.f[fi].deg; ++k) {
            const int v = m.f[fi].vtx[k];
            // A span above one half means the face reaches over the wrap. With corners at 0.98,
            // 0.97 and 0.02 the span is 0.96, so the last corner takes its twin at 1.02 and the
            // face stays small in the map.
            map.f[fi].tv[k] = (hi - lo > 0.5f && map.v[v].x < 0.5f) ? nv + v : v;
        }
    }
}

// One 1-to-4 midpoint split of every triangle.
MNMesh Subdivided(const MNMesh& in)
{
    // The input vertices come first and keep their indices, and the midpoints follow. Midpoints
    // lie on straight input edges, so the finer mesh covers the same surface without moving off
    // it.
    std::vector<Point3> points;
    for (int i = 0; i < in.VNum(); ++i)
        points.push_back(in.P(i));
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        // The key is the vertex pair in ascending order, so the two faces at an edge find the same
        // midpoint and the split leaves no cracks. The stored index is the size of points before
        // the push below, which is the slot the new point then gets.
        auto [it, inserted] = mid.emplace(std::make_pair(std::min(a, b), std::max(a, b)), int(points.size()));
        if (inserted)
            points.push_back((in.P(a) + in.P(b)) * 0.5f);
        return it->second;
    };
    std::vector<std::vector<int>> faces;
    for (int fi = 0; fi < in.FNum(); ++fi) {
        // Three corners are read from each face, so the input must be a triangle mesh.
        const int a = in.f[fi].vtx[0], b = in.f[fi].vtx[1], c = in.f[fi].vtx[2];
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, each wound like its parent. Input face fi
        // becomes faces 4 * fi to 4 * fi + 3.
        faces.insert(faces.end(), {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}});
    }
    return element_fixtures::make(points, faces);
}

// Values at the target through the whole pipeline, with the target's channel 1 rewritten.
std::vector<RTK::GePoint3<float>> Transfer(MNMesh& target, const MNMesh& source)
{
    RTK::MeshTopology topology;
    std::vector<FaceCornerMapping> mapping;
    // This call comes first because its results feed the later steps: the topology goes into the
    // clipping and the mapping into the map vertices.
    GetMeshMappingInfo(topology, mapping, target, source);
    SeamEdges seams;
    SeamNeighbours neighbours;
    BuildMapSeams(seams, neighbours, 1, source);
    RTK::MeshGeodesicClipping clipping;
    // The seam predicate is built from the neighbours, so the seams must be known by now. Topology
    // and neighbours are declared before the clipping and therefore outlive it.
    clipping.initialize(topology, false, MakeSeamPredicate(neighbours));
    // A subdivided target arrives without channel 1, so the channel has to be set up before M(1)
    // can be handed over to be written.
    target.InitMap(1);
    std::vector<RTK::GePoint3<float>> values;
    // The target map's faces receive indices into the returned values. Callers therefore look a
    // corner up in two steps, first its tv entry and then the value at that index.
    ComputeMapVertices(values, target, *target.M(1), *source.M(1), clipping, mapping);
    return values;
}

TEST(RetopologyFaceCornerMapping, ATargetEqualToItsSourceProjectsOntoItself)
{
    const MNMesh source = Sphere();
    const MNMesh target(source);
    RTK::MeshTopology topology;
    std::vector<FaceCornerMapping> mapping;
    GetMeshMappingInfo(topology, mapping, target, source);
    // There is one entry per target face, in face order. The loop below indexes by face, so a
    // wrong size has to stop the test here.
    ASSERT_EQ(int(mapping.size()), target.FNum());
    for (int f = 0; f < target.FNum(); ++f) {
        const FaceCornerMapping& e = mapping[std::size_t(f)];
        EXPECT_EQ(e.face, f);
        // The centroid of a face lies inside it, so its projection cannot fall on a neighbour by a
        // tie. The corners are shared between faces, which is why they are compared by position
        // below and not by face.
        EXPECT_EQ(e.centroidPosition.position.face(), f);
        ASSERT_EQ(e.corners.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const Point3 p = target.P(target.f[f].vtx[k]);
            const RTK::GePoint3<float>& q = e.cornerPositions[std::size_t(k)].point;
            EXPECT_NEAR(q.x, p.x, 1e-5f);
            EXPECT_NEAR(q.y, p.y, 1e-5f);
            EXPECT_NEAR(q.z, p.z, 1e-5f);
        }
    }
    // A target without faces gives an empty mapping even though the source has a surface.
    std::vector<FaceCornerMapping> none;
    GetMeshMappingInfo(topology, none, MNMesh(), source);
    EXPECT_TRUE(none.empty());
}

TEST(RetopologyMapSeams, TheCutOfACylindricalMapIsItsSeam)
{
    MNMesh source = Sphere();
    EXPECT_TRUE([&] {
        SeamEdges seams;
        SeamNeighbours neighbours;
        BuildMapSeams(seams, neighbours, 1, source); // no map: no seams
        return seams.empty() && neighbours.empty();
    }());
    CutCylindricalMap(source);
    SeamEdges seams;
    SeamNeighbours neighbours;
    BuildMapSeams(seams, neighbours, 1, source);
    // Oracle: the edges whose two faces name different map vertices at one end.
    std::set<int> expected;
    // The oracle reads the map faces directly, independently of BuildMapSeams.
    const MNMap& map = *source.M(1);
    for (int ei = 0; ei < source.ENum(); ++ei) {
        const MNEdge& e = source.e[ei];
        // An edge with one face has no second side to disagree with, so a border is not counted as
        // a seam.
        if (e.f2 < 0)
            continue;
        for (int v : {e.v1, e.v2}) {
            // The map corners run parallel to the mesh corners, so the position of v in a face
            // also finds its map vertex there. The two faces may hold v at different positions, so
            // each is asked separately.
            const int a = map.f[e.f1].tv[source.f[e.f1].VertIndex(v)];
            const int b = map.f[e.f2].tv[source.f[e.f2].VertIndex(v)];
            if (a != b)
                expected.insert(ei);
        }
    }
    ASSERT_FALSE(expected.empty());
    // The sets must be equal, so both a missed seam edge and an extra one fail.
    EXPECT_EQ(seams, expected);
    // The neighbour table must list a seam edge from both of its ends, so a lookup works whichever
    // end it starts from.
    for (int ei : seams) {
        EXPECT_TRUE(neighbours[source.e[ei].v1].count(source.e[ei].v2));
        EXPECT_TRUE(neighbours[source.e[ei].v2].count(source.e[ei].v1));
    }
}

TEST(RetopologyMapVertices, ATargetEqualToItsSourceGetsTheSourcesValues)
{
    MNMesh source = Sphere();
    source.InitMap(1); // planar: the positions
    MNMesh target(source);
    const std::vector<RTK::GePoint3<float>> values = Transfer(target, source);
    // No seam: one map vertex per vertex, holding the vertex's own value.
    EXPECT_EQ(int(values.size()), target.VNum());
    const MNMap& map = *target.M(1);
    for (int f = 0; f < target.FNum(); ++f)
        for (int k = 0; k < 3; ++k) {
            const Point3 p = target.P(target.f[f].vtx[k]);
            // The comparison goes through the target's own map indices, so the numbering of the
            // new map vertices is free to differ from the mesh's.
            const RTK::GePoint3<float>& v = values[std::size_t(map.f[f].tv[k])];
            EXPECT_NEAR(v.x, p.x, 1e-5f);
            EXPECT_NEAR(v.y, p.y, 1e-5f);
        }
}

bool NearlyEqual(float a, float b)
{
    // The tolerance is relative to the larger value, with a floor that keeps it above zero. Near
    // 0.5 it is 0.000005, so 0.5 and 0.500004 count as equal, while values a whole turn apart do
    // not.
    const float tolerance = std::clamp(1e-5f * std::max(std::fabs(a), std::fabs(b)), 1.1754944e-38f, 3.4028235e38f);
    return std::fabs(a - b) <= tolerance;
}

TEST(RetopologyMapVertices, ACopyOfTheSourceGetsTheSourcesValuesAcrossTheCut)
{
    MNMesh source = Sphere();
    CutCylindricalMap(source);
    MNMesh target(source);
    const std::vector<RTK::GePoint3<float>> values = Transfer(target, source);
    const MNMap& in = *source.M(1);
    const MNMap& out = *target.M(1);
    for (int f = 0; f < target.FNum(); ++f)
        for (int k = 0; k < 3; ++k) {
            // Each corner is compared with the same corner of the source, twins included: where
            // the source corner holds 1.02 the target must hold 1.02 as well, not 0.02.
            const UVVert& expected = in.v[in.f[f].tv[k]];
            const RTK::GePoint3<float>& got = values[std::size_t(out.f[f].tv[k])];
            EXPECT_NEAR(got.x, expected.x, 1e-5f) << "face " << f << " corner " << k;
            EXPECT_NEAR(got.y, expected.y, 1e-5f) << "face " << f << " corner " << k;
        }
}

TEST(RetopologyMapVertices, NoFinerTargetFaceTakesValuesFromBothSidesOfTheCut)
{
    MNMesh source = Sphere();
    CutCylindricalMap(source);
    MNMesh target = Subdivided(source);
    const std::vector<RTK::GePoint3<float>> values = Transfer(target, source);
    const MNMap& map = *target.M(1);
    // The largest distance of a vertex from the origin, which gives the near-axis limit below a
    // scale that fits the mesh.
    float radius = 0.f;
    for (int i = 0; i < source.VNum(); ++i)
        radius = std::max(radius, source.P(i).Length());
    int straddling = 0;
    for (int f = 0; f < target.FNum(); ++f) {
        // Near the axis the angle says nothing about the side.
        bool nearAxis = false;
        float plainLo = 3.f, plainHi = -1.f;
        for (int k = 0; k < 3; ++k) {
            const Point3 p = target.P(target.f[f].vtx[k]);
            // One corner within three tenths of the radius is enough to skip the face, because
            // close to the axis a small step can turn the angle a long way.
            nearAxis |= std::sqrt(p.x * p.x + p.y * p.y) < 0.3f * radius;
            const float plain = (std::atan2(p.y, p.x) + kPi) / (2.f * kPi);
            plainLo = std::min(plainLo, plain), plainHi = std::max(plainHi, plain);
        }
        if (nearAxis)
            continue;
        // This span comes from the positions alone, not from the transferred values, so it shows
        // where the cut passes whatever the transfer produced.
        if (plainHi - plainLo > 0.5f)
            ++straddling;
        // Both sides: a corner from the start of the main island (u < 0.25) beside one from its end.
        bool low = false, high = false;
        for (int k = 0; k < 3; ++k) {
            // A face taken wholly from one side of the cut may read 0.98 and 1.02, and neither is
            // low. Mixed sides would read 0.98 and 0.02, or 0.02 and 1.02, and set both flags.
            const float u = values[std::size_t(map.f[f].tv[k])].x;
            low |= u < 0.25f;
            high |= u > 0.75f;
        }
        EXPECT_FALSE(low && high) << "face " << f;
    }
    EXPECT_GT(straddling, 0); // the cut does run through the target
    // Corners at one vertex share a map vertex exactly where their values agree.
    std::map<int, std::set<int>> used;
    // Collects the distinct map vertices used at each mesh vertex. A vertex away from the cut
    // should end up with one, while a vertex on it may have one for each side.
    for (int f = 0; f < target.FNum(); ++f)
        for (int k = 0; k < 3; ++k)
            used[target.f[f].vtx[k]].insert(map.f[f].tv[k]);
    for (const auto& [vertex, ids] : used)
        for (int a : ids)
            for (int b : ids)
                if (a < b)
                    EXPECT_FALSE(NearlyEqual(values[std::size_t(a)].x, values[std::size_t(b)].x) &&
                                 NearlyEqual(values[std::size_t(a)].y, values[std::size_t(b)].y))
                        << "vertex " << vertex;
}

TEST(RetopologyMapVertices, DeadTargetFacesKeepTheirMapFaces)
{
    MNMesh source = Sphere();
    source.InitMap(1);
    MNMesh target(source);
    target.InitMap(1);
    // The face is marked before the mapping is made, so each step of the pipeline sees it as dead.
    // The steps are written out here because Transfer would set up the target's channel again
    // after the marker is written.
    target.f[5].SetFlag(MN_DEAD);
    // One index at all three corners serves as a marker. The mesh has no seam and its corners are
    // three different vertices, so a rewritten face would not name the same map vertex three
    // times.
    for (int k = 0; k < 3; ++k)
        target.M(1)->f[5].tv[k] = 7;
    RTK::MeshTopology topology;
    std::vector<FaceCornerMapping> mapping;
    GetMeshMappingInfo(topology, mapping, target, source);
    SeamEdges seams;
    SeamNeighbours neighbours;
    BuildMapSeams(seams, neighbours, 1, source);
    RTK::MeshGeodesicClipping clipping;
    clipping.initialize(topology, false, MakeSeamPredicate(neighbours));
    std::vector<RTK::GePoint3<float>> values;
    ComputeMapVertices(values, target, *target.M(1), *source.M(1), clipping, mapping);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(target.M(1)->f[5].tv[k], 7);
}

} // namespace

// The largest distance of two surfaces, over both sides: a lifted copy, a part of the other, a polygon
// against its triangles, and faces marked dead, which are no part of the surface.
TEST(RetopologySurfaceDistance, IsTheLargestDistanceEitherWayOverLiveFaces)
{
    const std::vector<Point3> square = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f}};
    // Returns a changed copy, so the square itself stays flat for the other meshes.
    auto lifted = [&](float z) {
        std::vector<Point3> p = square;
        for (Point3& q : p)
            q.z = z;
        return p;
    };
    const MNMesh quad = element_fixtures::make(square, {{0, 1, 2, 3}});
    const MNMesh triangles = element_fixtures::make(square, {{0, 1, 2}, {0, 2, 3}});
    const MNMesh liftedQuad = element_fixtures::make(lifted(0.25f), {{0, 1, 2, 3}});
    // Each point of the half lies on the square, so that direction measures 0. The square's edge
    // at x = 1 is 0.5 away from the half's edge at x = 0.5, and the larger figure counts.
    const MNMesh half = element_fixtures::make({{0.f, 0.f, 0.f}, {0.5f, 0.f, 0.f}, {0.5f, 1.f, 0.f}, {0.f, 1.f, 0.f}}, {{0, 1, 2, 3}});
    // The square with a far triangle, once live and once dead.
    std::vector<Point3> withFar = square;
    // The corner at x = 6 is the farthest one: its nearest point on the square is (1, 0, 0), which
    // gives the distance of 5 expected below.
    withFar.insert(withFar.end(), {Point3(5.f, 0.f, 0.f), Point3(6.f, 0.f, 0.f), Point3(5.f, 1.f, 0.f)});
    const MNMesh far = element_fixtures::make(withFar, {{0, 1, 2, 3}, {4, 5, 6}});
    MNMesh deadFar = far;
    deadFar.f[1].SetFlag(MN_DEAD);
    const MNMesh empty;

    // The meshes are held by reference, so they must be declared before the table and outlive it.
    struct Case {
        const char* name;
        const MNMesh& a;
        const MNMesh& b;
        float distance;
    };
    const Case cases[] = {
        {"a quad and its two triangles", quad, triangles, 0.0f},
        {"a copy lifted by a quarter", quad, liftedQuad, 0.25f},
        {"a half of the square: only the square's side sees it", quad, half, 0.5f},
        {"a far live triangle", quad, far, 5.0f},
        {"a far dead triangle", quad, deadFar, 0.0f},
        {"no face", quad, empty, 0.0f},
    };
    for (const Case& c : cases) {
        // Both argument orders must give the same figure, although in the half and far cases just
        // one direction sees the distance.
        EXPECT_NEAR(SurfaceDistance(c.a, c.b), c.distance, 1e-5f) << c.name;
        EXPECT_NEAR(SurfaceDistance(c.b, c.a), c.distance, 1e-5f) << c.name << ", the other way";
    }
}
