/*
 * Smooths curves on a triangle mesh by sliding sample points over the surface to lower a bending
 * energy, while the given curve points stay fixed. Each curve is projected onto the mesh, sampled
 * along edge paths and relaxed; then the spacing is halved and the curve resampled and relaxed
 * again, down to the minimum spacing. CurveSmoother carries the samples and their fixed flags
 * between these stages, so sampling has to come first. Within a sweep, samples are moved in groups
 * whose members do not depend on each other, which lets each group run in parallel.
 */
#include "MeshPathUtils/smooth_curve.hh"

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"
#include "MeshPathUtils/mesh_path_tools.hh"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

constexpr int MAX_SEARCH_DIRECTIONS = 16;

using P3 = GePoint3<double>;

P3 to_double(const GePoint3<float>& p) { return P3(p.x, p.y, p.z); }
double distance(const GePoint3<float>& a, const GePoint3<float>& b) { return std::sqrt(double((a - b).length2())); }
GePoint3<float> lerp(const GePoint3<float>& a, const GePoint3<float>& b, double t)
{
    return GePoint3<float>(float(a.x + t * (double(b.x) - a.x)), float(a.y + t * (double(b.y) - a.y)),
                           float(a.z + t * (double(b.z) - a.z)));
}

// Search distance of one sample and its count of moves in a row: the second success doubles the
// step, a failure halves it and clears the count.
struct VertexStep
{
    double step;
    int successes;
};

// _positions and _cvs are parallel arrays, joined by _points and _steps during relaxation. Sample
// 0 is always marked fixed, and relax_sweep relies on that. The mesh is held by reference and must
// outlive the object.
class CurveSmoother
{
public:
    CurveSmoother(const MeshTopology& mesh, int num_search_directions, int max_sweeps)
        : _mesh(mesh), _num_directions(num_search_directions), _max_sweeps(max_sweeps)
    {
    }

    // Joins neighbouring points along mesh edges and sets a sample every `spacing`, counted anew
    // from each given point. The spacing must be greater than zero, or t would not advance. Where
    // a pair has no edge path, no samples are set between its two fixed points.
    void sample_curve_on_surface(const CurvePoints& points, bool closed, double spacing)
    {
        _positions.clear();
        _cvs.clear();
        const int n = int(points.size());
        if (n == 0)
            return;
        append(closest_triangle_interpolant(_mesh, points[0]), true);
        TriangleInterpolant previous_anchor = MeshPathTools::closest_position(_mesh, points[0], 1.0e-4);
        for (int i = 1; i <= (closed ? n : n - 1); ++i) {
            const GePoint3<float>& p = points[i % n];
            const TriangleInterpolant anchor = MeshPathTools::closest_position(_mesh, p, 1.0e-4);
            const MeshPath path = MeshPathTools::edge_path_between(_mesh, previous_anchor, anchor);
            std::vector<GePoint3<float>> polyline;
            polyline.reserve(path.size());
            for (const auto& q : path)
                polyline.push_back(q.position(_mesh));
            double run = 0;
            for (size_t j = 0; j + 1 < polyline.size(); ++j) {
                const double m = distance(polyline[j], polyline[j + 1]);
                double t = 0;
                for (;;) {
                    // run is the length since the last sample and stays below spacing, so rest is
                    // positive whenever it divides. With spacing 1, a first piece of length 2.5
                    // gets samples at t = 0.4 and 0.8 and hands on run = 0.5.
                    const double rest = (1 - t) * m;
                    if (spacing <= run + rest) {
                        const double a = (spacing - run) / rest;
                        const double next_u = t * (1 - a) + a;
                        RTK_CHECK(next_u <= 1.0, "next_u <= 1.0");
                        append(closest_triangle_interpolant(_mesh, lerp(polyline[j], polyline[j + 1], next_u)), false);
                        t = next_u;
                        run = 0;
                    } else {
                        run += rest;
                        break;
                    }
                }
            }
            if (i < n)
                append(closest_triangle_interpolant(_mesh, p), true);
            previous_anchor = anchor;
        }
    }

