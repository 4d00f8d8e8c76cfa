// Smoothing with reprojection, face normals and reordering of the extracted mesh.
#include "Ostara/extract_faces.hh"

#include "Ostara/bvh.hh"
#include "Ostara/face_helpers.hh"
#include "Ostara/point_grid.hh"
#include "Ostara/reorder_mesh.hh"
#include "Ostara/step_clock.hh"

#include <Eigen/Geometry>

#include <Eigen/SVD>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

constexpr std::size_t kGrain = 1024;

// Least-squares plane normal of a point set (direction of the smallest singular value of the scatter
// matrix around the mean), oriented to the side of orient_to.
template <typename PointRange>
Eigen::Vector3f fitted_normal(const Eigen::MatrixXf& P, const PointRange& points, const Eigen::Vector3f& mean,
                              const Eigen::Vector3f& orient_to)
{
    Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
    for (std::uint32_t k : points) {
        const Eigen::Vector3f d = P.col(k) - mean;
        C += d * d.transpose();
    }
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(C, Eigen::ComputeFullU);
    Eigen::Vector3f n = svd.matrixU().col(2).normalized();
    return n * std::copysign(1.0f, n.dot(orient_to));
}

// Newell normal (twice the vector area) of face f, corners at P; a repeated last corner adds nothing.
Eigen::Vector3f face_area_vector(const Eigen::MatrixXf& P, const FaceMatrixU& faces, std::uint32_t f, int posy)
{
    Eigen::Vector3f n = Eigen::Vector3f::Zero();
    for (int k = 0; k < posy; ++k)
        n += Eigen::Vector3f(P.col(faces(k, f))).cross(Eigen::Vector3f(P.col(faces((k + 1) % posy, f))));
    return n;
}

// Whether face f faces the way of the surface at its corners: its area vector against the sum of sides'
// columns at its corners.
bool faces_its_corners(const Eigen::MatrixXf& P, const Eigen::MatrixXf& sides, const FaceMatrixU& faces,
                       std::uint32_t f, int posy)
{
    Eigen::Vector3f s = Eigen::Vector3f::Zero();
    for (int k = 0; k < posy; ++k)
        s += sides.col(faces(k, f));
    return face_area_vector(P, faces, f, posy).dot(s) > 0.0f;
}

// Where the input surface crosses the line through c along n, nearest to c within reach: c is moved
// there and triangle is the input triangle hit. False (c unchanged) when no triangle lies within reach.
bool surface_along(const BVH& bvh, Eigen::Vector3f& c, const Eigen::Vector3f& n, float reach, std::uint32_t& triangle)
{
    Ray up{{c.x(), c.y(), c.z()}, {n.x(), n.y(), n.z()}, 0.0f, reach};
    Ray down{{c.x(), c.y(), c.z()}, {-n.x(), -n.y(), -n.z()}, 0.0f, reach};
    std::uint32_t above = 0, below = 0;
    float t1 = std::numeric_limits<float>::infinity(), t2 = t1;
    bvh.ray_intersect(up, above, t1);
    bvh.ray_intersect(down, below, t2);
    if (std::min(t1, t2) >= reach)
        return false;
    c = t1 < t2 ? Eigen::Vector3f(c + t1 * n) : Eigen::Vector3f(c - t2 * n);
    triangle = t1 < t2 ? above : below;
    return true;
}

// Unit normal of input triangle t by its corners' order; zero for a triangle without area.
Eigen::Vector3f triangle_normal(const BVH& bvh, std::uint32_t t)
{
    const MatrixXu& F = *bvh.face_data();
    const Eigen::MatrixXf& V = *bvh.position_data();
    const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
    const Eigen::Vector3f m = (b - a).cross(c - a);
    return m.squaredNorm() > 0.0f ? Eigen::Vector3f(m.normalized()) : Eigen::Vector3f::Zero();
}

// The way the input faces at p: the normal of the input triangle nearest to it (fallback where there is
// none or it has no area).
Eigen::Vector3f input_side_at(const BVH& surface, const Eigen::Vector3f& p, const Eigen::Vector3f& fallback)
{
    std::uint32_t triangle = INVALID;
    nearest_on_surface(surface, p, triangle);
    const Eigen::Vector3f m = triangle == INVALID ? Eigen::Vector3f::Zero() : triangle_normal(surface, triangle);
    return m != Eigen::Vector3f::Zero() ? m : fallback;
}

