/*
 * Holds the input mesh, tracks whether a cross field is valid and wraps the engine-specific
 * operations that the adapters implement. A new input or new singularity moves clear the field
 * flag, and compute_quads computes the field again when the flag is down. The input is stored
 * either as a full shape copy or as bare positions and corners that are expanded on demand; a
 * mutex guards the change between the two forms. The factory and the two mesh builders at the end
 * serve the creation of engines and the conversion of their results.
 */
#include "RetopologyEngines/retopology_engine_base.hh"

#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"

#include <exception>

namespace RTK {

bool RetopologyEngineBase::interrupted() const
{
    return _interrupter && _interrupter->is_interrupted();
}

std::unique_ptr<RetopologyEngineBase::CompactInput> RetopologyEngineBase::CompactInput::of(const MeshTopology& mesh)
{
    // Whatever the shape copy would hold beyond positions, triangles and fans makes the copy necessary.
    if (!mesh.maintain_vertex_neighbours() || !mesh.vertex_neighbours_up_to_date() || mesh.has_bvh() ||
        mesh.num_deleted_faces() != 0 || !mesh.hard_edges().empty() || !mesh.pass_through_lines().empty() ||
        !mesh.group_names().empty() || !mesh.object_names().empty() || mesh.has_smoothing_groups() ||
        mesh.has_groups() || mesh.has_objects() || !mesh.is_triangle_mesh())
        return nullptr;
    auto compact = std::make_unique<CompactInput>();
    compact->positions.reserve(std::size_t(mesh.num_vertices()));
    for (int v = 0; v < mesh.num_vertices(); ++v) {
        // An inactive vertex or a hard edge recorded on a vertex has no place in the compact form,
        // so either one forces the full copy.
        if (!mesh.vertex_active(v) || !mesh.vertex_record(v).hard_edge_neighbours.empty())
            return nullptr;
        compact->positions.push_back(mesh.vertex(v));
    }
    // Three corners a face is exact here, because meshes with other faces were turned away above.
    compact->corners.reserve(3 * std::size_t(mesh.num_faces()));
    for (int f = 0; f < mesh.num_faces(); ++f)
        compact->corners.insert(compact->corners.end(), mesh.face(f).begin(), mesh.face(f).end());
    // The fans must come back as the caller has them: a mesh whose fans were maintained face by face may
    // order them otherwise than a rebuild does.
    MeshTopology rebuilt;
    // A trial run of the same build that input_mesh() uses later, so the comparison below tests
    // exactly what callers would get back.
    compact->build(rebuilt);
    for (int v = 0; v < mesh.num_vertices(); ++v)
        if (rebuilt.vertex_neighbours(v) != mesh.vertex_neighbours(v) ||
            rebuilt.num_open_fans(v) != mesh.num_open_fans(v) || rebuilt.num_closed_fans(v) != mesh.num_closed_fans(v))
            return nullptr;
    return compact;
}

void RetopologyEngineBase::CompactInput::build(MeshTopology& out) const
{
    // Neighbour upkeep stays off while the faces are filled in and comes on at the end, so the
    // fans are made from the complete triangle list.
    out.set_maintain_vertex_neighbours(false);
    out.resize_vertices(int(positions.size()));
    for (std::size_t v = 0; v < positions.size(); ++v)
        out.vertex(int(v)) = positions[v];
    const int faces = int(corners.size() / 3);
    out.resize_faces(faces);
    // Face 2, for instance, reads corners 6, 7 and 8.
    for (int f = 0; f < faces; ++f)
        out.set_face(f, 3, corners.data() + 3 * std::size_t(f));
    out.set_maintain_vertex_neighbours(true);
}

Outcome RetopologyEngineBase::set_input_mesh(const MeshTopology& mesh)
{
    // The engine's copy holds what the adapters read: positions, faces, fans and the tree (which spares
    // them building one). The caller's normals, uvs and face-neighbour table are left out: no adapter reads
    // them, and on a prepared mesh they are about 40% of its memory (8.5 MiB on 75k triangles).
    std::unique_ptr<CompactInput> compact = engine_keeps_compact_input() ? CompactInput::of(mesh) : nullptr;
    Outcome outcome;
    {
        // Both forms change under one lock, so the count functions cannot see the new one beside
        // the old. The scope ends before the engine is called, because input_mesh() takes the same
        // mutex and std::mutex is not recursive.
        const std::lock_guard<std::mutex> lock(_input_mutex);
        // With a compact form the stored mesh is emptied, which releases the previous input and
        // gives build() the empty mesh it expects.
        _input_mesh.copy_shape_from(compact ? MeshTopology() : mesh);
        _compact_input = std::move(compact);
    }
    // The stored mesh is empty in the compact case, so the engine has to read the caller's mesh
    // during this call.
    outcome = engine_set_input_mesh(_compact_input ? mesh : _input_mesh);
    if (outcome.code == 0) {
        _src_vertices.clear();
        _dst_vertices.clear();
        _singularity_move_results.clear();
        _cross_field_computed = false;
    }
    return outcome;
}

const MeshTopology& RetopologyEngineBase::input_mesh() const
{
    const std::lock_guard<std::mutex> lock(_input_mutex);
    if (_compact_input) {
        // Expands at most once per input: the compact form is dropped after the build, and later
        // calls return the stored mesh directly. The members are mutable because this happens
        // behind a const interface.
        _compact_input->build(_input_mesh);
        _compact_input.reset();
    }
    return _input_mesh;
}

MeshTopology& RetopologyEngineBase::input_mesh_to_update()
{
    // Called for its side effect of expanding the compact form; the returned const reference is
    // not needed.
    input_mesh();
    return _input_mesh;
}

int RetopologyEngineBase::input_vertex_count() const
{
    const std::lock_guard<std::mutex> lock(_input_mutex);
    // Answers from whichever form is held, so asking for a count does not trigger the expansion.
    return _compact_input ? int(_compact_input->positions.size()) : _input_mesh.num_vertices();
}

int RetopologyEngineBase::input_face_count() const
{
    const std::lock_guard<std::mutex> lock(_input_mutex);
    return _compact_input ? int(_compact_input->corners.size() / 3) : _input_mesh.num_faces();
}

Outcome RetopologyEngineBase::set_singularity_moves(const std::vector<int>& src_vertices,
                                                   const std::vector<int>& dst_vertices)
{
    RTK_ASSERT(src_vertices.size() == dst_vertices.size());
    // Entries pair up by position: the move at index i goes from _src_vertices[i] to
    // _dst_vertices[i].
    _src_vertices = src_vertices;
    _dst_vertices = dst_vertices;
    _cross_field_computed = false;
    return Outcome();
}

Outcome RetopologyEngineBase::compute_cross_field(const Parameters& parameters)
{
    // To compute a field again, the flag must first be cleared through set_input_mesh or
    // set_singularity_moves.
    RTK_ASSERT(!_cross_field_computed);
    Outcome outcome = engine_compute_cross_field(parameters);
    // An interrupted run may still return code 0, so the interrupter is asked as well; otherwise a
    // partial field could pass as finished and be used for quads.
    _cross_field_computed = outcome.code == 0 && !interrupted();
    return outcome;
}

Outcome RetopologyEngineBase::compute_quads(const Parameters& parameters, const std::vector<int>& subdivided_face_map,
                                            MeshTopology& out)
{
    try {
        // A field computed earlier is reused as it is, and the parameters given here then affect
        // only the extraction.
        if (!_cross_field_computed) {
            Outcome field = compute_cross_field(parameters);
            if (field.code != 0)
                return field;
            if (interrupted())
                return field; // the task layer reports the abort; no quads, output untouched
        }
        return engine_compute_quads(parameters, subdivided_face_map, out);
    } catch (const std::exception& e) {
        // Also covers what the field computation above throws; a direct call of
        // compute_cross_field has no such handler in this class.
        return make_failure_outcome(ErrorCode::ComputeQuadsException, e.what());
    }
}

Outcome RetopologyEngineBase::mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain, MeshTopology& out)
{
    try {
        return engine_mirror_quads(quads, cut_chain, out);
    } catch (const std::exception& e) {
        return make_failure_outcome(ErrorCode::MirrorQuads, e.what());
    } catch (...) {
        // The editor mirrors on its owner's thread, where nothing may escape (a failed assertion throws).
        return make_failure_outcome(ErrorCode::MirrorQuads, "Caught an exception in mirror_quads");
    }
}

