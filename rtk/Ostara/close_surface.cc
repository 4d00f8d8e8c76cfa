#include "Ostara/close_surface.hh"

#include "Ostara/face_helpers.hh"
#include "Ostara/handles.hh"

#include "Ostara/bvh.hh"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

using Quad = std::array<std::uint32_t, 4>;

constexpr int kMaxRounds = 8;
constexpr int kSettleRounds = 4;
// Quads facing against the input a tube may add for each handle it gives back (see close_quad_surface).
constexpr std::size_t kAgainstPerHandle = 2;
// An edge leaves the input when the input joins the points nearest its ends only by a path longer than
// this many mean edges of the surface (see cut_surplus_handles).
constexpr float kOffInputReach = 4.0f;
// Rings of faces around such a group tried with it when the group alone cuts no handle.
constexpr int kOffInputGrowth = 2;
// Where handles are still missing after the search with balls of one mean edge, it is run again with
// balls of this many.
constexpr float kWideHandleBall = 3.0f;
// Pieces of fewer faces (the two-quad pillows the extraction leaves) enclose nothing and are removed;
// larger ones, down to a six-quad box at the tip of a thin limb, cover part of the input surface and
// are joined back to it, since removing them leaves that part uncovered.
constexpr std::size_t kBridgedFaces = 4;
// A loose piece's ring is chosen among this many nearest places to join and, for each, this many of the
// piece's faces nearest to it.
constexpr std::size_t kJoinPlaces = 16;
constexpr std::size_t kJoinOpenings = 8;

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

// Answers of nearest_on_surface kept by their exact query (the bits of the point and of the facing
// direction): the closings that close_quad_surface runs on one surface, one per tube count, each from the
// start, ask most of the same questions again. An answer is the one the tree gives, so the closings'
// results do not change; the store is emptied when it grows past kMaxEntries.
class NearestCache
{
public:
    Eigen::Vector3f find(const BVH& tree, const Eigen::Vector3f& p, std::uint32_t& triangle,
                         const Eigen::Vector3f* facing)
    {
        Key key{};
        for (int a = 0; a < 3; ++a) {
            key[std::size_t(a)] = std::bit_cast<std::uint32_t>(p[a]);
            key[std::size_t(a + 3)] = facing ? std::bit_cast<std::uint32_t>((*facing)[a]) : 0u;
        }
        key[6] = facing ? 1u : 0u;
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            if (entries_.size() >= kMaxEntries)
                entries_.clear();
            // The search leaves the triangle as it was when no triangle faces the right way.
            std::uint32_t t = kUntouched;
            const Eigen::Vector3f point = nearest_on_surface(tree, p, t, facing);
            it = entries_.emplace(key, Answer{point, t}).first;
        }
        if (it->second.triangle != kUntouched)
            triangle = it->second.triangle;
        return it->second.point;
    }

private:
    using Key = std::array<std::uint32_t, 7>;
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const
        {
            std::uint64_t h = 0x9e3779b97f4a7c15ull;
            for (std::uint32_t word : key) {
                h ^= word;
                h *= 0xff51afd7ed558ccdull;
                h ^= h >> 32;
            }
            return std::size_t(h);
        }
    };
    struct Answer
    {
        Eigen::Vector3f point;
        std::uint32_t triangle;
    };
    static constexpr std::uint32_t kUntouched = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kMaxEntries = std::size_t(1) << 20;
    std::unordered_map<Key, Answer, KeyHash> entries_;
};

// Cuts found on a surface, kept by the reach searched and the exact surface (every face's corners by
// number and the bits of every corner's position): each closing that close_quad_surface runs starts from
// the same surface and meets most of the same intermediate surfaces again. The store is emptied past
// kMaxSurfaces.
class CutCache
{
public:
    template <typename Search>
    const std::vector<FacePair>& find(const std::vector<Corners>& faces, const PointOf& point, int reach,
                                      const Search& search)
    {
        std::vector<std::uint32_t> key = {std::uint32_t(reach)};
        for (const Corners& f : faces) {
            key.push_back(std::uint32_t(f.size()));
            for (std::uint32_t v : f) {
                key.push_back(v);
                const Eigen::Vector3f p = point(v);
                for (int a = 0; a < 3; ++a)
                    key.push_back(std::bit_cast<std::uint32_t>(p[a]));
            }
        }
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t word : key) {
            h ^= word;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        auto& bucket = entries_[h];
        for (const auto& [seen, cuts] : bucket)
            if (seen == key)
                return cuts;
        if (stored_ >= kMaxSurfaces) {
            entries_.clear();
            stored_ = 0;
        }
        ++stored_;
        auto& fresh = entries_[h];
        fresh.emplace_back(std::move(key), search());
        return fresh.back().second;
    }

    // The input's handles smaller than the faces (small_input_handles), searched once: the closings of
    // one surface share its input and their faces' size.
    template <typename Locate> const std::vector<Eigen::Vector3f>& small_handles(int wide, const Locate& locate)
    {
        std::optional<std::vector<Eigen::Vector3f>>& places = small_handles_[wide ? 1 : 0];
        if (!places)
            places = locate();
        return *places;
    }

    // The input's genus at those places (input_genus_at), measured once.
    template <typename Measure> const std::vector<long>& small_handle_genus(int wide, const Measure& measure)
    {
        std::optional<std::vector<long>>& genus = small_handle_genus_[wide ? 1 : 0];
        if (!genus)
            genus = measure();
        return *genus;
    }

private:
    static constexpr std::size_t kMaxSurfaces = 64;
    std::optional<std::vector<Eigen::Vector3f>> small_handles_[2];
    std::optional<std::vector<long>> small_handle_genus_[2];
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::vector<std::uint32_t>, std::vector<FacePair>>>> entries_;
    std::size_t stored_ = 0;
};

class QuadSurface
{
public:
    QuadSurface(const MatrixXu& faces, std::uint32_t face_count, const Eigen::MatrixXf& positions,
                const Eigen::MatrixXf& normals, std::uint32_t vertex_count, const std::set<std::uint32_t>& creases,
                const BVH* input_surface, NearestCache* nearest_cache = nullptr, CutCache* cut_cache = nullptr)
        : surface(input_surface), nearest_cache(nearest_cache), cut_cache(cut_cache), crease(vertex_count, false)
    {
        quads.resize(face_count);
        for (std::uint32_t f = 0; f < face_count; ++f)
            for (int k = 0; k < 4; ++k)
                quads[f][std::size_t(k)] = faces(k, f);
        alive.assign(face_count, true);
        points.resize(vertex_count);
        directions.resize(vertex_count);
        for (std::uint32_t v = 0; v < vertex_count; ++v) {
            points[v] = positions.col(v);
            directions[v] = normals.col(v);
        }
        for (std::uint32_t v : creases)
            if (v < vertex_count)
                crease[v] = true;
    }

