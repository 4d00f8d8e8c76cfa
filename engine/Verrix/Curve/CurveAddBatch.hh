// Verrix::Curve::Add::Batch: adds feature curves to a work mesh in one transaction. Between prepare and
// commit a caller records plain feature edges (`edge`, `edges`, by the imported indices of their two
// vertices), creates curve definitions (`b_spline`, `circle`, in the caller's coordinates) and fits them onto
// vertex chains (`assign`, which moves the chain's vertices onto the curve at once), or reads a curve file
// with its ".cdm" companion (`file`). `commit` marks every recorded and assigned edge FEATURE and drops the
// curvature, cross field and map; `cancel` puts back the positions, the segments and the definitions of the
// moment of `prepare`. A failed call changes nothing, except that `edges` keeps the pairs before the failing
// one and a `file` whose assignment fails keeps its B-spline.
//
// Codes: 1 bad arguments or curve file (with a line on standard error), 50 mesh locked, 51 bad vertex index,
// 52 no edge between the vertices, 55 not prepared, 77-83 assignment (see Verrix::Curve::Data::assign).
#pragma once

#include "Verrix/Base/CurveDefine.hh"
#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Vector3T.hh"

namespace Verrix::Curve::Add {

class VERRIX_API Batch : public IModify
{
public:
    explicit Batch(IWorkMesh& _work_mesh);
    // Cancels a prepared operation.
    ~Batch() override;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    Outcome prepare() override;
    bool active() const override;
    Outcome commit() override;
    void cancel() override;

    // The edge between two imported vertices, marked on commit.
    Outcome edge(int _from_vrtx_idx, int _to_vrtx_idx);
    // `_edge_nmbr` edges given as vertex pairs; the first failing pair stops it, the ones before stay.
    Outcome edges(int _edge_nmbr, const int* _vrtx_indcs);
    // A B-spline from the textbook knot vector (`_knts_nmbr` knots) with control points in the caller's
    // frame and optional weights: an open curve reads _knts_nmbr - _degr - 1 points, a periodic one
    // _knts_nmbr - _degr + 1. `_bspl` is null unless the call succeeds; the definition stays owned by the
    // work mesh's curve data.
    Outcome b_spline(const IDefine*& _bspl, int _degr, int _knts_nmbr, const double* _knts, const Vector3d* _pnts,
                     const double* _wghts, bool _prdc);
    // A circle (an ellipse when the radius vectors differ in length) in the caller's frame.
    Outcome circle(const IDefine*& _crcl, const Vector3d& _cntr, const Vector3d& _maj_r, const Vector3d& _min_r);
    // Fits a definition onto a chain of imported vertices, with curve parameters or (null) by projection.
    Outcome assign(const IDefine* _defn, int _vrtx_nmbr, const int* _vrtx_indcs, const double* _vrtx_prmts);
    // Reads a ".d" or ".kvs" B-spline and its companion (the name with "cdm" after the last "."), which lists
    // "Vertices:" (imported indices) and "Parameters:", and assigns it.
    Outcome file(const char* _flnm);
    // The assign tolerance as a fraction of the length unit, in [0, 1] (83 otherwise).
    Outcome set_assign_tolerance(double _asgn_tol);

    // 0 when not prepared.
    double assign_tolerance() const;
    // Definitions created since the last prepare.
    int number() const;
    // True once `assign` or `file` moved a vertex in the current transaction.
    bool mesh_changed() const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::Curve::Add
