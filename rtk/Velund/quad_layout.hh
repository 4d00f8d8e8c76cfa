// The quad stage of the Velund engine: from the optimised fields to the final quad mesh (integer edge
// graph, sharp edges, integer flow, subdivision, flip removal, position solves, extraction, valence
// repair and the final relaxation of the quad vertices).
#pragma once

#include "Velund/solver.hh"
#include "Velund/triangle_holes.hh"

#include <cmath>
#include <functional>
#include <vector>

namespace velcore {

// Runs the whole quad stage on a solver whose fields are computed; leaves quad_positions (normalised)
// and quad_faces in the solver. with_scale selects the scale field for the sharp-curve spacing and the
// relaxation targets (the engine front end passes 0). Cannot be aborted; when `progress` is given it is
// told the fraction of the stage done (fixed per step, rising, below 1) after each step. Throws
// std::runtime_error with the texts of the steps (see their headers) and std::bad_alloc.
void compute_quad_layout(Solver& solver, int with_scale, const std::function<void(double)>& progress = {});

// Quads the integer edge differences of the solver hold: half the sum of its triangles' signed lattice
// areas. Where the layout folds over, folded cells count against the others, so an area far below the
// face target tells a broken layout before its extraction.
double lattice_area(const Solver& solver);

// Whether the integer flow left less than sheared_lattice_share of the lattice area the balanced
// differences held before it. The flow closes every triangle around the position field's dislocations;
// where the field's dislocations are many and of one sign (on a coarse polyhedron whose corners the
// orientation field's singularities do not match: the pyramid's apex, a cone of 109 degrees, holds four
// of them, so the field turns along its sides and columns of cells end all along them), the flow carries
// each of them across the whole surface and shears the lattice over, and folded cells count against the
// others. The area after such a flow no longer tells the count of quads the layout comes to (the
// tetrahedron at 5000: 1360 for 4940 before the flow, and its extraction 2706 quads), so the search for
// the length is not run on it: shorter lengths shear as much and only fold the layout finer (7713 quads
// for 5000).
constexpr double sheared_lattice_share = 0.5;
bool flow_sheared_the_lattice(double before_flow, double after_flow);

// The share of the lattice area the integer flow keeps (after over before; 0 when there was none before).
double lattice_share_kept(double before_flow, double after_flow);

// Below this share kept by the first solve's flow, the orientation field is smoothed again comparing the
// crosses in one tangent plane, and the layout keeps the field whose flow keeps more of its lattice.
// Compared as they stand in space, the crosses settle along the creases; on a coarse polyhedron whose
// corners are not cones of whole quarter turns that field turns along the flat faces (the pyramid's apex
// holds four singularities; the tetrahedron's three corners that are cones of 2.33 quarter turns hold two
// each, one of them also a valence-5 one beside its two, and a pair sits on the creases), and the flow
// shears the lattice: the first solves keep 0.15 of it at most on the pyramid, 0.28 to 0.71 on the
// tetrahedra, 0.66 to 0.73 on star. Smoothed again from there in tangent planes, the field's flow keeps
// 0.82 to 1.28 on the tetrahedra and 1.10 on the pyramid at 1000. Where the crosses should follow the creases
// (the cube, fandisk, part and the other meshes of sharp edges), the first solve keeps 0.86 or more, and
// the field compared in space stays.
constexpr double turned_field_lattice_share = 0.75;

// The search for an edge length whose lattice holds the face target. The flow closes the triangles around
// the position field's dislocations by adding or removing strips of lattice cells (around a thin part the
// number of cells rounds to a whole one), so the lattice area follows where the dislocations happen to
// lie, and a change of the length by half a percent can move it by a fifth. Each solve is therefore a draw
// near the length that the solves so far predict, and the search keeps the draw nearest to the goal.
// A re-solve tolerance below the first one brings the counts of rigid moves of one mesh closer together
// (fewer solves stop 2-4% off the target), at the cost of more solves, each of them another draw of the
// layout's shape; the layout runs with the same tolerance for both.
struct LatticeSearchRules
{
    double first_tolerance = 0.04; // relative miss at which the first solve ends the search
    double retry_tolerance = 0.04; // relative miss at which a later solve ends it
    int retries = 4;               // solves after the first one, at most
    double largest_length_step = 1.25;
};

class LatticeLengthSearch
{
public:
    LatticeLengthSearch(double goal, const LatticeSearchRules& rules = {}) : goal_(goal), rules_(rules) {}