    void resample_curve(bool closed, double spacing)
    {
        const int n = int(_positions.size());
        std::vector<int> idx;
        for (int i = 0; i < n; ++i)
            if (_cvs[i])
                idx.push_back(i);
        // Index n stands for sample 0 reached again, so the closing stretch is handled like the
        // others; c[n] then holds the length of the whole loop.
        if (closed)
            idx.push_back(n);
        RTK_CHECK(!idx.empty() && idx[0] == 0, "cvs_indices[0] == 0");
        if (idx.empty() || idx[0] != 0)
            return;
        std::vector<GePoint3<float>> q(n);
        for (int i = 0; i < n; ++i)
            q[i] = _positions[i].position(_mesh);
        std::vector<double> c(n + 1, 0.0);
        for (int j = 1; j <= n; ++j)
            c[j] = c[j - 1] + distance(q[j % n], q[j - 1]);

        std::vector<TriangleInterpolant> positions;
        std::vector<char> cvs;
        positions.push_back(_positions[0]);
        cvs.push_back(1);
        for (size_t k = 0; k + 1 < idx.size(); ++k) {
            const int a = idx[k], b = idx[k + 1];
            const double d = c[b] - c[a];
            // The stretch is cut into a whole number of equal pieces: d = 1.0 with spacing 0.3
            // gives m = 3 and new samples at 1/3 and 2/3. A very short stretch gets m = 1 and no
            // new sample.
            const int m = std::max(1, int(std::round(d / spacing)));
            int j = a;
            for (int i = 1; i < m; ++i) {
                const double target_length = c[a] + d * i / m;
                // Targets grow with i, so j only moves forward; the bound b - 1 stops rounding
                // from carrying it past the next fixed sample.
                while (target_length >= c[j + 1] && j < b - 1)
                    ++j;
                RTK_CHECK(j < n, "src_index < num_input");
                RTK_CHECK(c[j] <= target_length && target_length <= c[j + 1],
                          "cumulative_distance[src_index] <= target_length && target_length <= cumulative_distance[src_index+1]");
                const double piece = c[j + 1] - c[j];
                const double t = piece > 0 ? (target_length - c[j]) / piece : 0.0;
                positions.push_back(closest_triangle_interpolant(_mesh, lerp(q[j], q[(j + 1) % n], t)));
                cvs.push_back(0);
            }
            if (!(closed && k + 2 == idx.size())) {
                RTK_CHECK(b < n, "cvs_index_1 < num_input");
                positions.push_back(_positions[std::min(b, n - 1)]);
                cvs.push_back(1);
            }
        }
        _positions = std::move(positions);
        _cvs = std::move(cvs);
    }

    void relax_curve(bool closed, double initial_step)
    {
        const int n = int(_positions.size());
        _points.resize(n);
        for (int i = 0; i < n; ++i)
            _points[i] = _positions[i].position(_mesh);
        if (std::all_of(_cvs.begin(), _cvs.end(), [](char c) { return c != 0; }))
            return;
        _steps.assign(n, VertexStep{initial_step, 0});
        for (int sweep = 0; sweep < _max_sweeps; ++sweep) {
            relax_sweep(closed);
            double largest = 0;
            for (int i = 0; i < n; ++i)
                if (!_cvs[i])
                    largest = std::max(largest, _steps[i].step);
            if (largest < 1.0e-6)
                break;
        }
    }

    CurvePoints points() const
    {
        CurvePoints out;
        out.reserve(_positions.size());
        for (const auto& p : _positions)
            out.push_back(p.position(_mesh));
        return out;
    }

private:
    void append(const TriangleInterpolant& p, bool cv)
    {
        _positions.push_back(p);
        _cvs.push_back(cv ? 1 : 0);
    }

    void relax_sweep(bool closed)
    {
        RTK_CHECK(_num_directions <= MAX_SEARCH_DIRECTIONS, "num_search_directions <= MAX_SEARCH_DIRECTIONS");
        const int k = std::min(_num_directions, MAX_SEARCH_DIRECTIONS);
        _directions.resize(std::max(k, 0));
        for (int i = 0; i < k; ++i) {
            const double angle = 2 * 3.141592653589793 * i / k;
            _directions[i] = {std::cos(angle), std::sin(angle)};
        }
        const int n = int(_positions.size());
        const int limit = closed ? n - 1 : n;
        // Moving sample v reads points v - 2 to v + 2 and writes only v's own entries, so samples
        // three apart can run together. A limit of 7 gives the groups 0, 3, 6, then 1, 4, then 2,
        // 5.
        for (int b = 0; b < 3; ++b) {
            const int count = limit > b ? (limit - b + 2) / 3 : 0;
            tbb::parallel_for(0, count, [&](int j) { relax_vertex(3 * j + b, closed); });
        }
        // Across the seam, samples n - 1 and 1 read each other. With n = 8, samples 7 and 1 would
        // fall into the same group, so the last one is moved alone.
        if (closed && n > 0)
            relax_vertex(n - 1, closed);
    }

