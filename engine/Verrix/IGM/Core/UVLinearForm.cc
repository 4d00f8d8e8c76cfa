/*
 * Builds the two rows by adding weighted unknown pairs, turning what has been gathered so far, and
 * folding the pending signs in at the end.
 */
#include "Verrix/IGM/Core/UVLinearForm.hh"

#include "Verrix/IGM/Core/IGMError.hh"

#include <utility>

namespace IGM {

UVLinearForm::UVLinearForm(int _n) : u_(_n), v_(_n) {}

void UVLinearForm::add_vertex(int _pair, double _weight)
{
    if (_pair < 0)
        throw Error(1);
    // The sign enters here and again in apply_signs, so it cancels: with su_ = -1, a weight of 0.5
    // is stored as -0.5 and ends as +0.5.
    u_.coeffRef(2 * _pair) += su_ * _weight;
    v_.coeffRef(2 * _pair + 1) += sv_ * _weight;
}

void UVLinearForm::rotate(int _k)
{
    const int k = ((_k % 4) + 4) % 4;
    for (int i = 0; i < k; ++i) {
        // (U, V) -> (-V, U)
        std::swap(u_, v_);
        std::swap(su_, sv_);
        su_ = -su_;
    }
}

void UVLinearForm::apply_signs()
{
    if (su_ < 0)
        u_ *= -1.0;
    if (sv_ < 0)
        v_ *= -1.0;
    su_ = sv_ = 1;
}

} // namespace IGM
