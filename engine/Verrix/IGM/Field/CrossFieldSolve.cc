// The mixed-integer solve of the cross field: one linearly constrained least-squares system over the face
// angles, the edge period jumps (integer) and, for the alignment-jump kind, one integer jump per aligned
// face; solved with TAVIS::ConstrainedSolver and written into the frame field.
#include "Verrix/IGM/Field/CrossField.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Field/CutGraph.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"

#include <Eigen/SparseCore>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>

namespace IGM {

using Triplet = Eigen::Triplet<double>;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// Collects the rows of one solve as entry lists and turns them into matrices. The columns are the
// face angles, then the edge jumps, then the alignment jumps if the kind has them, and last a
// constant column, so a row means coefficients times unknowns plus constant. With 100 faces, 150
// edges and 20 aligned faces, edge 3 has column 103, the alignment jumps 250 to 269, and the
// constant 270. build_energy must run before build_constraints, because it hands out the alignment
// jumps that the column count depends on.
class CrossField::System
{
public:
    explicit System(CrossField& _cf) : cf_(_cf), ff_(_cf.frame_field_), m_(*_cf.mesh_), N_(_cf.symmetry_order) {}

    // The build methods append to the lists and counters, so a System used for another solve must
    // be emptied first, or the old rows would stay in force.
    void reset()
    {
        energy_.clear();
        constraints_.clear();
        constants_.clear();
        integers_.clear();
        jump_column_.clear();
        n_jumps_ = 0;
        n_energy_rows_ = 0;
        n_constraint_rows_ = 0;
    }

    int n_faces() const { return int(m_.n_faces()); }
    int n_edges() const { return int(m_.n_edges()); }
    // Does not count the constant column; the result is that column's index.
    int n_columns(int _kind) const { return n_faces() + n_edges() + (_kind == ALIGNMENT_JUMPS ? n_jumps_ : 0); }
    int p_col(EH _e) const { return n_faces() + _e.idx(); }
    // Column of the alignment jump of face f, -1 when f has none.
    int q_col(FH _f) const { return jump_column_[_f.idx()]; }

    // Each interior edge gives the residual angle0 - angle1 + step * jump + reference angle: for N
    // = 4, angles 0.1 and 1.7, jump 1 and reference 0, that is 0.1 - 1.7 + 1.5708 = -0.0292.
    // Softly aligned faces add rows after those of the edges. Rows must be written in ascending
    // order, since energy_rows depends on it.
    void build_energy(int _kind)
    {
        Progress::checkpoint();
        const double step = 2.0 * M_PI / N_;
        if (_kind == ALIGNMENT_JUMPS) {
            jump_column_.assign(m_.n_faces(), -1);
            for (FH f : m_.faces())
                if (!skipped(m_, f) && cf_.input_weight(f) > 0.0)
                    jump_column_[f.idx()] = n_faces() + n_edges() + n_jumps_++;
        }
        // At most three entries per edge and two per face, and one constant each (the constants may join the
        // entries in solve()): reserved at once, the lists are never copied while they grow.
        energy_.reserve(energy_.size() + 4 * m_.n_edges() + 3 * m_.n_faces());
        constants_.reserve(constants_.size() + m_.n_edges() + m_.n_faces());
        for (EH e : m_.edges()) {
            if (skipped(m_, e) || !has_two_faces(m_, e))
                continue;
            // The edge index is the row number, so skipped and boundary edges leave an empty row
            // that adds nothing to the energy.
            const int r = e.idx();
            energy_.emplace_back(r, m_.face_handle(m_.halfedge_handle(e, 0)).idx(), 1.0);
            energy_.emplace_back(r, m_.face_handle(m_.halfedge_handle(e, 1)).idx(), -1.0);
            energy_.emplace_back(r, p_col(e), step);
            constants_.emplace_back(r, ff_.edge_refangle(e));
        }
        int k = 0;
        for (FH f : m_.faces()) {
            const double w = cf_.input_weight(f);
            // A weight of DBL_MAX is left out, because build_constraints states that direction as
            // an exact row.
            if (skipped(m_, f) || !(w > 0.0 && w < DBL_MAX))
                continue;
            const int r = n_edges() + k++;
            // The least-squares form squares the row, so the root brings back the weight: with w =
            // 0.25 a deviation of 0.2 enters as 0.1 and costs 0.01 = 0.25 * 0.04.
            const double sw = std::sqrt(w);
            energy_.emplace_back(r, f.idx(), sw);
            if (_kind == ALIGNMENT_JUMPS)
                energy_.emplace_back(r, q_col(f), -sw * step);
            constants_.emplace_back(r, -sw * cf_.input_angle(f));
        }
        n_energy_rows_ = n_edges() + k;
    }

