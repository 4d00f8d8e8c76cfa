// The mesh mapper's set-up: projection of the source vertices, the constrained source mesh of
// vertex-embedding mode, the order of the stages, apply() and the debug restriction.
#include "MeshMapping/map_mesh.hh"

#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace RTK {

// Projects the vertices of projected onto the closest points of target and stores each result as a
// face plus barycentric (u, v). Only vertices whose flag equals flag_value are handled, or all of
// them when flags is empty, and the other entries of positions stay as they were. This lets two
// calls with opposite flag values fill one array. The target needs its BVH built beforehand, and
// positions must already hold one entry per projected vertex.
void project_mesh_vertices(const MeshTopology& target, const MeshTopology& projected, const std::vector<bool>& flags,
                           bool flag_value, std::vector<TriangleInterpolant>& positions, Interrupter* interrupter)
{
    RTK_CHECK(target.has_bvh(), "src_mesh.has_bvh()");
    RTK_CHECK(target.num_faces() > 0 && target.face_size(0) == 3, "src_mesh.face_size(0) == 3");
    const int num_dst_vertices = projected.num_vertices();
    RTK_CHECK(int(positions.size()) == num_dst_vertices, "size(dst_positions) == num_dst_vertices");
    if (int(positions.size()) != num_dst_vertices || target.num_faces() == 0)
        return;
    ConsoleProgress progress("Projecting", num_dst_vertices, 79);
    tbb::spin_mutex mutex;
    int counter = 0;
    tbb::parallel_for(tbb::blocked_range<int>(0, num_dst_vertices), [&](const tbb::blocked_range<int>& range) {
        for (int v = range.begin(); v != range.end(); ++v) {
            // Returning here ends only this range; the other ranges stop at their own poll. The
            // array may then be partly filled, so callers test for interruption before reading it.
            if (interrupter && interrupter->is_interrupted())
                return;
            if (!flags.empty() && flags[std::size_t(v)] != flag_value)
                continue;
            int face = -1, sub = -1;
            GePoint3<float> point, normal;
            float uv[2] = {0.0f, 0.0f};
            target.find_closest_point(projected.vertex(v), 1e30, face, sub, point, normal, uv);
            // A query that finds no face leaves face at -1 and the entry untouched, so an entry
            // that started out invalid stays invalid for the caller to detect.
            if (face >= 0) {
                RTK_CHECK(target.face_size(face) == 3, "src_mesh.face_size(triangle_index) == 3");
                positions[std::size_t(v)] = TriangleInterpolant::make_triangle(face, uv[0], uv[1]);
            }
            // The lock covers only the shared counter and the progress display. The positions need
            // none, because each vertex writes its own entry.
            tbb::spin_mutex::scoped_lock lock(mutex);
            progress.update(++counter);
        }
    });
}

