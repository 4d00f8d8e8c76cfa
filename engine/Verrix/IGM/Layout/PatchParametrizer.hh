// Harmonic parametrization of a disk-shaped region of the triangle mesh with prescribed boundary UVs.
// One sparse system per coordinate (uniform or mean-value weights) is solved for the inner vertices; the
// result is tested for folded triangles and the weights of the halfedges next to a fold are lowered (the
// others raised) until no triangle folds, at most 10000 times.
//
// Failures throw IGM::Error 1: a weight that is not positive, a tested halfedge without a triangle of the
// region on one of its sides, and a factorization or solve that fails or yields non-finite UVs.
// Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <unordered_map>
#include <vector>

namespace IGM {

// A mesh halfedge pointing to a boundary vertex and the UV that vertex takes in the sector of that
// halfedge. An ordered list of them is the boundary condition of a region.
struct BoundaryUV
{
    int halfedge = -1;
    double u = 0.0;
    double v = 0.0;
};

// The small polygon mesh on which a solution is tested for folds: one vertex per inner and per boundary
// vertex (3D position of the mesh vertex, colour (0, 0, 0, 1)), one face per triangle around an inner vertex
// with the triangle's corner order. Halfedge property "uvs" (the UV of the target corner) and face property
// "flipped" (bool).
struct FoldTestTraits : public OpenMesh::DefaultTraitsDouble
{
    using Color = OpenMesh::Vec4f;
    VertexAttributes(OpenMesh::Attributes::Color);
};
using FoldTestMesh = OpenMesh::PolyMesh_ArrayKernelT<FoldTestTraits>;

class PatchParametrizer
{
public:
    // The mesh is read (positions and connectivity), never changed.
    explicit PatchParametrizer(const TriMesh& _mesh);

    // Solves the UVs of `_inner` (one row per vertex; a vertex listed twice is addressed by its last position)
    // from the records `_boundary`; `_out` receives one UV per listed vertex, snapped. `_mean_value` selects
    // mean-value starting weights and the LU solver, otherwise uniform weights and LDLT. Returns false when
    // 10000 iterations still left a folded triangle (`_out` then holds the last solution).
    bool parametrize(const std::vector<int>& _inner, const std::vector<BoundaryUV>& _boundary,
                     std::vector<Vec2>& _out, bool _mean_value);

    // The UV of the boundary vertex that `_h` points to, from the first record met when turning from `_h`
    // through the halfedges into that vertex (next: prev(opposite)); (-1, -1) when no record is met.
    Vec2 boundary_uv(int _h, const std::vector<BoundaryUV>& _boundary) const;

    // The fold-test mesh for a solution (`_uvs` in the order of `_inner`) with the map from mesh face to
    // fold-test face (-1 where absent). Empty when a triangle around an inner vertex has a corner that is
    // neither inner nor on a record. Progress checkpoint.
    FoldTestMesh build_fold_test_mesh(const std::vector<int>& _inner, const std::vector<BoundaryUV>& _boundary,
                                      const std::vector<Vec2>& _uvs, std::vector<int>& _face_map) const;

    // Rounds every coordinate to the double grid at magnitude `snap`: c -> (c + snap) - snap for c >= 0,
    // (c - snap) + snap for c < 0.
    void snap_uvs(std::vector<Vec2>& _uvs) const;

    double snap = 100000.0;

private:
    using RecordIndex = std::unordered_map<int, int>; // mesh halfedge -> record position
    using RowIndex = std::unordered_map<int, int>;    // mesh vertex -> row
    Vec2 boundary_uv(int _h, const std::vector<BoundaryUV>& _boundary, const RecordIndex& _records) const;
    FoldTestMesh fold_test_mesh(const std::vector<int>& _inner, const RowIndex& _rows,
                                const std::vector<BoundaryUV>& _boundary, const RecordIndex& _records,
                                const std::vector<Vec2>& _uvs, std::vector<int>& _face_map) const;

    const TriMesh& mesh_;
};

} // namespace IGM