// Whether quad f is turned against the input, given corner_sides, the sum of the ways the input faces at
// its corners: against that sum where those ways agree (their mean unit normal at least half a unit
// long). Across a rim, a crease or a sharp corner they cancel, and the surface over the face's area tells
// instead: the ways at a 5 x 5 grid of its bilinear points, where those agree. Over a part thinner than
// the face they cancel too, and what is left of the corners' sum tells.
bool turned_against_input(const Eigen::MatrixXf& P, const FaceMatrixU& faces, std::uint32_t f, int posy,
                          Eigen::Vector3f corner_sides, const BVH& surface)
{
    constexpr int area_steps = 4, area_samples = (area_steps + 1) * (area_steps + 1);
    if (4.0f * corner_sides.squaredNorm() < float(posy * posy)) {
        const Eigen::Vector3f p0 = P.col(faces(0, f)), p1 = P.col(faces(1, f)), p2 = P.col(faces(2, f)),
                              p3 = P.col(faces(3, f));
        Eigen::Vector3f area = Eigen::Vector3f::Zero();
        for (int i = 0; i <= area_steps; ++i)
            for (int j = 0; j <= area_steps; ++j) {
                const float u = float(i) / area_steps, w = float(j) / area_steps;
                area += input_side_at(surface, (1 - u) * (1 - w) * p0 + u * (1 - w) * p1 + u * w * p2 + (1 - u) * w * p3,
                                      Eigen::Vector3f::Zero());
            }
        if (4.0f * area.squaredNorm() >= float(area_samples * area_samples))
            corner_sides = area;
    }
    return face_area_vector(P, faces, f, posy).dot(corner_sides) < 0.0f;
}

// The place for vertex v in the plane through it across n, at most reach from it along each of two axes
// of the plane, where the least height of its quads over the lines they need it beyond is largest. A
// quad (v, a, b, c) has the area vector (b - v) x (c - a) / 2, so it faces the way r when v lies on r's
// side of the line through b along its diagonal c - a: each quad's height is linear in v's place, and the
// best place is a corner of the region where three of the heights or the bounds of reach meet (a vertex
// has a handful of quads, so every triple is tried). r is the sum of the ways the input faces at the
// quad's corners where those agree, n where they cancel. Empty when no place within reach gives every
// quad a positive height.
std::optional<Eigen::Vector3f> deepest_place(const Eigen::MatrixXf& P, const FaceMatrixU& faces,
                                             const std::vector<std::uint32_t>& around, std::uint32_t v,
                                             const Eigen::Vector3f& n, const Eigen::MatrixXf& sides, float reach)
{
    const Eigen::Vector3f p = P.col(v);
    const Eigen::Vector3f e1 = n.unitOrthogonal(), e2 = n.cross(e1).normalized();
    // Rows (u, t, z | bound) of z + the height a quad loses along e1 and e2 <= its height at p, and of
    // the bounds of reach; the place p + u e1 + t e2 with the largest z meeting every row is sought.
    std::vector<Eigen::Vector4f> rows;
    for (const std::uint32_t g : around) {
        int i = 0;
        while (i < 4 && faces(i, g) != v)
            ++i;
        if (i == 4)
            return std::nullopt;
        const Eigen::Vector3f a = P.col(faces((i + 1) % 4, g)), b = P.col(faces((i + 2) % 4, g)),
                              c = P.col(faces((i + 3) % 4, g));
        Eigen::Vector3f r = Eigen::Vector3f::Zero();
        for (int k = 0; k < 4; ++k)
            r += sides.col(faces(k, g));
        if (r.squaredNorm() < 4.0f)
            r = n;
        Eigen::Vector3f w = (c - a).cross(r);
        if (w.squaredNorm() == 0.0f)
            return std::nullopt;
        w.normalize();
        rows.emplace_back(e1.dot(w), e2.dot(w), 1.0f, (b - p).dot(w));
    }
    rows.emplace_back(1.0f, 0.0f, 0.0f, reach);
    rows.emplace_back(-1.0f, 0.0f, 0.0f, reach);
    rows.emplace_back(0.0f, 1.0f, 0.0f, reach);
    rows.emplace_back(0.0f, -1.0f, 0.0f, reach);
    const float slack = 1e-5f * reach;
    float best = 0.0f;
    std::optional<Eigen::Vector3f> place;
    const std::size_t m = rows.size();
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j)
            for (std::size_t k = j + 1; k < m; ++k) {
                Eigen::Matrix3f A;
                A << rows[i].head<3>().transpose(), rows[j].head<3>().transpose(), rows[k].head<3>().transpose();
                if (std::abs(A.determinant()) < 1e-6f)
                    continue;
                const Eigen::Vector3f x = A.partialPivLu().solve(Eigen::Vector3f(rows[i][3], rows[j][3], rows[k][3]));
                if (x.z() <= best)
                    continue;
                bool inside = true;
                for (const Eigen::Vector4f& row : rows)
                    inside = inside && row.head<3>().dot(x) <= row[3] + slack;
                if (!inside)
                    continue;
                best = x.z();
                place = Eigen::Vector3f(p + x.x() * e1 + x.y() * e2);
            }
    return place;
}

