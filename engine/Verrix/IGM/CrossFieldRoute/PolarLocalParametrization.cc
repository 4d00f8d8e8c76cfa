/*
 * Builds an angular picture of the triangle fan at one vertex and reads off where whole-number
 * angles fall in it. The constructor walks the fan and stores raw sectors, and solve() then
 * relaxes them in place with a Newton solve under linear equality rows, two unknowns per sector.
 * The two element structs feed that solve with value, gradient, Hessian and step limit.
 * start_directions runs constructor and solve() in that order, then turns each integer angle it
 * finds into a direction along a halfedge or through a triangle.
 */
#include "Verrix/IGM/CrossFieldRoute/PolarLocalParametrization.hh"

#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/FiniteElementProblem.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Test/Options.hh"

#include <Eigen/Dense>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace IGM {
namespace Polar {

namespace {

// Small against the shape weight of 1.0, so the barrier matters mainly for thin sectors: its slope
// kBarrier / d is 1e-4 at width 1 but 0.01 at width 0.01.
constexpr double kBarrier = 1e-4;

} // namespace

double ParametrizationLogBarrierElement::eval_f(const VecV& _x, const VecC&)
{
    const double d = _x[1] - _x[0];
    // At zero or negative width the logarithm would give infinity or NaN; a huge finite value
    // keeps energies comparable.
    return d > 0.0 ? -kBarrier * std::log(d) : DBL_MAX;
}

void ParametrizationLogBarrierElement::eval_gradient(const VecV& _x, const VecC&, VecV& _g)
{
    const double d = _x[1] - _x[0];
    // The width grows with x1 and shrinks with x0, hence the opposite signs: going downhill moves
    // the start back and the end forward. The width must not be zero here.
    _g << kBarrier / d, -kBarrier / d;
}

void ParametrizationLogBarrierElement::eval_hessian(const VecV& _x, const VecC&, std::vector<Eigen::Triplet<double>>& _h)
{
    const double d = _x[1] - _x[0];
    // The second derivative in the width, spread over both unknowns with signs (+, -, -, +).
    // Moving both ends together costs nothing, so this matrix alone is singular; the shape term's
    // diagonal makes the sum positive definite.
    const double c = kBarrier / (d * d);
    _h.emplace_back(0, 0, c);
    _h.emplace_back(0, 1, -c);
    _h.emplace_back(1, 0, -c);
    _h.emplace_back(1, 1, c);
}

double ParametrizationLogBarrierElement::max_feasible_step(const VecV& _x, const VecV& _dx, const VecC&)
{
    // A step that keeps or widens the sector can never close it, so it has no limit.
    if (_dx[1] - _dx[0] >= 0.0)
        return DBL_MAX;
    // The step length at which the width reaches zero: width 0.5 with _dx = (0.2, -0.3) gives 0.5
    // / 0.5 = 1. At that length the sector is closed, so a usable step must stay below it.
    return (_x[1] - _x[0]) / (_dx[0] - _dx[1]);
}

double ParametrizationShapeElement::eval_f(const VecV& _x, const VecC& _c)
{
    return _c[2] * ((_x[0] - _c[0]) * (_x[0] - _c[0]) + (_x[1] - _c[1]) * (_x[1] - _c[1]));
}

void ParametrizationShapeElement::eval_gradient(const VecV& _x, const VecC& _c, VecV& _g)
{
    _g << 2.0 * _c[2] * (_x[0] - _c[0]), 2.0 * _c[2] * (_x[1] - _c[1]);
}

void ParametrizationShapeElement::eval_hessian(const VecV&, const VecC& _c, std::vector<Eigen::Triplet<double>>& _h)
{
    _h.emplace_back(0, 0, 2.0 * _c[2]);
    _h.emplace_back(1, 1, 2.0 * _c[2]);
}

// A quadratic is finite everywhere, so only the barrier limits the step.
double ParametrizationShapeElement::max_feasible_step(const VecV&, const VecV&, const VecC&) { return DBL_MAX; }

LocalParametrization::LocalParametrization(const FrameField& _field, VH _vertex) : mesh_(&_field.mesh()), vertex_(_vertex)
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    const HH stored = m.halfedge_handle(_vertex);
    if (!stored.is_valid())
        return; // an isolated vertex has no fan
    const int index = round_int(_field.stored_index(_vertex));
    HH e = stored;
    if (!m.face_handle(stored).is_valid()) {
        // Both ends of a boundary fan count: a flat one covers two quarter turns and, starting at
        // 0, holds the three directions 0, 1 and 2.
        direction_count = 3 - index;
        boundary = constrained = true;
        // The stored halfedge has no face, so the fan starts one boundary edge further round, at
        // the outgoing halfedge that does have one.
        e = m.opposite_halfedge_handle(m.prev_halfedge_handle(stored));
    } else {
        direction_count = 4 - index;
        HH d = stored;
        do {
            if (is_feature(m, m.edge_handle(d))) {
                e = d;
                constrained = true;
                break;
            }
            // The opposite halfedge arrives at the vertex and its next one leaves it again, one
            // triangle further on. Without a feature edge the loop comes back to the stored
            // halfedge and e keeps its value.
            d = m.next_halfedge_handle(m.opposite_halfedge_handle(d));
        } while (d != stored);
    }
    // Measuring the edge from the field direction of its own face is what puts field directions at
    // integers: an edge 45 degrees ahead of the field starts at 0.5.
    double start = (_field.halfedge_angle(e) - _field.theta(m.face_handle(e))) * 2.0 / M_PI;
    int rotation = 0;
    HH h = e;
    // The walk normally ends at a boundary or back at e; the guard bounds it if the connectivity
    // never leads back.
    for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
        const double end = start + FrameField::corner_angle(m, m.prev_halfedge_handle(h)) * 2.0 / M_PI;
        const HH o = m.opposite_halfedge_handle(m.prev_halfedge_handle(h));
        // Stored before the boundary test, so the last triangle of a boundary fan is kept, and
        // before the rotation changes, so the first sector has rotation 0.
        sectors.push_back({start, end, h.idx(), o.idx(), rotation});
        if (!m.face_handle(o).is_valid())
            break;
        const double p = _field.edge_pjump(m.edge_handle(o));
        // The jump is stored once per edge, for its even halfedge; crossing by the odd one goes
        // the other way and flips the sign.
        rotation += round_int((o.idx() & 1) ? -p : p);
        // The field's turn across the edge is added here, so raw neighbours may leave a gap or
        // overlap. solve() joins them.
        start = end + _field.edge_rotation(o) * 2.0 / M_PI;
        h = o;
        if (h == e)
            break;
    }
}

