/*
 * Rewrites the corner UVs of a triangle mesh so that both sides of a seam edge agree exactly under
 * its transition and feature curves hold one coordinate constant. A halfedge stands for the corner
 * at its to-vertex inside its face. sanitize copies the seam transitions into table_, picks a
 * power-of-two grid, numbers the unknowns, solves their linear rows and writes the results back;
 * the remaining vertices are then derived from single corners through table_. The unknowns sit in
 * values_ as u, v pairs, wedges first and seam chains after them, and corner_variable_ and
 * translation_variable_ map halfedges to those pairs. Each step reads what the previous ones
 * stored, so their order is fixed.
 */
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"

#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVLinearForm.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace IGM {

namespace {

// The point is taken by value because apply works in place; the caller's copy stays as it was.
Vec2 applied_to(const TransitionFunction& _t, Vec2 _p)
{
    _t.apply(_p[0], _p[1]);
    return _p;
}

// The axis flag: set when the halfedge runs along v (u constant).
bool axis_flag(const TriMesh& _m, HH _h) { return _m.has_halfedge_status() && _m.status(_h).tagged2(); }

// The status property is tested first because reading it on a mesh that does not carry it is
// invalid; such a mesh has no deleted elements.
bool is_deleted(const TriMesh& _m, VH _v) { return _m.has_vertex_status() && _m.status(_v).deleted(); }
bool is_deleted(const TriMesh& _m, EH _e) { return _m.has_edge_status() && _m.status(_e).deleted(); }

// The outgoing halfedges of `_v` in circulation order: from its stored outgoing halfedge, turning from d
// to next(opposite(d)). Empty for a vertex without halfedge.
std::vector<HH> outgoing(const TriMesh& _m, VH _v)
{
    std::vector<HH> out;
    const HH s = _m.halfedge_handle(_v);
    if (!s.is_valid())
        return out;
    HH d = s;
    do {
        out.push_back(d);
        d = _m.next_halfedge_handle(_m.opposite_halfedge_handle(d));
        // A sound fan cannot hold more halfedges than the mesh, so exceeding that count means the
        // links never lead back to s; raising here prevents an endless loop.
        if (out.size() > _m.n_halfedges())
            throw Error(1);
    } while (d != s);
    return out;
}

// Whether a + b is exactly `_target` (the sum is computed with its rounding error, which must be 0).
bool exact_sum_is(double _a, double _b, double _target)
{
    // This is the two-sum scheme: err is the part of a + b that rounding dropped. With a = 1 and b
    // = 2^-60, s is 1 and err is 2^-60, so the answer is false even for target 1. Compiler options
    // that reorder floating-point arithmetic would break it.
    const double s = _a + _b;
    const double bb = s - _a;
    const double err = (_a - (s - bb)) + (_b - bb);
    return std::isfinite(s) && err == 0.0 && s == _target;
}

// Whether the transition `_t` maps `_p` exactly onto `_q`.
bool maps_exactly(const TransitionFunction& _t, const Vec2& _p, const Vec2& _q)
{
    double u = _p[0], v = _p[1];
    _t.rotate(u, v); // exact: swaps and negations
    return exact_sum_is(u, _t.tu, _q[0]) && exact_sum_is(v, _t.tv, _q[1]);
}

const char* const kBranchWarning = "Warning: each branch point should only be incident to at most one edge per trans_id";

} // namespace

// Adding a large number of the same sign pushes the low bits of _x out of the mantissa, and
// subtracting it again leaves the rounded value. With _m = 2^52 the spacing is 1, so 2.3 becomes 2
// and -2.3 becomes -2. The two operations must not be simplified algebraically.
double snap_to_grid(double _x, double _m)
{
    // Matching the sign keeps the sum's magnitude at _m or above; a sum falling below _m would be
    // rounded with a finer spacing.
    const double s = _x > 0.0 ? _m : -_m;
    return (s + _x) - s;
}

ContinuousUVSanitizer::ContinuousUVSanitizer(RoundingUVAccessor& _wrapped) : wrapped_(&_wrapped) {}

