#include "Velund/normal_equations.hh"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cmath>

namespace velcore {

NormalEquations::NormalEquations(int unknowns) : rows_(unknowns), rhs_(Eigen::VectorXd::Zero(unknowns)) {}

void NormalEquations::add_relation(const int (&unknowns)[4], const Eigen::Vector3d (&columns)[4],
                                   const Eigen::Vector3d& target)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            rows_[unknowns[r]][unknowns[c]] += columns[r].dot(columns[c]);
        rhs_[unknowns[r]] += columns[r].dot(target);
    }
}

void NormalEquations::apply_pins(const std::vector<char>& pinned, const Eigen::VectorXd& values, EmptyRows mode)
{
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        std::map<int, double>& row = rows_[r];
        if (mode == EmptyRows::checked_first_with_current && row.empty()) {
            row[r] = 1.0;
            rhs_[r] = values[r];
            continue;
        }
        if (pinned[r]) {
            row.clear();
            row[r] = 1.0;
            rhs_[r] = values[r];
            continue;
        }
        for (auto it = row.begin(); it != row.end();) {
            if (pinned[it->first]) {
                rhs_[r] -= it->second * values[it->first];
                it = row.erase(it);
            } else {
                ++it;
            }
        }
        if (mode == EmptyRows::checked_last_keep_rhs && row.empty())
            row[r] = 1.0;
    }
}

void NormalEquations::regularize(const Eigen::VectorXd& values, double relative_weight)
{
    double diagonal = 0.0;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const auto it = rows_[r].find(r);
        diagonal += it == rows_[r].end() ? 0.0 : std::abs(it->second);
    }
    if (rows_.empty() || !(diagonal > 0.0))
        return;
    const double weight = relative_weight * diagonal / static_cast<double>(rows_.size());
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        std::map<int, double>& row = rows_[r];
        if (row.size() == 1 && row.begin()->first == r && row.begin()->second == 1.0)
            continue; // identity rows (pinned or empty) stay exact
        row[r] += weight;
        if (std::isfinite(values[r]))
            rhs_[r] += weight * values[r];
    }
}

bool NormalEquations::has_nan() const
{
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        if (std::isnan(rhs_[r]))
            return true;
        for (const auto& [c, v] : rows_[r])
            if (std::isnan(v))
                return true;
    }
    return false;
}

bool NormalEquations::solve(Eigen::VectorXd& x) const
{
    const int n = static_cast<int>(rows_.size());
    std::vector<Eigen::Triplet<double>> triplets;
    for (int r = 0; r < n; ++r)
        for (const auto& [c, v] : rows_[r])
            triplets.emplace_back(r, c, v);
    Eigen::SparseMatrix<double> matrix(n, n);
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
