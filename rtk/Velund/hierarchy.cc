/*
 * Builds a stack of ever coarser vertex graphs, gives each level a colouring and random starting
 * fields, and carries constraints from the finest level upwards. Initialization alternates between
 * merging vertex pairs and colouring the result, until one vertex is left or the level limit is
 * reached. The parent and children tables written by the merging link neighbouring levels, and the
 * constraint pass later follows children. Since initialization leaves the constraint arrays empty,
 * clear_constraints must size them before level-0 constraints are set and coarsen_constraints is
 * run.
 */
#include "Velund/hierarchy.hh"

#include "Velund/field_math.hh"
#include "Velund/rand15.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace velcore {

namespace {

constexpr double tiny = 2.938735877055719e-39; // 2^-128

// PCG32 with its default state and increment, restarted for every colouring.
class Pcg32
{
public:
    // Advances the linear congruential state and scrambles its old value into 32 bits. The mask on
    // the left shift turns a shift by 32, undefined for this type, into 0 when rot is 0.
    std::uint32_t next()
    {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment_;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<std::uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((~rot + 1u) & 31u));
    }
    std::uint32_t below(std::uint32_t bound)
    {
        // This is 2^32 mod bound, and rejecting smaller draws makes the remainders equally likely.
        // For bound 3 it is 1: dropping r = 0 leaves 2^32 - 1 values, a multiple of 3. The bound
        // must not be 0.
        const std::uint32_t threshold = (~bound + 1u) % bound;
        while (true) {
            const std::uint32_t r = next();
            if (r >= threshold)
                return r % bound;
        }
    }

private:
    std::uint64_t state_ = 0x853c49e6748fea9bULL;
    std::uint64_t increment_ = 0xda3e39cb94b95bdbULL;
};

} // namespace

Hierarchy::Hierarchy()
{
    neighbours.resize(max_levels);
    positions.resize(max_levels);
    normals.resize(max_levels);
    areas.resize(max_levels);
    colour_classes.resize(max_levels);
    parent.resize(max_levels - 1);
    children.resize(max_levels - 1);
    direction_constraints.reserve(max_levels);
    position_constraints.reserve(max_levels);
    direction_weights.reserve(max_levels);
    position_weights.reserve(max_levels);
}

void Hierarchy::initialize(double h, int adaptive)
{
    adaptive_scale = adaptive;
    // A hierarchy built before may have been cut to fewer levels.
    neighbours.resize(max_levels);
    positions.resize(max_levels);
    normals.resize(max_levels);
    areas.resize(max_levels);
    colour_classes.resize(max_levels);
    parent.resize(max_levels - 1);
    children.resize(max_levels - 1);
    colour_graph(0);
    for (int l = 0; l + 1 < max_levels; ++l) {
        downsample_vertices(l);
        colour_graph(l + 1);
        // A single vertex cannot be merged further, so the stack is cut here. If it appears at l =
        // 3, five levels and four parent tables remain. A graph with separate components may never
        // get this far and then keeps max_levels levels.
        if (positions[l + 1].cols() == 1) {
            neighbours.resize(l + 2);
            positions.resize(l + 2);
            normals.resize(l + 2);
            areas.resize(l + 2);
            colour_classes.resize(l + 2);
            parent.resize(l + 1);
            children.resize(l + 1);
            break;
        }
    }
    const size_t levels = positions.size();
    orientation_field.resize(levels);
    position_field.resize(levels);
    scale_field.resize(levels);
    scale_gradient.resize(levels);
    // Constraints of an earlier mesh do not carry over.
    direction_constraints.assign(levels, Eigen::MatrixXd());
    position_constraints.assign(levels, Eigen::MatrixXd());
    direction_weights.assign(levels, Eigen::VectorXd());
    position_weights.assign(levels, Eigen::VectorXd());

    // One generator runs through the levels with three draws per vertex, so the seed, vertex order
    // and draw order together fix the starting fields.
    Rand15 generator(static_cast<std::uint32_t>(random_seed));
    target_edge_length = h;
    const double pi = 3.141592653589793;
    for (size_t l = 0; l < levels; ++l) {
        const Eigen::Index n = positions[l].cols();
        orientation_field[l].resize(3, n);
        position_field[l].resize(3, n);
        scale_field[l].setZero(2, n);
        scale_gradient[l].setZero(2, n);
        for (Eigen::Index j = 0; j < n; ++j) {
            const Eigen::Vector3d nj = normals[l].col(j);
            Eigen::Vector3d s;
            // Builds a tangent frame from the normal, using the larger of x and y so that the
            // divisor is not zero for a unit normal. For n = (0, 0, 1) it gives s = (0, 1, 0) and
            // t = (1, 0, 0). The starting direction is a random angle in this frame, the starting
            // position a random offset of up to h along each axis.
            if (std::abs(nj.x()) > std::abs(nj.y()))
                s = Eigen::Vector3d(nj.z(), 0, -nj.x()) / std::sqrt(nj.x() * nj.x() + nj.z() * nj.z());
            else
                s = Eigen::Vector3d(0, nj.z(), -nj.y()) / std::sqrt(nj.y() * nj.y() + nj.z() * nj.z());
            const Eigen::Vector3d t = s.cross(nj);
            const int r1 = generator.next(), r2 = generator.next(), r3 = generator.next();
            const double a = r1 / 32767.0 * 2.0 * pi;
            orientation_field[l].col(j) = s * std::sin(a) + t * std::cos(a);
            const double u = r2 / 32767.0 * 2.0 - 1.0, w = r3 / 32767.0 * 2.0 - 1.0;
            position_field[l].col(j) = positions[l].col(j) + h * (s * w + t * u);
            if (adaptive) {
                scale_field[l].col(j).setOnes();
                scale_gradient[l].col(j).setZero();
            }
        }
    }
}

