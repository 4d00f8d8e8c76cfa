/*
 * Coarsens the integer edge graph of a triangle mesh level by level and uses the coarsest level to
 * repair flipped triangles. DownsampleEdgeGraph collapses edges with zero difference and records,
 * per level, which coarse edge and face each fine one became and with what rotation. fix_flips
 * works on the coarsest level, where try_vertex_move shifts one vertex at a time; after a success
 * it coarsens that level again in a new hierarchy and recurses. push_down_levels then carries
 * differences and rotations to the finer levels through the recorded maps, so those maps must
 * match the levels they were built with.
 */
#include "Velund/field_math.hh"
#include "Velund/hierarchy.hh"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace velcore {

namespace {

Eigen::Vector2i rotated(const Eigen::Vector2i& v, int k) { return rotate_int_quarter_turns(v, k); }

Eigen::Vector2i face_sum(const FaceTriples& face_edges, const FaceTriples& rotations, const EdgePairs& differences,
                         size_t f)
{
    Eigen::Vector2i sum(0, 0);
    for (int k = 0; k < 3; ++k)
        sum += rotated(differences[static_cast<size_t>(face_edges[f][k])], rotations[f][k]);
    return sum;
}

[[noreturn]] void throw_downsample_error()
{
    throw std::runtime_error("hierarchy DownsampleEdgeGraph error: consecutive edge.\n");
}

} // namespace