// Positions, normals and the way the surface faces at each vertex (the normal of the input triangle the
// vertex was pulled onto, or its own normal where it was not pulled onto one).
struct SmoothingState
{
    Eigen::MatrixXf positions, normals, sides;
};

// One smoothing pass moves every vertex at once, to the middle of its neighbours' old places and from
// there onto the input surface; next to a fold of the surface, or where the nearest surface along the
// normal is the other side of a thin part, that can turn a face over. Every face that faced the surface's
// way before the pass and no longer does sends its corners back. The way counts by the surfaces its
// corners were pulled onto; where those cancel (across a rim, a crease or a part thinner than the face,
// where they tell no turn) and an input tree is there, by the input nearest to the corners and under the
// face's area, as untangle_turned_faces judges (knot@1k: 6 -> 2 flipped faces). In the last pass every
// face is judged by the nearest input as well: the triangles its corners were pulled onto along their
// normals can face another way than the input nearest to them (at a fold, a tip or over a thin part the
// normal's line crosses), so a face can turn against the input while it faces those, and what the last
// pass turns is handed out so (armadillo@1k, camel@2k and turbine@2k each had such faces; elephant@1k 5
// -> 4, camel@2k 13 -> 10 flipped faces). What an earlier pass turns so the next pass mostly undoes, and
// holding its corners there keeps them off the input they should cover (bunny00@2k: one face held in the
// first pass, Hausdorff 1.11 -> 1.75%). The corners go back first
// to their old places pulled onto the surface along their old normals (when a surface is there; the way
// it faces there counts from then on), then, if a face still turns, to their old places exactly. Sending
// a vertex back can turn a neighbouring face, which is then looked at in turn. Every vertex goes back at
// most twice, and no face turns that did not turn before the pass once all its corners are back, so this
// ends.
void hold_folding_moves(const SmoothingState& before, SmoothingState& after, const FaceMatrixU& faces, int posy,
                        const std::vector<std::vector<std::uint32_t>>& faces_of, const BVH* surface, float reach,
                        bool last_pass)
{
    const std::uint32_t nF = std::uint32_t(faces.cols());
    // Whether the ways face f's corners were pulled onto cancel (their mean shorter than one half).
    auto cancelling = [&](const SmoothingState& state, std::uint32_t f) {
        Eigen::Vector3f s = Eigen::Vector3f::Zero();
        for (int k = 0; k < posy; ++k)
            s += state.sides.col(faces(k, f));
        return 4.0f * s.squaredNorm() < float(posy * posy);
    };
    // The ways the input faces nearest to each vertex before and after the pass, found when first asked.
    const Eigen::Index nV = before.positions.cols();
    Eigen::MatrixXf nearest_before(3, nV), nearest_after(3, nV);
    std::vector<char> known_before(std::size_t(nV), 0), known_after(std::size_t(nV), 0);
    auto turned_by_nearest = [&](const SmoothingState& state, Eigen::MatrixXf& nearest, std::vector<char>& known,
                                 std::uint32_t f) {
        Eigen::Vector3f s = Eigen::Vector3f::Zero();
        for (int k = 0; k < posy; ++k) {
            const std::uint32_t v = faces(k, f);
            if (!known[v]) {
                nearest.col(v) = input_side_at(*surface, state.positions.col(v), state.normals.col(v));
                known[v] = 1;
            }
            s += nearest.col(v);
        }
        return turned_against_input(state.positions, faces, f, posy, s, *surface);
    };
    std::vector<std::uint32_t> queue(nF);
    std::vector<char> queued(nF, 1);
    for (std::uint32_t f = 0; f < nF; ++f)
        queue[f] = f;
    enum Step : char { Moved, BackOnSurface, Back };
    std::vector<char> step(std::size_t(before.positions.cols()), Moved);
    while (!queue.empty()) {
        const std::uint32_t f = queue.back();
        queue.pop_back();
        queued[f] = 0;
        const bool folds = !faces_its_corners(after.positions, after.sides, faces, f, posy) &&
                           faces_its_corners(before.positions, before.sides, faces, f, posy);
        if (!folds && !(surface && (last_pass || cancelling(before, f) || cancelling(after, f)) &&
                        turned_by_nearest(after, nearest_after, known_after, f) &&
                        !turned_by_nearest(before, nearest_before, known_before, f)))
            continue;
        for (int k = 0; k < posy; ++k) {
            const std::uint32_t v = faces(k, f);
            if (step[v] == Back ||
                (after.positions.col(v) == before.positions.col(v) && after.normals.col(v) == before.normals.col(v)))
                continue;
            Eigen::Vector3f p = before.positions.col(v);
            std::uint32_t triangle = 0;
            step[v] = step[v] == Moved && surface &&
                              surface_along(*surface, p, Eigen::Vector3f(before.normals.col(v)), reach, triangle)
                          ? BackOnSurface
                          : Back;
            after.positions.col(v) = p;
            after.normals.col(v) = before.normals.col(v);
            const Eigen::Vector3f side = step[v] == BackOnSurface ? triangle_normal(*surface, triangle)
                                                                  : Eigen::Vector3f::Zero();
            after.sides.col(v) = side != Eigen::Vector3f::Zero() ? side : Eigen::Vector3f(before.sides.col(v));
            known_after[v] = 0;
            for (const std::uint32_t g : faces_of[v])
                if (!queued[g]) {
                    queued[g] = 1;
                    queue.push_back(g);
                }
        }
    }
}

