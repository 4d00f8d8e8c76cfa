// Growth, planar layout and 2D queries of a mesh patch.
//
// Layout: every vertex is predicted from each fan triangle it spans, P = V + G (W - V) + L rot(W - V),
// which in complex numbers is a sum of rotated and scaled copies of its neighbours; the seed face's
// corners are fixed in their best-fitting plane and the other vertices relax (damped Jacobi sweeps)
// toward the solution of all predictions. A layout asked to converge starts from the sweeps' fixed point,
// solved directly (sparse LU): on patches of a few hundred vertices the sweeps alone need thousands of
// passes.
#include "MeshMapping/flatten_mesh.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace RTK {

namespace {

// c . P for the pair c = (a, b): (a X + b Y, a Y - b X).
inline GePoint2d apply_pair(double a, double b, const GePoint2d& p)
{
    return {a * p.x + b * p.y, a * p.y - b * p.x};
}

struct Equation
{
    std::vector<int> neighbour_indices;
    std::vector<double> coefficients; // two per neighbour
    int num_triangles = 0;

    int find(int local) const
    {
        for (int k = 0; k < int(neighbour_indices.size()); ++k)
            if (neighbour_indices[k] == local)
                return k;
        return -1;
    }
    int add(int local)
    {
        const int k = find(local);
        if (k >= 0)
            return k;
        neighbour_indices.push_back(local);
        coefficients.push_back(0.0);
        coefficients.push_back(0.0);
        return int(neighbour_indices.size()) - 1;
    }
};

// The fixed point of the relaxation sweeps, solved directly: for every free row i,
//   D_i P_i - sum_k C_ik P_k + sum_j g_ji (sum_{m != i} C_jm P_m - P_j) = 0,
// with D_i = [[A, B], [-B, A]] and C the rotation-scale matrix [[a, b], [-b, a]] of a pair. Fixed rows go
// to the right-hand side. False when the system is singular.

bool solve_fixed_point(const std::vector<Equation>& equations, const std::vector<std::vector<int>>& back_index,
                       int num_fixed, std::vector<GePoint2d>& coords)
{
    // A block [[p, q], [-q, p]] acting on (x, y) is the complex product (p - i q) (x + i y): the system is
    // solved in complex numbers, one unknown per free vertex.
    using Complex = std::complex<double>;
    const int num_vertices = int(equations.size());
    const int num_free = num_vertices - num_fixed;
    if (num_free <= 0)
        return true;
    std::vector<Eigen::Triplet<Complex>> triplets;
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(num_free);
    int row = 0;
    auto add_block = [&](int col, double p, double q) {
        const Complex c(p, -q);
        if (col < num_fixed) {
            const GePoint2d& x = coords[std::size_t(col)];
            rhs[row] -= c * Complex(x.x, x.y);
            return;
        }
        triplets.emplace_back(row, col - num_fixed, c);
    };
    for (int i = num_fixed; i < num_vertices; ++i, ++row) {
        const Equation& eq = equations[std::size_t(i)];
        double A = 1.0, B = 0.0;
        for (std::size_t k = 0; k < eq.neighbour_indices.size(); ++k) {
            add_block(eq.neighbour_indices[k], -eq.coefficients[2 * k], -eq.coefficients[2 * k + 1]);
            const int back = back_index[std::size_t(i)][k];
            if (back < 0)
                continue;
            const Equation& other = equations[std::size_t(eq.neighbour_indices[k])];
            const double g = other.coefficients[std::size_t(2 * back)];
            const double h = other.coefficients[std::size_t(2 * back + 1)];
            A += g * g;
            B += g * h;
            add_block(eq.neighbour_indices[k], -g, 0.0);
            for (std::size_t m = 0; m < other.neighbour_indices.size(); ++m)
                if (int(m) != back)
                    add_block(other.neighbour_indices[m], g * other.coefficients[2 * m], g * other.coefficients[2 * m + 1]);
        }
        add_block(i, A, B);
    }
    Eigen::SparseMatrix<Complex> matrix(num_free, num_free);
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    Eigen::SparseLU<Eigen::SparseMatrix<Complex>> lu;
    lu.compute(matrix);
    if (lu.info() != Eigen::Success)
        return false;
    const Eigen::VectorXcd x = lu.solve(rhs);
    if (lu.info() != Eigen::Success || !x.allFinite())
        return false;
    for (int r = 0; r < num_free; ++r)
        coords[std::size_t(num_fixed + r)] = GePoint2d(x[r].real(), x[r].imag());
    return true;
}

} // namespace