void DownsampleEdgeGraph(Hierarchy& h, const FaceTriples& face_rotations, const FaceTriples& face_edge_ids,
                         const EdgePairs& edge_differences, const std::vector<int>& edge_change_mask, int level_limit)
{
    const int limit = level_limit == -1 ? 100 : level_limit;
    if (limit < 1)
        throw std::invalid_argument("DownsampleEdgeGraph: level limit must be -1 or at least 1");
    const size_t nE = edge_differences.size();
    EdgePairs faces_of_edge(nE, Eigen::Vector2i(-1, -1));
    for (size_t f = 0; f < face_edge_ids.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            // A face that uses the same edge on two sides takes both slots; a third use of an edge
            // is not recorded.
            Eigen::Vector2i& slots = faces_of_edge[static_cast<size_t>(face_edge_ids[f][k])];
            if (slots[0] == -1)
                slots[0] = static_cast<int>(f);
            else if (slots[1] == -1)
                slots[1] = static_cast<int>(f);
        }
    const size_t L = static_cast<size_t>(limit);
    // All levels are allocated before the loop, so that the references it takes into one level
    // stay valid while the next is filled. The input arrays must not be h's own, because they
    // would be emptied here before being copied.
    h.face_edges.assign(L, {});
    h.face_edge_rotations.assign(L, {});
    h.edge_faces.assign(L, {});
    h.edge_differences.assign(L, {});
    h.edge_change_mask.assign(L, {});
    h.singular_faces.assign(L, {});
    h.coarse_face_of.assign(L, {});
    h.coarse_edge_of.assign(L - 1, {});
    h.coarse_edge_rotation.assign(L - 1, {});

    for (size_t f = 0; f < face_edge_ids.size(); ++f)
        if (face_sum(face_edge_ids, face_rotations, edge_differences, f) != Eigen::Vector2i(0, 0))
            h.singular_faces[0].push_back(static_cast<int>(f));
    h.edge_change_mask[0] = edge_change_mask;
    h.face_edge_rotations[0] = face_rotations;
    h.face_edges[0] = face_edge_ids;
    h.edge_faces[0] = std::move(faces_of_edge);
    h.edge_differences[0] = edge_differences;

    size_t levels = L;
    for (size_t K = 0; K + 1 < L; ++K) {
        const FaceTriples& FE = h.face_edges[K];
        const FaceTriples& FR = h.face_edge_rotations[K];
        const EdgePairs& EF = h.edge_faces[K];
        const EdgePairs& ED = h.edge_differences[K];
        const std::vector<int>& mask = h.edge_change_mask[K];
        const int nf = static_cast<int>(FE.size());
        const int ne = static_cast<int>(ED.size());
        // Face marks: 0 is untouched, 1 is kept from collapsing in this pass, 2 is collapsed.
        // Singular faces start at 1, since an edge may collapse only while its faces are still at
        // 0.
        std::vector<int> mark(static_cast<size_t>(nf), 0);
        for (int f : h.singular_faces[K])
            mark[static_cast<size_t>(f)] = 1;
        std::vector<int>& coarse_of = h.coarse_edge_of[K];
        std::vector<int>& coarse_rot = h.coarse_edge_rotation[K];
        // Codes in coarse_of: -1 is undecided, -2 a collapsed edge, -3 an edge dropped along with
        // its faces, and 0 or more the coarse index.
        coarse_of.assign(static_cast<size_t>(ne), -1);
        coarse_rot.assign(static_cast<size_t>(ne), 0);
        auto free_or = [&](int f, int value) { return f == -1 || mark[static_cast<size_t>(f)] == value; };

        // Collapse zero edges whose faces are untouched.
        for (int e = 0; e < ne; ++e) {
            if (ED[e] != Eigen::Vector2i(0, 0) || !free_or(EF[e][0], 0) || !free_or(EF[e][1], 0))
                continue;
            for (int s = 0; s < 2; ++s) {
                const int f = EF[e][s];
                if (f == -1)
                    continue;
                // Faces sharing a side with a collapsing one are held at 1, so that no later zero
                // edge collapses them too. This also sets the faces of e to 1, which is why they
                // get their 2 only afterwards.
                for (int k = 0; k < 3; ++k) {
                    const Eigen::Vector2i& around = EF[static_cast<size_t>(FE[f][k])];
                    for (int t = 0; t < 2; ++t)
                        if (around[t] != -1 && mark[static_cast<size_t>(around[t])] == 0)
                            mark[static_cast<size_t>(around[t])] = 1;
                }
            }
            for (int s = 0; s < 2; ++s)
                if (EF[e][s] != -1)
                    mark[static_cast<size_t>(EF[e][s])] = 2;
            coarse_of[e] = -2;
        }
        // Remove edges that lie only between collapsed faces.
        for (int e = 0; e < ne; ++e)
            if (coarse_of[e] != -2 && free_or(EF[e][0], 2) && free_or(EF[e][1], 2))
                coarse_of[e] = -3;

        // Assign coarse edges, merging chains through collapsed faces.
        EdgePairs coarse_faces; // in fine face indices
        auto side_of = [&](int f, int e) {
            for (int k = 0; k < 3; ++k)
                if (FE[f][k] == e)
                    return k;
            return -1;
        };
        int X = 0;
        std::vector<std::pair<int, int>> chain;
        for (int e = 0; e < ne; ++e) {
            if (coarse_of[e] != -1)
                continue;
            const int a = EF[e][0], b = EF[e][1];
            const bool a2 = a != -1 && mark[static_cast<size_t>(a)] == 2;
            const bool b2 = b != -1 && mark[static_cast<size_t>(b)] == 2;
            if (!a2 && !b2) {
                coarse_of[e] = X;
                coarse_rot[e] = 0;
                coarse_faces.emplace_back(a, b);
                ++X;
                continue;
            }
            // The walk begins at the side that is not collapsed; edges whose sides are all
            // collapsed or empty were set to -3 above.
            const int start = (b != -1 && a2) ? b : a;
            chain.assign(1, {e, 0});
            int current = e, face = start, end = -1;
            bool zero_loop = false;
            for (int steps = 0;; ++steps) {
                if (steps > nf + 1)
                    throw_downsample_error();
                const Eigen::Vector2i& fs = EF[static_cast<size_t>(current)];
                const int across = fs[0] == face ? fs[1] : fs[0];
                if (across == -1 || mark[static_cast<size_t>(across)] != 2) {
                    end = across;
                    break;
                }
                const int current_side = side_of(across, current);
                int next_side = -1;
                for (int k = 0; k < 3; ++k) {
                    // The chain leaves a collapsed face through the side that is neither the one
                    // it entered by nor the collapsed edge. That side may be marked -3, in which
                    // case it gets a coarse index after all when the chain is stored.
                    const int candidate = FE[across][k];
                    if (candidate != current && coarse_of[static_cast<size_t>(candidate)] != -2) {
                        next_side = k;
                        break;
                    }
                }
                // With no way out the chain folds back on itself, which fits only a zero
                // difference; the coarse edge then has start on both sides.
                if (next_side == -1) {
                    if (ED[current] != Eigen::Vector2i(0, 0)) {
                        std::printf("Unsatisfied !!!...\n");
                        std::printf("%d %d %d: %d %d\n", FE[across][0], FE[across][1], FE[across][2], current,
                                    current);
                        throw_downsample_error();
                    }
                    zero_loop = true;
                    break;
                }
                // The third side is zero, so the two remaining vectors cancel, and the difference
                // of current equals that of the next edge turned by this step. The 6 is the half
                // turn of the cancellation plus 4 to stay non-negative: rotations 0 and 3 give (0
                // - 3 + 6) % 4 = 3.
                const int step = (FR[across][next_side] - FR[across][current_side] + 6) % 4;
                current = FE[across][next_side];
                face = across;
                chain.emplace_back(current, step);
            }
            if (zero_loop) {
                for (const auto& link : chain) {
                    coarse_of[static_cast<size_t>(link.first)] = X;
                    coarse_rot[static_cast<size_t>(link.first)] = 0;
                }
                coarse_faces.emplace_back(start, start);
            } else {
                int rotation = 0;
                for (size_t c = 0; c < chain.size(); ++c) {
                    // Steps add up along the chain, so each edge's rotation leads to the frame of
                    // the chain's first edge: steps 0, 3, 2 give 0, 3, 1.
                    rotation = c == 0 ? 0 : (chain[c].second + rotation) % 4;
                    coarse_of[static_cast<size_t>(chain[c].first)] = X;
                    coarse_rot[static_cast<size_t>(chain[c].first)] = rotation;
                }
                coarse_faces.emplace_back(start, end);
            }
            ++X;
        }

        EdgePairs& CD = h.edge_differences[K + 1];
        CD.assign(static_cast<size_t>(X), Eigen::Vector2i(0, 0));
        std::vector<int>& CM = h.edge_change_mask[K + 1];
        CM.assign(static_cast<size_t>(2 * X), 1);
        for (int e = 0; e < ne; ++e) {
            const int c = coarse_of[e];
            if (c < 0)
                continue;
            if (coarse_rot[e] == 0)
                CD[static_cast<size_t>(c)] = ED[e];
            // The mask holds one entry per component, and an odd number of quarter turns swaps x
            // and y. Values 0 and 2 replace the default 1, so a value set on one member edge
            // applies to the whole coarse edge.
            const int r = coarse_rot[e] % 2;
            const int first = mask[static_cast<size_t>(2 * e + r)];
            const int second = mask[static_cast<size_t>(2 * e + 1 - r)];
            if (first == 0 || first == 2)
                CM[static_cast<size_t>(2 * c)] = first;
            if (second == 0 || second == 2)
                CM[static_cast<size_t>(2 * c + 1)] = second;
        }
        std::vector<int>& face_map = h.coarse_face_of[K];
        face_map.assign(static_cast<size_t>(nf), -1);
        FaceTriples& CFE = h.face_edges[K + 1];
        FaceTriples& CFR = h.face_edge_rotations[K + 1];
        CFE.clear();
        CFR.clear();
        for (int f = 0; f < nf; ++f) {
            bool survives = true;
            for (int k = 0; k < 3; ++k)
                survives = survives && coarse_of[static_cast<size_t>(FE[f][k])] >= 0;
            if (!survives)
                continue;
            face_map[static_cast<size_t>(f)] = static_cast<int>(CFE.size());
            Eigen::Vector3i edges, rotations;
            for (int k = 0; k < 3; ++k) {
                const int e = FE[f][k];
                edges[k] = coarse_of[static_cast<size_t>(e)];
                // Takes out the turn that the coarse edge already accounts for: rotation 1 with an
                // edge rotation of 3 gives (1 - 3 + 4) % 4 = 2.
                rotations[k] = (FR[f][k] - coarse_rot[static_cast<size_t>(e)] + 4) % 4;
            }
            CFE.push_back(edges);
            CFR.push_back(rotations);
        }
        EdgePairs& CEF = h.edge_faces[K + 1];
        CEF.resize(coarse_faces.size());
        for (size_t c = 0; c < coarse_faces.size(); ++c)
            for (int s = 0; s < 2; ++s) {
                const int f = coarse_faces[c][s];
                CEF[c][s] = f == -1 ? -1 : face_map[static_cast<size_t>(f)];
            }
        h.singular_faces[K + 1].clear();
        for (int f : h.singular_faces[K])
            if (face_map[static_cast<size_t>(f)] != -1)
                h.singular_faces[K + 1].push_back(face_map[static_cast<size_t>(f)]);
        // With as many edges as before nothing collapsed, and level K + 1 would only repeat level
        // K, so it is cut off below.
        if (X == ne) {
            levels = K + 1;
            break;
        }
    }
    h.face_edges.resize(levels);
    h.face_edge_rotations.resize(levels);
    h.edge_faces.resize(levels);
    h.edge_differences.resize(levels);
    h.edge_change_mask.resize(levels);
    h.singular_faces.resize(levels);
    h.coarse_face_of.resize(levels);
    h.coarse_edge_of.resize(levels - 1);
    h.coarse_edge_rotation.resize(levels - 1);
}

