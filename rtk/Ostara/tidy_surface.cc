/*
 * Repairs a surface of triangles and quads so that its faces meet edge to edge in single fans,
 * then closes its holes if the input was closed. tidy_quad_dominant_surface copies the arrays into
 * a PolygonSurface, tidy_in_rounds runs the repair steps on it, and write puts the result back.
 * The steps repeat because one can expose work for another: removing a face opens a hole, and a
 * filled hole can bring new overlaps. When the input's Euler characteristic is known, a first
 * attempt may add tubes for lost handles; if the result misses that number, the work starts again
 * from the untouched arrays without tubes.
 */
#include "Ostara/tidy_surface.hh"

#include "Ostara/face_builder.hh"
#include "Ostara/face_helpers.hh"
#include "Ostara/fill_hole.hh"
#include "Ostara/handles.hh"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ostara {

namespace {

using Polygon = std::vector<std::uint32_t>;

// An upper limit only: the rounds stop earlier once one of them changes nothing.
constexpr int kTidyRounds = 6;

// Working copy of the surface. Faces come and go, but vertices are only ever appended, so vertex
// indices held in creases or split_pairs stay valid across all steps. Vertices that lose their
// faces remain in the arrays.
class PolygonSurface
{
public:
    PolygonSurface(const MatrixXu& faces, std::uint32_t face_count, const Eigen::MatrixXf& positions,
                   const Eigen::MatrixXf& normals, std::uint32_t vertex_count)
    {
        // Only the first face_count faces and vertex_count vertices are read, so the arrays passed
        // in may have spare columns.
        for (std::uint32_t f = 0; f < face_count; ++f)
            polygons.push_back(face_corners(faces, f));
        points.resize(3, vertex_count);
        directions.resize(3, vertex_count);
        points = positions.leftCols(vertex_count);
        directions = normals.leftCols(vertex_count);
    }

    // Faces that share three corners with another face: repeated faces (a pair back to back is a fold)
    // and quads folded over each other, which overlap on the triangle of those corners. All of them go.
    std::size_t remove_overlapping()
    {
        // Faces are listed under sorted corner triples: a triangle under one, a quad under four,
        // each leaving out one corner. Quad (1,2,3,4) and triangle (3,2,1) meet under {1,2,3}, so
        // both go.
        std::map<std::array<std::uint32_t, 3>, std::vector<std::size_t>> by_corners;
        std::vector<bool> drop(polygons.size(), false);
        for (std::size_t f = 0; f < polygons.size(); ++f) {
            // Sorting works on a copy; the polygon itself keeps its corner order, which carries
            // its orientation.
            Polygon key = polygons[f];
            std::sort(key.begin(), key.end());
            // After sorting, equal corners are neighbours. Such a face is degenerate and goes at
            // once, without being listed against others.
            if (std::adjacent_find(key.begin(), key.end()) != key.end()) {
                drop[f] = true;
                continue;
            }
            for (std::size_t skip = 0; skip < key.size(); ++skip) {
                // A triangle has a single triple. Listing it again for each skip would put it
                // twice under one key, and it would be dropped as its own duplicate.
                if (key.size() == 3 && skip > 0)
                    break;
                // The array holds exactly three corners, so faces must have three or four.
                std::array<std::uint32_t, 3> three{};
                std::size_t n = 0;
                for (std::size_t k = 0; k < key.size(); ++k)
                    if (key.size() == 3 || k != skip)
                        three[n++] = key[k];
                by_corners[three].push_back(f);
            }
        }
        for (const auto& [key, list] : by_corners)
            if (list.size() > 1)
                for (const std::size_t f : list)
                    drop[f] = true;
        return remove(drop);
    }