    // Directed edges of live faces that have no live face on their other side.
    std::unordered_set<std::uint64_t> boundary_half_edges() const
    {
        std::unordered_set<std::uint64_t> directed;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k)
                    directed.insert(half_edge_key(quads[f][k], quads[f][(k + 1) % 4]));
        std::unordered_set<std::uint64_t> boundary;
        for (std::uint64_t h : directed)
            if (!directed.count((h << 32) | (h >> 32)))
                boundary.insert(h);
        return boundary;
    }

    // Removes every face on an edge of three or more faces or of two faces running the same way.
    std::size_t remove_faces_on_bad_edges()
    {
        std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, bool>>> users;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k) {
                    const std::uint32_t a = quads[f][k], b = quads[f][(k + 1) % 4];
                    users[edge_key(a, b)].push_back({f, a < b});
                }
        std::vector<std::uint32_t> doomed;
        for (const auto& [edge, list] : users)
            if (list.size() > 2 || (list.size() == 2 && list[0].second == list[1].second))
                for (const auto& use : list)
                    doomed.push_back(use.first);
        return kill(doomed);
    }

    // Gives every vertex whose faces form more than one fan (faces joined through edges at the vertex)
    // a copy per extra fan.
    std::size_t split_pinched_vertices()
    {
        std::vector<std::vector<std::uint32_t>> around(points.size());
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f])
                    around[v].push_back(f);
        std::size_t splits = 0;
        const std::size_t original_vertices = points.size();
        for (std::uint32_t v = 0; v < original_vertices; ++v) {
            const auto& fan = around[v];
            if (fan.size() < 2)
                continue;
            UnionFind groups(fan.size());
            std::unordered_map<std::uint32_t, std::uint32_t> first_with_neighbour;
            for (std::uint32_t i = 0; i < fan.size(); ++i) {
                const Quad& q = quads[fan[i]];
                for (int k = 0; k < 4; ++k) {
                    if (q[k] != v)
                        continue;
                    for (std::uint32_t n : {q[(k + 1) % 4], q[(k + 3) % 4]}) {
                        const auto [it, fresh] = first_with_neighbour.try_emplace(n, i);
                        if (!fresh)
                            groups.unite(i, it->second);
                    }
                }
            }
            std::unordered_map<std::uint32_t, std::uint32_t> copy_of_group;
            const std::uint32_t kept = groups.find(0);
            for (std::uint32_t i = 0; i < fan.size(); ++i) {
                const std::uint32_t g = groups.find(i);
                if (g == kept)
                    continue;
                auto it = copy_of_group.find(g);
                if (it == copy_of_group.end()) {
                    it = copy_of_group.emplace(g, add_vertex(points[v], directions[v], crease[v])).first;
                    split_pairs.push_back({v, it->second});
                    ++splits;
                }
                for (std::uint32_t& c : quads[fan[i]])
                    if (c == v)
                        c = it->second;
            }
        }
        return splits;
    }

    // Keeps the keep largest pieces (faces joined through shared vertices). A surplus piece of at least
    // kBridgedFaces faces is a part of the surface the extraction cut loose (the tip of a thin limb, for
    // one): it is opened at one face and joined by a ring of quads to the kept surface, at the nearest
    // four-corner hole that is to be closed or else at a face opened for it, whichever lies nearer;
    // smaller pieces are removed. Joins are not limited by length: removing far pieces instead (beyond
    // three or six edge lengths) doubled the Hausdorff distance on bull, camel, cow and elk at 1k.
    // The piece nearest to the surface kept so far is joined first, and a piece once joined is kept
    // surface for the pieces after it: where the extraction lost a limb or a thin stem and cut the parts
    // beyond it loose in a row, each joins the next one nearer, not the far side of the gap (candle stand
    // at 1k: rings 45 units long from the legs' tips up to the cups, Hausdorff 22.7%).
    std::size_t remove_surplus_pieces(std::size_t keep, const std::unordered_set<std::uint64_t>& old_boundary,
                                      SurfaceClosing& report)
    {
        UnionFind pieces(points.size());
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 1; k < 4; ++k)
                    pieces.unite(quads[f][0], quads[f][std::size_t(k)]);
        std::unordered_map<std::uint32_t, std::size_t> size;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                ++size[pieces.find(quads[f][0])];
        if (size.size() <= keep)
            return 0;
        std::vector<std::pair<std::size_t, std::uint32_t>> by_size;
        for (const auto& [root, n] : size)
            by_size.push_back({n, root});
        // Largest first; equal sizes by root, so the choice does not depend on hashing.
        std::sort(by_size.begin(), by_size.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first > y.first : x.second < y.second;
        });
        std::unordered_set<std::uint32_t> kept;
        for (std::size_t i = 0; i < keep; ++i)
            kept.insert(by_size[i].second);

        // Holes that are to be closed and fit a piece's opened face (four corners), each usable for one
        // bridge once its piece is kept or joined; larger ones would join through fans.
        std::vector<std::vector<std::uint32_t>> holes;
        std::vector<std::uint32_t> hole_piece;
        for (auto& loop : holes_to_close(old_boundary))
            if (loop.size() == 4) {
                hole_piece.push_back(pieces.find(loop[0]));
                holes.push_back(std::move(loop));
            }
        std::vector<Eigen::Vector3f> hole_centres;
        for (const auto& loop : holes)
            hole_centres.push_back(centroid(loop));
        std::vector<bool> hole_used(holes.size(), false);

        std::vector<std::uint32_t> kept_faces;
        for (std::uint32_t f = 0; f < quads.size(); ++f)
            if (alive[f] && kept.count(pieces.find(quads[f][0])))
                kept_faces.push_back(f);

        std::vector<std::uint32_t> doomed;
        std::size_t bridged = 0;
        // Rings add quads that the piece numbers do not cover; they belong to kept pieces.
        const std::uint32_t faces_before = std::uint32_t(quads.size());
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> members;
        for (std::uint32_t f = 0; f < faces_before; ++f)
            if (alive[f])
                members[pieces.find(quads[f][0])].push_back(f);
        std::vector<std::pair<std::uint32_t, Eigen::Vector3f>> waiting; // surplus pieces and their centres
        for (std::size_t i = keep; i < by_size.size(); ++i) {
            const std::uint32_t root = by_size[i].second;
            Eigen::Vector3f centre = Eigen::Vector3f::Zero();
            for (std::uint32_t f : members[root])
                centre += centroid(quads[f]);
            waiting.push_back({root, centre / float(members[root].size())});
        }
        while (!waiting.empty()) {
            // The piece nearest to the surface kept or joined so far goes next (the larger on a tie).
            std::size_t next = 0;
            float nearest = std::numeric_limits<float>::infinity();
            for (std::size_t w = 0; w < waiting.size(); ++w) {
                if (members[waiting[w].first].size() < kBridgedFaces)
                    continue;
                for (std::uint32_t g : kept_faces)
                    if (alive[g]) {
                        const float d = (centroid(quads[g]) - waiting[w].second).squaredNorm();
                        if (d < nearest) {
                            nearest = d;
                            next = w;
                        }
                    }
            }
            const std::uint32_t root = waiting[next].first;
            const Eigen::Vector3f centre = waiting[next].second;
            waiting.erase(waiting.begin() + std::ptrdiff_t(next));
            const std::vector<std::uint32_t>& piece = members[root];
            if (piece.size() < kBridgedFaces || kept_faces.empty()) {
                doomed.insert(doomed.end(), piece.begin(), piece.end());
                continue;
            }
            // Places to join: the kept surface's free holes and its faces (opened for the ring), the
            // nearest few on each kept or joined piece, so that a part nearer to the tip than the one it was
            // cut from does not crowd that one out. Where the extraction lost a limb between a loose tip and
            // the surface, the nearest place often lies across the gap from another part, with the ring
            // running along the input facing into it (camel@1k flipped 4.86 -> 4.07%), and a tip may lie
            // nearer to another loose tip than to the part it was cut from (camel@1k, two hooves 0.12 apart).
            struct Place
            {
                float distance;
                std::size_t hole;   // holes.size(): a face
                std::uint32_t face; // INVALID: a hole
                std::uint32_t piece;
            };
            std::vector<Place> places;
            for (std::size_t h = 0; h < holes.size(); ++h)
                if (!hole_used[h] && kept.count(hole_piece[h]))
                    places.push_back({(hole_centres[h] - centre).squaredNorm(), h, INVALID, hole_piece[h]});
            for (std::uint32_t g : kept_faces)
                if (alive[g])
                    places.push_back(
                        {(centroid(quads[g]) - centre).squaredNorm(), holes.size(), g, pieces.find(quads[g][0])});
            if (places.empty()) {
                doomed.insert(doomed.end(), piece.begin(), piece.end());
                continue; // nothing left to join to
            }
            std::sort(places.begin(), places.end(), [](const Place& x, const Place& y) {
                if (x.distance != y.distance)
                    return x.distance < y.distance;
                return x.hole != y.hole ? x.hole < y.hole : x.face < y.face;
            });
            std::unordered_map<std::uint32_t, std::size_t> taken;
            std::size_t tried = 0;
            for (const Place& p : places)
                if (taken[p.piece]++ < kJoinPlaces)
                    places[tried++] = p;
            // On each piece, of its places and the loose piece's faces nearest to each, the pair whose ring
            // turns the fewest quads against the input (the nearer on a tie). Of the pieces' pairs, the one
            // of the least cost: its quads facing against the input, plus how far its ring runs from the
            // input in mean edges (ring_off_input); the nearer piece on a tie. A ring across the open space
            // beside a lost limb runs far from the input, one through the lost limb near it.
            struct Join
            {
                std::size_t against = std::numeric_limits<std::size_t>::max();
                float off = 0.0f;
                Place place{};
                std::uint32_t face = INVALID;
                std::vector<std::uint32_t> target, opening;
            };
            std::vector<std::uint32_t> piece_order;
            std::unordered_map<std::uint32_t, Join> best;
            for (std::size_t k = 0; k < tried; ++k) {
                auto [at, first] = best.try_emplace(places[k].piece);
                if (first)
                    piece_order.push_back(places[k].piece);
                Join& join = at->second;
                if (join.against == 0)
                    continue;
                std::vector<std::uint32_t> to;
                if (places[k].face != INVALID)
                    to.assign(quads[places[k].face].begin(), quads[places[k].face].end());
                else
                    to = holes[places[k].hole];
                const Eigen::Vector3f to_centre = centroid(to);
                std::vector<std::pair<float, std::uint32_t>> near;
                for (std::uint32_t f : piece)
                    near.push_back({(centroid(quads[f]) - to_centre).squaredNorm(), f});
                const std::size_t openings = std::min(near.size(), kJoinOpenings);
                std::partial_sort(near.begin(), near.begin() + std::ptrdiff_t(openings), near.end());
                for (std::size_t o = 0; o < openings && join.against > 0; ++o) {
                    const std::vector<std::uint32_t> from(quads[near[o].second].begin(), quads[near[o].second].end());
                    const std::size_t against = ring_against_input(to, from);
                    if (against < join.against) {
                        join.against = against;
                        join.target = to;
                        join.opening = from;
                        join.place = places[k];
                        join.face = near[o].second;
                    }
                }
            }
            const Join* taken_join = nullptr;
            const float edge = mean_edge();
            for (const std::uint32_t p : piece_order) {
                Join& join = best[p];
                if (join.face == INVALID)
                    continue;
                join.off = piece_order.size() > 1 && edge > 0.0f ? ring_off_input(join.target, join.opening) / edge : 0.0f;
                if (!taken_join || float(join.against) + join.off < float(taken_join->against) + taken_join->off)
                    taken_join = &join;
            }
            const Place chosen = taken_join->place;
            const std::uint32_t face = taken_join->face;
            const std::vector<std::uint32_t> target = taken_join->target, opening = taken_join->opening;
            if (chosen.face != INVALID)
                alive[chosen.face] = false;
            else
                hole_used[chosen.hole] = true;
            alive[face] = false;
            bridge(target, opening);
            ++bridged;
            kept.insert(root);
            kept_faces.insert(kept_faces.end(), piece.begin(), piece.end());
        }
        report.bridged_pieces += bridged;
        return kill(doomed) + bridged;
    }

    // Closes with quads every hole that is to be closed; counts the holes closed and those left open
    // (odd edge counts cannot be closed with quads).
    void fill_new_holes(const std::unordered_set<std::uint64_t>& old_boundary, SurfaceClosing& report)
    {
        report.open_holes = 0;
        const auto loops = holes_to_close(old_boundary);
        if (loops.empty())
            return;
        std::unordered_set<std::uint64_t> edges;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k)
                    edges.insert(edge_key(quads[f][k], quads[f][(k + 1) % 4]));
        const std::size_t first_quad = quads.size(), first_vertex = points.size();
        for (const auto& loop : loops) {
            if (loop.size() % 2 != 0 || loop.size() < 4) {
                ++report.open_holes;
                continue;
            }
            // The hole's rim is held through smoothing like the vertices placed inside it: smoothing a rim
            // vertex over the new quads moves it off the input's side it lies on (on parts thinner than an
            // edge, onto the far side) and turns the quads on it (rotor@1k flipped 10.6 -> 7.1%), and on
            // meshes the extraction left in shreds it draws the rims in, uncovering the input (cheese@1k
            // Hausdorff 18.1 -> 15.7%).
            for (std::uint32_t v : loop)
                crease[v] = true;
            // Over an input the hole is closed twice, cutting as usual and keeping the corners of a chord on
            // the same side of the input, and the closing that leaves fewer quads facing against the input
            // is kept (the first on a tie). On a part thinner than an edge, a hole whose rim runs on both
            // sides is cut shortest straight through the part, and its quads stand across it, turned either
            // way; the second rule cuts along each side as far as it can, but loses elsewhere, where the
            // sides curve round a tip (160 runs average flipped 0.788 -> 0.771%).
            std::size_t least = std::numeric_limits<std::size_t>::max();
            bool best_rule = false;
            const Mark start = mark();
            for (const bool same_side : {false, true}) {
                if (least == 0 || !on_input())
                    break;
                std::vector<std::uint64_t> new_edges;
                fill_loop(loop, edges, same_side, start, &new_edges);
                std::size_t against = 0;
                for (std::size_t f = start.quads; f < quads.size(); ++f)
                    against += alive[f] && faces_against_input(quads[f]) ? 1 : 0;
                if (against < least) {
                    least = against;
                    best_rule = same_side;
                }
                roll_back(start);
                for (std::uint64_t e : new_edges)
                    edges.erase(e);
            }
            fill_loop(loop, edges, best_rule, start, nullptr);
            ++report.filled_holes;
        }
        remove_doublets(first_quad, first_vertex);
    }

    // Cuts handles the surface has beyond the input's: where a wall is thinner than a lattice cell the
    // graph may join its two sides, and the faces across the wall make a handle the input has not
    // (rotor_small@5k, a shell's wall 0.02 thick under cells of 0.032: -2 against 0). Such faces have an
    // edge whose ends lie nearest to input points the input joins only the long way round
    // (faces_off_input). Each edge-connected group of them is removed, largest first, when the holes it
    // leaves can be closed with quads and closing them brings the Euler characteristic nearer the
    // input's without passing it or changing the pieces; the holes are closed as any other. Where the
    // group alone only opens a disk (some faces across the wall have no such edge: rotor_small at 1225
    // and 1500 cells), it is tried again with one and then two rings of faces around it. Returns the
    // handles cut.
    std::size_t cut_surplus_handles(long input_euler, const std::unordered_set<std::uint64_t>& old_boundary)
    {
        if (!on_input())
            return 0;
        // The Euler characteristic the surface gets once its holes are closed with disks; none while a
        // hole cannot be closed with quads.
        const auto closed_euler = [&]() -> std::optional<long> {
            const auto loops = holes_to_close(old_boundary);
            for (const auto& loop : loops)
                if (loop.size() % 2 != 0 || loop.size() < 4)
                    return std::nullopt;
            return euler() + long(loops.size());
        };
        const std::optional<long> start = closed_euler();
        if (!start || *start >= input_euler)
            return 0;
        const std::vector<Corners> live = live_faces();
        const PointOf point = [this](std::uint32_t v) { return points[v]; };
        const InputTriangles input = input_triangles();
        // A vertex's image is the corner nearest to it of the nearest input triangle facing the way its
        // faces do, so that on a wall thinner than the faces each side's vertices map to their own side.
        std::vector<Eigen::Vector3f> facing(points.size(), Eigen::Vector3f::Zero());
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f])
                    facing[v] += quad_normal(quads[f]);
        const MatrixXu& F = *surface->face_data();
        const Eigen::MatrixXf& V = *surface->position_data();
        std::vector<std::uint32_t> images(points.size(), INVALID);
        std::vector<bool> imaged(points.size(), false);
        const ImageOf image = [&](std::uint32_t v) {
            if (imaged[v])
                return images[v];
            imaged[v] = true;
            std::uint32_t t = INVALID;
            const Eigen::Vector3f q = nearest_on_input(points[v], t, facing[v].squaredNorm() > 0.0f ? &facing[v] : nullptr);
            if (t == INVALID || Eigen::Index(t) >= F.cols())
                return INVALID;
            std::uint32_t best = F(0, t);
            for (int k = 1; k < 3; ++k)
                if ((V.col(F(k, t)) - q).squaredNorm() < (V.col(best) - q).squaredNorm())
                    best = F(k, t);
            return images[v] = best;
        };
        const std::vector<std::size_t> off = faces_off_input(live, point, input, image, kOffInputReach);
        if (off.empty())
            return 0;
        // Groups of those faces joined by edges.
        UnionFind groups(quads.size());
        std::unordered_map<std::uint64_t, std::size_t> first_on_edge;
        for (std::size_t f : off)
            for (int k = 0; k < 4; ++k) {
                const auto [it, fresh] = first_on_edge.emplace(edge_key(quads[f][k], quads[f][(k + 1) % 4]), f);
                if (!fresh)
                    groups.unite(std::uint32_t(it->second), std::uint32_t(f));
            }
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_root;
        std::vector<std::uint32_t> roots;
        for (std::size_t f : off) {
            const std::uint32_t root = groups.find(std::uint32_t(f));
            auto& members = by_root[root];
            if (members.empty())
                roots.push_back(root);
            members.push_back(f);
        }
        std::stable_sort(roots.begin(), roots.end(), [&](std::uint32_t a, std::uint32_t b) {
            return by_root[a].size() > by_root[b].size();
        });
        const std::size_t pieces = piece_count();
        long now = *start;
        std::size_t cut = 0;
        std::vector<std::vector<std::size_t>> faces_at(points.size());
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f])
                    faces_at[v].push_back(f);
        for (std::uint32_t root : roots) {
            std::vector<std::size_t> doomed;
            std::vector<bool> in(quads.size(), false);
            for (std::size_t f : by_root[root])
                if (alive[f]) {
                    in[f] = true;
                    doomed.push_back(f);
                }
            for (int grown = 0; grown <= kOffInputGrowth && now < input_euler && !doomed.empty(); ++grown) {
                if (grown > 0) {
                    const std::size_t before = doomed.size();
                    for (std::size_t i = 0; i < before; ++i)
                        for (std::uint32_t v : quads[doomed[i]])
                            for (std::size_t g : faces_at[v])
                                if (alive[g] && !in[g]) {
                                    in[g] = true;
                                    doomed.push_back(g);
                                }
                }
                for (std::size_t f : doomed)
                    alive[f] = false;
                const std::optional<long> after = closed_euler();
                if (after && *after > now && (*after - now) % 2 == 0 && *after <= input_euler && piece_count() == pieces) {
                    cut += std::size_t(*after - now) / 2;
                    now = *after;
                    break;
                }
                for (std::size_t f : doomed)
                    alive[f] = true;
            }
        }
        return cut;
    }

    // Gives handles of the input that the extraction lost back as tubes (plan_handle_tubes), before the
    // holes left are closed with disks. The tubes' rims are held through smoothing, as a bridge's ends
    // are (letting smoothing draw them turned more faces over: turbine@1k flipped 3.9 -> 9.3%). Tubes
    // are numbered in the order the closing plans them, cheapest first in each round; with chosen,
    // only those it marks are made (none past its end). Returns the tubes made.
    std::size_t restore_handles(long input_euler, const std::unordered_set<std::uint64_t>& old_boundary,
                                const std::vector<bool>* chosen)
    {
        const std::size_t budget =
            chosen ? std::size_t(std::count(chosen->begin() + std::ptrdiff_t(std::min(planned_tubes, chosen->size())),
                                            chosen->end(), true))
                   : std::numeric_limits<std::size_t>::max();
        if (budget == 0)
            return 0;
        std::vector<Corners> holes;
        for (auto& loop : holes_to_close(old_boundary))
            if (loop.size() % 2 == 0 && loop.size() >= 4)
                holes.push_back(std::move(loop));
        if (holes.size() < 2 && split_pairs.empty() && !on_input())
            return 0; // no place for a tube
        const long surface_euler = euler();
        // Where the holes and split pairs give fewer tubes than handles are missing (or none), the
        // handles may have been cut through: the planner is asked again with the cuts found, and again
        // with those each narrower search finds where that is still too few.
        const long missing = (surface_euler + long(holes.size()) - input_euler) / 2;
        if (missing <= 0)
            return 0;
        const std::vector<Corners> live = live_faces();
        const PointOf point = [this](std::uint32_t v) { return points[v]; };
        std::vector<FacePair> cuts;
        const HandleSurface shape{live, point, holes, split_pairs, surface_euler, true, &cuts};
        std::vector<TubePlan> plans = plan_handle_tubes(shape, input_euler);
        if (on_input() && missing > long(plans.size()) && plans.size() < budget) {
            const InputTriangles input = input_triangles();
            std::vector<FacePair> kept_cuts;
            for (const int reach : {kCutReach, kNarrowCutReach, kNarrowestCutReach}) {
                const auto search = [&] { return faces_across_cuts(live, point, input, reach); };
                cuts = cut_cache ? cut_cache->find(live, point, reach, search) : search();
                if (!cuts.empty()) {
                    std::vector<TubePlan> more = plan_handle_tubes(shape, input_euler);
                    if (more.size() > plans.size()) {
                        plans = std::move(more);
                        kept_cuts = cuts;
                    }
                }
                if (missing <= long(plans.size()) || plans.size() >= budget)
                    break;
            }
            // Handles smaller than the faces leave no trace the cut search sees: the input is searched for
            // them, and a ring of the fewest faces is planned at each, after the cuts kept. Those a ball
            // of one edge misses are searched with a ball of kWideHandleBall edges, where the surface
            // lacks them (such a ball also holds the handles the surface kept).
            const FacesAgainst against = [this](const Corners& f) {
                return f.size() == 4 && faces_against_input({f[0], f[1], f[2], f[3]});
            };
            std::vector<FacePair> small;
            for (const int wide : {0, 1}) {
                if (missing <= long(plans.size()) || plans.size() >= budget)
                    break;
                const float radius = (wide ? kWideHandleBall : 1.0f) * mean_edge();
                const auto locate = [&] { return small_input_handles(input, radius); };
                const std::vector<Eigen::Vector3f>& places =
                    cut_cache ? cut_cache->small_handles(wide, locate) : locate();
                const auto pair_up = [&] {
                    if (!wide)
                        return faces_at_small_handles(live, point, places, against);
                    // Away from the faces the rings of one edge's balls took.
                    const auto measure = [&] { return input_genus_at(input, places, radius); };
                    const std::vector<long>& genus = cut_cache ? cut_cache->small_handle_genus(wide, measure) : measure();
                    std::vector<Eigen::Vector3f> lacking = handles_the_surface_lacks(live, point, places, genus, radius);
                    const auto near = [&](std::size_t f, const Eigen::Vector3f& p) {
                        Eigen::Vector3f c = Eigen::Vector3f::Zero();
                        for (std::uint32_t v : live[f])
                            c += points[v];
                        return (c / float(live[f].size()) - p).norm() < radius;
                    };
                    std::erase_if(lacking, [&](const Eigen::Vector3f& p) {
                        return std::any_of(small.begin(), small.end(), [&](const FacePair& pair) {
                            return near(pair.first, p) || near(pair.second, p);
                        });
                    });
                    return faces_at_small_handles(live, point, lacking, against);
                };
                // Kept with the cuts, under reaches no cut search uses (0 and -1).
                const std::vector<FacePair>& found = cut_cache ? cut_cache->find(live, point, -wide, pair_up) : pair_up();
                if (found.empty())
                    continue;
                small.insert(small.end(), found.begin(), found.end());
                cuts = kept_cuts;
                cuts.insert(cuts.end(), small.begin(), small.end());
                std::vector<TubePlan> more = plan_handle_tubes(shape, input_euler);
                if (more.size() > plans.size())
                    plans = std::move(more);
            }
        }
        std::size_t made = 0;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const std::size_t number = planned_tubes + i;
            if (chosen && !(number < chosen->size() && (*chosen)[number]))
                continue;
            if (made != i)
                plans[made] = std::move(plans[i]);
            ++made;
        }
        planned_tubes += plans.size();
        plans.resize(made);
        for (const TubePlan& plan : plans) {
            for (std::size_t f : plan.removed)
                alive[f] = false;
            for (const Corners* rim : {&plan.a, &plan.b})
                for (std::uint32_t x : *rim)
                    crease[x] = true;
            for (const Corners& f : plan.ring) {
                quads.push_back({f[0], f[1], f[2], f[3]});
                alive.push_back(true);
            }
        }
        return plans.size();
    }

    // Live quads facing against the input (none without an input).
    std::size_t quads_against_input() const
    {
        std::size_t n = 0;
        for (std::size_t f = 0; on_input() && f < quads.size(); ++f)
            n += alive[f] && faces_against_input(quads[f]) ? 1 : 0;
        return n;
    }

    // Pieces of the live faces (joined through shared vertices).
    std::size_t piece_count() const
    {
        UnionFind pieces(points.size());
        std::vector<bool> used(points.size(), false);
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f]) {
                    pieces.unite(quads[f][0], v);
                    used[v] = true;
                }
        std::size_t count = 0;
        for (std::uint32_t v = 0; v < points.size(); ++v)
            count += used[v] && pieces.find(v) == v ? 1 : 0;
        return count;
    }

    // The live quads by number, an empty entry for each removed one.
    std::vector<Corners> live_faces() const
    {
        std::vector<Corners> live(quads.size());
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                live[f].assign(quads[f].begin(), quads[f].end());
        return live;
    }

    // The input surface as the searches over it read it (only with an input).
    InputTriangles input_triangles() const
    {
        return {*surface->face_data(), *surface->position_data(),
                [this](const Eigen::Vector3f& p) { return inside_input(p); }};
    }

    // The mean length of the live quads' edges (each edge once for each face using it).
    float mean_edge() const
    {
        double length = 0.0;
        std::size_t edges = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f])
                for (int k = 0; k < 4; ++k) {
                    length += double((points[quads[f][k]] - points[quads[f][(k + 1) % 4]]).norm());
                    ++edges;
                }
        return edges > 0 ? float(length / double(edges)) : 0.0f;
    }

    // V - E + F of the live faces.
    long euler() const
    {
        std::unordered_set<std::uint32_t> used;
        std::unordered_set<std::uint64_t> edges;
        long live = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f]) {
                ++live;
                for (int k = 0; k < 4; ++k) {
                    used.insert(quads[f][k]);
                    edges.insert(edge_key(quads[f][k], quads[f][(k + 1) % 4]));
                }
            }
        return long(used.size()) - long(edges.size()) + live;
    }

    // Boundary loops with an edge that was not on the boundary before, each as the corners in the order
    // the faces closing it run (every boundary edge x -> y is walked y -> x).
    std::vector<std::vector<std::uint32_t>> holes_to_close(const std::unordered_set<std::uint64_t>& old_boundary) const
    {
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> next;
        const auto boundary = boundary_half_edges();
        std::vector<std::uint64_t> ordered(boundary.begin(), boundary.end());
        std::sort(ordered.begin(), ordered.end());
        for (std::uint64_t h : ordered)
            next[std::uint32_t(h)].push_back(std::uint32_t(h >> 32));
        std::vector<std::vector<std::uint32_t>> loops;
        for (std::uint64_t h : ordered) {
            const std::uint32_t start = std::uint32_t(h), first = std::uint32_t(h >> 32);
            auto& from_start = next[start];
            const auto it = std::find(from_start.begin(), from_start.end(), first);
            if (it == from_start.end())
                continue; // walked already
            from_start.erase(it);
            std::vector<std::uint32_t> loop = {start};
            bool opened = !old_boundary.count(h);
            std::uint32_t at = first;
            bool closed = true;
            while (at != start) {
                auto& out = next[at];
                if (out.empty() || loop.size() > boundary.size()) {
                    closed = false;
                    break;
                }
                const std::uint32_t to = out.back();
                out.pop_back();
                opened = opened || !old_boundary.count(half_edge_key(to, at));
                loop.push_back(at);
                at = to;
            }
            if (closed && opened)
                loops.push_back(std::move(loop));
        }
        return loops;
    }

    void write(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
               std::uint32_t& vertex_count, std::set<std::uint32_t>& creases) const
    {
        std::vector<std::uint32_t> renumber(points.size(), INVALID);
        std::uint32_t used = 0;
        std::uint32_t live = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f]) {
                ++live;
                for (std::uint32_t v : quads[f])
                    if (renumber[v] == INVALID)
                        renumber[v] = used++;
            }
        faces.resize(4, live);
        std::uint32_t column = 0;
        for (std::size_t f = 0; f < quads.size(); ++f)
            if (alive[f]) {
                for (int k = 0; k < 4; ++k)
                    faces(k, column) = renumber[quads[f][std::size_t(k)]];
                ++column;
            }
        positions.resize(3, used);
        normals.resize(3, used);
        creases.clear();
        for (std::uint32_t v = 0; v < points.size(); ++v) {
            if (renumber[v] == INVALID)
                continue;
            positions.col(renumber[v]) = points[v];
            normals.col(renumber[v]) = directions[v];
            if (crease[v])
                creases.insert(renumber[v]);
        }
        face_count = live;
        vertex_count = used;
    }

