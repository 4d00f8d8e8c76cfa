/*
 * Drives the import, field, map and export operations on behalf of a client that holds a single
 * mesh. An import builds a separate mesh and swaps it in only on success. The other calls first
 * test for an owned mesh, then create one operation as a local object on it and pass its steps as
 * lambdas to in_order(), which stops at the first failure. Operations that change the mesh get it
 * through modify(), while the exports read it through query(). Results pass from one call to the
 * next through the owned mesh.
 */
#include "Verrix/Base/Basic.hh"

#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include <utility>

namespace Verrix {

namespace {

// Runs `_setup` on a new import with its defaults and, on success, hands the new mesh to `_owner`.
template <typename SetupT> Outcome import_into(WorkMeshPtr& _owner, SetupT&& _setup)
{
    // Lives only for this call. After a failed setup release() is not called, so the mesh owned so
    // far stays in place.
    Import::TriangleMesh import;
    const Outcome outcome = std::forward<SetupT>(_setup)(import);
    if (outcome.ok())
        _owner.reset(import.release());
    return outcome;
}

// Runs the steps in order and returns the first outcome that is not 0 (0 when all succeed).
template <typename... StepsT> Outcome in_order(StepsT&&... _steps)
{
    // Each step is a callable, so nothing runs before its turn. The comma expression stores the
    // step's outcome and yields ok(), and the fold over && stops at the first false. If the second
    // of four steps fails, the third and fourth are not called and the second's outcome is
    // returned.
    Outcome outcome;
    ((outcome = _steps(), outcome.ok()) && ...);
    return outcome;
}

} // namespace

Outcome Basic::import_triangle_mesh(const char* _flnm, double _scale)
{
    return import_into(*this, [&](Import::TriangleMesh& _import) { return _import.setup(_flnm, _scale); });
}

template <typename Real, typename Index>
Outcome Basic::import_triangle_mesh(int _vrtx_nmbr, int _vrtx_strd, const Real* _vrtx_coords, int _tri_nmbr,
                                    const Index* _tri_indcs)
{
    // The template arguments are spelled out so that setup is instantiated for the caller's own
    // types. Capturing by reference is fine because import_into() calls the lambda before it
    // returns.
    return import_into(*this, [&](Import::TriangleMesh& _import) {
        return _import.setup<Real, Index>(_vrtx_nmbr, _vrtx_strd, _vrtx_coords, _tri_nmbr, _tri_indcs);
    });
}

template <typename Real, typename Index>
Outcome Basic::import_triangle_mesh(int _vrtx_nmbr, const Vector3T<Real>* _vrtx_pstns, int _tri_nmbr,
                                    const Index* _tri_indcs)
{
    return import_into(*this, [&](Import::TriangleMesh& _import) {
        return _import.setup<Real, Index>(_vrtx_nmbr, _vrtx_pstns, _tri_nmbr, _tri_indcs);
    });
}

Outcome Basic::direction_field_curvature_estimate()
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    // Declared outside the lambdas so that one operation object lasts through all the steps and is
    // destroyed when the call returns, whichever step ended it.
    DirectionField::Curvature::Estimate estimate(modify());
    return in_order([&] { return estimate.prepare(); }, [&] { return estimate.commit(); });
}

Outcome Basic::direction_field_curvature_filter(double _anis_fltr, double _magn_min_fltr)
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    DirectionField::Curvature::Filter filter(modify());
    return in_order([&] { return filter.prepare(); }, [&] { return filter.set_anisotropy(_anis_fltr); },
                    [&] { return filter.set_magnitude_min(_magn_min_fltr); }, [&] { return filter.commit(); });
}

// A target of 0 makes the longer overload skip its target step, so both forms share one sequence.
Outcome Basic::cross_field_compute(double _crv_sing_sprt) { return cross_field_compute(_crv_sing_sprt, 0); }