    // Faces on an edge of three or more faces, or of two faces running the same way along it.
    std::size_t remove_on_bad_edges()
    {
        // The key ignores direction, so all faces on an edge meet in one list; the flag records
        // whether the face runs from the lower to the higher index.
        std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, bool>>> edges;
        for (std::size_t f = 0; f < polygons.size(); ++f) {
            const Polygon& p = polygons[f];
            for (std::size_t k = 0; k < p.size(); ++k) {
                const std::uint32_t a = p[k], b = p[(k + 1) % p.size()];
                edges[half_edge_key(std::min(a, b), std::max(a, b))].push_back({f, a < b});
            }
        }
        std::vector<bool> drop(polygons.size(), false);
        // Properly joined neighbours run along their edge in opposite directions. Faces (0,1,2)
        // and (0,1,3) both run 0 -> 1 and are dropped, while (0,1,2) and (1,0,3) stay. An edge
        // with a single face is a hole's rim and is left alone.
        for (const auto& [key, users] : edges)
            if (users.size() > 2 || (users.size() == 2 && users[0].second == users[1].second))
                for (const auto& [f, forward] : users)
                    drop[f] = true;
        return remove(drop);
    }

    // A vertex whose faces form several fans keeps the largest; each other fan gets a copy of it.
    std::size_t split_pinched(std::set<std::uint32_t>& creases)
    {
        // n is fixed before any copy is made, so copies are not visited. The face indices in
        // around stay valid because splitting renames corners but neither adds nor removes faces.
        const std::uint32_t n = std::uint32_t(points.cols());
        std::vector<std::vector<std::size_t>> around(n);
        for (std::size_t f = 0; f < polygons.size(); ++f)
            for (const std::uint32_t v : polygons[f])
                around[v].push_back(f);
        std::size_t split = 0;
        for (std::uint32_t v = 0; v < n; ++v) {
            const std::vector<std::size_t>& list = around[v];
            if (list.size() < 2)
                continue;
            // The sets are numbered by position in list, not by face index.
            UnionFind fans(list.size());
            std::unordered_map<std::uint32_t, std::size_t> first_with;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Polygon& p = polygons[list[i]];
                for (std::size_t k = 0; k < p.size(); ++k) {
                    if (p[k] != v)
                        continue;
                    // The corners before and after v name the two edges of this face at v. A
                    // second face with the same neighbour shares that edge and joins the fan.
                    // Adding p.size() before subtracting 1 keeps the unsigned value from wrapping:
                    // k = 0 in a quad gives 3.
                    for (const std::uint32_t w : {p[(k + 1) % p.size()], p[(k + p.size() - 1) % p.size()]}) {
                        const auto [it, inserted] = first_with.emplace(w, i);
                        if (!inserted)
                            fans.unite(std::uint32_t(i), std::uint32_t(it->second));
                    }
                }
            }
            std::map<std::uint32_t, std::vector<std::size_t>> groups;
            for (std::size_t i = 0; i < list.size(); ++i)
                groups[fans.find(std::uint32_t(i))].push_back(list[i]);
            // One group means that all faces are connected around v through shared edges, so there
            // is no pinch.
            if (groups.size() < 2)
                continue;
            auto largest = groups.begin();
            // The strict comparison keeps the first group on a tie, and the ordered map makes that
            // choice repeatable.
            for (auto it = groups.begin(); it != groups.end(); ++it)
                if (it->second.size() > largest->second.size())
                    largest = it;
            for (auto it = groups.begin(); it != groups.end(); ++it) {
                if (it == largest)
                    continue;
                // With fans of 4 and 2 faces, the 4 keep v and the 2 are renamed to a copy at the
                // same position.
                const std::uint32_t copy = add_vertex(v);
                // The pair is remembered because restore_handles offers these places, too, as
                // possible ends of tubes.
                split_pairs.push_back({v, copy});
                // The copy lies on the same crease as its original and must be marked as well.
                if (creases.count(v))
                    creases.insert(copy);
                for (const std::size_t f : it->second)
                    std::replace(polygons[f].begin(), polygons[f].end(), v, copy);
                ++split;
            }
        }
        return split;
    }

