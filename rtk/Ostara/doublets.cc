#include "Ostara/doublets.hh"

#include "Ostara/bvh.hh"
#include "Ostara/face_helpers.hh"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

// A dropped vertex farther than this share of the merged face's mean edge length off it is a tip.
constexpr float kTipShare = 0.25f;

std::vector<std::uint32_t> doublet_key(std::vector<std::uint32_t> corners)
{
    std::sort(corners.begin(), corners.end());
    return corners;
}

// How far from its old place vertex u's faces (around_u) pass once u stands where v stood: infinite when
// that would turn one of them against the way it faced (merged: the merged face, before: its normal
// before the merge) or against the vertex normals of its corners (u taking v's), or when u is a crease
// and v not.
float move_cost(const MatrixXu& faces, const std::vector<std::uint32_t>& around_u, std::uint32_t merged,
                const Eigen::Vector3f& before, std::uint32_t u, std::uint32_t v, const DoubletFrame& frame)
{
    constexpr float kNever = std::numeric_limits<float>::infinity();
    if (frame.creases.count(u) && !frame.creases.count(v))
        return kNever;
    const Eigen::Vector3f old = frame.positions.col(u), p = frame.positions.col(v);
    float distance = kNever;
    for (const std::uint32_t g : around_u) {
        const Eigen::Vector3f was = g == merged ? before : face_normal(faces, g, frame.positions, u, old);
        const Eigen::Vector3f now = face_normal(faces, g, frame.positions, u, p);
        // The vertex normals follow the input surface: the face keeps to their side too.
        Eigen::Vector3f side = Eigen::Vector3f::Zero();
        for (int k = 0; k < 4; ++k)
            if (k < 3 || faces(3, g) != faces(2, g))
                side += frame.normals.col(faces(k, g) == u ? v : faces(k, g));
        if (now.dot(was) <= 0.0f || now.dot(side) <= 0.0f)
            return kNever;
        distance = std::min(distance, face_distance(faces, g, frame.positions, u, p, old));
    }
    return distance;
}

// Whether face g, vertex moved at p, faces against the input: its normal against the sum of the unit
// normals of the input triangles nearest to its corners.
bool moved_face_against_input(const MatrixXu& faces, std::uint32_t g, const Eigen::MatrixXf& positions,
                         std::uint32_t moved, const Eigen::Vector3f& p, const BVH& input)
{
    const MatrixXu& F = *input.face_data();
    const Eigen::MatrixXf& V = *input.position_data();
    Eigen::Vector3f side = Eigen::Vector3f::Zero();
    for (int k = 0; k < 4; ++k) {
        if (k == 3 && faces(3, g) == faces(2, g))
            break;
        std::uint32_t t = 0;
        nearest_on_surface(input, corner(faces, g, k, positions, moved, p), t);
        const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
        side += (b - a).cross(c - a).normalized();
    }
    return face_normal(faces, g, positions, moved, p).dot(side) < 0.0f;
}

// The faces round u (around_u) facing against the input with u at p.
std::size_t against_round(const MatrixXu& faces, const std::vector<std::uint32_t>& around_u, std::uint32_t u,
                          const Eigen::Vector3f& p, const DoubletFrame& frame)
{
    std::size_t n = 0;
    for (const std::uint32_t g : around_u)
        n += moved_face_against_input(faces, g, frame.positions, u, p, *frame.input) ? 1 : 0;
    return n;
}

// Whether u's faces with u at p still pass within kTipShare of their mean edge length of u's old place
// (or within allowed of it, when that is farther), so that the move leaves no part of the surface
// uncovered, or less than it would leave otherwise.
bool keeps_cover(const MatrixXu& faces, const std::vector<std::uint32_t>& around_u, std::uint32_t u,
                 const Eigen::Vector3f& p, const DoubletFrame& frame, float allowed = 0.0f)
{
    const Eigen::Vector3f old = frame.positions.col(u);
    float edges = 0.0f, nearest = std::numeric_limits<float>::infinity();
    std::size_t count = 0;
    for (const std::uint32_t g : around_u) {
        const std::vector<std::uint32_t> c = face_corners(faces, g);
        for (std::size_t k = 0; k < c.size(); ++k, ++count)
            edges += (corner(faces, g, int(k), frame.positions, u, p) -
                      corner(faces, g, int((k + 1) % c.size()), frame.positions, u, p))
                         .norm();
        nearest = std::min(nearest, face_distance(faces, g, frame.positions, u, p, old));
    }
    return count > 0 && nearest <= std::max(allowed, kTipShare * edges / float(count));
}

} // namespace

