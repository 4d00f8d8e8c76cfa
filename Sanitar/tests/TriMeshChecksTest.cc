// The triangle mesh's checks and drivers on small meshes.
#include "Sanitar/TriMeshChecks.h"

#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {
// Matches on the error type alone, so records for different vertices, faces or map channels all
// count.
int Count(const MeshValidationResultList& r, ErrorType t)
{
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const MeshValidationResult& x) { return x.errorType == t; }));
}

// The tests address vertices and faces by the fixture's own numbers afterwards, so they rely on
// OutToTri keeping the order of triangles and vertices.
Mesh Tri(const MNMesh& m)
{
    Mesh t;
    m.OutToTri(t);
    return t;
}

// A closed octahedron around the origin.
Mesh Octahedron(Point3 shift = Point3(0.0f, 0.0f, 0.0f))
{
    // Vertices 0/1, 2/3 and 4/5 are the opposite ends of the x, y and z axes. Faces 0 to 3 meet at
    // apex 4 and faces 4 to 7 at apex 5, so every vertex has four faces and the two apexes share
    // none; the expected counts below rest on this numbering.
    MNMesh m = fixtures::makeF({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                               {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
    for (int v = 0; v < m.VNum(); ++v)
        m.P(v) += shift;
    return Tri(m);
}

// UV channel 1 with its own map vertex per corner, UVs = x and y of the positions.
void PlantUVs(Mesh& m)
{
    // The support call has to come first: the loop writes map.tf without sizing it and relies on
    // the channel already having one map face per mesh face.
    m.setMapSupport(1, true);
    MeshMap& map = m.Map(1);
    map.setNumVerts(3 * m.getNumFaces());
    for (int f = 0; f < m.getNumFaces(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const Point3& p = m.verts[static_cast<int>(m.faces[f].v[k])];
            // The z terms place the apexes at (0.3, 0.2) and (-0.3, -0.2) rather than both at (0,
            // 0). Face 0, for example, maps to (1, 0), (0, 1), (0.3, 0.2), which has area 0.25, so
            // no planted face starts out with zero area.
            map.tv[3 * f + k] = Point3(p.x + 0.3f * p.z, p.y + 0.2f * p.z, 0.0f);
        }
        // Corner k of face f owns map vertex 3f + k, so a test can collapse one map face without
        // touching its neighbours.
        map.tf[f].setTVerts(3 * f, 3 * f + 1, 3 * f + 2);
    }
}
} // namespace

TEST(TriMeshChecks, ValidateAsATable)
{
    struct Case {
        const char* what;
        std::function<void(Mesh&)> change;
        ValidationOptions options;
        std::vector<int> expected; // error types in order
    };
    ValidationOptions all(ValidationOptions::MeshKind::Tri);
    all.checkIsolatedVertices = all.checkIfManifold = all.checkCoincidentFaceVertices = true;
    // Each row damages a fresh octahedron and lists every record expected, in order. Moving vertex
    // 4 next to vertex 0 gives 770 twice because exactly two faces, 0 {0, 2, 4} and 3 {3, 0, 4},
    // hold both. A corner index of 6 with six vertices is the smallest illegal one. The NaN vertex
    // belongs to four faces but is reported once.
    const std::vector<Case> cases = {
        {"sound", [](Mesh&) {}, all, {}},
        {"repeated corner: degenerate, not coincident, no non-manifold check",
         [](Mesh& m) { m.faces[0].v[1] = m.faces[0].v[0]; }, all, {768}},
        {"corner index equal to the vertex count", [](Mesh& m) { m.faces[2].v[2] = static_cast<DWORD>(m.getNumVerts()); },
         all, {769}},
        {"coincident corners", [](Mesh& m) { m.verts[4] = m.verts[0] + Point3(1e-5f, 0.0f, 0.0f); }, all, {770, 770}},
        {"isolated vertex", [](Mesh& m) { m.setNumVerts(7, true); }, all, {1024}},
        {"NaN position", [](Mesh& m) { m.verts[3].x = std::numeric_limits<float>::quiet_NaN(); }, all, {512}},
        {"map channel under-allocated", [](Mesh& m) { PlantUVs(m); m.Map(1).fnum = 3; }, all, {259}},
        {"flags set before the call are cleared", [](Mesh& m) { m.faces[1].flags |= FACE_WORK; }, all, {}},
    };
    for (const Case& c : cases) {
        Mesh m = Octahedron();
        c.change(m);
        // The list starts with two stale records; they would show up in the comparison below if
        // the call appended instead of starting afresh.
        MeshValidationResultList r(2, MeshValidationResult::Make(ErrorType::Unknown));
        // The call returns true for damaged meshes too, so the result list, not the return value,
        // tells whether errors were found.
        EXPECT_TRUE(ValidateTriMesh(c.options, m, r)) << c.what;
        std::vector<int> types;
        for (const MeshValidationResult& x : r)
            types.push_back(static_cast<int>(x.errorType));
        EXPECT_EQ(types, c.expected) << c.what;
        for (int f = 0; f < m.getNumFaces(); ++f)
            EXPECT_EQ(m.faces[f].flags & FACE_WORK, 0u) << c.what;
    }
    // Coincident threshold 0: the comparison is strict.
    Mesh m = Octahedron();
    // The distance is exactly 0 here, and 0 < 0 is false, so even identical corners are not
    // reported.
    m.verts[4] = m.verts[0];
    ValidationOptions zero = all;
    zero.coincidentOverlapThreshold = 0.0;
    MeshValidationResultList r;
    ValidateTriMesh(zero, m, r);
    EXPECT_EQ(Count(r, ErrorType::FaceVerticesCoincident), 0);
    // No faces: no map-channel record, every vertex isolated.
    Mesh empty = Octahedron();
    // The UVs are planted while the faces still exist, since PlantUVs sizes the channel from the
    // face count.
    PlantUVs(empty);
    empty.Map(1).fnum = 0;
    empty.setNumFaces(0);
    ValidateTriMesh(all, empty, r);
    // A total of 6 that equals the isolated count below proves that no record of another type
    // slipped in.
    EXPECT_EQ(static_cast<int>(r.size()), 6);
    EXPECT_EQ(Count(r, ErrorType::MeshVertexIsolated), 6);
}

TEST(TriMeshChecks, RepairRemovesWhatItReports)
{
    ValidationOptions all(ValidationOptions::MeshKind::Tri);
    all.checkIsolatedVertices = all.checkIfManifold = all.checkCoincidentFaceVertices = true;
    Mesh m = Octahedron();
    m.setNumVerts(8, true); // two isolated vertices
    // Face 8 starts as a copy of face 0 and is then made illegal, so removing it brings the mesh
    // back to the closed octahedron.
    m.faces.Append(1, &m.faces[0]);
    m.faces[8].v[2] = 99; // an illegal face
    m.SpecifyNormals();
    m.GetSpecifiedNormals()->SetNumFaces(3); // fewer normal faces than faces
    MeshValidationResultList r;
    // One call both reports the faults and repairs them: 9 faces lose the illegal one, 8 vertices
    // lose the two isolated ones, and the short normal set is emptied rather than extended.
    EXPECT_TRUE(RepairTriMesh(all, m, r));
    EXPECT_EQ(Count(r, ErrorType::FaceVertexIndexInvalid), 1);
    EXPECT_EQ(Count(r, ErrorType::NormalFacesUnderAllocated), 1);
    EXPECT_EQ(Count(r, ErrorType::MeshVertexIsolated), 2);
    EXPECT_EQ(m.getNumFaces(), 8);
    EXPECT_EQ(m.getNumVerts(), 6);
    EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), 0);
    MeshValidationResultList again;
    ValidateTriMesh(all, m, again);
    EXPECT_TRUE(again.empty());

    // Coincident corners merge; the faces they collapse go.
    Mesh c = Octahedron();
    // Vertices 0 and 4 merge, leaving 5 of 6 vertices, and faces 0 and 3, which held both,
    // collapse, leaving 6 of 8 faces.
    c.verts[4] = c.verts[0] + Point3(1e-5f, 0.0f, 0.0f);
    RepairTriMesh(all, c, r);
    EXPECT_EQ(c.getNumVerts(), 5);
    EXPECT_EQ(c.getNumFaces(), 6);
    ValidateTriMesh(all, c, again);
    EXPECT_EQ(Count(again, ErrorType::FaceVerticesCoincident), 0);
}

