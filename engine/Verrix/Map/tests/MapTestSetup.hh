// Test set-up shared by the map computation's tests: the fields the map computation needs.
#pragma once

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"

#include <gtest/gtest.h>

namespace Verrix::test {

// Estimates the curvature directions and computes the cross field on a work mesh, each operation prepared
// and committed; names the first call that fails.
inline ::testing::AssertionResult compute_cross_field(IWorkMesh& _mesh)
{
    DirectionField::Curvature::Estimate estimate(_mesh);
    if (!estimate.prepare().ok() || !estimate.commit().ok())
        return ::testing::AssertionFailure() << "the curvature estimate failed";
    CrossField::Compute cf(_mesh);
    if (!cf.prepare().ok() || !cf.commit().ok())
        return ::testing::AssertionFailure() << "the cross field failed";
    return ::testing::AssertionSuccess();
}

} // namespace Verrix::test
