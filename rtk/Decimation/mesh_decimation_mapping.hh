// MeshDecimationMapping: the record of one decimation run. Every vertex removal (or addition) is kept
// with its TriangulationRemap and the ring of mesh vertices that gives the remap's local numbers a
// meaning, so that surface positions and points move between the original mesh and the decimated
// mesh in both directions. During a run it also decides whether a vertex may be removed and rebuilds
// the hole in the working mesh when a removal is recorded.
//
// Vertex numbers: during a run the working mesh keeps the original numbering (removed vertices stay as
// inactive records, added ones are appended); finalize() introduces the decimated numbering, which is
// the one MeshTopology::compact gives the working mesh. The original mesh is borrowed: it must outlive
// the mapping and stay unchanged. Queries only read and may run on many threads at once.
#pragma once

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "MeshMapping/triangulation_remap.hh"

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace RTK {

class MeshDecimationMapping
{
public:
    // Up to three mesh vertices that carry a position: the vertex, the two edge vertices or a face's
    // first three corners (a TRIANGLE's weights refer to them in this order).
    struct Support
    {
        std::array<int, 3> v = {-1, -1, -1};
        int count = 0;
    };

    struct Operation
    {
        int index = -1;              // removed vertex, or the number the added vertex receives
        std::vector<int> neighbours; // the ring in the remap's local order
        TriangulationRemap remapping;

        bool is_initialized() const { return index >= 0; }
        void reset()
        {
            neighbours.clear();
            index = -1;
        }
        static Operation make_vertex_removal(const MeshTopology& mesh, int v,
                                             const std::vector<std::array<int, 3>>& triangulation);
        static Operation make_vertex_addition(const MeshTopology& mesh, const TriangleInterpolant& insert_position,
                                              const GePoint3<float>& point);

        // Conversions between mesh positions (with their support vertices) and the remap's local numbers.
        bool convert_to_renumbered_src_pos(const TriangleInterpolant& pos, const Support& support,
                                           TriangleInterpolant& local) const;
        bool convert_to_renumbered_dst_pos(const TriangleInterpolant& pos, const Support& support,
                                           TriangleInterpolant& local) const;
        // The source conversion of the TRIANGLE positions of one mesh face (support: its first three
        // corners) in two steps: the face's part once (false when the face is no source triangle of the
        // operation), then each position; together the same as convert_to_renumbered_src_pos.
        struct FaceConversion
        {
            std::array<int, 3> locals = {-1, -1, -1};
            std::array<int, 3> triangle = {-1, -1, -1};
            int triangle_index = -1;
        };
        bool prepare_src_face_conversion(const Support& support, FaceConversion& conversion) const;
        TriangleInterpolant convert_src_face_position(const FaceConversion& conversion,
                                                      const TriangleInterpolant& pos) const;
        TriangleInterpolant src_to_mesh_pos(const TriangleInterpolant& local, Support& support) const;
        TriangleInterpolant dst_to_mesh_pos(const TriangleInterpolant& local, int face_offset, Support& support) const;

        // Local number of a mesh vertex (n for `index`), -1 when it has none; and the reverse.
        int local_number(int mesh_vertex) const;
        int mesh_vertex(int local) const;
    };

    // ---- setup
    void attach(const MeshTopology* mesh);
    const MeshTopology* mesh() const { return _mesh; }
    void set_preserve_hard_edges(bool on) { _preserve_hard_edges = on ? 1 : 0; }
    // Keeping uv seams and smoothing-group borders: the retopology editor never asks for them (its
    // mappings keep both off); set before attach(), which collects the seam edges of the mesh.
    void set_preserve_uv_seams(bool on) { _preserve_uv_seams = on ? 1 : 0; }
    void set_preserve_smoothing_groups(bool on) { _preserve_smoothing_groups = on ? 1 : 0; }
    bool preserve_uv_seams() const { return _preserve_uv_seams != 0; }
    bool preserve_smoothing_groups() const { return _preserve_smoothing_groups != 0; }
    bool preserve_hard_edges() const { return _preserve_hard_edges != 0; }

    // ---- during a run
    bool can_remove_vertex(const MeshTopology& mesh, int v, const std::vector<int>& ring) const;
    // The ring positions a < b of the first two ring vertices joined to v by a seam edge; false when uv
    // seams are not kept or fewer than two exist (a third is reported and ignored).
    bool find_seam_neighbours(int v, const std::vector<int>& ring, int& a, int& b) const;
    const std::map<std::pair<int, int>, bool>& seam_edges() const { return _seam_edges; }
    // Takes the operation over (a caller that keeps no use for it moves it in).
    void record_operation(MeshTopology& mesh, Operation recorded);
    void finalize(const MeshTopology& mesh);

    // ---- the mapping block of the cache file
    bool save(std::ostream& out) const;
    // Reads a block written by save() for the attached mesh. The block is untrusted: every count is
    // bounded by the bytes left and every index checked; on failure (false) `error` names the check and
    // the mapping must not be used.
    bool load(std::istream& in, std::string* error = nullptr);

    // ---- queries (positions on meshes: TRIANGLE weights over a face's first three corners)
    std::vector<TriangleInterpolant> map_positions(const MeshTopology& decimated, int count,
                                                   const TriangleInterpolant* positions) const;
    TriangleInterpolant map_position_forward(const MeshTopology& decimated, const TriangleInterpolant& position) const;
    // `mesh` is the working mesh during a run and the compacted decimated mesh afterwards.
    TriangleInterpolant map_position_backward(const MeshTopology& mesh, const TriangleInterpolant& position) const;
    GePoint3<float> map_point(const MeshTopology& decimated, const GePoint3<float>& point) const;
    // One value pair per decimated face: the mean of the original faces' pairs under sample points of the
    // face ((1, 1) when no sample selects a face). Runs the faces in parallel.
    std::vector<std::array<float, 2>> compute_face_scale_factors(const MeshTopology& decimated,
                                                                 const std::vector<std::array<float, 2>>& values) const;
    std::array<float, 2> face_scale_factor(const MeshTopology& decimated,
                                           const std::vector<std::array<float, 2>>& values, int face) const;

    int num_operations() const { return int(_operations.size()); }
    const Operation& operation(int k) const { return _operations[k]; }
    const std::vector<int>& dst_vertex_index_to_original_index() const { return _dst_vertex_index_to_original_index; }
    const std::vector<std::vector<int>>& vertex_operations() const { return _vertex_operations; }

private:
    Support mesh_support(const MeshTopology& mesh, const TriangleInterpolant& p) const;
    TriangleInterpolant on_mesh_face(const MeshTopology& mesh, const TriangleInterpolant& p,
                                     const Support& s) const;
    void rebuild_original_to_dst();
    // The largest operation number below `current` that touches every vertex of S (-1 when none).
    int previous_common_operation(const Support& S, int current) const;

    const MeshTopology* _mesh = nullptr;
    uint8_t _preserve_uv_seams = 0;
    uint8_t _preserve_smoothing_groups = 0;
    uint8_t _preserve_hard_edges = 0;
    std::map<std::pair<int, int>, bool> _seam_edges;
    std::vector<Operation> _operations;
    std::vector<std::vector<int>> _vertex_operations;
    std::vector<int> _dst_vertex_index_to_original_index;
    // Inverse of the table after finalize/load (-1 for removed vertices): the forward walk's renumbering.
    std::vector<int> _original_to_dst;
};

// Value of a per-face attribute for a new triangle (ring positions) of a removed vertex's hole, taken
// from the old fan faces.
// value_of_face reads the attribute (MeshTopology::face_smoothing_group, face_group or face_object).
int face_attribute_of_new_triangle(const MeshTopology& mesh, int removed_vertex, bool interior, int n,
                                   const std::array<int, 3>& triangle, int (MeshTopology::*value_of_face)(int) const);

} // namespace RTK
