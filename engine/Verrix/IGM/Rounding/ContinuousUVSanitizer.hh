// IGM::ContinuousUVSanitizer makes the corner UVs of the differential rounding's decimated mesh agree
// exactly (bit for bit in doubles) across every seam and makes every feature curve exactly iso-parametric.
//
// Method: the feature vertices and the branch points of the seam graph get one UV unknown per wedge (a run
// of corners between seams), every seam chain between branch points one translation unknown. The feature
// curves (one row each: the curve's constant coordinate equal at both ends through the chain translations
// it crosses) and the continuity of those corners across their seams (two rows per seam corner) are solved
// in exact rationals (eliminate_exact). All values are then snapped onto a fixed-point grid (a multiple of
// the spacing of doubles at a power of two M, fine enough that every rational combination evaluates
// exactly), the seam translations and the solved corners are written back, the vertices along a feature
// curve copy the curve's coordinate, and every other vertex has one corner snapped and the rest derived
// through the cached transitions, then moved by half a grid step in u and v (so no such vertex lies on a
// grid line).
//
// After sanitize the object serves as the UV accessor of the decimated mesh: UVs are the wrapped accessor's
// live corners ("IGM:uv"), transitions come from its cached table.
//
// Failures raise IGM::Error 1: a feature path that names a corner without an unknown, a corner UV or a
// transition translation that is not finite (no grid exists), and whatever the exact elimination raises
// (a coefficient that overflows 64 bits ends the run; no variable is ever left unsolved silently). A
// progress abort surfaces at the checkpoints of each step (the UVs may then be partly sanitized).
#pragma once

#include "Verrix/IGM/Rounding/ExactElimination.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <cstddef>
#include <vector>

namespace IGM {

class DifferentialRounding;
class UVLinearForm;

// The rounding's UV accessor over the decimated mesh: corner UVs are "IGM:uv" (writable), a seam is an edge
// whose "ep_cutpaths" is non-zero, transitions are computed from the corners at the edge with the
// rounding's integer transitions flag (DifferentialRounding::transition).
template <typename RoundingT> class UVSanitizeAccessorT : public UVAccessor
{
public:
    explicit UVSanitizeAccessorT(RoundingT& _rounding)
        : UVAccessor(_rounding.decimated_mesh(), "IGM:uv"), rounding_(&_rounding)
    {
    }

    void transition(TransitionFunction& _out, HH _h) const override { _out = rounding_->transition(_h); }
    bool is_seam(HH _h) const
    {
        const TriMesh& m = static_cast<const ConstUVMeshAccessor&>(*this).mesh();
        return rounding_->cutpaths.is_valid() && m.property(rounding_->cutpaths, m.edge_handle(_h)) != 0;
    }
    RoundingT& rounding() const { return *rounding_; }

private:
    RoundingT* rounding_;
};

using RoundingUVAccessor = UVSanitizeAccessorT<DifferentialRounding>;

// x rounded to a multiple of the spacing of doubles at `_m` (a power of two): (s m + x) - s m with
// s = +1 for x > 0, else -1. A value already on that grid (0 included) is unchanged.
double snap_to_grid(double _x, double _m);

// What verify saw: the corners read, the interior edges walked and, at their two ends, the corners whose
// far-side UV is not exactly the cached transition of the near-side UV (decided without rounding error).
struct SanitizerReport
{
    std::size_t corners = 0;
    std::size_t interior_edges = 0;
    std::size_t mismatches = 0;
};

class ContinuousUVSanitizer : public UVMeshAccessor
{
public:
    // Empty, with tolerance 0.001 and counter 0 (neither is read by the sanitizer itself). The wrapped
    // accessor is not owned and must outlive the sanitizer.
    explicit ContinuousUVSanitizer(RoundingUVAccessor& _wrapped);
    ~ContinuousUVSanitizer() override;
    ContinuousUVSanitizer(const ContinuousUVSanitizer&) = delete;
    ContinuousUVSanitizer& operator=(const ContinuousUVSanitizer&) = delete;

