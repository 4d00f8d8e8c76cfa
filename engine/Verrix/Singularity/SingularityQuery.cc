/*
 * Looks up singular vertices in the cross-field data of the queried work mesh. The two record
 * lookups return an Outcome and fill the caller's object, while the yes/no test turns missing data
 * and a bad index into false.
 */
#include "Verrix/Singularity/SingularityQuery.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"

namespace Verrix::Singularity {

Outcome Query::all(ArrayT<Info>& _snglrs) const
{
    const CrossField::Data* data = work_mesh_of(work_mesh()).cross_field_data;
    if (data == nullptr)
        return Outcome(Outcome::CROSS_FIELD_MISSING);
    Outcome result;
    return guarded_call(result, [&] { data->singularities(_snglrs); }, "crss_fld.singularities(_snglrs)");
}

Outcome Query::info(int _vrtx, Info& _info) const
{
    const CrossField::Data* data = work_mesh_of(work_mesh()).cross_field_data;
    if (data == nullptr)
        return Outcome(Outcome::CROSS_FIELD_MISSING);
    Outcome result;
    return guarded_call(
        result,
        [&] {
            if (_vrtx < 0 || std::uint64_t(_vrtx) >= work_mesh().vertex_number())
                throw Error(51);
            // The lambda returns nothing, so a failing Outcome leaves it as an exception, just
            // like the index error above.
            const Outcome found = data->singularity_info(_vrtx, _info);
            if (found != Outcome::SUCCESS)
                throw found;
        },
        "crss_fld.singularity(WorkMesh::VertexHandle(_vrtx), _info)");
}

bool Query::singular(int _vrtx_idx) const
{
    const WorkMesh& mesh = work_mesh_of(work_mesh());
    if (mesh.cross_field_data == nullptr)
        return false;
    try {
        // The imported index is translated first, whereas info() uses its work-mesh index as
        // given.
        return mesh.cross_field_data->is_singular(CrossField::input_vertex(mesh, _vrtx_idx));
    } catch (const Error&) {
        // Errors of other types still reach the caller.
        return false;
    }
}

} // namespace Verrix::Singularity
