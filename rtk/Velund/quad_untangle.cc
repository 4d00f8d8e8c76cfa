#include "Velund/quad_untangle.hh"

#include "Velund/surface_query.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace velcore {

using Eigen::Vector3d;

Vector3d newell_normal(const std::vector<Vector3d>& x, const Eigen::Vector4i& q)
{
    Vector3d n = Vector3d::Zero();
    for (int k = 0; k < 4; ++k) {
        const Vector3d& u = x[q[k]];
        const Vector3d& v = x[q[(k + 1) % 4]];
        n += Vector3d((u.y() - v.y()) * (u.z() + v.z()), (u.z() - v.z()) * (u.x() + v.x()),
                      (u.x() - v.x()) * (u.y() + v.y()));
    }
    return n;
}

namespace {

// A quad's side against the input: its Newell normal (twice its area) along the mean of its corners'
// normals. Where those cancel (across a rim or a crease) the normals nearest to a 5 x 5 grid of bilinear
// points of the quad decide instead. Where these cancel too, the quad spans a part thinner than itself
// and what is left of its corners' sum decides after all: such a quad cuts through the part, and judging
// it unflipped would leave it so; only a quad whose corners' normals sum to nothing is not judged (0).
// The grid's sum is taken from the quad as it stands when first asked and kept in area until known is
// cleared (the callers ask about every quad a trial changes before they change it).
double quad_side(const SurfaceQuery& surface, const std::vector<Vector3d>& x, const std::vector<Vector3d>& normal,
                 const Eigen::Vector4i& q, Vector3d& area, char& known, bool thin_judged)
{
    Vector3d m = normal[q[0]] + normal[q[1]] + normal[q[2]] + normal[q[3]];
    if (m.squaredNorm() < 4.0) {
        if (!known) {
            constexpr int steps = 4;
            Vector3d sum = Vector3d::Zero();
            for (int i = 0; i <= steps; ++i)
                for (int j = 0; j <= steps; ++j) {
                    const double u = static_cast<double>(i) / steps, w = static_cast<double>(j) / steps;
                    const Vector3d p = (1 - u) * (1 - w) * x[q[0]] + u * (1 - w) * x[q[1]] + u * w * x[q[2]] +
                                       (1 - u) * w * x[q[3]];
                    Vector3d point, n;
                    if (surface.nearest(p, point, n))
                        sum += n;
                }
            constexpr double samples = (steps + 1) * (steps + 1);
            area = 4.0 * sum.squaredNorm() < samples * samples ? Vector3d::Zero() : sum;
            known = 1;
        }
        if (area != Vector3d::Zero())
            m = area;
        else if (!thin_judged || m == Vector3d::Zero())
            return 0.0;
    }
    return newell_normal(x, q).dot(m.normalized());
}

// The input's normal nearest to each quad corner (zero at a vertex no quad uses).
std::vector<Vector3d> corner_normals(const SurfaceQuery& surface, const std::vector<Vector3d>& x,
                                     const std::vector<Eigen::Vector4i>& quads)
{
    std::vector<Vector3d> normal(x.size(), Vector3d::Zero());
    std::vector<char> used(x.size(), 0);
    for (const Eigen::Vector4i& q : quads)
        for (int k = 0; k < 4; ++k)
            used[q[k]] = 1;
    for (std::size_t v = 0; v < x.size(); ++v) {
        Vector3d point;
        if (used[v])
            surface.nearest(x[v], point, normal[v]);
    }
    return normal;
}

} // namespace

