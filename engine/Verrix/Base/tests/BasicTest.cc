// Verrix::Basic through the exported interface alone (linked with the shared library only): a meshless
// facade, imports in every coordinate and index type, and the road import, curvature setup, cross field
// and map on a real mesh, with the lock left to the operation that set it.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/Records.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldQuery.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/DirectionField/DirectionFieldQuery.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

using Verrix::Basic;
using Verrix::Outcome;

// Runs each step on a facade that never imported anything, including the three export forms (file,
// flat coordinates, vectors). The steps are wrapped as functions of one type so that one loop can
// check them all for code 49.
TEST(Basic, WithoutAMeshEveryStepAnswers49)
{
    Basic basic;
    ASSERT_TRUE(basic.null());
    const std::function<Outcome()> steps[] = {
        [&] { return basic.direction_field_curvature_estimate(); },
        [&] { return basic.direction_field_curvature_filter(0.5, 0.1); },
        [&] { return basic.cross_field_compute(1.0); },
        [&] { return basic.map_compute(0.1, 0.5, 0.5); },
        [&] { return basic.export_quad_mesh("unused", 1); },
        [&] {
            Verrix::ArrayT<double> coords;
            Verrix::ArrayT<int> indices;
            return basic.export_quad_mesh(coords, indices, 1);
        },
        [&] {
            Verrix::ArrayT<Verrix::Vector3T<float>> positions;
            Verrix::ArrayT<unsigned short> indices;
            return basic.export_quad_mesh(positions, indices, 1);
        },
    };
    for (const auto& step : steps)
        EXPECT_EQ(step(), Outcome::WORK_MESH_NOT_INITIALIZED);
    // The refused steps must not have created a mesh on the way.
    EXPECT_TRUE(basic.null());
}

