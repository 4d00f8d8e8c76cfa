// Verrix::Symmetry::Data: the symmetry of a work mesh, kept in its symmetry slot: the symmetry planes
// (in the work mesh's frame) and the boundary edges marked as cuts on them.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/Plane.hh"

#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Symmetry {

class Data : public IData
{
public:
    explicit Data(const WorkMesh&) {}

    std::vector<Plane> planes;
    // Per cut edge, the index of its plane in `planes`.
    std::vector<std::pair<int, int>> cut_edges;
};

} // namespace Verrix::Symmetry
