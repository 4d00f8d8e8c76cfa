/*
 * Turns the angle a work mesh's cross field stores for a face into two direction vectors. Both
 * queries read through Data::field(), not cross_field(), so they neither check the state nor
 * prepare the field for the parametrization.
 */
#include "Verrix/CrossField/CrossFieldQuery.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/IGM/Field/CrossField.hh"

namespace Verrix::CrossField {

namespace {

constexpr double HALF_PI = 1.5707963267948966;

Vector3d to_vector(const TriMesh::Point& _p) { return {_p[0], _p[1], _p[2]}; }

// The second arm is the first turned by a quarter: theta 0.3 gives directions at 0.3 and about
// 1.87.
Cross cross_of(const IGM::CrossField& _field, int _face)
{
    const TriMesh::FaceHandle f(_face);
    const double a = _field.frame_field().theta(f);
    return Cross {to_vector(_field.direction(f, a)), to_vector(_field.direction(f, a + HALF_PI))};
}

} // namespace

Outcome Query::all(ArrayT<Cross>& _crosses) const
{
    const Data* data = work_mesh_of(work_mesh()).cross_field_data;
    if (data == nullptr)
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    const int faces = int(work_mesh().face_number());
    // Entry f belongs to face f; a mesh without faces gives an empty array and success.
    _crosses.resize(std::uint64_t(faces));
    for (int f = 0; f < faces; ++f)
        _crosses[std::uint64_t(f)] = cross_of(data->field(), f);
    return Outcome();
}

Outcome Query::face(int _face, Cross& _cross) const
{
    const Data* data = work_mesh_of(work_mesh()).cross_field_data;
    // With n faces, 0 to n - 1 pass; on failure _cross keeps its old value.
    if (data == nullptr || _face < 0 || std::uint64_t(_face) >= work_mesh().face_number())
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    _cross = cross_of(data->field(), _face);
    return Outcome();
}

} // namespace Verrix::CrossField
