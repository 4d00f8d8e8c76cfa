// Verrix::Invariance::Transform: how caller coordinates become work-mesh coordinates, p -> (p - offset) *
// scale. A work mesh's transform has offset = its origin and scale = 100 / its length unit.
#pragma once

#include "Verrix/Base/Vector3T.hh"

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Invariance {

struct Transform
{
    Vector3d offset {0.0, 0.0, 0.0};
    double scale = 1.0;
};

// The transform of a work mesh.
Transform transform_of(const WorkMesh& _mesh);

} // namespace Verrix::Invariance