private:
    std::size_t kill(std::vector<std::uint32_t>& doomed)
    {
        std::size_t n = 0;
        for (std::uint32_t f : doomed)
            if (alive[f]) {
                alive[f] = false;
                ++n;
            }
        return n;
    }

    std::uint32_t add_vertex(const Eigen::Vector3f& p, const Eigen::Vector3f& n, bool on_crease)
    {
        points.push_back(p);
        directions.push_back(n);
        crease.push_back(on_crease);
        return std::uint32_t(points.size() - 1);
    }

    // A vertex the step places inside a hole (free to move when settling).
    std::uint32_t add_placed_vertex(const Eigen::Vector3f& p, const Eigen::Vector3f& n)
    {
        placed.resize(points.size(), false);
        placed.push_back(true);
        return add_vertex(p, n, false);
    }

    template <typename Corners> Eigen::Vector3f centroid(const Corners& corners) const
    {
        Eigen::Vector3f c = Eigen::Vector3f::Zero();
        for (std::uint32_t v : corners)
            c += points[v];
        return c / float(corners.size());
    }

    // The quads of a ring joining two holes of the same corner count (ring_faces).
    std::vector<Quad> ring_quads(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) const
    {
        std::vector<Quad> ring;
        for (const Corners& f : ring_faces(a, b, [this](std::uint32_t v) { return points[v]; }, true))
            ring.push_back({f[0], f[1], f[2], f[3]});
        return ring;
    }

    // Quads of the ring joining a and b that face against the input (none without an input surface).
    std::size_t ring_against_input(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) const
    {
        if (!on_input())
            return 0;
        std::size_t n = 0;
        for (const Quad& q : ring_quads(a, b))
            n += faces_against_input(q) ? 1 : 0;
        return n;
    }

    // How far the ring joining a and b runs from the input: the largest distance to the input of the
    // points a seventh, two sevenths, ... of the way from a's centre to b's (0 without an input surface).
    float ring_off_input(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) const
    {
        if (!on_input())
            return 0.0f;
        constexpr int steps = 7;
        const Eigen::Vector3f from = centroid(a), to = centroid(b);
        float off = 0.0f;
        for (int i = 1; i < steps; ++i) {
            const Eigen::Vector3f p = from + (to - from) * (float(i) / steps);
            std::uint32_t t = 0;
            off = std::max(off, (nearest_on_input(p, t) - p).norm());
        }
        return off;
    }

    // Joins two holes of the same corner count by their ring of quads.
    void bridge(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        // Both ends are held through smoothing, as the rims of closed holes are: a ring across a gap
        // the extraction left is smoothed into the space beside the input.
        for (const auto* end : {&a, &b})
            for (std::uint32_t v : *end)
                crease[v] = true;
        for (const Quad& q : ring_quads(a, b)) {
            quads.push_back(q);
            alive.push_back(true);
        }
    }

    // The sizes of the growing lists, to roll a closing back to.
    struct Mark
    {
        std::size_t quads = 0, vertices = 0, added = 0;
    };

    Mark mark() const { return {quads.size(), points.size(), added}; }

    void roll_back(const Mark& m)
    {
        quads.resize(m.quads);
        alive.resize(m.quads);
        points.resize(m.vertices);
        directions.resize(m.vertices);
        crease.resize(m.vertices);
        placed.resize(std::min(placed.size(), m.vertices));
        added = m.added;
    }

    // Closes one hole (quads and vertices from start on are its own) and settles the vertices placed in
    // it; with same_side, chords join corners on the same side of the input only where they can. Edges
    // it adds to edges are listed in new_edges when given.
    void fill_loop(const std::vector<std::uint32_t>& loop, std::unordered_set<std::uint64_t>& edges, bool same_side,
                   const Mark& start, std::vector<std::uint64_t>* new_edges)
    {
        added_edges = new_edges;
        cuts_keep_sides = same_side;
        close_loop(loop, edges);
        added_edges = nullptr;
        cuts_keep_sides = false;
        remove_doublets(start.quads, start.vertices);
        settle_placed_vertices(kSettleRounds, std::uint32_t(start.quads), std::uint32_t(start.vertices));
    }

    // A cut of a hole: a chord from corner i to corner j (i < j) with inner new vertices on it.
    struct Cut
    {
        std::size_t i = 0, j = 0, inner = 0;
        float cost = std::numeric_limits<float>::infinity();
    };

    // Whether direction c leaves corner k of the hole loop into the hole: within the angle that turns
    // (counter-clockwise about the corner's normal) from the next corner to the previous one, the side the
    // closing faces lie on.
    bool enters_hole(const std::vector<std::uint32_t>& loop, std::size_t k, const Eigen::Vector3f& c) const
    {
        const std::size_t n = loop.size();
        const Eigen::Vector3f& p = points[loop[k]];
        const Eigen::Vector3f& normal = directions[loop[k]];
        const Eigen::Vector3f out = points[loop[(k + 1) % n]] - p, back = points[loop[(k + n - 1) % n]] - p;
        const auto turn = [&](const Eigen::Vector3f& to) {
            const float a = std::atan2(normal.dot(out.cross(to)), out.dot(to));
            return a < 0.0f ? a + 2.0f * std::numbers::pi_v<float> : a;
        };
        return turn(c) < turn(back);
    }

    // The best chord across the hole loop (corner positions in loop order) for edges of about length h:
    // short against the loop's way around on either side (a neck), divided into pieces of about h, and
    // lying in the surface's tangent planes at its ends. Both sides get an even number of edges, and
    // each fewer than the loop, so cutting always ends in quads. A chord without inner vertices never
    // doubles an edge the mesh has. No cut: cost infinite.
    Cut best_cut(const std::vector<std::uint32_t>& loop, float h, const std::unordered_set<std::uint64_t>& edges) const
    {
        const std::size_t n = loop.size();
        std::vector<float> along(n + 1, 0.0f); // loop length from corner 0 to corner k
        for (std::size_t k = 0; k < n; ++k)
            along[k + 1] = along[k] + (points[loop[(k + 1) % n]] - points[loop[k]]).norm();
        const float total = along[n];
        // With cuts_keep_sides, the input's side under each corner: the normal of its nearest input
        // triangle (zero otherwise).
        std::vector<Eigen::Vector3f> side(n, Eigen::Vector3f::Zero());
        if (cuts_keep_sides && on_input()) {
            const MatrixXu& F = *surface->face_data();
            const Eigen::MatrixXf& V = *surface->position_data();
            for (std::size_t k = 0; k < n; ++k) {
                std::uint32_t t = 0;
                nearest_on_input(points[loop[k]], t);
                const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
                const Eigen::Vector3f m = (b - a).cross(c - a);
                side[k] = m.squaredNorm() > 0.0f ? Eigen::Vector3f(m.normalized()) : Eigen::Vector3f::Zero();
            }
        }
        // Very long loops are searched on a coarser set of corners.
        const std::size_t stride = std::max<std::size_t>(1, n / 256);
        Cut best;
        for (std::size_t i = 0; i < n; i += stride)
            for (std::size_t j = i + 2; j < n && j - i + 2 <= n; j += stride) {
                const std::size_t k = j - i;
                if (loop[i] == loop[j])
                    continue;
                const Eigen::Vector3f chord = points[loop[j]] - points[loop[i]];
                const float d = chord.norm();
                if (!(d > 0.0f))
                    continue;
                // Inner vertices: about d / h - 1, of the parity that makes both sides even, and few
                // enough that both sides are shorter than the loop.
                const long long parity = (long long)(k + 1) % 2;
                const long long most = std::min<long long>((long long)k - 2, (long long)(n - k) - 2);
                if (most < parity)
                    continue;
                const float ideal = d / h - 1.0f;
                long long m = std::max<long long>(parity, (long long)std::floor(ideal));
                if (m % 2 != parity)
                    m = (ideal - float(m) > 0.0f && m + 1 <= most) ? m + 1 : m - 1;
                m = std::clamp<long long>(m, parity, most - (most - parity) % 2);
                if (m == 0 && edges.count(edge_key(loop[i], loop[j])))
                    continue;
                const float way = std::min(along[j] - along[i], total - (along[j] - along[i]));
                const float neck = d / std::max(way, std::numeric_limits<float>::min());
                const float regular = std::abs(std::log(d / float(m + 1) / h));
                const Eigen::Vector3f c = chord / d;
                const float tangent = 0.5f * (std::abs(c.dot(directions[loop[i]])) + std::abs(c.dot(directions[loop[j]])));
                // A chord leaving a corner outside the hole's angle there runs over the surface.
                const float outside = (enters_hole(loop, i, c) ? 0.0f : 1.0f) + (enters_hole(loop, j, -c) ? 0.0f : 1.0f);
                // A chord between corners over opposite sides of the input (beyond about 107 degrees)
                // crosses the part.
                const float across = side[i].dot(side[j]) < -0.3f ? 1.0f : 0.0f;
                const float cost = neck + 0.5f * regular + 0.5f * tangent + 10.0f * outside + 3.0f * across;
                if (cost < best.cost) {
                    best.i = i;
                    best.j = j;
                    best.inner = std::size_t(m);
                    best.cost = cost;
                }
            }
        return best;
    }

    // The point where the input surface crosses the line through p along n, nearest to p within reach,
    // on a triangle facing the same side as n (a thin part's other side faces away); p itself without a
    // surface or such a crossing.
    Eigen::Vector3f on_surface(const Eigen::Vector3f& p, const Eigen::Vector3f& n, float reach) const
    {
        if (!surface || !surface->triangle_mode() || !(n.squaredNorm() > 0.0f) || !(reach > 0.0f))
            return p;
        const MatrixXu& F = *surface->face_data();
        const Eigen::MatrixXf& V = *surface->position_data();
        float best = reach;
        Eigen::Vector3f found = p;
        for (const float side : {1.0f, -1.0f}) {
            const Eigen::Vector3f d = side * n;
            float from = 0.0f;
            // A few crossings along each way: thin parts put faces of the wrong side first.
            for (int tries = 0; tries < 4 && from < best; ++tries) {
                const Ray ray{{p.x(), p.y(), p.z()}, {d.x(), d.y(), d.z()}, from, best};
                std::uint32_t index = 0;
                float t = std::numeric_limits<float>::infinity();
                if (!surface->ray_intersect(ray, index, t) || !(t < best))
                    break;
                const Eigen::Vector3f a = V.col(F(0, index)), b = V.col(F(1, index)), c = V.col(F(2, index));
                if ((b - a).cross(c - a).dot(n) > 0.0f) {
                    best = t;
                    found = p + t * d;
                    break;
                }
                from = std::nextafter(t, std::numeric_limits<float>::infinity());
            }
        }
        return found;
    }

    // A new vertex at fraction t from a to b (normals interpolated), pulled onto the input surface.
    std::uint32_t add_between(std::uint32_t a, std::uint32_t b, float t, float reach, const Eigen::Vector3f& fallback)
    {
        Eigen::Vector3f n = (1.0f - t) * directions[a] + t * directions[b];
        n = n.squaredNorm() > 0.0f ? Eigen::Vector3f(n.normalized()) : fallback;
        const Eigen::Vector3f p = (1.0f - t) * points[a] + t * points[b];
        ++added;
        return add_placed_vertex(on_surface(p, n, reach), n);
    }

    void add_quad(const Quad& q, std::unordered_set<std::uint64_t>& edges)
    {
        quads.push_back(q);
        alive.push_back(true);
        for (int k = 0; k < 4; ++k)
            if (edges.insert(edge_key(q[k], q[(k + 1) % 4])).second && added_edges)
                added_edges->push_back(edge_key(q[k], q[(k + 1) % 4]));
    }

    // A new vertex (first_vertex and up) on two quads only, (a, w, b, x) and (b, w, a, y), adds nothing
    // to the surface's shape: the two become (b, x, a, y). New vertices lie only on quads from
    // first_quad on. Repeats while merging leaves another such vertex.
    void remove_doublets(std::size_t first_quad, std::size_t first_vertex)
    {
        for (bool merged = true; merged;) {
            merged = false;
            std::vector<std::vector<std::uint32_t>> on(points.size() - first_vertex);
            for (std::size_t f = first_quad; f < quads.size(); ++f)
                if (alive[f])
                    for (std::uint32_t v : quads[f])
                        if (v >= first_vertex)
                            on[v - first_vertex].push_back(std::uint32_t(f));
            for (std::size_t i = 0; i < on.size(); ++i) {
                if (on[i].size() != 2 || !alive[on[i][0]] || !alive[on[i][1]])
                    continue;
                const std::uint32_t w = std::uint32_t(first_vertex + i);
                Quad& p = quads[on[i][0]];
                const Quad& q = quads[on[i][1]];
                int kp = 0, kq = 0;
                while (p[kp] != w)
                    ++kp;
                while (q[kq] != w)
                    ++kq;
                const std::uint32_t b = p[(kp + 1) % 4], x = p[(kp + 2) % 4], a = p[(kp + 3) % 4];
                const std::uint32_t y = q[(kq + 2) % 4];
                if (q[(kq + 1) % 4] != a || q[(kq + 3) % 4] != b || x == y)
                    continue;
                p = {b, x, a, y};
                alive[on[i][1]] = false;
                --added;
                merged = true;
                break; // the face lists are stale now
            }
        }
    }

    // Closes a hole (corners in the order the closing faces run, an even count of at least 4) with quads:
    // cuts it along the best chord into two smaller holes until each has four corners. Vertices on the
    // chords are pulled onto the input surface, so large holes follow it rather than spanning it flat.
    // edges: every edge of the live faces; the new quads' edges are added.
    void close_loop(const std::vector<std::uint32_t>& loop, std::unordered_set<std::uint64_t>& edges)
    {
        float h = 0.0f;
        Eigen::Vector3f normal = Eigen::Vector3f::Zero();
        for (std::size_t k = 0; k < loop.size(); ++k) {
            h += (points[loop[(k + 1) % loop.size()]] - points[loop[k]]).norm();
            normal += directions[loop[k]];
        }
        h /= float(loop.size());
        normal = normal.squaredNorm() > 0.0f ? Eigen::Vector3f(normal.normalized()) : Eigen::Vector3f::UnitZ();
        if (!(h > 0.0f))
            h = 1.0f;
        std::vector<std::vector<std::uint32_t>> pending = {loop};
        while (!pending.empty()) {
            std::vector<std::uint32_t> hole = std::move(pending.back());
            pending.pop_back();
            if (hole.size() == 4) {
                add_quad({hole[0], hole[1], hole[2], hole[3]}, edges);
                continue;
            }
            const Cut cut = best_cut(hole, h, edges);
            if (!std::isfinite(cut.cost)) {
                // Every chord would double an edge: a fan around a new centre closes it.
                const Eigen::Vector3f centre = centroid(hole);
                ++added;
                const std::uint32_t c = add_placed_vertex(on_surface(centre, normal, 2.0f * h), normal);
                for (std::size_t i = 0; i < hole.size(); i += 2)
                    add_quad({hole[i], hole[i + 1], hole[(i + 2) % hole.size()], c}, edges);
                continue;
            }
            const std::uint32_t a = hole[cut.i], b = hole[cut.j];
            const float reach = std::max(h, 0.5f * (points[b] - points[a]).norm());
            std::vector<std::uint32_t> chord; // from a towards b
            for (std::size_t s = 1; s <= cut.inner; ++s)
                chord.push_back(add_between(a, b, float(s) / float(cut.inner + 1), reach, normal));
            std::vector<std::uint32_t> first(hole.begin() + std::ptrdiff_t(cut.i), hole.begin() + std::ptrdiff_t(cut.j) + 1);
            first.insert(first.end(), chord.rbegin(), chord.rend());
            std::vector<std::uint32_t> second(hole.begin() + std::ptrdiff_t(cut.j), hole.end());
            second.insert(second.end(), hole.begin(), hole.begin() + std::ptrdiff_t(cut.i) + 1);
            second.insert(second.end(), chord.begin(), chord.end());
            pending.push_back(std::move(first));
            pending.push_back(std::move(second));
        }
    }