bool RetopologyEngineBase::is_retopology_engine_supported(int type)
{
    return type == Verrix || type == Ostara || type == Velund;
}

std::unique_ptr<RetopologyEngineBase> RetopologyEngineBase::create_retopology_engine(int type)
{
    RTK_ASSERT(is_retopology_engine_supported(type));
    // A new engine type needs a case here and an entry in is_retopology_engine_supported, or the
    // assertion above rejects it.
    switch (type) {
    case Verrix:
        return std::make_unique<VerrixEngine>();
    case Ostara:
        return std::make_unique<OstaraEngine>();
    case Velund:
        return std::make_unique<VelundEngine>();
    default:
        RTK_CHECK(false, "false");
        return nullptr;
    }
}

namespace {

MeshTopology build_topology(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& indices,
                            int corners)
{
    MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    mesh.resize_vertices(int(positions.size()));
    for (std::size_t i = 0; i < positions.size(); ++i)
        mesh.vertex(int(i)) = GePoint3<float>(positions[i][0], positions[i][1], positions[i][2]);
    // Integer division keeps whole faces only: 10 indices at 4 corners give 2 faces, and the last
    // 2 indices are ignored.
    const int faces = int(indices.size()) / corners;
    mesh.resize_faces(faces);
    for (int f = 0; f < faces; ++f)
        mesh.set_face(f, corners, indices.data() + std::size_t(f) * std::size_t(corners), nullptr, nullptr, -1, -1, -1);
    // Switched on only after the last face is set, as in CompactInput::build, so that neighbours
    // come from the finished mesh.
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

} // namespace

MeshTopology build_triangle_topology(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& indices)
{
    return build_topology(positions, indices, 3);
}

MeshTopology build_quad_topology(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& indices)
{
    return build_topology(positions, indices, 4);
}

} // namespace RTK