bool LocalParametrization::on_feature(int _halfedge) const
{
    const EH e = mesh_->edge_handle(HH(_halfedge));
    return is_feature(*mesh_, e) || mesh_->is_boundary(e);
}

std::vector<std::pair<int, int>> LocalParametrization::constrained_spans() const
{
    std::vector<std::pair<int, int>> spans;
    if (!constrained)
        return spans;
    // Boundary edges count as feature edges, so a boundary fan spans its first to its last sector.
    int s = 0;
    // s remembers the latest sector that starts on such an edge. With five sectors and an inner
    // feature edge after the third, the spans are (0, 2) and (3, 4).
    for (int i = 0; i < int(sectors.size()); ++i) {
        if (on_feature(sectors[size_t(i)].start_halfedge))
            s = i;
        if (on_feature(sectors[size_t(i)].end_halfedge))
            spans.emplace_back(s, i);
    }
    return spans;
}

void LocalParametrization::distribute(std::pair<int, int> _span, double _a, double _b)
{
    const int c = _span.second - _span.first + 1;
    for (int k = 0; k < c; ++k) {
        Sector& s = sectors[size_t(_span.first + k)];
        // Four sectors from 0 to 2 each get width 0.5. One sector's f1 is computed just like the
        // next one's f0, so neighbours meet exactly.
        const double f0 = double(k) / c, f1 = double(k + 1) / c;
        s.start_angle = (1.0 - f0) * _a + f0 * _b;
        s.end_angle = (1.0 - f1) * _a + f1 * _b;
    }
}

