// RTK::RetopologyEngineBase: the one interface through which the editor's tasks, the proxy and the remesh
// driver run any of the three quad-remeshing engines (0 the Verrix15 library, 1 Ostara, 2 Velund): hand
// it a triangle mesh, optional constraint curves, symmetry cuts and singularity moves, compute the cross
// field, read it back per input face and vertex, compute the quads, optionally mirror them.
//
// Every operation reports failure through its RTK::Outcome (error numbers in RetopologyEditor/outcome.hh);
// only compute_quads (42) and mirror_quads (43) turn standard exceptions into outcomes here, the
// adapters catch the rest of what their engines throw. One engine object is used by one thread at a time;
// the interrupter may be interrupted from any thread.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEditor/outcome.hh"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace RTK {

class Interrupter;
class MeshDecimationMapping;

class RetopologyEngineBase
{
public:
    enum EngineType : int
    {
        Verrix = 0,
        Ostara = 1,
        Velund = 2
    };

    // The settings of one engine; each adapter accepts only its own record (VerrixEngine::Parameters,
    // OstaraEngine::Parameters, VelundEngine::Parameters).
    class Parameters
    {
    public:
        virtual std::unique_ptr<Parameters> clone() const = 0;
        virtual ~Parameters() = default;
    };

    struct Singularity
    {
        int vertex = -1; // input-mesh vertex
        float x = 0.0f, y = 0.0f, z = 0.0f;
        int valence = 0;
        bool on_boundary = false;
    };
    struct SingularityMoveResult
    {
        bool moved = false;
        int valence = 0; // after the move; 0 when not moved
    };
    // The two directions of the cross field in one input face, in the mesh's coordinates.
    struct FaceCross
    {
        float first[3] = {0.0f, 0.0f, 0.0f};
        float second[3] = {0.0f, 0.0f, 0.0f};
    };

    using Polylines = std::vector<std::vector<int>>;

    RetopologyEngineBase() = default;
    virtual ~RetopologyEngineBase() = default;
    RetopologyEngineBase(const RetopologyEngineBase&) = delete;
    RetopologyEngineBase& operator=(const RetopologyEngineBase&) = delete;