ContinuousUVSanitizer::~ContinuousUVSanitizer() = default;

void ContinuousUVSanitizer::uv(Vec2& _out, HH _h) const { wrapped_->uv(_out, _h); }

const TriMesh& ContinuousUVSanitizer::mesh() const
{
    // In a const method the pointee of wrapped_ is still non-const, so the cast selects the
    // read-only overload.
    return static_cast<const ConstUVMeshAccessor&>(*wrapped_).mesh();
}

TriMesh& ContinuousUVSanitizer::mesh() { return wrapped_->mesh(); }

void ContinuousUVSanitizer::transition(TransitionFunction& _out, HH _h) const
{
    // The size test also covers the empty table before sanitize and after release, when requests
    // go to the wrapped accessor.
    if (_h.is_valid() && std::size_t(_h.idx()) < table_.size())
        _out = table_[std::size_t(_h.idx())];
    else
        wrapped_->transition(_out, _h);
}

Vec2& ContinuousUVSanitizer::uv_ref(HH _h) { return wrapped_->uv_ref(_h); }

bool ContinuousUVSanitizer::is_seam(HH _h) const { return wrapped_->is_seam(_h); }

bool ContinuousUVSanitizer::has_face(HH _h) const { return _h.is_valid() && mesh().face_handle(_h).is_valid(); }

// The curves start from solved corners, so write_back precedes align_feature_curves;
// finish_vertices comes last because its nudge would otherwise be copied along the curves. An
// error or an abort between steps leaves the corners as far as they got.
void ContinuousUVSanitizer::sanitize(const std::vector<FeaturePath>& _paths)
{
    nudge_offset_ = 0.0;
    cache_transitions();
    Progress::checkpoint();
    compute_grid();
    Progress::checkpoint();
    build_system(_paths);
    Progress::checkpoint();
    solve_and_snap();
    Progress::checkpoint();
    write_back();
    Progress::checkpoint();
    align_feature_curves();
    Progress::checkpoint();
    finish_vertices();
    Progress::checkpoint();
    nudge_offset_ = 0.0;
}

void ContinuousUVSanitizer::release()
{
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    std::vector<bool>().swap(branch_points_);
    std::vector<int>().swap(corner_variable_);
    std::vector<int>().swap(translation_variable_);
    std::vector<double>().swap(values_);
    std::vector<bool>().swap(secondary_);
    std::vector<TransitionFunction>().swap(table_);
    std::vector<SparseRow>().swap(rows_);
    std::vector<RationalExpression>().swap(expressions_);
}

void ContinuousUVSanitizer::cache_transitions()
{
    const TriMesh& m = mesh();
    // Non-seam and deleted edges keep a default-constructed entry, so the table has one for each
    // halfedge and later passes can index it without testing for a seam first.
    table_.assign(m.n_halfedges(), TransitionFunction());
    for (std::size_t i = 0; i < m.n_halfedges(); ++i) {
        const HH h {int(i)};
        if (!is_deleted(m, m.edge_handle(h)) && is_seam(h))
            wrapped_->transition(table_[i], h);
    }
}

// Finds the largest corner coordinate c and the largest interior translation b, then derives the
// grid from their sum, since applying a transition can add the two.
void ContinuousUVSanitizer::compute_grid()
{
    const TriMesh& m = mesh();
    double c = 0.0, b = 0.0;
    for (std::size_t i = 0; i < m.n_halfedges(); ++i) {
        const HH h {int(i)};
        if (!has_face(h))
            continue;
        Vec2 p;
        uv(p, h);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            throw Error(1);
        c = std::max({c, std::fabs(p[0]), std::fabs(p[1])});
        if (!has_face(m.opposite_halfedge_handle(h)))
            continue;
        const TransitionFunction& t = table(h);
        if (!std::isfinite(t.tu) || !std::isfinite(t.tv))
            throw Error(1);
        b = std::max({b, std::fabs(t.tu), std::fabs(t.tv)});
    }
    // The extra 2 in the exponent leaves M at about four times b + c + 1 or more. With b = 2 and c
    // = 4 the logarithm of 7 rounds up to 3, giving M = 2^5 = 32.
    grid_ = std::pow(2.0, std::ceil(std::log(b + c + 1.0) / std::log(2.0)) + 2.0);
    // Beyond the range of doubles there is no grid to snap to.
    if (!(grid_ + grid_ - grid_ == grid_))
        throw Error(1);
    // Halves until adding the step to M no longer registers. For M = 32 the spacing is 2^-47, and
    // the loop stops at 2^-48, which ties back to M. Values well below M have finer spacing, so
    // this half step can still be added to them.
    nudge_step_ = grid_;
    while ((nudge_step_ + grid_) - grid_ == nudge_step_)
        nudge_step_ *= 0.5;
}