// Faces already turned against the input when smoothing starts (made so by the graph over thin parts, by
// the closing's fill or by the doublet merge) are not mended by the smoothing, whose check only keeps a
// pass from turning faces. Before the first pass (and once more after the last), every corner of such a
// face tries the middle of its neighbours, and then the point half-way there, each taken into its tangent
// plane and then to the nearest point of the input; a place is taken when it turns at least one of the
// corner's turned faces back to the surface's way, turns none of the others over and leaves its old place
// covered (see untangle_cover). The way the surface faces at a point is the normal of the input triangle
// nearest to it. Rounds go on while a round takes a place, at most untangle_rounds; vertices are tried in
// their order, so the result does not depend on threads.
// A face that does not face the input's way at its corners (turned, or their ways cancelling) but faces
// its corners' own normals lies over a thin part with corners on the side it does not belong to: the
// graph placed them on the far sheet, whose normal points against their own. Such a corner (its own
// normal against the input's way at it) tries the nearest point of the input triangles that face its own
// normal's way. One corner alone seldom turns its face back (the other corners still count the far
// sheet), so that place is taken when the input there faces the corner's way and none of its faces stops
// facing the surface's way, under the same cover rule.
// Where neither the middle nor the point half-way there turns a face back (a ring so skewed that its
// middle lies on the wrong side of one quad's diagonal), the corner tries the place in its tangent plane
// that gives all its quads the most room (deepest_place). Every corner of a face still turned against the
// input, also one that faces its corners' own normals (they turned with it over folds and thin tips, and
// the far-sheet step does not reach it), tries that place too, taken when it turns one of the corner's
// turned faces back under the same rules and leaves the input it covered covered (untangle_keep).
// Measured over the organic runs at 1000 and 2000 faces, most faces left turned were such: their corners
// lie within 0.03 to 0.9 edges of input facing their own normals, and the middle of the neighbours
// turned another quad.
constexpr int untangle_rounds = 8;
// A place is refused when the vertex's faces there pass farther than this share of their mean edge from
// where it stood before the untangling: at the tip of a thin part, the middle of the neighbours would
// cut the tip off.
constexpr float untangle_cover = 0.5f;
// The deepest place of a vertex's quads may leave an input point they covered at most this share of their
// mean edge from them (or as far as it was), so that mending a fold does not cut off the tip or corner of
// the input under it (tetrahedron@5k: 1.36 -> 2.10% Hausdorff at 0.5; blob-closed@5k 0.67 -> 2.67%
// without the check; cow at 250 cells: a horn's tip 0.071 -> 0.078 from the quads without the input
// vertices' check, which refused its count rerun).
constexpr float untangle_keep = 0.35f;