std::size_t remove_doublets(MatrixXu& faces, std::uint32_t& face_count, std::uint32_t vertex_count,
                            DoubletFrame* frame)
{
    std::vector<std::vector<std::uint32_t>> around(vertex_count);
    std::set<std::vector<std::uint32_t>> keys;
    std::vector<bool> gone(face_count, false);
    for (std::uint32_t f = 0; f < face_count; ++f) {
        const std::vector<std::uint32_t> c = face_corners(faces, f);
        for (const std::uint32_t v : c)
            if (std::find(around[v].begin(), around[v].end(), f) == around[v].end())
                around[v].push_back(f);
        keys.insert(doublet_key(c));
    }
    std::vector<std::uint32_t> work;
    for (std::uint32_t v = 0; v < vertex_count; ++v)
        if (around[v].size() == 2)
            work.push_back(v);
    std::size_t dropped = 0;
    while (!work.empty()) {
        const std::uint32_t v = work.back();
        work.pop_back();
        if (around[v].size() != 2)
            continue;
        const std::uint32_t f1 = around[v][0], f2 = around[v][1];
        const std::vector<std::uint32_t> c1 = face_corners(faces, f1), c2 = face_corners(faces, f2);
        const auto i1 = std::size_t(std::find(c1.begin(), c1.end(), v) - c1.begin());
        const auto i2 = std::size_t(std::find(c2.begin(), c2.end(), v) - c2.begin());
        if (i1 == c1.size() || i2 == c2.size() || std::count(c1.begin(), c1.end(), v) != 1 ||
            std::count(c2.begin(), c2.end(), v) != 1)
            continue;
        const std::uint32_t next1 = c1[(i1 + 1) % c1.size()], prev1 = c1[(i1 + c1.size() - 1) % c1.size()];
        const std::uint32_t next2 = c2[(i2 + 1) % c2.size()], prev2 = c2[(i2 + c2.size() - 1) % c2.size()];
        // Both edges at v are shared by the two faces, which run against each other along them.
        if (next1 != prev2 || prev1 != next2 || next1 == prev1)
            continue;
        // f1 from next1 round to prev1, then f2's corners strictly between prev1 (its next2) and next1.
        std::vector<std::uint32_t> merged;
        for (std::size_t k = 1; k < c1.size(); ++k)
            merged.push_back(c1[(i1 + k) % c1.size()]);
        for (std::size_t k = 2; k + 1 < c2.size(); ++k)
            merged.push_back(c2[(i2 + k) % c2.size()]);
        if (merged.size() < 3 || merged.size() > 4)
            continue;
        std::vector<std::uint32_t> key = doublet_key(merged);
        if (std::adjacent_find(key.begin(), key.end()) != key.end() || keys.count(key))
            continue;
        keys.erase(doublet_key(c1));
        keys.erase(doublet_key(c2));
        keys.insert(key);
        Eigen::Vector3f before = Eigen::Vector3f::Zero();
        if (frame)
            before = face_normal(faces, f1, frame->positions, v, frame->positions.col(v)) +
                     face_normal(faces, f2, frame->positions, v, frame->positions.col(v));
        for (int k = 0; k < 4; ++k)
            faces(k, f1) = merged[std::min<std::size_t>(std::size_t(k), merged.size() - 1)];
        gone[f2] = true;
        around[v].clear();
        ++dropped;
        for (const std::uint32_t u : c2) {
            auto& list = around[u];
            list.erase(std::remove(list.begin(), list.end(), f2), list.end());
            if (std::find(merged.begin(), merged.end(), u) != merged.end() &&
                std::find(list.begin(), list.end(), f1) == list.end())
                list.push_back(f1);
        }
        if (frame) {
            // v's place is left uncovered by as much as it lies off the merged face; a neighbour moving
            // there uncovers its own old place by as much as its faces then pass off it. Only a tip
            // (off the merged face by a share of its edges) is kept, by the neighbour that uncovers less,
            // and held there through smoothing, which would otherwise draw it back into the merged face.
            const Eigen::Vector3f p = frame->positions.col(v);
            const std::vector<std::uint32_t> m = face_corners(faces, f1);
            float edges = 0.0f;
            for (std::size_t k = 0; k < m.size(); ++k)
                edges += (frame->positions.col(m[k]) - frame->positions.col(m[(k + 1) % m.size()])).norm();
            const float off = face_distance(faces, f1, frame->positions, v, p, p);
            float best = off;
            std::uint32_t mover = INVALID;
            const bool tip = off > kTipShare * edges / float(m.size());
            if (tip)
                for (const std::uint32_t u : {next1, prev1}) {
                    const float cost = move_cost(faces, around[u], f1, before, u, v, *frame);
                    if (cost < best) {
                        best = cost;
                        mover = u;
                    }
                }
            if (mover != INVALID) {
                frame->positions.col(mover) = p;
                frame->normals.col(mover) = frame->normals.col(v);
                frame->creases.insert(mover);
            } else if (frame->input && m.size() == 4 && c1.size() == 4 && c2.size() == 4 &&
                       moved_face_against_input(faces, f1, frame->positions, v, p, *frame->input)) {
                // v merges with the corner opposite it in one of its two faces instead of being dropped:
                // the corner moves to v's place (the merged face then has the other face's shape) or
                // half-way there. Taken where it turns the most of the corner's faces back to the input's
                // way, the shorter move on a tie, and leaves its old place covered. A tip that no
                // neighbour takes (each would turn a face or leave the tip farther off) is merged so too:
                // dropped, it left its merged face turned against the input to the end (armadillo@1k,
                // cow@1k); flipped faces at 1k: armadillo 5 -> 2, bull 9 -> 6, elk 5 -> 2. The corner
                // moved onto such a tip covers it, so its old place may be left uncovered by as much as
                // the merged face would leave the tip (cow@1k: 5 -> 4 flipped faces).
                std::size_t best_gain = 0;
                float shortest = std::numeric_limits<float>::infinity();
                std::uint32_t taker = INVALID;
                Eigen::Vector3f place = p;
                for (const std::uint32_t u : {c1[(i1 + 2) % 4], c2[(i2 + 2) % 4]}) {
                    if (frame->creases.count(u) && !frame->creases.count(v))
                        continue;
                    const Eigen::Vector3f at = frame->positions.col(u);
                    const std::size_t now = against_round(faces, around[u], u, at, *frame);
                    for (const Eigen::Vector3f& q : {p, Eigen::Vector3f(0.5f * (p + at))}) {
                        const std::size_t then = against_round(faces, around[u], u, q, *frame);
                        const float length = (q - at).norm();
                        if (then < now && (now - then > best_gain || (now - then == best_gain && length < shortest)) &&
                            keeps_cover(faces, around[u], u, q, *frame, tip && q == p ? off : 0.0f)) {
                            best_gain = now - then;
                            shortest = length;
                            taker = u;
                            place = q;
                        }
                    }
                }
                if (taker != INVALID) {
                    const Eigen::Vector3f mean = frame->normals.col(taker) + frame->normals.col(v);
                    frame->positions.col(taker) = place;
                    if (place == p || mean.squaredNorm() == 0.0f)
                        frame->normals.col(taker) = frame->normals.col(v);
                    else
                        frame->normals.col(taker) = mean.normalized();
                }
            }
        }
        for (const std::uint32_t u : merged)
            if (around[u].size() == 2)
                work.push_back(u);
    }
    std::uint32_t kept = 0;
    for (std::uint32_t f = 0; f < face_count; ++f)
        if (!gone[f]) {
            if (kept != f)
                faces.col(kept) = faces.col(f);
            ++kept;
        }
    face_count = kept;
    return dropped;
}

} // namespace Ostara
