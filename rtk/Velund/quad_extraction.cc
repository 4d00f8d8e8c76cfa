/*
 * Builds the quad mesh from the integer edge graph held in Solver. Coarser levels of that graph go
 * into a scratch hierarchy, input vertices joined by zero differences are collapsed and averaged,
 * the coarsest triangles take their corners from the collapsed vertices, and two triangles sharing
 * a diagonal become a quad. A corner and the side starting at it share the index 3 * triangle +
 * side, so corner_vertex and opposite are read with the same number. Solver's quad arrays first
 * hold the collapsed vertices and then the split ones, before connectivity is built and small
 * holes are filled.
 */
#include "Velund/quad_extraction.hh"

#include "Velund/connectivity.hh"
#include "Velund/field_math.hh"
#include "Velund/hole_filling.hh"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace velcore {

namespace {

// Stays within the triangle of h: h = 3 gives 3 + (0 + 2) % 3 = 5. Adding 2 rather than
// subtracting 1 avoids a negative remainder.
int previous_side(int h) { return 3 * (h / 3) + (h % 3 + 2) % 3; }
int next_side(int h) { return 3 * (h / 3) + (h % 3 + 1) % 3; }

Vector3d normalized_if_positive(const Vector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Vector3d(v / length) : v;
}

// Per-quad-vertex data while the coarse triangles are turned into quad vertices.
struct QuadVertices
{
    // Parallel arrays indexed by quad vertex; add_copy appends to all four, so their lengths stay
    // equal.
    std::vector<std::vector<int>> sets;
    std::vector<Vector3d> positions, orientations, normals;

    int add_copy(const std::vector<int>& set, const Vector3d& p, const Vector3d& q, const Vector3d& n)
    {
        sets.push_back(set);
        positions.push_back(p);
        orientations.push_back(q);
        normals.push_back(n);
        return static_cast<int>(sets.size()) - 1;
    }
    // The arguments refer to elements of the arrays that are about to grow. This works because
    // each one is pushed into its own array, which push_back allows, and is not read again
    // afterwards.
    int add_copy_of(int v) { return add_copy(sets[v], positions[v], orientations[v], normals[v]); }
    int size() const { return static_cast<int>(sets.size()); }
};

// Corners of the fan around the start vertex of half-edge start: first turning one way (opposite of
// the previous side), then, when that met the boundary, the other way from start.
std::vector<int> corner_fan(int start, const std::vector<int>& opposite)
{
    std::vector<int> fan;
    // Stops the turn once a half-edge comes round again, which ends a closed fan and also bounds
    // the loop on irregular connectivity.
    std::unordered_set<int> seen;
    int h = start;
    bool open = false;
    while (seen.insert(h).second) {
        fan.push_back(h);
        // The previous side ends at the start vertex, so its opposite starts there: each h in the
        // fan leaves the same vertex.
        h = opposite[previous_side(h)];
        if (h == -1) {
            open = true;
            break;
        }
    }
    if (open) {
        // The second stretch is appended after the first, so an open fan is not listed in turning
        // order: for corners c0 c1 c2 c3 in turn, starting at c1 gives c1 c2 c3 c0.
        h = start;
        while (opposite[h] != -1) {
            h = next_side(opposite[h]);
            if (!seen.insert(h).second)
                break;
            fan.push_back(h);
        }
    }
    return fan;
}

class Extractor
{
public:
    explicit Extractor(Solver& solver) : s_(solver) {}

    void run()
    {
        // The coarsening works on a hierarchy of its own, so s_.hierarchy keeps the input
        // triangles and fields that the later steps read.
        Hierarchy scratch;
        DownsampleEdgeGraph(scratch, s_.face_edge_rotations, s_.face_edge_ids, s_.edge_diff, s_.allow_change, -1);
        collapse(scratch);
        map_coarsest(scratch);
        build_collapsed_vertices();
        // The quads come from the coarsest level before level 0 is handed back: when nothing collapses,
        // the coarsest level is level 0 itself.
        coarse_to_quads(scratch);
        scratch.store_finest_edge_graph(s_.face_edge_rotations, s_.face_edge_ids, s_.edge_diff);
    }

private:
    void collapse(const Hierarchy& scratch)
    {
        const int vertex_count = static_cast<int>(s_.hierarchy.positions[0].cols());
        s_.vertex_groups.reset(vertex_count);
        // The differences are read from scratch, which holds level 0 until run() hands it back;
        // edge e there is the same edge as s_.edge_vertices[e].
        const EdgePairs& diff = scratch.edge_differences[0];
        for (std::size_t e = 0; e < diff.size(); ++e)
            if (diff[e] == Vector2i(0, 0))
                s_.vertex_groups.merge(s_.edge_vertices[e].x(), s_.edge_vertices[e].y());
        s_.vertex_groups.number_components();
    }