// Builds, for each vertex, its neighbour list and matching weights that sum to 1 unless they are
// all zero. weighted_laplacian_energy pairs the two lists by index, so their order must stay in
// step.
std::vector<VertexWeights> compute_vertex_weights(const MeshTopology& mesh)
{
    std::vector<VertexWeights> result(static_cast<std::size_t>(mesh.num_vertices()));
    tbb::parallel_for(tbb::blocked_range<int>(0, mesh.num_vertices()), [&](const tbb::blocked_range<int>& range) {
        for (int v = range.begin(); v != range.end(); ++v) {
            VertexWeights& w = result[std::size_t(v)];
            for (const MeshTopology::NeighbourInfo& entry : mesh.vertex_neighbours(v))
                w.neighbours.push_back(entry.vertex);
            const int m = int(w.neighbours.size());
            w.weights.assign(std::size_t(m), 0.0);
            if (m == 0)
                continue;
            const GePoint3<float>& P = mesh.vertex(v);
            double sum = 0.0;
            for (int k = 0; k < m; ++k) {
                // The fan is treated as a closed loop: the last neighbour is paired with the
                // first.
                const int k1 = (k + 1) % m;
                const GePoint3<float> a = mesh.vertex(w.neighbours[std::size_t(k)]) - P;
                const GePoint3<float> b = mesh.vertex(w.neighbours[std::size_t(k1)]) - P;
                const float d1 = a.length();
                const float d2 = b.length();
                // The cross product's length is d1 * d2 * sin(angle), so dividing by one edge
                // length leaves the height of the other neighbour above that edge. With a =
                // (2,0,0) and b = (0,1,0) the area is 2, which adds 1 to a's weight and 2 to b's:
                // the nearer neighbour counts more.
                const float area = a.cross(b).length();
                float e = 1.0f, d = 1.0f;
                // An edge of zero length would divide by zero, so such a pair keeps the value 1
                // for both neighbours.
                if (d1 != 0.0f && d2 != 0.0f) {
                    e = area / d1;
                    d = area / d2;
                }
                w.weights[std::size_t(k)] += double(e);
                w.weights[std::size_t(k1)] += double(d);
                sum += double(e) + double(d);
            }
            // The sum is zero when every pair is collinear, as with a single neighbour paired with
            // itself; the weights then stay zero instead of becoming NaN.
            if (sum > 0.0)
                for (double& x : w.weights)
                    x /= sum;
        }
    });
    return result;
}

// Sums the squared distance between each point and the weighted average of its neighbours. A point
// (0,0,1) with neighbours (1,0,0) and (-1,0,0) weighted 0.5 each has the average (0,0,0) and adds
// 1. Neighbour indices refer to points, so both arrays must number the vertices alike.
double weighted_laplacian_energy(const std::vector<VertexWeights>& weights, const std::vector<GePoint3<float>>& points)
{
    double energy = 0.0;
    for (std::size_t u = 0; u < weights.size() && u < points.size(); ++u) {
        GePoint3<double> r(points[u]);
        for (std::size_t k = 0; k < weights[u].neighbours.size(); ++k)
            r -= GePoint3<double>(points[std::size_t(weights[u].neighbours[k])]) * weights[u].weights[k];
        energy += r.length2();
    }
    return energy;
}

// Runs the whole mapping in one of two modes. With num_constrained_vertices above zero, that many
// leading source vertices are constrained, everything is projected on the destination, and the 2D
// and 3D stages refine it. Otherwise the destination vertices are embedded in the source mesh as
// constraints, and only the 2D stage runs. An interruption returns early and can leave the
// positions empty or partly set.
MeshMapper::MeshMapper(const MeshTopology& src_topo, const MeshTopology& dst_topo, bool is_quad_mesh,
                       int num_2d_iterations, int num_3d_iterations, int num_constrained_vertices,
                       double constrained_tolerance, Interrupter* interrupter, bool debug)
    : _debug(debug), _interrupter(interrupter)
{
    // The tolerance is relative to the source's average edge length: 0.5 with an average edge of
    // 0.2 allows a distance of 0.1.
    const double max_constrained_distance = constrained_tolerance * src_topo.average_edge_length();
    // The projection accepts only triangles as targets, and positions refer to faces of this
    // triangulated copy, not to those of the caller's mesh.
    _dst_topo = dst_topo.triangulated();
    _dst_topo.set_maintain_vertex_neighbours(true);
    _src_topo = src_topo;
    _src_topo.set_maintain_vertex_neighbours(true);
    if (interrupted())
        return;
    const int num_src = _src_topo.num_vertices();

    if (num_constrained_vertices > 0) {
        _src_is_constrained.assign(std::size_t(num_src), false);
        for (int i = 0; i < num_src && i < num_constrained_vertices; ++i)
            _src_is_constrained[std::size_t(i)] = true;
        // This must come before the projection, which reads the flags to choose the vertices of
        // each pass.
        if (_debug)
            apply_debug_restriction();
        _src_positions.assign(std::size_t(num_src), TriangleInterpolant());
        project_src_vertices(true);
        if (interrupted())
            return;
        // When every vertex is constrained and the allowed distance is zero, there is nothing to
        // optimize, so both stages are skipped.
        if (max_constrained_distance > 0 || num_constrained_vertices < num_src) {
            if (num_2d_iterations > 0)
                optimize_using_flattening(num_2d_iterations);
            if (num_3d_iterations > 0 && !interrupted()) {
                const double start = seconds_now();
                optimize_using_3d(is_quad_mesh, num_3d_iterations, max_constrained_distance);
                Message::info("optimize_using_3d : %.1f ms\n", (seconds_now() - start) * 1000.0);
            }
        }
        if (_debug)
            write_debug_file();
        return;
    }

    // Vertex-embedding mode.
    RTK_CHECK(num_3d_iterations == 0, "num_3d_iterations == 0");
    if (_src_topo.num_faces() == 0 || _dst_topo.num_faces() == 0) {
        RTK_CHECK(false, "false");
        return;
    }
    // Here the source is the projection target, so it is the mesh that needs the BVH.
    _src_topo.ensure_bvh(5);
    std::vector<TriangleInterpolant> dst_on_src(static_cast<std::size_t>(_dst_topo.num_vertices()));
    project_mesh_vertices(_src_topo, _dst_topo, {}, false, dst_on_src, _interrupter);
    if (interrupted())
        return;
    // Both arrays need one entry per original source vertex before build_constrained_source runs,
    // since it appends an entry for each vertex it inserts.
    _src_positions.assign(std::size_t(num_src), TriangleInterpolant());
    _src_is_constrained.assign(std::size_t(num_src), false);
    build_constrained_source(dst_on_src);
    // The constrained vertices already received exact destination corners, so only the free ones
    // are projected.
    project_src_vertices(false);
    if (!interrupted())
        optimize_using_flattening(num_2d_iterations);
}