TEST(TriMeshChecks, BowTieIsSplit)
{
    // The two triangles touch only at vertex 0 and share no edge, which makes that vertex
    // non-manifold. Vertex 5 belongs to no face.
    Mesh m = Tri(fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {9, 9, 9}},
                                 {{0, 1, 2}, {0, 3, 4}}));
    MeshValidationResultList r;
    // With true the call only reports; the same mesh then goes through the splitting call with
    // false.
    FindAndSplitNonManifoldVerticesAndEdges(m, true, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], MeshValidationResult::Vertex(ErrorType::VertexNonManifold, 0));
    FindAndSplitNonManifoldVerticesAndEdges(m, false, r);
    // The copy is appended; vertex 5 was isolated before and stays for the isolated-vertex check.
    EXPECT_EQ(m.getNumVerts(), 7);
    // Six vertices were there, so the copy gets index 6, and the second triangle is the one moved
    // onto it.
    EXPECT_EQ(m.faces[1].v[0], 6u);
    EXPECT_EQ(m.verts[6], m.verts[0]);
}

TEST(TriMeshChecks, PositionRepairIsTheSameWhereverTheMeshLies)
{
    // Without a shift the equator's centre is the origin, so a repair that merely reset the vertex
    // to zero would pass; the second shift rules that out.
    for (Point3 shift : {Point3(0.0f, 0.0f, 0.0f), Point3(100.0f, -50.0f, 25.0f)}) {
        Mesh m = Octahedron(shift);
        m.verts[4].z = std::numeric_limits<float>::infinity();
        MeshValidationResultList r;
        CheckTriMeshVertexPositions(m, false, r);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], MeshValidationResult::Vertex(ErrorType::VertexPositionInvalid, 4));
        // Each pair's far corners lie on the equator, the edge's other end on it too: the apex lands on the
        // equator's centre.
        EXPECT_NEAR(m.verts[4].x, shift.x, 1e-4f);
        EXPECT_NEAR(m.verts[4].y, shift.y, 1e-4f);
        EXPECT_NEAR(m.verts[4].z, shift.z, 1e-4f);
    }
    // Validation does not repair and computes no face pairs.
    Mesh v = Octahedron();
    v.verts[4].z = std::numeric_limits<float>::quiet_NaN();
    const std::vector<InvalidTriMeshVertex> entries = CollectInvalidTriMeshVertices(v, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].facePairs.empty());
    // Every vertex invalid: no usable pair, all deleted.
    Mesh all = Octahedron();
    // With no valid neighbour left nothing can be rebuilt, so all six vertices are reported as
    // invalid and deleted, without an Unknown record.
    for (int i = 0; i < all.getNumVerts(); ++i)
        all.verts[i].x = std::numeric_limits<float>::quiet_NaN();
    MeshValidationResultList r;
    CheckTriMeshVertexPositions(all, false, r);
    EXPECT_EQ(Count(r, ErrorType::VertexPositionInvalid), 6);
    EXPECT_EQ(Count(r, ErrorType::Unknown), 0);
    EXPECT_EQ(all.getNumVerts(), 0);
    // Two invalid vertices with equal usable pairs: the lower index is repaired first.
    Mesh two = Octahedron();
    two.verts[4].z = two.verts[5].z = std::numeric_limits<float>::quiet_NaN();
    std::vector<InvalidTriMeshVertex> e = CollectInvalidTriMeshVertices(two, false);
    // The result is a position in the list, not a vertex number: entry 0 stands for vertex 4,
    // while vertex 0 is valid.
    EXPECT_EQ(PickRepairableTriMeshVertex(two, e), 0);
}