Outcome Basic::cross_field_compute(double _crv_sing_sprt, int _trgt_face_nmbr)
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    CrossField::Compute compute(modify());
    // The third step yields a default outcome, which counts as success, when the target is zero or
    // negative. The sequence then goes on to the commit with no target set.
    return in_order([&] { return compute.prepare(); },
                    [&] { return compute.set_curve_singularity_separation(_crv_sing_sprt); },
                    [&] { return _trgt_face_nmbr > 0 ? compute.set_target_face_number(_trgt_face_nmbr) : Outcome(); },
                    [&] { return compute.commit(); });
}

Outcome Basic::map_compute(double _trgt_edge_lngth, double _adaptivity, double _anisotropy)
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    Map::Compute compute(modify());
    // All three values are set between prepare and commit. A value that its setter refuses ends
    // the sequence, so the commit is not reached.
    return in_order([&] { return compute.prepare(); }, [&] { return compute.set_adaptivity(_adaptivity); },
                    [&] { return compute.set_anisotropy(_anisotropy); },
                    [&] { return compute.set_target_edge_length(_trgt_edge_lngth); },
                    [&] { return compute.commit(); });
}

Outcome Basic::export_quad_mesh(const char* _flnm, int _rfnm_lvl) const
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    Export::QuadMesh quads(query());
    return in_order([&] { return quads.set_refinement_level(_rfnm_lvl); }, [&] { return quads.extract(); },
                    [&] { return quads.save(_flnm, true); });
}

namespace {
// set_refinement_level, extract, vertex_positions into `_positions`, quad_indices into `_indices`.
template <typename PositionsT, typename Index>
Outcome export_arrays(const IWorkMesh& _mesh, PositionsT& _positions, ArrayT<Index>& _indices, int _level)
{
    // Serves both array exports: the type of `_positions` selects the vertex_positions() call,
    // either plain coordinates or vectors. Positions are fetched before indices, so a failure in
    // the last step can leave `_positions` filled although the call reports an error.
    Export::QuadMesh quads(_mesh);
    return in_order([&] { return quads.set_refinement_level(_level); }, [&] { return quads.extract(); },
                    [&] { return quads.vertex_positions(_positions); }, [&] { return quads.quad_indices(_indices); });
}
} // namespace

template <typename Real, typename Index>
Outcome Basic::export_quad_mesh(ArrayT<Real>& _vrtx_coords, ArrayT<Index>& _quad_indcs, int _rfnm_lvl) const
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    return export_arrays(query(), _vrtx_coords, _quad_indcs, _rfnm_lvl);
}

template <typename Real, typename Index>
Outcome Basic::export_quad_mesh(ArrayT<Vector3T<Real>>& _vrtx_pstns, ArrayT<Index>& _quad_indcs, int _rfnm_lvl) const
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    return export_arrays(query(), _vrtx_pstns, _quad_indcs, _rfnm_lvl);
}

// The member templates are defined in this source file, so clients can link only to the pairs
// instantiated here. Each use of the macro covers two imports and two exports for one pair, and
// the list of pairs must match the extern declarations in the header.
#define VERRIX_BASIC_IMPORT(R, I)                                                                       \
    template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, int, const R*, int, const I*); \
    template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, const Vector3T<R>*, int, const I*); \
    template VERRIX_API Outcome Basic::export_quad_mesh<R, I>(ArrayT<R>&, ArrayT<I>&, int) const;        \
    template VERRIX_API Outcome Basic::export_quad_mesh<R, I>(ArrayT<Vector3T<R>>&, ArrayT<I>&, int) const;
VERRIX_BASIC_IMPORT(float, unsigned short)
VERRIX_BASIC_IMPORT(float, int)
VERRIX_BASIC_IMPORT(float, unsigned int)
VERRIX_BASIC_IMPORT(double, unsigned short)
VERRIX_BASIC_IMPORT(double, int)
VERRIX_BASIC_IMPORT(double, unsigned int)
#undef VERRIX_BASIC_IMPORT

} // namespace Verrix
