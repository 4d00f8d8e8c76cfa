/*
 * Drives one remesher object through input, preprocessing, cross field and quad extraction, and
 * keeps between calls what the later steps need. The input mesh goes to the remesher at once, but
 * curves are only stored, because they can be remapped only after preprocessing has returned the
 * mesh it works on. That mesh and the remapped chains sit in the shared state and are refilled by
 * each field computation. Extraction receives just a flag and a callback, so it depends on the
 * field left in the remesher; the base class's compute_quads keeps that order.
 */
#include "RetopologyEngines/ostara_engine.hh"

#include "Ostara/retopologizer.hh"
#include "RetopologyEngines/remesher_adapter.hh"

#include <exception>

namespace RTK {

struct OstaraEngine::State
{
    Ostara::Retopologizer remesher;
    // Kept as input-mesh vertex chains, so that each field computation can remap them onto the
    // mesh it gets.
    Polylines curves;
    UsedMesh used;
    // The remesher keeps the callback of its last preprocessing for the field computation.
    std::unique_ptr<UpdateCallbackAdapter<Ostara::Retopologizer::UpdateCallback>> callback;
};

OstaraEngine::OstaraEngine() : _state(std::make_unique<State>()) {}

// Defaulted here rather than in the header, because unique_ptr can delete State only where the
// type is complete.
OstaraEngine::~OstaraEngine() = default;

const std::vector<std::array<float, 3>>& OstaraEngine::used_positions() const
{
    return _state->used.positions;
}

const std::vector<int>& OstaraEngine::used_triangles() const
{
    return _state->used.triangles;
}

const RetopologyEngineBase::Polylines& OstaraEngine::remapped_curves() const
{
    return _state->used.remapped;
}

Outcome OstaraEngine::exception_outcome(const std::string& what)
{
    // Only the start of the text is compared, so "Internal error in extraction: x" matches, while
    // a shorter text or one with the phrase further in falls through to the general code.
    static const std::string extraction = "Internal error in extraction";
    if (what.compare(0, extraction.size(), extraction) == 0)
        return make_failure_outcome(ErrorCode::OstaraExtractionError, what);
    return make_failure_outcome(ErrorCode::OstaraStandardException, what);
}

Outcome OstaraEngine::engine_set_input_mesh(const MeshTopology& mesh)
{
    if (!feed_input_mesh(_state->remesher, mesh))
        return make_failure_outcome(ErrorCode::OstaraInputRefused, "in OstaraEngine::engine_set_input_mesh()");
    // The remapper is matched by counts alone, and a new input can have the same counts as the
    // last one; without this its curves would go through the old mapping.
    _state->used.unbind();
    return Outcome();
}

Outcome OstaraEngine::engine_set_curves(const Polylines& curves)
{
    _state->curves = curves;
    return Outcome();
}

Outcome OstaraEngine::engine_set_symmetry_curves(const Polylines&)
{
    // Even an empty list is refused, and the base class passes this outcome on unchanged.
    return make_failure_outcome(ErrorCode::OstaraSymmetryUnsupported, "OstaraEngine::engine_set_symmetry_curves not supported");
}

Outcome OstaraEngine::engine_convert_parameters_to_proxy(const MeshDecimationMapping&, const MeshTopology&,
                                                         RetopologyEngineBase::Parameters&)
{
    // Success with the parameters untouched: the record holds targets, angles and flags, but no
    // vertex or face index to translate.
    return Outcome();
}

Outcome OstaraEngine::engine_compute_cross_field(const RetopologyEngineBase::Parameters& base_parameters)
{
    // The pointer form of the cast gives null for another engine's record, which becomes an
    // outcome instead of a thrown bad_cast.
    const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
    if (!parameters)
        return make_failure_outcome(ErrorCode::OstaraWrongParameters,
                                    "OstaraEngine::engine_compute_cross_field() called with parameters of wrong type");
    // Takes the interrupter set at this moment; one set later reaches the field computation only
    // through a new call.
    _state->callback = std::make_unique<UpdateCallbackAdapter<Ostara::Retopologizer::UpdateCallback>>(_interrupter);
    try {
        // The remesher's face count sets the lattice: one cell per face count unit of surface. A pure-quad
        // extraction splits every cell into four quads, so it gets a quarter of the target; a
        // quad-dominant one keeps every cell one face and gets the target itself.
        const int lattice_faces =
            parameters->pure_quad ? parameters->target_face_number / 4 : parameters->target_face_number;
        std::vector<Ostara::Retopologizer::Vertex> vertices;
        std::vector<std::int32_t> triangles;
        // With the default target of 1000 and pure quads, 1000 / 4 = 250 cells are requested,
        // which split into 1000 faces. The division drops the remainder, so 1003 also gives 250.
        const bool prepared = _state->remesher.preprocess(
            parameters->scale, lattice_faces, parameters->target_vertex_number,
            parameters->crease_angle, parameters->extrinsic, parameters->align_to_boundaries,
            parameters->smoothing_iterations, parameters->deterministic, _state->callback.get(), vertices, triangles);
        UsedMesh& used = _state->used;
        used.positions = float_positions(vertices);
        used.triangles.assign(triangles.begin(), triangles.end());
        bool computed = false;
        if (prepared) {
            // Cleared first so that without curves the constraint list comes out empty instead of
            // repeating the chains of an earlier run.
            used.remapped.clear();
            if (!_state->curves.empty())
                used.remapped = used.remap(_input_mesh, _state->curves);
            computed = _state->remesher.compute_cross_field(
                build_field_constraints(used.remapped, used.positions, used.triangles));
        }
        if (!computed)
            return make_failure_outcome(ErrorCode::OstaraCrossFieldFailed, "Unknown Error in Ostara computing cross field");
        return Outcome();
    } catch (const std::exception& e) {
        return exception_outcome(e.what());
    } catch (...) {
        return make_failure_outcome(ErrorCode::OstaraCrossFieldFailed, "Unknown exception in Ostara computing cross field");
    }
}

Outcome OstaraEngine::engine_get_cross_field(std::vector<FaceCross>& out)
{
    // Reading _input_mesh directly works because this adapter does not override
    // engine_keeps_compact_input, so the base class holds the full copy.
    out.assign(std::size_t(_input_mesh.num_faces()), FaceCross());
    return Outcome();
}

Outcome OstaraEngine::engine_get_singularities(std::vector<Singularity>& out)
{
    std::vector<Ostara::Retopologizer::Singularity> found;
    if (!_state->remesher.get_singularities(found))
        return make_failure_outcome(ErrorCode::OstaraSingularities, "in engine_get_singularities");
    singularities_on_input(_input_mesh, found, out);
    return Outcome();
}

Outcome OstaraEngine::engine_compute_quads(const RetopologyEngineBase::Parameters& base_parameters,
                                           const std::vector<int>&, MeshTopology& out)
{
    const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
    if (!parameters)
        return make_failure_outcome(ErrorCode::OstaraWrongParameters,
                                    "OstaraEngine::engine_compute_quads() called with parameters of wrong type");
    UpdateCallbackAdapter<Ostara::Retopologizer::UpdateCallback> callback(_interrupter);
    try {
        std::vector<Ostara::Retopologizer::Vertex> positions;
        std::vector<std::int32_t> indices;
        const bool computed = _state->remesher.compute_quads(parameters->pure_quad, &callback, positions, indices);
        // Tested before the result, since a cancelled run may also end with false or no indices
        // and would then be reported as an unknown error.
        if (interrupted())
            return make_failure_outcome(ErrorCode::OstaraInterrupted, "Interrupt Requested");
        // The remesher reports failure only by throwing; a false or an empty mesh without a cancel is a
        // failure all the same, never a success without quads.
        if (!computed || indices.empty())
            return make_failure_outcome(ErrorCode::OstaraQuadsUnknown, "Unknown Error in Ostara compute quads");
        // Indices are read four to a face, whatever pure_quad says.
        out = build_quad_topology(float_positions(positions), std::vector<int>(indices.begin(), indices.end()));
        return Outcome();
    } catch (const std::exception& e) {
        return exception_outcome(e.what());
    } catch (...) {
        return make_failure_outcome(ErrorCode::OstaraQuadsUnknown, "Unknown Error in Ostara compute quads");
    }
}

Outcome OstaraEngine::engine_mirror_quads(const MeshTopology&, const std::vector<int>&, MeshTopology&)
{
    return make_failure_outcome(ErrorCode::MirrorQuads, "OstaraEngine::engine_mirror_quads not supported");
}

} // namespace RTK
