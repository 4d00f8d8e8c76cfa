/*
 * Turns a graph of angularly sorted links into faces by walking closed loops and passing them to
 * fill_hole through a shared FaceBuilder. Used flags on directed links carry the state between
 * walks: a link consumed by one loop is closed to later ones, so short loops go first and holes
 * are sought in what remains. In pure-quad mode the result is then subdivided and closed; other
 * quad output of a closed input is tidied instead. Doublets are merged last, before smoothing and
 * finishing. The matrices can be wider than face_count and vertex_count, so they are trimmed
 * before steps that go by their column counts.
 */
#include "Ostara/extract_faces.hh"

#include "Ostara/close_surface.hh"
#include "Ostara/dedge.hh"
#include "Ostara/doublets.hh"
#include "Ostara/face_builder.hh"
#include "Ostara/fill_hole.hh"
#include "Ostara/step_clock.hh"
#include "Ostara/tidy_surface.hh"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <unordered_set>
#include <utility>

namespace Ostara {

namespace {

using LoopPath = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Walks the face to the left of the directed edge (s, entry e of s's list), turning at every vertex to
// the neighbour that follows in angular order. limit 0: no limit (the walk then fails once it is longer
// than max_length, which a consistent graph never reaches).
bool walk_loop(const ExtractionGraph& adj, std::uint32_t s, std::uint32_t e, std::size_t limit,
               std::size_t max_length, LoopPath& path)
{
    path.clear();
    std::uint32_t o = s, u = e;
    while (true) {
        // With a limit the walk gives up once that many links are stored without returning to s.
        // For limit 3, a triangle closes while its third link is handled, before this test is
        // reached again.
        if (limit != 0 && path.size() == limit)
            return false;
        if (limit == 0 && path.size() > max_length)
            return false;
        path.emplace_back(o, u);
        const std::uint32_t v = adj[o][u].id;
        const auto& list = adj[v];
        // Finds the link back to o in v's list; its successor in angular order is the way on.
        std::size_t r = 0;
        while (r < list.size() && list[r].id != o)
            ++r;
        // Without a link back there is no angle to turn from, and with a single link the walk
        // could only retrace its edge.
        if (r == list.size() || list.size() == 1)
            return false;
        // The list is cyclic: with four links and the link back at 3, the walk goes on at 0.
        const std::uint32_t next = std::uint32_t((r + 1) % list.size());
        // The first return to s ends the walk, whichever link would follow there. A loop shorter
        // than the limit fails here, so the degree found is exact.
        if (v == s)
            return limit == 0 || path.size() == limit;
        // A used link already borders another loop, and a directed link may border only one.
        if (list[next].used())
            return false;
        o = v;
        u = next;
    }
}

void count_degree(std::vector<int>& histogram, std::size_t d)
{
    // Degrees beyond the initial slots extend the table: degree 12 grows it to 13 entries.
    if (d >= histogram.size())
        histogram.resize(d + 1, 0);
    histogram[d]++;
}

} // namespace

// Consumes adj: its links are flagged, and with fill_holes its lists are also cut down to hole
// rims. Positions, normals and creases are extended in place as vertices are added.
void extract_mesh_faces(ExtractionGraph& adj, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                        Eigen::MatrixXf& face_normals, FaceMatrixU& faces, int posy, float scale,
                        std::set<std::uint32_t>& creases, bool fill_holes, bool pure_quad, const BVH* bvh,
                        int smoothing_iterations, const SurfaceShape& input)
{
    const std::uint32_t n = std::uint32_t(positions.cols());
    // A starting size only: a closed quad mesh has about as many faces as vertices, a triangle
    // mesh about twice as many.
    faces.resize(posy, posy == 4 ? n : 2 * n);
    std::uint32_t face_count = 0, vertex_count = n;
    FaceBuilder builder{posy, face_count, faces, positions, normals, vertex_count};
    builder.fans = pure_quad;
    std::vector<int> histogram(10, 0);
    std::vector<std::vector<std::uint32_t>> fan_groups;
    std::size_t directed_edges = 0;
    std::unordered_set<std::uint64_t> edges;
    // The number of directed links bounds an unlimited walk, since a consistent loop passes each
    // of them at most once.
    for (std::uint32_t i = 0; i < adj.size(); ++i) {
        directed_edges += adj[i].size();
        for (const TaggedLink& link : adj[i])
            edges.insert(FaceBuilder::edge_key(i, link.id));
    }
    builder.edges = &edges;

    StepClock stamp;
    std::cout << "Step 7: Extracting faces .. " << std::flush;
    LoopPath path;
    std::uint32_t face_loops = 0;
    // Marks the loop's links so that no later walk can run through them, then builds its faces.
    // Face numbers of a fan are recorded because subdivision has to treat the fan as one polygon.
    auto take_loop = [&](std::size_t degree) {
        for (const auto& [vertex, position] : path)
            adj[vertex][position].mark_used();
        count_degree(histogram, degree);
        std::vector<std::uint32_t> fan = fill_hole(builder, path);
        if (!fan.empty())
            fan_groups.push_back(std::move(fan));
    };
    // Starts are retried for each length, so all triangles are claimed before any quad is tried,
    // and so on up to 8. Longer loops stay unused and are left to the hole step.
    for (std::size_t l = 3; l <= 8; ++l)
        for (std::uint32_t s = 0; s < adj.size(); ++s)
            for (std::uint32_t e = 0; e < adj[s].size(); ++e) {
                if (adj[s][e].used())
                    continue;
                if (!walk_loop(adj, s, e, l, directed_edges, path))
                    continue;
                take_loop(l);
                ++face_loops;
            }
    std::cout << "done. (" << face_loops << " faces, took " << stamp.lap() << ")" << std::endl;

    if (fill_holes) {
        std::cout << "Step 8: Filling holes .. " << std::flush;
        for (std::uint32_t m = 0; m < adj.size(); ++m)
            for (TaggedLink& link : adj[m]) {
                if (link.used())
                    continue;
                TaggedLink* reverse = nullptr;
                for (TaggedLink& back : adj[link.id])
                    if (back.id == m) {
                        reverse = &back;
                        break;
                    }
                // A link without its reverse is skipped here without being marked as border.
                if (!reverse) {
                    std::cout << "Internal error" << std::endl;
                    continue;
                }
                // An unused link whose reverse is used lies on the rim of a hole. Both directions
                // are marked: the unused one is walked, and the used one lets walk_loop find its
                // link back.
                if (reverse->used()) {
                    link.mark_border();
                    reverse->mark_border();
                }
            }
        // Only rims may remain, or the next link in angular order could lead off into the interior
        // of an uncovered region. This shifts list positions, so paths found earlier no longer fit
        // adj.
        for (auto& list : adj)
            list.erase(std::remove_if(list.begin(), list.end(), [](const TaggedLink& l) { return !l.border(); }),
                       list.end());
        std::uint32_t holes = 0;
        for (std::uint32_t s = 0; s < adj.size(); ++s)
            for (std::uint32_t e = 0; e < adj[s].size(); ++e) {
                if (adj[s][e].used())
                    continue;
                if (!walk_loop(adj, s, e, 0, directed_edges, path))
                    continue;
                const std::size_t d = path.size();
                // Quad-dominant output of a closed input has no surface closing after it: every hole
                // is filled here, whatever its degree (pure quads close the larger ones in step 9b).
                if (d < 7 || (posy == 4 && !pure_quad && input.closed)) {
                    take_loop(d);
                    ++holes;
                } else {
                    // Marking the rim without building faces keeps its other links from starting
                    // the same walk and reporting the hole again.
                    for (const auto& [vertex, position] : path)
                        adj[vertex][position].mark_used();
                    std::cout << "Not trying to fill a hole of degree " << d << std::endl;
                }
            }
        std::cout << "done. (" << holes << " holes, took " << stamp.lap() << ")" << std::endl;
    }

    std::cout << "Intermediate mesh statistics: ";
    bool first = true;
    // Filled holes are counted along with the ordinary loops, since both go through take_loop.
    for (std::size_t d = 0; d < histogram.size(); ++d) {
        if (histogram[d] == 0)
            continue;
        std::cout << (first ? "" : ", ") << "degree " << d << ": " << histogram[d]
                  << (histogram[d] == 1 ? " face" : " faces");
        first = false;
    }
    std::cout << std::endl;

    if (posy == 4 && pure_quad) {
        // The edge tables are built from the full width of faces, so spare columns must go first.
        faces.conservativeResize(4, face_count);
        positions.conservativeResize(3, vertex_count);
        normals.conservativeResize(3, vertex_count);
        VectorXu outgoing, opposite;
        VectorXb boundary, non_manifold;
        build_directed_edges(faces, positions, outgoing, opposite, boundary, non_manifold, true);
        // Indexed by directed edge 4 f + k of the faces as they are now; faces added during
        // subdivision have no entry.
        std::vector<std::uint32_t> midpoint_of_edge(std::size_t(4) * face_count, INVALID);
        std::cout << "Step 9: Regular subdivision into pure quad mesh .. " << std::flush;

        // Returns the vertex that splits edge e. The face on the other side finds it through the
        // opposite edge, so both use one vertex and no crack opens; an edge without an opposite
        // gets its own.
        auto midpoint = [&](std::uint32_t e, std::uint32_t a, std::uint32_t b) {
            const std::uint32_t o = opposite[e];
            if (o != INVALID && midpoint_of_edge[o] != INVALID)
                return midpoint_of_edge[o];
            // The vertex must exist before its columns are written, as positions was trimmed to
            // the old count.
            const std::uint32_t m = builder.new_vertex();
            positions.col(m) = (positions.col(a) + positions.col(b)) * 0.5f;
            normals.col(m) = (normals.col(a) + normals.col(b)).normalized();
            // A midpoint is a crease only if both ends are, so a crease line stays unbroken after
            // the split.
            if (creases.count(a) && creases.count(b))
                creases.insert(m);
            midpoint_of_edge[e] = m;
            return m;
        };

        // Fixed before the loop, because new_face raises face_count and the new quads must not be
        // split again.
        const std::uint32_t original_faces = face_count;
        for (std::uint32_t f = 0; f < original_faces; ++f) {
            // The corners are copied because column f is overwritten while they are still needed.
            const std::uint32_t c[4] = {faces(0, f), faces(1, f), faces(2, f), faces(3, f)};
            // Equal last corners denote a triangle; those belonging to a fan are split group by
            // group below.
            if (c[2] == c[3])
                continue;
            const std::uint32_t z = builder.new_vertex();
            positions.col(z) = (positions.col(c[0]) + positions.col(c[1]) + positions.col(c[2]) + positions.col(c[3])) / 4.0f;
            normals.col(z) = (normals.col(c[0]) + normals.col(c[1]) + normals.col(c[2]) + normals.col(c[3])).normalized();
            if (creases.count(c[0]) && creases.count(c[1]) && creases.count(c[2]) && creases.count(c[3]))
                creases.insert(z);
            std::uint32_t M[4] = {INVALID, INVALID, INVALID, INVALID};
            for (int k = 0; k < 4; ++k)
                if (c[k] != c[(k + 1) % 4])
                    M[k] = midpoint(4 * f + k, c[k], c[(k + 1) % 4]);
            bool replaced = false;
            // Makes one quad per corner, between the midpoints on both sides of it and the centre.
            // For corners a, b, c, d, k = 0 gives (M0, b, M1, z). The first replaces f and the
            // other three are new faces, so the winding is kept and one face becomes four.
            for (int k = 0; k < 4; ++k) {
                const int k1 = (k + 1) % 4;
                if (c[k] == c[k1] || M[k] == INVALID || M[k1] == INVALID)
                    continue;
                const std::uint32_t target = replaced ? builder.new_face() : f;
                replaced = true;
                faces(0, target) = M[k];
                faces(1, target) = c[k1];
                faces(2, target) = M[k1];
                faces(3, target) = z;
            }
        }
        for (const auto& fan : fan_groups) {
            const std::size_t t = fan.size();
            std::vector<std::uint32_t> a(t), M(t);
            // The triangles of a fan share their last corner, which already serves as the centre,
            // so no vertex is added for it.
            const std::uint32_t z = faces(3, fan[0]);
            for (std::size_t i = 0; i < t; ++i) {
                a[i] = faces(0, fan[i]);
                // Only the rim edge, corner 0 to corner 1, is split; the spokes disappear.
                M[i] = midpoint(4 * fan[i], faces(0, fan[i]), faces(1, fan[i]));
            }
            // A second pass is needed because quad i also uses the rim corner and midpoint of
            // triangle i + 1. A fan of five triangles thus becomes five quads in the same columns,
            // and the fan's faces must be listed in rim order.
            for (std::size_t i = 0; i < t; ++i) {
                const std::uint32_t g = fan[i];
                faces(0, g) = M[i];
                faces(1, g) = a[(i + 1) % t];
                faces(2, g) = M[(i + 1) % t];
                faces(3, g) = z;
            }
        }
        std::cout << "done. (took " << stamp.lap() << ")" << std::endl;

        std::cout << "Step 9b: Closing the surface .. " << std::flush;
        faces.conservativeResize(4, face_count);
        positions.conservativeResize(3, vertex_count);
        normals.conservativeResize(3, vertex_count);
        const SurfaceClosing closing =
            close_quad_surface(faces, face_count, positions, normals, vertex_count, creases, input, bvh);
        fan_groups.clear(); // face numbers changed; fans only share normals outside pure-quad mode
        std::cout << "done. (" << closing.removed_faces << " faces removed, " << closing.bridged_pieces
                  << " pieces joined, " << closing.split_vertices << " vertices split, " << closing.filled_holes
                  << " holes closed, " << closing.tubes << " tubes, " << closing.cut_handles << " handles cut, "
                  << closing.open_holes << " left open, "
                  << closing.added_vertices
                  << " vertices added, took " << stamp.lap() << ")" << std::endl;
    }

    if (posy == 4 && !pure_quad && input.closed) {
        std::cout << "Step 9b: Closing the surface .. " << std::flush;
        faces.conservativeResize(4, face_count);
        positions.conservativeResize(3, vertex_count);
        normals.conservativeResize(3, vertex_count);
        // Without subdivision the mesh may mix triangles and quads, so it takes this pass in place
        // of close_quad_surface.
        const SurfaceTidying tidying =
            tidy_quad_dominant_surface(faces, face_count, positions, normals, vertex_count, creases, input);
        std::cout << "done. (" << tidying.removed_faces << " faces removed, " << tidying.split_vertices
                  << " vertices split, " << tidying.filled_holes << " holes closed, " << tidying.tubes
                  << " tubes, took " << stamp.lap() << ")"
                  << std::endl;
    }

    if (posy == 4) {
        std::cout << "Step 9c: Merging the faces of doublets .. " << std::flush;
        // The frame refers to the arrays themselves, so a neighbour moved onto a dropped vertex
        // changes positions, normals and creases directly.
        DoubletFrame frame{positions, normals, creases};
        // The check against the input looks up nearest triangles, so it needs a non-empty tree
        // over triangles. Otherwise input stays null and that check is skipped.
        if (pure_quad && bvh && bvh->triangle_mode() && !bvh->nodes().empty())
            frame.input = bvh;
        const std::size_t dropped = remove_doublets(faces, face_count, vertex_count, &frame);
        if (dropped)
            fan_groups.clear(); // face numbers changed (no fans are left in pure-quad mode)
        std::cout << "done. (" << dropped << " vertices dropped, took " << stamp.lap() << ")" << std::endl;
    }

    // The finishing step receives no counts and takes the sizes from the matrices. Vertices
    // dropped from doublets still have their columns here, only without faces.
    faces.conservativeResize(posy, face_count);
    positions.conservativeResize(3, vertex_count);
    normals.conservativeResize(3, vertex_count);

    finish_extracted_mesh(positions, normals, face_normals, faces, posy, scale, creases, pure_quad, bvh,
                          smoothing_iterations, fan_groups);
}

} // namespace Ostara