std::vector<int> Hierarchy::edge_graph_opposites(int level) const
{
    const FaceTriples& FE = face_edges[static_cast<size_t>(level)];
    const EdgePairs& EF = edge_faces[static_cast<size_t>(level)];
    std::vector<int> opposite(3 * FE.size(), -1);
    for (size_t k = 0; k < EF.size(); ++k) {
        const int a = EF[k][0], b = EF[k][1];
        if (a == -1 || b == -1)
            continue;
        int sa = -1, sb = -1;
        // One search runs up and the other down, so a face that has the edge on two sides is
        // matched at two different corners: edges (5, 5, 7) give sa = 0 and sb = 1.
        for (int s = 0; s < 3 && sa == -1; ++s)
            if (FE[static_cast<size_t>(a)][s] == static_cast<int>(k))
                sa = s;
        for (int s = 2; s >= 0 && sb == -1; --s)
            if (FE[static_cast<size_t>(b)][s] == static_cast<int>(k))
                sb = s;
        if (sa == -1 || sb == -1)
            continue;
        opposite[static_cast<size_t>(3 * a + sa)] = 3 * b + sb;
        opposite[static_cast<size_t>(3 * b + sb)] = 3 * a + sa;
    }
    return opposite;
}

long long Hierarchy::face_orientation(int level, int face) const
{
    const Eigen::Vector3i& edges = face_edges[static_cast<size_t>(level)][static_cast<size_t>(face)];
    const Eigen::Vector3i& rotations = face_edge_rotations[static_cast<size_t>(level)][static_cast<size_t>(face)];
    const EdgePairs& D = edge_differences[static_cast<size_t>(level)];
    const Eigen::Vector2i d0 = rotated(D[static_cast<size_t>(edges[0])], rotations[0]);
    const Eigen::Vector2i d1 = rotated(D[static_cast<size_t>(edges[1])], rotations[1]);
    // Cross product of the first two side vectors: negative means flipped and 0 degenerate, while
    // (1, 0) and (0, 1) give 1. The products are taken in long long because they can exceed int.
    return static_cast<long long>(d0.x()) * d1.y() - static_cast<long long>(d0.y()) * d1.x();
}

