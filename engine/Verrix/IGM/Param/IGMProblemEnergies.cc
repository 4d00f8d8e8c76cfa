// The six energy kinds of IGM::IGMProblem: value, gradient and hessian, each one pass over the triangles.
#include "Verrix/IGM/Param/IGMProblem.hh"

#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/Eigenvalues>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace IGM {

namespace {

// Triangles per block of ordered_blocks.
constexpr std::size_t triangle_block = 2048;

// Splits [0, _n) into consecutive blocks of `triangle_block`. `_compute(first, last, out)` writes `_width`
// results per index of its block to out[(i - first) * _width ...]; it runs for several blocks at once on the
// task arena's threads. `_consume(first, last, in)` gets the blocks' results one block after the other in
// increasing order, never two at once. What the consumer sums is therefore summed in the order of one loop
// over [0, _n), and the result has the same bits for any number of threads.
template <class Compute, class Consume>
void ordered_blocks(std::size_t _n, std::size_t _width, const Compute& _compute, const Consume& _consume)
{
    if (_n == 0)
        return;
    // At most `tokens` blocks are between the first stage and the last; blocks are consumed in order, so
    // block k's buffer is free again when block k + tokens starts.
    constexpr std::size_t tokens = 4;
    std::unique_ptr<double[]> buffers(new double[tokens * triangle_block * _width]);
    std::size_t next = 0;
    using Range = std::pair<std::size_t, std::size_t>;
    auto buffer = [&](std::size_t _first) { return buffers.get() + (_first / triangle_block % tokens) * triangle_block * _width; };
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Range>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& _control) {
                                          if (next >= _n) {
                                              _control.stop();
                                              return Range(0, 0);
                                          }
                                          const std::size_t first = next;
                                          next = std::min(_n, first + triangle_block);
                                          return Range(first, next);
                                      }) &
            tbb::make_filter<Range, Range>(tbb::filter_mode::parallel,
                                           [&](Range _r) {
                                               _compute(_r.first, _r.second, buffer(_r.first));
                                               return _r;
                                           }) &
            tbb::make_filter<Range, void>(tbb::filter_mode::serial_in_order,
                                          [&](Range _r) { _consume(_r.first, _r.second, buffer(_r.first)); }));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Common parts

void IGMProblem::add_regularisation(const double* _x, double& _value) const
{
    if (n_unknowns > 1)
        _value += regularisation_weight * (_x[0] * _x[0] + _x[1] * _x[1]);
}

void IGMProblem::add_regularisation_gradient(const double* _x, double* _g) const
{
    if (n_unknowns > 1) {
        _g[0] += 2 * regularisation_weight * _x[0];
        _g[1] += 2 * regularisation_weight * _x[1];
    }
}

void IGMProblem::add_regularisation_triplets(std::vector<Triplet>& _t) const
{
    if (n_unknowns > 1) {
        _t.emplace_back(0, 0, 2 * regularisation_weight);
        _t.emplace_back(1, 1, 2 * regularisation_weight);
    }
}

void IGMProblem::set_from_triplets(SMatrixNP& _h, std::vector<Triplet>& _t) const
{
    _h.resize(n_unknowns, n_unknowns);
    _h.setFromTriplets(_t.begin(), _t.end());
}

// ---------------------------------------------------------------------------------------------------------
// Kind 0: direction alignment

double IGMProblem::value_direction(const double* _x) { return mode < 2 ? value_slack(_x) : value_direction_power(_x); }

void IGMProblem::gradient_direction(const double* _x, double* _g)
{
    if (mode < 2)
        gradient_slack(_x, _g);
    else
        gradient_direction_power(_x, _g);
}

void IGMProblem::hessian_direction(const double* _x, SMatrixNP& _h)
{
    if (mode < 2)
        hessian_slack(_x, _h);
    else
        hessian_direction_power(_x, _h);
}

double IGMProblem::triangle_value_direction(const double* _x, int _t)
{
    const auto& tri = triangles[std::size_t(_t)];
    double value = 0.0;
    for (int c = 0; c < 2; ++c) {
        DirectionTerm& term = direction_terms[2 * std::size_t(_t) + c];
        Vec2 s(0.0, 0.0);
        for (int k = 0; k < 3; ++k)
            s += _x[2 * tri[k] + c] * term.g[k];
        term.projected_gradient = s;
        value += term.area_weight * (term.alpha * std::pow(s[0] - term.inverse_target, mode) +
                                     (1 - term.alpha) * std::pow(s[1], mode));
    }
    return value;
}