    // Accessor interface: the wrapped accessor's live corner UVs and seams, the cached transition table
    // (a halfedge made after the table was cached gets the wrapped accessor's transition).
    using UVMeshAccessor::mesh;
    void uv(Vec2& _out, HH _h) const override;
    const TriMesh& mesh() const override;
    TriMesh& mesh() override;
    void transition(TransitionFunction& _out, HH _h) const override;
    Vec2& uv_ref(HH _h) override;
    bool is_seam(HH _h) const;

    // The whole run over the wrapped accessor's mesh with the feature-curve paths `_paths` (invalid paths
    // are skipped). Writes "IGM:uv" and the transition table.
    void sanitize(const std::vector<FeaturePath>& _paths);
    // Walks every corner and both ends of every interior edge through the accessor interface, ticking
    // progress; changes nothing.
    SanitizerReport verify() const;
    // Frees what sanitize built (the transition table, the unknowns, rows, expressions and values: 7.3 MB
    // on bunny00) once nothing reads it; the accessor interface then answers as the wrapped accessor does,
    // and the state getters below that take an element must not be called until the next sanitize.
    void release();

    // State after sanitize.
    double grid() const { return grid_; }             // M
    double nudge_step() const { return nudge_step_; } // half the spacing of doubles at M
    double nudge_offset() const { return nudge_offset_; }
    double tolerance() const { return tolerance_; }
    int counter() const { return counter_; }
    bool is_branch_point(VH _v) const { return branch_points_[std::size_t(_v.idx())]; }
    int branch_point_count() const { return branch_point_count_; }
    int corner_variable(HH _h) const { return corner_variable_[std::size_t(_h.idx())]; }
    int translation_variable(HH _h) const { return translation_variable_[std::size_t(_h.idx())]; }
    bool is_secondary(HH _h) const { return secondary_[std::size_t(_h.idx())]; }
    int first_translation_column() const { return first_translation_column_; }
    int columns() const { return int(values_.size()); }
    // The rows handed to the exact elimination, its expressions (one per column) and the final values.
    const std::vector<SparseRow>& rows() const { return rows_; }
    const std::vector<RationalExpression>& expressions() const { return expressions_; }
    const std::vector<double>& values() const { return values_; }
    // Times the branch-point warning was written.
    int branch_warnings() const { return branch_warnings_; }

private:
    void cache_transitions();
    void compute_grid();
    void build_system(const std::vector<FeaturePath>& _paths);
    int mark_branch_points();
    void assign_corner_variables();
    void assign_translation_variables();
    bool path_row(const FeaturePath& _path, SparseRow& _row) const;
    void continuity_rows(HH _a);
    void solve_and_snap();
    void write_back();
    void align_feature_curves();
    void finish_vertices();

    // Adds the translation term of crossing out of the face of `_a` (through its chain unknown, with the
    // table rotation of `_a`) to `_form`; nothing for a halfedge without a translation unknown.
    void add_crossing(UVLinearForm& _form, HH _a) const;
    void propagate_corner(HH _h);
    void nudge_corner(HH _c);
    bool nudge_direction(HH _a, int _k) const;
    void set_transition(HH _h, const TransitionFunction& _t);
    const TransitionFunction& table(HH _h) const { return table_[std::size_t(_h.idx())]; }
    bool has_face(HH _h) const;

    RoundingUVAccessor* wrapped_;
    std::vector<bool> branch_points_;
    int branch_point_count_ = 0;
    std::vector<int> corner_variable_;
    std::vector<int> translation_variable_;
    std::vector<double> values_;
    std::vector<bool> secondary_;
    int first_translation_column_ = 0;
    double grid_ = 0.0;
    double nudge_step_ = 0.0;
    double nudge_offset_ = 0.0;
    double tolerance_ = 0.001;
    int counter_ = 0;
    std::vector<TransitionFunction> table_;
    std::vector<SparseRow> rows_;
    std::vector<RationalExpression> expressions_;
    int branch_warnings_ = 0;
};

} // namespace IGM
