// sphere966 with its map at 1000 faces through the exported interface alone (import from the file,
// curvature directions with regularity 0.5, cross field, map with a 10% tolerance), made once per process.
#pragma once

#include "test_data.hh"

#include "Verrix/Base/Basic.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include <gtest/gtest.h>

namespace api_test {

// sphere966 with its map at 1000 faces (curvature directions, cross field, map), made once.
inline const Verrix::IWorkMesh& sphere()
{
    static Verrix::Basic basic;
    if (basic.null()) {
        Verrix::Import::TriangleMesh import;
        EXPECT_TRUE(import.setup(testdata::mesh_path("sphere966").c_str()).ok());
        basic.reset(import.release());
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        EXPECT_TRUE(setup.prepare().ok());
        EXPECT_TRUE(setup.set_regularity(0.5).ok());
        EXPECT_TRUE(setup.commit().ok());
        EXPECT_TRUE(basic.cross_field_compute(0.0).ok());
        Verrix::Map::Compute map(basic.modify());
        EXPECT_TRUE(map.prepare().ok());
        EXPECT_TRUE(map.set_target_face_number(1000).ok());
        EXPECT_TRUE(map.set_target_face_number_tolerance(100).ok());
        EXPECT_TRUE(map.commit().ok());
    }
    return basic.query();
}

} // namespace api_test
