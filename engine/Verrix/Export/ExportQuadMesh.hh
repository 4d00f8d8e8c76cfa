// Verrix::Export::QuadMesh: the quad mesh of a work mesh whose integer-grid map has been computed
// (Verrix::Map::Compute). Construct it on the work mesh (which must outlive it), optionally set the levels,
// call `extract`, then read the result. Positions of `vertex_positions` and the saved files are in the
// caller's frame; indices are 0-based.
//
// Codes: 98 no map data on the work mesh; 106 more than 2000000 estimated fine quads; 37 no quad mesh could
// be made; 101 refinement level below 1; 102 sample level below 2; 1 curve density level below 0, or a
// fine mesh that cannot be sampled or refined; 99 queries before a successful `extract`; 48 index type
// too small for the vertex count;
// 69 bad symmetry cut index; 1 a file that cannot be written; 2 abort requested. A failed `extract` leaves
// nothing extracted: the next `extract` runs again.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Vector3T.hh"

namespace Verrix::Export {

class VERRIX_API QuadMesh
{
public:
    // A point on the input surface: an input triangle (import order) and the barycentric weights u and v of
    // its second and third corners.
    template <typename T> class QuadPointMapT
    {
    public:
        QuadPointMapT() = default;
        QuadPointMapT(int _triangle_index, T _u, T _v) : triangle_index_(_triangle_index), u_(_u), v_(_v) {}
        int triangle_index() const { return triangle_index_; }
        T u() const { return u_; }
        T v() const { return v_; }
        // The weight of the first corner.
        T w() const { return T(1) - u_ - v_; }
        bool operator==(const QuadPointMapT& _o) const
        {
            return triangle_index_ == _o.triangle_index_ && u_ == _o.u_ && v_ == _o.v_;
        }
        bool operator!=(const QuadPointMapT& _o) const { return !(*this == _o); }

    private:
        int triangle_index_;
        T u_;
        T v_;
    };

    explicit QuadMesh(const IWorkMesh& _work_mesh);
    ~QuadMesh();
    QuadMesh(const QuadMesh&) = delete;
    QuadMesh& operator=(const QuadMesh&) = delete;

    // Output quads per unit of the map, per direction (>= 1). A changed level discards the result.
    Outcome set_refinement_level(int _rfnm_lvl);
    int refinement_level() const;
    // Fine quads per output quad edge (>= 2). A changed value discards the result, also when refused.
    Outcome set_sample_level(int _smpl_lvl);
    // Refinement passes along feature curves (>= 0); sets the sample level to 2 for 0 and 1, else twice
    // the level. A changed value discards the result, also when refused.
    Outcome set_curve_density_level(int _ftre_dnst_lvl);

    // Extracts the quad mesh; does nothing while a result is held.
    Outcome extract();

    // Four vertex indices per quad.
    template <typename Index> Outcome quad_indices(ArrayT<Index>& _quad_indcs) const;
    // Into caller storage of 4 * quad_number() elements.
    template <typename Index> Outcome quad_indices(Index* _quad_indcs) const;
    // x, y, z per vertex, caller's frame.
    template <typename Real> Outcome vertex_positions(ArrayT<Real>& _coords) const;
    template <typename Real> Outcome vertex_positions(ArrayT<Vector3T<Real>>& _pstns) const;
    // Into caller storage of 3 * vertex_number() elements.
    template <typename Real> Outcome vertex_positions(Real* _coords) const;
    // Two indices (start, end) per quad edge on a feature curve.
    template <typename Index> Outcome curve_edge_indices(ArrayT<Index>& _crve_edge_indcs) const;
    // Two indices (end, start) per quad edge listed for the symmetry cut.
    template <typename Index> Outcome symmetry_cut_edge_indices(int _cut_indx, ArrayT<Index>& _cut_edge_indcs) const;
    int symmetry_cut_number() const;
    // (work-mesh vertex, quad vertex) per fixed vertex, by work-mesh vertex.
    Outcome map_vertex_fixed_indices(ArrayT<PairT<int, int>>& _vrtx_indx_pairs) const;
    int quad_number() const;
    int vertex_number() const;
    // An input triangle the quad comes from, or -1.
    int quad_progenitor_any(int _quad_idx) const;
    // The input-surface point of every quad corner, four per quad in the order of quad_indices (99 before
    // extraction).
    template <typename T> Outcome quad_corner_progenitors(ArrayT<QuadPointMapT<T>>& _quad_crnrs) const;
    // The surface point of a quad at (u, v) in [0, 1]^2, work-mesh frame: 99 before extraction, 100 for a bad
    // quad index or a parameter outside [0, 1] (or not a number).
    template <typename T> Outcome evaluate(int _quad_idx, double _u, double _v, Vector3T<T>& _pstn) const;