    // Writes the exact rows: hard directions, the gauge, feature edges, vertex indices and
    // sectors. The gauge is needed because turning one face by a period step and adapting the
    // jumps on its edges leaves the edge residuals unchanged; fixing the jumps along a spanning
    // forest removes that freedom.
    void build_constraints(int _kind)
    {
        Progress::checkpoint();
        const double step = 2.0 * M_PI / N_;
        const int last = n_columns(_kind);
        auto row = [&]() { return n_constraint_rows_++; };
        DiscreteVoronoiDiagram dvd(m_);
        dvd.clear_seeds();
        bool any = false;
        for (FH f : m_.faces()) {
            const double w = cf_.input_weight(f);
            if (skipped(m_, f) || !(w > 0.0))
                continue;
            if (_kind == DIRECT) {
                // In the direct kind each aligned face is held by its own direction and so becomes
                // the root of its own tree. One tree over several of them would force zero jumps
                // between directions that may need some.
                dvd.add_seed(f.idx());
                if (w == DBL_MAX) {
                    const int r = row();
                    constraints_.emplace_back(r, f.idx(), 1.0);
                    constraints_.emplace_back(r, last, -cf_.input_angle(f));
                }
            }
            else {
                // Adding a step to all angles and 1 to all alignment jumps changes no residual, so
                // the jump of the first aligned face is pinned to 0.
                if (!any)
                    constraints_.emplace_back(row(), q_col(f), 1.0);
                integers_.push_back(q_col(f));
                if (w == DBL_MAX) {
                    const int r = row();
                    constraints_.emplace_back(r, f.idx(), 1.0);
                    constraints_.emplace_back(r, q_col(f), -step);
                    constraints_.emplace_back(r, last, -cf_.input_angle(f));
                }
            }
            any = true;
        }
        if (m_.n_faces() > 0) {
            // With no aligned face at all, turning the whole field costs nothing, so the angle of
            // face 0 is held at 0.
            if (!any)
                constraints_.emplace_back(row(), 0, 1.0);
            // Alignment modulo a step does not hold a face's frame, so here a single tree from
            // face 0 does the work of the many roots above.
            if (_kind == ALIGNMENT_JUMPS || !any)
                dvd.add_seed(0);
        }
        dvd.compute();
        std::vector<bool> tree;
        dvd.tree_edges(tree);

        Progress::checkpoint();
        for (EH e : m_.edges()) {
            if (skipped(m_, e))
                continue;
            integers_.push_back(p_col(e));
            const bool two = has_two_faces(m_, e);
            // An edge without two faces has no energy row to determine its jump, so it is set to 0
            // like those of the tree.
            if (tree[e.idx()] || !two)
                constraints_.emplace_back(row(), p_col(e), 1.0);
            if (is_feature(m_, e) && two) {
                const FH f0 = m_.face_handle(m_.halfedge_handle(e, 0)), f1 = m_.face_handle(m_.halfedge_handle(e, 1));
                // The jump that makes the edge residual zero when both faces take their input
                // angles: 0.2 and 1.7708 with reference angle 0 give 1. With alignment jumps the
                // faces may sit whole steps away from their inputs, which the two extra entries of
                // the row account for.
                const double value = (cf_.input_angle(f1) - cf_.input_angle(f0) - ff_.edge_refangle(e)) / M_PI_2;
                const int r = row();
                constraints_.emplace_back(r, p_col(e), 1.0);
                constraints_.emplace_back(r, last, -value);
                if (_kind == ALIGNMENT_JUMPS) {
                    if (q_col(f0) >= 0)
                        constraints_.emplace_back(r, q_col(f0), 1.0);
                    if (q_col(f1) >= 0)
                        constraints_.emplace_back(r, q_col(f1), -1.0);
                }
            }
        }

        Progress::checkpoint();
        for (VH v : m_.vertices()) {
            const int M = cf_.index_constraint(v);
            if (skipped(m_, v) || M == INT_MAX)
                continue;
            const HH b = m_.halfedge_handle(v);
            if (!b.is_valid())
                continue;
            if (m_.face_handle(b).is_valid()) {
                // The signed jumps around the vertex plus N times the reference index must equal
                // M; with a reference index of 0 and M = 1 they have to add up to 1. A jump is
                // stored for the edge's first halfedge, so it counts negatively when the odd one
                // leaves the vertex.
                const int r = row();
                for (HH h : m_.voh_range(v))
                    constraints_.emplace_back(r, p_col(m_.edge_handle(h)), (h.idx() & 1) ? -1.0 : 1.0);
                constraints_.emplace_back(r, last, N_ * ff_.reference_index(v) - M);
            }
            else if (is_feature(m_, m_.edge_handle(b)) && is_feature(m_, m_.edge_handle(m_.prev_halfedge_handle(b)))) {
                // A straight boundary spans two quarter turns, and each index step takes one away:
                // M = 1 asks for a single step across the fan, as at a right corner. A boundary
                // vertex without feature edges on both sides gets no row.
                sector_row(_kind, b, m_.opposite_halfedge_handle(m_.prev_halfedge_handle(b)), 2 - M);
            }
        }
        for (const auto& [start, c] : cf_.sector_constraints)
            sector_row(_kind, HH(c.start), HH(c.end), c.steps);
    }

