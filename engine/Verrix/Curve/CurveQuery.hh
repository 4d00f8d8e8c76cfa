// Verrix::Curve::Query: read access to the curves of a work mesh (nothing to read yet).
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::Curve {

class VERRIX_API Query : public IQuery
{
public:
    explicit Query(const IWorkMesh& _work_mesh);
};

} // namespace Verrix::Curve