void untangle_turned_faces(Eigen::MatrixXf& positions, const Eigen::MatrixXf& normals, const FaceMatrixU& faces,
                           int posy, const std::vector<std::set<std::uint32_t>>& neighbours,
                           const std::vector<std::vector<std::uint32_t>>& faces_of, const BVH& surface)
{
    const std::uint32_t nV = std::uint32_t(positions.cols()), nF = std::uint32_t(faces.cols());
    auto side_at = [&](const Eigen::Vector3f& p, const Eigen::Vector3f& fallback) {
        return input_side_at(surface, p, fallback);
    };
    Eigen::MatrixXf sides = normals;
    for (std::uint32_t i = 0; i < nV; ++i)
        sides.col(i) = side_at(positions.col(i), normals.col(i));
    auto turned_over = [&](std::uint32_t f) {
        Eigen::Vector3f s = Eigen::Vector3f::Zero();
        for (int k = 0; k < posy; ++k)
            s += sides.col(faces(k, f));
        return turned_against_input(positions, faces, f, posy, s, surface);
    };
    auto facing = [&](std::uint32_t f) { return faces_its_corners(positions, sides, faces, f, posy); };
    // Mended are only faces turned against their corners' own normals as well: where the two disagree (at
    // a sharp corner, whose normal meets one of its sides) moving the corner would cut the corner off.
    auto to_mend = [&](std::uint32_t f) { return turned_over(f) && !faces_its_corners(positions, normals, faces, f, posy); };
    std::vector<char> turned(nF, 0), mend(nF, 0);
    const Eigen::MatrixXf start = positions;
    // Takes c for vertex v when that turns one of its faces marked to mend back to the surface's way (or,
    // for a corner on the far side, puts it on input facing its normal's way and keeps every face facing
    // that did), turns none of the others over and leaves its old place covered; otherwise v stays.
    auto mean_edge = [&](std::uint32_t v) {
        float edges = 0.0f;
        for (const std::uint32_t g : faces_of[v])
            for (int k = 0; k < 4; ++k)
                edges += (positions.col(faces(k, g)) - positions.col(faces((k + 1) % 4, g))).norm();
        return edges / float(4 * faces_of[v].size());
    };
    auto try_place = [&](std::uint32_t v, const Eigen::Vector3f& c, bool far_side, bool any_turned = false) {
        const Eigen::Vector3f p = positions.col(v), old_side = sides.col(v);
        std::vector<char> faced;
        if (far_side)
            for (const std::uint32_t g : faces_of[v])
                faced.push_back(facing(g) ? 1 : 0);
        positions.col(v) = c;
        sides.col(v) = side_at(c, old_side);
        bool mends = far_side && sides.col(v).dot(normals.col(v)) > 0.0f, turns = false;
        float uncovered = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < faces_of[v].size(); ++i) {
            const std::uint32_t g = faces_of[v][i];
            mends |= !far_side && mend[g] && facing(g);
            mends |= any_turned && turned[g] && !turned_over(g);
            turns |= (!turned[g] && turned_over(g)) || (far_side && faced[i] && !facing(g));
            uncovered = std::min(uncovered, face_distance(faces, g, positions, v, c, start.col(v)));
        }
        turns |= uncovered > untangle_cover * mean_edge(v);
        if (mends && !turns) {
            for (const std::uint32_t g : faces_of[v]) {
                turned[g] = turned_over(g) ? 1 : 0;
                mend[g] = turned[g] && to_mend(g) ? 1 : 0;
            }
            return true;
        }
        positions.col(v) = p;
        sides.col(v) = old_side;
        return false;
    };
    // The input vertices in cells of two mean edges of the quads, filed when first asked for.
    const Eigen::MatrixXf& input_points = *surface.position_data();
    const PointGrid::PointAt input_point = [&input_points](std::uint32_t i) {
        return Eigen::Vector3f(input_points.col(i));
    };
    std::optional<PointGrid> input_grid;
    auto input_vertices_near = [&](const Eigen::Vector3f& x, float radius) {
        if (!input_grid) {
            float edges = 0.0f;
            for (std::uint32_t f = 0; f < nF; ++f)
                for (int k = 0; k < 4; ++k)
                    edges += (positions.col(faces(k, f)) - positions.col(faces((k + 1) % 4, f))).norm();
            const float cell = std::max(2.0f * edges / float(4 * std::max(nF, 1u)), std::numeric_limits<float>::min());
            std::vector<std::uint32_t> ids(static_cast<std::size_t>(input_points.cols()));
            for (std::size_t i = 0; i < ids.size(); ++i)
                ids[i] = std::uint32_t(i);
            input_grid.emplace(ids, input_point, cell);
        }
        return input_grid->within(x, radius);
    };
    // The input under the quads of v: the input points nearest to a 3 x 3 grid of points of each quad.
    auto covered_input = [&](std::uint32_t v) {
        std::vector<Eigen::Vector3f> points;
        for (const std::uint32_t g : faces_of[v])
            for (int i = 0; i <= 2; ++i)
                for (int j = 0; j <= 2; ++j) {
                    const float a = 0.5f * float(i), b = 0.5f * float(j);
                    const Eigen::Vector3f x = (1 - a) * (1 - b) * Eigen::Vector3f(positions.col(faces(0, g))) +
                                              a * (1 - b) * Eigen::Vector3f(positions.col(faces(1, g))) +
                                              a * b * Eigen::Vector3f(positions.col(faces(2, g))) +
                                              (1 - a) * b * Eigen::Vector3f(positions.col(faces(3, g)));
                    std::uint32_t t = INVALID;
                    points.push_back(nearest_on_surface(surface, x, t));
                }
        return points;
    };
    // Tries for v the deepest place of its quads (see deepest_place) within a mean edge, taken to the
    // nearest point of the input. Such a place may lie far from the middle of v's neighbours, and across
    // a fold it can cut off the tip or corner the quads wrapped. It is refused when an input point under
    // v's quads ends farther than untangle_keep of a mean edge from them (or farther than it was), or an
    // input vertex within two mean edges of where v stood (the tips, which no grid point need be nearest
    // to) ends so far from the quads round v and their neighbours. With any_turned, it mends when it
    // turns any of v's faces turned against the input back.
    auto try_deepest = [&](std::uint32_t v, bool any_turned) {
        const float edge = mean_edge(v);
        const auto deepest = deepest_place(positions, faces, faces_of[v], v, normals.col(v), sides, edge);
        if (!deepest)
            return false;
        std::uint32_t triangle = INVALID;
        const Eigen::Vector3f c = nearest_on_surface(surface, *deepest, triangle), p = positions.col(v);
        // Distances to the quads round v and the quads next to them: an input point beside v's quads that
        // the next quads cover stays covered.
        std::vector<std::uint32_t> around;
        for (const std::uint32_t g : faces_of[v])
            for (int k = 0; k < 4; ++k)
                for (const std::uint32_t h : faces_of[faces(k, g)])
                    if (std::find(around.begin(), around.end(), h) == around.end())
                        around.push_back(h);
        auto distance = [&](const std::vector<std::uint32_t>& quads, const Eigen::Vector3f& at, const Eigen::Vector3f& q) {
            float d = std::numeric_limits<float>::infinity();
            for (const std::uint32_t g : quads)
                d = std::min(d, face_distance(faces, g, positions, v, at, q));
            return d;
        };
        for (const Eigen::Vector3f& q : covered_input(v))
            if (distance(faces_of[v], c, q) > std::max(distance(faces_of[v], p, q), untangle_keep * edge))
                return false;
        for (const std::uint32_t i : input_vertices_near(start.col(v), 2.0f * edge)) {
            const Eigen::Vector3f q = input_points.col(i);
            if (distance(around, c, q) > std::max(distance(around, p, q), untangle_keep * edge))
                return false;
        }
        return try_place(v, c, false, any_turned);
    };
    for (int round = 0; round < untangle_rounds; ++round) {
        std::vector<char> corner(nV, 0), far_side(nV, 0), over_thin(nF, 0), turned_corner(nV, 0);
        bool any = false;
        for (std::uint32_t f = 0; f < nF; ++f) {
            turned[f] = turned_over(f) ? 1 : 0;
            mend[f] = turned[f] && to_mend(f) ? 1 : 0;
            over_thin[f] = !mend[f] && !facing(f) && faces_its_corners(positions, normals, faces, f, posy) ? 1 : 0;
            for (int k = 0; k < posy; ++k) {
                const std::uint32_t v = faces(k, f);
                if (mend[f])
                    corner[v] = 1;
                if (turned[f])
                    turned_corner[v] = 1;
                if (over_thin[f] && normals.col(v).dot(sides.col(v)) < 0.0f)
                    far_side[v] = 1;
            }
            any |= turned[f] || over_thin[f];
        }
        if (!any)
            return;
        bool moved = false;
        for (std::uint32_t v = 0; v < nV; ++v) {
            if ((!corner[v] && !far_side[v] && !turned_corner[v]) || neighbours[v].empty())
                continue;
            const Eigen::Vector3f p = positions.col(v), n = normals.col(v);
            bool placed = false;
            if (corner[v]) {
                Eigen::Vector3f middle = Eigen::Vector3f::Zero();
                for (const std::uint32_t k : neighbours[v])
                    middle += positions.col(k);
                middle /= float(neighbours[v].size());
                for (const float step : {1.0f, 0.5f}) {
                    Eigen::Vector3f c = p + step * (middle - p);
                    c -= n * n.dot(c - p);
                    std::uint32_t triangle = INVALID;
                    c = nearest_on_surface(surface, c, triangle);
                    if ((placed = try_place(v, c, false)))
                        break;
                }
                if (!placed)
                    placed = try_deepest(v, false);
            }
            if (!placed && far_side[v]) {
                std::uint32_t triangle = INVALID;
                const Eigen::Vector3f c = nearest_on_surface(surface, p, triangle, &n);
                placed = triangle != INVALID && try_place(v, c, true);
            }
            if (!placed && turned_corner[v] && !corner[v])
                placed = try_deepest(v, true);
            moved |= placed;
        }
        if (!moved)
            return;
    }
}