double IGMProblem::value_direction_power(const double* _x)
{
    double value = 0.0;
    for (std::size_t t = 0; t < direction_terms.size() / 2; ++t)
        value += triangle_value_direction(_x, int(t));
    add_regularisation(_x, value);
    if (soft_weight > 0.0)
        value += soft_weight * least_squares.value(_x);
    return value;
}

void IGMProblem::gradient_direction_power(const double* _x, double* _g)
{
    std::fill(_g, _g + n_unknowns, 0.0);
    const double p = mode;
    for (std::size_t t = 0; t < direction_terms.size() / 2; ++t) {
        const auto& tri = triangles[t];
        for (int c = 0; c < 2; ++c) {
            DirectionTerm& term = direction_terms[2 * t + c];
            Vec2 s(0.0, 0.0);
            for (int k = 0; k < 3; ++k)
                s += _x[2 * tri[k] + c] * term.g[k];
            term.projected_gradient = s;
            const double d1 = term.alpha * std::pow(s[0] - term.inverse_target, p - 1);
            const double d2 = (1 - term.alpha) * std::pow(s[1], p - 1);
            for (int k = 0; k < 3; ++k)
                _g[2 * tri[k] + c] += p * term.area_weight * (d1 * term.g[k][0] + d2 * term.g[k][1]);
        }
    }
    add_regularisation_gradient(_x, _g);
    if (soft_weight > 0.0)
        least_squares.add_gradient(_x, _g, soft_weight);
}

void IGMProblem::hessian_direction_power(const double* _x, SMatrixNP& _h)
{
    std::vector<Triplet> t;
    t.reserve(18 * triangles.size() + 2); // exact: growth would hold two copies at the peak
    const double p = mode;
    for (std::size_t i = 0; i < direction_terms.size() / 2; ++i) {
        const auto& tri = triangles[i];
        for (int c = 0; c < 2; ++c) {
            DirectionTerm& term = direction_terms[2 * i + c];
            Vec2 s(0.0, 0.0);
            for (int k = 0; k < 3; ++k)
                s += _x[2 * tri[k] + c] * term.g[k];
            term.projected_gradient = s;
            const double h1 = term.alpha * std::pow(s[0] - term.inverse_target, p - 2);
            const double h2 = (1 - term.alpha) * std::pow(s[1], p - 2);
            const double f = p * (p - 1) * term.area_weight;
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    t.emplace_back(2 * tri[j] + c, 2 * tri[k] + c,
                                   f * (term.g[j][0] * term.g[k][0] * h1 + term.g[j][1] * term.g[k][1] * h2));
        }
    }
    add_regularisation_triplets(t);
    if (soft_weight > 0.0)
        least_squares.add_hessian(_x, t, soft_weight);
    set_from_triplets(_h, t);
}

double IGMProblem::value_slack(const double* _x)
{
    double value = 0.0;
    for (int i = slack_start; i < n_unknowns; ++i)
        value += _x[i];
    return value;
}

void IGMProblem::gradient_slack(const double*, double* _g)
{
    std::fill(_g, _g + n_unknowns, 0.0);
    for (int i = slack_start; i < n_unknowns; ++i)
        _g[i] = 1.0;
}

void IGMProblem::hessian_slack(const double*, SMatrixNP& _h)
{
    _h.resize(n_unknowns, n_unknowns);
    _h.setZero();
}

// ---------------------------------------------------------------------------------------------------------
// Kind 3: frame alignment

namespace {

// The shifted Jacobian entries of a frame term with the element table `_t`, and the coefficients in the same
// order (J_uu, J_vu, J_uv, J_vv).
void frame_entries(const std::array<double, 4>& _coefficients, const double _t[6][4], const std::array<int, 3>& _tri,
                   const double* _x, double _j[4], double _c[4])
{
    double* J = _j;
    J[0] = J[1] = J[2] = J[3] = 0.0;
    for (int k = 0; k < 6; ++k) {
        const double y = _x[2 * _tri[k % 3] + k / 3];
        for (int e = 0; e < 4; ++e)
            J[e] += y * _t[k][e];
    }
    J[0] -= 1.0;
    J[3] -= 1.0;
    for (int e = 0; e < 4; ++e)
        _c[e] = _coefficients[std::size_t(e)];
}

} // namespace