int Hierarchy::count_flipped_faces(int level) const
{
    int count = 0;
    for (size_t f = 0; f < face_edges[static_cast<size_t>(level)].size(); ++f)
        if (face_orientation(level, static_cast<int>(f)) < 0)
            ++count;
    return count;
}

void Hierarchy::fix_flips()
{
    const int c = edge_level_count() - 1;
    if (c < 0)
        return;
    // The opposites depend on the edge ids and not on the differences, so they stay valid through
    // all moves of this pass.
    const std::vector<int> opposite = edge_graph_opposites(c);
    std::vector<int> queue;
    for (size_t f = 0; f < face_edges[static_cast<size_t>(c)].size(); ++f)
        if (face_orientation(c, static_cast<int>(f)) < 0)
            queue.push_back(static_cast<int>(f));
    bool changed = false;
    for (int f : queue) {
        if (face_orientation(c, f) >= 0)
            continue;
        for (int j = 0; j < 3; ++j) {
            // Either end of each side is tried as the moving vertex; a side without opposite gives
            // -1, which try_vertex_move refuses.
            if (try_vertex_move(3 * f + j, 1, opposite) ||
                try_vertex_move(opposite[static_cast<size_t>(3 * f + j)], 1, opposite)) {
                changed = true;
                break;
            }
        }
    }
    if (changed) {
        // A move leaves zero edges, which can be collapsed in turn and make room for further
        // moves. The recursion ends because it needs an accepted move, and each of those lowers
        // the number of flipped faces in a fan.
        Hierarchy fresh;
        DownsampleEdgeGraph(fresh, face_edge_rotations[static_cast<size_t>(c)], face_edges[static_cast<size_t>(c)],
                            edge_differences[static_cast<size_t>(c)], edge_change_mask[static_cast<size_t>(c)], -1);
        fresh.fix_flips();
        fresh.take_finest_level(face_edge_rotations[static_cast<size_t>(c)], face_edges[static_cast<size_t>(c)],
                                edge_differences[static_cast<size_t>(c)]);
    }
    push_down_levels();
}

