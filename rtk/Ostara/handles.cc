#include "Ostara/handles.hh"

#include "Ostara/face_helpers.hh"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace Ostara {

namespace {

// Holes farther apart than this many times the sum of their mean radii are not joined: such a ring
// spans the part rather than following a handle of it (turbine subdivided once, at 2k quads: 4.5
// times, Hausdorff 3.4 -> 15.5%; couplingdown@1k's handle 2.6 times).
constexpr float kHoleReach = 4.0f;

std::uint64_t undirected_edge_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

Eigen::Vector3f rim_centre(const Corners& corners, const PointOf& point)
{
    Eigen::Vector3f c = Eigen::Vector3f::Zero();
    for (std::uint32_t v : corners)
        c += point(v);
    return c / float(corners.size());
}

float rim_radius(const Corners& rim, const PointOf& point)
{
    const Eigen::Vector3f c = rim_centre(rim, point);
    float r = 0.0f;
    for (std::uint32_t v : rim)
        r += (point(v) - c).norm();
    return r / float(rim.size());
}

} // namespace

std::vector<Corners> ring_faces(const Corners& a, const Corners& b, const PointOf& point, bool quads_only)
{
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 || m == 0)
        return {};
    // Steps (di, dj): (1, 1) and the wide step towards the larger rim.
    const std::size_t wide = quads_only ? 2 : 1;
    const std::size_t wide_i = n > m ? wide : 0, wide_j = m > n ? wide : 0;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Eigen::Vector3f> pa(n), pb(m);
    for (std::size_t i = 0; i < n; ++i)
        pa[i] = point(a[i]);
    for (std::size_t j = 0; j < m; ++j)
        pb[j] = point(b[j]);
    std::vector<float> cost((n + 1) * (m + 1));
    std::vector<unsigned char> step((n + 1) * (m + 1)); // 1: (1, 1), 2: the wide step
    float best = inf;
    std::size_t best_j0 = 0;
    std::vector<unsigned char> best_steps;
    // b walked backwards from j0: c(t) = b[(j0 - t) mod m]. Long rims try a coarser set of rotations.
    const std::size_t stride = std::max<std::size_t>(1, (n + 1) * (m + 1) * m / 4000000);
    for (std::size_t j0 = 0; j0 < m; j0 += stride) {
        const auto rung = [&](std::size_t i, std::size_t t) {
            return (pb[(j0 + m - t % m) % m] - pa[i % n]).squaredNorm();
        };
        std::fill(cost.begin(), cost.end(), inf);
        cost[0] = 0.0f;
        for (std::size_t i = 0; i <= n; ++i)
            for (std::size_t t = 0; t <= m; ++t) {
                const float here = cost[i * (m + 1) + t];
                if (!(here < inf))
                    continue;
                const auto relax = [&](std::size_t i2, std::size_t t2, unsigned char kind) {
                    if (i2 > n || t2 > m)
                        return;
                    const float c = here + rung(i2, t2);
                    if (c < cost[i2 * (m + 1) + t2]) {
                        cost[i2 * (m + 1) + t2] = c;
                        step[i2 * (m + 1) + t2] = kind;
                    }
                };
                relax(i + 1, t + 1, 1);
                if (wide_i + wide_j > 0)
                    relax(i + wide_i, t + wide_j, 2);
            }
        const float total = cost[n * (m + 1) + m];
        if (total < best) {
            best = total;
            best_j0 = j0;
            best_steps.clear();
            for (std::size_t i = n, t = m; i + t > 0;) {
                const unsigned char kind = step[i * (m + 1) + t];
                best_steps.push_back(kind);
                i -= kind == 1 ? 1 : wide_i;
                t -= kind == 1 ? 1 : wide_j;
            }
            std::reverse(best_steps.begin(), best_steps.end());
        }
    }
    if (!(best < inf))
        return {};
    const auto c = [&](std::size_t t) { return b[(best_j0 + m - t % m) % m]; };
    std::vector<Corners> ring;
    std::size_t i = 0, t = 0;
    for (const unsigned char kind : best_steps) {
        if (kind == 1) {
            ring.push_back({a[i % n], a[(i + 1) % n], c(t + 1), c(t)});
            ++i;
            ++t;
        } else if (wide_i > 0) {
            Corners face;
            for (std::size_t k = 0; k <= wide_i; ++k)
                face.push_back(a[(i + k) % n]);
            face.push_back(c(t));
            ring.push_back(std::move(face));
            i += wide_i;
        } else {
            Corners face{a[i % n]};
            for (std::size_t k = 0; k <= wide_j; ++k)
                face.push_back(c(t + wide_j - k));
            ring.push_back(std::move(face));
            t += wide_j;
        }
    }
    return ring;
}

Corners fan_rim(std::uint32_t centre, const std::vector<const Corners*>& fan)
{
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    for (const Corners* face : fan) {
        const Corners& f = *face;
        const auto at = std::find(f.begin(), f.end(), centre);
        if (at == f.end())
            return {};
        const std::size_t k = std::size_t(at - f.begin());
        for (std::size_t s = 1; s + 1 < f.size(); ++s)
            if (!next.emplace(f[(k + s) % f.size()], f[(k + s + 1) % f.size()]).second)
                return {};
    }
    if (next.empty())
        return {};
    Corners rim;
    const std::uint32_t first = next.begin()->first;
    for (std::uint32_t at = first; rim.size() <= next.size();) {
        rim.push_back(at);
        const auto it = next.find(at);
        if (it == next.end())
            return {};
        at = it->second;
        if (at == first)
            break;
    }
    if (rim.size() != next.size() || std::count(rim.begin(), rim.end(), centre) > 0)
        return {};
    std::rotate(rim.begin(), std::min_element(rim.begin(), rim.end()), rim.end());
    return rim;
}