void ContinuousUVSanitizer::build_system(const std::vector<FeaturePath>& _paths)
{
    const TriMesh& m = mesh();
    branch_points_.assign(m.n_vertices(), false);
    corner_variable_.assign(m.n_halfedges(), -1);
    translation_variable_.assign(m.n_halfedges(), -1);
    secondary_.assign(m.n_halfedges(), false);
    values_.clear();
    rows_.clear();
    expressions_.clear();
    branch_warnings_ = 0;

    branch_point_count_ = mark_branch_points();
    assign_corner_variables();
    assign_translation_variables();

    // This is only a starting capacity; a branch point can contribute more than two rows.
    rows_.reserve(_paths.size() + 2 * std::size_t(branch_point_count_));
    for (const FeaturePath& path : _paths) {
        SparseRow row;
        if (path_row(path, row))
            rows_.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (skipped(m, v) || !(is_feature(m, v) || branch_points_[i]))
            continue;
        for (HH t : outgoing(m, v)) {
            const HH a = m.opposite_halfedge_handle(t);
            // Boundary edges and identity crossings need no rows: there is either no second corner
            // or both corners share a wedge variable.
            if (has_face(t) && has_face(a) && !table(a).is_identity())
                continuity_rows(a);
        }
    }
}

// Marks the vertices where seam chains end. The table must already be filled, because the
// rotations are summed from it.
int ContinuousUVSanitizer::mark_branch_points()
{
    const TriMesh& m = mesh();
    int count = 0;
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (is_deleted(m, v))
            continue;
        int seams = 0, rotation = 0;
        for (HH d : outgoing(m, v)) {
            seams += is_seam(d);
            rotation += table(d).rotation;
        }
        const HH s = m.halfedge_handle(v);
        // One seam is a chain's loose end and more than two form a junction. With two seams the
        // chain passes through only if the vertex is interior and the quarter turns cancel:
        // rotations 1 and 3 sum to 4 and pass, while 1 and 0 make a branch point.
        const bool branch = seams == 1 || seams > 2 || (seams == 2 && (rotation % 4 != 0 || !has_face(s)));
        branch_points_[i] = branch;
        count += branch;
    }
    return count;
}