    void map_coarsest(const Hierarchy& scratch)
    {
        const int coarsest = scratch.edge_level_count() - 1;
        input_edge_of_.assign(scratch.edge_differences[coarsest].size(), -1);
        input_face_of_.assign(scratch.face_edges[coarsest].size(), -1);
        for (int e = 0; e < static_cast<int>(scratch.edge_differences[0].size()); ++e) {
            // Follows the edge up level by level; a negative index means it has no counterpart
            // further up, and the walk stops. With a single level the loop does not run and each
            // edge maps to itself.
            int k = e;
            for (int l = 0; l < coarsest && k >= 0; ++l)
                k = scratch.coarse_edge_of[l][k];
            if (k >= 0)
                input_edge_of_[k] = e;
        }
        for (int f = 0; f < static_cast<int>(scratch.face_edges[0].size()); ++f) {
            int k = f;
            for (int l = 0; l < coarsest && k >= 0; ++l)
                k = scratch.coarse_face_of[l][k];
            // If several input faces end in one coarse face, the highest index is kept.
            if (k >= 0)
                input_face_of_[k] = f;
        }
    }

    void build_collapsed_vertices()
    {
        const Eigen::MatrixXd& O = s_.hierarchy.position_field[0];
        const Eigen::MatrixXd& Q = s_.hierarchy.orientation_field[0];
        const Eigen::MatrixXd& N = s_.hierarchy.normals[0];
        const int n = s_.vertex_groups.component_count;
        s_.quad_vertex_sets.assign(n, {});
        s_.quad_positions.assign(n, Vector3d::Zero());
        s_.quad_orientations.assign(n, Vector3d::Zero());
        s_.quad_normals.assign(n, Vector3d::Zero());
        s_.quad_vertex_counts.assign(n, 0.0);
        for (int j = 0; j < static_cast<int>(O.cols()); ++j) {
            const int d = s_.vertex_groups.component_id[j];
            // c is the number of vertices already averaged into d and serves as the weight of the
            // running result: the third vertex is added to 2 times the current normal.
            const double c = s_.quad_vertex_counts[d];
            s_.quad_vertex_sets[d].push_back(j);
            s_.quad_positions[d] += O.col(j);
            s_.quad_normals[d] = normalized_if_positive(c * s_.quad_normals[d] + Vector3d(N.col(j)));
            if (c == 0.0) {
                s_.quad_orientations[d] = Q.col(j);
            } else {
                // The stored cross and the new one are first matched, since crosses that agree up
                // to quarter turns could cancel if added directly. The normal must be updated
                // before this, as the match uses it.
                const auto [a, b] = orientation_match(s_.quad_orientations[d], s_.quad_normals[d], Q.col(j), N.col(j));
                s_.quad_orientations[d] = normalized_if_positive(c * a + b);
            }
            s_.quad_vertex_counts[d] = c + 1.0;
        }
        for (int d = 0; d < n; ++d)
            s_.quad_positions[d] /= s_.quad_vertex_counts[d];
    }

    // Quad vertex of every coarse corner: one per fan of coarse corners around a collapsed vertex.
    void assign_corners(const FaceTriples& faces, std::vector<int>& corner_vertex, const std::vector<int>& opposite)
    {
        const Eigen::MatrixXi& T = s_.hierarchy.triangles;
        for (int X = 0; X < static_cast<int>(faces.size()); ++X)
            for (int S = 0; S < 3; ++S) {
                if (corner_vertex[3 * X + S] != -1)
                    continue;
                // Corner S of coarse face X is looked up as corner S of its input triangle, so
                // this relies on the corner order surviving the coarsening.
                const int collapsed = s_.vertex_groups.component_id[T(S, input_face_of_[X])];
                const int n = qv_.add_copy(s_.quad_vertex_sets[collapsed], s_.quad_positions[collapsed],
                                           s_.quad_orientations[collapsed], s_.quad_normals[collapsed]);
                // Labelling the whole fan at once makes the check above skip its other corners. A
                // collapsed vertex with two separate fans thus gets two quad vertices with the
                // same data.
                for (int h : corner_fan(3 * X + S, opposite))
                    corner_vertex[h] = n;
            }
    }