// The terms are computed block by block on the task arena's threads and summed in triangle order (the
// same bits for any number of threads).
double IGMProblem::value_frame(const double* _x)
{
    Progress::checkpoint();
    double value = 0.0;
    ordered_blocks(
        frame_terms.size(), 1,
        [&](std::size_t _first, std::size_t _last, double* _out) {
            for (std::size_t t = _first; t < _last; ++t) {
                const FrameTerm& term = frame_terms[t];
                double table[6][4], J[4], c[4];
                term.table(table);
                frame_entries(frame_coefficients_of(t), table, triangles[t], _x, J, c);
                _out[t - _first] = term.area_weight * (c[0] * std::pow(J[0], mode) + c[1] * std::pow(J[1], mode) +
                                                       c[3] * std::pow(J[3], mode) + c[2] * std::pow(J[2], mode));
            }
        },
        [&](std::size_t _first, std::size_t _last, const double* _in) {
            for (std::size_t t = _first; t < _last; ++t)
                value += _in[t - _first];
        });
    add_regularisation(_x, value);
    return value;
}

// Each triangle's six derivatives are computed block by block on the task arena's threads and added into
// the gradient in triangle order (the same bits for any number of threads).
void IGMProblem::gradient_frame(const double* _x, double* _g)
{
    Progress::checkpoint();
    std::fill(_g, _g + n_unknowns, 0.0);
    const double p = mode;
    ordered_blocks(
        frame_terms.size(), 6,
        [&](std::size_t _first, std::size_t _last, double* _out) {
            for (std::size_t t = _first; t < _last; ++t) {
                const FrameTerm& term = frame_terms[t];
                double table[6][4], J[4], c[4], gamma[4];
                term.table(table);
                frame_entries(frame_coefficients_of(t), table, triangles[t], _x, J, c);
                // For the quadratic energy (p = 2) pow(J, 1) is J itself: pow's error is below half a unit
                // in the last place plus a little, and J is representable, so it returns J exactly.
                for (int e = 0; e < 4; ++e)
                    gamma[e] = p * term.area_weight * c[e] * (mode == 2 ? J[e] : std::pow(J[e], p - 1));
                for (int k = 0; k < 6; ++k) {
                    double s = 0.0;
                    for (int e = 0; e < 4; ++e)
                        s += table[k][e] * gamma[e];
                    _out[6 * (t - _first) + std::size_t(k)] = s;
                }
            }
        },
        [&](std::size_t _first, std::size_t _last, const double* _in) {
            for (std::size_t t = _first; t < _last; ++t) {
                const auto& tri = triangles[t];
                const double* s = _in + 6 * (t - _first);
                for (int k = 0; k < 6; ++k)
                    _g[2 * tri[k % 3] + k / 3] += s[k];
            }
        });
    add_regularisation_gradient(_x, _g);
}

