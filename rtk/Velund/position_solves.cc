/*
 * Turns integer edge differences into one 3D point per group of input vertices and writes that
 * point back to the group's vertices on level 0. Both solves build their grouping from the edges
 * of difference (0, 0), so they need the same edge arrays. optimize_positions_sharp comes first:
 * it links sharp groups into chains, respaces them and leaves tangents in the curve map.
 * optimize_positions_fixed then starts from the sharp vertices' position_field, uses the tangents
 * to decide which unknowns are pinned, and solves for two offsets per group.
 */
#include "Velund/position_solves.hh"

#include "Velund/disjoint_sets.hh"
#include "Velund/field_math.hh"
#include "Velund/normal_equations.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace velcore {

namespace {

// Relative weight that pulls each free unknown towards its current value (see NormalEquations).
constexpr double regularization = 1e-9;

// Groups of vertices joined by edges of difference (0, 0).
DisjointSets group_vertices(int vertex_count, const EdgePairs& edge_vertices, const EdgePairs& edge_diff)
{
    DisjointSets groups(vertex_count);
    for (std::size_t e = 0; e < edge_diff.size(); ++e)
        if (edge_diff[e] == Vector2i(0, 0))
            groups.merge(edge_vertices[e].x(), edge_vertices[e].y());
    groups.number_components();
    return groups;
}

// A zero vector comes back unchanged instead of as NaN; for a curve tangent that zero later means
// that the point is pinned.
Vector3d normalized_if_positive(const Vector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Vector3d(v / length) : v;
}

// Points at arc lengths k L / (m - 1) along the polyline a, L its length (end points kept).
std::vector<Vector3d> evenly_spaced(const std::vector<Vector3d>& a)
{
    const int m = static_cast<int>(a.size());
    std::vector<double> arc(m, 0.0); // arc length at each polyline point
    for (int k = 1; k < m; ++k)
        arc[k] = arc[k - 1] + (a[k] - a[k - 1]).norm();
    std::vector<Vector3d> b(a);
    int segment = 0;
    for (int k = 1; k < m - 1; ++k) {
        // With arc = {0, 1, 4}, m = 3 and k = 1, s is 1 * 4 / 2 = 2; segment moves on to 1 and u =
        // (2 - 1) / 3, a third of the way along the second piece.
        const double s = k * arc[m - 1] / (m - 1);
        // s grows with k, so segment only has to move forward; the bound m - 2 keeps segment + 1
        // inside the polyline even if rounding puts s past the last arc length.
        while (segment < m - 2 && arc[segment + 1] < s)
            ++segment;
        const double length = arc[segment + 1] - arc[segment];
        const double u = length > 0.0 ? (s - arc[segment]) / length : 0.0;
        b[k] = a[segment] + (a[segment + 1] - a[segment]) * u;
    }
    return b;
}

} // namespace

