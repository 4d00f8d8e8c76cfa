// Linear equality constraints of the global parametrization across cuts. Unknown pair k is the unknowns 2k
// (u) and 2k + 1 (v); the halfedge property "hp_matidx" gives the pair of the corner at the target of each
// halfedge inside its face; the translations of cut i form pair base + i.
// Non-fatal input problems print one "Warning: ..." line on standard error; a negative corner pair throws
// IGM::Error 1.
#pragma once

#include "Verrix/IGM/Core/CutTransition.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/TriMesh.hh"
#include "Verrix/Tavis/LinearConstraint.hh"

#include <map>
#include <vector>

namespace IGM {

// Empties `_rows` and appends the two equality rows (u then v, dimension `_n`, constant 0) of
// R^r x(a) - x(b) + x(c) = 0 with r the rotation of `_cut`: x(b) = R^r x(a) + x(c) for a corner pair `_a`
// before the cut, its partner `_b` after it and the cut's translation pair `_c`. A rotation outside 0..3
// prints "Warning: rotation should never have a value of <r>" and leaves out the terms of `_a`.
void make_transition_constraints(std::vector<TAVIS::LinearConstraint>& _rows, const CutTransition& _cut, int _a,
                                 int _b, int _c, int _n);

class ConnectionConstraintGenerator
{
public:
    // `_x` (the problem's current values, also giving the dimension) must outlive the generator. A missing
    // "hp_matidx" is reported on standard error ("Warning: ConnectionConstraintGenerator requires property
    // hp_matidx, which was not available...") and throws IGM::Error 1. Builds the cut map with base `_a` / 2.
    ConnectionConstraintGenerator(TriMesh& _mesh, int _a, const std::vector<double>& _x,
                                  const std::vector<CutTransition>& _cuts);

    // Cut i with halfedge h: map[h] = i + a/2 and map[opposite(h)] = -(i + a/2). A halfedge of -1 or beyond
    // the mesh is reported on standard error and left out.
    void build_cut_map(int _a, const std::vector<CutTransition>& _cuts);

    // One equality constraint for the path: the start point (two corners, or in a closed path the centroid of
    // the face of the last crossing) carried symbolically across the cuts the path crosses must share its u
    // or its v with the end point, whichever currently differs less (ties: u). Writes the choice into
    // `_path.v_axis` and the row into `_constraint`. False (with a warning for reasons 1-4) for an invalid path.
    bool generate_connection_constraint(FeaturePath& _path, TAVIS::LinearConstraint& _constraint) const;

    // The transition from the face of `_h` to the face of its opposite from the current values: rotation
    // round(2 arg(d2 / d1) / pi) mod 4 of the edge vectors on both sides and the translation that matches
    // the to-vertex; identity for an edge that is no cut or lacks a face.
    TransitionFunction current_transition(int _h) const;

    const std::map<int, int>& cut_map() const { return cut_map_; }

private:
    int pair(int _h) const { return mesh_.property(matidx_, HH(_h)); }
    Vec2 value(int _pair) const { return Vec2((*x_)[2 * _pair], (*x_)[2 * _pair + 1]); }

    TriMesh& mesh_;
    const std::vector<double>* x_;
    std::map<int, int> cut_map_;
    OpenMesh::HPropHandleT<int> matidx_;
};

} // namespace IGM