TEST(TriMeshChecks, ZeroAreaMapFaces)
{
    Mesh m = Octahedron();
    PlantUVs(m);
    MeshMap& map = m.Map(1);
    for (int k = 1; k < 3; ++k)
        map.tv[map.tf[2].t[k]] = map.tv[map.tf[2].t[0]]; // face 2 collapsed to a point
    // The three corners stay distinct but collinear, so comparing corners for equality would not
    // find this face.
    map.tv[map.tf[5].t[2]] = (map.tv[map.tf[5].t[0]] + map.tv[map.tf[5].t[1]]) * 0.5f; // face 5 on a line
    const int before = map.vnum;
    MeshValidationResultList r;
    CheckTriMeshZeroAreaUVFaces(m, true, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 2, 1));
    EXPECT_EQ(r[1], MeshValidationResult::Face(ErrorType::MapFaceZeroArea, 5, 1));
    // Taken by value before the repair, which changes the map vertices.
    const Point3 point = map.tv[map.tf[2].t[0]];
    r.clear();
    CheckTriMeshZeroAreaUVFaces(m, false, r);
    EXPECT_EQ(r.size(), 2u);
    // Each of the two repaired faces gets three map vertices of its own, so 24 become 30.
    EXPECT_EQ(map.vnum, before + 6);
    for (int f : {2, 5})
        EXPECT_GE(TriMeshUVFaceNormal(map, f).Length() * 0.5f, 1.4210855e-14f) << f;
    // The point-collapsed face was first spread by 0.00075 about its point.
    const Point3 c0 = map.tv[map.tf[2].t[0]];
    // The tolerance 0.0005 is smaller than the offset 0.00075, so a corner that had not moved at
    // all would fail.
    EXPECT_NEAR(c0.x, point.x - 0.00075f, 0.0005f);
    EXPECT_NEAR(c0.y, point.y + 0.00075f, 0.0005f);
    // Channel 0 is never searched.
    Mesh colours = Octahedron();
    colours.setMapSupport(0, true);
    // With a single map vertex no map face could have any area, so a search of this channel would
    // have something to report.
    colours.Map(0).setNumVerts(1);
    r.clear();
    CheckTriMeshZeroAreaUVFaces(colours, true, r);
    EXPECT_TRUE(r.empty());
}