    // One row asking the field to turn by `_k` period steps across the fan of faces from `_h0` to `_h1`
    // (both leaving the same vertex).
    void sector_row(int _kind, HH _h0, HH _h1, int _k)
    {
        const int last = n_columns(_kind);
        const int r = n_constraint_rows_++;
        // c leaves the same vertex as _h0, and its face is the first of the fan; each turn of the
        // loop crosses c into the next face.
        HH c = m_.next_halfedge_handle(m_.opposite_halfedge_handle(_h0));
        const FH first = m_.face_handle(c);
        // The input angles of the first and last face stand in for the field there, so both faces
        // are expected to be aligned. The alignment jumps entered here and at the end correct for
        // whole steps between input and field.
        double value = -_k - cf_.input_angle(first) * 2.0 / M_PI;
        if (_kind == ALIGNMENT_JUMPS && q_col(first) >= 0)
            constraints_.emplace_back(r, q_col(first), -1.0);
        for (size_t guard = 0; guard <= m_.n_halfedges(); ++guard) {
            if (c == _h1 || c == _h0)
                break;
            const double s = (c.idx() & 1) ? -1.0 : 1.0;
            constraints_.emplace_back(r, p_col(m_.edge_handle(c)), -s);
            value -= ff_.refangle(c) * 2.0 / M_PI;
            // prev(c) points to the vertex, so this is the corner of the face about to be left.
            // The last face's corner is added after the loop, which also covers a fan of a single
            // face.
            value += corner_angle_at_target(m_, m_.prev_halfedge_handle(c)) * 2.0 / M_PI;
            c = m_.next_halfedge_handle(m_.opposite_halfedge_handle(c));
        }
        const FH lastf = m_.face_handle(c);
        value += corner_angle_at_target(m_, m_.prev_halfedge_handle(c)) * 2.0 / M_PI;
        value += cf_.input_angle(lastf) * 2.0 / M_PI;
        // The unknowns of the row are integers, so its constant must be one too. For a single face
        // with a corner of 85 degrees and _k = 1, the input angles cancel and -1 + 85 / 90 =
        // -0.056 rounds to 0, leaving a row that holds by itself.
        constraints_.emplace_back(r, last, double(round_int(value)));
        if (_kind == ALIGNMENT_JUMPS) {
            if (cf_.input_weight(lastf) == 0.0)
                std::cerr << "Warning: found boundary triangle without alignment constraint!!!" << std::endl;
            if (q_col(lastf) >= 0)
                constraints_.emplace_back(r, q_col(lastf), 1.0);
        }
    }