// A unit cube's surface: 8 corners, 12 triangles.
template <typename Real> std::vector<Verrix::Vector3T<Real>> cube_points()
{
    std::vector<Verrix::Vector3T<Real>> p;
    // The bits of k are the coordinates, lowest bit first: k = 6 is binary 110 and gives x = 0, y
    // = 1, z = 1.
    for (int k = 0; k < 8; ++k)
        p.push_back({Real(k & 1), Real((k >> 1) & 1), Real((k >> 2) & 1)});
    return p;
}
// Two triangles per side, wound so that their normals point out of the cube: 0, 2, 1 lies on z = 0
// and faces -z. With this winding two neighbours run along their shared edge in opposite
// directions, as a halfedge mesh needs.
const int CUBE_TRIANGLES[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// Imports the same cube as an array of points and as a flat array of coordinates. The reset
// between the two makes sure the second check cannot pass on the mesh of the first. A failed
// ASSERT leaves this helper but not the calling test, which goes on with the next type pair.
template <typename Real, typename Index> void expect_imports_cube(Basic& _basic)
{
    const auto points = cube_points<Real>();
    std::vector<Real> flat;
    for (const auto& p : points)
        flat.insert(flat.end(), {p.x, p.y, p.z});
    const std::vector<Index> triangles(std::begin(CUBE_TRIANGLES), std::end(CUBE_TRIANGLES));

    _basic.reset();
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_EQ((_basic.import_triangle_mesh<Real, Index>(8, points.data(), 12, triangles.data())), Outcome::SUCCESS);
    EXPECT_EQ(_basic.query().face_number(), 12u);
    _basic.reset();
    ASSERT_EQ((_basic.import_triangle_mesh<Real, Index>(8, 0, flat.data(), 12, triangles.data())), Outcome::SUCCESS);
    EXPECT_EQ(_basic.query().vertex_number(), 8u);
    EXPECT_FALSE(_basic.query().locked());
}

TEST(Basic, ImportsEveryCoordinateAndIndexType)
{
    Basic basic;
    expect_imports_cube<float, unsigned short>(basic);
    expect_imports_cube<float, int>(basic);
    expect_imports_cube<float, unsigned int>(basic);
    expect_imports_cube<double, unsigned short>(basic);
    expect_imports_cube<double, int>(basic);
    expect_imports_cube<double, unsigned int>(basic);
}

// Face counts tell the meshes apart, 634 for the file and 12 for the cube. For the failed imports
// the address of the mesh is compared too, since a rebuilt copy would also have 12 faces.
TEST(Basic, ASecondImportReplacesTheMeshAndAFailedOneKeepsIt)
{
    Basic basic;
    ASSERT_EQ(basic.import_triangle_mesh(testdata::mesh_path("eight").c_str(), 1.0), Outcome::SUCCESS);
    const Verrix::IWorkMesh* first = &basic.query();
    EXPECT_EQ(first->face_number(), 634u);
    const auto points = cube_points<double>();
    ASSERT_EQ((basic.import_triangle_mesh<double, int>(8, points.data(), 12, CUBE_TRIANGLES)), Outcome::SUCCESS);
    EXPECT_EQ(basic.query().face_number(), 12u);

    const Verrix::IWorkMesh* kept = &basic.query();
    // The cube has vertices 0 to 7, so index 99 must be refused before the current mesh is given
    // up.
    const int bad[3] = {0, 1, 99};
    EXPECT_EQ((basic.import_triangle_mesh<double, int>(8, points.data(), 1, bad)), Outcome::INPUT_MESH_TRIANGLE_VERTEX_INVALID);
    EXPECT_EQ(basic.import_triangle_mesh("no such file.off", 1.0), Outcome::FILE_CANNOT_READ_MESH);
    EXPECT_EQ(&basic.query(), kept);
    EXPECT_EQ(basic.query().face_number(), 12u);
}

// Walks through the operations in the order they depend on each other. Steps that later ones build
// on use ASSERT, so a failure ends the test there instead of causing a row of follow-up failures.
TEST(Basic, RunsImportCurvatureCrossFieldAndMap)
{
    Basic basic;
    ASSERT_EQ(basic.import_triangle_mesh(testdata::mesh_path("eight").c_str(), 1.0), Outcome::SUCCESS);
    ASSERT_EQ(basic.direction_field_curvature_estimate(), Outcome::SUCCESS);
    // The negative start value makes the check below fail if the query reports success without
    // writing a result.
    double largest = -1.0;
    EXPECT_EQ(Verrix::DirectionField::Curvature::Query(basic.query()).magnitude_max(largest), Outcome::SUCCESS);
    EXPECT_GT(largest, 0.0);
    ASSERT_EQ(basic.direction_field_curvature_filter(0.5, 0.1), Outcome::SUCCESS);
    // A refused filter value stops before the commit and leaves the mesh free.
    EXPECT_NE(basic.direction_field_curvature_filter(-1.0, 0.1), Outcome::SUCCESS);
    EXPECT_FALSE(basic.query().locked());
    {
        // The setup lives in its own block, so it is destroyed before the next operation wants the
        // mesh. Its calls go in the order prepare, set, commit.
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        ASSERT_EQ(setup.prepare(), Outcome::SUCCESS);
        ASSERT_EQ(setup.set_regularity(0.6), Outcome::SUCCESS);
        ASSERT_EQ(setup.commit(), Outcome::SUCCESS);
    }

    Verrix::ArrayT<Verrix::Cross> crosses;
    // Before the computation the query must fail; otherwise the success after it would prove
    // nothing.
    EXPECT_NE(Verrix::CrossField::Query(basic.query()).all(crosses), Outcome::SUCCESS);
    ASSERT_EQ(basic.cross_field_compute(1.0), Outcome::SUCCESS);
    ASSERT_EQ(Verrix::CrossField::Query(basic.query()).all(crosses), Outcome::SUCCESS);
    // The field holds one cross per face.
    EXPECT_EQ(crosses.size(), basic.query().face_number());

    // A refused target edge length: the map operation is cancelled, the mesh is free again.
    EXPECT_EQ(basic.map_compute(2.0, 0.5, 0.5), Outcome::MAP_TARGET_EDGE_LENGTH_INVALID);
    EXPECT_FALSE(basic.query().locked());
    EXPECT_EQ(basic.map_compute(0.1, 1.0, 0.75), Outcome::SUCCESS);
    EXPECT_FALSE(basic.query().locked());
    // The map commit leaves the cross field in place.
    EXPECT_EQ(Verrix::CrossField::Query(basic.query()).all(crosses), Outcome::SUCCESS);
}

// Needs the whole chain from import to map first, because the quads are taken from the map. The
// three export forms are then checked against each other or on disk.
TEST(Basic, ExportsTheQuadMeshOfItsMap)
{
    Basic basic;
    ASSERT_EQ(basic.import_triangle_mesh(testdata::mesh_path("sphere966").c_str(), 1.0), Outcome::SUCCESS);
    ASSERT_EQ(basic.direction_field_curvature_estimate(), Outcome::SUCCESS);
    ASSERT_EQ(basic.direction_field_curvature_filter(0.5, 0.1), Outcome::SUCCESS);
    {
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        ASSERT_EQ(setup.prepare(), Outcome::SUCCESS);
        ASSERT_EQ(setup.set_regularity(0.6), Outcome::SUCCESS);
        ASSERT_EQ(setup.commit(), Outcome::SUCCESS);
    }
    ASSERT_EQ(basic.cross_field_compute(1.0), Outcome::SUCCESS);
    ASSERT_EQ(basic.map_compute(0.1, 1.0, 0.75), Outcome::SUCCESS);

    // The quad mesh in both array forms: the same quads, every index a vertex.
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<int> indices;
    ASSERT_EQ(basic.export_quad_mesh(coords, indices, 1), Outcome::SUCCESS);
    ASSERT_GT(indices.size(), 0u);
    EXPECT_EQ(indices.size() % 4, 0u);
    EXPECT_EQ(coords.size() % 3, 0u);
    // Indices are signed here, so both ends of the range are checked. Three coordinates make a
    // vertex, hence the division by 3.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        ASSERT_GE(indices[i], 0);
        ASSERT_LT(std::size_t(indices[i]), coords.size() / 3);
    }
    Verrix::ArrayT<Verrix::Vector3T<float>> positions;
    Verrix::ArrayT<unsigned int> unsigned_indices;
    ASSERT_EQ(basic.export_quad_mesh(positions, unsigned_indices, 1), Outcome::SUCCESS);
    ASSERT_EQ(positions.size(), coords.size() / 3);
    ASSERT_EQ(unsigned_indices.size(), indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(unsigned_indices[i], unsigned(indices[i]));
    // Exact equality holds because the float form must be the same double narrowed once. For
    // vertex 2 the y value is coords[7].
    for (std::size_t v = 0; v < positions.size(); ++v)
        EXPECT_EQ(positions[v].y, float(coords[3 * v + 1]));
    // Level 1 is the lowest one allowed, so 0 tests the boundary, and the refusal must not leave
    // the mesh locked.
    EXPECT_EQ(basic.export_quad_mesh(coords, indices, 0), Outcome::EXPORT_QUAD_MESH_REFINEMENT_LEVEL_INVALID);
    EXPECT_FALSE(basic.query().locked());

    // The file form writes the quads and the fine mesh beside them.
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("basic-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The path is given without an extension; the export adds the endings of both files itself.
    ASSERT_EQ(basic.export_quad_mesh((dir / "sphere").string().c_str(), 1), Outcome::SUCCESS);
    EXPECT_TRUE(fs::exists(dir / "sphere.obj"));
    EXPECT_TRUE(fs::exists(dir / "sphere-samples.obj"));
    fs::remove_all(dir);
}

// An operation of the caller holds the mesh: the facade's own operation fails to lock it and, destroyed,
// leaves the caller's lock in place.
TEST(Basic, LeavesALockItDidNotSet)
{
    Basic basic;
    ASSERT_EQ(basic.import_triangle_mesh(testdata::mesh_path("eight").c_str(), 1.0), Outcome::SUCCESS);
    Verrix::CrossField::Compute held(basic.modify());
    // From here until its commit, this operation holds the lock.
    ASSERT_EQ(held.prepare(), Outcome::SUCCESS);
    EXPECT_EQ(basic.cross_field_compute(1.0), Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_EQ(basic.direction_field_curvature_estimate(), Outcome::WORK_MESH_LOCK_FAILED);
    // No cross field has been committed at this point either, and the check asks for a failure
    // without naming its code.
    EXPECT_NE(basic.map_compute(0.1, 1.0, 0.75), Outcome::SUCCESS);
    EXPECT_TRUE(basic.query().locked());
    // The holder can still finish after the refused attempts, and its commit is what frees the
    // mesh.
    EXPECT_EQ(held.commit(), Outcome::SUCCESS);
    EXPECT_FALSE(basic.query().locked());
}

} // namespace
