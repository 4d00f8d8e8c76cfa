// RTK::MeshMapper: fits the vertices of a source mesh onto the surface of a destination mesh. Every
// source vertex receives a TRIANGLE position on the (triangulated) destination; constrained vertices stay
// at their closest points (or within a tolerance of their source position), free vertices move along the
// destination to minimise a smoothness energy of the source mesh there: first by relaxation inside planar
// layouts of the destination (one MeshFlattener per destination face), then by a pattern search directly
// on the surface. All the work happens in the constructor; apply() writes the mapped mesh.
//
// Modes: prefix mode (num_constrained_vertices > 0) constrains source vertices 0 .. n - 1; vertex-
// embedding mode (<= 0) cuts the destination's vertices into the source mesh as constrained vertices and
// runs only the flattening stage. The same results come out for any thread count.
#pragma once

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <string>
#include <vector>

namespace RTK {

class Interrupter;
class MeshFlattener;

// Laplacian weights of one source vertex: its fan neighbours (fan order) and one weight each, summing to 1.
struct VertexWeights
{
    std::vector<int> neighbours;
    std::vector<double> weights;
};

// The weights of every vertex of `mesh` from its own positions: each neighbour gains, for each wedge
// beside it, the distance of the wedge's other neighbour from the line through the vertex and it.
std::vector<VertexWeights> compute_vertex_weights(const MeshTopology& mesh);
// Sum over vertices u of |X_u - sum_k w_uk X_k|^2 for the points X (one per vertex of the weights).
double weighted_laplacian_energy(const std::vector<VertexWeights>& weights, const std::vector<GePoint3<float>>& points);

// Projects the vertices of `projected` that pass the flag filter (flags empty, or flags[v] == flag_value)
// onto `target` (a triangle mesh with its tree), writing TRIANGLE positions on target; in parallel.
void project_mesh_vertices(const MeshTopology& target, const MeshTopology& projected, const std::vector<bool>& flags,
                           bool flag_value, std::vector<TriangleInterpolant>& positions, Interrupter* interrupter);

class MeshMapper
{
public:
    // Computes the mapping (see the file comment). constrained_tolerance is in source average edge
    // lengths (<= 0 keeps constrained vertices fixed in the 3D stage). num_3d_iterations must be 0 in
    // vertex-embedding mode. The interrupter (may be null) is polled throughout and kept; a mapper whose
    // construction was interrupted must not be applied. Both meshes are copied.
    MeshMapper(const MeshTopology& src_topo, const MeshTopology& dst_topo, bool is_quad_mesh, int num_2d_iterations,
               int num_3d_iterations, int num_constrained_vertices, double constrained_tolerance,
               Interrupter* interrupter, bool debug);
    ~MeshMapper();
    MeshMapper(const MeshMapper&) = delete;
    MeshMapper& operator=(const MeshMapper&) = delete;

    // Rebuilds `output`: the source faces over the mapped points. False only when interrupted (the output
    // is then incomplete).
    bool apply(MeshTopology& output) const;

    const MeshTopology& src_topo() const { return _src_topo; }
    const MeshTopology& dst_topo() const { return _dst_topo; }
    const std::vector<TriangleInterpolant>& src_positions() const { return _src_positions; }
    const std::vector<bool>& src_is_constrained() const { return _src_is_constrained; }
    // The mapped 3D point of every source vertex.
    std::vector<GePoint3<float>> mapped_points() const;

    // The two stages, public for tests; the constructor runs them.
    void optimize_using_flattening(int num_iterations);
    void optimize_using_3d(bool is_quad_mesh, int num_iterations, double max_constrained_distance);

    // The separation of two destination faces: 1 for the same face, 2 for faces sharing a vertex, d + 1
    // when the second is reached in the d-th vertex layer around the first; 0 when it is never reached.
    static int face_separation(const MeshTopology& mesh, int f1, int f2);

private:
    bool interrupted() const;
    void project_src_vertices(bool include_constrained);
    void build_constrained_source(const std::vector<TriangleInterpolant>& dst_on_src);
    void apply_debug_restriction();
    void write_debug_file() const;

    // Flattening stage helpers.
    int expand_neighbourhoods(std::vector<MeshFlattener>& flatteners, std::vector<char>& stuck, const char* title);
    int fit_flattener(MeshFlattener& flattener, bool& stuck, const std::vector<int>& vertices) const;
    double relax_2d(const std::vector<MeshFlattener>& flatteners, const std::vector<char>& stuck,
                    const std::vector<VertexWeights>& weights, double alpha);
    void max_polygon_separation(int& separation, int& vertex, int& neighbour) const;

    MeshTopology _src_topo;
    MeshTopology _dst_topo;
    std::vector<TriangleInterpolant> _src_positions;
    std::vector<bool> _src_is_constrained;
    bool _debug = false;
    Interrupter* _interrupter = nullptr;
    std::vector<int> _debug_vertices;
};

} // namespace RTK