public:
    // Moves the vertices placed inside holes over the input surface so that their quads face the way of
    // the input they cover. Each takes, of its place and the input points nearest to its place, to the
    // middle of its neighbours and, on triangles facing the way its quads face, to its place, the one that
    // turns the fewest of its quads against the normal of the input triangle nearest to the quad's centre
    // (its place on a tie). A hole on a part thinner than an edge easily gets vertices on the far side;
    // a few rounds let neighbours follow. Placed vertices are returned as creases, so smoothing keeps
    // them where they settled: it moves them back towards the far side. Returns the quads on placed
    // vertices that still face against the input. With first_quad and first_vertex, only the quads and
    // vertices from there on (a hole just closed) are looked at.
    std::size_t settle_placed_vertices(int rounds, std::uint32_t first_quad = 0, std::uint32_t first_vertex = 0)
    {
        if (!on_input())
            return 0;
        placed.resize(points.size(), false);
        for (std::uint32_t v = first_vertex; v < points.size(); ++v)
            crease[v] = crease[v] || placed[v];
        std::vector<std::vector<std::uint32_t>> around(points.size());
        for (std::uint32_t f = first_quad; f < quads.size(); ++f)
            if (alive[f])
                for (std::uint32_t v : quads[f])
                    if (placed[v])
                        around[v].push_back(f);
        const auto against = [&](std::uint32_t v) {
            std::size_t n = 0;
            for (std::uint32_t f : around[v])
                n += faces_against_input(quads[f]) ? 1 : 0;
            return n;
        };
        for (int round = 0; round < rounds; ++round) {
            bool moved = false;
            for (std::uint32_t v = first_vertex; v < points.size(); ++v) {
                if (!placed[v] || around[v].empty())
                    continue;
                std::size_t least = against(v);
                if (least == 0)
                    continue;
                const Eigen::Vector3f start = points[v];
                Eigen::Vector3f middle = Eigen::Vector3f::Zero();
                int neighbours = 0;
                for (std::uint32_t f : around[v])
                    for (int k = 0; k < 4; ++k)
                        if (quads[f][k] == v) {
                            middle += points[quads[f][(k + 1) % 4]] + points[quads[f][(k + 3) % 4]];
                            neighbours += 2;
                        }
                middle /= float(neighbours);
                Eigen::Vector3f facing = Eigen::Vector3f::Zero();
                for (std::uint32_t f : around[v])
                    facing += quad_normal(quads[f]);
                Eigen::Vector3f best = start;
                for (int candidate = 0; candidate < 3; ++candidate) {
                    std::uint32_t triangle = 0;
                    points[v] = nearest_on_input(candidate == 1 ? middle : start, triangle,
                                                 candidate == 2 ? &facing : nullptr);
                    const std::size_t n = against(v);
                    // On a tie the side the quads face wins over the place found: a group of vertices
                    // on the far side moves over one by one.
                    if (n < least || (candidate == 2 && n == least && best == start)) {
                        least = n;
                        best = points[v];
                    }
                }
                points[v] = best;
                moved = moved || best != start;
            }
            if (!moved)
                break;
        }
        std::size_t left = 0;
        for (std::uint32_t f = first_quad; f < quads.size(); ++f)
            if (alive[f] && std::any_of(quads[f].begin(), quads[f].end(), [&](std::uint32_t v) { return placed[v]; }))
                left += faces_against_input(quads[f]) ? 1 : 0;
        return left;
    }

    std::size_t added = 0; // vertices placed on chords

