// The integer programs of quantization types 5 to 10: one integer variable per quantity to quantize (an
// edge length or a class of edge lengths), a separable quadratic objective pulling each towards its real
// target, and linear rows assembled from the patch sides, chains, merge groups and pair records that the
// quantization fills in. The system has no integer-program solver: the quantization builds a problem, sets
// it up and fails (IGM::Error 1), so what these classes fix is the content of each problem: its variables,
// objective, rows and start point.
//
// QuantizationProblem is the base (its setup: minimum lengths and equal opposite sides); MinimalLayoutProblem
// (types 5 to 8) and MinimalLayoutSoftProblem (type 9) ask for the cheapest layout that may merge singular
// nodes through paths of length 0; EvenQuantizationProblem (type 10) asks for even patch perimeters and
// penalises unbalanced patches instead of tying opposite sides. Rows are TAVIS::LinearConstraint
// (coefficients . x + b compared with 0 by kind: 0 equal, 1 less-or-equal, 2 greater-or-equal). Progress
// checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace IGM {

// A shortest path from a group's singular node to another singular node: its arc variables, the other
// node's index (regular valence minus valence) and its progenitor index (not read by the problems).
struct MergePath
{
    std::vector<std::int64_t> arcs;
    int index = 0;
    int progenitor = -1;
};

// One singular node of the T-mesh: its index, its progenitor index (not read by the problems) and the merge
// paths from it.
struct MergeGroup
{
    int index = 0;
    int progenitor = -1;
    std::vector<MergePath> paths;
};

// Two merge groups (positions in merge_groups) and two lists of arc variables: while both nodes stay
// singular, the bounded arcs may total at most length_bound times the bounding arcs.
struct PairRecord
{
    std::int64_t node_a = 0, node_b = 0;
    std::vector<std::int64_t> bounded_arcs, bounding_arcs;
};

class QuantizationProblem : public TAVIS::NProblemInterface
{
public:
    // The variables along sides 0, 1, 2 and 3 of one patch, in order around it (0 and 2, 1 and 3 opposite).
    using PatchRecord = std::array<std::vector<std::int64_t>, 4>;

    QuantizationProblem() = default;
    ~QuantizationProblem() override;

    int variable_count() override { return variable_number; }
    // Copies start_point into `_x` (nothing when it is empty).
    void initial_point(double* _x) override;
    // Sum over the targets of (x_i - t_i)^2 / (t_i + 0.1).
    double value(const double* _x) override;
    void gradient(const double* _x, double* _g) override;
    // variable_count() square, diagonal 2 / (t_i + 0.1) for the targets' variables.
    void hessian(const double* _x, SMatrixNP& _h) override;
    // solution: every x_i + 0.5 truncated to int.
    void store_solution(const double* _x) override;
    bool has_constant_gradient() override { return false; }
    bool has_constant_hessian() override { return true; }

    // Builds the problem: one integer variable per target, the minimum-length and patch rows, the start
    // point. May run again; it rebuilds everything.
    virtual void setup();
    virtual void finish() {}
    // x_i - 1 >= 0 per target.
    virtual void add_min_length_rows();
    // Sum of each chain's variables - 1 >= 0 (coefficients set to 1, not added).
    virtual void add_chain_rows();
    // x_i >= 0 per target.
    virtual void add_nonnegative_rows();
    // With as many start values as targets: start_point becomes variable_count() zeros with the start values
    // first; otherwise start_point stays.
    virtual void set_initial_point();
    // Per patch and opposite side pair (0, 2), (1, 3), unless both sides are the same single variable: sum
    // over one side minus sum over the other = 0 (repeated variables accumulate).
    void add_patch_rows();
    std::int64_t variable_index(std::int64_t _i) const { return _i; }