MeshMapper::~MeshMapper() = default;

bool MeshMapper::interrupted() const
{
    return _interrupter != nullptr && _interrupter->is_interrupted();
}

// Fills _src_positions in up to two passes, constrained vertices first and free ones second,
// selected through _src_is_constrained. Without include_constrained, the constrained entries must
// have been set beforehand, because the final checks cover every vertex.
void MeshMapper::project_src_vertices(bool include_constrained)
{
    if (_dst_topo.num_faces() == 0) {
        RTK_CHECK(false, "false");
        return;
    }
    if (include_constrained) {
        _dst_topo.ensure_bvh(5);
        project_mesh_vertices(_dst_topo, _src_topo, _src_is_constrained, true, _src_positions, _interrupter);
        if (interrupted())
            return;
        for (std::size_t i = 0; i < _src_positions.size(); ++i)
            if (_src_is_constrained[i] && !_src_positions[i].is_valid())
                RTK_CHECK(false, "false");
    }
    _dst_topo.ensure_bvh(5);
    project_mesh_vertices(_dst_topo, _src_topo, _src_is_constrained, false, _src_positions, _interrupter);
    if (interrupted())
        return;
    for (std::size_t i = 0; i < _src_positions.size(); ++i)
        if (!_src_positions[i].is_valid())
            RTK_CHECK(false, "false");
    for (std::size_t i = 0; i < _src_positions.size(); ++i) {
        RTK_CHECK(!std::isnan(_src_positions[i].face_u()), "!isnan(_src_positions[i].face_u())");
        RTK_CHECK(_src_positions[i].face() < _dst_topo.num_faces(), "_src_positions[i].face() < _dst_topo.num_faces()");
    }
}