private:
    // Whether an input surface of triangles is there to measure against.
    bool on_input() const { return surface && surface->triangle_mode() && !surface->nodes().empty(); }

    // The point of the input surface nearest to p, and its triangle; with facing, only of the triangles
    // whose normal points to its side (p itself when there is none).
    Eigen::Vector3f nearest_on_input(const Eigen::Vector3f& p, std::uint32_t& triangle,
                                     const Eigen::Vector3f* facing = nullptr) const
    {
        return nearest_cache ? nearest_cache->find(*surface, p, triangle, facing)
                             : nearest_on_surface(*surface, p, triangle, facing);
    }

    // Whether p lies inside the solid the input bounds: behind the input triangle nearest to it.
    bool inside_input(const Eigen::Vector3f& p) const
    {
        std::uint32_t t = 0;
        const Eigen::Vector3f q = nearest_on_input(p, t);
        const MatrixXu& F = *surface->face_data();
        const Eigen::MatrixXf& V = *surface->position_data();
        const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
        return (p - q).dot((b - a).cross(c - a)) < 0.0f;
    }

    // Normal of quad q across its diagonals (twice its area for a planar quad).
    Eigen::Vector3f quad_normal(const Quad& q) const
    {
        return (points[q[2]] - points[q[0]]).cross(points[q[3]] - points[q[1]]);
    }

    // Whether quad q turns against the input: its normal (across the diagonals) against the normal of the
    // input triangle nearest to its centre.
    bool faces_against_input(const Quad& q) const
    {
        const Eigen::Vector3f normal = quad_normal(q);
        std::uint32_t t = 0;
        nearest_on_input(centroid(q), t);
        const MatrixXu& F = *surface->face_data();
        const Eigen::MatrixXf& V = *surface->position_data();
        const Eigen::Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), c = V.col(F(2, t));
        return normal.dot((b - a).cross(c - a)) < 0.0f;
    }

    const BVH* surface;
    NearestCache* nearest_cache;
    CutCache* cut_cache;
    std::vector<std::uint64_t>* added_edges = nullptr; // while closing a hole on trial
    bool cuts_keep_sides = false;                       // see fill_loop
    std::size_t planned_tubes = 0;                      // see restore_handles
    std::vector<bool> placed; // vertices the step placed inside holes (shorter until the first)
    std::vector<Quad> quads;
    std::vector<bool> alive;
    std::vector<Eigen::Vector3f> points, directions;
    std::vector<bool> crease;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> split_pairs; // (vertex, copy) made by splitting
};

} // namespace

