// Parametrizes every patch of a quad layout over the rectangle of its integer side lengths: the mesh
// vertices on a patch's boundary are spaced along the rectangle's sides by arc length (runs of auxiliary
// layout edges are bent into arcs), the region is refined until it has inner vertices, and the inner
// vertices are solved with the patch parametrizer. The result goes into a per-halfedge UV property ("IGM:uv"
// unless an accessor is given). Neither the mesh, the T-mesh nor the splitter is owned.
//
// Failures throw IGM::Error 1 (listed per operation); everything written before a failure stays.
// Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/IGM/Layout/PatchParametrizer.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <vector>

namespace IGM {

class Splitter;
class TMesh;

class TMeshPatchParametrizer
{
public:
    // Writes "IGM:uv" (added when missing).
    TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter);
    // Writes through a copy of `_uv` (for instance the layout simplification's "simplification uvs").
    TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter, const UVAccessor& _uv);

    // Every live patch, in the order of its first halfedge; then checks that around every live interior
    // mesh vertex the transitions compose to a translation of at most 1 (in |tu| + |tv|) whenever the
    // rotation is 0 (IGM::Error 1 otherwise, also from a non-integral transition).
    void parametrize();

    // The patch whose loop holds T-mesh halfedge `_h`. IGM::Error 1 when the loop does not have exactly
    // four corners (before anything is written), for a path of total length 0, for a floating run without
    // two fixed records on each side or with an arc that does not fit, and from the region services and
    // the patch parametrizer. Sets SELECTED on the boundary vertices of floating records and clears it on
    // the others. The overload without tagger uses a tagger of its own.
    void parametrize_patch(int _h);
    void parametrize_patch(int _h, VertexTagger& _tagger);

    // Solves the region's `_interior` vertices from the boundary records (the region's boundary loop in
    // order, each pointing to its vertex) and writes the UVs: every halfedge into an interior vertex, and
    // per record the halfedges into its vertex in the record's sector of the region.
    void solve_region(const std::vector<int>& _interior, const std::vector<BoundaryUV>& _records);

    // The length of mesh halfedge `_h` by length_mode: 0 its UV length in its triangle's chart, 1 its 3D
    // length; exactly 0 counts as 1e-6. IGM::Error 1 for any other mode.
    double halfedge_length(int _h) const;

    UVAccessor& uv() { return uv_; }

    // 0: UV lengths (default), 1: 3D lengths.
    int length_mode = 0;
    // Mean-value weights and the LU solver in the patch parametrizer.
    bool mean_value = false;

private:
    TriMesh& mesh_;
    TMesh& t_mesh_;
    Splitter* splitter_;
    UVAccessor uv_;
};

// Bends a run of floating boundary records onto an arc between its fixed neighbours. `_uv` holds p0, p1
// (the two fixed records before the run), f_1 .. f_n and q0, q1 (the two after it). With k the quarter turns
// that take the direction p0 -> p1 onto q0 -> q1, in a frame turned so that p0 -> p1 runs along +v (k = 1, 2)
// or +u (k = 0, 3): k = 2, and k = 0 unless q1 lies before p0 in u, put the run on a half arc from p1 to q0;
// k = 1 and 3 on a quarter arc when p1 and q0 differ in both coordinates. Returns false when nothing is placed
// (also when no quarter turn matches exactly); IGM::Error 1 for an empty run or an arc that does not fit
// (not positive, or its ends not exactly p1 and q0).
bool place_floating_run(std::vector<Vec2>& _uv);

} // namespace IGM
