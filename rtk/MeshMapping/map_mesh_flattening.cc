// The mesh mapper's first stage: the free source vertices relax toward the minimum of a weighted
// Laplacian energy of the source mesh, each vertex moved inside the planar layout of the destination face
// it lies on. Between steps every layout is grown just far enough to hold the positions of the vertices
// on its face, of their neighbours and of their neighbours' neighbours, and shrunk back when it is larger
// than needed.
#include "MeshMapping/flatten_mesh.hh"
#include "MeshMapping/map_mesh.hh"

#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace RTK {

namespace {

// Marks an absent neighbour, so that it cannot be confused with one whose weight is 0. It must be
// tested for before any arithmetic.
constexpr double INVALID_WEIGHT = 1e30;

// Sum of the weights of `vertex` in a weights record (INVALID_WEIGHT when it is not there).
double weight_of(const VertexWeights& w, int vertex)
{
    // A neighbour can be listed more than once, so its entries are added up.
    double sum = 0.0;
    bool found = false;
    for (std::size_t k = 0; k < w.neighbours.size(); ++k)
        if (w.neighbours[k] == vertex) {
            sum += w.weights[k];
            found = true;
        }
    return found ? sum : INVALID_WEIGHT;
}

} // namespace

// Alternates relax_2d, which moves the vertices, with expand_neighbourhoods, which refits the
// layouts to the faces they have reached. The flattener at index f belongs to destination face f
// for the whole run, which is how relax_2d finds the layout for a vertex.
void MeshMapper::optimize_using_flattening(int num_iterations)
{
    const int num_dst_faces = _dst_topo.num_faces();
    std::vector<MeshFlattener> flatteners(static_cast<std::size_t>(num_dst_faces));
    std::vector<char> stuck(std::size_t(num_dst_faces), 0);
    {
        ConsoleProgress progress("Flattening Dst Mesh", num_dst_faces, 79);
        tbb::spin_mutex mutex;
        int counter = 0;
        tbb::parallel_for(tbb::blocked_range<int>(0, num_dst_faces), [&](const tbb::blocked_range<int>& range) {
            for (int f = range.begin(); f != range.end(); ++f) {
                flatteners[std::size_t(f)].initialize(_dst_topo, f, 2, -1);
                // The lock covers just the shared counter and the progress display; the flattening
                // itself runs outside it.
                tbb::spin_mutex::scoped_lock lock(mutex);
                progress.update(++counter);
            }
        });
    }
    if (interrupted())
        return;
    // Must come before the first relaxation, which looks up neighbours two steps away in the
    // layouts; the two starting rings may not reach them.
    int m = expand_neighbourhoods(flatteners, stuck, "Initial Expansion");
    Message::debug("Initial max neighbourhood : %d\n", m);
    if (interrupted())
        return;
    // The weights depend on the source mesh's own positions, which do not change here, so one
    // computation serves all iterations.
    const std::vector<VertexWeights> weights = compute_vertex_weights(_src_topo);
    if (interrupted())
        return;

    for (int j = 0; j < num_iterations; ++j) {
        const double x = relax_2d(flatteners, stuck, weights, 0.5);
        const bool stop = x < 1e-20 || j == num_iterations - 1;
        // Vertices may have changed faces, so the layouts are refitted before the next step. After
        // the last step this still supplies the ring count for the message.
        m = expand_neighbourhoods(flatteners, stuck, "");
        if (stop || (j + 1) % 10 == 0) {
            int s = 0, i = -1, k = -1;
            max_polygon_separation(s, i, k);
            Message::info("Iter %6d/%d : %20.15f    : poly sep = %d (%d,%d) : max neighbourhood = %d\n", j + 1,
                          num_iterations, x, s, i, k, m);
        }
        if (stop)
            break;
        if (j % 10 == 0 && interrupted())
            break;
    }
}

