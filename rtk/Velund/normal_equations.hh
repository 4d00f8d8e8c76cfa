// Sparse normal equations of small least-squares problems over pairs of tangent-plane unknowns, with
// pinned unknowns, solved by a sparse Cholesky factorisation.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace velcore {

class NormalEquations
{
public:
    // How a row without entries is closed.
    enum class EmptyRows
    {
        checked_first_with_current, // before pinning: diagonal 1, right-hand side the current value
        checked_last_keep_rhs       // after pinned columns are removed: diagonal 1, right-hand side kept
    };

    explicit NormalEquations(int unknowns);

    // Adds the residual C x - t of one relation: C = [c0, c1, c2, c3] acting on the four unknowns, each
    // column a 3-vector. Adds c_r . c_c to entry (r, c) and c_r . t to the right-hand side of r.
    void add_relation(const int (&unknowns)[4], const Eigen::Vector3d (&columns)[4], const Eigen::Vector3d& target);

    // Makes pinned rows identity rows holding their value, moves pinned columns of the other rows to the
    // right-hand side and closes empty rows as mode says. values holds the pinned (and current) values.
    void apply_pins(const std::vector<char>& pinned, const Eigen::VectorXd& values, EmptyRows mode);

    // Adds weight * (x_r - values_r)^2 for every row r that is not an identity row, weight being
    // relative_weight times the mean diagonal. Without pins the relations fix the unknowns only up to
    // a common translation, so the plain system is singular; this keeps it positive definite and picks,
    // of all least-squares solutions, the one nearest the current values (0 where a value is not finite).
    void regularize(const Eigen::VectorXd& values, double relative_weight);

    // True when an entry or a right-hand side value is NaN.
    bool has_nan() const;

    // Solves with a simplicial LL^T; false when the factorisation fails (x untouched).
    bool solve(Eigen::VectorXd& x) const;

private:
    struct Entry
    {
        int row, col;
        double value;
    };
    int unknowns_;
    std::vector<Entry> entries_;     // summed on assembly
    std::vector<int> row_entries_;   // entries written into each row
    std::vector<char> identity_row_; // pinned or empty rows, solved as x = rhs
    Eigen::VectorXd rhs_;
};

} // namespace velcore