void LocalParametrization::solve()
{
    Progress::checkpoint();
    const int n = int(sectors.size());
    if (n == 0)
        return;
    const TriMesh& m = *mesh_;
    const auto feature = [&m](int _h) { return is_feature(m, m.edge_handle(HH(_h))); };
    TAVIS::FiniteElementSet<ParametrizationShapeElement> shape;
    TAVIS::FiniteElementSet<ParametrizationLogBarrierElement> barrier;
    for (int i = 0; i < n; ++i) {
        const Sector& s = sectors[size_t(i)];
        // Sector i owns unknowns 2i (start) and 2i + 1 (end). The raw angles are copied in as
        // shape targets here, before distribute() overwrites them.
        Eigen::Matrix<std::uint64_t, 2, 1> idx(std::uint64_t(2 * i), std::uint64_t(2 * i + 1));
        shape.add_instance(idx, Eigen::Vector3d(s.start_angle, s.end_angle, 1.0));
        barrier.add_instance(idx, Eigen::Matrix<double, 0, 1>());
    }
    TAVIS::FiniteElementProblem problem(unsigned(2 * n));
    problem.add_set(&shape);
    problem.add_set(&barrier);

    // Each row reads "coefficients times x plus the last column equals zero", so column 2n holds
    // the negated right-hand side.
    std::vector<Eigen::Triplet<double>> entries;
    int row = 0;
    for (int i = 0; i + 1 < n; ++i, ++row) {
        entries.emplace_back(row, 2 * i + 1, 1.0);
        entries.emplace_back(row, 2 * i + 2, -1.0);
    }
    for (int i = 0; i < n; ++i) {
        const Sector& s = sectors[size_t(i)];
        // Pins the angle to the integer nearest its raw value: a raw start of 0.9 gives the row x
        // - 1 = 0.
        if (feature(s.start_halfedge)) {
            entries.emplace_back(row, 2 * i, 1.0);
            entries.emplace_back(row++, 2 * n, -double(round_int(s.start_angle)));
        }
        if (feature(s.end_halfedge)) {
            entries.emplace_back(row, 2 * i + 1, 1.0);
            entries.emplace_back(row++, 2 * n, -double(round_int(s.end_angle)));
        }
    }
    // Without a fixed edge the fan may still turn as a whole, but its last end must lie exactly
    // direction_count beyond its first start.
    if (!constrained) {
        entries.emplace_back(row, 2 * n - 1, 1.0);
        entries.emplace_back(row, 0, -1.0);
        entries.emplace_back(row++, 2 * n, -double(direction_count));
    }
    Eigen::SparseMatrix<double> rows(row, 2 * n + 1);
    rows.setFromTriplets(entries.begin(), entries.end());

    // The start values spread each span evenly, so all its sectors are open whenever its end lies
    // above its start, even if a raw sector was closed.
    const std::vector<Sector> raw = sectors;
    if (constrained) {
        for (const auto& span : constrained_spans())
            distribute(span, raw[size_t(span.first)].start_angle, raw[size_t(span.second)].end_angle);
    } else {
        distribute({0, n - 1}, raw[0].start_angle, raw[0].start_angle + direction_count);
    }
    for (int i = 0; i < n; ++i) {
        problem.x()[size_t(2 * i)] = sectors[size_t(i)].start_angle;
        problem.x()[size_t(2 * i + 1)] = sectors[size_t(i)].end_angle;
    }
    // When the rows fix every unknown (a single sector between two feature edges) there is nothing to
    // optimize: the constrained solver would be left with no free variable, so the rows are solved directly.
    Eigen::MatrixXd coefficients = Eigen::MatrixXd(rows).leftCols(2 * n);
    const Eigen::VectorXd constants = -Eigen::MatrixXd(rows).col(2 * n);
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(coefficients);
    if (row > 0 && lu.rank() == 2 * n) {
        // There can be more rows than unknowns: two sectors between three feature edges give five
        // rows for four unknowns. QR solves these in the least-squares sense.
        const Eigen::VectorXd x = coefficients.colPivHouseholderQr().solve(constants);
        for (int i = 0; i < 2 * n; ++i)
            problem.x()[size_t(i)] = x[i];
    } else {
        TAVIS::NewtonSolver newton(1e-6, 1e-9, 200, 0.2, 0.6);
        newton.solve(&problem, rows);
    }
    for (int i = 0; i < n; ++i) {
        sectors[size_t(i)].start_angle = problem.x()[size_t(2 * i)];
        sectors[size_t(i)].end_angle = problem.x()[size_t(2 * i + 1)];
    }
    // Removes what the solver left between neighbours, so that both hold the identical number and
    // no integer can slip through a gap in start_directions.
    for (int i = 0; i + 1 < n; ++i) {
        const double mean = (sectors[size_t(i)].end_angle + sectors[size_t(i + 1)].start_angle) / 2.0;
        sectors[size_t(i)].end_angle = mean;
        sectors[size_t(i + 1)].start_angle = mean;
    }
    if (constrained) {
        // Runs after the averaging, so both sides of an inner feature edge round the same value.
        // The exact integers let start_directions compare with ==.
        for (Sector& s : sectors) {
            if (feature(s.start_halfedge))
                s.start_angle = round_int(s.start_angle);
            if (feature(s.end_halfedge))
                s.end_angle = round_int(s.end_angle);
        }
    } else {
        // Averages the closing edge as seen from both ends: start 0.10 and end 4.12 with four
        // directions give w = 0.11 and an end of 4.11.
        const double w = ((sectors.back().end_angle - direction_count) + sectors.front().start_angle) / 2.0;
        sectors.front().start_angle = w;
        sectors.back().end_angle = w + direction_count;
    }
}

} // namespace Polar