    // Beyond the keep largest pieces (faces joined through vertices), pieces of fewer than a twentieth of
    // the faces go.
    std::size_t remove_surplus_pieces(std::size_t keep)
    {
        // Joins vertices rather than faces, so faces touching at a single corner belong to one
        // piece. Unused vertices form sets of their own, which are never counted below.
        UnionFind pieces(std::size_t(points.cols()));
        for (const Polygon& p : polygons)
            for (const std::uint32_t v : p)
                pieces.unite(p[0], v);
        std::unordered_map<std::uint32_t, std::size_t> size;
        for (const Polygon& p : polygons)
            ++size[pieces.find(p[0])];
        if (size.size() <= keep)
            return 0;
        std::vector<std::pair<std::size_t, std::uint32_t>> order;
        for (const auto& [root, count] : size)
            order.push_back({count, root});
        // Largest first; equal sizes are ordered by root, since the hash map's iteration order
        // must not decide which pieces stay.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::unordered_set<std::uint32_t> dropped;
        // The product avoids a rounded division: of 200 faces, a piece of 9 goes (180 < 200) and
        // one of 10 stays. The first keep pieces are not tested at all.
        for (std::size_t i = keep; i < order.size(); ++i)
            if (20 * order[i].first < polygons.size())
                dropped.insert(order[i].second);
        std::vector<bool> drop(polygons.size(), false);
        // All corners of a face were united above, so its first corner stands for the whole face.
        for (std::size_t f = 0; f < polygons.size(); ++f)
            drop[f] = dropped.count(pieces.find(polygons[f][0])) > 0;
        return remove(drop);
    }

    // The holes, each walked against the turning of its faces (the way the faces closing it run).
    std::vector<Polygon> holes() const
    {
        std::unordered_set<std::uint64_t> half_edges;
        for (const Polygon& p : polygons)
            for (std::size_t k = 0; k < p.size(); ++k)
                half_edges.insert(half_edge_key(p[k], p[(k + 1) % p.size()]));
        // The hole's own half-edges b -> a, one leaving each rim vertex once pinches are split.
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> hole_next;
        for (const Polygon& p : polygons)
            for (std::size_t k = 0; k < p.size(); ++k) {
                const std::uint32_t a = p[k], b = p[(k + 1) % p.size()];
                // If a -> b has no partner b -> a, the edge lies on a rim. For a lone triangle
                // (0,1,2) this stores 1 -> 0, 2 -> 1 and 0 -> 2, and the loop comes out as 0, 2,
                // 1.
                if (!half_edges.count(half_edge_key(b, a)))
                    hole_next[b].push_back(a);
            }
        std::vector<std::uint32_t> starts;
        for (const auto& [v, next] : hole_next)
            starts.push_back(v);
        // Hash order would change where loops start and how they are listed; sorting makes the
        // result repeatable.
        std::sort(starts.begin(), starts.end());
        std::vector<Polygon> loops;
        std::unordered_set<std::uint32_t> done;
        for (const std::uint32_t s : starts) {
            // A vertex with two ways on along the rim is ambiguous, so no walk starts at or passes
            // through it.
            if (done.count(s) || hole_next[s].size() != 1)
                continue;
            Polygon loop;
            std::uint32_t v = s;
            bool closed = false;
            // The walk ends at a visited vertex. That closes the loop only if it is the start;
            // running into an earlier walk leaves closed false and the path is discarded.
            while (!done.count(v)) {
                const auto it = hole_next.find(v);
                if (it == hole_next.end() || it->second.size() != 1)
                    break;
                done.insert(v);
                loop.push_back(v);
                v = it->second[0];
                closed = v == s;
            }
            if (closed && loop.size() >= 3)
                loops.push_back(std::move(loop));
        }
        return loops;
    }