// A triangle (a, b, c, c) of a fan enters only its rim edge a-b (the centre is not smoothed with its
// neighbours); a triangle of its own enters its three edges.
void smooth_and_reproject(Eigen::MatrixXf& positions, Eigen::MatrixXf& normals, const FaceMatrixU& faces, int posy,
                          float scale, const std::set<std::uint32_t>& creases, bool pure_quad, const BVH* bvh,
                          int iterations, const std::vector<bool>& fan_face, StepClock& stamp)
{
    const std::uint32_t nV = std::uint32_t(positions.cols()), nF = std::uint32_t(faces.cols());
    std::cout << "Step 10: Running " << iterations << " smoothing & reprojection steps .." << std::flush;

    std::vector<std::set<std::uint32_t>> neighbours(nV);
    std::vector<tbb::spin_mutex> locks(nV);
    auto enter = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b)
            return;
        const std::uint32_t hi = std::max(a, b), lo = std::min(a, b);
        tbb::spin_mutex::scoped_lock first(locks[hi]);
        tbb::spin_mutex::scoped_lock second(locks[lo]);
        neighbours[hi].insert(lo);
        neighbours[lo].insert(hi);
    };
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nF, kGrain), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t f = r.begin(); f != r.end(); ++f) {
            if (posy == 4 && faces(2, f) == faces(3, f)) {
                if (pure_quad)
                    throw std::runtime_error("Internal error in extraction");
                if (fan_face[f]) {
                    enter(faces(0, f), faces(1, f));
                    continue;
                }
            }
            for (int k = 0; k < posy; ++k)
                enter(faces(k, f), faces((k + 1) % posy, f));
        }
    });

    std::vector<std::vector<std::uint32_t>> faces_of(nV);
    for (std::uint32_t f = 0; f < nF; ++f)
        for (int k = 0; k < posy; ++k)
            if (k == 0 || faces(k, f) != faces(k - 1, f))
                faces_of[faces(k, f)].push_back(f);

    const BVH* surface = bvh && bvh->triangle_mode() ? bvh : nullptr;
    const float reach = 0.5f * scale;
    SmoothingState now{std::move(positions), std::move(normals), {}}, next;
    now.sides = now.normals;

    if (surface && posy == 4)
        untangle_turned_faces(now.positions, now.normals, faces, posy, neighbours, faces_of, *surface);
    for (int pass = 1; pass <= iterations; ++pass) {
        next.positions.resize(3, nV);
        next.normals.resize(3, nV);
        next.sides.resize(3, nV);
        std::cout << "." << std::flush;
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nV, kGrain), [&](const tbb::blocked_range<std::uint32_t>& r) {
            for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
                const auto& ring = neighbours[i];
                if (creases.count(i) || ring.empty()) {
                    next.positions.col(i) = now.positions.col(i);
                    next.normals.col(i) = now.normals.col(i);
                    next.sides.col(i) = now.sides.col(i);
                    continue;
                }
                Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
                for (std::uint32_t k : ring) {
                    c += now.positions.col(k);
                    sN += now.normals.col(k);
                }
                c /= float(ring.size());
                const Eigen::Vector3f n =
                    fitted_normal(now.positions, ring, c, sN + Eigen::Vector3f(now.normals.col(i)));
                Eigen::Vector3f side = n;
                std::uint32_t triangle = 0;
                if (surface && surface_along(*surface, c, n, reach, triangle)) {
                    const Eigen::Vector3f m = triangle_normal(*surface, triangle);
                    if (m != Eigen::Vector3f::Zero())
                        side = m;
                }
                next.positions.col(i) = c;
                next.normals.col(i) = n;
                next.sides.col(i) = side;
            }
        });
        hold_folding_moves(now, next, faces, posy, faces_of, surface, reach, pass == iterations);
        std::swap(now, next);
    }
    // The passes move the free vertices round the faces still turned (held corners, as the closing's,
    // stay), so the middles the untangling tries for their corners differ now, and some mend what the
    // untangling before the first pass could not. Its places lie on the input and turn no face over.
    if (surface && posy == 4)
        untangle_turned_faces(now.positions, now.normals, faces, posy, neighbours, faces_of, *surface);
    positions = std::move(now.positions);
    normals = std::move(now.normals);
    std::cout << " done. (took " << stamp.lap() << ")" << std::endl;
}

} // namespace