// Ranks linked vertex pairs by score, merges them greedily so that a vertex joins at most one
// pair, and copies the rest unchanged. Level l must be complete; colours for level l+1 are made
// separately.
void Hierarchy::downsample_vertices(int l)
{
    const AdjacencyList adjacency = neighbours[l];
    const Eigen::MatrixXd& V = positions[l];
    const Eigen::MatrixXd& N = normals[l];
    const Eigen::VectorXd& A = areas[l];
    const int n = static_cast<int>(V.cols());

    struct Pair
    {
        int i, j;
        double score;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < n; ++i)
        for (const Link& link : adjacency[i]) {
            const int j = link.id;
            // Favours aligned normals and unequal areas: with equal unit normals, areas 1 and 4
            // score 4, while areas 2 and 2 score 1. The score is the same from either end of a
            // link.
            double score = N.col(i).dot(N.col(j)) * std::max(A[i] / A[j], A[j] / A[i]);
            // A NaN would also break the ordering that the sort requires.
            if (std::isnan(score)) // two zero areas: rank such pairs last
                score = -std::numeric_limits<double>::infinity();
            pairs.push_back({i, j, score});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.score > b.score; });

    std::vector<char> matched(n, 0);
    std::vector<std::pair<int, int>> kept;
    for (const Pair& p : pairs)
        if (!matched[p.i] && !matched[p.j]) {
            matched[p.i] = matched[p.j] = 1;
            kept.emplace_back(p.i, p.j);
        }

    // Each merged pair saves one vertex: 7 vertices with 3 pairs give 4. Pairs take the first
    // coarse indices, then the unmatched vertices follow in ascending order with -1 as second
    // child.
    const int coarse = n - static_cast<int>(kept.size());
    Eigen::MatrixXd& cV = positions[l + 1];
    Eigen::MatrixXd& cN = normals[l + 1];
    Eigen::VectorXd& cA = areas[l + 1];
    cV.resize(3, coarse);
    cN.resize(3, coarse);
    cA.resize(coarse);
    parent[l].resize(n);
    children[l].resize(2, coarse);
    int c = 0;
    for (const auto& [i, j] : kept) {
        const double a = A[i] + A[j];
        if (a > tiny)
            cV.col(c) = (V.col(i) * A[i] + V.col(j) * A[j]) / a;
        else
            cV.col(c) = (V.col(i) + V.col(j)) / 2;
        Eigen::Vector3d nn = N.col(i) * A[i] + N.col(j) * A[j];
        const double len = nn.norm();
        // Opposing normals or zero areas can cancel the sum; the fixed unit vector keeps the
        // tangent frame in initialize well defined.
        cN.col(c) = len > tiny ? Eigen::Vector3d(nn / len) : Eigen::Vector3d(1, 0, 0);
        cA[c] = a;
        children[l].col(c) = Eigen::Vector2i(i, j);
        parent[l][i] = parent[l][j] = c;
        ++c;
    }
    for (int i = 0; i < n; ++i)
        if (!matched[i]) {
            cV.col(c) = V.col(i);
            cN.col(c) = N.col(i);
            cA[c] = A[i];
            children[l].col(c) = Eigen::Vector2i(i, -1);
            parent[l][i] = c;
            ++c;
        }

    AdjacencyList& cAdj = neighbours[l + 1];
    cAdj.assign(coarse, {});
    std::vector<Link> links;
    // Needs the finished parent table, since a link may lead to any coarse vertex. Sorting brings
    // links to the same coarse vertex together so their weights can be added: two links of weight
    // 1 into one merged pair become one of weight 2. The link between the two children would point
    // back to k and is dropped.
    for (int k = 0; k < coarse; ++k) {
        links.clear();
        for (int s = 0; s < 2; ++s) {
            const int child = children[l](s, k);
            if (child == -1)
                continue;
            for (const Link& link : adjacency[child])
                links.push_back({parent[l][link.id], link.weight});
        }
        std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.id < b.id; });
        for (const Link& link : links) {
            if (link.id == k)
                continue;
            if (!cAdj[k].empty() && cAdj[k].back().id == link.id)
                cAdj[k].back().weight += link.weight;
            else
                cAdj[k].push_back(link);
        }
        cAdj[k].shrink_to_fit();
    }
}