// Gives each run of corners between seams or boundary gaps one variable, with the UV of its first
// corner as starting value. Only feature vertices and branch points take part; other corners keep
// -1, which finish_vertices uses to tell them apart.
void ContinuousUVSanitizer::assign_corner_variables()
{
    const TriMesh& m = mesh();
    int a = -1;
    auto start_variable = [&](HH _c) {
        ++a;
        Vec2 p;
        uv(p, _c);
        values_.push_back(p[0]);
        values_.push_back(p[1]);
    };
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (is_deleted(m, v) || !(is_feature(m, v) || branch_points_[i]))
            continue;
        const HH s = m.halfedge_handle(v);
        if (!s.is_valid())
            continue;
        bool started = false;
        for (HH d : outgoing(m, v)) {
            const HH c = m.opposite_halfedge_handle(d);
            if (!has_face(c))
                continue;
            // Corners visited before the first such break temporarily receive the preceding
            // vertex's index, or -1; the wrap pass below replaces it.
            if (!table(c).is_identity() || !has_face(d)) {
                start_variable(c);
                started = true;
            }
            corner_variable_[std::size_t(c.idx())] = a;
        }
        // No break means a single wedge surrounds the vertex, so one variable is made here and the
        // wrap pass spreads it all the way round.
        if (!started)
            start_variable(m.opposite_halfedge_handle(s));
        // The wedge that wraps past s: its corners before the first seam take the last variable.
        HH g = s;
        // If the first break is at the third of six corners, corners 3 to 6 already share the last
        // variable; this pass gives it to corners 1 and 2 and stops at the break.
        std::size_t guard = 0;
        do {
            const HH og = m.opposite_halfedge_handle(g);
            if (!table(og).is_identity() || !has_face(g) || !has_face(og))
                break;
            corner_variable_[std::size_t(og.idx())] = a;
            g = m.next_halfedge_handle(og);
            if (++guard > m.n_halfedges())
                throw Error(1);
        } while (g != s);
    }
    // Variable k owns columns 2k and 2k + 1. If the last index is 4, the wedges fill columns 0 to
    // 9 and the translations start at 10.
    first_translation_column_ = 2 * a + 2;
}

// Walks each seam chain from a branch point to the next one and gives all its edges a single
// translation number. A closed seam loop without a branch point is never entered, so its edges
// keep -1 and their cached transitions.
void ContinuousUVSanitizer::assign_translation_variables()
{
    const TriMesh& m = mesh();
    int t = 0;
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        if (!branch_points_[i])
            continue;
        for (HH c : outgoing(m, VH(int(i)))) {
            const HH oc = m.opposite_halfedge_handle(c);
            if (!is_seam(oc) || translation_variable_[std::size_t(oc.idx())] >= 0)
                continue;
            if (!has_face(c))
                break;
            // The unknown is the translation of oc, the halfedge pointing into the branch point.
            // Halfedges running with the walk are marked secondary, as they carry the inverse
            // transition.
            values_.push_back(table(oc).tu);
            values_.push_back(table(oc).tv);
            translation_variable_[std::size_t(oc.idx())] = t;
            translation_variable_[std::size_t(c.idx())] = t;
            secondary_[std::size_t(c.idx())] = true;
            // Along the chain to the branch point that ends it.
            HH cur = c;
            std::size_t steps = 0;
            // A vertex passed here is not a branch point, so it has exactly two seams, and turning
            // from the incoming one finds the only continuation.
            while (!branch_points_[std::size_t(m.to_vertex_handle(cur).idx())]) {
                HH d = m.next_halfedge_handle(cur);
                std::size_t turns = 0;
                while (!is_seam(d)) {
                    d = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
                    if (++turns > m.n_halfedges())
                        throw Error(1);
                }
                translation_variable_[std::size_t(d.idx())] = t;
                translation_variable_[std::size_t(m.opposite_halfedge_handle(d).idx())] = t;
                secondary_[std::size_t(d.idx())] = true;
                cur = d;
                if (++steps > m.n_halfedges())
                    throw Error(1);
            }
            ++t;
        }
    }
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        if (!branch_points_[i])
            continue;
        // A number met twice at one vertex means that the chain leaves and returns to the same
        // branch point. This is reported and counted, but the run goes on.
        std::set<int> seen;
        for (HH d : outgoing(m, VH(int(i)))) {
            const int j = translation_variable_[std::size_t(m.opposite_halfedge_handle(d).idx())];
            if (j >= 0 && !seen.insert(j).second) {
                std::printf("%s\n", kBranchWarning);
                std::fflush(stdout);
                ++branch_warnings_;
            }
        }
    }
}