    void solve(int _kind, bool _relax)
    {
        const int n = n_columns(_kind);
        RowMatrix A(n_energy_rows_, n + 1);
        // The direct fill is tried first; only when it refuses do the constants join the entries
        // as column n, for Eigen to sort and sum.
        if (!energy_rows(n, A)) {
            for (const auto& [r, value] : constants_)
                energy_.emplace_back(r, n, value);
            A.setFromTriplets(energy_.begin(), energy_.end());
        }
        Eigen::SparseMatrix<double> H;
        Eigen::VectorXd rhs;
        TAVIS_EIGEN::factored_to_quadratic(A, H, rhs);
        RowMatrix C(n_constraint_rows_, n + 1);
        C.setFromTriplets(constraints_.begin(), constraints_.end());

        Eigen::VectorXd x = Eigen::VectorXd::Zero(rhs.size());
        TAVIS::ConstrainedSolver cs;
        cs.misolver.rounding_type = TAVIS::MISolver::MULTIPLE_ROUNDING;
        cs.misolver.local_iteration_limit = 50000;
        cs.misolver.local_tolerance = 0.001;
        cs.misolver.cg_iteration_limit = 25;
        cs.misolver.cg_tolerance = 0.001;
        cs.misolver.full_solve_on_local_failure = false;
        // With no integers named, the solver leaves the jumps continuous, and they are rounded
        // only when stored below.
        std::vector<int> integers = _relax ? std::vector<int>() : integers_;
        cs.solve(C, H, x, rhs, integers, 0.0, cf_.verbose_solver);

        // Only jumps and angles are stored; the alignment jumps served the solve alone. Rounding
        // also turns the solver's doubles into exact whole numbers.
        for (EH e : m_.all_edges())
            ff_.edge_pjump(e) = round_int(x[p_col(e)]);
        for (FH f : m_.all_faces())
            ff_.theta(f) = x[f.idx()];
    }

private:
    // The energy matrix straight from the entry lists, which build_energy() writes row by row (rows ascending,
    // each row's entries together, every constant after its row's entries in the last column): each row's
    // entries sorted by column, the constant last, zeros kept, i.e. what setFromTriplets gives for lists
    // without repeated positions. False when the lists are not so; _A is then to be formed by setFromTriplets
    // (which replaces whatever this left in it).
    bool energy_rows(int _n, RowMatrix& _A) const
    {
        const int rows = int(_A.rows());
        // First the entries of row r are counted in next[r + 1], so that the running sum yields
        // row starts: rows of 4, 0 and 3 entries give 0, 4, 4, 7. After that next[r] serves as the
        // write position of row r, while starts keeps its beginning.
        std::vector<int> next(std::size_t(rows) + 1, 0);
        int last_row = -1;
        for (const Triplet& t : energy_) {
            if (t.row() < last_row || t.row() >= rows || t.col() < 0 || t.col() >= _n)
                return false;
            last_row = t.row();
            ++next[std::size_t(t.row()) + 1];
        }
        last_row = -1;
        for (const auto& c : constants_) {
            // Equality is refused here, unlike for the entries, because a row may have only one
            // constant.
            if (c.first <= last_row || c.first >= rows)
                return false;
            last_row = c.first;
            ++next[std::size_t(c.first) + 1];
        }
        for (int r = 0; r < rows; ++r)
            next[std::size_t(r) + 1] += next[std::size_t(r)];
        // The pointers below must be fetched after this call, which may move the index and value
        // arrays.
        _A.resizeNonZeros(Eigen::Index(next.back()));
        int* starts = _A.outerIndexPtr();
        int* inner = _A.innerIndexPtr();
        double* values = _A.valuePtr();
        std::copy(next.begin(), next.end(), starts);
        for (const Triplet& t : energy_) {
            const int begin = starts[t.row()];
            // Insertion into the row's sorted part: a row holds three entries at most.
            int k = next[std::size_t(t.row())]++;
            // The two face columns of an edge can come in either order: faces 7 and 3 arrive as 7,
            // 3 and are stored as 3, 7, with the jump column behind both.
            while (k > begin && inner[k - 1] > t.col()) {
                inner[k] = inner[k - 1];
                values[k] = values[k - 1];
                --k;
            }
            if (k > begin && inner[k - 1] == t.col())
                return false; // a repeated position: setFromTriplets sums those
            inner[k] = t.col();
            values[k] = t.value();
        }
        for (const auto& [r, value] : constants_) {
            // The constant column is larger than every other column, so writing it last keeps the
            // row sorted without a search.
            const int k = next[std::size_t(r)]++;
            inner[k] = _n;
            values[k] = value;
        }
        return true;
    }

    CrossField& cf_;
    FrameField& ff_;
    TriMesh& m_;
    double N_;
    std::vector<Triplet> energy_;
    std::vector<std::pair<int, double>> constants_;
    // Unlike the energy, these lists hold their constants directly, under the index n_columns
    // returns. A position may occur twice, as when a sector starts and ends in the same face, and
    // is then summed.
    std::vector<Triplet> constraints_;
    std::vector<int> integers_;
    std::vector<int> jump_column_;
    int n_jumps_ = 0;
    int n_energy_rows_ = 0;
    int n_constraint_rows_ = 0;