int untangle_flipped_quads(QuadUntangleInput in, const QuadUntangleOptions& options)
{
    std::vector<Vector3d>& x = in.quad_positions;
    const int vertex_count = static_cast<int>(x.size());
    const int quad_count = static_cast<int>(in.quads.size());
    if (quad_count == 0 || in.triangles.cols() == 0)
        return 0;
    for (const Eigen::Vector4i& q : in.quads)
        for (int k = 0; k < 4; ++k)
            if (q[k] < 0 || q[k] >= vertex_count)
                return 0;

    // Quads around each vertex, edge neighbours, and the vertices on an open or non-manifold edge.
    std::vector<std::vector<int>> around(vertex_count), neighbours(vertex_count);
    std::map<std::pair<int, int>, int> edge_uses;
    double edge_sum = 0;
    int edge_count = 0;
    for (int f = 0; f < quad_count; ++f)
        for (int k = 0; k < 4; ++k) {
            const int a = in.quads[f][k], b = in.quads[f][(k + 1) % 4];
            around[a].push_back(f);
            ++edge_uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<char> fixed(vertex_count, 0);
    for (const auto& [edge, uses] : edge_uses) {
        neighbours[edge.first].push_back(edge.second);
        neighbours[edge.second].push_back(edge.first);
        edge_sum += (x[edge.first] - x[edge.second]).norm();
        ++edge_count;
        if (uses != 2)
            fixed[edge.first] = fixed[edge.second] = 1;
    }
    for (int v = 0; v < vertex_count && v < static_cast<int>(in.keep.size()); ++v)
        if (in.keep[v] != 0)
            fixed[v] = 1;
    const double mean_edge = edge_count > 0 ? edge_sum / edge_count : 0.0;
    if (!(mean_edge > 0))
        return 0;

    const SurfaceQuery surface(in.triangles, in.positions, mean_edge);
    std::vector<Vector3d> normal = corner_normals(surface, x, in.quads);

    // The input's vertices by cell of an edge length, for the points a corner's move may uncover.
    const auto cell_of = [&](const Vector3d& p) {
        return std::array<long long, 3>{static_cast<long long>(std::floor(p.x() / mean_edge)),
                                        static_cast<long long>(std::floor(p.y() / mean_edge)),
                                        static_cast<long long>(std::floor(p.z() / mean_edge))};
    };
    // Filled when first asked: most calls find no quad flipped.
    std::map<std::array<long long, 3>, std::vector<int>> input_cells;
    // The input's vertices within an edge length of the corners in `moving` or their neighbours, and the
    // quads with a corner within two edge lengths of those, the nearest of which to each vertex counts (a
    // corner pushed over its neighbours stands among quads it has no corner of).
    const auto uncover_points = [&](const std::vector<int>& moving, std::vector<Vector3d>& points,
                                    std::vector<int>& quads) {
        points.clear();
        quads.clear();
        if (input_cells.empty())
            for (Eigen::Index i = 0; i < in.positions.cols(); ++i)
                input_cells[cell_of(in.positions.col(i))].push_back(static_cast<int>(i));
        std::vector<int> near = moving;
        for (int v : moving)
            near.insert(near.end(), neighbours[v].begin(), neighbours[v].end());
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        std::vector<char> close(vertex_count, 0);
        for (int w = 0; w < vertex_count; ++w)
            for (int u : near)
                if ((x[w] - x[u]).squaredNorm() <= 4 * mean_edge * mean_edge) {
                    close[w] = 1;
                    break;
                }
        for (int w = 0; w < vertex_count; ++w)
            if (close[w])
                quads.insert(quads.end(), around[w].begin(), around[w].end());
        std::vector<int> ids;
        for (int u : near) {
            const std::array<long long, 3> c = cell_of(x[u]);
            for (long long i = c[0] - 1; i <= c[0] + 1; ++i)
                for (long long j = c[1] - 1; j <= c[1] + 1; ++j)
                    for (long long k = c[2] - 1; k <= c[2] + 1; ++k) {
                        const auto it = input_cells.find({i, j, k});
                        if (it == input_cells.end())
                            continue;
                        for (int id : it->second)
                            if ((in.positions.col(id) - x[u]).norm() <= mean_edge)
                                ids.push_back(id);
                    }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (int id : ids)
            points.emplace_back(in.positions.col(id));
        std::sort(quads.begin(), quads.end());
        quads.erase(std::unique(quads.begin(), quads.end()), quads.end());
    };
    const auto distances_to = [&](const std::vector<Vector3d>& points, const std::vector<int>& quads,
                                  std::vector<double>& distances) {
        distances.assign(points.size(), std::numeric_limits<double>::infinity());
        for (std::size_t k = 0; k < points.size(); ++k)
            for (int f : quads) {
                const Eigen::Vector4i& q = in.quads[f];
                distances[k] = nearer_to_quad(distances[k], points[k], x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
            }
    };
    // A move may not carry the quads farther than uncover_share edge lengths off an input vertex they
    // covered nearer (helmet at 1000: a corner moved 0.4 edge lengths to turn one quad of two left a
    // point of the shell 0.65 edge lengths from the quads, and an edge turn unfolded the quad after all).
    constexpr double uncover_share = 0.5;
    const auto uncovers = [&](const std::vector<double>& before, const std::vector<double>& after) {
        for (std::size_t k = 0; k < before.size(); ++k)
            if (after[k] > std::max(before[k], uncover_share * mean_edge))
                return true;
        return false;
    };

    // Each quad's side against the input (quad_side), with its grid sum kept until a corner moves.
    std::vector<Vector3d> area_normal(quad_count, Vector3d::Zero());
    std::vector<char> area_known(quad_count, 0);
    const auto facing = [&](int f, bool thin_judged = true) {
        return quad_side(surface, x, normal, in.quads[f], area_normal[f], area_known[f], thin_judged);
    };
    const auto moved_corner = [&](int v) {
        for (int f : around[v])
            area_known[f] = 0;
    };
    const auto flipped = [&](int f) { return facing(f) < 0; };
    // Flipped quads around v and the area they face away with.
    const auto state_around = [&](int v) {
        std::pair<int, double> state{0, 0.0};
        for (int f : around[v]) {
            const double side = facing(f);
            if (side < 0) {
                ++state.first;
                state.second -= side;
            }
        }
        return state;
    };

    const double largest = options.largest_move * mean_edge;
    // Twice the least quad area a move may leave (the Newell normal's length is twice the area).
    const double smallest_area = 2e-4 * mean_edge * mean_edge;
    constexpr int smoothing_rings = 3;
    constexpr int smoothing_passes = 10;
    constexpr std::size_t largest_region = 400;
    constexpr int largest_region_rounds = 2;
    int region_rounds = 0;
    // A move is judged by the grid sums its quads had before it; judged afresh after it, one of them may
    // turn out flipped (refined_elephant at 1000: a group's smoothing taken for one flipped quad left
    // two). So the sweeps may end with more quads flipped than an earlier sweep left: the first positions
    // that left the fewest are the ones returned.
    int fewest = quad_count + 1;
    std::vector<Vector3d> fewest_x;
    const auto count_flipped = [&]() {
        int count = 0;
        for (int f = 0; f < quad_count; ++f)
            count += flipped(f) ? 1 : 0;
        return count;
    };
    const auto keep_if_fewest = [&](int count) {
        if (count < fewest) {
            fewest = count;
            fewest_x = x;
        }
    };
    for (int sweep = 0; sweep < options.sweeps; ++sweep) {
        std::vector<int> corners;
        int flipped_now = 0;
        for (int f = 0; f < quad_count; ++f)
            if (flipped(f)) {
                ++flipped_now;
                for (int k = 0; k < 4; ++k)
                    corners.push_back(in.quads[f][k]);
            }
        keep_if_fewest(flipped_now);
        std::sort(corners.begin(), corners.end());
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        bool moved = false;
        for (int v : corners) {
            if (fixed[v] || neighbours[v].empty())
                continue;
            const std::pair<int, double> before = state_around(v);
            if (before.first == 0)
                continue;
            // A corner whose flipped quads all span a part thinner than themselves (judged by what is
            // left of their corners' sum) moves only to leave fewer of them flipped: their area facing
            // away is a small remainder that says little, and moves that only lessen it slid corners
            // off a blade's rim onto one side, which left the rim uncovered.
            bool thin_only = true;
            for (int f : around[v])
                thin_only = thin_only && !(facing(f, false) < 0);
            // Candidates: the centroid of the quad neighbours and of all corners around v (all, half and
            // a quarter of the way), and for each flipped quad around v the corner that makes it a
            // parallelogram of its other three.
            std::vector<Vector3d> candidates;
            Vector3d centroid = Vector3d::Zero(), corner_centroid = Vector3d::Zero();
            int corner_total = 0;
            for (int u : neighbours[v])
                centroid += x[u];
            centroid /= static_cast<double>(neighbours[v].size());
            for (int f : around[v]) {
                const Eigen::Vector4i& q = in.quads[f];
                int k = 0;
                while (q[k] != v)
                    ++k;
                for (int j = 1; j < 4; ++j) {
                    corner_centroid += x[q[(k + j) % 4]];
                    ++corner_total;
                }
                if (facing(f) < 0)
                    candidates.push_back(x[q[(k + 1) % 4]] + x[q[(k + 3) % 4]] - x[q[(k + 2) % 4]]);
            }
            corner_centroid /= static_cast<double>(corner_total);
            const Vector3d start = x[v], start_normal = normal[v];
            for (const Vector3d& target : {centroid, corner_centroid})
                for (const double t : {1.0, 0.5, 0.25})
                    candidates.push_back(start + t * (target - start));
            std::pair<int, double> best = before;
            Vector3d best_point = start, best_normal = start_normal;
            std::vector<Vector3d> points;
            std::vector<int> near_quads;
            std::vector<double> distances_before, distances_after;
            if (options.keep_covered) {
                uncover_points({v}, points, near_quads);
                distances_to(points, near_quads, distances_before);
            }
            for (const Vector3d& candidate : candidates) {
                Vector3d step = candidate - start;
                step -= step.dot(start_normal) * start_normal; // within the tangent plane
                if (step.norm() > largest || step.norm() == 0)
                    continue;
                Vector3d point, n;
                if (!surface.nearest(start + step, point, n) || (point - start).norm() > largest)
                    continue;
                // The normal where the corner ends, as a fresh look at the quads takes it: the query from
                // off the surface gives one triangle's normal for a point that lies on a crease, whose
                // normal there is the mean of its triangles' (spool at 1000 kept a quad judged unflipped
                // that way while it faced away).
                if (!surface.nearest(Vector3d(point), point, n))
                    continue;
                x[v] = point;
                normal[v] = n;
                bool degenerate = false;
                for (int f : around[v])
                    degenerate = degenerate || newell_normal(x, in.quads[f]).norm() < smallest_area;
                const std::pair<int, double> after = state_around(v);
                // Fewer flipped quads, or as many facing away with clearly less area; and where the quads
                // are to keep what they covered, none of the input vertices near left uncovered.
                const bool gains = !degenerate && (after.first < best.first || (!thin_only && after.first == best.first &&
                                                                                after.second < 0.9 * best.second));
                if (gains && options.keep_covered)
                    distances_to(points, near_quads, distances_after);
                if (gains && !(options.keep_covered && uncovers(distances_before, distances_after))) {
                    best = after;
                    best_point = point;
                    best_normal = n;
                }
                x[v] = start;
                normal[v] = start_normal;
            }
            if (best != before) {
                x[v] = best_point;
                normal[v] = best_normal;
                moved_corner(v);
                moved = true;
            }
        }
        // Where the extraction crowded many quads into a fold, no single corner's move helps: each group
        // of flipped quads that share corners smooths the vertices within one, two, then three rings of
        // it together (ten passes towards the centroid of their quad neighbours, in the tangent plane and
        // back onto the input, the ring beyond held), kept by the same rule over the quads they touch.
        // It runs only in a sweep whose corner moves changed nothing, and at most twice. Quads over a part
        // thinner than themselves neither start a group nor count here: smoothing a blade's rim onto one
        // side to turn such a quad uncovers the rim.
        if (moved)
            continue;
        if (region_rounds == largest_region_rounds)
            break;
        ++region_rounds;
        std::vector<int> group_of(quad_count, -1);
        for (int f = 0; f < quad_count; ++f) {
            if (group_of[f] != -1 || !(facing(f, false) < 0))
                continue;
            std::vector<int> group = {f};
            group_of[f] = f;
            for (std::size_t i = 0; i < group.size(); ++i)
                for (int k = 0; k < 4; ++k)
                    for (int g : around[in.quads[group[i]][k]])
                        if (group_of[g] == -1 && facing(g, false) < 0) {
                            group_of[g] = f;
                            group.push_back(g);
                        }
            std::vector<int> region;
            std::vector<char> in_region(vertex_count, 0);
            for (int g : group)
                for (int k = 0; k < 4; ++k)
                    if (!in_region[in.quads[g][k]]) {
                        in_region[in.quads[g][k]] = 1;
                        region.push_back(in.quads[g][k]);
                    }
            for (int rings = 1; rings <= smoothing_rings; ++rings) {
                if (rings > 1) {
                    const std::size_t size = region.size();
                    for (std::size_t i = 0; i < size; ++i)
                        for (int u : neighbours[region[i]])
                            if (!in_region[u]) {
                                in_region[u] = 1;
                                region.push_back(u);
                            }
                }
                if (region.size() > largest_region)
                    break;
                std::vector<int> touched;
                for (int v : region)
                    touched.insert(touched.end(), around[v].begin(), around[v].end());
                std::sort(touched.begin(), touched.end());
                touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
                const auto state_of = [&]() {
                    std::pair<int, double> state{0, 0.0};
                    for (int g : touched) {
                        const double side = facing(g, false);
                        if (side < 0) {
                            ++state.first;
                            state.second -= side;
                        }
                    }
                    return state;
                };
                const std::pair<int, double> before = state_of();
                if (before.first == 0)
                    break;
                std::vector<Vector3d> points;
                std::vector<int> near_quads;
                std::vector<double> distances_before, distances_after;
                if (options.keep_covered) {
                    uncover_points(region, points, near_quads);
                    distances_to(points, near_quads, distances_before);
                }
                std::vector<Vector3d> old_x, old_n;
                for (int v : region) {
                    old_x.push_back(x[v]);
                    old_n.push_back(normal[v]);
                }
                bool ok = true;
                std::vector<Vector3d> next(region.size());
                for (int pass = 0; pass < smoothing_passes && ok; ++pass) {
                    for (std::size_t i = 0; i < region.size(); ++i) {
                        const int v = region[i];
                        next[i] = x[v];
                        if (fixed[v] || neighbours[v].empty())
                            continue;
                        Vector3d centroid = Vector3d::Zero();
                        for (int u : neighbours[v])
                            centroid += x[u];
                        centroid /= static_cast<double>(neighbours[v].size());
                        Vector3d step = centroid - x[v];
                        step -= step.dot(normal[v]) * normal[v];
                        Vector3d point, n;
                        if (!surface.nearest(x[v] + step, point, n)) {
                            ok = false;
                            break;
                        }
                        next[i] = point;
                    }
                    for (std::size_t i = 0; i < region.size() && ok; ++i) {
                        x[region[i]] = next[i];
                        ok = (next[i] - old_x[i]).norm() <= largest;
                    }
                }
                for (std::size_t i = 0; i < region.size() && ok; ++i) {
                    Vector3d point;
                    surface.nearest(x[region[i]], point, normal[region[i]]);
                }
                bool degenerate = !ok;
                for (int g : touched)
                    degenerate = degenerate || newell_normal(x, in.quads[g]).norm() < smallest_area;
                const std::pair<int, double> after = degenerate ? before : state_of();
                // As for a corner's move, the group's may not leave the input near it uncovered.
                if (!degenerate && options.keep_covered)
                    distances_to(points, near_quads, distances_after);
                if (!degenerate && !(options.keep_covered && uncovers(distances_before, distances_after)) &&
                    (after.first < before.first ||
                     (after.first == before.first && after.second < 0.9 * before.second))) {
                    for (int v : region)
                        moved_corner(v);
                    moved = true;
                    break;
                }
                for (std::size_t i = 0; i < region.size(); ++i) {
                    x[region[i]] = old_x[i];
                    normal[region[i]] = old_n[i];
                }
            }
        }
        if (!moved)
            break;
    }
    const int left = count_flipped();
    if (left <= fewest)
        return left;
    x = std::move(fewest_x);
    return fewest;
}

namespace {

// What the edge turns and the vertex removals see of a quad mesh whose layout folds: the input's normal
// nearest to each corner, each quad's side against the input (quad_side, taken afresh), and the
// connectivity (the quad on the left of each half-edge, the edges' uses, the valences and the corners on
// an open or non-manifold edge), taken again by connect() after every change (changes are few).
class FoldedQuads
{
public:
    FoldedQuads(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, const std::vector<Vector3d>& x,
                std::vector<Eigen::Vector4i>& quads, const std::vector<int>& keep)
        : x_(x), quads_(quads), keep_(keep)
    {
        const int vertex_count = static_cast<int>(x.size());
        if (quads.empty() || triangles.cols() == 0)
            return;
        for (const Eigen::Vector4i& q : quads)
            for (int k = 0; k < 4; ++k)
                if (q[k] < 0 || q[k] >= vertex_count)
                    return;
        double edge_sum = 0;
        for (const Eigen::Vector4i& q : quads)
            for (int k = 0; k < 4; ++k)
                edge_sum += (x[q[k]] - x[q[(k + 1) % 4]]).norm();
        const double mean_edge = edge_sum / (4.0 * static_cast<double>(quads.size()));
        if (!(mean_edge > 0))
            return;
        smallest_area = 2e-4 * mean_edge * mean_edge;
        this->mean_edge = mean_edge;
        surface_.emplace(triangles, positions, mean_edge);
        normal_ = corner_normals(*surface_, x, quads);
        valence.assign(vertex_count, 0);
        open.assign(vertex_count, 0);
        connect();
    }

    // False where there is nothing to judge (no quads, no input, a corner out of range or no extent).
    bool usable() const { return surface_.has_value(); }

    double side(const Eigen::Vector4i& q) const
    {
        Vector3d area;
        char known = 0;
        return quad_side(*surface_, x_, normal_, q, area, known, true);
    }

    bool held(int v) const { return v < static_cast<int>(keep_.size()) && keep_[v] != 0; }
    bool joined(int a, int b) const { return uses.count({std::min(a, b), std::max(a, b)}) != 0; }

    void connect()
    {
        quad_of.clear();
        uses.clear();
        std::fill(valence.begin(), valence.end(), 0);
        std::fill(open.begin(), open.end(), 0);
        for (int f = 0; f < static_cast<int>(quads_.size()); ++f)
            for (int k = 0; k < 4; ++k) {
                const int a = quads_[f][k], b = quads_[f][(k + 1) % 4];
                quad_of[{a, b}] = f;
                ++uses[{std::min(a, b), std::max(a, b)}];
            }
        for (const auto& [edge, count] : uses) {
            ++valence[edge.first];
            ++valence[edge.second];
            if (count != 2)
                open[edge.first] = open[edge.second] = 1;
        }
    }

    // The input's normal nearest to corner v, taken again after v moved.
    void moved(int v)
    {
        Vector3d point;
        surface_->nearest(x_[v], point, normal_[v]);
    }
    // The nearest point of the input to p (false where there is none).
    bool nearest(const Vector3d& p, Vector3d& point) const
    {
        Vector3d n;
        return surface_->nearest(p, point, n);
    }

    double mean_edge = 0;
    double smallest_area = 0;
    std::map<std::pair<int, int>, int> quad_of;
    std::map<std::pair<int, int>, int> uses;
    std::vector<int> valence;
    std::vector<char> open;

private:
    const std::vector<Vector3d>& x_;
    std::vector<Eigen::Vector4i>& quads_;
    const std::vector<int>& keep_;
    std::optional<SurfaceQuery> surface_;
    std::vector<Vector3d> normal_;
};

} // namespace

int quads_barely_facing_the_input(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                  const std::vector<Vector3d>& quad_positions,
                                  const std::vector<Eigen::Vector4i>& quads, double share)
{
    if (quads.empty() || triangles.cols() == 0 || triangles.rows() == 0)
        return 0;
    const int vertex_count = static_cast<int>(quad_positions.size());
    double edge_sum = 0;
    int edge_count = 0;
    for (const Eigen::Vector4i& q : quads)
        for (int k = 0; k < 4; ++k) {
            if (q[k] < 0 || q[k] >= vertex_count)
                return 0;
            edge_sum += (quad_positions[q[k]] - quad_positions[q[(k + 1) % 4]]).norm();
            ++edge_count;
        }
    const double mean_edge = edge_sum / edge_count;
    if (!(mean_edge > 0))
        return 0;
    const SurfaceQuery surface(triangles, positions, mean_edge);
    const std::vector<Vector3d> normal = corner_normals(surface, quad_positions, quads);
    int count = 0;
    for (const Eigen::Vector4i& q : quads) {
        Vector3d area;
        char known = 0;
        const double side = quad_side(surface, quad_positions, normal, q, area, known, true);
        if (side < share * newell_normal(quad_positions, q).norm())
            ++count;
    }
    return count;
}

std::pair<double, double> farthest_where_apart(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                               const std::vector<Vector3d>& a_positions,
                                               const std::vector<Eigen::Vector4i>& a_quads,
                                               const std::vector<Vector3d>& b_positions,
                                               const std::vector<Eigen::Vector4i>& b_quads, double edge_length)
{
    if (a_positions.size() != b_positions.size() || !(edge_length > 0))
        return {0.0, 0.0};
    std::vector<int> apart;
    for (std::size_t v = 0; v < a_positions.size(); ++v)
        if (a_positions[v] != b_positions[v])
            apart.push_back(static_cast<int>(v));
    const auto sorted = [](const std::vector<Eigen::Vector4i>& quads) {
        std::vector<std::array<int, 4>> out;
        for (const Eigen::Vector4i& q : quads) {
            std::array<int, 4> c{q[0], q[1], q[2], q[3]};
            std::sort(c.begin(), c.end());
            out.push_back(c);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::array<int, 4>> sa = sorted(a_quads), sb = sorted(b_quads);
    std::vector<std::array<int, 4>> differ;
    std::set_symmetric_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(differ));
    for (const std::array<int, 4>& c : differ)
        for (int v : c)
            if (v >= 0 && v < static_cast<int>(a_positions.size()))
                apart.push_back(v);
    std::sort(apart.begin(), apart.end());
    apart.erase(std::unique(apart.begin(), apart.end()), apart.end());
    if (apart.empty())
        return {0.0, 0.0};
    // The corners apart by cell of an edge length, in either placement.
    const auto cell_of = [&](const Vector3d& p) {
        return std::array<long long, 3>{static_cast<long long>(std::floor(p.x() / edge_length)),
                                        static_cast<long long>(std::floor(p.y() / edge_length)),
                                        static_cast<long long>(std::floor(p.z() / edge_length))};
    };
    std::map<std::array<long long, 3>, std::vector<Vector3d>> cells;
    for (int v : apart) {
        cells[cell_of(a_positions[v])].push_back(a_positions[v]);
        cells[cell_of(b_positions[v])].push_back(b_positions[v]);
    }
    std::vector<Vector3d> points;
    for (Eigen::Index i = 0; i < positions.cols(); ++i) {
        const Vector3d p = positions.col(i);
        const std::array<long long, 3> c = cell_of(p);
        bool near = false;
        for (long long x = c[0] - 1; x <= c[0] + 1 && !near; ++x)
            for (long long y = c[1] - 1; y <= c[1] + 1 && !near; ++y)
                for (long long z = c[2] - 1; z <= c[2] + 1 && !near; ++z) {
                    const auto it = cells.find({x, y, z});
                    if (it != cells.end())
                        for (const Vector3d& q : it->second)
                            near = near || (q - p).norm() <= edge_length;
                }
        if (near)
            points.push_back(p);
    }
    const auto farthest = [&](const std::vector<Vector3d>& x, const std::vector<Eigen::Vector4i>& quads) {
        double most = 0;
        for (const Vector3d& p : points) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const Eigen::Vector4i& q : quads)
                nearest = nearer_to_quad(nearest, p, x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
            most = std::max(most, nearest);
        }
        return most;
    };
    // And the points of the quads with a corner apart farthest from the input: a grid over each of the two
    // triangles a quad is read as (split at corners 0 and 2).
    const SurfaceQuery surface(triangles, positions, edge_length);
    std::vector<char> is_apart(a_positions.size(), 0);
    for (int v : apart)
        is_apart[v] = 1;
    const auto standing_off = [&](const std::vector<Vector3d>& x, const std::vector<Eigen::Vector4i>& quads) {
        constexpr int steps = 4;
        double most = 0;
        Vector3d point, normal;
        for (const Eigen::Vector4i& q : quads) {
            if (!(is_apart[q[0]] || is_apart[q[1]] || is_apart[q[2]] || is_apart[q[3]]))
                continue;
            for (const std::array<int, 3>& t : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}})
                for (int i = 0; i <= steps; ++i)
                    for (int j = 0; i + j <= steps; ++j) {
                        const Vector3d p = x[t[0]] + (x[t[1]] - x[t[0]]) * (static_cast<double>(i) / steps) +
                                           (x[t[2]] - x[t[0]]) * (static_cast<double>(j) / steps);
                        if (surface.nearest(p, point, normal))
                            most = std::max(most, (point - p).norm());
                    }
        }
        return most;
    };
    return {std::max(farthest(a_positions, a_quads), standing_off(a_positions, a_quads)),
            std::max(farthest(b_positions, b_quads), standing_off(b_positions, b_quads))};
}

int turn_edges_of_flipped_quads(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                const std::vector<Vector3d>& x, std::vector<Eigen::Vector4i>& quads,
                                const std::vector<int>& keep)
{
    FoldedQuads mesh(triangles, positions, x, quads, keep);
    if (!mesh.usable())
        return 0;
    const int quad_count = static_cast<int>(quads.size());
    const double smallest_area = mesh.smallest_area;
    const auto side = [&](const Eigen::Vector4i& q) { return mesh.side(q); };
    const auto held = [&](int v) { return mesh.held(v); };
    auto& quad_of = mesh.quad_of;
    auto& uses = mesh.uses;
    const std::vector<int>& valence = mesh.valence;
    const std::vector<char>& open = mesh.open;

    int turned = 0;
    for (int f = 0; f < quad_count; ++f) {
        if (!(side(quads[f]) < 0))
            continue;
        // The best turn of an edge of f: the two quads that replace f and its neighbour, and how many of
        // them are left flipped.
        int best_flipped = 0, best_irregular = 0, best_g = -1;
        Eigen::Vector4i best_f, best_other;
        for (int k = 0; k < 4; ++k) {
            const int a = quads[f][k], b = quads[f][(k + 1) % 4];
            const auto across = quad_of.find({b, a});
            if (across == quad_of.end() || uses[{std::min(a, b), std::max(a, b)}] != 2)
                continue;
            const int g = across->second;
            // An edge between two held vertices may lie on a sharp curve, which keeps its edges.
            if (g == f || open[a] || open[b] || (held(a) && held(b)) || valence[a] < 4 || valence[b] < 4)
                continue;
            const int c = quads[f][(k + 2) % 4], d = quads[f][(k + 3) % 4];
            int j = 0;
            while (quads[g][j] != b)
                ++j;
            const int e = quads[g][(j + 2) % 4], h = quads[g][(j + 3) % 4];
            // The hexagon b, c, d, a, e, h around the two quads; its six corners must differ.
            const std::array<int, 6> ring = {b, c, d, a, e, h};
            bool distinct = true;
            for (int i = 0; i < 6; ++i)
                for (int l = i + 1; l < 6; ++l)
                    distinct = distinct && ring[i] != ring[l];
            if (!distinct)
                continue;
            const double side_f = side(quads[f]), side_g = side(quads[g]);
            const int before = (side_g < 0 ? 1 : 0) + 1;
            const double away_before = -side_f - std::min(side_g, 0.0);
            for (int turn = 1; turn <= 2; ++turn) {
                const int p = ring[turn], r = ring[turn + 3];
                if (uses.count({std::min(p, r), std::max(p, r)}) != 0)
                    continue;
                const Eigen::Vector4i one(ring[turn], ring[turn + 1], ring[turn + 2], ring[turn + 3]);
                const Eigen::Vector4i two(ring[turn + 3], ring[(turn + 4) % 6], ring[(turn + 5) % 6], ring[turn]);
                if (newell_normal(x, one).norm() < smallest_area || newell_normal(x, two).norm() < smallest_area)
                    continue;
                const double side_one = side(one), side_two = side(two);
                const int after = (side_one < 0 ? 1 : 0) + (side_two < 0 ? 1 : 0);
                const double away = -std::min(side_one, 0.0) - std::min(side_two, 0.0);
                // Between turns that leave as many flipped, the one that makes fewer vertices irregular.
                const auto irregular = [&](int v, int change) {
                    return (valence[v] + change != 4 ? 1 : 0) - (valence[v] != 4 ? 1 : 0);
                };
                const int more_irregular = irregular(a, -1) + irregular(b, -1) + irregular(p, 1) + irregular(r, 1);
                // Fewer flipped, or as many facing away with at most half the area: the untangling's
                // corner moves then unfold a smaller fold more often.
                const bool better = after < before || (after == before && away < 0.5 * away_before);
                if (better && (best_g == -1 || after < best_flipped ||
                               (after == best_flipped && more_irregular < best_irregular))) {
                    best_flipped = after;
                    best_irregular = more_irregular;
                    best_g = g;
                    best_f = one;
                    best_other = two;
                }
            }
        }
        if (best_g == -1)
            continue;
        quads[f] = best_f;
        quads[best_g] = best_other;
        ++turned;
        mesh.connect();
    }
    return turned;
}

int remove_folded_valence_three_vertices(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                         const std::vector<Vector3d>& x, std::vector<Eigen::Vector4i>& quads,
                                         const std::vector<int>& keep)
{
    FoldedQuads mesh(triangles, positions, x, quads, keep);
    if (!mesh.usable())
        return 0;
    // The quad with the half-edge a -> b, turned so that a is its first corner; -1 where there is none.
    const auto quad_from = [&](int a, int b, Eigen::Vector4i& turned_quad) {
        const auto found = mesh.quad_of.find({a, b});
        if (found == mesh.quad_of.end())
            return -1;
        const Eigen::Vector4i& q = quads[found->second];
        int k = 0;
        while (q[k] != a)
            ++k;
        turned_quad = Eigen::Vector4i(q[k], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]);
        return found->second;
    };
    const auto irregular = [&](int v, int change) {
        return (mesh.valence[v] + change != 4 ? 1 : 0) - (mesh.valence[v] != 4 ? 1 : 0);
    };

    int removed = 0;
    for (int f = 0; f < static_cast<int>(quads.size()); ++f) {
        if (!(mesh.side(quads[f]) < 0))
            continue;
        // The best removal of a corner of f: the quad that goes, the two that replace the other two, and
        // how many of those are left flipped.
        int best_flipped = 0, best_irregular = 0, best_gone = -1, best_first = -1, best_second = -1;
        Eigen::Vector4i best_one, best_two;
        for (int k = 0; k < 4; ++k) {
            const int v = quads[f][k];
            if (mesh.held(v) || mesh.open[v] || mesh.valence[v] != 3)
                continue;
            // The three quads around v, each from v: (v, r0, r1, r2), (v, r2, r3, r4), (v, r4, r5, r0);
            // r0 .. r5 is the hexagon they cover, in the quads' orientation.
            std::array<Eigen::Vector4i, 3> around;
            around.fill(Eigen::Vector4i::Constant(-1));
            std::array<int, 3> index{};
            index[0] = quad_from(v, quads[f][(k + 1) % 4], around[0]);
            if (index[0] >= 0)
                index[1] = quad_from(v, around[0][3], around[1]);
            if (index[0] < 0 || index[1] < 0)
                continue;
            index[2] = quad_from(v, around[1][3], around[2]);
            if (index[2] < 0 || around[2][3] != around[0][1] || index[1] == index[0] || index[2] == index[0] ||
                index[2] == index[1])
                continue;
            const std::array<int, 6> ring = {around[0][1], around[0][2], around[0][3],
                                             around[1][2], around[1][3], around[2][2]};
            bool distinct = true;
            for (int i = 0; i < 6; ++i)
                for (int l = i + 1; l < 6; ++l)
                    distinct = distinct && ring[i] != ring[l] && ring[i] != v;
            if (!distinct)
                continue;
            int before = 0;
            double away_before = 0;
            for (const Eigen::Vector4i& q : around) {
                const double side = mesh.side(q);
                before += side < 0 ? 1 : 0;
                away_before -= std::min(side, 0.0);
            }
            // The hexagon is split by one of its diagonals from a corner joined to v (ring 0, 2, 4) to the
            // corner across; the other two corners joined to v lose an edge and must keep three.
            for (int i = 0; i < 3; ++i) {
                const int p = ring[i], r = ring[i + 3];
                if (mesh.joined(p, r))
                    continue;
                const int spoke = i % 2 == 0 ? i : i + 3;
                const int lose_one = ring[(spoke + 2) % 6], lose_two = ring[(spoke + 4) % 6];
                if (mesh.open[lose_one] || mesh.open[lose_two] || mesh.valence[lose_one] < 4 ||
                    mesh.valence[lose_two] < 4)
                    continue;
                const Eigen::Vector4i one(ring[i], ring[i + 1], ring[i + 2], ring[i + 3]);
                const Eigen::Vector4i two(ring[i + 3], ring[(i + 4) % 6], ring[(i + 5) % 6], ring[i]);
                if (newell_normal(x, one).norm() < mesh.smallest_area ||
                    newell_normal(x, two).norm() < mesh.smallest_area)
                    continue;
                const double side_one = mesh.side(one), side_two = mesh.side(two);
                const int after = (side_one < 0 ? 1 : 0) + (side_two < 0 ? 1 : 0);
                const double away = -std::min(side_one, 0.0) - std::min(side_two, 0.0);
                // Fewer flipped, or as many facing away with less area: with the vertex gone the corner
                // moves then find an unfolding more often (turbine at 2000: 0.55 of the area, then none).
                if (!(after < before || (after == before && away < away_before)))
                    continue;
                // v itself was irregular; the diagonal's corner across from the spoke gains an edge.
                const int more_irregular = -1 + irregular(lose_one, -1) + irregular(lose_two, -1) +
                                           irregular(ring[spoke == i ? i + 3 : i], 1);
                if (best_gone == -1 || after < best_flipped ||
                    (after == best_flipped && more_irregular < best_irregular)) {
                    best_flipped = after;
                    best_irregular = more_irregular;
                    best_first = index[0];
                    best_second = index[1];
                    best_gone = index[2];
                    best_one = one;
                    best_two = two;
                }
            }
        }
        if (best_gone == -1)
            continue;
        quads[best_first] = best_one;
        quads[best_second] = best_two;
        quads.erase(quads.begin() + best_gone);
        ++removed;
        mesh.connect();
        // The quads after the one erased moved down by one; f is looked at again as it now stands.
        f = std::max(-1, std::min(f, best_gone) - 1);
    }
    return removed;
}