// Looks at direction_count consecutive integers, finds the sector holding each and records a
// direction. A second pass moves directions lying close to an edge onto it, unless another
// direction already runs there.
std::vector<DiscreteMotorcycleTracer::StartDirection> DiscreteMotorcycleTracer::start_directions(VH _v)
{
    Progress::checkpoint();
    Polar::LocalParametrization polar(field_, _v);
    polar.solve();
    const double tolerance = Options::fft_motorcycle_start_snap_tolerance;
    std::vector<StartDirection> starts;
    struct Snap
    {
        size_t start;
        bool end_side;
        double distance;
    };
    std::vector<Snap> snaps;
    const std::vector<Polar::Sector>& sectors = polar.sectors;
    if (sectors.empty())
        return starts;
    // For a closed fan starting at 0.3 with four directions this tries 1, 2, 3 and 4, which covers
    // the turn up to 4.3 once.
    const int k0 = int(std::ceil(sectors[0].start_angle));
    size_t s = 0;
    for (int k = k0; k < k0 + polar.direction_count; ++k) {
        const auto contains = [&](size_t _i) {
            const Polar::Sector& x = sectors[_i];
            // Sectors are half-open so an integer on a shared edge belongs to one sector only. The
            // last boundary sector has no successor, so it must include its end or the direction
            // along that edge would be lost.
            if (polar.boundary && _i + 1 == sectors.size())
                return x.start_angle <= k && k <= x.end_angle;
            return x.start_angle <= k && k < x.end_angle;
        };
        size_t i = s;
        while (i < sectors.size() && !contains(i))
            ++i;
        if (i == sectors.size())
            continue;
        // Angles grow along the fan, so the next integer can be searched from this sector on.
        s = i;
        const Polar::Sector& x = sectors[i];
        StartDirection d;
        // Angles run on through the fan while labels belong to a face: angle 3 in a sector with
        // rotation 2 is label 5 before reduction.
        d.label = label_mod4(k + x.rotation);
        if (double(k) == x.start_angle) {
            d.halfedge = x.start_halfedge;
        } else if (double(k) == x.end_angle) {
            // Reached only in the last sector of a boundary fan, the one sector that includes its
            // end.
            d.halfedge = x.end_halfedge;
        } else {
            d.kind = 1;
            d.halfedge = x.start_halfedge;
            // The fraction of the sector's angle, not of the opposite edge's length: a sector from
            // 0.4 to 1.2 gives 0.75 for k = 1.
            d.t = (k - x.start_angle) / (x.end_angle - x.start_angle);
            // starts.size() is the index this direction gets when it is pushed below. A narrow
            // sector can record a snap for both sides.
            if (std::fabs(x.start_angle - k) <= tolerance)
                snaps.push_back({starts.size(), false, std::fabs(x.start_angle - k)});
            if (std::fabs(x.end_angle - k) <= tolerance)
                snaps.push_back({starts.size(), true, std::fabs(x.end_angle - k)});
        }
        starts.push_back(d);
    }
    if (tolerance <= 0.0)
        return starts;
    // The closest direction gets first claim on an edge; equal distances keep their order around
    // the fan.
    std::stable_sort(snaps.begin(), snaps.end(), [](const Snap& _a, const Snap& _b) { return _a.distance < _b.distance; });
    const TriMesh& m = *mesh_;
    const auto travelled = [&starts](int _h) {
        return std::any_of(starts.begin(), starts.end(), [_h](const StartDirection& _d) { return _d.kind == 0 && _d.halfedge == _h; });
    };
    for (const Snap& snap : snaps) {
        StartDirection& d = starts[snap.start];
        // Already moved by its nearer side.
        if (d.kind == 0)
            continue;
        if (!snap.end_side) {
            if (!travelled(d.halfedge))
                d.kind = 0;
        } else {
            // The end edge as seen leaving the vertex lies in the neighbouring face, so the label
            // is carried across it. The start edge lies in the same face and needs no change.
            const HH g = m.opposite_halfedge_handle(m.prev_halfedge_handle(HH(d.halfedge)));
            if (!travelled(g.idx())) {
                d.kind = 0;
                d.halfedge = g.idx();
                d.label = label_mod4(d.label + label_jump(g));
            }
        }
    }
    return starts;
}

} // namespace IGM
