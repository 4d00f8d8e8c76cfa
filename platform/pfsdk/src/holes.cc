/*
 * Closes one border loop in a mesh storage that is being changed. The surface around the loop is
 * gathered first and handed to fill_hole; only if that succeeds are the new points and triangles
 * appended, so a failed fill leaves the storage as it was. The live counters of the storage are
 * not updated here and need a recount afterwards.
 */
#include "holes.hh"

#include <algorithm>
#include <limits>

namespace PFG::detail {

namespace {

Position centroid(const MeshData& d, const Corners& c)
{
    Position p{0.0, 0.0, 0.0};
    for (VERTEX_ID v : c)
        for (std::size_t k = 0; k < 3; ++k)
            p[k] += d.positions[v][k] / 3.0;
    return p;
}

double squared_distance(const Position& a, const Position& b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

} // namespace

FillResult fill_loop(const MESH& mesh, MeshData& data, const std::vector<Side>& loop, MeshChange& change,
                     std::vector<TRIANGLE_ID>& new_triangles)
{
    std::vector<VERTEX_ID> ring;
    for (const Side& s : loop) {
        ring.push_back(s.from);
        ring.push_back(s.to);
    }
    std::vector<TRIANGLE_ID> around;
    // The first pass finds the triangles touching the loop and adds their corners to the ring; the
    // second starts from that wider ring, so it reaches one row further out.
    for (int r = 0; r < 2; ++r) {
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        around.clear();
        for (TRIANGLE_ID t : triangles_at(mesh, ring))
            if (data.is_triangle(t))
                around.push_back(t);
        for (TRIANGLE_ID t : around)
            ring.insert(ring.end(), data.triangles[t].begin(), data.triangles[t].end());
    }
    for (const Side& s : loop)
        around.push_back(s.triangle); // also the loop's own triangles (they may be newer than `mesh`)
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());

    HoleFill fill;
    FillResult result = fill_hole(data, around, loop, fill);
    // The local patch may lack triangles that the loop needs to show as a border, so one retry
    // uses the whole live surface.
    if (result == FillResult::NotACycle) {
        around.clear();
        for (TRIANGLE_ID t = 0; t < data.triangles.size(); ++t)
            if (data.triangle_alive[t])
                around.push_back(t);
        result = fill_hole(data, around, loop, fill);
    }
    if (result != FillResult::Filled)
        return result;

    // Points go in before triangles because centroid() looks up corner positions by id, and a
    // corner may be one of these points.
    for (const Position& p : fill.new_points) {
        data.positions.push_back(p);
        data.vertex_alive.push_back(1);
        change.vertex_origin.push_back(INVALID_ID);
    }
    for (const Corners& c : fill.triangles) {
        const Position at = centroid(data, c);
        int group = 0;
        double best = std::numeric_limits<double>::infinity();
        // The strict comparison keeps the earlier side on a tie: squared distances 4, 1, 1 select
        // the second side's group.
        for (const Side& s : loop) {
            const double d2 = squared_distance(at, centroid(data, data.triangles[s.triangle]));
            if (d2 < best) {
                best = d2;
                group = data.groups[s.triangle];
            }
        }
        new_triangles.push_back(TRIANGLE_ID(data.triangles.size()));
        data.triangles.push_back(c);
        data.groups.push_back(group);
        data.triangle_alive.push_back(1);
    }
    return FillResult::Filled;
}

} // namespace PFG::detail