void ContinuousUVSanitizer::add_crossing(UVLinearForm& _form, HH _a) const
{
    const int j = translation_variable_[std::size_t(_a.idx())];
    if (j < 0)
        return;
    const int r = table(_a).rotation;
    // Forms address columns by pair. With first_translation_column_ = 10 and j = 2 the pair is 7,
    // that is columns 14 and 15, the same ones write_back reads.
    const int pair = first_translation_column_ / 2 + j;
    // The primary side maps p to R p + t. The inverse must remove t before turning, hence the
    // reversed order and sign on the secondary side; with rotation 0 and t = (3, 1) the two sides
    // add and subtract (3, 1).
    if (secondary_[std::size_t(_a.idx())]) {
        _form.add_vertex(pair, -1.0);
        _form.rotate(r);
    }
    else {
        _form.rotate(r);
        _form.add_vertex(pair, 1.0);
    }
}

namespace {

// Coefficients that cancelled, such as +1 and -1 on the same corner, are dropped so the sparse row
// holds only real entries.
void append_nonzeros(const UVLinearForm::Row& _row, SparseRow& _out)
{
    for (UVLinearForm::Row::InnerIterator it(_row); it; ++it)
        if (it.value() != 0.0)
            _out[int(it.index())] = it.value();
}

} // namespace

// Carries the start corner's UV symbolically through each crossed edge and subtracts the end
// corner, so the row states that their difference is zero. Only the curve's constant coordinate is
// kept. Returning false makes build_system leave the path out.
bool ContinuousUVSanitizer::path_row(const FeaturePath& _path, SparseRow& _row) const
{
    const TriMesh& m = mesh();
    if (!_path.is_valid(m))
        return false;
    UVLinearForm form(columns());
    // A closed curve starts and ends at the same corner, so its row relates that corner to itself
    // through the translations crossed on the way round.
    const HH start = _path.closed ? HH(_path.crossings.back()) : HH(_path.start);
    form.add_vertex(corner_variable_[std::size_t(start.idx())], 1.0);
    for (int c : _path.crossings) {
        const HH h(c), a = m.opposite_halfedge_handle(h);
        if (!has_face(a) || !has_face(h))
            return false;
        add_crossing(form, a);
    }
    const HH end = _path.closed ? HH(_path.crossings.back()) : HH(_path.end);
    // The end corner must lie in the face entered by the last crossing; otherwise the two UVs
    // would be in different charts and could not be compared.
    if (!_path.closed && !_path.crossings.empty() &&
        m.face_handle(end) != m.face_handle(HH(_path.crossings.back())))
        return false;
    form.add_vertex(corner_variable_[std::size_t(end.idx())], -1.0);
    form.apply_signs();
    append_nonzeros(_path.v_axis ? form.v_row() : form.u_row(), _row);
    return true;
}

void ContinuousUVSanitizer::continuity_rows(HH _a)
{
    const TriMesh& m = mesh();
    UVLinearForm form(columns());
    form.add_vertex(corner_variable_[std::size_t(_a.idx())], 1.0);
    add_crossing(form, _a);
    // This is the corner of the same vertex on the far side of the edge. Without rotation the u
    // row reads near + t - far = 0.
    form.add_vertex(corner_variable_[std::size_t(m.prev_halfedge_handle(m.opposite_halfedge_handle(_a)).idx())], -1.0);
    form.apply_signs();
    SparseRow u, v;
    append_nonzeros(form.u_row(), u);
    append_nonzeros(form.v_row(), v);
    rows_.push_back(std::move(u));
    rows_.push_back(std::move(v));
}