namespace {

// The closing's rounds on one surface: each removes bad faces, splits pinched vertices, joins or
// removes surplus pieces, gives handles back with the tubes chosen (every one without) and closes the
// holes left.
SurfaceClosing close_in_rounds(QuadSurface& surface, const SurfaceShape& input, const std::vector<bool>* chosen)
{
    const std::size_t keep_pieces = input.pieces;
    // On a closed input every hole is the extraction's; on an open one the holes already there stay.
    const std::unordered_set<std::uint64_t> old_boundary =
        input.closed ? std::unordered_set<std::uint64_t>() : surface.boundary_half_edges();
    SurfaceClosing report;
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::size_t removed = surface.remove_faces_on_bad_edges();
        const std::size_t split = surface.split_pinched_vertices();
        const std::size_t bridged_before = report.bridged_pieces;
        const std::size_t dropped = keep_pieces > 0 ? surface.remove_surplus_pieces(keep_pieces, old_boundary, report) : 0;
        const std::size_t filled_before = report.filled_holes;
        const std::size_t cut = input.euler ? surface.cut_surplus_handles(*input.euler, old_boundary) : 0;
        report.cut_handles += cut;
        const std::size_t tubes =
            input.euler ? surface.restore_handles(*input.euler, old_boundary, chosen) : 0;
        report.tubes += tubes;
        surface.fill_new_holes(old_boundary, report);
        report.removed_faces += removed + dropped - (report.bridged_pieces - bridged_before);
        report.split_vertices += split;
        if (removed + split + dropped + cut + tubes == 0 && report.filled_holes == filled_before)
            break;
    }
    report.against_input = surface.settle_placed_vertices(kSettleRounds);
    report.added_vertices = surface.added;
    return report;
}

} // namespace