void optimize_positions_sharp(Hierarchy& hierarchy, const EdgePairs& edge_vertices, const EdgePairs& edge_diff,
                              const std::vector<int>& sharp_halfedges, const std::set<int>& sharp_vertices,
                              CurveMap& curves)
{
    const Eigen::MatrixXi& F = hierarchy.triangles;
    Eigen::MatrixXd& O = hierarchy.position_field[0];
    const int vertex_count = static_cast<int>(hierarchy.positions[0].cols());
    DisjointSets groups = group_vertices(vertex_count, edge_vertices, edge_diff);
    const auto group = [&groups](int v) { return groups.component_id[v]; };

    // Unordered pairs of group ids, smaller first, joined by a side flagged 1. Both ends may lie
    // in one group; such a pair yields no link below.
    std::set<std::pair<int, int>> sharp_pairs;
    std::map<int, std::set<int>> sharp_neighbours;
    for (int h = 0; h < static_cast<int>(sharp_halfedges.size()) && h < 3 * F.cols(); ++h) {
        if (sharp_halfedges[h] == 0)
            continue;
        // Side h belongs to triangle h / 3 and starts at corner h % 3: h = 7 is the side of
        // triangle 2 from corner 1 to corner 2.
        const int a = F(h % 3, h / 3), b = F((h + 1) % 3, h / 3);
        if (sharp_halfedges[h] == 1)
            sharp_pairs.insert({std::min(group(a), group(b)), std::max(group(a), group(b))});
        // Any non-zero flag counts here, while only flag 1 makes a pair above. The entry is
        // directed, from the side's start to its end.
        sharp_neighbours[a].insert(b);
    }

    std::map<int, int> sharp_number; // group -> sharp number
    for (int v : sharp_vertices)
        if (!sharp_number.count(group(v))) {
            const int next = static_cast<int>(sharp_number.size());
            sharp_number[group(v)] = next;
        }
    const int sharp_count = static_cast<int>(sharp_number.size());

    // The order within a group matters, because front() later supplies the group's point on its
    // chain. Vertices whose neighbour count differs from 2 come first, then those with exactly 2,
    // then sharp vertices that start no side, and the remaining vertices last.
    std::vector<std::vector<int>> members(sharp_count);
    for (bool two : {false, true})
        for (const auto& [v, nbrs] : sharp_neighbours)
            if ((nbrs.size() == 2) == two) {
                const auto it = sharp_number.find(group(v));
                if (it != sharp_number.end())
                    members[it->second].push_back(v);
            }
    // Ends of sharp sides that start no sharp side themselves (the last vertex of an open boundary
    // curve) belong to their group too; without them such a group would have no point.
    for (int v : sharp_vertices)
        if (!sharp_neighbours.count(v)) {
            const auto it = sharp_number.find(group(v));
            if (it != sharp_number.end())
                members[it->second].push_back(v);
        }
    for (int v = 0; v < vertex_count; ++v)
        if (!sharp_vertices.count(v)) {
            const auto it = sharp_number.find(group(v));
            if (it != sharp_number.end())
                members[it->second].push_back(v);
        }

    std::vector<std::set<int>> links(sharp_count);
    for (std::size_t e = 0; e < edge_vertices.size(); ++e) {
        const int ga = group(edge_vertices[e].x()), gb = group(edge_vertices[e].y());
        if (ga == gb || !sharp_pairs.count({std::min(ga, gb), std::max(ga, gb)}))
            continue;
        // at() relies on both groups being numbered, which holds as long as sharp_vertices
        // contains the ends of the sides flagged 1.
        const int sa = sharp_number.at(ga), sb = sharp_number.at(gb);
        links[sa].insert(sb);
        links[sb].insert(sa);
    }

    // The largest-numbered link of g other than from (-1: none); -1 when there is none.
    const auto next_group = [&links](int g, int from) {
        for (auto it = links[g].rbegin(); it != links[g].rend(); ++it)
            if (*it != from)
                return *it;
        return -1;
    };
    std::vector<char> visited(sharp_count, 0);
    // Walks from start away from 'from'; appends the groups met. Returns true when it ran into a
    // visited group (a closed chain); stops after a group without exactly two links.
    const auto walk = [&](int start, int from, std::vector<int>& out) {
        int previous = from, current = start;
        for (;;) {
            const int next = next_group(current, previous);
            if (next == -1)
                return false;
            if (visited[next])
                return true;
            // Only groups with two links are marked visited; an end or junction stays unmarked so
            // that several chains can stop at it.
            const bool two = links[next].size() == 2;
            if (two)
                visited[next] = 1;
            out.push_back(next);
            if (!two)
                return false;
            previous = current;
            current = next;
        }
    };

    for (int s = 0; s < sharp_count; ++s) {
        if (visited[s] || links[s].size() != 2)
            continue;
        // Marking s before walking lets the walk recognise its own start: round a loop it comes
        // back to s and reports a closed chain.
        visited[s] = 1;
        std::vector<int> chain = {s};
        bool closed = walk(s, -1, chain);
        if (!closed) {
            std::vector<int> back;
            // chain[1] is the neighbour the first walk took, so this walk leaves through the other
            // link. Its result goes reversed in front of s: chain {2, 5} and back {4, 6} give 6,
            // 4, 2, 5.
            closed = walk(s, chain.size() > 1 ? chain[1] : -1, back);
            chain.insert(chain.begin(), back.rbegin(), back.rend());
        }
        if (chain.size() < 3)
            continue;
        // Repeating the first group makes the closing piece part of the arc length, so the spacing
        // runs round the whole loop.
        if (closed)
            chain.push_back(chain.front());
        for (std::size_t k = 0; k + 1 < chain.size(); ++k)
            if (!links[chain[k]].count(chain[k + 1])) {
                std::printf("Non exist!\n");
                throw std::runtime_error("optimizer optimize_positions_sharp error: link do not exist.\n");
            }

        const int m = static_cast<int>(chain.size());
        std::vector<Vector3d> a(m);
        for (int k = 0; k < m; ++k)
            a[k] = members[chain[k]].empty() ? Vector3d::Zero() : Vector3d(O.col(members[chain[k]].front()));
        for (int k = 0; k < m; ++k) {
            // On an open chain an inner group takes the difference of its two neighbours and an
            // end with a single link takes a one-sided difference. A junction that ends an open
            // chain keeps the zero tangent, which pins it in the later solve.
            Vector3d tangent = Vector3d::Zero();
            if (closed)
                tangent = a[(k + 1) % m] - a[(k - 1 + m) % m];
            else if (k > 0 && k < m - 1)
                tangent = a[k + 1] - a[k - 1];
            else if (links[chain[k]].size() == 1)
                tangent = k == 0 ? Vector3d(a[1] - a[0]) : Vector3d(a[m - 1] - a[m - 2]);
            tangent = normalized_if_positive(tangent);
            for (int v : members[chain[k]])
                curves[v] = {a[k], tangent};
        }
        // The end points do not move, so a junction shared by several chains keeps its place
        // whichever chain is handled first.
        const std::vector<Vector3d> b = evenly_spaced(a);
        for (int k = 0; k < m; ++k)
            for (int v : members[chain[k]])
                O.col(v) = b[k];
    }
}

