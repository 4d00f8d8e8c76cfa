/*
 * Relaxes three per-vertex fields over a hierarchy of levels, updated in place: a direction cross,
 * a pair of scales and a lattice origin. Directions and origins start at the coarsest level, are
 * swept vertex by vertex as weighted means over the neighbours, and are projected to each vertex's
 * children as the start for the next finer level. The scales are instead set or solved on the
 * finest level and averaged upwards. The directions have to be final before origins are relaxed or
 * adaptive scales solved, and adaptive origins also need the scales.
 */
#include "Velund/optimizer.hh"

#include "Velund/field_math.hh"
#include "Velund/hierarchy.hh"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velcore {

namespace {

constexpr double tiny = 2.938735877055719e-39; // 2^-128
constexpr int sweeps = 6;

// A vertex's cross: its direction q and the direction t = n x q a quarter turn on.
struct CrossPair
{
    Eigen::Vector3d q, t;
};

// A vertex's position lattice: origin o, axes q and t = n x q, spacings along them and their inverses.
struct LatticeFrame
{
    Eigen::Vector3d q, t, o;
    double sx = 0, sy = 0, ix = 0, iy = 0;
};

// Asks for the cache lines of the `bytes` bytes at `address` ahead of their use; changes nothing else.
void prefetch(const void* address, std::size_t bytes = 1)
{
    const char* first = static_cast<const char*>(address);
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(first + offset);
    // A block that starts inside a cache line can end one line beyond the last step: 104 bytes
    // from offset 56 of a line touch three lines, while the steps at 0 and 64 reach only two.
    if (bytes > 1)
        __builtin_prefetch(first + bytes - 1);
}

bool has_weights(const std::vector<Eigen::VectorXd>& weights, int level, Eigen::Index n)
{
    return level < static_cast<int>(weights.size()) && weights[level].size() == n && n > 0;
}

} // namespace

