// Verrix::Basic: the engine's main road in a few calls for clients that need no single operation: import
// a triangle mesh, estimate and filter the curvature directions, compute the cross field and the map.
// It owns the work mesh like a WorkMeshPtr and runs each call as a fixed sequence of exported operations,
// stopping at the first outcome that is not 0 and returning it; the operation it made is destroyed on the
// way out, which cancels it when still active (the lock is cleared only by the operation that set it).
// Every call but the imports answers 49 "Work mesh is not initialized" when no mesh is owned.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Vector3T.hh"

namespace Verrix {

class VERRIX_API Basic : public WorkMeshPtr
{
public:
    // Owns `_mesh` (may be null).
    explicit Basic(IWorkMesh* _mesh = nullptr) : WorkMeshPtr(_mesh) {}

    // A new work mesh from a mesh file (coordinates multiplied by `_scale`) or from arrays (Real: float or
    // double; Index: unsigned short, int or unsigned int), made by Import::TriangleMesh with its defaults.
    // On success the new mesh replaces (and deletes) the one owned so far; a failed import keeps it.
    Outcome import_triangle_mesh(const char* _flnm, double _scale);
    template <typename Real, typename Index>
    Outcome import_triangle_mesh(int _vrtx_nmbr, int _vrtx_strd, const Real* _vrtx_coords, int _tri_nmbr,
                                 const Index* _tri_indcs);
    template <typename Real, typename Index>
    Outcome import_triangle_mesh(int _vrtx_nmbr, const Vector3T<Real>* _vrtx_pstns, int _tri_nmbr,
                                 const Index* _tri_indcs);

    // DirectionField::Curvature::Estimate: prepare, commit.
    Outcome direction_field_curvature_estimate();
    // DirectionField::Curvature::Filter: prepare, set_anisotropy, set_magnitude_min, commit.
    Outcome direction_field_curvature_filter(double _anis_fltr, double _magn_min_fltr);
    // CrossField::Compute: prepare, set_curve_singularity_separation, commit.
    Outcome cross_field_compute(double _crv_sing_sprt);
    // The same with set_target_face_number before the commit when the target is positive.
    Outcome cross_field_compute(double _crv_sing_sprt, int _trgt_face_nmbr);
    // Map::Compute: prepare, set_adaptivity, set_anisotropy, set_target_edge_length (in this order,
    // which is not the order of the arguments), commit.
    Outcome map_compute(double _trgt_edge_lngth, double _adaptivity, double _anisotropy);

    // Export::QuadMesh: set_refinement_level, extract, save (with the fine mesh beside it).
    Outcome export_quad_mesh(const char* _flnm, int _rfnm_lvl) const;
    // Export::QuadMesh: set_refinement_level, extract, vertex_positions, quad_indices.
    template <typename Real, typename Index>
    Outcome export_quad_mesh(ArrayT<Real>& _vrtx_coords, ArrayT<Index>& _quad_indcs, int _rfnm_lvl) const;
    template <typename Real, typename Index>
    Outcome export_quad_mesh(ArrayT<Vector3T<Real>>& _vrtx_pstns, ArrayT<Index>& _quad_indcs, int _rfnm_lvl) const;
};

#define VERRIX_BASIC_IMPORT(R, I)                                                                              \
    extern template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, int, const R*, int, const I*);  \
    extern template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, const Vector3T<R>*, int, const I*); \
    extern template VERRIX_API Outcome Basic::export_quad_mesh<R, I>(ArrayT<R>&, ArrayT<I>&, int) const;        \
    extern template VERRIX_API Outcome Basic::export_quad_mesh<R, I>(ArrayT<Vector3T<R>>&, ArrayT<I>&, int) const;
VERRIX_BASIC_IMPORT(float, unsigned short)
VERRIX_BASIC_IMPORT(float, int)
VERRIX_BASIC_IMPORT(float, unsigned int)
VERRIX_BASIC_IMPORT(double, unsigned short)
VERRIX_BASIC_IMPORT(double, int)
VERRIX_BASIC_IMPORT(double, unsigned int)
#undef VERRIX_BASIC_IMPORT

} // namespace Verrix
