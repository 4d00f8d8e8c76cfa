// Small mesh factories, an OFF reader and the field pipeline driver shared by the Velund tests.
#pragma once

#include "Velund/field_math.hh"
#include "Velund/optimizer.hh"
#include "Velund/solver.hh"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velund_test {

// One column per vertex and per triangle, with zero-based vertex indices in F. run_fields hands
// both matrices to the solver as they are, so the factories must keep this layout.
struct Mesh
{
    Eigen::MatrixXd V; // 3 x n
    Eigen::MatrixXi F; // 3 x m
};

inline Mesh from_lists(const std::vector<Eigen::Vector3d>& v, const std::vector<Eigen::Vector3i>& f)
{
    Mesh m;
    m.V.resize(3, static_cast<Eigen::Index>(v.size()));
    m.F.resize(3, static_cast<Eigen::Index>(f.size()));
    for (size_t i = 0; i < v.size(); ++i)
        m.V.col(static_cast<Eigen::Index>(i)) = v[i];
    for (size_t i = 0; i < f.size(); ++i)
        m.F.col(static_cast<Eigen::Index>(i)) = f[i];
    return m;
}

// Reads an OFF file (or COFF, whose vertex colours are skipped), fanning polygons into triangles.
inline Mesh read_off(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string header;
    in >> header;
    // A file that could not be opened leaves header empty, so it is rejected here as well.
    if (header != "OFF" && header != "COFF")
        throw std::runtime_error("not an OFF file: " + path.string());
    int nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    std::vector<Eigen::Vector3d> v(static_cast<size_t>(nv));
    for (auto& p : v) {
        in >> p.x() >> p.y() >> p.z();
        if (header == "COFF") {
            std::string colour;
            std::getline(in, colour);
        }
    }
    std::vector<Eigen::Vector3i> f;
    for (int i = 0; i < nf; ++i) {
        int k = 0;
        in >> k;
        std::vector<int> idx(static_cast<size_t>(k));
        for (int& x : idx)
            in >> x;
        // Drops whatever follows the indices, such as a face colour, so that the next read starts
        // at the next face's corner count.
        std::string rest;
        std::getline(in, rest);
        // All triangles share corner 0: k = 5 gives (0, 1, 2), (0, 2, 3) and (0, 3, 4), while k
        // below 3 gives none.
        for (int j = 1; j + 1 < k; ++j)
            f.emplace_back(idx[0], idx[static_cast<size_t>(j)], idx[static_cast<size_t>(j + 1)]);
    }
    // One check is enough because a failed read leaves the stream failed; later faces then keep k
    // = 0 and add nothing.
    if (!in)
        throw std::runtime_error("bad OFF file: " + path.string());
    return from_lists(v, f);
}

// Unit icosahedron subdivided `levels` times and projected onto the sphere.
inline Mesh icosphere(int levels)
{
    // Golden ratio: with it the twelve points below are the corners of a regular icosahedron, at
    // distance sqrt(1 + t * t), about 1.902, until normalised.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Eigen::Vector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<Eigen::Vector3i> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                      {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                      {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                      {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (auto& p : v)
        p.normalize();
    for (int l = 0; l < levels; ++l) {
        // Starts empty at each level, since splitting replaces all edges. The first level turns 20
        // faces and 12 vertices into 80 and 42, one new vertex for each of the 30 edges.
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            // The sorted pair gives both triangles at an edge the same key, though they run along
            // it in opposite directions; otherwise the sphere would come apart there. minmax
            // returns references to a and b, which outlive key.
            const auto key = std::minmax(a, b);
            const auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            v.push_back(((v[static_cast<size_t>(a)] + v[static_cast<size_t>(b)]) / 2).normalized());
            return mid[key] = static_cast<int>(v.size()) - 1;
        };
        std::vector<Eigen::Vector3i> next;
        for (const auto& tri : f) {
            const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
            next.emplace_back(tri[0], a, c);
            next.emplace_back(tri[1], b, a);
            next.emplace_back(tri[2], c, b);
            next.emplace_back(a, b, c);
        }
        f.swap(next);
    }
    return from_lists(v, f);
}

// Torus with radii R > r, n segments around the main ring and m around the tube.
inline Mesh torus(int n, int m, double R = 1.0, double r = 0.4)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    const double pi = 3.141592653589793;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double a = 2 * pi * i / n, b = 2 * pi * j / m;
            v.emplace_back((R + r * std::cos(b)) * std::cos(a), (R + r * std::cos(b)) * std::sin(a), r * std::sin(b));
        }
    // Wraps both indices so that the last ring and segment join the first: with n = 8 and m = 4,
    // id(8, 1) is 1. The surface is closed, with n * m vertices and 2 * n * m triangles.
    auto id = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            f.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            f.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return from_lists(v, f);
}