    // Every hole is filled by hole filling without fans.
    std::size_t fill_holes()
    {
        // The edges already in use, given to the builder by pointer; the set must outlive the
        // fill_hole calls.
        std::unordered_set<std::uint64_t> edges;
        for (const Polygon& p : polygons)
            for (std::size_t k = 0; k < p.size(); ++k)
                edges.insert(FaceBuilder::edge_key(p[k], p[(k + 1) % p.size()]));
        std::size_t filled = 0;
        std::uint32_t face_count = 0, vertex_count = std::uint32_t(points.cols());
        MatrixXu added(4, 4);
        // The builder works on copies of the vertex arrays, and nothing is copied back, so the
        // closing faces have to use existing vertices.
        Eigen::MatrixXf P = points, N = directions;
        FaceBuilder builder{4, face_count, added, P, N, vertex_count};
        builder.edges = &edges;
        builder.fans = false;
        // The loops are collected before any closing face exists, and new faces reach polygons
        // only after the last hole, so no loop goes stale during filling.
        for (const Polygon& hole : holes()) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> loop;
            for (const std::uint32_t v : hole)
                loop.emplace_back(v, 0);
            fill_hole(builder, loop);
            // Counts every loop handed over, whatever number of faces it received.
            ++filled;
        }
        for (std::uint32_t f = 0; f < face_count; ++f)
            polygons.push_back(face_corners(added, f));
        return filled;
    }

    // V - E + F.
    long euler() const
    {
        // Only vertices used by some face count; those left behind by removed faces would
        // otherwise raise V. A closed tetrahedron gives 4 - 6 + 4 = 2, and each handle on a closed
        // surface lowers the value by 2.
        std::unordered_set<std::uint32_t> used;
        std::unordered_set<std::uint64_t> edges;
        for (const Polygon& p : polygons)
            for (std::size_t k = 0; k < p.size(); ++k) {
                used.insert(p[k]);
                edges.insert(FaceBuilder::edge_key(p[k], p[(k + 1) % p.size()]));
            }
        return long(used.size()) - long(edges.size()) + long(polygons.size());
    }

    // Gives handles of the input that the extraction lost back as tubes (plan_handle_tubes; rings of
    // quads and, where the rims differ in size, triangles) before the holes are filled; the rims join
    // the creases. Returns the tubes made.
    std::size_t restore_handles(long input_euler, std::set<std::uint32_t>& creases)
    {
        const std::vector<Polygon> loops = holes();
        // A tube joins two rims, so it needs at least two holes or a vertex pair made by splitting
        // a pinch.
        if (loops.size() < 2 && split_pairs.empty())
            return 0; // no place for a tube
        const PointOf point = [this](std::uint32_t v) { return Eigen::Vector3f(points.col(v)); };
        const HandleSurface surface{polygons, point, loops, split_pairs, euler(), false};
        const std::vector<TubePlan> plans = plan_handle_tubes(surface, input_euler);
        std::vector<bool> drop(polygons.size(), false);
        for (const TubePlan& plan : plans) {
            for (const std::size_t f : plan.removed)
                drop[f] = true;
            // Both rims are marked as creases, since the tube meets the surface at an angle there.
            for (const Polygon* rim : {&plan.a, &plan.b})
                creases.insert(rim->begin(), rim->end());
        }
        // The plans hold face indices from before this call, so all of them are marked first and
        // removed together. The rings are appended afterwards, since drop has no entries for new
        // faces.
        remove(drop);
        for (const TubePlan& plan : plans)
            polygons.insert(polygons.end(), plan.ring.begin(), plan.ring.end());
        return plans.size();
    }

    void write(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
               std::uint32_t& vertex_count) const
    {
        face_count = std::uint32_t(polygons.size());
        faces.resize(4, face_count);
        // Each column has four rows; a triangle repeats its last corner, so (1,2,3) is written as
        // 1, 2, 3, 3.
        for (std::uint32_t f = 0; f < face_count; ++f)
            for (int k = 0; k < 4; ++k)
                faces(k, f) = polygons[f][std::min<std::size_t>(std::size_t(k), polygons[f].size() - 1)];
        vertex_count = std::uint32_t(points.cols());
        positions = points;
        normals = directions;
    }

