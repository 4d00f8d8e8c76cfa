// Verrix::Import::TriangleMesh: the one way to create a work mesh. Set the metric ratio and the stitch
// flag if wanted, call one setup with vertex and triangle arrays (or a mesh file), then take the mesh with
// release.
//
// setup validates the triangle soup (58 too small, 60 index out of range, 113 non-manifold, 59 more than
// one component, 120 degenerate: zero-length edge, non-finite or all-coincident coordinates), computes the
// work mesh's frame from the input's bounding sphere, welds input vertices that lie within the tolerance
// (metric ratio x bounding diameter) of an earlier one, marks stitched seams and all boundary edges as
// feature edges. On failure any work mesh held is deleted and the stitch flag returns to true.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Vector3T.hh"

namespace Verrix::Import {

class VERRIX_API TriangleMesh
{
public:
    TriangleMesh();
    ~TriangleMesh();
    TriangleMesh(const TriangleMesh&) = delete;
    TriangleMesh& operator=(const TriangleMesh&) = delete;

    // 61 for a ratio <= 1e-9 or >= 1 (the stored ratio is kept). Default 1e-6.
    Outcome set_metric_ratio(double _ratio);
    double metric_ratio() const;
    // Whether setup welds input vertices at the same position (default on).
    void set_stitch_boundary_on(bool _on);
    bool stitch_boundary_on() const;

    // T: float or double; I: unsigned short, int or unsigned int. Vertex i's x, y, z start at byte
    // i * _vrtx_strd (0: packed, 3 * sizeof(T)); triangle k is _tri_indcs[3k .. 3k+2].
    template <typename T, typename I>
    Outcome setup(int _vrtx_nmbr, int _vrtx_strd, const T* _vrtx_coords, int _tri_nmbr, const I* _tri_indcs);
    template <typename T, typename I>
    Outcome setup(int _vrtx_nmbr, const Vector3T<T>* _vrtx_pstns, int _tri_nmbr, const I* _tri_indcs);
    // Reads an OFF (fast path), OBJ, PLY, STL or OM file; every coordinate is multiplied by _scale.
    // 45 when the file cannot be read or holds a malformed record, 120 for a non-finite coordinate, 60
    // for a face corner that names no vertex, 113 for a triangle repeated over the same three vertices;
    // these reading failures keep a held work mesh.
    Outcome setup(const char* _flnm, double _scale = 1.0);

    // Whether the last successful setup gave a different number of vertices than the input had.
    bool mesh_changed() const;
    // Hands out the work mesh (the caller owns it; null when there is none).
    IWorkMesh* release();

    class Impl;

private:
    Impl* impl_;
};

#define VERRIX_IMPORT_SETUP(T, I)                                                                        \
    extern template VERRIX_API Outcome TriangleMesh::setup<T, I>(int, int, const T*, int, const I*);     \
    extern template VERRIX_API Outcome TriangleMesh::setup<T, I>(int, const Vector3T<T>*, int, const I*);
VERRIX_IMPORT_SETUP(float, unsigned short)
VERRIX_IMPORT_SETUP(float, int)
VERRIX_IMPORT_SETUP(float, unsigned int)
VERRIX_IMPORT_SETUP(double, unsigned short)
VERRIX_IMPORT_SETUP(double, int)
VERRIX_IMPORT_SETUP(double, unsigned int)
#undef VERRIX_IMPORT_SETUP

} // namespace Verrix::Import