    // ---- the engine-specific operations
    virtual int engine_type() const = 0;
    virtual Outcome engine_set_input_mesh(const MeshTopology& mesh) = 0;
    // Polylines of input-mesh vertex indices.
    virtual Outcome engine_set_curves(const Polylines& curves) = 0;
    virtual Outcome engine_set_symmetry_curves(const Polylines& curves) = 0;
    // Rewrites what in the parameters refers to the full-resolution mesh so that it refers to the proxy.
    virtual Outcome engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping,
                                                       const MeshTopology& proxy, Parameters& parameters) = 0;
    virtual Outcome engine_compute_cross_field(const Parameters& parameters) = 0;
    // One record per input face.
    virtual Outcome engine_get_cross_field(std::vector<FaceCross>& out) = 0;
    virtual Outcome engine_get_singularities(std::vector<Singularity>& out) = 0;
    // subdivided_face_map: empty, or per face of the mesh handed to the engine the face of the task's mesh
    // it lies in (selects the face_scale_factors entry). The output is rebuilt.
    virtual Outcome engine_compute_quads(const Parameters& parameters, const std::vector<int>& subdivided_face_map,
                                         MeshTopology& out) = 0;
    // Mirrors the quad mesh across the plane of the cut chain (quad-mesh vertex indices).
    virtual Outcome engine_mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain,
                                        MeshTopology& out) = 0;

    // ---- what callers use
    // Copies the mesh (its shape: without normals, uvs and face neighbours, which no engine reads) and hands
    // the copy to the engine; on success forgets moves and the cross field. An engine that reads only the
    // positions and triangles (engine_keeps_compact_input) gets the caller's mesh, and a plain triangle mesh
    // is then kept as its positions and corners alone, the copy built again by input_mesh() when asked for.
    Outcome set_input_mesh(const MeshTopology& mesh);
    Outcome set_curves(const Polylines& curves) { return engine_set_curves(curves); }
    Outcome set_symmetry_curves(const Polylines& curves) { return engine_set_symmetry_curves(curves); }
    // Equal lengths (assertion); the next compute_quads recomputes the cross field.
    Outcome set_singularity_moves(const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices);
    Outcome convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology& proxy,
                                        Parameters& parameters)
    {
        return engine_convert_parameters_to_proxy(mapping, proxy, parameters);
    }
    // Asserts that no cross field exists yet; the field counts as computed only on success without an
    // interruption.
    Outcome compute_cross_field(const Parameters& parameters);
    Outcome get_cross_field(std::vector<FaceCross>& out) { return engine_get_cross_field(out); }
    Outcome get_singularities(std::vector<Singularity>& out) { return engine_get_singularities(out); }
    // Computes the cross field first when there is none; an interruption right after it returns that
    // successful outcome with the output untouched. Standard exceptions become error 42.
    Outcome compute_quads(const Parameters& parameters, const std::vector<int>& subdivided_face_map, MeshTopology& out);
    // Anything thrown becomes error 43 (a standard exception with its text).
    Outcome mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain, MeshTopology& out);

    void set_interrupter(Interrupter* interrupter) { _interrupter = interrupter; }
    Interrupter* interrupter() const { return _interrupter; }
    bool cross_field_computed() const { return _cross_field_computed; }

    // The copy set_input_mesh made (built from the compact form at the first call when it was kept so).
    const MeshTopology& input_mesh() const;
    int input_vertex_count() const;
    int input_face_count() const;
    const std::vector<SingularityMoveResult>& singularity_move_results() const { return _singularity_move_results; }
    const std::vector<std::vector<int>>& symmetry_cut_paths() const { return _symmetry_cut_paths; }
    const std::vector<int>& curve_vertices() const { return _curve_vertices; }
    const std::map<int, int>& mirror_vertex_map() const { return _mirror_vertex_map; }

    static bool is_retopology_engine_supported(int type);
    // A new engine of the type; an unsupported type is an assertion and gives null.
    static std::unique_ptr<RetopologyEngineBase> create_retopology_engine(int type);

protected:
    // True when there is an interrupter and it has been interrupted.
    bool interrupted() const;
    // True for an engine whose engine_set_input_mesh reads only positions and faces and which reads the
    // copy later through input_mesh(), input_mesh_to_update() and the counts only (not _input_mesh).
    virtual bool engine_keeps_compact_input() const { return false; }
    // The copy, built first when it is held compact, for changes such as a tree.
    MeshTopology& input_mesh_to_update();

    std::vector<int> _src_vertices;
    std::vector<int> _dst_vertices;
    std::vector<SingularityMoveResult> _singularity_move_results;
    std::vector<std::vector<int>> _symmetry_cut_paths;
    std::vector<int> _curve_vertices;
    std::map<int, int> _mirror_vertex_map;
    mutable MeshTopology _input_mesh; // empty while _compact_input holds the input
    Interrupter* _interrupter = nullptr;

private:
    // A plain triangle mesh's positions and corners: about 18 bytes a triangle against 107 for the shape
    // copy's vertex records, fans and corner lists (1.4 MB against 8.1 MB on bunny00's 75k triangles).
    struct CompactInput
    {
        std::vector<GePoint3<float>> positions;
        std::vector<int> corners; // three a triangle
        // Null when the mesh has more than positions, triangles and fans rebuilt from them.
        static std::unique_ptr<CompactInput> of(const MeshTopology& mesh);
        // Into an empty mesh: the positions, the triangles, the fans.
        void build(MeshTopology& out) const;
    };
    mutable std::unique_ptr<CompactInput> _compact_input;
    mutable std::mutex _input_mutex;
    bool _cross_field_computed = false;
};

// Builds a mesh of triangles (three indices each) or quads (four) from float positions, without normals,
// UVs or groups.
MeshTopology build_triangle_topology(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& indices);
MeshTopology build_quad_topology(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& indices);

} // namespace RTK
