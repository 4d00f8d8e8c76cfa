// Guide curves on the surface: a curve's control points turned into a surface path and a polyline on the
// mesh (joined by geodesic edge paths, or smoothed over the surface), and the faces enclosed by closed
// retopology curves given the curve's pair of edge-length scale factors.
//
// Surface positions are TriangleInterpolant values: VERTEX, EDGE (first vertex, second vertex, parameter
// from the first) or TRIANGLE (face and barycentrics of corners 1 and 2). Points are in mesh units. The
// mesh must be a triangle mesh with up-to-date neighbour fans and its bounding-volume tree.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"
#include "MeshPathUtils/mesh_path_tools.hh"

#include <set>
#include <utility>
#include <vector>

namespace RTK {

class MeshTopology;

using ScalePair = std::pair<float, float>;

// With `geodesic_mode` compute_geodesic_curve_path with `parameter`, else compute_smoothed_curve_path with
// `sampling_length`. Both outputs are rebuilt; a curve for which no path is found gives empty or partial
// outputs (there is no failure result).
void compute_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                        bool geodesic_mode, double parameter, double sampling_length,
                        std::vector<GePoint3<float>>& polyline, MeshPath& path);

// One control point: the crease through its nearest vertex (edges of at least `parameter` degrees), as
// VERTEX positions. Several: consecutive control points (and the last back to the first when closed)
// joined by angle-weighted edge paths (edges at `parameter` degrees and flatter cost 10 times their
// length); each segment contributes its start position and its vertices, an open curve also its end.
void compute_geodesic_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points,
                                 bool closed, double parameter, std::vector<GePoint3<float>>& polyline,
                                 MeshPath& path);

// Smooths the control points over the surface (spacings 16 s down to s, s = `sampling_length`) and joins
// the smoothed points into a surface path; the polyline is the path's points, so it lies on the mesh.
void compute_smoothed_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points,
                                 bool closed, double sampling_length, std::vector<GePoint3<float>>& polyline,
                                 MeshPath& path);

// The 3D point of every position (an invalid position is an assertion and gives (0, 0, 0)).
std::vector<GePoint3<float>> path_positions(const MeshTopology& mesh, const MeshPath& path);

// Per face of `mesh`: the given pair (all (1, 1) when `face_scale_factors` is empty; otherwise one pair per
// face, an assertion when not), overwritten on the faces enclosed by each closed curve, in curve order, by
// that curve's pair. `side_is_zero[i]` selects the enclosed side of curve i: true the faces right of its
// direction of travel, false those to the left. Open curves change nothing.
std::vector<ScalePair> apply_curve_face_scale_factors(const MeshTopology& mesh,
                                                      const std::vector<ScalePair>& face_scale_factors,
                                                      const std::vector<MeshPath>& curves,
                                                      const std::vector<bool>& closed,
                                                      const std::vector<bool>& side_is_zero,
                                                      const std::vector<ScalePair>& curve_scale_pairs);

// The faces on one side of a closed surface path: the path (VERTEX and EDGE positions that share a face or
// an edge with their predecessor; TRIANGLE positions are skipped) marks, per step, a barrier edge and the
// face across it on the chosen side; the marked faces are flooded without crossing a barrier edge. A curve
// that does not separate the surface floods the whole connected part. "Right" and "left" are seen from the
// side the faces' normals point to, for faces whose corners run counter-clockwise from there. Before the
// walk, positions where the curve only touches a face border and turns back into the same face are dropped,
// and a marked face that a step of the walk crosses is no seed (it lies on both sides).
class CurveFaceRegion
{
public:
    using EdgeKey = std::pair<int, int>; // smaller vertex first

    // side_flag false: the faces right of the direction of travel; true: those to the left.
    CurveFaceRegion(const MeshTopology& mesh, const MeshPath& path, bool side_flag);

    bool contains(int face) const { return face >= 0 && face < int(_faces.size()) && _faces[face]; }
    const std::vector<bool>& faces() const { return _faces; }
    const std::set<EdgeKey>& barrier() const { return _barrier; }

private:
    void step(const TriangleInterpolant& from, const TriangleInterpolant& to);
    void add_barrier(int a, int b);
    void mark(int face);
    void flood();

    const MeshTopology& _mesh;
    bool _side_flag;
    std::vector<bool> _faces;
    std::set<EdgeKey> _barrier;
};

} // namespace RTK
