// The quad-mesh and map exports through the exported interface (the shared library alone), on a work mesh
// without a computed map: the codes of every call before an extraction and of the level setters.
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Verrix::Outcome;

// Loads a named test mesh and hands the released work mesh to the caller, who owns it. Both tests
// keep the result in a local declared before the exporters built on its query, so it is destroyed
// after them.
std::unique_ptr<Verrix::WorkMeshPtr> import(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a failed setup the test is marked failed but still runs on to release().
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    return std::make_unique<Verrix::WorkMeshPtr>(imp.release());
}

TEST(QuadMeshExportApi, WithoutMapNothingIsExtracted)
{
    const auto mesh = import("cube");
    Verrix::Export::QuadMesh q(mesh->query());
    EXPECT_EQ(q.extract().error_index(), Outcome::MAP_DATA_MISSING); // 98
    // Runs again (and fails again): nothing was kept.
    EXPECT_EQ(q.extract().error_index(), Outcome::MAP_DATA_MISSING);

    Verrix::ArrayT<int> indices;
    Verrix::ArrayT<unsigned short> short_indices;
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<Verrix::Vector3T<float>> points;
    Verrix::ArrayT<Verrix::PairT<int, int>> fixed;
    // Selects the raw pointer overload. The array stays uninitialised, which is fine because the
    // call has to fail and nothing reads it.
    int raw[4];
    EXPECT_EQ(q.quad_indices(indices).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED); // 99
    // A refused query must leave the caller's array empty, not sized for a result that does not
    // exist.
    EXPECT_EQ(indices.size(), 0u);
    EXPECT_EQ(q.quad_indices(raw).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    EXPECT_EQ(q.vertex_positions(coords).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    EXPECT_EQ(q.vertex_positions(points).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    EXPECT_EQ(q.curve_edge_indices(short_indices).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    EXPECT_EQ(q.map_vertex_fixed_indices(fixed).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    EXPECT_EQ(q.save("never", true).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    // These queries return plain values instead of an Outcome, so the missing mesh shows as a
    // count of 0 or an index of -1.
    EXPECT_EQ(q.quad_number(), 0);
    EXPECT_EQ(q.vertex_number(), 0);
    EXPECT_EQ(q.quad_progenitor_any(0), -1);
    EXPECT_EQ(q.symmetry_cut_number(), 0);
    // With 0 cuts even index 0 is out of range, so the index code is expected here, not the 99 of
    // the other queries.
    EXPECT_EQ(q.symmetry_cut_edge_indices(0, indices).error_index(), Outcome::SYMMETRY_CUT_INDEX_INVALID); // 69
    Verrix::ArrayT<Verrix::Export::QuadMesh::QuadPointMapT<double>> corners;
    EXPECT_EQ(q.quad_corner_progenitors(corners).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
    Verrix::Vector3T<float> point {};
    EXPECT_EQ(q.evaluate(0, 0.5, 0.5, point).error_index(), Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);

    // The map export has no extraction step, so its save reports the missing map itself, 98.
    Verrix::Export::Map m(mesh->query());
    EXPECT_EQ(m.save("never.obj").error_index(), Outcome::MAP_DATA_MISSING);
}

TEST(QuadMeshExportApi, LevelSetters)
{
    const auto mesh = import("cube");
    Verrix::Export::QuadMesh q(mesh->query());
    EXPECT_EQ(q.refinement_level(), 1);
    EXPECT_EQ(q.set_refinement_level(0).error_index(), Outcome::EXPORT_QUAD_MESH_REFINEMENT_LEVEL_INVALID); // 101
    // A refused level leaves the earlier value in place.
    EXPECT_EQ(q.refinement_level(), 1);
    EXPECT_TRUE(q.set_refinement_level(3).ok());
    EXPECT_EQ(q.refinement_level(), 3);
    // The lower bounds differ: 1 is refused as a sample level, while it is the refinement level's
    // initial value.
    EXPECT_EQ(q.set_sample_level(1).error_index(), Outcome::EXPORT_QUAD_MESH_SAMPLING_LEVEL_INVALID); // 102
    EXPECT_TRUE(q.set_sample_level(4).ok());
    // Density may be 0 but not negative, and its refusal carries the general code 1, not one of
    // its own.
    EXPECT_EQ(q.set_curve_density_level(-1).error_index(), Outcome::TODO_UNDEFINED_ERROR_MESSAGE); // 1
    EXPECT_TRUE(q.set_curve_density_level(0).ok());
}

} // namespace
