// The engine run over a real mesh up to a committed map, as the remesh driver runs it: import of arrays
// without stitching, curvature directions (regularity 0.5), cross field, map for a target face number
// (tolerance 10%).
#pragma once

#include "Verrix/Base/Basic.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <vector>

namespace Verrix::test {

// The input read from the test data and the engine run over it up to a committed map.
struct EngineRun
{
    std::vector<float> positions; // x, y, z per input vertex
    std::vector<int> triangles;   // three per input triangle
    Verrix::Basic basic;

    int input_triangles() const { return int(triangles.size() / 3); }
    Verrix::Vector3T<double> corner(int _triangle, int _k) const
    {
        const std::size_t v = std::size_t(triangles[3 * std::size_t(_triangle) + std::size_t(_k)]);
        return {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
    }
};

// Imports the mesh from arrays without stitching, computes curvature directions (regularity 0.5), the
// cross field and the map for `_faces` faces (tolerance 10%), as the remesh driver does.
inline void run_to_map(const char* _mesh, int _faces, EngineRun& _run)
{
    std::vector<double> file_coords;
    std::vector<unsigned> file_indices;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path(_mesh).c_str(), file_coords, file_indices);
    _run.positions.assign(file_coords.begin(), file_coords.end());
    _run.triangles.assign(file_indices.begin(), file_indices.end());
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        ASSERT_TRUE(import.setup(int(_run.positions.size() / 3), 3 * int(sizeof(float)), _run.positions.data(),
                                 _run.input_triangles(), _run.triangles.data())
                        .ok());
        _run.basic.reset(import.release());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(_run.basic.modify());
        ASSERT_TRUE(setup.prepare().ok());
        ASSERT_TRUE(setup.set_regularity(0.5).ok());
        ASSERT_TRUE(setup.commit().ok());
    }
    ASSERT_TRUE(_run.basic.cross_field_compute(0.0).ok());
    Verrix::Map::Compute map(_run.basic.modify());
    ASSERT_TRUE(map.prepare().ok());
    ASSERT_TRUE(map.set_target_face_number(_faces).ok());
    ASSERT_TRUE(map.set_target_face_number_tolerance(_faces / 10).ok());
    const Verrix::Outcome o = map.commit();
    ASSERT_TRUE(o.ok()) << _mesh << ": Map::Compute::commit: " << o.error_index() << " " << o.error_message();
}

} // namespace Verrix::test