    // Writes the quad mesh (format by the extension of the last path component, ".obj" appended when it
    // has none) and, with `_smpls`, the fine mesh as "<stem>-samples.obj" beside it.
    Outcome save(const char* _flnm, bool _smpls) const;

    class Impl;
    class SymmetryBuild;

private:
    friend struct QuadMeshInternals;
    const IWorkMesh* work_mesh_;
    Impl* impl_;
};

} // namespace Verrix::Export

namespace Verrix {
extern template class VERRIX_API ArrayT<Export::QuadMesh::QuadPointMapT<float>>;
extern template class VERRIX_API ArrayT<Export::QuadMesh::QuadPointMapT<double>>;
} // namespace Verrix

namespace Verrix::Export {

#define VERRIX_EXPORT_QUAD_INDEX(I)                                                                              \
    extern template VERRIX_API Outcome QuadMesh::quad_indices<I>(ArrayT<I>&) const;                             \
    extern template VERRIX_API Outcome QuadMesh::quad_indices<I>(I*) const;                                     \
    extern template VERRIX_API Outcome QuadMesh::curve_edge_indices<I>(ArrayT<I>&) const;                       \
    extern template VERRIX_API Outcome QuadMesh::symmetry_cut_edge_indices<I>(int, ArrayT<I>&) const;
#define VERRIX_EXPORT_QUAD_REAL(R)                                                                               \
    extern template VERRIX_API Outcome QuadMesh::quad_corner_progenitors<R>(ArrayT<QuadPointMapT<R>>&) const;   \
    extern template VERRIX_API Outcome QuadMesh::evaluate<R>(int, double, double, Vector3T<R>&) const;          \
    extern template VERRIX_API Outcome QuadMesh::vertex_positions<R>(ArrayT<R>&) const;                         \
    extern template VERRIX_API Outcome QuadMesh::vertex_positions<R>(ArrayT<Vector3T<R>>&) const;               \
    extern template VERRIX_API Outcome QuadMesh::vertex_positions<R>(R*) const;
VERRIX_EXPORT_QUAD_INDEX(unsigned short)
VERRIX_EXPORT_QUAD_INDEX(int)
VERRIX_EXPORT_QUAD_INDEX(unsigned int)
VERRIX_EXPORT_QUAD_REAL(float)
VERRIX_EXPORT_QUAD_REAL(double)
#undef VERRIX_EXPORT_QUAD_INDEX
#undef VERRIX_EXPORT_QUAD_REAL

// Verrix::Export::Map: the work mesh's integer-grid map as an OBJ file of its triangle mesh (work-mesh
// frame) with one texture coordinate per halfedge. Codes: 98 no map data; 1 the file cannot be opened or
// written; 2 abort requested.
class VERRIX_API Map
{
public:
    explicit Map(const IWorkMesh& _work_mesh);
    ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    Outcome save(const char* _flnm) const;

    class Impl;

private:
    const IWorkMesh* work_mesh_;
    Impl* impl_;
};

} // namespace Verrix::Export