// Fits every layout to the vertices now lying on its face and returns the largest ring count. Each
// task changes only the flattener and the stuck entry of its own face, while the source positions
// are only read.
int MeshMapper::expand_neighbourhoods(std::vector<MeshFlattener>& flatteners, std::vector<char>& stuck,
                                      const char* title)
{
    const int num_src_vertices = _src_topo.num_vertices();
    const int num_dst_faces = _dst_topo.num_faces();
    RTK_CHECK(num_src_vertices == int(_src_positions.size()), "num_src_vertices == size(src_positions)");
    RTK_CHECK(num_dst_faces == int(flatteners.size()), "num_dst_faces == size(flatteners)");
    // Leaves before any indexing when the array sizes disagree, since faces and vertices index
    // these arrays directly below.
    if (num_src_vertices != int(_src_positions.size()) || num_dst_faces != int(flatteners.size()))
        return 0;

    // Inverts the vertex-to-face mapping, so each layout is fitted once for all the vertices on
    // its face. Positions without a valid destination face are left out.
    std::vector<std::vector<int>> on_face(static_cast<std::size_t>(num_dst_faces));
    for (int v = 0; v < num_src_vertices; ++v) {
        const int f = _src_positions[std::size_t(v)].face();
        if (f >= 0 && f < num_dst_faces)
            on_face[std::size_t(f)].push_back(v);
    }

    // Stays null for an empty title, as passed on each relaxation step, so those calls show no
    // progress and take no lock.
    std::unique_ptr<ConsoleProgress> progress;
    if (title && *title)
        progress = std::make_unique<ConsoleProgress>(title, num_dst_faces, 79);
    tbb::spin_mutex mutex;
    int counter = 0;
    return tbb::parallel_reduce(
        tbb::blocked_range<int>(0, num_dst_faces), 0,
        [&](const tbb::blocked_range<int>& range, int largest) {
            for (int f = range.begin(); f != range.end(); ++f) {
                bool is_stuck = false;
                const int r = fit_flattener(flatteners[std::size_t(f)], is_stuck, on_face[std::size_t(f)]);
                // One char per face lets tasks write neighbouring entries at the same time; the
                // packed bits of a std::vector<bool> would not allow that.
                stuck[std::size_t(f)] = is_stuck ? 1 : 0;
                largest = std::max(largest, r);
                if (progress) {
                    tbb::spin_mutex::scoped_lock lock(mutex);
                    progress->update(++counter);
                }
            }
            return largest;
        },
        [](int a, int b) { return std::max(a, b); });
}

// Grows the flattener until it holds the faces of the positions of the listed vertices, their neighbours
// and their neighbours' neighbours, then shrinks it to two rings beyond the deepest ring needed. When a
// needed face lies out of reach (another connected part of the destination), growth stops as soon as a
// step adds nothing and the flattener is marked stuck: the vertices that need it keep their positions.
int MeshMapper::fit_flattener(MeshFlattener& flattener, bool& stuck, const std::vector<int>& vertices) const
{
    stuck = false;
    // No vertex will look anything up in this layout, so it is left at its present size.
    if (vertices.empty())
        return flattener.num_rings();
    // Empty until the first growth step. After that it is the map from destination face to patch
    // index filled in by increase_neighbourhood, and visit uses it instead of patch_index.
    std::vector<int> poly_remap;
    bool grew = false;
    for (;;) {
        // Both are reset on each pass, because a pass that hits a missing face stops early and
        // leaves need incomplete.
        int need = 0;
        bool missing = false;
        auto visit = [&](int vertex) {
            const int face = _src_positions[std::size_t(vertex)].face();
            const int index = poly_remap.empty() ? flattener.patch_index(face)
                                                 : (face >= 0 ? poly_remap[std::size_t(face)] : -1);
            if (index < 0) {
                missing = true;
                return;
            }
            need = std::max(need, flattener.ring_of_patch_index(index));
        };
        for (int s : vertices) {
            visit(s);
            for (const MeshTopology::NeighbourInfo& t : _src_topo.vertex_neighbours(s)) {
                if (missing)
                    break;
                visit(t.vertex);
                for (const MeshTopology::NeighbourInfo& t2 : _src_topo.vertex_neighbours(t.vertex)) {
                    if (missing)
                        break;
                    visit(t2.vertex);
                }
            }
            if (missing)
                break;
        }
        if (missing && !stuck) {
            const bool can = flattener.can_increase_neighbourhood(_dst_topo);
            RTK_CHECK(can, "flattener.can_increase_neighbourhood(dst_topo)");
            // The face count shows whether the growth step gained anything. Without this test an
            // unreachable face would keep the loop running forever.
            const std::size_t before = flattener.faces().size();
            if (can)
                flattener.increase_neighbourhood(_dst_topo, 1, poly_remap);
            if (flattener.faces().size() == before) {
                stuck = true; // nothing more can be reached: keep what there is
            } else {
                grew = true;
                continue;
            }
        }
        // Two spare rings let vertices drift a little without a new growth step. If the deepest
        // ring needed is 1, a layout of 3 rings is kept and one of 4 is rebuilt with 3. A stuck
        // layout is not shrunk, since its need comes from an unfinished scan.
        if (!stuck && need + 2 < flattener.num_rings()) {
            flattener.initialize(_dst_topo, flattener.faces()[0], need + 2, -1);
        } else if (grew) {
            // Growth runs ring by ring without a new layout, so the 2D positions are computed once
            // here, after the last ring. Skipping this would leave relax_2d with a layout that
            // does not match the enlarged patch.
            flattener.flatten(_dst_topo, -1);
        }
        return flattener.num_rings();
    }
}

