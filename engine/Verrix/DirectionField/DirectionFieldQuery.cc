/*
 * Answers read-only questions about a work mesh's curvature data: the magnitude range of the last
 * estimate and the minimal-curvature directions of trusted faces. Each lookup that depends on the
 * data tests its pointer first and reports an error when it is null.
 */
#include "Verrix/DirectionField/DirectionFieldQuery.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/CurvatureData.hh"

namespace Verrix::DirectionField {

namespace {

const Curvature::Data* curvature_of(const IWorkMesh& _mesh) { return work_mesh_of(_mesh).curvature_data; }

Vector3d to_vector(const TriMesh::Point& _p) { return {_p[0], _p[1], _p[2]}; }

} // namespace

namespace Curvature {

Outcome Query::magnitude_max(double& _magnitude) const
{
    const Data* data = curvature_of(work_mesh());
    if (data == nullptr)
        return Outcome(Outcome::DIRECTION_FIELD_CURVATURE_MISSING);
    // Still -1 if the data exists but no estimate has set the range.
    _magnitude = data->magnitude_max;
    return Outcome();
}

Outcome Query::magnitude_min(double& _magnitude) const
{
    const Data* data = curvature_of(work_mesh());
    if (data == nullptr)
        return Outcome(Outcome::DIRECTION_FIELD_CURVATURE_MISSING);
    _magnitude = data->magnitude_min;
    return Outcome();
}

double Query::magnitude_unit() const { return 2.0 / work_mesh().unit(); }

} // namespace Curvature

Outcome Query::all(ArrayT<FaceDirection>& _directions) const
{
    const Curvature::Data* data = curvature_of(work_mesh());
    if (data == nullptr)
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    const int faces = int(work_mesh().face_number());
    // Counts first so the array is sized once; the second pass applies the same trust test and
    // fills exactly that many entries. With faces 0, 2 and 3 trusted, entries 0 to 2 hold those
    // faces in that order.
    std::uint64_t count = 0;
    for (int f = 0; f < faces; ++f)
        count += data->estimated() && data->trusted(f) ? 1 : 0;
    // Resized before the empty case is reported, so the caller's array is then left empty.
    _directions.resize(count);
    if (count == 0)
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    std::uint64_t i = 0;
    for (int f = 0; f < faces; ++f)
        if (data->trusted(f))
            _directions[i++] = FaceDirection {f, to_vector(data->min_direction(f))};
    return Outcome();
}

Outcome Query::face(int _face, Vector3d& _direction) const
{
    const Curvature::Data* data = curvature_of(work_mesh());
    // The index is checked before trusted uses it to read a face property.
    if (data == nullptr || _face < 0 || std::uint64_t(_face) >= work_mesh().face_number() || !data->trusted(_face))
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    _direction = to_vector(data->min_direction(_face));
    return Outcome();
}

} // namespace Verrix::DirectionField
