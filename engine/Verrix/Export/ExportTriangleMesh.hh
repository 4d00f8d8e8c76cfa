// Verrix::Export::TriangleMesh: the work mesh's triangles handed back to the caller. Reads the mesh (which
// must outlive the export object), needs no lock and never changes it. Faces and vertices marked deleted
// or hidden are skipped. Codes: 48 more vertices than the index type can number, 47 null destination,
// 1 no vertex normals yet (they exist from the first cross-field preparation on). An array form resizes
// the array first, then fills it.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"

namespace Verrix::Export {

class VERRIX_API TriangleMesh
{
public:
    explicit TriangleMesh(const IWorkMesh& _work_mesh);
    ~TriangleMesh();

    // Three vertex indices per face, from the face's own half-edge on.
    template <typename Index> Outcome triangle_indices(ArrayT<Index>& _tri_indcs) const;
    template <typename Index> Outcome triangle_indices(Index* _tri_indcs) const;
    // The triangles as they stood when the import finished (48 for unsigned short beyond 65535 vertices).
    template <typename Index> Outcome imported_triangle_indices(ArrayT<Index>& _tri_indcs) const;

    // Positions in the caller's coordinates.
    template <typename Real> Outcome vertex_positions(ArrayT<Real>& _coords) const;
    template <typename Real> Outcome vertex_positions(ArrayT<Vector3T<Real>>& _pstns) const;
    template <typename Real> Outcome vertex_positions(Real* _coords) const;
    // Unit vertex normals (zero where the faces' normals cancel).
    template <typename Real> Outcome vertex_normals(ArrayT<Real>& _coords) const;
    template <typename Real> Outcome vertex_normals(ArrayT<Vector3T<Real>>& _nrmls) const;
    template <typename Real> Outcome vertex_normals(Real* _coords) const;

private:
    const IWorkMesh* work_mesh_;
};

#define VERRIX_EXPORT_INDEX(I)                                                                  \
    extern template VERRIX_API Outcome TriangleMesh::triangle_indices<I>(ArrayT<I>&) const;     \
    extern template VERRIX_API Outcome TriangleMesh::triangle_indices<I>(I*) const;             \
    extern template VERRIX_API Outcome TriangleMesh::imported_triangle_indices<I>(ArrayT<I>&) const;
#define VERRIX_EXPORT_REAL(R)                                                                   \
    extern template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(ArrayT<R>&) const;    \
    extern template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(ArrayT<Vector3T<R>>&) const; \
    extern template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(R*) const;            \
    extern template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(ArrayT<R>&) const;      \
    extern template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(ArrayT<Vector3T<R>>&) const; \
    extern template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(R*) const;
VERRIX_EXPORT_INDEX(unsigned short)
VERRIX_EXPORT_INDEX(int)
VERRIX_EXPORT_INDEX(unsigned int)
VERRIX_EXPORT_REAL(float)
VERRIX_EXPORT_REAL(double)
#undef VERRIX_EXPORT_INDEX
#undef VERRIX_EXPORT_REAL

} // namespace Verrix::Export