// Moves each free vertex b the fraction alpha of the way to the point that minimises the weighted
// Laplacian energy with all other vertices fixed. Setting the derivative for X_b to zero gives L
// X_b = -T, where T collects the fixed points and L the squared coefficients of X_b. Returns the
// longest such move, measured in the layouts.
double MeshMapper::relax_2d(const std::vector<MeshFlattener>& flatteners, const std::vector<char>& stuck,
                            const std::vector<VertexWeights>& weights, double alpha)
{
    const int num_src = _src_topo.num_vertices();
    // Results go to a copy while lookups read _src_positions, so every vertex sees the same state
    // and the outcome does not depend on the order of the tasks.
    std::vector<TriangleInterpolant> new_positions(_src_positions);
    const double largest = tbb::parallel_reduce(
        tbb::blocked_range<int>(0, num_src), 0.0,
        [&](const tbb::blocked_range<int>& range, double largest_so_far) {
            std::vector<int> distinct;
            for (int b = range.begin(); b != range.end(); ++b) {
                if (_src_is_constrained[std::size_t(b)])
                    continue;
                const TriangleInterpolant& pos = _src_positions[std::size_t(b)];
                RTK_CHECK(!std::isnan(pos.face_u()), "!isnan(vertex_map.face_u())");
                const int f = pos.face();
                if (f < 0 || f >= int(flatteners.size()))
                    continue;
                const MeshFlattener& F = flatteners[std::size_t(f)];
                if (!F.valid())
                    continue;
                const bool quiet = stuck[std::size_t(f)] != 0;
                // Cleared by a failed lookup; the loops below test it so that they stop early.
                bool ok = true;
                // The 2D position of a vertex's current position in F; a failed lookup leaves b in place
                // (reported unless F is known not to reach every part of the destination).
                auto lookup = [&](int vertex, GePoint2d& out) {
                    const TriangleInterpolant& p = _src_positions[std::size_t(vertex)];
                    if (F.get_triangle_position_2d(_dst_topo, p.face(), p.face_u(), p.face_v(), out))
                        return true;
                    if (!quiet)
                        RTK_CHECK(false, "flattened.get_triangle_position_2d(dst_topo, neigh_mapping.face(), "
                                         "neigh_mapping.face_u(), neigh_mapping.face_v(), pos_2d)");
                    ok = false;
                    return false;
                };
                GePoint2d Pb;
                if (!F.get_triangle_position_2d(_dst_topo, f, pos.face_u(), pos.face_v(), Pb)) {
                    RTK_CHECK(false, "flattened.get_triangle_position_2d(dst_topo, src_positions[vertex].face(), "
                                     "src_positions[vertex].face_u(), src_positions[vertex].face_v(), current_position)");
                    continue;
                }
                const VertexWeights& wb = weights[std::size_t(b)];
                if (wb.neighbours.empty())
                    continue;
                // The formula takes the coefficient of X_b in its own term to be exactly 1, so b
                // must not be listed as its own neighbour.
                RTK_CHECK(weight_of(wb, b) == INVALID_WEIGHT, "target_vertex_weight == INVALID");
                GePoint2d T(0.0, 0.0);
                // First part of T: minus the weighted mean of b's neighbours, from b's own term.
                // Repeated entries each bring their own weight.
                for (std::size_t k = 0; k < wb.neighbours.size() && ok; ++k) {
                    GePoint2d Q;
                    if (lookup(wb.neighbours[k], Q))
                        T = T - Q * wb.weights[k];
                }
                // Starts with the 1 from b's own term; each neighbour v adds w_vb squared. Six
                // neighbours that each give b the weight 1/6 make L = 1 + 6/36 = 7/6.
                double L = 1.0;
                distinct.clear();
                for (std::size_t k = 0; k < wb.neighbours.size() && ok; ++k) {
                    const int v = wb.neighbours[k];
                    if (std::find(distinct.begin(), distinct.end(), v) != distinct.end())
                        continue;
                    // Each neighbour's term enters the energy once, and weight_of already sums its
                    // repeated entries for b, so duplicates are skipped here.
                    distinct.push_back(v);
                    const VertexWeights& wv = weights[std::size_t(v)];
                    const double w_vb = weight_of(wv, b);
                    RTK_CHECK(w_vb != INVALID_WEIGHT, "found");
                    // Neighbourhood should be mutual. Where v does not list b, v's term does not
                    // contain X_b, and using the marker value as a weight would swamp the sum.
                    if (w_vb == INVALID_WEIGHT)
                        continue;
                    GePoint2d Qv;
                    if (!lookup(v, Qv))
                        break;
                    // dv is the part of v's weighted mean that does not come from b. The entries
                    // for b are left out because X_b is the unknown, and their share is counted in
                    // L.
                    GePoint2d dv(0.0, 0.0);
                    for (std::size_t m = 0; m < wv.neighbours.size() && ok; ++m) {
                        if (wv.neighbours[m] == b)
                            continue;
                        GePoint2d Qk;
                        if (lookup(wv.neighbours[m], Qk))
                            dv = dv + Qk * wv.weights[m];
                    }
                    T = T + (dv - Qv) * w_vb;
                    L += w_vb * w_vb;
                }
                // A failed lookup leaves T and L incomplete, so b keeps its position for this
                // step.
                if (!ok)
                    continue;
                const GePoint2d target = T * (-1.0 / L);
                // With alpha = 0.5, a vertex at (0, 0) whose target is (0.2, 0) goes to (0.1, 0),
                // and the recorded move is 0.1.
                const GePoint2d next = Pb * (1.0 - alpha) + target * alpha;
                const GePoint2d d = next - Pb;
                largest_so_far = std::max(largest_so_far, std::sqrt(d.dot(d)));
                int face = -1;
                double u = 0.0, v = 0.0;
                // Follows the segment across the layout and turns its end back into a destination
                // face with u and v. That face may differ from f, in which case another flattener
                // handles b in the next step. If the search fails, b stays where it is.
                if (F.find_position_along_segment(_dst_topo, Pb, next, face, u, v))
                    new_positions[std::size_t(b)] = TriangleInterpolant::make_triangle(face, u, v);
            }
            return largest_so_far;
        },
        [](double a, double b) { return std::max(a, b); });
    for (int b = 0; b < num_src; ++b)
        if (!_src_is_constrained[std::size_t(b)])
            _src_positions[std::size_t(b)] = new_positions[std::size_t(b)];
    return largest;
}

