// RTK::MeshFlattener: a patch of a mesh grown ring by ring around a seed face, laid out in the plane so
// that every triangle keeps its shape as well as possible. The mesh mapper keeps one per destination
// face to express surface positions in 2D, to move a position along a straight 2D segment without
// leaving the patch, and to grow the patch where the positions it must see reach beyond it.
//
// The flattener owns only its arrays; the mesh (up-to-date neighbour fans) is passed to every call and
// must stay unchanged while the flattener is used. The read-only queries may run on many threads at once
// while no flattener is modified.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <utility>
#include <vector>

namespace RTK {
class MeshTopology;

class MeshFlattener
{
public:
    MeshFlattener() = default;

    // Empties the patch, grows num_rings rings from seed_face (one ring = the seed alone) and flattens
    // with the iteration limit (0 none, negative at most 10000 sweeps).
    void initialize(const MeshTopology& mesh, int seed_face, int num_rings, int iterations);
    // Adds num_rings rings around the current patch. poly_remap (one entry per mesh face: its index in the
    // patch or -1) belongs to the caller; it is built when empty and kept up to date. The layout is not
    // recomputed: call flatten() afterwards.
    void increase_neighbourhood(const MeshTopology& mesh, int num_rings, std::vector<int>& poly_remap);
    // Recomputes the planar layout and the validity flag (false when a vertex lies farther than 100 from
    // the seed's centroid).
    void flatten(const MeshTopology& mesh, int iterations);
    // True while the patch holds fewer faces than the mesh.
    bool can_increase_neighbourhood(const MeshTopology& mesh) const;

    // The 2D point of barycentric (u, v) in a patch face (triangles); false (out untouched) when the face
    // is not in the patch.
    bool get_triangle_position_2d(const MeshTopology& mesh, int face, double u, double v, GePoint2d& out) const;
    // The farthest point of the segment start -> end inside a patch face (faces enlarged by 1e-4 of each
    // edge's length), as a mesh face and barycentric (u, v); false when the segment touches no face.
    bool find_position_along_segment(const MeshTopology& mesh, const GePoint2d& start, const GePoint2d& end,
                                     int& face, double& u, double& v) const;

    // Index of a mesh face in the patch, -1 when absent.
    int patch_index(int face) const;
    // The growth step that added the patch face at patch index i.
    int ring_of_patch_index(int i) const;
    int num_rings() const { return int(_ring_starts.size()); }
    bool valid() const { return _valid; }
    const std::vector<int>& faces() const { return _faces; }
    const std::vector<int>& ring_starts() const { return _ring_starts; }
    const std::vector<int>& vertices() const { return _vertices; }
    const std::vector<std::vector<int>>& remapped_faces() const { return _remapped_faces; }
    const std::vector<GePoint2d>& coords_2d() const { return _coords_2d; }

private:
    void grow(const MeshTopology& mesh, int num_rings, int seed_face, std::vector<int>& poly_remap);

    std::vector<int> _faces;
    std::vector<int> _ring_starts;
    std::vector<int> _vertices;
    std::vector<std::vector<int>> _remapped_faces;
    std::vector<GePoint2d> _coords_2d;
    bool _valid = false;
    // (mesh face, patch index) sorted by face: the lookups of the queries.
    std::vector<std::pair<int, int>> _face_lookup;
};

} // namespace RTK
