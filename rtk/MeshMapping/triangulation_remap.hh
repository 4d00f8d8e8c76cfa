// TriangulationRemap: the record of one decimation operation in local vertex numbers (the removal of a
// vertex whose neighbour ring is re-triangulated, or the addition of a vertex on an edge or inside a
// triangle), with the geometry that carries surface positions across it in both directions.
//
// Local numbers. Removal (types 1, 2): neighbours 0 .. n-1 in ring order, the removed vertex n; source
// triangle k is (n, k, k+1 mod n) (n of them for an interior vertex, n-1 for a boundary vertex);
// destination triangles are `triangulation` (n-2 triples, each a rotation of ascending order). Addition
// on an edge (type 3): source vertices 0 .. 3, source triangles (0, 1, 2) and (2, 3, 0), split edge
// (0, 2), added vertex 4, destination triangle t = (4, t, t+1 mod 4). Addition inside a triangle (type
// 4): source triangle (0, 1, 2), added vertex 3, destination triangle t = (3, t, t+1 mod 3).
//
// Spoke k is the source edge (k, n); wedge k the source triangle k; the centre is where the removed
// vertex lands on the destination triangulation. Failed consistency checks report through
// RTK::Message::assert_check and the call goes on with the stated fallback. A remap is a plain value;
// after construction its reading calls may run on many threads at once.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace RTK {

class TriangulationRemap
{
public:
    using Triangle = std::array<int, 3>;

    enum Type : uint32_t
    {
        UNSET = 0,
        REMOVE_INTERIOR = 1,
        REMOVE_BOUNDARY = 2,
        ADD_ON_EDGE = 3,
        ADD_IN_TRIANGLE = 4
    };

    // A crossing of a spoke with a destination edge: the destination position make_edge (edge_v0,
    // edge_v1, edge_alpha) and the source position EDGE {k, n, 1 - spoke_alpha}.
    struct EdgePoint
    {
        int edge_v0 = 0;
        int edge_v1 = 0;
        double edge_alpha = 0;
        double spoke_alpha = 0;
    };

    // One region of a wedge: the destination triangle holding it, and for a four-cornered region the
    // diagonal it is split along (1: corner 0 to 2, 0: corner 1 to 3).
    struct Region
    {
        int dst_triangle = 0;
        uint8_t quad_split_flag = 0;
    };

    // ---- construction (geometry in float points, parameters in double)
    // vertices: the n ring points in ring order, then the removed vertex's point. Always returns true.
    bool create_deletion(const std::vector<GePoint3<float>>& vertices, const std::vector<Triangle>& triangulation,
                         bool is_boundary_vertex);
    // vertices: only their count is used (5 for an edge, 4 for a triangle); insert_position: EDGE {0, 2,
    // alpha} or TRIANGLE {0, -1, u, v} in source numbers. Always returns true.
    bool create_addition(const std::vector<GePoint3<float>>& vertices, const TriangleInterpolant& insert_position);

    // ---- queries
    bool is_valid() const { return type != UNSET; }
    bool operation_is_remove() const { return type == REMOVE_INTERIOR || type == REMOVE_BOUNDARY; }
    bool operation_is_add() const { return type == ADD_ON_EDGE || type == ADD_IN_TRIANGLE; }
    bool operation_is_edge_split() const { return type == ADD_ON_EDGE; }
    bool removed_vertex_is_interior() const;
    int num_neighbours() const;
    int num_src_vertices() const;
    int num_src_triangles() const;
    int num_dst_triangles() const;
    Triangle get_src_triangle(int s) const;
    Triangle get_dst_triangle(int t) const;
    int find_src_triangle(int a, int b, int c) const;
    // Corners (3 or 4, 0 on failure) of region region_index of wedge w (removal) or of part region_index
    // of source triangle w (addition), as positions in source or destination numbers.
    int get_src_region(int w, int region_index, TriangleInterpolant corners[4], uint8_t& quad_split_flag) const;
    int get_dst_region(int w, int region_index, TriangleInterpolant corners[4], uint8_t& quad_split_flag) const;
    // For each corner of a destination triangle, a source triangle holding the same vertex and the slot
    // of that vertex in it (-1 when none is found). seam_0 < seam_1: neighbours whose spokes are seams.
    void get_src_triangle_corners(int dst_triangle, bool has_seam, int seam_0, int seam_1, int src_triangles[3],
                                  int corner_slots[3]) const;
    // The removed vertex and every spoke crossing (removal) or the insert position (addition).
    std::vector<TriangleInterpolant> get_src_sample_positions() const;
    // The point of a destination position, given the destination local vertices' points.
    GePoint3<float> dst_position_point(const TriangleInterpolant& p, const std::vector<GePoint3<float>>& points) const;

    // ---- position mapping (INVALID result on failure)
    TriangleInterpolant map_src_to_dst(const TriangleInterpolant& src) const;
    TriangleInterpolant map_dst_to_src(const TriangleInterpolant& dst) const;

    // ---- the file block (little-endian, packed)
    bool save(std::ostream& out) const;
    // Reads a block. Refuses (false) a short read and any count that is negative or larger than the
    // bytes left in the stream, so a damaged block never causes a huge allocation. It checks nothing
    // else; call consistency_error() before trusting a loaded record.
    bool load(std::istream& in);
    // Empty when the record is a consistent remap of a known type (counts fit the type, every local
    // number, triangle index and parameter is in range, spoke parameters strictly increase); otherwise
    // the first problem found. A type-0 record with empty lists is consistent.
    std::string consistency_error() const;

    // ---- fields
    uint32_t type = UNSET;
    TriangleInterpolant vertex_position;
    std::vector<Triangle> triangulation;
    std::vector<std::vector<EdgePoint>> edge_points;
    std::vector<std::vector<Region>> regions;

private:
    TriangleInterpolant centre_in_src() const;
    TriangleInterpolant edge_point_dst(int spoke, int i) const;
    TriangleInterpolant edge_point_src(int spoke, int i) const;
    TriangleInterpolant region_q_dst(int spoke, int i) const;
    TriangleInterpolant region_q_src(int spoke, int i) const;
    int removal_region(bool source_side, int w, int region_index, TriangleInterpolant corners[4],
                       uint8_t& quad_split_flag) const;
};

// (u, v) of a point given for corner order (a, b, c) re-expressed for the order (d, e, f) of the same
// triangle.
std::pair<double, double> reorder_barycentric(int a, int b, int c, std::pair<double, double> uv, int d, int e, int f);

// The position at parameter t (0 at a, 1 at b) between two positions lying in one triangle of
// `triangles` (local vertex numbers).
TriangleInterpolant interpolate_positions(const TriangleInterpolant& a, const std::vector<std::array<int, 3>>& triangles,
                                          const TriangleInterpolant& b, double t);
// The same within the one triangle f whose three vertices are `corners`.
TriangleInterpolant interpolate_in_triangle(const TriangleInterpolant& a, int f, const std::array<int, 3>& corners,
                                            const TriangleInterpolant& b, double t);
// The first triangle of the list having x, y, z as corners (any order); -1 when none.
int find_triangle(const std::vector<std::array<int, 3>>& triangles, int x, int y, int z);
// Parameter of a VERTEX or EDGE position along the edge from a to b (0 and an assertion otherwise).
double edge_param(const TriangleInterpolant& p, int a, int b);

} // namespace RTK