// Shuffles the vertices, then gives each the smallest colour not used by its already coloured
// neighbours. Linked vertices therefore end up in different classes. The generator restarts on
// each call, so the same graph yields the same classes.
void Hierarchy::colour_graph(int l)
{
    const AdjacencyList& adjacency = neighbours[l];
    const int n = static_cast<int>(adjacency.size());
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    Pcg32 generator;
    for (int p = n - 1; p >= 1; --p) {
        const int c = static_cast<int>(generator.below(static_cast<std::uint32_t>(p + 1)));
        std::swap(order[p], order[c]);
    }
    std::vector<int> colour(n, -1);
    std::vector<char> used;
    int colours = 0;
    for (int i : order) {
        used.assign(colours, 0);
        for (const Link& link : adjacency[i])
            if (colour[link.id] >= 0)
                used[colour[link.id]] = 1;
        int c = 0;
        while (c < colours && used[c])
            ++c;
        if (c == colours)
            ++colours;
        colour[i] = c;
    }
    colour_classes[l].assign(colours, {});
    for (int i = 0; i < n; ++i)
        colour_classes[l][colour[i]].push_back(i);
}

void Hierarchy::clear_constraints()
{
    const size_t levels = positions.size();
    direction_constraints.resize(levels);
    position_constraints.resize(levels);
    direction_weights.resize(levels);
    position_weights.resize(levels);
    for (size_t l = 0; l < levels; ++l) {
        const Eigen::Index n = positions[l].cols();
        // Arrays that already have the right shape keep their old values; only the weights below
        // are always reset.
        if (direction_constraints[l].rows() != 3 || direction_constraints[l].cols() != n)
            direction_constraints[l].setZero(3, n);
        if (position_constraints[l].rows() != 3 || position_constraints[l].cols() != n)
            position_constraints[l].setZero(3, n);
        direction_weights[l].setZero(n);
        position_weights[l].setZero(n);
    }
}

// Works upwards one level at a time, because each level reads the constraints just written below
// it. A coarse vertex combines both children when both are constrained, takes over the one that
// is, or stays free. The target edge length must not be 0, as its inverse is used.
void Hierarchy::coarsen_constraints()
{
    const int levels = static_cast<int>(positions.size());
    const double s = target_edge_length, inv = 1.0 / s;
    for (int l = 0; l + 1 < levels; ++l) {
        const Eigen::MatrixXd& V = positions[l];
        const Eigen::MatrixXd& N = normals[l];
        const Eigen::MatrixXd& D = direction_constraints[l];
        const Eigen::MatrixXd& P = position_constraints[l];
        for (Eigen::Index c = 0; c < positions[l + 1].cols(); ++c) {
            const int i = children[l](0, c), j = children[l](1, c);
            const Eigen::Vector3d n = normals[l + 1].col(c);

            const double wi = direction_weights[l][i];
            const double wj = j == -1 ? 0.0 : direction_weights[l][j];
            Eigen::Vector3d d = Eigen::Vector3d::Zero();
            double w = 0.0;
            if (wi != 0 && wj != 0) {
                const auto [qi, qj] = orientation_match_4(D.col(i), N.col(i), D.col(j), N.col(j));
                d = wi * qi + wj * qj;
                w = wi + wj;
            } else if (wi != 0) {
                d = D.col(i);
                w = wi;
            } else if (wj != 0) {
                d = D.col(j);
                w = wj;
            }
            if (!d.isZero(0)) {
                // The children's normals differ from the merged one, so the direction is brought
                // back into the coarse tangent plane and rescaled to unit length unless almost
                // nothing is left.
                d -= n * n.dot(d);
                if (d.squaredNorm() > tiny)
                    d.normalize();
            }

            const double ui = position_weights[l][i];
            const double uj = j == -1 ? 0.0 : position_weights[l][j];
            Eigen::Vector3d p = Eigen::Vector3d::Zero();
            double u = 0.0;
            if (ui != 0 && uj != 0) {
                const auto [pi, pj] = position_match_4(V.col(i), N.col(i), D.col(i), P.col(i), V.col(j), N.col(j),
                                                       D.col(j), P.col(j), s, s, inv, inv, s, s, inv, inv);
                p = (ui * pi + uj * pj) / (ui + uj);
                u = ui + uj;
            } else if (ui != 0) {
                p = P.col(i);
                u = ui;
            } else if (uj != 0) {
                p = P.col(j);
                u = uj;
            }
            // Moves the point along the normal into the tangent plane through the coarse vertex:
            // with the vertex at the origin and n = (0, 0, 1), (2, 1, 3) becomes (2, 1, 0).
            if (!p.isZero(0))
                p -= n * (p - positions[l + 1].col(c)).dot(n);

            // Two constrained children sum to 2, which is stored as 1. Weights thus stay 0 or 1,
            // and at the next level both children count equally, however many finer constraints
            // each one holds.
            direction_weights[l + 1][c] = w > 0 ? 1.0 : w;
            position_weights[l + 1][c] = u > 0 ? 1.0 : u;
            direction_constraints[l + 1].col(c) = d;
            position_constraints[l + 1].col(c) = p;
        }
    }
}

} // namespace velcore