void finish_extracted_mesh(Eigen::MatrixXf& positions, Eigen::MatrixXf& normals, Eigen::MatrixXf& face_normals,
                           FaceMatrixU& faces, int posy, float scale, const std::set<std::uint32_t>& creases,
                           bool pure_quad, const BVH* bvh, int smoothing_iterations,
                           const std::vector<std::vector<std::uint32_t>>& fan_groups)
{
    StepClock stamp;
    if (smoothing_iterations > 0) {
        std::vector<bool> fan_face(std::size_t(faces.cols()), false);
        for (const auto& fan : fan_groups)
            for (const std::uint32_t f : fan)
                fan_face[f] = true;
        smooth_and_reproject(positions, normals, faces, posy, scale, creases, pure_quad, bvh, smoothing_iterations,
                             fan_face, stamp);
    }

    const std::uint32_t nF = std::uint32_t(faces.cols());
    face_normals.setZero(3, nF);
    std::vector<std::uint32_t> corners(std::size_t(std::max(posy, 0)));
    for (std::uint32_t f = 0; f < nF; ++f) {
        Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
        for (int k = 0; k < posy; ++k) {
            corners[k] = faces(k, f);
            c += positions.col(corners[k]);
            sN += normals.col(corners[k]);
        }
        c /= float(posy);
        face_normals.col(f) = fitted_normal(positions, corners, c, sN);
    }
    if (posy == 4 && !pure_quad)
        for (const auto& fan : fan_groups) {
            std::vector<std::uint32_t> rim;
            Eigen::Vector3f c = Eigen::Vector3f::Zero(), sN = Eigen::Vector3f::Zero();
            for (std::uint32_t g : fan) {
                rim.push_back(faces(0, g));
                c += positions.col(faces(0, g));
                sN += normals.col(faces(0, g));
            }
            c /= float(rim.size());
            const Eigen::Vector3f n = fitted_normal(positions, rim, c, sN);
            for (std::uint32_t g : fan)
                face_normals.col(g) = n;
        }

    std::cout << "Step 12: Reordering mesh for efficient access .. " << std::flush;
    std::vector<Eigen::MatrixXf> vertex_attributes(2), face_attributes(1);
    vertex_attributes[0].swap(positions);
    vertex_attributes[1].swap(normals);
    face_attributes[0].swap(face_normals);
    reorder_mesh(faces, vertex_attributes, face_attributes);
    positions.swap(vertex_attributes[0]);
    normals.swap(vertex_attributes[1]);
    face_normals.swap(face_attributes[0]);
    std::cout << "done. (took " << stamp.lap() << ")" << std::endl;
}

} // namespace Ostara
