// Verrix::Curve::Data: the curves on a work mesh, kept in its curve slot. Built from the mesh with the
// mesh's metric ratio as assign tolerance, one (empty) curve segment per edge and no curve definitions.
#pragma once

#include "Verrix/Base/IModify.hh"

#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Curve {

class Data : public IData
{
public:
    // Segment value of an edge that lies on no curve.
    static constexpr int NO_CURVE = -1;

    explicit Data(const WorkMesh& _mesh);

    // After the mesh gained edges: one segment per edge again, those from `_first_edge` on reset.
    void init_segments(int _first_edge);

    double assign_tolerance() const { return assign_tolerance_; }
    const std::vector<int>& segments() const { return segments_; }

private:
    const WorkMesh& mesh_;
    double assign_tolerance_;
    std::vector<int> segments_;
};

} // namespace Verrix::Curve