SurfaceClosing close_quad_surface(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions,
                                  Eigen::MatrixXf& normals, std::uint32_t& vertex_count,
                                  std::set<std::uint32_t>& creases, const SurfaceShape& input, const BVH* input_surface)
{
    // Where more handles were lost than the surface has places to give back, the tubes are weighed: the
    // closing is run again with the cheapest k of them for each k, and the k kept is the one that leaves
    // the Euler characteristic nearest the input's without changing the pieces the closing without tubes
    // gives and without more quads facing against the input than it has (the fewest tubes on a tie). So a
    // closing that needs one more handle than it finds places for (couplingdown@1k once snaps across
    // facing sides were refused: 6 pinches and a lone hole for 7 handles) still gives back the 6 it can,
    // while long rings over a part that lost most of its handles, which turn quads over and cover the
    // input worse than disks, are not made (turbine@1k: 12 of 20 handles, flipped 1.1 -> 2.7%, Hausdorff
    // 5.0 -> 8.0%). One such ring among the cheapest would hold back every tube planned after it, so
    // where the input's figure is not reached, each later tube is then weighed on its own, added to those
    // kept, and kept when it brings the figure nearer with at most kAgainstPerHandle more quads against
    // the input for each handle it gives back (turbine@1k: its second tube, 7 more quads against the
    // input and Hausdorff 5.0 -> 8.0%, held back all; now the 5 after it are kept, -2 -> -12 for
    // -20 with 4 more quads against the input and the same Hausdorff distance).
    NearestCache nearest;
    CutCache cuts;
    const auto make = [&]() {
        return std::make_unique<QuadSurface>(faces, face_count, positions, normals, vertex_count, creases,
                                             input_surface, &nearest, &cuts);
    };
    std::unique_ptr<QuadSurface> best = make();
    SurfaceClosing report = close_in_rounds(*best, input, nullptr);
    if (input.euler && report.tubes > 0 && best->euler() != *input.euler) {
        const std::size_t planned = report.tubes;
        const auto gap = [&](const QuadSurface& s) { return std::abs(s.euler() - *input.euler); };
        std::unique_ptr<QuadSurface> bare = make();
        const std::vector<bool> none;
        const SurfaceClosing bare_report = close_in_rounds(*bare, input, &none);
        const std::size_t pieces = bare->piece_count();
        const std::size_t bare_against = bare->quads_against_input();
        std::size_t against = bare_against;
        long least = gap(*bare);
        std::unique_ptr<QuadSurface> all = std::move(best);
        const SurfaceClosing all_report = report;
        best = std::move(bare);
        report = bare_report;
        const auto weigh = [&](std::unique_ptr<QuadSurface>& trial, const SurfaceClosing& trial_report,
                               std::size_t base, std::size_t allowed_per_handle) {
            const long trial_gap = gap(*trial);
            const std::size_t trial_against = trial->quads_against_input();
            const std::size_t restored = trial_gap < least ? std::size_t(least - trial_gap) / 2 : 0;
            if (restored == 0 || trial->piece_count() != pieces || trial_against > base + allowed_per_handle * restored)
                return false;
            least = trial_gap;
            against = trial_against;
            best = std::move(trial);
            report = trial_report;
            return true;
        };
        // First the cheapest k tubes for each k, held to the quads against the input that the closing
        // without tubes has. Once the tubes give the input's figure, no later count can be nearer: stop.
        std::vector<bool> chosen;
        for (std::size_t k = 1; k <= planned && least > 0; ++k) {
            std::unique_ptr<QuadSurface> trial;
            SurfaceClosing trial_report;
            if (k == planned) {
                trial = std::move(all);
                trial_report = all_report;
            } else {
                const std::vector<bool> first(k, true);
                trial = make();
                trial_report = close_in_rounds(*trial, input, &first);
            }
            if (weigh(trial, trial_report, bare_against, 0))
                chosen.assign(k, true);
        }
        // Then each tube after those on its own, added to the tubes kept.
        for (std::size_t k = chosen.size(); k < planned && least > 0; ++k) {
            chosen.push_back(true);
            std::unique_ptr<QuadSurface> trial = make();
            const SurfaceClosing trial_report = close_in_rounds(*trial, input, &chosen);
            chosen.back() = weigh(trial, trial_report, against, kAgainstPerHandle);
        }
    }
    best->write(faces, face_count, positions, normals, vertex_count, creases);
    return report;
}