void MeshFlattener::initialize(const MeshTopology& mesh, int seed_face, int num_rings, int iterations)
{
    _faces.clear();
    _ring_starts.clear();
    _vertices.clear();
    _remapped_faces.clear();
    _face_lookup.clear();
    std::vector<int> poly_remap;
    grow(mesh, num_rings, seed_face, poly_remap);
    flatten(mesh, iterations);
}

void MeshFlattener::increase_neighbourhood(const MeshTopology& mesh, int num_rings, std::vector<int>& poly_remap)
{
    grow(mesh, num_rings, -1, poly_remap);
}

bool MeshFlattener::can_increase_neighbourhood(const MeshTopology& mesh) const
{
    return int(_faces.size()) < mesh.num_faces();
}

void MeshFlattener::grow(const MeshTopology& mesh, int num_rings, int seed_face, std::vector<int>& poly_remap)
{
    if (poly_remap.empty()) {
        poly_remap.assign(std::size_t(mesh.num_faces()), -1);
        for (int i = 0; i < int(_faces.size()); ++i)
            poly_remap[std::size_t(_faces[std::size_t(i)])] = i;
    }
    for (int i = 0; i < int(_faces.size()); ++i)
        RTK_CHECK(poly_remap[std::size_t(_faces[std::size_t(i)])] == i, "poly_remap[poly] == i");

    const int first_new = int(_faces.size());
    int start = _ring_starts.empty() ? 0 : _ring_starts.back();
    for (int r = 0; r < num_rings; ++r) {
        _ring_starts.push_back(int(_faces.size()));
        if (r == 0 && seed_face >= 0) {
            poly_remap[std::size_t(seed_face)] = int(_faces.size());
            _faces.push_back(seed_face);
            continue;
        }
        const int end = int(_faces.size());
        for (int i = start; i < end; ++i) {
            const std::vector<int>& corners = mesh.face(_faces[std::size_t(i)]);
            for (int vertex : corners)
                for (const MeshTopology::NeighbourInfo& entry : mesh.vertex_neighbours(vertex)) {
                    const int f = entry.face;
                    if (f < 0 || poly_remap[std::size_t(f)] >= 0)
                        continue;
                    poly_remap[std::size_t(f)] = int(_faces.size());
                    _faces.push_back(f);
                }
        }
        start = end;
    }

    _face_lookup.clear();
    for (int i = 0; i < int(_faces.size()); ++i)
        _face_lookup.emplace_back(_faces[std::size_t(i)], i);
    std::sort(_face_lookup.begin(), _face_lookup.end());

    _remapped_faces.resize(_faces.size());
    for (int i = first_new; i < int(_faces.size()); ++i) {
        const std::vector<int>& corners = mesh.face(_faces[std::size_t(i)]);
        std::vector<int>& local = _remapped_faces[std::size_t(i)];
        local.clear();
        for (int vertex : corners) {
            auto it = std::find(_vertices.begin(), _vertices.end(), vertex);
            if (it == _vertices.end()) {
                _vertices.push_back(vertex);
                local.push_back(int(_vertices.size()) - 1);
            } else {
                local.push_back(int(it - _vertices.begin()));
            }
        }
    }
}