// Rebuilds the source mesh so that destination vertices become source vertices, each pinned to the
// destination vertex it came from. A projection that lands on a source corner reuses that vertex;
// one that lands elsewhere inserts a new vertex and splits the triangle around it. Original
// vertices keep their indices and new ones follow them.
void MeshMapper::build_constrained_source(const std::vector<TriangleInterpolant>& dst_on_src)
{
    const MeshTopology& src = _src_topo;
    MeshTopology constrained;
    constrained.set_maintain_vertex_neighbours(false);
    for (int v = 0; v < src.num_vertices(); ++v)
        constrained.add_vertex(src.vertex(v));
    std::vector<int> polygon_constraints(static_cast<std::size_t>(src.num_faces()), -1);

    for (int c = 0; c < _dst_topo.num_vertices(); ++c) {
        // vertex_face supplies a destination face around c and the corner c occupies in it;
        // together they express c exactly as a barycentric position.
        int corner = -1;
        const int dst_poly = _dst_topo.vertex_neighbours(c).empty() ? -1 : _dst_topo.vertex_face(c, corner);
        RTK_CHECK(dst_poly >= 0, "dst_poly >= 0");
        const TriangleInterpolant& on_src = dst_on_src[std::size_t(c)];
        const int src_poly = on_src.face();
        if (dst_poly < 0 || src_poly < 0)
            continue;
        RTK_CHECK(src.face_size(src_poly) == 3, "src.face_size(src_poly) == 3");
        if (src.face_size(src_poly) != 3)
            continue;
        const double u = on_src.face_u(), v = on_src.face_v();
        int constrained_vertex = -1;
        // The corners of a triangle lie at (u, v) = (0,0), (1,0) and (0,1). Snapping within 1e-5
        // avoids inserting a vertex almost on top of an existing one: u = 0.999995, v = 0 is 5e-6
        // from corner 1 and reuses it.
        if (std::abs(u) <= 1e-5 && std::abs(v) <= 1e-5) {
            constrained_vertex = src.face_vertex_index(src_poly, 0);
        } else if (std::abs(u - 1.0) <= 1e-5 && std::abs(v) <= 1e-5) {
            constrained_vertex = src.face_vertex_index(src_poly, 1);
        } else if (std::abs(u) <= 1e-5 && std::abs(v - 1.0) <= 1e-5) {
            constrained_vertex = src.face_vertex_index(src_poly, 2);
        } else {
            RTK_CHECK(polygon_constraints[std::size_t(src_poly)] < 0, "polygon_constraints[src_poly] < 0");
            if (polygon_constraints[std::size_t(src_poly)] >= 0)
                continue; // a second vertex inside one source triangle is left out
            const GePoint3<float> p = interpolate_triangle_point(src.vertex(src.face_vertex_index(src_poly, 0)),
                                                                 src.vertex(src.face_vertex_index(src_poly, 1)),
                                                                 src.vertex(src.face_vertex_index(src_poly, 2)), u, v);
            constrained_vertex = constrained.add_vertex(p);
            // The flag and position arrays grow together with the mesh, so the new vertex index is
            // valid in all three.
            _src_is_constrained.push_back(false);
            _src_positions.emplace_back();
            polygon_constraints[std::size_t(src_poly)] = constrained_vertex;
        }
        RTK_CHECK(!_src_is_constrained[std::size_t(constrained_vertex)], "!src_is_constrained[constrained_vertex]");
        if (_src_is_constrained[std::size_t(constrained_vertex)])
            continue; // the first destination vertex on a corner keeps it
        _src_is_constrained[std::size_t(constrained_vertex)] = true;
        // Corner 0 gives (0,0), corner 1 gives (1,0) and corner 2 gives (0,1), so the pinned
        // position falls exactly on the destination vertex.
        const double cu = corner == 1 ? 1.0 : 0.0;
        const double cv = corner == 2 ? 1.0 : 0.0;
        _src_positions[std::size_t(constrained_vertex)] = TriangleInterpolant::make_triangle(dst_poly, cu, cv);
    }

    for (int f = 0; f < src.num_faces(); ++f) {
        const std::vector<int>& corners = src.face(f);
        const int x = polygon_constraints[std::size_t(f)];
        if (x < 0) {
            constrained.add_face(int(corners.size()), corners.data());
            continue;
        }
        const int g = int(corners.size());
        // The face becomes a fan around x: corners (a, b, c) turn into (x, a, b), (x, b, c) and
        // (x, c, a), which keeps the original winding.
        for (int j = 0; j < g; ++j) {
            const int tri[3] = {x, corners[std::size_t(j)], corners[std::size_t((j + 1) % g)]};
            constrained.add_face(3, tri);
        }
    }
    constrained.set_maintain_vertex_neighbours(true);
    // The replacement comes last because src refers to _src_topo and is read by both loops above.
    _src_topo = constrained;
}