SurfaceShape measure_surface_shape(const MatrixXu& triangles, std::size_t vertex_count)
{
    SurfaceShape shape;
    long used_vertices = 0, faces = 0;
    UnionFind pieces(vertex_count);
    std::vector<bool> used(vertex_count, false);
    std::unordered_map<std::uint64_t, int> edge_uses;
    for (Eigen::Index f = 0; f < triangles.cols(); ++f) {
        bool valid = true;
        for (Eigen::Index k = 0; k < triangles.rows(); ++k)
            valid = valid && triangles(k, f) < vertex_count;
        if (!valid)
            continue;
        ++faces;
        for (Eigen::Index k = 0; k < triangles.rows(); ++k) {
            const std::uint32_t v = triangles(k, f), w = triangles((k + 1) % triangles.rows(), f);
            used[v] = true;
            pieces.unite(triangles(0, f), v);
            // A triangle among quads repeats its last corner: that is no edge.
            if (v != w)
                ++edge_uses[edge_key(v, w)];
        }
    }
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        shape.pieces += used[v] && pieces.find(v) == v ? 1 : 0;
        used_vertices += used[v] ? 1 : 0;
    }
    shape.euler = used_vertices - long(edge_uses.size()) + faces;
    shape.closed = std::all_of(edge_uses.begin(), edge_uses.end(), [](const auto& e) { return e.second >= 2; });
    return shape;
}

} // namespace Ostara