// Turns each column into a rational combination of columns, rounds the inputs so that the
// divisions come out exactly, and then evaluates. The current values_ serve as the starting guess
// for the columns left free.
void ContinuousUVSanitizer::solve_and_snap()
{
    const int n = columns();
    std::vector<RationalExpression> rhs(rows_.size());
    expressions_ = identity_expressions(n);
    // Errors of the elimination (a coefficient overflowing 64 bits) end the run here.
    if (!eliminate_exact(rows_, n, rhs, expressions_))
        throw Error(1);
    Progress::checkpoint();

    long long d = 1;
    for (const RationalExpression& e : expressions_)
        d = std::max(d, max_denominator(e));
    // Scaling by the largest denominator makes this rounding as coarse as the grid or coarser. For
    // grid_ = 32 and d = 3 the sums lie near 96, where doubles are 2^-46 apart instead of 2^-47.
    const double fine = double(d) * grid_;
    for (double& x : values_)
        x = snap_to_grid(x, fine);
    TriMesh& m = mesh();
    for (std::size_t i = 0; i < m.n_halfedges(); ++i)
        if (has_face(HH(int(i)))) {
            Vec2& p = uv_ref(HH(int(i)));
            p[0] = snap_to_grid(p[0], fine);
            p[1] = snap_to_grid(p[1], fine);
        }

    // Each value a multiple of every denominator it is divided by, so every term evaluates on the grid.
    std::vector<std::set<long long>> denominators(values_.size());
    // A set per column keeps repeated denominators from being multiplied in more than once.
    for (const RationalExpression& e : expressions_)
        for (const auto& [k, r] : e)
            denominators[std::size_t(k)].insert(std::llabs(r.denominator()));
    for (int i = 0; i < n; ++i) {
        double w = 1.0;
        for (long long q : denominators[std::size_t(i)])
            w *= double(q);
        // Rounding the quotient and multiplying back makes the value w grid steps times an
        // integer. With denominators 2 and 3, w is 6, so a half or a third of the value is still a
        // whole number of steps.
        values_[std::size_t(i)] = w * snap_to_grid(values_[std::size_t(i)] / w, grid_);
    }
    // The results go into a separate vector because the expressions refer to the unsolved inputs;
    // writing in place would feed solved values into later columns.
    std::vector<double> solved(values_.size());
    for (int i = 0; i < n; ++i)
        solved[std::size_t(i)] = RationalExpression::evaluate(expressions_[std::size_t(i)], values_);
    values_ = std::move(solved);
}

void ContinuousUVSanitizer::write_back()
{
    const TriMesh& m = mesh();
    const std::size_t f = std::size_t(first_translation_column_);
    for (std::size_t i = 0; i < m.n_halfedges(); ++i) {
        const HH h {int(i)};
        const int k = corner_variable_[i];
        if (k >= 0)
            uv_ref(h) = Vec2(values_[2 * std::size_t(k)], values_[2 * std::size_t(k) + 1]);
        const int j = translation_variable_[i];
        if (j < 0)
            continue;
        TransitionFunction t;
        t.rotation = table(h).rotation;
        t.tu = values_[f + 2 * std::size_t(j)];
        t.tv = values_[f + 2 * std::size_t(j) + 1];
        // The inverse of p -> R p + t is q -> R' q - R' t, so the shared translation is turned by
        // this side's own rotation and negated, matching add_crossing.
        if (secondary_[i]) {
            t.rotate(t.tu, t.tv);
            t.tu = -t.tu;
            t.tv = -t.tv;
        }
        set_transition(h, t);
    }
}

// Follows each feature curve from its feature vertices and hands the constant coordinate from one
// vertex to the next. The path rows have already made the two ends agree, so the curve can be
// copied from either end.
void ContinuousUVSanitizer::align_feature_curves()
{
    TriMesh& m = mesh();
    std::vector<HH> stack;
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        if (skipped(m, v) || !is_feature(m, v))
            continue;
        for (HH d : outgoing(m, v))
            if (has_face(d) && is_feature(m, m.edge_handle(d)))
                stack.push_back(d);
    }
    // A curve is seeded from both ends; the edge flags make the second walk stop at once.
    std::vector<bool> handled(m.n_edges(), false);
    while (!stack.empty()) {
        const HH e = stack.back();
        stack.pop_back();
        const std::size_t edge = std::size_t(m.edge_handle(e).idx());
        if (handled[edge])
            continue;
        handled[edge] = true;
        const VH w = m.to_vertex_handle(e);
        // Feature vertices hold solved values and must not be overwritten, so the curve ends here.
        if (is_feature(m, w))
            continue;
        // The corner of w and the corner of the curve's previous vertex in one face beside the edge (the
        // face of e, or across the edge where the curve runs along the boundary on its faceless side).
        HH corner = e, from = m.prev_halfedge_handle(e), along = e;
        if (!has_face(e)) {
            along = m.opposite_halfedge_handle(e);
            corner = m.prev_halfedge_handle(along);
            from = along;
        }
        // A flagged edge runs along v, so u (index 0) is the coordinate to copy; otherwise it is
        // v.
        const int k = axis_flag(m, along) ? 0 : 1;
        uv_ref(corner)[k] = uv_ref(from)[k];
        // The next edge of the curve may read this vertex from another face, so the other corners
        // must be updated before moving on.
        propagate_corner(corner);
        HH d = m.next_halfedge_handle(e);
        std::size_t turns = 0;
        while (!is_feature(m, m.edge_handle(d))) {
            d = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
            if (++turns > m.n_halfedges())
                throw Error(1);
        }
        stack.push_back(d);
    }
}

