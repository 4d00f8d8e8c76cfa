#include "Verrix/Base/Basic.hh"

#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include <utility>

namespace Verrix {

namespace {

// Runs `_setup` on a new import with its defaults and, on success, hands the new mesh to `_owner`.
template <typename SetupT> Outcome import_into(WorkMeshPtr& _owner, SetupT&& _setup)
{
    Import::TriangleMesh import;
    const Outcome outcome = std::forward<SetupT>(_setup)(import);
    if (outcome.ok())
        _owner.reset(import.release());
    return outcome;
}

// Runs the steps in order and returns the first outcome that is not 0 (0 when all succeed).
template <typename... StepsT> Outcome in_order(StepsT&&... _steps)
{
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

Outcome Basic::cross_field_compute(double _crv_sing_sprt)
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    CrossField::Compute compute(modify());
    return in_order([&] { return compute.prepare(); },
                    [&] { return compute.set_curve_singularity_separation(_crv_sing_sprt); },
                    [&] { return compute.commit(); });
}

Outcome Basic::map_compute(double _trgt_edge_lngth, double _adaptivity, double _anisotropy)
{
    if (null())
        return Outcome::WORK_MESH_NOT_INITIALIZED;
    Map::Compute compute(modify());
    return in_order([&] { return compute.prepare(); }, [&] { return compute.set_adaptivity(_adaptivity); },
                    [&] { return compute.set_anisotropy(_anisotropy); },
                    [&] { return compute.set_target_edge_length(_trgt_edge_lngth); },
                    [&] { return compute.commit(); });
}

#define VERRIX_BASIC_IMPORT(R, I)                                                                       \
    template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, int, const R*, int, const I*); \
    template VERRIX_API Outcome Basic::import_triangle_mesh<R, I>(int, const Vector3T<R>*, int, const I*);
VERRIX_BASIC_IMPORT(float, unsigned short)
VERRIX_BASIC_IMPORT(float, int)
VERRIX_BASIC_IMPORT(float, unsigned int)
VERRIX_BASIC_IMPORT(double, unsigned short)
VERRIX_BASIC_IMPORT(double, int)
VERRIX_BASIC_IMPORT(double, unsigned int)
#undef VERRIX_BASIC_IMPORT

} // namespace Verrix