void optimize_positions_fixed(Hierarchy& hierarchy, const EdgePairs& edge_vertices, const EdgePairs& edge_diff,
                              const std::set<int>& sharp_vertices, const CurveMap& curves, int with_scale)
{
    Eigen::MatrixXd& P = hierarchy.positions[0];
    Eigen::MatrixXd& O = hierarchy.position_field[0];
    const Eigen::MatrixXd& N = hierarchy.normals[0];
    const Eigen::MatrixXd& Q = hierarchy.orientation_field[0];
    const Eigen::MatrixXd& S = hierarchy.scale_field[0];
    const double h = hierarchy.target_edge_length;
    const int vertex_count = static_cast<int>(P.cols());
    DisjointSets groups = group_vertices(vertex_count, edge_vertices, edge_diff);
    const int group_count = groups.component_count;
    const std::vector<int>& group = groups.component_id;

    std::vector<Vector3d> point(group_count, Vector3d::Zero());
    std::vector<int> size(group_count, 0);
    for (int v = 0; v < vertex_count; ++v) {
        point[group[v]] += O.col(v);
        ++size[group[v]];
    }
    for (int g = 0; g < group_count; ++g)
        point[g] /= size[g];
    // The representative is the vertex nearest to the mean point, the lowest index on a tie. Its
    // position becomes the origin of the group's unknowns, and its cross and normal give their
    // directions.
    std::vector<int> rep(group_count, -1);
    std::vector<double> best(group_count, 0.0);
    for (int v = 0; v < vertex_count; ++v) {
        const int g = group[v];
        const double d = (Vector3d(P.col(v)) - point[g]).squaredNorm();
        if (rep[g] == -1 || d < best[g]) {
            rep[g] = v;
            best[g] = d;
        }
    }
    // This runs after the search so that a sharp vertex replaces the nearest one; with several in
    // a group the highest index wins. Moving P onto O makes the starting offset zero, so a pinned
    // unknown holds the group at its curve point.
    for (int w : sharp_vertices) {
        if (w < 0 || w >= vertex_count)
            continue;
        point[group[w]] = O.col(w);
        rep[group[w]] = w;
        P.col(w) = O.col(w);
    }

    std::map<std::pair<int, int>, std::pair<Vector3d, int>> pair_targets;
    for (std::size_t e = 0; e < edge_vertices.size(); ++e) {
        const int i = edge_vertices[e].x(), j = edge_vertices[e].y();
        const Vector3d qi = Q.col(i), ni = N.col(i), qj = Q.col(j), nj = N.col(j);
        const auto [ki, kj] = orientation_match_index_4(qi, ni, qj, nj);
        // Quarter turns that bring j's cross in line with i's: ki = 1 and kj = 0 give (0 - 1 + 4)
        // % 4 = 3. The + 4 keeps the remainder from going negative.
        const int r = (kj - ki + 4) % 4;
        const Vector3d x = 0.5 * (qi + rotate_quarter_turns(qj, nj, r));
        const Vector3d y = 0.5 * (ni.cross(qi) + rotate_quarter_turns(nj.cross(qj), nj, r));
        double sx = 1.0, sy = 1.0;
        if (with_scale) {
            // After an odd number of quarter turns j's second scale belongs to i's first axis: r =
            // 1 averages S(0, i) with S(1, j).
            const int jx = r % 2 == 1 ? 1 : 0;
            sx = 0.5 * (S(0, i) + S(jx, j));
            sy = 0.5 * (S(1, i) + S(1 - jx, j));
        }
        // The lattice step is the wanted point of j's group minus that of i's; the two P terms
        // restate it for offsets from the representatives. With unit scales and h = 0.1, a
        // difference of (2, 0) asks for 0.2 along x.
        const Vector3d target = x * (sx * h * edge_diff[e].x()) + y * (sy * h * edge_diff[e].y()) +
                                Vector3d(P.col(rep[group[i]])) - Vector3d(P.col(rep[group[j]]));
        // Edges joining the same ordered pair of groups are averaged into one relation, so a pair
        // crossed by many input edges does not outweigh one crossed by few.
        const auto [entry, created] = pair_targets.try_emplace({group[i], group[j]}, Vector3d::Zero(), 0);
        entry->second.first += target;
        entry->second.second += 1;
    }

    std::vector<Vector3d> d(group_count), t(group_count);
    // Unknown 2g is the offset along d[g] and 2g + 1 the offset along t[g]. There is no third
    // unknown, so any part of the starting offset outside the plane of d and t is dropped.
    std::vector<char> pinned(2 * group_count, 0);
    Eigen::VectorXd values(2 * group_count);
    for (int g = 0; g < group_count; ++g) {
        const int v = rep[g];
        d[g] = Q.col(v);
        const auto curve = curves.find(v);
        if (curve != curves.end()) {
            // Pinning the offset across the curve leaves the point free to slide along the
            // tangent; a zero tangent pins both.
            pinned[2 * g + 1] = 1;
            if (curve->second.second.norm() > 0.0)
                d[g] = curve->second.second;
            else
                pinned[2 * g] = 1;
        }
        t[g] = Vector3d(N.col(v)).cross(d[g]);
        const Vector3d offset = point[g] - Vector3d(P.col(v));
        values[2 * g] = offset.dot(d[g]);
        values[2 * g + 1] = offset.dot(t[g]);
    }

    NormalEquations system(2 * group_count);
    for (const auto& [key, entry] : pair_targets) {
        const int a = key.first, b = key.second;
        const int unknowns[4] = {2 * b, 2 * b + 1, 2 * a, 2 * a + 1};
        // Encodes offset of b minus offset of a = averaged target, hence the negative columns for
        // a.
        const Vector3d columns[4] = {d[b], t[b], -d[a], -t[a]};
        system.add_relation(unknowns, columns, entry.first / entry.second);
    }
    system.apply_pins(pinned, values, NormalEquations::EmptyRows::checked_last_keep_rhs);
    // The relations constrain only differences between points, so a flat patch without pins could
    // shift as a whole; the small pull towards the starting offsets settles where it lies.
    system.regularize(values, regularization);
    // Throwing here leaves position_field as it was, but the positions of sharp vertices have
    // already been moved above.
    if (system.has_nan()) {
        std::printf("Equation has nan!\n");
        throw std::runtime_error("optimizer optimize_positions_fixed error: Equation has nan.\n");
    }
    Eigen::VectorXd solution;
    // After a failed solve the starting offsets stay in use, and a single NaN entry falls back to
    // its own starting offset.
    if (system.solve(solution))
        for (int k = 0; k < 2 * group_count; ++k)
            if (!std::isnan(solution[k]))
                values[k] = solution[k];
    for (int g = 0; g < group_count; ++g)
        point[g] = Vector3d(P.col(rep[g])) + values[2 * g] * d[g] + values[2 * g + 1] * t[g];
    for (int v = 0; v < vertex_count; ++v)
        O.col(v) = point[group[v]];
}

} // namespace velcore