bool Hierarchy::try_vertex_move(int h, int step_limit)
{
    if (h == -1)
        return false;
    return try_vertex_move(h, step_limit, edge_graph_opposites(edge_level_count() - 1));
}

// Moves the start vertex of h onto its end vertex by subtracting the shift from the edges of the
// fan. Nothing is written until the fan, the masks and the step sizes have passed, and the write
// is undone unless fewer faces of the fan are flipped.
bool Hierarchy::try_vertex_move(int h, int step_limit, const std::vector<int>& opposite)
{
    if (h == -1)
        return false;
    const int c = edge_level_count() - 1;
    const FaceTriples& FE = face_edges[static_cast<size_t>(c)];
    const FaceTriples& FR = face_edge_rotations[static_cast<size_t>(c)];
    EdgePairs& D = edge_differences[static_cast<size_t>(c)];
    const std::vector<int>& mask = edge_change_mask[static_cast<size_t>(c)];
    const int halfedges = static_cast<int>(3 * FE.size());
    auto edge_of = [&](int x) { return FE[static_cast<size_t>(x / 3)][x % 3]; };
    auto rotation_of = [&](int x) { return FR[static_cast<size_t>(x / 3)][x % 3]; };

    // The fan must be closed around the start vertex of h.
    for (int cur = h, steps = 0;; ++steps) {
        // The previous side of the triangle ends at the start vertex, so its opposite leaves that
        // vertex in the next triangle.
        const int prev = cur % 3 == 0 ? cur + 2 : cur - 1;
        const int o = opposite[static_cast<size_t>(prev)];
        if (o == -1 || steps > halfedges)
            return false;
        if (o == h)
            break;
        cur = o;
    }
    struct Record
    {
        int halfedge;
        Eigen::Vector2i vector;
    };
    std::vector<Record> records;
    Eigen::Vector2i v = D[static_cast<size_t>(edge_of(h))];
    for (int d = h;;) {
        records.push_back({d, v});
        const int o = opposite[static_cast<size_t>(d)];
        if (o == -1 || static_cast<int>(records.size()) > halfedges)
            return false;
        const int next = o % 3 == 2 ? o - 2 : o + 1;
        // The same shift in the next edge's frame: turned into the face by rotation_of(o), negated
        // because o arrives at the vertex where next leaves it, and turned back out. The sum
        // around each triangle therefore stays as it was.
        v = rotated(-rotated(v, rotation_of(o)), (4 - rotation_of(next)) % 4);
        d = next;
        if (d == h)
            break;
    }
    // Around a vertex whose frames turn, the shift comes back rotated, and no single move would
    // fit all edges.
    if (v != records.front().vector)
        return false;

    std::unordered_map<int, Eigen::Vector2i> updated(8);
    updated.max_load_factor(1.0f);
    for (const Record& r : records) {
        const int k = edge_of(r.halfedge);
        for (int comp = 0; comp < 2; ++comp)
            if (r.vector[comp] != 0 && mask[static_cast<size_t>(2 * k + comp)] == 0)
                return false;
        // An edge with both ends at the vertex appears twice in the fan; its shifts add up in one
        // entry.
        auto it = updated.find(k);
        if (it == updated.end())
            it = updated.emplace(k, D[static_cast<size_t>(k)]).first;
        it->second -= r.vector;
    }
    for (const auto& [k, value] : updated) {
        const int x = std::abs(value.x()), y = std::abs(value.y());
        if (x > step_limit || y > step_limit)
            return false;
        // With step_limit 2 this lets (2, 0) and (1, 1) pass but refuses (2, 1).
        if (x != 0 && y != 0 && (x >= 2 || y >= 2))
            return false;
    }
    auto flipped_in_fan = [&]() {
        int count = 0;
        for (const Record& r : records)
            if (face_orientation(c, r.halfedge / 3) < 0)
                ++count;
        return count;
    };
    // Counted before the new differences are written, since face_orientation reads them from the
    // level itself. A fan without flipped faces cannot improve, so its moves are refused.
    const int before = flipped_in_fan();
    std::vector<std::pair<int, Eigen::Vector2i>> old;
    for (const auto& [k, value] : updated) {
        old.emplace_back(k, D[static_cast<size_t>(k)]);
        D[static_cast<size_t>(k)] = value;
    }
    if (flipped_in_fan() >= before) {
        for (const auto& [k, value] : old)
            D[static_cast<size_t>(k)] = value;
        return false;
    }
    return true;
}