std::vector<TubePlan> plan_handle_tubes(const HandleSurface& surface, long input_euler)
{
    const long surplus = surface.euler + long(surface.holes.size()) - input_euler;
    if (surplus < 2 || surplus % 2 != 0)
        return {};
    const std::size_t wanted = std::size_t(surplus / 2);
    const PointOf& point = surface.point;

    std::uint32_t vertices = 0;
    for (const Corners& f : surface.faces)
        for (std::uint32_t v : f)
            vertices = std::max(vertices, v + 1);
    for (const auto& [v, copy] : surface.split_pairs)
        vertices = std::max({vertices, v + 1, copy + 1});
    std::unordered_set<std::uint64_t> edges;
    UnionFind pieces(vertices);
    std::vector<std::vector<std::size_t>> around(vertices);
    for (std::size_t f = 0; f < surface.faces.size(); ++f) {
        const Corners& c = surface.faces[f];
        for (std::size_t k = 0; k < c.size(); ++k) {
            edges.insert(undirected_edge_key(c[k], c[(k + 1) % c.size()]));
            pieces.unite(c[0], c[k]);
            around[c[k]].push_back(f);
        }
    }
    std::unordered_set<std::uint32_t> on_hole;
    for (const Corners& loop : surface.holes)
        on_hole.insert(loop.begin(), loop.end());

    struct TubeCandidate
    {
        float cost;
        TubePlan plan;
        Corners touched; // vertices no other tube may use
    };
    std::vector<TubeCandidate> candidates;
    for (const auto& [v, copy] : surface.split_pairs) {
        Corners rims[2];
        bool sound = true;
        for (int side = 0; side < 2 && sound; ++side) {
            const std::uint32_t centre = side == 0 ? v : copy;
            std::vector<const Corners*> fan;
            for (std::size_t f : around[centre])
                fan.push_back(&surface.faces[f]);
            rims[side] = fan_rim(centre, fan);
            sound = !rims[side].empty() && (!surface.quads_only || rims[side].size() % 2 == 0);
            for (std::uint32_t r : rims[side])
                sound = sound && !on_hole.count(r) && r != v && r != copy;
        }
        if (!sound || pieces.find(rims[0][0]) != pieces.find(rims[1][0]))
            continue;
        const float apart = (rim_centre(rims[0], point) - rim_centre(rims[1], point)).norm();
        const float size = rim_radius(rims[0], point) + rim_radius(rims[1], point);
        const float cost = apart + size > 0.0f ? apart / (apart + size) : 0.0f;
        TubeCandidate c{cost, {rims[0], rims[1], around[v], {}}, {v, copy}};
        c.plan.removed.insert(c.plan.removed.end(), around[copy].begin(), around[copy].end());
        for (const Corners* rim : {&rims[0], &rims[1]})
            c.touched.insert(c.touched.end(), rim->begin(), rim->end());
        candidates.push_back(std::move(c));
    }
    const std::vector<Corners>& holes = surface.holes;
    for (std::size_t i = 0; i < holes.size(); ++i)
        for (std::size_t j = i + 1; j < holes.size(); ++j) {
            if (pieces.find(holes[i][0]) != pieces.find(holes[j][0]))
                continue;
            const float apart = (rim_centre(holes[i], point) - rim_centre(holes[j], point)).norm();
            const float size = rim_radius(holes[i], point) + rim_radius(holes[j], point);
            if (!(apart <= kHoleReach * size))
                continue;
            const float cost = 1.0f + apart / std::max(size, std::numeric_limits<float>::min());
            TubeCandidate c{cost, {holes[i], holes[j], {}, {}}, holes[i]};
            c.touched.insert(c.touched.end(), holes[j].begin(), holes[j].end());
            candidates.push_back(std::move(c));
        }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TubeCandidate& x, const TubeCandidate& y) { return x.cost < y.cost; });

    std::unordered_set<std::uint32_t> taken;
    std::vector<TubePlan> plans;
    for (TubeCandidate& c : candidates) {
        if (plans.size() == wanted)
            break;
        const auto is_taken = [&taken](std::uint32_t x) { return taken.count(x) > 0; };
        if (std::any_of(c.touched.begin(), c.touched.end(), is_taken))
            continue;
        c.plan.ring = ring_faces(c.plan.a, c.plan.b, point, surface.quads_only);
        const std::unordered_set<std::uint32_t> on_a(c.plan.a.begin(), c.plan.a.end());
        // A rung along an edge the surface has would give that edge three faces.
        bool sound = !c.plan.ring.empty();
        for (const Corners& f : c.plan.ring)
            for (std::size_t k = 0; k < f.size(); ++k) {
                const std::uint32_t x = f[k], y = f[(k + 1) % f.size()];
                const bool rung = on_a.count(x) != on_a.count(y);
                sound = sound && x != y && !(rung && edges.count(undirected_edge_key(x, y)));
            }
        if (!sound)
            continue;
        taken.insert(c.touched.begin(), c.touched.end());
        for (const Corners& f : c.plan.ring)
            for (std::size_t k = 0; k < f.size(); ++k)
                edges.insert(undirected_edge_key(f[k], f[(k + 1) % f.size()]));
        plans.push_back(std::move(c.plan));
    }
    return plans;
}

} // namespace Ostara