    // Records the next solve: at edge length `length` its lattice holds `area` quads. A solve that may not
    // be kept (`eligible` false: it lost a part of the shape) informs the next length, but is never the
    // best one and does not end the search.
    void record(double length, double area, bool eligible = true);
    // Whether the search ends: a solve came within its tolerance or no retry is left.
    bool done() const;
    // Whether the search ended on a solve within its tolerance (and not because no retry was left).
    bool reached() const;
    // The length of the next solve: the one the mean of area times squared length over the solves so far
    // gives for the goal, changed by at most largest_length_step from the last solve's.
    double next_length() const;

    double miss(double area) const { return std::abs(area / goal_ - 1.0); }
    int solves() const { return solves_; }
    int best() const { return best_; } // index of the eligible solve nearest to the goal (0: the first)
    double best_length() const { return best_length_; }
    double best_miss() const { return best_miss_; }

private:
    double goal_;
    LatticeSearchRules rules_;
    int solves_ = 0, best_ = -1;
    double best_miss_ = 0, best_length_ = 0, last_length_ = 0, constant_sum_ = 0;
};

// What a quad mesh lost of the input: input pieces (connected sets of the solver's triangles) that no
// vertex of a quad stands for, quad-mesh pieces more or fewer than the input pieces covered (split or
// joined pieces), the gap between the Euler characteristics, and the distance from the farthest input
// vertex to the nearest quad vertex in whole target edge lengths (at most far_cap). Compared in that
// order.
struct LayoutFaults
{
    static constexpr int far_cap = 64;
    int uncovered_pieces = 0;
    int extra_pieces = 0;
    int far_lengths = 0;
    // |Euler characteristic of the quad mesh - that of the input|: handles lost or added.
    int euler_gap = 0;
    // The farthest input vertex's distance from the quad vertices in edge lengths, not rounded down.
    double far_reach = 0;
    bool any() const { return uncovered_pieces > 0 || extra_pieces > 0 || euler_gap > 0 || far_lengths > 1; }
    bool operator<(const LayoutFaults& o) const
    {
        if (uncovered_pieces != o.uncovered_pieces)
            return uncovered_pieces < o.uncovered_pieces;
        if (extra_pieces != o.extra_pieces)
            return extra_pieces < o.extra_pieces;
        if (euler_gap != o.euler_gap)
            return euler_gap < o.euler_gap;
        return far_lengths < o.far_lengths;
    }
};
LayoutFaults layout_faults(const Solver& solver);

// With the sharp flag, clears the difference of every edge that is not sharp itself, joins two vertices of
// sharp half-edges and whose end normals are more than 120 degrees apart. A vertex on a crease takes the
// normal of one side only; across a band narrower than the target edge between two creases (the rim of
// a thin plate) one end may take the top side and the other the bottom side. Their frames are then
// mirror images, and the difference rounded from their position fields between them means nothing (up
// to 28 steps on an edge a quarter of the target edge long on a CAD part): no flow can make the faces
// around it consistent. Cleared, the edge is left to the flow, which may change it.
void clear_differences_between_opposite_crease_normals(Solver& solver);

// Valence repair of the solver's quad mesh (see valence_repair.hh).
void repair_quad_valences(Solver& solver);

// Closes the three-sided holes of the solver's quad mesh in pairs (close_triangle_holes in
// triangle_holes.hh) over an input whose boundary flags are known, and rebuilds the quad connectivity
// when it closed any.
void close_triangle_holes(Solver& solver, HoleClosing closing);

} // namespace velcore