    // Tries one step in every direction and takes the candidate with the lowest energy if it beats
    // staying put. Only v moves, so the energy shrinks to w * |x|^2 + g . x, the part of
    // curve_fairness_energy that depends on x; the constant rest cannot change the comparison.
    void relax_vertex(int v, bool closed)
    {
        if (_cvs[v])
            return;
        const int n = int(_positions.size());
        auto q = [&](int i) { return to_double(_points[((i % n) + n) % n]); };
        double w = 0;
        P3 g(0, 0, 0);
        // Expands the squared distance of sample i from the midpoint of its neighbours. The moving
        // point adds 1 to w as the middle and 0.25 as a neighbour, so a sample well inside a curve
        // gets w = 1.5.
        auto add_term = [&](int i) {
            if (i == v) {
                w += 1;
                g -= q(v - 1) + q(v + 1);
            } else if (i == v + 1 || (closed && i == 0 && v == n - 1)) {
                w += 0.25;
                g += q(v + 1) * -1.0 + q(v + 2) * 0.5;
            } else {
                w += 0.25;
                g += q(v - 1) * -1.0 + q(v - 2) * 0.5;
            }
        };
        // The end samples of an open curve have no term of their own, so i stays within 1 to n -
        // 2.
        const int c = closed ? 0 : 1;
        for (int i = std::max(c, v - 1); i <= std::min(v + 1, n - 1 - c); ++i)
            add_term(i);
        if (closed && n > 1) {
            if (v == 0)
                add_term(n - 1);
            if (v == n - 1)
                add_term(0);
        }
        auto energy = [&](const GePoint3<float>& x) {
            const P3 p = to_double(x);
            return w * p.length2() + g.dot(p);
        };
        double best = energy(_points[v]);
        int winner = -1;
        TriangleInterpolant best_position;
        VertexStep& step = _steps[v];
        for (int k = 0; k < int(_directions.size()); ++k) {
            const TriangleInterpolant candidate =
                trace_surface_path(_mesh, _positions[v], _directions[k].first, _directions[k].second, step.step);
            if (!candidate.is_valid())
                continue;
            const double e = energy(candidate.position(_mesh));
            // The test is strict, so a candidate that ends where the sample already is counts as a
            // failure and the step shrinks.
            if (e < best) {
                best = e;
                winner = k;
                best_position = candidate;
            }
        }
        if (winner >= 0) {
            _positions[v] = best_position;
            _points[v] = best_position.position(_mesh);
            if (++step.successes == 2) {
                step.successes = 0;
                step.step *= 2;
            }
        } else {
            step.successes = 0;
            step.step /= 2;
        }
    }

    const MeshTopology& _mesh;
    int _num_directions;
    int _max_sweeps;
    std::vector<TriangleInterpolant> _positions;
    std::vector<char> _cvs;
    std::vector<GePoint3<float>> _points;
    std::vector<VertexStep> _steps;
    std::vector<std::pair<double, double>> _directions;
};

} // namespace

// Sums the squared distance of each point from the midpoint of its neighbours. The open curve (0,
// 0), (1, 1), (2, 0) gives 1; evenly spaced points on a straight line give 0, and so does an open
// curve of fewer than three points.
double curve_fairness_energy(const CurvePoints& points, bool closed)
{
    const int n = int(points.size());
    double e = 0;
    for (int i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
        const P3 a = to_double(points[(i + n - 1) % n]), b = to_double(points[i]), c = to_double(points[(i + 1) % n]);
        e += (b - (a + c) * 0.5).length2();
    }
    return e;
}

CurvePoints project_curve_points(const MeshTopology& mesh, const CurvePoints& points)
{
    CurvePoints projected(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        int face = -1, sub = -1;
        GePoint3<float> normal;
        float uv[2];
        const double d = mesh.find_closest_point(points[i], 1.0e30, face, sub, projected[i], normal, uv);
        RTK_CHECK(d >= 0.0, "mesh.find_closest_point(points[i], 1.0e30, poly_index, sub_index, projected[i], normal, uv) >= 0.0");
        if (d < 0)
            projected[i] = points[i];
    }
    return projected;
}

CurvePoints smooth_curve_points(const MeshTopology& mesh, const CurvePoints& points, bool closed,
                                double initial_spacing, double min_spacing, int num_search_directions, int max_sweeps,
                                std::vector<std::pair<double, double>>* level_energies)
{
    if (mesh.num_faces() == 0 || points.empty())
        return {};
    CurveSmoother smoother(mesh, num_search_directions, max_sweeps);
    double spacing = initial_spacing;
    auto relax = [&]() {
        const double before = level_energies ? curve_fairness_energy(smoother.points(), closed) : 0.0;
        smoother.relax_curve(closed, 0.25 * spacing);
        if (level_energies)
            level_energies->emplace_back(before, curve_fairness_energy(smoother.points(), closed));
    };
    smoother.sample_curve_on_surface(points, closed, spacing);
    relax();
    while (spacing > min_spacing) {
        // Taking the maximum makes the last level land exactly on min_spacing: from 1 down to 0.3
        // the levels are 1, 0.5 and 0.3. min_spacing has to be positive for the refinement to end
        // at a usable spacing.
        spacing = std::max(spacing / 2, min_spacing);
        smoother.resample_curve(closed, spacing);
        relax();
    }
    return smoother.points();
}

// The two int arguments come in the opposite order to those of smooth_curve_points, and a swap
// would still compile. The result has one entry per input curve, in the same order; a curve
// without a closed flag is taken as open.
std::vector<CurvePoints> smooth_curve(const MeshTopology& mesh, const std::vector<CurvePoints>& curves,
                                      const std::vector<bool>& closed, int max_sweeps, int num_search_directions,
                                      double initial_spacing, double min_spacing)
{
    std::vector<CurvePoints> result;
    result.reserve(curves.size());
    for (size_t i = 0; i < curves.size(); ++i) {
        if (mesh.num_faces() == 0) {
            result.emplace_back();
            continue;
        }
        const CurvePoints projected = project_curve_points(mesh, curves[i]);
        result.push_back(smooth_curve_points(mesh, projected, i < closed.size() && closed[i], initial_spacing,
                                             min_spacing, num_search_directions, max_sweeps));
    }
    return result;
}

} // namespace RTK
