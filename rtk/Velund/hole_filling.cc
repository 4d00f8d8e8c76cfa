/*
 * Walks the boundary of a quad mesh, turns its short boundary loops into vertex polygons and
 * proposes new quads to cover them. fill_small_holes first enters the directed edges of the
 * existing quads, then traces loops and hands them to fill_hole, which cuts them where a vertex
 * repeats and gets a tiling from quadrangulate_polygon. The set of directed edges is shared by
 * these steps and decides whether a proposed quad is kept, so it has to hold the old quads before
 * the first loop is filled.
 */
#include "Velund/hole_filling.hh"

#include <Eigen/Geometry>

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace velcore {

namespace {

constexpr double no_candidate_energy = 1e30;

// Corner angle in degrees (0..360) at b between the directions to a and c, measured about b's normal.
double corner_angle(const QuadHoleInput& mesh, int a, int b, int c)
{
    Eigen::Vector3d u = mesh.positions[a] - mesh.positions[b];
    Eigen::Vector3d w = mesh.positions[c] - mesh.positions[b];
    // A side of length zero is left as a zero vector, since dividing by its norm would give NaN.
    if (u.norm() > 0.0)
        u.normalize();
    if (w.norm() > 0.0)
        w.normalize();
    const Eigen::Vector3d cr = u.cross(w);
    // The norm of the cross product has no sign, so its side of the normal at b supplies one.
    // Corners beyond 180 degrees come out negative first: -90 becomes 270 below.
    const double s = cr.dot(mesh.normals[b]) < 0.0 ? -1.0 : 1.0;
    double angle = std::atan2(s * cr.norm(), u.dot(w)) * 180.0 / 3.141592654;
    if (angle < 0.0)
        angle += 360.0;
    return angle;
}

std::vector<int> slice(const std::vector<int>& p, int first, int last)
{
    return std::vector<int>(p.begin() + first, p.begin() + last + 1);
}

} // namespace

namespace {

// Best tiling of every polygon met during one quadrangulation, keyed by its vertex sequence. The
// search is a pure function of the sequence, so reusing a result changes nothing but the run time,
// which drops from exponential to a small polynomial in the loop length.
struct Tiling
{
    double energy = 0.0;
    std::vector<Eigen::Vector4i> quads;
};
using TilingMemo = std::map<std::vector<int>, Tiling>;

// The returned reference stays valid while the recursion adds entries, because std::map does not
// move its nodes. Fewer than four vertices match neither branch and give energy 0 and no quads.
const Tiling& best_tiling(const QuadHoleInput& mesh, const std::vector<int>& p, TilingMemo& memo)
{
    const auto known = memo.find(p);
    if (known != memo.end())
        return known->second;
    Tiling result;
    const int n = static_cast<int>(p.size());
    if (n == 4) {
        // A square whose corners run clockwise about the normals scores 4 * 90 * 90 = 32400. Run
        // the other way, each corner measures 270 and the score is 291600.
        for (int j = 0; j < 4; ++j) {
            const double angle = corner_angle(mesh, p[(j + 3) % 4], p[j], p[(j + 1) % 4]);
            result.energy += angle * angle;
        }
        result.quads.emplace_back(p[0], p[3], p[2], p[1]);
    } else if (n > 4) {
        result.energy = no_candidate_energy;
        // Tries the quads on the polygon edge p[0]-p[1]. With a even and b odd, an even n splits
        // into even pieces: n = 8, a = 4, b = 5 leaves 1 2 3 4 and 5 6 7 0. An odd n ends with one
        // untiled triangle: n = 5 gives the quad 0 1 2 3 and leaves 3 4 0 open.
        for (int a = 2; a < n; a += 2) {
            for (int b = a + 1; b < n; b += 2) {
                std::vector<std::vector<int>> parts;
                parts.push_back({p[0], p[1], p[a], p[b]});
                if (a > 2)
                    parts.push_back(slice(p, 1, a));
                if (b > a + 1)
                    parts.push_back(slice(p, a, b));
                if (b < n - 1) {
                    parts.push_back(slice(p, b, n - 1));
                    parts.back().push_back(p[0]);
                }
                double energy = 0.0;
                for (const std::vector<int>& part : parts)
                    energy += best_tiling(mesh, part, memo).energy;
                if (energy < result.energy) {
                    result.energy = energy;
                    result.quads.clear();
                    for (const std::vector<int>& part : parts) {
                        const Tiling& t = memo.at(part);
                        result.quads.insert(result.quads.end(), t.quads.begin(), t.quads.end());
                    }
                }
            }
        }
    }
    return memo.emplace(p, std::move(result)).first->second;
}

} // namespace

double quadrangulate_polygon(const QuadHoleInput& mesh, const std::vector<int>& p,
                             std::vector<Eigen::Vector4i>& out_quads)
{
    TilingMemo memo;
    const Tiling& best = best_tiling(mesh, p, memo);
    out_quads.insert(out_quads.end(), best.quads.begin(), best.quads.end());
    return best.energy;
}

void fill_hole(QuadHoleInput& mesh, const std::vector<int>& loop)
{
    const int n = static_cast<int>(loop.size());
    std::unordered_map<int, int> last_position;
    std::vector<std::vector<int>> simple_loops;
    for (int i = 0; i < n; ++i) {
        const int v = loop[i];
        const auto found = last_position.find(v);
        if (found != last_position.end()) {
            const int p = found->second;
            simple_loops.emplace_back();
            // Only a closed stretch of an even number of steps, at least 4, is cut out. In 5 6 7 8
            // 5 9 10 11 the second 5 comes 4 steps after the first, so 5 6 7 8 becomes a loop; 5
            // is then registered again at position 4 and 5 9 10 11 remains.
            if (i - p > 3 && (i - p) % 2 == 0 && p < i) {
                for (int k = p; k < i; ++k) {
                    const auto it = last_position.find(loop[k]);
                    if (it != last_position.end()) {
                        simple_loops.back().push_back(loop[k]);
                        last_position.erase(it);
                    }
                }
            }
        }
        last_position[v] = i;
    }
    if (last_position.size() > 2) {
        std::vector<int> rest;
        for (int i = 0; i < n; ++i) {
            const auto it = last_position.find(loop[i]);
            if (it != last_position.end() && it->second == i)
                rest.push_back(loop[i]);
        }
        simple_loops.push_back(std::move(rest));
    }
    for (const std::vector<int>& simple : simple_loops) {
        if (simple.empty())
            break;
        std::vector<Eigen::Vector4i> quads;
        quadrangulate_polygon(mesh, simple, quads);
        for (const Eigen::Vector4i& q : quads) {
            bool used = false;
            for (int j = 0; j < 4 && !used; ++j)
                used = mesh.directed_edges.count({q[j], q[(j + 1) % 4]}) > 0;
            if (used)
                continue;
            // The edges are entered at once, so the later quads of the same tiling are checked
            // against this one too.
            for (int j = 0; j < 4; ++j)
                mesh.directed_edges.insert({q[j], q[(j + 1) % 4]});
            mesh.quads.push_back(q);
        }
    }
}

void fill_small_holes(QuadHoleInput mesh)
{
    // Fixed before any filling, because opposite_halfedge covers only these quads while
    // mesh.quads, a reference to the caller's list, grows below.
    const int quad_count = static_cast<int>(mesh.quads.size());
    for (int q = 0; q < quad_count; ++q)
        for (int j = 0; j < 4; ++j)
            mesh.directed_edges.insert({mesh.quads[q][j], mesh.quads[q][(j + 1) % 4]});

    auto next_in_quad = [](int h) { return 4 * (h / 4) + (h + 1) % 4; };
    const int halfedge_count = 4 * quad_count;
    std::vector<char> visited(halfedge_count, 0);
    for (int start = 0; start < halfedge_count; ++start) {
        if (visited[start] || mesh.opposite_halfedge[start] != -1)
            continue;
        std::vector<int> loop_halfedges;
        std::unordered_set<int> taken;
        int c = start;
        while (!visited[c]) {
            if (!taken.insert(c).second)
                break;
            visited[c] = 1;
            loop_halfedges.push_back(c);
            int next = next_in_quad(c);
            // Turns about the end vertex of c, from quad to quad, until it meets a half-edge
            // without an opposite. The set ends the turn if it comes back to a half-edge already
            // passed.
            std::unordered_set<int> turned;
            while (mesh.opposite_halfedge[next] != -1 && turned.insert(next).second)
                next = next_in_quad(mesh.opposite_halfedge[next]);
            c = next;
        }
        if (static_cast<int>(loop_halfedges.size()) > max_filled_hole_vertices)
            continue;
        std::vector<int> loop;
        loop.reserve(loop_halfedges.size());
        for (int h : loop_halfedges)
            loop.push_back(mesh.quads[h / 4][h % 4]);
        fill_hole(mesh, loop);
    }
}

} // namespace velcore