void MeshFlattener::flatten(const MeshTopology& mesh, int iterations)
{
    const int num_vertices = int(_vertices.size());
    _coords_2d.assign(std::size_t(num_vertices), GePoint2d(0.0, 0.0));
    _valid = false;
    if (_faces.empty())
        return;

    // Seed layout in the seed face's own best-fitting plane.
    const std::vector<int>& seed_local = _remapped_faces[0];
    const int n = int(seed_local.size());
    std::vector<GePoint3<float>> seed_points;
    for (int vertex : mesh.face(_faces[0]))
        seed_points.push_back(mesh.vertex(vertex));
    GePoint3<float> newell, normal, centroid, axis_u, axis_v;
    GeomUtils::polygon_normal(newell, n, seed_points.data());
    double offset = 0.0, plane_residual = 0.0;
    if (GeomUtils::fit_plane(n, seed_points.data(), normal, offset, plane_residual)) {
        if (newell.dot(normal) < 0) {
            RTK_CHECK(false, "false");
            normal = -normal;
        }
    } else {
        // A degenerate seed has no plane: its Newell normal (zero for a collinear seed) stands in.
        normal = newell;
    }
    GeomUtils::orthonormal_basis(normal, axis_u, axis_v);
    GeomUtils::polygon_centroid(centroid, n, seed_points.data());
    for (int i = 0; i < n; ++i) {
        const GePoint3<float> d = seed_points[std::size_t(i)] - centroid;
        _coords_2d[std::size_t(seed_local[std::size_t(i)])] = GePoint2d(double(d.dot(axis_u)), double(d.dot(axis_v)));
    }
    // The fixed rows are the seed's local vertices 0 .. n - 1 (first appearance order).
    const int num_fixed = std::min(n, num_vertices);

    // One equation per local vertex from the fan triangles of every patch face.
    std::vector<Equation> equations(static_cast<std::size_t>(num_vertices));
    for (std::size_t pf = 0; pf < _faces.size(); ++pf) {
        const std::vector<int>& local = _remapped_faces[pf];
        const int g = int(local.size());
        for (int j = 0; j < g; ++j) {
            const int p_index = local[std::size_t(j)];
            RTK_CHECK(p_index >= 0, "index >= 0");
            Equation& eq = equations[std::size_t(p_index)];
            for (int k = 1; k < g; ++k) {
                const int neigh = local[std::size_t((j + k) % g)];
                RTK_CHECK(neigh >= 0, "neigh_index >= 0");
                if (neigh != p_index)
                    eq.add(neigh);
            }
            const GePoint3<float>& P = mesh.vertex(_vertices[std::size_t(p_index)]);
            for (int t = 0; t + 3 <= g; ++t) {
                const int v_index = local[std::size_t((j + 1 + t) % g)];
                const int w_index = local[std::size_t((j + 2 + t) % g)];
                const GePoint3<float>& V = mesh.vertex(_vertices[std::size_t(v_index)]);
                const GePoint3<float>& W = mesh.vertex(_vertices[std::size_t(w_index)]);
                const GePoint3<float> wv = W - V;
                const float len2 = wv.dot(wv);
                const float dot = (P - V).dot(wv);
                double G = 0.0, L = 0.0;
                if (len2 > 0.0f) {
                    G = double(dot) / double(len2);
                    const GePoint3<float> foot = V + wv * float(G);
                    const float h2 = (P - foot).length2();
                    const double H = h2 > 0.0f ? std::sqrt(double(h2)) : 0.0;
                    L = H / std::sqrt(double(len2));
                }
                const int vk = eq.find(v_index);
                const int wk = eq.find(w_index);
                RTK_CHECK(vk >= 0, "neigh_index_0 >= 0");
                RTK_CHECK(wk >= 0, "neigh_index_1 >= 0");
                if (vk < 0 || wk < 0)
                    continue;
                eq.coefficients[std::size_t(2 * vk)] += 1.0 - G;
                eq.coefficients[std::size_t(2 * vk + 1)] += L;
                eq.coefficients[std::size_t(2 * wk)] += G;
                eq.coefficients[std::size_t(2 * wk + 1)] -= L;
                ++eq.num_triangles;
            }
        }
    }
    for (Equation& eq : equations)
        if (eq.num_triangles > 0)
            for (double& c : eq.coefficients)
                c /= double(eq.num_triangles);

    // For row i, the position in each neighbour j's equation of i (symmetric lists).
    std::vector<std::vector<int>> back_index(static_cast<std::size_t>(num_vertices));
    for (int i = num_fixed; i < num_vertices; ++i) {
        const Equation& eq = equations[std::size_t(i)];
        std::vector<int>& back = back_index[std::size_t(i)];
        back.resize(eq.neighbour_indices.size());
        for (std::size_t k = 0; k < eq.neighbour_indices.size(); ++k) {
            back[k] = equations[std::size_t(eq.neighbour_indices[k])].find(i);
            RTK_CHECK(0 <= back[k] && back[k] < int(equations[std::size_t(eq.neighbour_indices[k])].neighbour_indices.size()),
                      "0 <= i0_index && i0_index < size(equation.neighbour_indices)");
        }
    }

    const int limit = iterations >= 0 ? iterations : 10000;
    // Without a sweep count the sweeps run until they converge: their fixed point is solved directly first,
    // and the sweeps then stop as soon as their displacement no longer shrinks (rounding noise) or falls
    // below the threshold. A singular system leaves the plain sweeps from the origin.
    const bool solved = iterations < 0 && solve_fixed_point(equations, back_index, num_fixed, _coords_2d);
    double previous = std::numeric_limits<double>::infinity();
    const double alpha = 0.5;
    std::vector<GePoint2d> candidate(static_cast<std::size_t>(num_vertices));
    RTK_CHECK(num_vertices == int(_coords_2d.size()), "num_vertices == size(coords_2d)");
    // Per sweep, the residual of every equation at the sweep's starting positions; the residual without
    // row i's own contribution is then one subtraction.
    std::vector<GePoint2d> residual(static_cast<std::size_t>(num_vertices));
    for (int sweep = 0; sweep < limit; ++sweep) {
        for (int j = 0; j < num_vertices; ++j) {
            const Equation& eq = equations[std::size_t(j)];
            GePoint2d sum = _coords_2d[std::size_t(j)] * -1.0;
            for (std::size_t k = 0; k < eq.neighbour_indices.size(); ++k)
                sum = sum + apply_pair(eq.coefficients[2 * k], eq.coefficients[2 * k + 1],
                                       _coords_2d[std::size_t(eq.neighbour_indices[k])]);
            residual[std::size_t(j)] = sum;
        }
        for (int i = num_fixed; i < num_vertices; ++i) {
            const Equation& eq = equations[std::size_t(i)];
            // S = the prediction of row i from its neighbours.
            const GePoint2d S = residual[std::size_t(i)] + _coords_2d[std::size_t(i)];
            double A = 1.0, B = 0.0;
            GePoint2d r = S;
            for (std::size_t k = 0; k < eq.neighbour_indices.size(); ++k) {
                const int j = eq.neighbour_indices[k];
                const int back = back_index[std::size_t(i)][k];
                if (back < 0)
                    continue;
                const Equation& other = equations[std::size_t(j)];
                const double g = other.coefficients[std::size_t(2 * back)];
                const double h = other.coefficients[std::size_t(2 * back + 1)];
                const GePoint2d R = residual[std::size_t(j)] - apply_pair(g, h, _coords_2d[std::size_t(i)]);
                A += g * g;
                B += g * h;
                r = r - R * g;
            }
            double out[3] = {0.0, 0.0, 0.0};
            if (GeomUtils::solve_linear_2x2(A, B, r.x, -B, A, r.y, out) == 0)
                candidate[std::size_t(i)] = GePoint2d(out[0], out[1]);
            else
                candidate[std::size_t(i)] = _coords_2d[std::size_t(i)];
        }
        double largest = 0.0;
        for (int i = num_fixed; i < num_vertices; ++i) {
            const GePoint2d old = _coords_2d[std::size_t(i)];
            const GePoint2d next = old * (1.0 - alpha) + candidate[std::size_t(i)] * alpha;
            const GePoint2d d = next - old;
            largest = std::max(largest, std::sqrt(d.dot(d)));
            _coords_2d[std::size_t(i)] = next;
        }
        if (largest < 1e-15 || (solved && largest >= previous))
            break;
        previous = largest;
    }

    _valid = true;
    for (const GePoint2d& c : _coords_2d)
        if (c.x * c.x + c.y * c.y > 10000.0)
            _valid = false;
}