private:
    // Keeps the unmarked faces in their order and returns how many went. drop needs one flag per
    // polygon. Face indices taken before the call are invalid after it.
    std::size_t remove(const std::vector<bool>& drop)
    {
        std::size_t removed = 0;
        std::vector<Polygon> kept;
        kept.reserve(polygons.size());
        for (std::size_t f = 0; f < polygons.size(); ++f) {
            if (drop[f])
                ++removed;
            else
                kept.push_back(std::move(polygons[f]));
        }
        polygons.swap(kept);
        return removed;
    }

    std::uint32_t add_vertex(std::uint32_t original)
    {
        const Eigen::Index v = points.cols();
        // conservativeResize keeps the existing columns, where a plain resize could discard them.
        // Both arrays grow together so that they stay in step.
        points.conservativeResize(3, v + 1);
        directions.conservativeResize(3, v + 1);
        points.col(v) = points.col(original);
        directions.col(v) = directions.col(original);
        return std::uint32_t(v);
    }

    // Corner lists in turning order, without the repeated corner that stands for a triangle in the
    // written matrix.
    std::vector<Polygon> polygons;
    Eigen::MatrixXf points, directions;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> split_pairs; // (vertex, copy) made by splitting
};

// The tidying's rounds: remove bad faces, split pinched vertices, drop surplus pieces, give lost handles
// back with tubes when restore_handles and fill the holes left.
SurfaceTidying tidy_in_rounds(PolygonSurface& surface, std::set<std::uint32_t>& creases, const SurfaceShape& input,
                              bool restore_handles)
{
    SurfaceTidying report;
    for (int round = 0; round < kTidyRounds; ++round) {
        const std::size_t removed = surface.remove_overlapping() + surface.remove_on_bad_edges();
        // Splitting comes before the steps that walk holes, because holes() passes over rim
        // vertices with more than one way on.
        const std::size_t split = surface.split_pinched(creases);
        // A piece count of 0 switches this step off, so no piece is dropped for its size.
        const std::size_t dropped = input.pieces > 0 ? surface.remove_surplus_pieces(input.pieces) : 0;
        // input.euler is read only when restore_handles is set; the caller must have checked that
        // it holds a value.
        const std::size_t tubes = restore_handles ? surface.restore_handles(*input.euler, creases) : 0;
        // An open input keeps its holes, since they may belong to its shape.
        const std::size_t filled = input.closed ? surface.fill_holes() : 0;
        report.removed_faces += removed + dropped;
        report.split_vertices += split;
        report.filled_holes += filled;
        report.tubes += tubes;
        // A round without changes leaves the surface as it was, so another would find nothing
        // either.
        if (removed + split + dropped + tubes + filled == 0)
            break;
    }
    return report;
}

} // namespace

SurfaceTidying tidy_quad_dominant_surface(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions,
                                          Eigen::MatrixXf& normals, std::uint32_t& vertex_count,
                                          std::set<std::uint32_t>& creases, const SurfaceShape& input)
{
    // Tubes are kept only when they give the input's Euler characteristic (the pure-quad closing weighs
    // them one at a time instead); without a tube the rounds did what they do without looking for
    // handles.
    if (input.euler && input.closed) {
        PolygonSurface surface(faces, face_count, positions, normals, vertex_count);
        // The first attempt marks creases in a copy, so a rejected result leaves the caller's set
        // untouched.
        std::set<std::uint32_t> with_tubes = creases;
        const SurfaceTidying report = tidy_in_rounds(surface, with_tubes, input, true);
        // Without tubes there is nothing to weigh and the result stands, even if its Euler
        // characteristic differs from the input's.
        if (report.tubes == 0 || surface.euler() == *input.euler) {
            surface.write(faces, face_count, positions, normals, vertex_count);
            creases.swap(with_tubes);
            return report;
        }
    }
    // Starts afresh from the caller's arrays, which the rejected attempt never wrote to. This
    // result is final, so creases is updated directly.
    PolygonSurface surface(faces, face_count, positions, normals, vertex_count);
    const SurfaceTidying report = tidy_in_rounds(surface, creases, input, false);
    surface.write(faces, face_count, positions, normals, vertex_count);
    return report;
}

} // namespace Ostara
