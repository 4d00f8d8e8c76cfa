// The quantization problem base and the even quantization problem of type 10.
#include "Verrix/IGM/Rounding/QuantizationProblem.hh"

#include "Verrix/Progress/Context.hh"

#include <Eigen/SparseCore>

namespace IGM {

using Kind = TAVIS::NConstraintInterface::ConstraintType;

QuantizationProblem::~QuantizationProblem() = default;

// The constraint count grows with every call, so the returned reference holds only until the next
// add_row, which may move the vector's storage. Finish filling one row before adding another.
// variable_number must already be final, since it sizes the row.
TAVIS::LinearConstraint& QuantizationProblem::add_row(double _b, Kind _type)
{
    constraints.emplace_back(_type);
    TAVIS::LinearConstraint& row = constraints.back();
    row.set_variable_count(variable_number);
    row.constant() = _b;
    return row;
}

void QuantizationProblem::initial_point(double* _x)
{
    for (size_t i = 0; i < start_point.size(); ++i)
        _x[i] = start_point[i];
}

double QuantizationProblem::value(const double* _x)
{
    double sum = 0.0;
    for (size_t i = 0; i < targets.size(); ++i) {
        const double d = _x[i] - targets[i];
        // Dividing by the target makes a miss cost more on short edges: off by 0.5, target 0.5
        // costs 0.25 / 0.6 = 0.42, but target 10 only 0.25 / 10.1 = 0.025. The 0.1 keeps a target
        // of 0 from dividing by zero.
        sum += d * d / (targets[i] + 0.1);
    }
    return sum;
}

void QuantizationProblem::gradient(const double* _x, double* _g)
{
    // A derived problem may have more variables than targets; their entries must be zeroed too,
    // because the loop below writes only the targets' part.
    for (int i = 0; i < variable_count(); ++i)
        _g[i] = 0.0;
    for (size_t i = 0; i < targets.size(); ++i)
        _g[i] = 2.0 * (_x[i] - targets[i]) / (targets[i] + 0.1);
}

// The objective is quadratic, so the point is not needed. The even problem inherits this
// unchanged, as its linear flag term has no second derivative.
void QuantizationProblem::hessian(const double* /*_x*/, SMatrixNP& _h)
{
    const int n = variable_count();
    _h.resize(n, n);
    _h.setZero();
    std::vector<Eigen::Triplet<double>> triplets;
    for (size_t i = 0; i < targets.size(); ++i)
        triplets.emplace_back(int(i), int(i), 2.0 / (targets[i] + 0.1));
    _h.setFromTriplets(triplets.begin(), triplets.end());
}

void QuantizationProblem::store_solution(const double* _x)
{
    Progress::checkpoint();
    solution.resize(std::size_t(variable_count()));
    // Adding 0.5 first absorbs solver noise: 2.9999 becomes 3, where plain truncation would give
    // 2.
    for (int i = 0; i < variable_count(); ++i)
        solution[std::size_t(i)] = int(_x[i] + 0.5);
}

void QuantizationProblem::setup()
{
    // Set before any row is added, because add_row sizes each row by it.
    variable_number = int(targets.size());
    integer_variables.clear();
    for (int i = 0; i < variable_number; ++i)
        integer_variables.push_back({i, 1});
    constraints.clear();
    add_min_length_rows();
    add_patch_rows();
    set_initial_point();
}

void QuantizationProblem::add_min_length_rows()
{
    for (size_t i = 0; i < targets.size(); ++i)
        add_row(-1.0, Kind::GREATER_EQUAL).coefficients().coeffRef(Eigen::Index(i)) = 1.0;
}

void QuantizationProblem::add_chain_rows()
{
    for (const std::vector<std::int64_t>& chain : chains) {
        TAVIS::LinearConstraint& row = add_row(-1.0, Kind::GREATER_EQUAL);
        for (std::int64_t v : chain)
            row.coefficients().coeffRef(Eigen::Index(v)) = 1.0;
    }
}

void QuantizationProblem::add_nonnegative_rows()
{
    for (size_t i = 0; i < targets.size(); ++i)
        add_row(0.0, Kind::GREATER_EQUAL).coefficients().coeffRef(Eigen::Index(i)) = 1.0;
}

void QuantizationProblem::set_initial_point()
{
    Progress::checkpoint();
    if (initial_values.size() != targets.size())
        return;
    start_point.assign(std::size_t(variable_count()), 0.0);
    for (size_t i = 0; i < initial_values.size(); ++i)
        start_point[i] = double(initial_values[i]);
}

void QuantizationProblem::add_patch_rows()
{
    for (const PatchRecord& p : patches)
        for (int a : {0, 1}) {
            const std::vector<std::int64_t>& one = p[std::size_t(a)];
            const std::vector<std::int64_t>& other = p[std::size_t(a + 2)];
            // Such a pair would only state x - x = 0.
            if (one.size() == 1 && other.size() == 1 && one.front() == other.front())
                continue;
            TAVIS::LinearConstraint& row = add_row(0.0, Kind::EQUAL);
            // Coefficients accumulate so that repeats count: sides {3, 3} and {5} give 2 x3 - x5 =
            // 0, and a variable on both sides cancels out.
            for (std::int64_t v : one)
                row.coefficients().coeffRef(Eigen::Index(v)) += 1.0;
            for (std::int64_t v : other)
                row.coefficients().coeffRef(Eigen::Index(v)) -= 1.0;
        }
}

double EvenQuantizationProblem::value(const double* _x)
{
    double sum = QuantizationProblem::value(_x);
    double flags = 0.0;
    for (std::int64_t v = imbalance_range.first; v < imbalance_range.second; ++v)
        flags += _x[v];
    return sum + even_quantization * flags;
}

void EvenQuantizationProblem::gradient(const double* _x, double* _g)
{
    // The base call overwrites the whole of _g, so the flag weights must be added after it.
    QuantizationProblem::gradient(_x, _g);
    for (std::int64_t v = imbalance_range.first; v < imbalance_range.second; ++v)
        _g[v] += even_quantization;
}

void EvenQuantizationProblem::setup()
{
    const std::int64_t n = std::int64_t(targets.size()), P = std::int64_t(patches.size());
    // Nine extra variables per patch: one half perimeter, four sides, four flags. With n = 10 and
    // P = 2, edges are 0 to 9, half perimeters 10 to 11, sides 12 to 19 and flags 20 to 27. The
    // ranges are half-open.
    variable_number = int(n + 9 * P);
    half_perimeter_range = {n, n + P};
    side_range = {n + P, n + 5 * P};
    imbalance_range = {n + 5 * P, n + 9 * P};
    integer_variables.clear();
    for (std::int64_t v = 0; v < n + 5 * P; ++v)
        integer_variables.push_back({int(v), 1});
    for (std::int64_t v = n + 5 * P; v < n + 9 * P; ++v)
        integer_variables.push_back({int(v), 2});
    constraints.clear();
    const auto h = [&](std::int64_t _p) { return Eigen::Index(n + _p); };
    const auto a = [&](std::int64_t _p, int _i) { return Eigen::Index(n + P + 4 * _p + _i); };
    const auto u = [&](std::int64_t _p, int _i) { return Eigen::Index(n + 5 * P + 4 * _p + _i); };
    for (std::int64_t p = 0; p < P; ++p) {
        TAVIS::LinearConstraint& row = add_row(0.0, Kind::EQUAL);
        for (const std::vector<std::int64_t>& side : patches[std::size_t(p)])
            for (std::int64_t v : side)
                row.coefficients().coeffRef(Eigen::Index(v)) = 1.0;
        // Perimeter - 2h = 0 with h an integer admits only even perimeters; a perimeter of 7 would
        // need h = 3.5.
        row.coefficients().coeffRef(h(p)) = -2.0;
    }
    // Unlike the base setup, single edges may shrink to 0; only each chain must keep a total of at
    // least 1.
    add_nonnegative_rows();
    add_chain_rows();
    for (std::int64_t p = 0; p < P; ++p)
        for (int i = 0; i < 4; ++i) {
            TAVIS::LinearConstraint& row = add_row(0.0, Kind::EQUAL);
            for (std::int64_t v : patches[std::size_t(p)][std::size_t(i)])
                row.coefficients().coeffRef(Eigen::Index(v)) = 1.0;
            // Ties the side variable to the sum of its edges, so the rows below can work on sides
            // alone.
            row.coefficients().coeffRef(a(p, i)) = -1.0;
        }
    const double s = 1.0 / imbalance_scale;
    for (std::int64_t p = 0; p < P; ++p)
        for (int i = 0; i < 4; ++i) {
            // Flag i must be 1 once sides i and i+1 together exceed the other two. Sides 5, 3, 4,
            // 2 give (8 - 6) / 1000 = 0.002 at the default scale, which forces u0 to 1. As a flag
            // is at most 1, the excess cannot pass imbalance_scale.
            TAVIS::LinearConstraint& row = add_row(0.0, Kind::LESS_EQUAL);
            row.coefficients().coeffRef(a(p, i)) += s;
            row.coefficients().coeffRef(a(p, (i + 1) % 4)) += s;
            row.coefficients().coeffRef(a(p, (i + 2) % 4)) -= s;
            row.coefficients().coeffRef(a(p, (i + 3) % 4)) -= s;
            row.coefficients().coeffRef(u(p, i)) = -1.0;
        }
    for (std::int64_t p = 0; p < P; ++p) {
        // At most one flag per patch. Sides 6, 3, 4, 3 would need both u0 (9 against 7) and u3 (9
        // against 7), so they are ruled out.
        TAVIS::LinearConstraint& row = add_row(-1.0, Kind::LESS_EQUAL);
        for (int i = 0; i < 4; ++i)
            row.coefficients().coeffRef(u(p, i)) = 1.0;
    }
    for (std::int64_t p = 0; p < P; ++p)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // u_j <= a_i for every pair: a raised flag requires all four sides to be at least
                // 1, so a patch with a side of length 0 must balance both ways.
                TAVIS::LinearConstraint& row = add_row(0.0, Kind::LESS_EQUAL);
                row.coefficients().coeffRef(u(p, j)) = 1.0;
                row.coefficients().coeffRef(a(p, i)) = -1.0;
            }
    set_initial_point();
}

void EvenQuantizationProblem::set_initial_point()
{
    Progress::checkpoint();
    if (initial_values.size() != targets.size())
        return;
    const std::int64_t n = std::int64_t(targets.size()), P = std::int64_t(patches.size());
    start_point.clear();
    start_point.assign(std::size_t(variable_count()), 0.0);
    // Edge values go in first, since the side sums below read them back from start_point.
    for (std::int64_t e = 0; e < n; ++e)
        start_point[std::size_t(e)] = double(initial_values[std::size_t(e)]);
    for (std::int64_t p = 0; p < P; ++p) {
        int perimeter = 0;
        for (int i = 0; i < 4; ++i) {
            int side = 0;
            for (std::int64_t v : patches[std::size_t(p)][std::size_t(i)])
                side += int(start_point[std::size_t(v)]);
            start_point[std::size_t(n + P + 4 * p + i)] = double(side);
            perimeter += side;
        }
        // For an even perimeter this meets the perimeter row exactly, 8 giving 4; integer division
        // rounds an odd one down.
        start_point[std::size_t(n + p)] = double(perimeter / 2);
    }
}

} // namespace IGM
