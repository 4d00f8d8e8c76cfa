// Verrix::Singularity::Query: the singular vertices of a work mesh's cross field.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Records.hh"

namespace Verrix::Singularity {

class VERRIX_API Query : public IQuery
{
public:
    explicit Query(const IWorkMesh& _work_mesh) : IQuery(_work_mesh) {}

    // Every singular vertex in work-mesh vertex order; 87 without cross-field data.
    Outcome all(ArrayT<Info>& _snglrs) const;
    // One work-mesh vertex; 87 without data, 72 (record untouched) for a regular vertex, 51 for an index
    // outside the mesh.
    Outcome info(int _vrtx, Info& _info) const;
    // Whether an imported vertex is singular; false without data or for a bad index.
    bool singular(int _vrtx_idx) const;
};

} // namespace Verrix::Singularity
