/*
 * Clamps the negative eigenvalues of a 6 x 6 element Hessian given as triplets, and leaves the
 * list untouched when there are none.
 */
#include "Verrix/IGM/Param/HessianProjection.hh"

#include <Eigen/Eigenvalues>

namespace IGM {

void project_hessian_psd(std::vector<Eigen::Triplet<double>>& _triplets)
{
    Eigen::Matrix<double, 6, 6> h = Eigen::Matrix<double, 6, 6>::Zero();
    for (const auto& t : _triplets)
        h(t.row(), t.col()) += t.value();
    // The solver reads only the lower triangle of h, so the triplets must fill at least that half.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> es(h);
    Eigen::Matrix<double, 6, 1> ev = es.eigenvalues();
    bool negative = false;
    for (int i = 0; i < 6; ++i)
        if (ev[i] < 0.0) {
            ev[i] = 0.0;
            negative = true;
        }
    if (!negative)
        return;
    const Eigen::Matrix<double, 6, 6> p = es.eigenvectors() * ev.asDiagonal() * es.eigenvectors().transpose();
    _triplets.clear();
    _triplets.reserve(36);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            _triplets.emplace_back(i, j, p(i, j));
}

} // namespace IGM