// Runs from the coarsest level down, each level starting from its parents' result, then rebuilds
// the coarser levels from the finished finest one. Updates are made in place, so a vertex sees the
// values its neighbours received earlier in the same sweep.
void relax_orientation_field(Hierarchy& hierarchy, CrossComparison comparison)
{
    const bool in_tangent_plane = comparison == CrossComparison::in_tangent_plane;
    const int levels = hierarchy.level_count();
    for (int l = levels - 1; l >= 0; --l) {
        const Eigen::MatrixXd& N = hierarchy.normals[l];
        Eigen::MatrixXd& O = hierarchy.orientation_field[l];
        const AdjacencyList& adjacency = hierarchy.neighbours[l];
        const bool constrained = has_weights(hierarchy.direction_weights, l, N.cols());
        // Each vertex's cross as the links read it, its direction and the one a quarter turn on, side by
        // side (one place to fetch per neighbour); kept up to date as the sweeps change the field.
        std::vector<CrossPair> crosses(static_cast<std::size_t>(O.cols()));
        for (Eigen::Index i = 0; i < O.cols(); ++i)
            crosses[i] = {O.col(i), Eigen::Vector3d(N.col(i)).cross(Eigen::Vector3d(O.col(i)))};
        for (int sweep = 0; sweep < sweeps; ++sweep)
            for (const std::vector<int>& colour : hierarchy.colour_classes[l])
                for (std::size_t c = 0; c < colour.size(); ++c) {
                    const int i = colour[c];
                    // As in the position sweeps below: the next vertices' data and the neighbours' crosses
                    // are asked for ahead.
                    if (c + 2 < colour.size())
                        prefetch(&adjacency[colour[c + 2]]);
                    if (c + 1 < colour.size()) {
                        prefetch(adjacency[colour[c + 1]].data());
                        prefetch(O.data() + 3 * static_cast<std::size_t>(colour[c + 1]), 3 * sizeof(double));
                        prefetch(N.data() + 3 * static_cast<std::size_t>(colour[c + 1]), 3 * sizeof(double));
                    }
                    for (const Link& link : adjacency[i])
                        prefetch(&crosses[link.id], sizeof(CrossPair));
                    Eigen::Vector3d q = O.col(i);
                    const Eigen::Vector3d n = N.col(i);
                    double s = 0.0;
                    for (const Link& link : adjacency[i]) {
                        if (link.weight == 0)
                            continue;
                        const CrossPair* other = &crosses[link.id];
                        CrossPair turned;
                        if (in_tangent_plane) {
                            // The neighbour's direction is first turned into this vertex's plane,
                            // so its second axis must be recomputed with this normal; the stored t
                            // belongs to the neighbour's own plane.
                            turned.q = turn_into_plane(other->q, N.col(link.id), n);
                            turned.t = n.cross(turned.q);
                            other = &turned;
                        }
                        const auto [a, b] = orientation_match_4_with_tangents(q, n.cross(q), other->q, other->t);
                        // Running weighted mean, s being the weight gathered so far. At the first
                        // link s = 0, so q becomes b and the old direction counts only in choosing
                        // the match; with weights 1 and 3, the second step blends a + 3b.
                        q = a * s + b * link.weight;
                        s += link.weight;
                        q -= n * n.dot(q);
                        const double len = q.norm();
                        if (len > tiny)
                            q /= len;
                    }
                    if (constrained) {
                        const float wc = static_cast<float>(hierarchy.direction_weights[l][i]);
                        if (wc != 0.0f) {
                            const auto [a, b] =
                                orientation_match_4(q, n, hierarchy.direction_constraints[l].col(i), n);
                            q = a * static_cast<double>(1.0f - wc) + b * static_cast<double>(wc);
                            q -= n * n.dot(q);
                            const double len = static_cast<float>(q.norm());
                            if (len > tiny)
                                q /= len;
                        }
                    }
                    // Without a weighted link s stays 0 and the stored direction is kept. Field
                    // and crosses change together, since neighbours read only the copy.
                    if (s > 0) {
                        O.col(i) = q;
                        crosses[i] = {q, n.cross(q)};
                    }
                }
        if (l > 0) {
            const Eigen::MatrixXi& children = hierarchy.children[l - 1];
            const Eigen::MatrixXd& fineN = hierarchy.normals[l - 1];
            Eigen::MatrixXd& fineO = hierarchy.orientation_field[l - 1];
            for (Eigen::Index i = 0; i < O.cols(); ++i)
                for (int k = 0; k < 2; ++k) {
                    const int t = children(k, i);
                    if (t == -1)
                        continue;
                    const Eigen::Vector3d q = O.col(i), nt = fineN.col(t);
                    // Only the part in the child's plane is passed on; its length may be below 1,
                    // for example 0.8 when 0.6 of a unit q lies along nt.
                    fineO.col(t) = q - nt * nt.dot(q);
                }
        }
    }
    // Goes upwards because level l + 1 is computed from the already final level l. This overwrites
    // the coarse results that served above as starting values.
    for (int l = 0; l + 1 < levels; ++l) {
        const Eigen::MatrixXi& children = hierarchy.children[l];
        const Eigen::MatrixXd& O = hierarchy.orientation_field[l];
        const Eigen::MatrixXd& N = hierarchy.normals[l];
        for (Eigen::Index i = 0; i < hierarchy.positions[l + 1].cols(); ++i) {
            const int c1 = children(0, i), c2 = children(1, i);
            Eigen::Vector3d q;
            if (c2 == -1)
                q = O.col(c1);
            else {
                // The two crosses are matched before adding, as directions a quarter or half turn
                // apart describe the same cross and could otherwise cancel, such as q and -q.
                const auto [a, b] = orientation_match_4(O.col(c1), N.col(c1), O.col(c2), N.col(c2));
                q = a + b;
            }
            const Eigen::Vector3d n = hierarchy.normals[l + 1].col(i);
            q -= n * n.dot(q);
            const double len2 = q.squaredNorm();
            if (len2 > tiny)
                q /= std::sqrt(len2);
            hierarchy.orientation_field[l + 1].col(i) = q;
        }
    }
}

