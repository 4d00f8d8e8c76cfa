#include "Verrix/Curve/CurveData.hh"

#include "Verrix/Base/WorkMesh.hh"

#include <algorithm>

namespace Verrix::Curve {

Data::Data(const WorkMesh& _mesh)
    : mesh_(_mesh), assign_tolerance_(_mesh.ratio()), segments_(_mesh.mesh.n_edges(), NO_CURVE)
{
}

void Data::init_segments(int _first_edge)
{
    const std::size_t first = static_cast<std::size_t>(std::max(_first_edge, 0));
    segments_.resize(mesh_.mesh.n_edges(), NO_CURVE);
    std::fill(segments_.begin() + static_cast<std::ptrdiff_t>(std::min(first, segments_.size())), segments_.end(),
              NO_CURVE);
}

} // namespace Verrix::Curve
