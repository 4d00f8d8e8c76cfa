// The symbolic UV of a point as two sparse rows over the unknowns of a parametrization problem: the u row
// and the v row, each with a pending sign. Unknown pair k is the unknowns 2k (u) and 2k + 1 (v).
// Quarter turns are counter-clockwise, one turn taking (U, V) to (-V, U).
#pragma once

#include <Eigen/SparseCore>

namespace IGM {

class UVLinearForm
{
public:
    using Row = Eigen::SparseVector<double>;

    // Two empty rows of dimension `_n`, both signs +1.
    explicit UVLinearForm(int _n);

    // Adds `_weight` times the pending sign to the u row at 2 pair and to the v row at 2 pair + 1.
    // IGM::Error 1 for a negative pair.
    void add_vertex(int _pair, double _weight);
    // Applies `_k` quarter turns (reduced modulo 4): each swaps the rows and negates the new u row's sign.
    void rotate(int _k);
    // Multiplies each row whose pending sign is -1 by -1; both signs become +1.
    void apply_signs();

    const Row& u_row() const { return u_; }
    const Row& v_row() const { return v_; }
    int u_sign() const { return su_; }
    int v_sign() const { return sv_; }

private:
    Row u_, v_;
    int su_ = 1, sv_ = 1;
};

} // namespace IGM
