/*
 * Builds a least-squares system as a list of unsummed matrix entries plus a right-hand side and
 * solves it by sparse Cholesky. add_relation appends entries, apply_pins then filters the list and
 * marks identity rows, regularize (if used) weights the remaining rows, and solve adds the
 * identity diagonals. Pinning must follow the last relation, because it filters only entries
 * already present, and regularize must follow pinning, because it skips the marked rows.
 */
#include "Velund/normal_equations.hh"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cmath>

namespace velcore {

NormalEquations::NormalEquations(int unknowns)
    : unknowns_(unknowns), row_entries_(unknowns, 0), identity_row_(unknowns, 0), rhs_(Eigen::VectorXd::Zero(unknowns))
{
}

void NormalEquations::add_relation(const int (&unknowns)[4], const Eigen::Vector3d (&columns)[4],
                                   const Eigen::Vector3d& target)
{
    for (int r = 0; r < 4; ++r) {
        // All 16 products are stored, both halves of the symmetric block; repeated positions are
        // summed later by setFromTriplets.
        for (int c = 0; c < 4; ++c)
            entries_.push_back({unknowns[r], unknowns[c], columns[r].dot(columns[c])});
        row_entries_[unknowns[r]] += 4;
        rhs_[unknowns[r]] += columns[r].dot(target);
    }
}

void NormalEquations::apply_pins(const std::vector<char>& pinned, const Eigen::VectorXd& values, EmptyRows mode)
{
    for (int r = 0; r < unknowns_; ++r) {
        const bool empty = row_entries_[r] == 0;
        if ((mode == EmptyRows::checked_first_with_current && empty) || pinned[r]) {
            identity_row_[r] = 1;
            rhs_[r] = values[r];
        }
    }
    // Entries of identity rows go; entries in pinned columns move to the right-hand side.
    std::vector<int> kept_in_row(unknowns_, 0);
    std::size_t kept = 0;
    for (const Entry& e : entries_) {
        if (identity_row_[e.row])
            continue;
        if (pinned[e.col]) {
            // The known product moves across: an entry 3 in a column pinned at 2 lowers this
            // right-hand side by 6. Dropping pinned rows and columns together keeps the matrix
            // symmetric, as Cholesky requires.
            rhs_[e.row] -= e.value * values[e.col];
            continue;
        }
        // kept never passes the read position, so compacting in place overwrites no unread entry.
        entries_[kept++] = e;
        ++kept_in_row[e.row];
    }
    entries_.resize(kept);
    // add_relation gives each row it touches a diagonal entry, which survives unless the row is
    // pinned; a row found empty here had no relation and solves to its untouched right-hand side,
    // 0.
    for (int r = 0; r < unknowns_; ++r)
        if (mode == EmptyRows::checked_last_keep_rhs && !identity_row_[r] && kept_in_row[r] == 0)
            identity_row_[r] = 1; // right-hand side kept
    row_entries_ = std::move(kept_in_row);
}

void NormalEquations::regularize(const Eigen::VectorXd& values, double relative_weight)
{
    std::vector<double> diagonal(unknowns_, 0.0);
    for (const Entry& e : entries_)
        if (e.row == e.col)
            diagonal[e.row] += e.value;
    double total = 0.0;
    int free_rows = 0;
    for (int r = 0; r < unknowns_; ++r)
        if (!identity_row_[r]) {
            total += std::abs(diagonal[r]);
            ++free_rows;
        }
    if (free_rows == 0 || !(total > 0.0))
        return;
    // Two free rows with diagonals 4 and 2 and a relative_weight of 0.01 get 0.01 * 6 / 2 = 0.03.
    const double weight = relative_weight * total / free_rows;
    for (int r = 0; r < unknowns_; ++r)
        if (!identity_row_[r]) {
            entries_.push_back({r, r, weight});
            if (std::isfinite(values[r]))
                rhs_[r] += weight * values[r];
        }
}

bool NormalEquations::has_nan() const
{
    for (int r = 0; r < unknowns_; ++r)
        if (std::isnan(rhs_[r]))
            return true;
    for (const Entry& e : entries_)
        if (std::isnan(e.value))
            return true;
    return false;
}

bool NormalEquations::solve(Eigen::VectorXd& x) const
{
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(entries_.size() + unknowns_);
    for (const Entry& e : entries_)
        triplets.emplace_back(e.row, e.col, e.value);
    for (int r = 0; r < unknowns_; ++r)
        if (identity_row_[r])
            triplets.emplace_back(r, r, 1.0);
    Eigen::SparseMatrix<double> matrix(unknowns_, unknowns_);
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> llt(matrix);
    if (llt.info() != Eigen::Success)
        return false;
    Eigen::VectorXd solution = llt.solve(rhs_);
    if (llt.info() != Eigen::Success)
        return false;
    x = std::move(solution);
    return true;
}

} // namespace velcore