// One 1-to-4 split of every triangle (edge midpoints shared between neighbours).
inline Mesh subdivided(const Mesh& in)
{
    // Input vertices keep their indices and midpoints are appended after them. Midpoints stay on
    // the flat triangles, so the shape does not change, unlike in icosphere.
    std::vector<Eigen::Vector3d> v;
    for (int i = 0; i < in.V.cols(); ++i)
        v.push_back(in.V.col(i));
    std::map<std::pair<int, int>, int> middle;
    const auto midpoint = [&](int a, int b) {
        // v.size() is the right index only because the push follows at once when the key is new;
        // for a known edge try_emplace leaves the stored index alone.
        const auto [it, added] = middle.try_emplace({std::min(a, b), std::max(a, b)}, static_cast<int>(v.size()));
        if (added)
            v.push_back((in.V.col(a) + in.V.col(b)) / 2);
        return it->second;
    };
    std::vector<Eigen::Vector3i> f;
    for (int t = 0; t < in.F.cols(); ++t) {
        const int a = in.F(0, t), b = in.F(1, t), c = in.F(2, t);
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        f.emplace_back(a, ab, ca);
        f.emplace_back(ab, b, bc);
        f.emplace_back(ca, bc, c);
        f.emplace_back(ab, bc, ca);
    }
    return from_lists(v, f);
}

// Flat n x n grid of squares in the z = 0 plane, each split along its diagonal.
inline Mesh grid(int n, double size = 1.0)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    // Row by row, to match id below. n must be at least 1 because it divides the coordinates;
    // grid(6) has 49 vertices and 72 triangles.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            v.emplace_back(size * i / n, size * j / n, 0);
    auto id = [&](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            f.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            f.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return from_lists(v, f);
}

struct PipelineOptions
{
    int target_faces = 500;
    int preserve_sharp = 0;
    int preserve_boundary = 0;
    int adaptive_scale = 0;
    int minimum_cost_flow = 0;
};

// Mesh set-up and the field steps in the order the engine front end runs them.
inline void run_fields(velcore::Solver& solver, const Mesh& mesh, const PipelineOptions& options,
                       const std::vector<RTK::FieldConstraint>& constraints = {})
{
    solver.vertices = mesh.V;
    solver.faces = mesh.F;
    solver.preserve_sharp = options.preserve_sharp;
    solver.preserve_boundary = options.preserve_boundary;
    solver.adaptive_scale = options.adaptive_scale;
    solver.minimum_cost_flow = options.minimum_cost_flow;
    solver.normalize_to_unit_box();
    solver.initialize_for_face_count(options.target_faces);
    solver.set_up_constraints(constraints);
    velcore::relax_orientation_field(solver.hierarchy);
    solver.find_orientation_singularities();
    if (solver.adaptive_scale == 1)
        solver.estimate_scale_slopes();
    velcore::solve_scale_field(solver.hierarchy, solver.vertex_density, solver.adaptive_scale);
    // From here the flag reads 1 whatever the caller chose, in step with the 1 passed to the
    // position relaxation. The scale steps above have already used the caller's value, which a
    // test cannot read back from the solver afterwards.
    solver.adaptive_scale = 1;
    velcore::relax_position_field(solver.hierarchy, 1);
    solver.find_position_singularities();
}

// The integer stage up to the flow, with every component changeable.
inline void run_integer_stage(velcore::Solver& solver)
{
    solver.build_edge_graph();
    // Two entries per edge, one for each component of its integer difference, so 10 edges give 20.
    // The size comes from edge_diff, so the edge graph has to be built first.
    solver.allow_change.assign(2 * solver.edge_diff.size(), 1);
    solver.build_integer_constraints();
    solver.solve_integer_flow();
}

// Faces whose rotated edge differences do not sum to zero.
inline int open_faces(const velcore::Solver& solver)
{
    int count = 0;
    for (size_t f = 0; f < solver.face_edge_ids.size(); ++f) {
        // An edge's stored difference is turned by the face's own rotation before summing. For
        // example (1, 0), (0, 1) and (-1, -1) close; integers allow an exact comparison.
        Eigen::Vector2i sum(0, 0);
        for (int k = 0; k < 3; ++k)
            sum += velcore::rotate_int_quarter_turns(solver.edge_diff[static_cast<size_t>(solver.face_edge_ids[f][k])],
                                                     solver.face_edge_rotations[f][k]);
        if (sum != Eigen::Vector2i(0, 0))
            ++count;
    }
    return count;
}

} // namespace velund_test