// Searches outward from the corners of f1, one vertex layer at a time. A face sharing a corner
// with f1 turns up in the first layer's fans, at d = 1, and gives 2.
int MeshMapper::face_separation(const MeshTopology& mesh, int f1, int f2)
{
    if (f1 == f2)
        return 1;
    RTK_CHECK(mesh.face_size(f1) == 3, "face_size == 3");
    std::unordered_set<int> seen_vertices, seen_faces{f1};
    std::vector<int> layer, next;
    for (int v : mesh.face(f1))
        if (seen_vertices.insert(v).second)
            layer.push_back(v);
    for (int d = 1; !layer.empty(); ++d) {
        next.clear();
        for (int v : layer)
            for (const MeshTopology::NeighbourInfo& entry : mesh.vertex_neighbours(v)) {
                // The next layer takes both the fan neighbours and the corners of the faces beside
                // them. The seen sets admit each vertex and face once, which bounds the search and
                // makes it end.
                if (seen_vertices.insert(entry.vertex).second)
                    next.push_back(entry.vertex);
                // An entry without a face still contributes its vertex above, but there is no face
                // to compare or expand.
                if (entry.face < 0)
                    continue;
                if (entry.face == f2)
                    return d + 1;
                if (seen_faces.insert(entry.face).second) {
                    RTK_CHECK(mesh.face_size(entry.face) == 3, "mesh.face_size(neighbour_poly) == 3");
                    for (int w : mesh.face(entry.face))
                        if (seen_vertices.insert(w).second)
                            next.push_back(w);
                }
            }
        layer.swap(next);
    }
    return 0; // faces ran out: the two lie in different connected parts
}

// Finds the pair of neighbouring source vertices whose destination faces lie furthest apart, as a
// measure for the progress message. It runs one search for every fan entry, so the caller asks for
// it only now and then.
void MeshMapper::max_polygon_separation(int& separation, int& vertex, int& neighbour) const
{
    separation = 0;
    vertex = -1;
    neighbour = -1;
    for (int i = 0; i < _src_topo.num_vertices(); ++i)
        for (const MeshTopology::NeighbourInfo& entry : _src_topo.vertex_neighbours(i)) {
            const int k = entry.vertex;
            const int s = face_separation(_dst_topo, _src_positions[std::size_t(i)].face(),
                                          _src_positions[std::size_t(k)].face());
            // The strict comparison keeps the first of equal pairs. Unconnected faces give 0 and
            // are never chosen; if no pair qualifies, the results stay 0, -1 and -1.
            if (s > separation) {
                separation = s;
                vertex = i;
                neighbour = k;
            }
        }
}

} // namespace RTK