// The first pass puts vertices without a variable on the grid; the second moves the non-feature
// vertices off it by half a step. Both change one corner and derive the others, which keeps the
// corners consistent across seams.
void ContinuousUVSanitizer::finish_vertices()
{
    TriMesh& m = mesh();
    nudge_offset_ = 0.0;
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        const HH s = m.halfedge_handle(v);
        if (is_deleted(m, v) || !s.is_valid())
            continue;
        const HH c = m.opposite_halfedge_handle(s);
        if (!has_face(c) || corner_variable_[std::size_t(c.idx())] >= 0)
            continue;
        Vec2& p = uv_ref(c);
        p[0] = snap_to_grid(p[0], grid_);
        p[1] = snap_to_grid(p[1], grid_);
        propagate_corner(c);
    }
    Progress::checkpoint();
    for (std::size_t i = 0; i < m.n_vertices(); ++i) {
        const VH v {int(i)};
        const HH s = m.halfedge_handle(v);
        if (skipped(m, v) || is_feature(m, v) || !s.is_valid())
            continue;
        const HH c = m.opposite_halfedge_handle(s);
        if (!has_face(c))
            continue;
        nudge_corner(c);
        propagate_corner(c);
    }
    nudge_offset_ = 0.0;
}

// Recomputes the other corners around the vertex from _h, applying the cached transition at each
// edge crossed. Two walks cover the fan from either side of _h and neither crosses the edge of s,
// so agreement there depends on the transitions round the vertex cancelling.
void ContinuousUVSanitizer::propagate_corner(HH _h)
{
    const TriMesh& m = mesh();
    const VH w = m.to_vertex_handle(_h);
    const HH s = m.halfedge_handle(w);
    const HH first = m.opposite_halfedge_handle(s);
    // Forward (clockwise) up to the stored outgoing halfedge.
    Vec2 p = uv_ref(_h);
    HH x = _h;
    for (std::size_t guard = 0;; ++guard) {
        const HH d = m.next_halfedge_handle(x);
        if (!d.is_valid() || d == s)
            break;
        const HH y = m.opposite_halfedge_handle(d);
        if (has_face(y)) {
            p = applied_to(table(d), p);
            uv_ref(y) = p;
        }
        x = y;
        if (guard > m.n_halfedges())
            throw Error(1);
    }
    // The forward walk has then already gone round the whole fan.
    if (_h == first)
        return;
    // Backward (counter-clockwise) down to the corner opposite the stored outgoing halfedge.
    p = uv_ref(_h);
    HH cur = _h;
    for (std::size_t guard = 0;; ++guard) {
        const HH b = m.opposite_halfedge_handle(cur);
        const HH y = m.prev_halfedge_handle(b);
        if (has_face(b)) {
            p = applied_to(table(cur), p);
            uv_ref(y) = p;
        }
        if (y == first)
            break;
        cur = y;
        if (guard > m.n_halfedges())
            throw Error(1);
    }
}