int MeshFlattener::patch_index(int face) const
{
    const auto it = std::lower_bound(_face_lookup.begin(), _face_lookup.end(), std::make_pair(face, -1));
    return it != _face_lookup.end() && it->first == face ? it->second : -1;
}

int MeshFlattener::ring_of_patch_index(int i) const
{
    // _ring_starts is non-decreasing; the ring is the last step that started at or before i.
    int ring = 0;
    for (int r = 0; r < int(_ring_starts.size()); ++r)
        if (_ring_starts[std::size_t(r)] <= i)
            ring = r;
    return ring;
}

bool MeshFlattener::get_triangle_position_2d(const MeshTopology& /*mesh*/, int face, double u, double v,
                                             GePoint2d& out) const
{
    const int ind = patch_index(face);
    if (ind < 0)
        return false;
    const std::vector<int>& local = _remapped_faces[std::size_t(ind)];
    RTK_CHECK(local.size() == 3, "_remapped_faces[ind].size() == 3");
    if (local.size() < 3 || _coords_2d.size() != _vertices.size())
        return false;
    const GePoint2d& c0 = _coords_2d[std::size_t(local[0])];
    const GePoint2d& c1 = _coords_2d[std::size_t(local[1])];
    const GePoint2d& c2 = _coords_2d[std::size_t(local[2])];
    out = c0 * (1.0 - u - v) + c1 * u + c2 * v;
    return true;
}