// With adaptive set, minimises the squared distance to clamped initial scales plus, per triangle
// side, the squared misfit between r's scales and p's scales times a predicted ratio. The normal
// equations of that sum form A, with vertex i's two unknowns at 2i and 2i + 1. Otherwise each
// scale is 1. Both ways end with the coarser levels filled.
void solve_scale_field(Hierarchy& hierarchy, const Eigen::VectorXd& size_factors, int adaptive)
{
    const int levels = hierarchy.level_count();
    if (levels == 0)
        return;
    const Eigen::Index n = hierarchy.positions[0].cols();
    Eigen::MatrixXd& S0 = hierarchy.scale_field[0];
    if (!adaptive) {
        S0.setOnes(2, n);
    } else {
        const double h = hierarchy.target_edge_length;
        Eigen::VectorXd initial(2 * n);
        for (Eigen::Index i = 0; i < n; ++i) {
            // Keeps the start between 0.75 and 1: with h = 2, size factors 1, 1.8 and 5 give 0.75,
            // 0.9 and 1.
            const double k = std::min(1.0, std::max(size_factors[i] / h, 0.75));
            initial[2 * i] = initial[2 * i + 1] = k;
        }
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(static_cast<size_t>(2 * n + 36 * hierarchy.triangles.cols()));
        // The unit diagonal is the pull towards the initial scales; it makes A positive definite
        // even where vertices have no triangle.
        for (Eigen::Index u = 0; u < 2 * n; ++u)
            entries.emplace_back(static_cast<int>(u), static_cast<int>(u), 1.0);
        const Eigen::MatrixXd& V = hierarchy.positions[0];
        const Eigen::MatrixXd& N = hierarchy.normals[0];
        const Eigen::MatrixXd& O = hierarchy.orientation_field[0];
        const Eigen::MatrixXd& G = hierarchy.scale_gradient[0];
        const Eigen::MatrixXi& F = hierarchy.triangles;
        for (Eigen::Index f = 0; f < F.cols(); ++f)
            for (int k = 0; k < 3; ++k) {
                const int p = F(k, f), r = F((k + 1) % 3, f);
                const Eigen::Vector3d d = V.col(r) - V.col(p);
                const Eigen::Vector3d qa = O.col(p), na = N.col(p);
                const Eigen::Vector3d ta = na.cross(qa);
                const auto [ka, kb] = orientation_match_index_4(qa, na, O.col(r), N.col(r));
                // An odd number of quarter turns exchanges the two axes of a cross, so when the
                // parities differ p's first scale is tied to r's second.
                int bx = 2 * r, by = 2 * r + 1;
                if ((ka % 2) != (kb % 2))
                    std::swap(bx, by);
                const int ax = 2 * p, ay = 2 * p + 1;
                // First-order estimate of r's scale relative to p's: a gradient of 0.5 over 0.2
                // along ta gives 1.1. The clamp keeps the ratio positive and bounded on long
                // sides, where 0.5 over 10 would give 6 and is cut to 3.
                const double K = std::clamp(G(0, p) * d.dot(ta) + 1.0, 0.3, 3.0);
                const double L = std::clamp(G(1, p) * d.dot(qa) + 1.0, 0.3, 3.0);
                // The eight entries expand (x_bx - K x_ax)^2 and (x_by - L x_ay)^2: with K = 1.1
                // the diagonals gain 1 and 1.21 and the two off-diagonals -1.1 each.
                entries.emplace_back(bx, bx, 1.0);
                entries.emplace_back(ax, ax, K * K);
                entries.emplace_back(by, by, 1.0);
                entries.emplace_back(ay, ay, L * L);
                entries.emplace_back(ax, bx, -K);
                entries.emplace_back(bx, ax, -K);
                entries.emplace_back(ay, by, -L);
                entries.emplace_back(by, ay, -L);
            }
        Eigen::SparseMatrix<double> A(2 * n, 2 * n);
        A.setFromTriplets(entries.begin(), entries.end());
        Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> cholesky;
        cholesky.compute(A);
        Eigen::VectorXd x;
        if (cholesky.info() == Eigen::Success)
            x = cholesky.solve(initial);
        // A failed factorization or a non-finite solution keeps the initial scales.
        if (cholesky.info() != Eigen::Success || x.size() != 2 * n || !x.allFinite())
            x = initial;
        S0.resize(2, n);
        for (Eigen::Index i = 0; i < n; ++i)
            S0.col(i) = Eigen::Vector2d(x[2 * i], x[2 * i + 1]);
    }
    carry_scale_field_up(hierarchy);
}