    friend class CrossField;
};

// Stores indices in period steps, the unit of the index constraints: for N = 4 an index of 1/4 is
// stored as 1.
void CrossField::update_vertex_indices()
{
    for (VH v : mesh_->vertices())
        if (!skipped(*mesh_, v))
            frame_field_.stored_index(v) = round_int(symmetry_order * frame_field_.vertex_index(v));
}

// Tests the field just solved against the upper bounds and asks for at least one step in every
// feature sector. Negative indices pass, since the maxima start at 0.
bool CrossField::check_index_bounds()
{
    update_vertex_indices();
    // min_sector starts at 1 so that a mesh without sectors passes; the first sector found
    // replaces it.
    int max_interior = 0, max_boundary = 0, min_sector = 1;
    bool any_sector = false;
    for (VH v : mesh_->vertices()) {
        if (skipped(*mesh_, v))
            continue;
        const int l = int(frame_field_.stored_index(v)); // just set by update_vertex_indices
        if (is_interior(*mesh_, v))
            max_interior = std::max(max_interior, l);
        else if (l != 0)
            max_boundary = std::max(max_boundary, l);
        for (const auto& s : frame_field_.feature_sectors(v)) {
            min_sector = any_sector ? std::min(min_sector, s.steps) : s.steps;
            any_sector = true;
        }
    }
    return max_interior <= max_interior_index && max_boundary <= max_boundary_index && min_sector >= 1;
}

bool CrossField::setup_and_solve(System& _system, int _kind)
{
    // The rows read the reference angles and indices, so both are brought up to date before any
    // row is built.
    frame_field_.update_gauss_curvature();
    frame_field_.update_reference_angles();
    if (_kind == AUTO) {
        long count = 0, total = 0;
        for (VH v : mesh_->vertices()) {
            if (skipped(*mesh_, v))
                continue;
            ++total;
            if (index_constraint(v) != INT_MAX)
                ++count;
        }
        // 3000 constrained vertices out of 20000 give DIRECT, while 12000 out of 40000 give
        // ALIGNMENT_JUMPS, as the count is not below 10000. The choice is made anew in each
        // corrective round, whose added constraints can tip it.
        _kind = (count < 10000 && count < total / 2) ? DIRECT : ALIGNMENT_JUMPS;
    }
    _system.build_energy(_kind);
    _system.build_constraints(_kind);
    _system.solve(_kind, relax_integers);
    return check_index_bounds(); // stores the vertex indices first
}

// Demands one step in each sector where the stored field turns by none or backwards. The entries
// stay in sector_constraints after the solve and act on later ones too.
void CrossField::repair_feature_sectors()
{
    for (VH v : mesh_->vertices()) {
        if (skipped(*mesh_, v))
            continue;
        for (const auto& s : frame_field_.feature_sectors(v))
            if (s.steps <= 0)
                set_sector_constraint({s.start, s.end, 1});
    }
}

// Only vertices over their bound are constrained, and exactly to the bound; the others keep the
// state they had. Like the sector entries, these constraints outlast the call.
void CrossField::clamp_index_constraints()
{
    for (VH v : mesh_->vertices()) {
        if (skipped(*mesh_, v))
            continue;
        const int bound = is_interior(*mesh_, v) ? max_interior_index : max_boundary_index;
        if (frame_field_.stored_index(v) > bound)
            set_index_constraint(v, bound);
    }
}

// Solves once with the given constraints, then adds corrections where the result breaks the bounds
// and solves again, up to max_corrective_solves times. When it returns false, the field of the
// last solve is still the stored one.
bool CrossField::compute_mixed_integer(int _kind)
{
    Base::ScopeTimer timer("IGM::CrossField::compute_mixed_integer", 1);
    System system(*this);
    bool valid = setup_and_solve(system, _kind);
    for (int round = 0; !valid && round < max_corrective_solves; ++round) {
        // Both corrections read the field of the solve just rejected, so they must come before the
        // next one overwrites it.
        repair_feature_sectors();
        clamp_index_constraints();
        system.reset();
        valid = setup_and_solve(system, _kind);
    }
    return valid;
}

} // namespace IGM
