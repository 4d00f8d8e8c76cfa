// Read-only queries of the curvature direction field of a work mesh.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Records.hh"

namespace Verrix::DirectionField {

namespace Curvature {

class VERRIX_API Query : public IQuery
{
public:
    explicit Query(const IWorkMesh& _work_mesh) : IQuery(_work_mesh) {}

    // The largest and smallest curvature magnitude of the last estimate (-1 before one); 62 without
    // curvature data.
    Outcome magnitude_max(double& _magnitude) const;
    Outcome magnitude_min(double& _magnitude) const;
    // The curvature, per the caller's length, of magnitude 1: 2 / the work mesh's length unit.
    double magnitude_unit() const;
};

} // namespace Curvature

class VERRIX_API Query : public IQuery
{
public:
    explicit Query(const IWorkMesh& _work_mesh) : IQuery(_work_mesh) {}

    // {face, unit direction of minimal curvature} of every trusted face, ascending; 1 without curvature
    // data or without a trusted face. Directions are in the work mesh's frame (a rotation-free scaling
    // of the caller's).
    Outcome all(ArrayT<FaceDirection>& _directions) const;
    // The trusted direction of one face; 1 (vector untouched) without data, for an untrusted face or a
    // face index outside the mesh.
    Outcome face(int _face, Vector3d& _direction) const;
};

} // namespace Verrix::DirectionField