// Each coarse scale is the row-wise mean of its children's, 0.8 and 1 giving 0.9, or a copy for a
// single child. Levels are filled in rising order, since each reads the one below.
void carry_scale_field_up(Hierarchy& hierarchy)
{
    for (int l = 0; l + 1 < hierarchy.level_count(); ++l) {
        const Eigen::MatrixXi& children = hierarchy.children[l];
        Eigen::MatrixXd& coarse = hierarchy.scale_field[l + 1];
        const Eigen::MatrixXd& fine = hierarchy.scale_field[l];
        coarse.resize(2, children.cols());
        for (Eigen::Index i = 0; i < children.cols(); ++i) {
            const int c1 = children(0, i), c2 = children(1, i);
            coarse.col(i) = c2 == -1 ? Eigen::Vector2d(fine.col(c1)) : Eigen::Vector2d((fine.col(c1) + fine.col(c2)) / 2);
        }
    }
}

// Coarse to fine like the orientation sweeps, but with no pass back up: coarser levels keep the
// origins of their own sweeps. Directions and scales are only read.
void relax_position_field(Hierarchy& hierarchy, int adaptive)
{
    const int levels = hierarchy.level_count();
    const double h = hierarchy.target_edge_length;
    for (int l = levels - 1; l >= 0; --l) {
        const Eigen::MatrixXd& V = hierarchy.positions[l];
        const Eigen::MatrixXd& N = hierarchy.normals[l];
        const Eigen::MatrixXd& O = hierarchy.orientation_field[l];
        const Eigen::MatrixXd& S = hierarchy.scale_field[l];
        Eigen::MatrixXd& P = hierarchy.position_field[l];
        const AdjacencyList& adjacency = hierarchy.neighbours[l];
        const bool constrained = has_weights(hierarchy.position_weights, l, V.cols());
        auto axis = [&](int i) {
            Eigen::Vector3d q = O.col(i);
            const double len = q.norm();
            if (len > 0)
                q /= len;
            return q;
        };
        auto spacing = [&](int i, int row) { return adaptive ? h * S(row, i) : h; };
        // What a link reads of each vertex, side by side: the lattice's axes and spacings do not change
        // over the sweeps, its origin is kept up to date with the field.
        std::vector<LatticeFrame> frames(static_cast<std::size_t>(V.cols()));
        for (int i = 0; i < static_cast<int>(V.cols()); ++i) {
            LatticeFrame& f = frames[i];
            f.q = axis(i);
            f.t = Eigen::Vector3d(N.col(i)).cross(f.q);
            f.o = P.col(i);
            f.sx = spacing(i, 0);
            f.sy = spacing(i, 1);
            f.ix = 1.0 / f.sx;
            f.iy = 1.0 / f.sy;
        }
        // The tangent middle point of each link, which depends on the positions and normals only.
        std::vector<std::size_t> first_link(static_cast<std::size_t>(V.cols()) + 1, 0);
        // Running totals place each vertex's links in one flat array: with 3, 2 and 4 links the
        // starts are 0, 3 and 5 and the total is 9.
        for (int i = 0; i < static_cast<int>(V.cols()); ++i)
            first_link[i + 1] = first_link[i] + adjacency[i].size();
        std::vector<Eigen::Vector3d> middles(first_link.back());
        for (int i = 0; i < static_cast<int>(V.cols()); ++i)
            for (std::size_t k = 0; k < adjacency[i].size(); ++k) {
                const Link& link = adjacency[i][k];
                // Links of weight 0 keep their slot unset so that index k still fits the adjacency
                // list; the sweeps skip them before reading it.
                if (link.weight != 0)
                    middles[first_link[i] + k] = tangent_middle_point(V.col(i), N.col(i), V.col(link.id), N.col(link.id));
            }
        for (int sweep = 0; sweep < sweeps; ++sweep)
            for (const std::vector<int>& colour : hierarchy.colour_classes[l])
                for (std::size_t c = 0; c < colour.size(); ++c) {
                    const int i = colour[c];
                    // The vertices of a colour lie scattered over the arrays: what the next ones and this
                    // one's neighbours read is asked for ahead, so that the fetches overlap.
                    if (c + 2 < colour.size()) {
                        prefetch(&adjacency[colour[c + 2]]);
                        prefetch(&first_link[colour[c + 2]]);
                    }
                    if (c + 1 < colour.size()) {
                        prefetch(adjacency[colour[c + 1]].data());
                        prefetch(middles.data() + first_link[colour[c + 1]]);
                        prefetch(&frames[colour[c + 1]], sizeof(LatticeFrame));
                    }
                    for (const Link& link : adjacency[i])
                        prefetch(&frames[link.id], sizeof(LatticeFrame));
                    const Eigen::Vector3d v = V.col(i), n = N.col(i);
                    const LatticeFrame& own = frames[i];
                    const Eigen::Vector3d& q = own.q;
                    const double sx = own.sx, sy = own.sy;
                    Eigen::Vector3d o = own.o;
                    double s = 0.0;
                    const std::vector<Link>& links = adjacency[i];
                    for (std::size_t k = 0; k < links.size(); ++k) {
                        const Link& link = links[k];
                        if (link.weight == 0)
                            continue;
                        const LatticeFrame& other = frames[link.id];
                        const auto [a, b] = position_match_4_at(middles[first_link[i] + k], q, own.t, o, other.q, other.t,
                                                                other.o, sx, sy, own.ix, own.iy, other.sx, other.sy,
                                                                other.ix, other.iy);
                        // As with the directions, a weighted mean built link by link: with s = 2
                        // and weight 1 it is (2a + b) / 3, and at the first link b alone.
                        o = s * a + link.weight * b;
                        if (s + link.weight > tiny)
                            o /= s + link.weight;
                        s += link.weight;
                        o -= n * n.dot(o - v);
                    }
                    if (constrained) {
                        const float wc = static_cast<float>(hierarchy.position_weights[l][i]);
                        if (wc != 0.0f) {
                            const Eigen::Vector3d c = hierarchy.position_constraints[l].col(i);
                            const Eigen::Vector3d dc = hierarchy.direction_constraints[l].col(i);
                            Eigen::Vector3d d = c - o;
                            // The part along dc is dropped, so the constraint pulls only across
                            // that direction and the origin may slide along it; this needs dc of
                            // unit length. From (0, 0, 0) towards c = (2, 1, 0) with dc = (1, 0,
                            // 0) and weight 0.5, o moves to (0, 0.5, 0) before the projection
                            // below.
                            d -= dc * dc.dot(d);
                            o += hierarchy.position_weights[l][i] * d;
                            o -= n * n.dot(o - v);
                        }
                    }
                    if (s > 0) {
                        P.col(i) = lattice_round(o, q, n, v, sx, sy, 1.0 / sx, 1.0 / sy);
                        // Later vertices read origins from frames, not from P, so both have to
                        // change together.
                        frames[i].o = P.col(i);
                    }
                }
        if (l > 0) {
            const Eigen::MatrixXi& children = hierarchy.children[l - 1];
            const Eigen::MatrixXd& fineV = hierarchy.positions[l - 1];
            const Eigen::MatrixXd& fineN = hierarchy.normals[l - 1];
            Eigen::MatrixXd& fineP = hierarchy.position_field[l - 1];
            for (Eigen::Index i = 0; i < P.cols(); ++i)
                for (int k = 0; k < 2; ++k) {
                    const int t = children(k, i);
                    if (t == -1)
                        continue;
                    const Eigen::Vector3d o = P.col(i), nt = fineN.col(t);
                    // Projects the parent's origin onto the tangent plane through the child's own
                    // position, giving the finer level's sweeps their start.
                    fineP.col(t) = o - nt * nt.dot(o - fineV.col(t));
                }
        }
    }
}

} // namespace velcore