int collapse_crushed_quads_at_folds(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                    std::vector<Vector3d>& x, std::vector<Eigen::Vector4i>& quads,
                                    const std::vector<int>& keep)
{
    FoldedQuads mesh(triangles, positions, x, quads, keep);
    if (!mesh.usable())
        return 0;
    // Quads of less area than this are crushed (the Newell normal's length is twice the area).
    constexpr double crushed_area_share = 0.1;
    const double crushed_area = 2.0 * crushed_area_share * mesh.mean_edge * mesh.mean_edge;
    const auto irregular = [&](int v, int change) {
        return (mesh.valence[v] + change != 4 ? 1 : 0) - (mesh.valence[v] != 4 ? 1 : 0);
    };
    int collapsed = 0;
    for (bool changed = true; changed;) {
        changed = false;
        const int quad_count = static_cast<int>(quads.size());
        std::vector<std::vector<int>> around(x.size());
        for (int f = 0; f < quad_count; ++f)
            for (int k = 0; k < 4; ++k)
                around[quads[f][k]].push_back(f);
        // The quads sharing a corner with a flipped one.
        std::vector<char> at_fold(quad_count, 0);
        for (int f = 0; f < quad_count; ++f)
            if (mesh.side(quads[f]) < 0)
                for (int k = 0; k < 4; ++k)
                    for (int g : around[quads[f][k]])
                        at_fold[g] = 1;
        for (int g = 0; g < quad_count && !changed; ++g) {
            if (!at_fold[g] || newell_normal(x, quads[g]).norm() >= crushed_area)
                continue;
            // The best collapse of a diagonal of g: the corner that stays, the one merged into it, where
            // they meet, and how many quads around them are left flipped.
            int best_flipped = 0, best_irregular = 0, best_keep = -1, best_gone = -1;
            double best_away = 0;
            Vector3d best_point;
            for (int k = 0; k < 2; ++k) {
                const int a = quads[g][k], b = quads[g][k + 1], c = quads[g][k + 2], d = quads[g][(k + 3) % 4];
                if (mesh.open[a] || mesh.open[b] || mesh.open[c] || mesh.open[d] || (mesh.held(a) && mesh.held(c)) ||
                    mesh.valence[b] < 4 || mesh.valence[d] < 4 || mesh.joined(a, c))
                    continue;
                // a and c may share no neighbour but b and d (the edges from a and c to another would
                // become one edge of four quads), and no quad but g.
                bool linked = true;
                for (int h : around[c])
                    for (int j = 0; j < 4; ++j) {
                        const int u = quads[h][j];
                        linked = linked && !(h != g && u == a) &&
                                 !(u != a && u != b && u != c && u != d && mesh.joined(u, a) && mesh.joined(u, c));
                    }
                if (!linked)
                    continue;
                std::vector<int> changed_quads = around[a];
                for (int h : around[c])
                    if (h != g)
                        changed_quads.push_back(h);
                int before = 0;
                for (int h : changed_quads)
                    before += mesh.side(quads[h]) < 0 ? 1 : 0;
                // They meet at either end, or half-way on the input; a held corner stays where it is.
                std::vector<Vector3d> meets;
                if (!mesh.held(c))
                    meets.push_back(x[a]);
                if (!mesh.held(a))
                    meets.push_back(x[c]);
                Vector3d middle;
                if (!mesh.held(a) && !mesh.held(c) && mesh.nearest(0.5 * (x[a] + x[c]), middle))
                    meets.push_back(middle);
                const int more_irregular = irregular(b, -1) + irregular(d, -1) +
                                           (mesh.valence[a] + mesh.valence[c] - 2 != 4 ? 1 : 0) -
                                           (mesh.valence[a] != 4 ? 1 : 0) - (mesh.valence[c] != 4 ? 1 : 0);
                const Vector3d start = x[a];
                for (const Vector3d& point : meets) {
                    x[a] = point;
                    mesh.moved(a);
                    int after = 0;
                    double away = 0;
                    bool degenerate = false;
                    for (int h : changed_quads) {
                        if (h == g)
                            continue;
                        Eigen::Vector4i q = quads[h];
                        for (int j = 0; j < 4; ++j)
                            q[j] = q[j] == c ? a : q[j];
                        degenerate = degenerate || newell_normal(x, q).norm() < mesh.smallest_area;
                        const double side = mesh.side(q);
                        after += side < 0 ? 1 : 0;
                        away -= std::min(side, 0.0);
                    }
                    x[a] = start;
                    mesh.moved(a);
                    if (degenerate || after > before)
                        continue;
                    if (best_keep == -1 || after < best_flipped ||
                        (after == best_flipped &&
                         (more_irregular < best_irregular || (more_irregular == best_irregular && away < best_away)))) {
                        best_flipped = after;
                        best_irregular = more_irregular;
                        best_away = away;
                        best_keep = a;
                        best_gone = c;
                        best_point = point;
                    }
                }
            }
            if (best_keep == -1)
                continue;
            x[best_keep] = best_point;
            mesh.moved(best_keep);
            for (int h : around[best_gone])
                for (int j = 0; j < 4; ++j)
                    quads[h][j] = quads[h][j] == best_gone ? best_keep : quads[h][j];
            quads.erase(quads.begin() + g);
            ++collapsed;
            mesh.connect();
            changed = true;
        }
    }
    return collapsed;
}

} // namespace velcore