bool MeshFlattener::find_position_along_segment(const MeshTopology& /*mesh*/, const GePoint2d& start,
                                                const GePoint2d& end, int& face, double& u, double& v) const
{
    if (_coords_2d.size() != _vertices.size())
        return false;
    const GePoint2d D = end - start;
    double best = 0.0;
    bool found = false;
    for (std::size_t pf = 0; pf < _faces.size(); ++pf) {
        const std::vector<int>& local = _remapped_faces[pf];
        if (local.size() != 3)
            continue;
        const GePoint2d c[3] = {_coords_2d[std::size_t(local[0])], _coords_2d[std::size_t(local[1])],
                                _coords_2d[std::size_t(local[2])]};
        // Bounds as fractions with positive denominators, compared by cross-multiplying.
        double entry_num = 0.0, entry_den = 1.0, exit_num = 1.0, exit_den = 1.0;
        bool misses = false;
        for (int e = 0; e < 3 && !misses; ++e) {
            const GePoint2d& P = c[e];
            const GePoint2d& Q = c[(e + 1) % 3];
            const GePoint2d nrm(P.y - Q.y, Q.x - P.x);
            const GePoint2d moved = (P + Q) * 0.5 - nrm * 1e-4;
            const double num = (moved - start).dot(nrm);
            const double den = D.dot(nrm);
            if (den < 0.0) {
                // t <= num / den = (-num) / (-den)
                if (-num * exit_den < exit_num * -den) {
                    exit_num = -num;
                    exit_den = -den;
                }
            } else if (den > 0.0) {
                if (num * entry_den > entry_num * den) {
                    entry_num = num;
                    entry_den = den;
                }
            } else if (num > 0.0) {
                misses = true;
            }
        }
        if (misses || entry_num * exit_den > exit_num * entry_den)
            continue;
        const double exit = exit_num / exit_den;
        if (!(exit > best))
            continue;
        const GePoint2d q = start + D * exit;
        const GePoint2d e1 = c[1] - c[0], e2 = c[2] - c[0], qc = q - c[0];
        const double denom = e1.x * e2.y - e1.y * e2.x;
        if (denom == 0.0)
            continue;
        face = _faces[pf];
        u = (qc.x * e2.y - qc.y * e2.x) / denom;
        v = (e1.x * qc.y - e1.y * qc.x) / denom;
        found = true;
        best = exit;
        if (exit == 1.0)
            return true;
    }
    return found;
}

} // namespace RTK
