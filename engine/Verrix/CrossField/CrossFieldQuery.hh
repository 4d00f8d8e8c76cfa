// Verrix::CrossField::Query: the crosses of a work mesh's cross field, in the work mesh's frame.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Records.hh"

namespace Verrix::CrossField {

class VERRIX_API Query : public IQuery
{
public:
    explicit Query(const IWorkMesh& _work_mesh) : IQuery(_work_mesh) {}

    // One cross per face index; 1 (array untouched) without cross-field data.
    Outcome all(ArrayT<Cross>& _crosses) const;
    // The cross of one face; 1 without data or for a face index outside the mesh.
    Outcome face(int _face, Cross& _cross) const;
};

} // namespace Verrix::CrossField