void IGMProblem::assemble_frame_hessian(const double* _x, SMatrixNP& _h, bool _lower_only)
{
    Progress::checkpoint();
    // Assembled in place: first the pattern, then the values added into it. The unknowns of a triangle
    // couple pairwise and both unknowns of a corner pair share one column pattern: the rows of columns 2p
    // and 2p + 1 are 2q and 2q + 1 for every pair q of a triangle at p. The pattern comes from the pairs'
    // triangle lists, one column at a time: a list of every triangle's 36 couplings would hold three times
    // the matrix and was the largest transient memory of the relaxed stage.
    auto unknowns = [&](std::size_t _t, int _u[6]) {
        const auto& tri = triangles[_t];
        for (int j = 0; j < 6; ++j)
            _u[j] = 2 * tri[j % 3] + j / 3;
    };
    const int pairs = (n_unknowns + 1) / 2;
    std::vector<int> first(std::size_t(pairs) + 1, 0), incident;
    for (std::size_t i = 0; i < frame_terms.size(); ++i)
        for (int k : triangles[i])
            ++first[std::size_t(k) + 1];
    for (int p = 0; p < pairs; ++p)
        first[p + 1] += first[p];
    incident.resize(std::size_t(first[pairs]));
    {
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < frame_terms.size(); ++i)
            for (int k : triangles[i])
                incident[std::size_t(fill[k]++)] = int(i);
    }
    // The rows of column `_c` in increasing order. Columns are independent: they are laid out on the task
    // arena's threads, each with its own list.
    auto column_rows = [&](int _c, std::vector<int>& _rows) {
        _rows.clear();
        const int p = _c / 2;
        for (int e = first[p]; e < first[p + 1]; ++e)
            for (int q : triangles[std::size_t(incident[std::size_t(e)])]) {
                _rows.push_back(2 * q);
                _rows.push_back(2 * q + 1);
            }
        if (n_unknowns > 1 && _c < 2)
            _rows.push_back(_c); // the regularisation's diagonal entry
        std::sort(_rows.begin(), _rows.end());
        _rows.erase(std::unique(_rows.begin(), _rows.end()), _rows.end());
        if (_lower_only)
            _rows.erase(_rows.begin(), std::lower_bound(_rows.begin(), _rows.end(), _c));
    };
    tbb::enumerable_thread_specific<std::vector<int>> column_lists;
    auto for_columns = [&](auto&& _body) {
        tbb::parallel_for(tbb::blocked_range<int>(0, n_unknowns, 2048), [&](const tbb::blocked_range<int>& _r) {
            std::vector<int>& rows = column_lists.local();
            for (int c = _r.begin(); c != _r.end(); ++c) {
                column_rows(c, rows);
                _body(c, rows);
            }
        });
    };
    _h.resize(n_unknowns, n_unknowns);
    int* outer = _h.outerIndexPtr();
    outer[0] = 0;
    for_columns([&](int _c, const std::vector<int>& _rows) { outer[_c + 1] = int(_rows.size()); });
    for (int c = 0; c < n_unknowns; ++c)
        outer[c + 1] += outer[c];
    const Eigen::Index nonzeros = outer[n_unknowns];
    _h.resizeNonZeros(nonzeros);
    int* inner = _h.innerIndexPtr();
    double* values = _h.valuePtr();
    for_columns([&](int _c, const std::vector<int>& _rows) { std::copy(_rows.begin(), _rows.end(), inner + outer[_c]); });
    column_lists.clear();
    std::fill(values, values + nonzeros, 0.0);
    std::vector<int>().swap(incident);
    auto add = [&](int _row, int _col, double _v) {
        if (_lower_only && _row < _col)
            return;
        const int* first = inner + outer[_col];
        const int* last = inner + outer[_col + 1];
        values[std::lower_bound(first, last, _row) - inner] += _v;
    };

    // Each triangle's 21 couplings are computed block by block on the task arena's threads and added in
    // triangle order (the same bits for any number of threads).
    const double p = mode;
    ordered_blocks(
        frame_terms.size(), 21,
        [&](std::size_t _first, std::size_t _last, double* _out) {
            for (std::size_t i = _first; i < _last; ++i) {
                const FrameTerm& term = frame_terms[i];
                double table[6][4], J[4], c[4], eta[4];
                term.table(table);
                frame_entries(frame_coefficients_of(i), table, triangles[i], _x, J, c);
                for (int e = 0; e < 4; ++e)
                    eta[e] = p * (p - 1) * term.area_weight * c[e] * (mode == 2 ? 1.0 : std::pow(J[e], p - 2));
                double* out = _out + 21 * (i - _first);
                for (int j = 0; j < 6; ++j)
                    for (int k = 0; k <= j; ++k) {
                        double s = 0.0;
                        for (int e = 0; e < 4; ++e)
                            s += table[j][e] * table[k][e] * eta[e];
                        *out++ = s;
                    }
            }
        },
        [&](std::size_t _first, std::size_t _last, const double* _in) {
            for (std::size_t i = _first; i < _last; ++i) {
                const double* in = _in + 21 * (i - _first);
                int u[6];
                unknowns(i, u);
                for (int j = 0; j < 6; ++j)
                    for (int k = 0; k <= j; ++k) {
                        const double s = *in++;
                        add(u[j], u[k], s);
                        if (k != j)
                            add(u[k], u[j], s);
                    }
            }
        });
    if (n_unknowns > 1) {
        add(0, 0, 2 * regularisation_weight);
        add(1, 1, 2 * regularisation_weight);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Kinds 1 and 2: conformality

namespace {

Vec2 conformal_residual(IGMProblem::ConformalTerm& _term, const std::array<int, 3>& _tri, const double* _x)
{
    Vec2 r(0.0, 0.0);
    for (int j = 0; j < 6; ++j)
        r += _x[2 * _tri[j / 2] + j % 2] * _term.m[j];
    _term.residual = r;
    return r;
}

} // namespace

double IGMProblem::value_conformal(const double* _x)
{
    Progress::checkpoint();
    double value = 0.0;
    for (std::size_t t = 0; t < conformal_terms.size(); ++t) {
        const Vec2 r = conformal_residual(conformal_terms[t], triangles[t], _x);
        value += conformal_terms[t].area * (std::pow(r[1], mode) + std::pow(r[0], mode));
    }
    add_regularisation(_x, value);
    return value;
}

void IGMProblem::gradient_conformal(const double* _x, double* _g)
{
    Progress::checkpoint();
    std::fill(_g, _g + n_unknowns, 0.0);
    const double p = mode;
    for (std::size_t t = 0; t < conformal_terms.size(); ++t) {
        ConformalTerm& term = conformal_terms[t];
        const Vec2 r = conformal_residual(term, triangles[t], _x);
        const double da = std::pow(r[0], p - 1), db = std::pow(r[1], p - 1);
        for (int j = 0; j < 6; ++j)
            _g[2 * triangles[t][j / 2] + j % 2] += p * term.area * (da * term.m[j][0] + db * term.m[j][1]);
    }
    add_regularisation_gradient(_x, _g);
}

void IGMProblem::hessian_conformal(const double* _x, SMatrixNP& _h)
{
    Progress::checkpoint();
    std::vector<Triplet> t;
    t.reserve(36 * triangles.size() + 2);
    const double p = mode;
    for (std::size_t i = 0; i < conformal_terms.size(); ++i) {
        ConformalTerm& term = conformal_terms[i];
        const Vec2 r = conformal_residual(term, triangles[i], _x);
        const double ha = std::pow(r[0], p - 2), hb = std::pow(r[1], p - 2);
        const double f = p * (p - 1) * term.area;
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                t.emplace_back(2 * triangles[i][j / 2] + j % 2, 2 * triangles[i][k / 2] + k % 2,
                               f * (term.m[j][0] * term.m[k][0] * ha + term.m[j][1] * term.m[k][1] * hb));
    }
    add_regularisation_triplets(t);
    set_from_triplets(_h, t);
}

// ---------------------------------------------------------------------------------------------------------
// Kinds 4 and 5: symmetric Dirichlet

namespace {

void local_values(const std::array<int, 3>& _tri, const double* _x, double _y[6])
{
    for (int k = 0; k < 3; ++k) {
        _y[2 * k] = _x[2 * _tri[k]];
        _y[2 * k + 1] = _x[2 * _tri[k] + 1];
    }
}

} // namespace

double IGMProblem::value_dirichlet(const double* _x)
{
    Progress::checkpoint();
    double value = 0.0;
    for (std::size_t t = 0; t < reference_corners.size(); ++t) {
        double y[6];
        local_values(triangles[t], _x, y);
        const auto& r = reference_corners[t];
        value += triangle_energy(y[0], y[1], y[2], y[3], y[4], y[5], r[0], r[1], r[2], r[3], r[4], r[5]);
    }
    add_regularisation(_x, value);
    return value;
}

void IGMProblem::gradient_dirichlet(const double* _x, double* _g)
{
    Progress::checkpoint();
    std::fill(_g, _g + n_unknowns, 0.0);
    for (std::size_t t = 0; t < reference_corners.size(); ++t) {
        double y[6], g[6];
        local_values(triangles[t], _x, y);
        const auto& r = reference_corners[t];
        triangle_energy_gradient(y[0], y[1], y[2], y[3], y[4], y[5], r[0], r[1], r[2], r[3], r[4], r[5], g);
        for (int j = 0; j < 6; ++j)
            _g[2 * triangles[t][j / 2] + j % 2] += g[j];
    }
    add_regularisation_gradient(_x, _g);
}

void IGMProblem::hessian_dirichlet(const double* _x, SMatrixNP& _h)
{
    Progress::checkpoint();
    std::vector<Triplet> t;
    t.reserve(36 * triangles.size() + 2);
    for (std::size_t i = 0; i < reference_corners.size(); ++i) {
        double y[6], h[36];
        local_values(triangles[i], _x, y);
        const auto& r = reference_corners[i];
        triangle_energy_hessian(y[0], y[1], y[2], y[3], y[4], y[5], r[0], r[1], r[2], r[3], r[4], r[5], h);
        const Eigen::Matrix<double, 6, 6> m = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(h);
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> es(m);
        const Eigen::Matrix<double, 6, 1> ev = es.eigenvalues().cwiseMax(1e-6);
        const Eigen::Matrix<double, 6, 6> p = es.eigenvectors() * ev.asDiagonal() * es.eigenvectors().transpose();
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                t.emplace_back(2 * triangles[i][j / 2] + j % 2, 2 * triangles[i][k / 2] + k % 2, p(j, k));
    }
    add_regularisation_triplets(t);
    set_from_triplets(_h, t);
}

} // namespace IGM