void ContinuousUVSanitizer::nudge_corner(HH _c)
{
    const double step = nudge_offset_ + nudge_step_;
    // Both directions are settled before the corner moves, because nudge_direction compares this
    // corner's current UV. The index passed names the coordinate that is compared, so 1 decides
    // the move in u and 0 the move in v.
    const bool up_u = nudge_direction(_c, 1), up_v = nudge_direction(_c, 0);
    Vec2& p = uv_ref(_c);
    p[0] += up_u ? step : -step;
    p[1] += up_v ? step : -step;
}

// Interior vertices always move up. On the boundary the edge's direction decides: an edge from (2,
// 1) to (2, 5) raises u, which leads away from its face if that face is counter-clockwise in UV.
bool ContinuousUVSanitizer::nudge_direction(HH _a, int _k) const
{
    const TriMesh& m = mesh();
    if (has_two_faces(m, m.edge_handle(_a)))
        return true;
    Vec2 a, pa;
    uv(a, _a);
    uv(pa, m.prev_halfedge_handle(_a));
    if (axis_flag(m, _a) == (_k == 1))
        return _k == 0 ? a[0] <= pa[0] : a[1] >= pa[1];
    // Around the vertex to its other boundary edge, summing the quarter turns crossed.
    int turns = 0;
    // The first boundary edge runs along the wrong axis for this coordinate, so the fan is crossed
    // face by face until an edge with no face behind it.
    HH cross = m.next_halfedge_handle(_a);
    HH x = m.opposite_halfedge_handle(cross);
    for (std::size_t guard = 0; has_face(x); ++guard) {
        turns += table(cross).rotation;
        cross = m.next_halfedge_handle(x);
        x = m.opposite_halfedge_handle(cross);
        if (guard > m.n_halfedges())
            throw Error(1);
    }
    const HH h = m.opposite_halfedge_handle(x);
    // The far edge lives in a chart turned by q quarter turns: an odd q swaps the two axes, and
    // the comparisons below flip where the turn reverses the direction.
    const int q = turns % 4;
    const int k = q % 2 == 0 ? _k : 1 - _k;
    // Neither boundary edge fixes this coordinate, as on a straight boundary, so the default is
    // up.
    if (axis_flag(m, h) != (k == 1))
        return true;
    Vec2 far, near;
    uv(far, h);
    uv(near, m.prev_halfedge_handle(h));
    if (k == 0)
        return q <= 1 ? far[0] < near[0] : near[0] < far[0];
    return (q == 0 || q == 3) ? near[1] < far[1] : far[1] < near[1];
}

// Writes both halfedges of the edge together so that their entries remain inverses of each other.
void ContinuousUVSanitizer::set_transition(HH _h, const TransitionFunction& _t)
{
    table_[std::size_t(_h.idx())] = _t;
    table_[std::size_t(mesh().opposite_halfedge_handle(_h).idx())] = _t.inverse();
}

// Tests each interior edge at both ends in one direction only, so an edge adds at most two
// mismatches. It reads through the public accessors and therefore checks what users of this object
// will see.
SanitizerReport ContinuousUVSanitizer::verify() const
{
    const TriMesh& m = mesh();
    SanitizerReport report;
    for (std::size_t i = 0; i < m.n_halfedges(); ++i)
        if (has_face(HH(int(i)))) {
            Vec2 p;
            uv(p, HH(int(i)));
            ++report.corners;
        }
    for (std::size_t i = 0; i < m.n_edges(); ++i) {
        const EH e {int(i)};
        if (is_deleted(m, e) || !has_two_faces(m, e))
            continue;
        Progress::checkpoint();
        ++report.interior_edges;
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        TransitionFunction t;
        transition(t, h0);
        Vec2 near_b, far_b, near_a, far_a;
        // Each pair is one vertex seen from both faces: h0 and prev(h1) share the to-vertex of h0,
        // prev(h0) and h1 its from-vertex.
        uv(near_b, h0);
        uv(far_b, m.prev_halfedge_handle(h1));
        uv(near_a, m.prev_halfedge_handle(h0));
        uv(far_a, h1);
        report.mismatches += !maps_exactly(t, near_b, far_b);
        report.mismatches += !maps_exactly(t, near_a, far_a);
    }
    return report;
}

} // namespace IGM