void Hierarchy::push_down_levels()
{
    // Coarse to fine, as each level reads the next coarser one after that has been updated.
    for (int l = edge_level_count() - 2; l >= 0; --l) {
        const size_t L = static_cast<size_t>(l);
        EdgePairs& fine = edge_differences[L];
        const EdgePairs& coarse = edge_differences[L + 1];
        for (size_t k = 0; k < fine.size(); ++k) {
            // Inverse of the rotation recorded while coarsening: with 3, the coarse difference is
            // turned by 1. An edge without a coarse counterpart becomes zero.
            const int j = coarse_edge_of[L][k];
            fine[k] = j >= 0 ? rotated(coarse[static_cast<size_t>(j)], (4 - coarse_edge_rotation[L][k]) % 4)
                             : Eigen::Vector2i(0, 0);
        }
        for (size_t f = 0; f < face_edges[L].size(); ++f) {
            const int cf = coarse_face_of[L][f];
            if (cf < 0)
                continue;
            // Adds back what DownsampleEdgeGraph subtracted: a coarse rotation of 2 and an edge
            // rotation of 3 give 5 % 4 = 1.
            for (int k = 0; k < 3; ++k)
                face_edge_rotations[L][f][k] = (face_edge_rotations[L + 1][static_cast<size_t>(cf)][k] +
                                                coarse_edge_rotation[L][static_cast<size_t>(face_edges[L][f][k])]) %
                                               4;
        }
    }
}

void Hierarchy::PushDownwardFlip(int level)
{
    // Writes level - 1 from level, so level must be at least 1.
    const size_t L = static_cast<size_t>(level - 1);
    EdgePairs& fine = edge_differences[L];
    const EdgePairs& coarse = edge_differences[L + 1];
    for (size_t k = 0; k < fine.size(); ++k) {
        const int j = coarse_edge_of[L][k];
        fine[k] = j >= 0 ? rotated(coarse[static_cast<size_t>(j)], (4 - coarse_edge_rotation[L][k]) % 4)
                         : Eigen::Vector2i(0, 0);
    }
    // The first face whose sides do not add up to zero is printed and ends the call with an
    // exception; by then the finer differences have already been overwritten.
    for (size_t f = 0; f < face_edges[L].size(); ++f) {
        if (face_sum(face_edges[L], face_edge_rotations[L], fine, f) == Eigen::Vector2i(0, 0))
            continue;
        std::printf("Fail!!!!!!! %d\n", static_cast<int>(f));
        for (int k = 0; k < 3; ++k) {
            const int e = face_edges[L][f][k];
            const Eigen::Vector2i d = rotated(fine[static_cast<size_t>(e)], face_edge_rotations[L][f][k]);
            std::printf("<%d %d %d>\n", e, face_edge_rotations[L][f][k], coarse_edge_rotation[L][static_cast<size_t>(e)]);
            std::printf("%d %d\n", d.x(), d.y());
            std::printf("%d -> %d\n", e, coarse_edge_of[L][static_cast<size_t>(e)]);
        }
        std::printf("%d -> %d\n", static_cast<int>(f), coarse_face_of[L][f]);
        throw std::runtime_error("hierarchy PushDownwardFlip error: consecutive edge.\n");
    }
}

void Hierarchy::take_finest_level(FaceTriples& face_rotations, FaceTriples& face_edge_ids, EdgePairs& differences)
{
    // Moves the arrays out, so level 0 of this hierarchy is not to be read afterwards.
    face_rotations = std::move(face_edge_rotations[0]);
    face_edge_ids = std::move(face_edges[0]);
    differences = std::move(edge_differences[0]);
}

} // namespace velcore