    std::vector<double> targets;
    std::vector<PatchRecord> patches;
    std::vector<std::vector<std::int64_t>> chains;
    std::vector<int> initial_values;
    // The start point handed to a solver (the slot that copies it out is initial_point()).
    std::vector<double> start_point;
    std::vector<int> solution;
    int variable_number = 0;
    std::vector<TAVIS::LinearConstraint> constraints;
    // (variable, kind): 1 integer, 2 a 0-1 variable.
    std::vector<std::pair<int, int>> integer_variables;

protected:
    // A row over variable_number variables with constant `_b` and kind `_type`, appended; its reference.
    TAVIS::LinearConstraint& add_row(double _b, TAVIS::NConstraintInterface::ConstraintType _type);
};

class MinimalLayoutProblem : public QuantizationProblem
{
public:
    // Types 5 to 8: `_no_merge` (7, 8) keeps only the arc variables; `_penalize_pairs` (6, 8) adds weight on
    // the pair records' arcs.
    MinimalLayoutProblem(bool _no_merge, bool _penalize_pairs) : no_merge(_no_merge), penalize_pairs(_penalize_pairs) {}

    // Sum of arc_weights (+ penalty_weights) times the arcs.
    double value(const double* _x) override;
    void gradient(const double* _x, double* _g) override;
    // An empty matrix of the full size.
    void hessian(const double* _x, SMatrixNP& _h) override;
    bool has_constant_gradient() override { return true; }
    void finish() override;
    // Arcs, then singular, negative, locked (one each per group) and collapsed (one per merge path) 0-1
    // variables; non-negativity, patch, chain and pair rows, and without no_merge the merge path, index and
    // lock rows. IGM::Error 1 when the declared variables do not match variable_count().
    void setup() override;
    // The start values on the arcs; a merge path starting at total 0 starts collapsed, and each group's
    // singular, negative and locked flags follow from the index it is left with. Then store_solution.
    void set_initial_point() override;

    std::vector<double> arc_weights;
    std::vector<PairRecord> pair_records;
    std::vector<MergeGroup> merge_groups;
    int length_bound = 0, index_bound = 0, merge_bound = 0;
    std::pair<std::int64_t, std::int64_t> arc_range, singular_range, negative_range, locked_range, collapsed_range;
    bool no_merge;
    bool penalize_pairs;
    std::vector<double> penalty_weights;

private:
    // The total number of merge paths.
    int path_count() const;
};

class MinimalLayoutSoftProblem : public QuantizationProblem
{
public:
    MinimalLayoutSoftProblem() = default;

    // Sum of arc_weights times the arcs plus slack_weight per chain slack.
    double value(const double* _x) override;
    void gradient(const double* _x, double* _g) override;
    void hessian(const double* _x, SMatrixNP& _h) override;
    bool has_constant_gradient() override { return true; }
    void finish() override;
    // Arcs, one 0-1 slack per chain and one collapsed variable per merge path; non-negativity, patch, soft
    // chain, merge path and index range rows. IGM::Error 1 when the declared variables do not match.
    void setup() override;
    void set_initial_point() override;

    std::vector<double> arc_weights;
    std::vector<MergeGroup> merge_groups;
    int length_bound = 0;
    int lowest_index = -4;
    int highest_index = 1;
    double slack_weight = 0.0;
    std::pair<std::int64_t, std::int64_t> arc_range, slack_range, collapsed_range;

private:
    int path_count() const;
};

class EvenQuantizationProblem : public QuantizationProblem
{
public:
    EvenQuantizationProblem() = default;

    // The base objective plus even_quantization per imbalance flag.
    double value(const double* _x) override;
    void gradient(const double* _x, double* _g) override;
    // Edges, half perimeters and side lengths (integer), imbalance flags (0-1); perimeter, non-negativity,
    // chain, side, imbalance, one-flag and flag-needs-sides rows.
    void setup() override;
    // The start values on the edges; per patch the half perimeter and side sums of the truncated values.
    void set_initial_point() override;
    void set_even_quantization(double _value) { even_quantization = _value; }

    std::pair<std::int64_t, std::int64_t> half_perimeter_range, side_range, imbalance_range;
    int imbalance_scale = 1000;
    double even_quantization = 1000.0;
};

} // namespace IGM