    // Splits quad vertices whose corners form several fans, or whose fan passes the same neighbour
    // twice, until nothing changes.
    void split_pinched(const FaceTriples& faces, std::vector<int>& corner_vertex, std::vector<int>& opposite)
    {
        const int corner_count = 3 * static_cast<int>(faces.size());
        for (;;) {
            const int before = qv_.size();
            // A triangle with a repeated corner is cut from its neighbours on both sides of each
            // edge, so fans end there instead of passing through it. The cuts stay in opposite for
            // later rounds.
            std::vector<char> degenerate(faces.size(), 0);
            for (int X = 0; X < static_cast<int>(faces.size()); ++X) {
                const int a = corner_vertex[3 * X], b = corner_vertex[3 * X + 1], c = corner_vertex[3 * X + 2];
                if (a == b || b == c || a == c) {
                    degenerate[X] = 1;
                    for (int k = 0; k < 3; ++k) {
                        const int o = opposite[3 * X + k];
                        if (o != -1)
                            opposite[o] = -1;
                        opposite[3 * X + k] = -1;
                    }
                }
            }
            std::vector<std::vector<int>> corners_of(qv_.size());
            for (int h = 0; h < corner_count; ++h)
                if (!degenerate[h / 3])
                    corners_of[corner_vertex[h]].push_back(h);
            std::vector<char> reached(corner_count, 0);
            // Only vertices that existed at the start of the round are examined; copies added here
            // wait for the next round, because corners_of has no entry for them.
            for (int v = 0; v < before; ++v) {
                // Group 0 keeps v; every further fan, and every stretch of a fan between two visits of
                // the same directed pair, gets a group (a new quad vertex) of its own.
                int group_count = 0;
                std::map<int, int> group_of; // corner -> group
                for (int c : corners_of[v]) {
                    if (reached[c])
                        continue;
                    const std::vector<int> fan = corner_fan(c, opposite);
                    const int fan_group = group_count++;
                    std::map<std::pair<int, int>, int> last_seen;
                    for (int i = 0; i < static_cast<int>(fan.size()); ++i) {
                        const int h = fan[i];
                        reached[h] = 1;
                        group_of[h] = fan_group;
                        // The directed pair from v to the neighbour at the end of side h; meeting
                        // it twice in one fan means the surface touches itself along that edge.
                        const std::pair<int, int> key(corner_vertex[h], corner_vertex[next_side(h)]);
                        const auto it = last_seen.find(key);
                        if (it != last_seen.end()) {
                            const int split_group = group_count++;
                            // With neighbours A B C A D, the second A at i = 3 moves corners 0 to
                            // 2 into a new group and leaves the last two with the fan. Corners
                            // already split off earlier keep their group.
                            for (int p = it->second; p < i; ++p)
                                if (group_of[fan[p]] == fan_group)
                                    group_of[fan[p]] = split_group;
                        }
                        last_seen[key] = i;
                    }
                }
                std::vector<std::vector<int>> members(group_count);
                for (const auto& [h, g] : group_of)
                    members[g].push_back(h);
                for (int g = 1; g < group_count; ++g) {
                    if (members[g].empty())
                        continue;
                    const int n = qv_.add_copy_of(v);
                    for (int h : members[g])
                        corner_vertex[h] = n;
                }
            }
            // Relabelling changes the pairs seen around neighbouring vertices, so rounds repeat
            // until one adds no vertex.
            if (qv_.size() == before)
                return;
        }
    }