// Writes the source connectivity with every vertex moved to its mapped point on the destination.
// Returns false when interrupted, leaving output incomplete and its neighbour upkeep switched off.
bool MeshMapper::apply(MeshTopology& output) const
{
    output.set_maintain_vertex_neighbours(false);
    output.clear();
    for (int i = 0; i < _src_topo.num_vertices(); ++i) {
        GePoint3<float> p(0.0f, 0.0f, 0.0f);
        const TriangleInterpolant& pos = i < int(_src_positions.size()) ? _src_positions[std::size_t(i)] : TriangleInterpolant();
        if (pos.is_valid())
            p = pos.position(_dst_topo);
        else
            RTK_CHECK(false, "false");
        // A vertex without a valid position is still added, at the origin, because the faces below
        // reuse the source's vertex indices unchanged.
        output.add_vertex(p);
        if (i % 1000 == 0 && interrupted())
            return false;
    }
    for (int f = 0; f < _src_topo.num_faces(); ++f) {
        const std::vector<int>& corners = _src_topo.face(f);
        output.add_face(int(corners.size()), corners.data());
        if (f % 1000 == 0 && interrupted())
            return false;
    }
    output.set_maintain_vertex_neighbours(true);
    return true;
}

// Returns one point per source position, in the same order; an entry without a valid position
// keeps its default-constructed value.
std::vector<GePoint3<float>> MeshMapper::mapped_points() const
{
    std::vector<GePoint3<float>> points(_src_positions.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        if (_src_positions[i].is_valid())
            points[i] = _src_positions[i].position(_dst_topo);
    return points;
}

// Debug restriction: only the vertices within two face rings of vertex 0 that were free stay free.
void MeshMapper::apply_debug_restriction()
{
    _debug_vertices.clear();
    if (_src_topo.num_vertices() == 0)
        return;
    std::set<int> reached{0};
    // Breadth-first walk with the depth stored beside each vertex. Vertices at depth 2 are
    // recorded but not expanded.
    std::deque<std::pair<int, int>> queue{{0, 0}};
    while (!queue.empty()) {
        const auto [v, depth] = queue.front();
        queue.pop_front();
        _debug_vertices.push_back(v);
        if (depth >= 2)
            continue;
        for (const MeshTopology::NeighbourInfo& entry : _src_topo.vertex_neighbours(v)) {
            if (entry.face < 0)
                continue;
            for (int w : _src_topo.face(entry.face))
                if (reached.insert(w).second)
                    queue.emplace_back(w, depth + 1);
        }
    }
    // The old flags are copied first because the next line constrains everything; without the
    // copy, vertices that were constrained before would be freed too.
    std::vector<bool> was_constrained = _src_is_constrained;
    _src_is_constrained.assign(_src_is_constrained.size(), true);
    for (int v : _debug_vertices)
        if (!was_constrained[std::size_t(v)])
            _src_is_constrained[std::size_t(v)] = false;
    Message::debug("Num Free : %d\n", int(_debug_vertices.size()));
}

// Debug file: a small sphere at the mapped point of every reached vertex, in the working folder.
void MeshMapper::write_debug_file() const
{
    MeshTopology spheres;
    // Invalid positions are skipped, since they name no destination face on which to evaluate a
    // point.
    for (int v : _debug_vertices)
        if (_src_positions[std::size_t(v)].is_valid())
            spheres.add_sphere(_src_positions[std::size_t(v)].position(_dst_topo), 0.01, 0.01, 0.01, 20, false);
    spheres.write_obj("mesh_mapper_debug.obj", false, 6);
}

} // namespace RTK