    void coarse_to_quads(const Hierarchy& scratch)
    {
        const int coarsest = scratch.edge_level_count() - 1;
        const FaceTriples& faces = scratch.face_edges[coarsest];
        const EdgePairs& diff = scratch.edge_differences[coarsest];
        std::vector<int> opposite = scratch.edge_graph_opposites(coarsest);
        std::vector<int> corner_vertex(3 * faces.size(), -1);
        assign_corners(faces, corner_vertex, opposite);
        split_pinched(faces, corner_vertex, opposite);

        struct Triple { int x = -1, y = -1, z = -1; };
        // Keyed by the two ends of a diagonal, smaller first, so that the triangles on both sides
        // meet in one entry. The ends are split vertices, so copies at the same place are not
        // paired with each other.
        std::map<std::pair<int, int>, std::pair<Triple, Triple>> diagonals;
        for (int X = 0; X < static_cast<int>(faces.size()); ++X) {
            const int v[3] = {corner_vertex[3 * X], corner_vertex[3 * X + 1], corner_vertex[3 * X + 2]};
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                continue;
            for (int m = 0; m < 3; ++m) {
                const Vector2i& d = diff[faces[X][m]];
                // Differences of one step in both directions mark the diagonal of a unit cell: of
                // (1, 0), (0, 1) and (-1, -1) only the last passes.
                if (std::abs(d.x()) != 1 || std::abs(d.y()) != 1)
                    continue;
                // x and y are the ends of the diagonal and z is the corner facing it; the cyclic
                // order keeps the triangle's orientation.
                const Triple t{v[m], v[(m + 1) % 3], v[(m + 2) % 3]};
                const std::pair<int, int> key(std::min(t.x, t.y), std::max(t.x, t.y));
                const auto [it, created] = diagonals.try_emplace(key, t, Triple{});
                if (!created)
                    it->second.second = t;
            }
        }
        s_.quad_faces.clear();
        for (const auto& [key, pair] : diagonals) {
            const Triple& a = pair.first;
            const Triple& b = pair.second;
            // A diagonal seen from one side only gives no quad, nor do two triangles with the same
            // third corner. Triangles (4, 7, 9) and (7, 4, 2) give the quad 7, 9, 4, 2, which
            // keeps the orientation of both.
            if (b.x != -1 && a.z != b.z)
                s_.quad_faces.emplace_back(a.y, a.z, a.x, b.z);
        }
        // The collapsed data in these arrays was needed by assign_corners and can be replaced only
        // now.
        s_.quad_vertex_sets = std::move(qv_.sets);
        s_.quad_positions = std::move(qv_.positions);
        s_.quad_normals = std::move(qv_.normals);
        s_.quad_orientations = std::move(qv_.orientations);
        // The averaging weights no longer fit the new vertex list, so each quad vertex starts
        // again with a count of 1.
        s_.quad_vertex_counts.assign(s_.quad_positions.size(), 1.0);
        rebuild();
        // Erasing shifts the faces behind the gap, so the connectivity is rebuilt and the faces
        // are tested again until a pass removes nothing.
        for (;;) {
            const std::size_t before = s_.quad_faces.size();
            std::erase_if(s_.quad_faces, [](const Eigen::Vector4i& q) {
                return q[0] == q[1] || q[0] == q[2] || q[0] == q[3] || q[1] == q[2] || q[1] == q[3] || q[2] == q[3];
            });
            if (s_.quad_faces.size() == before)
                break;
            rebuild();
        }
        // Hole filling reads quad_opposite_halfedge, so it needs the connectivity of the current
        // faces, and the faces it may add call for another rebuild.
        fill_small_holes(s_);
        rebuild();
    }

    void rebuild()
    {
        build_quad_connectivity(s_.quad_positions, s_.quad_faces, s_.quad_vertex_halfedge, s_.quad_opposite_halfedge,
                                s_.quad_boundary, s_.quad_non_manifold);
    }

    Solver& s_;
    // Indexed by edge or face of the coarsest level; holds a level-0 index, or -1 where none leads
    // there.
    std::vector<int> input_edge_of_, input_face_of_;
    // Filled by assign_corners, extended by split_pinched and finally moved into s_, so an
    // Extractor serves for one run.
    QuadVertices qv_;
};

} // namespace

void extract_quads(Solver& solver)
{
    Extractor extractor(solver);
    extractor.run();
}

void fill_small_holes(Solver& solver)
{
    // The argument type selects the overload that takes a QuadHoleInput, so this call does not
    // recurse.
    fill_small_holes(QuadHoleInput{solver.quad_faces, solver.quad_opposite_halfedge, solver.quad_positions,
                                   solver.quad_normals, solver.quad_directed_edges});
}

} // namespace velcore
