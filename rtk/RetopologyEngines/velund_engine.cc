/*
 * Drives a Velund::Retopologizer through the steps of the engine interface and turns its failures
 * into Outcome codes. The input mesh goes to the remesher at once, while curves are only stored
 * until the cross field is computed. That step preprocesses the mesh, keeps the resulting
 * triangles as the used mesh, remaps the curves onto it and hands the remesher the constraints
 * built from them. Singularities and quads are then read from the same remesher, so the calls must
 * come in that order. Symmetry curves and mirroring are refused.
 */
#include "RetopologyEngines/velund_engine.hh"

#include "RetopologyEngines/remesher_adapter.hh"
#include "Velund/retopologizer.hh"

#include <exception>
#include <new>

namespace RTK {

struct VelundEngine::State
{
    Velund::Retopologizer remesher;
    Polylines curves;
    UsedMesh used;
    // The remesher keeps the callback of its last preprocessing for the field computation.
    std::unique_ptr<UpdateCallbackAdapter<Velund::Retopologizer::UpdateCallback>> callback;
};

VelundEngine::VelundEngine() : _state(std::make_unique<State>()) {}

// Defaulted here, not in the class, because unique_ptr can only delete a complete State.
VelundEngine::~VelundEngine() = default;

// Refers into State rather than to a copy, so the contents change with the next successful
// preprocessing.
const std::vector<std::array<float, 3>>& VelundEngine::used_positions() const
{
    return _state->used.positions;
}

const std::vector<int>& VelundEngine::used_triangles() const
{
    return _state->used.triangles;
}

// Empty after a cross field computed without curves.
const RetopologyEngineBase::Polylines& VelundEngine::remapped_curves() const
{
    return _state->used.remapped;
}

// Sorts an exception by how its text begins: rfind(prefix, 0) can match at position 0 only. "bad
// allocation" gives VelundBadAllocation, while a text with the same words further in keeps
// VelundOtherException. The full text becomes the message either way.
Outcome VelundEngine::exception_outcome(const std::string& what)
{
    // Tried in this order; the last matching prefix wins.
    static const struct
    {
        int error;
        const char* prefix;
    } prefixes[] = {
        {ErrorCode::VelundSubdivideEdgeDiff, "subdivide_edgeDiff error"},
        {ErrorCode::VelundEquationNan, "optimizer optimize_positions_fixed error: Equation has nan."},
        {ErrorCode::VelundNextEdgeNotFound, "Field-math TravelField error: next edge not found"},
        {ErrorCode::VelundBadAllocation, "bad allocation"},
    };
    int error = ErrorCode::VelundOtherException;
    for (const auto& entry : prefixes)
        if (what.rfind(entry.prefix, 0) == 0)
            error = entry.error;
    return make_failure_outcome(error, what);
}

// Memory failure is recognised by type first, since the text of std::bad_alloc differs between
// standard libraries and need not match the prefix table.
Outcome VelundEngine::exception_outcome(const std::exception& exception)
{
    if (dynamic_cast<const std::bad_alloc*>(&exception))
        return make_failure_outcome(ErrorCode::VelundBadAllocation, exception.what());
    return exception_outcome(std::string(exception.what()));
}

// A refused mesh returns before the unbind, leaving the used mesh as it was. Stored curves are
// kept in both cases.
Outcome VelundEngine::engine_set_input_mesh(const MeshTopology& mesh)
{
    if (!feed_input_mesh(_state->remesher, mesh))
        return make_failure_outcome(ErrorCode::VelundInputRefused, "in VelundEngine::engine_set_input_mesh()");
    _state->used.unbind();
    return Outcome();
}

// Replaces the whole earlier set; the curves take effect at the next engine_compute_cross_field.
Outcome VelundEngine::engine_set_curves(const Polylines& curves)
{
    _state->curves = curves;
    return Outcome();
}

Outcome VelundEngine::engine_set_symmetry_curves(const Polylines&)
{
    return make_failure_outcome(ErrorCode::VelundSymmetryUnsupported, "VelundEngine::engine_set_symmetry_curves not supported");
}

Outcome VelundEngine::engine_convert_parameters_to_proxy(const MeshDecimationMapping&, const MeshTopology&,
                                                         RetopologyEngineBase::Parameters&)
{
    return Outcome();
}

Outcome VelundEngine::engine_compute_cross_field(const RetopologyEngineBase::Parameters& base_parameters)
{
    // The pointer form of dynamic_cast yields null for another engine's parameters instead of
    // throwing.
    const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
    if (!parameters)
        return make_failure_outcome(ErrorCode::VelundWrongParameters,
                                    "VelundEngine::engine_compute_cross_field() called with parameters of wrong type");
    _state->callback = std::make_unique<UpdateCallbackAdapter<Velund::Retopologizer::UpdateCallback>>(_interrupter);
    try {
        std::vector<Velund::Retopologizer::Vertex> vertices;
        std::vector<int> triangles;
        const bool prepared = _state->remesher.preprocess(
            parameters->target_face_number, parameters->preserve_sharp_edges, parameters->align_to_boundaries,
            parameters->adaptive_scale, parameters->minimum_cost_flow, parameters->sat_flip_removal,
            _state->callback.get(), vertices, triangles);
        // Stays false when preprocessing fails, so both steps report the same error code.
        bool computed = false;
        if (prepared) {
            UsedMesh& used = _state->used;
            // Positions and triangles must be stored before the remapping and the constraints,
            // which work on them. If a later step fails, the used mesh already holds the new
            // triangles.
            used.positions = float_positions(vertices);
            used.triangles = std::move(triangles);
            // Without this, curves of an earlier run would still constrain the field once the
            // stored set is empty.
            used.remapped.clear();
            if (!_state->curves.empty())
                used.remapped = used.remap(_input_mesh, _state->curves);
            computed = _state->remesher.compute_cross_field(
                build_field_constraints(used.remapped, used.positions, used.triangles));
        }
        if (!computed)
            return make_failure_outcome(ErrorCode::VelundCrossFieldFailed, "Unknown Error in Velund computing cross field");
        return Outcome();
    } catch (const std::exception& e) {
        return exception_outcome(e);
    } catch (...) {
        return make_failure_outcome(ErrorCode::VelundCrossFieldFailed, "Unknown exception in Velund computing cross field");
    }
}

Outcome VelundEngine::engine_get_cross_field(std::vector<FaceCross>& out)
{
    // One default FaceCross per input face; nothing is read from the remesher.
    out.assign(std::size_t(_input_mesh.num_faces()), FaceCross());
    return Outcome();
}

Outcome VelundEngine::engine_get_singularities(std::vector<Singularity>& out)
{
    std::vector<Velund::Retopologizer::Singularity> found;
    if (!_state->remesher.get_singularities(found))
        return make_failure_outcome(ErrorCode::VelundSingularities, "in engine_get_singularities");
    // Converts what the remesher found to the input mesh; on failure the output is left untouched.
    singularities_on_input(_input_mesh, found, out);
    return Outcome();
}

// The parameters are checked for type only. Their values reach the remesher in preprocessing, so a
// new target_face_number needs engine_compute_cross_field again.
Outcome VelundEngine::engine_compute_quads(const RetopologyEngineBase::Parameters& base_parameters,
                                           const std::vector<int>&, MeshTopology& out)
{
    if (!dynamic_cast<const Parameters*>(&base_parameters))
        return make_failure_outcome(ErrorCode::VelundWrongParameters,
                                    "VelundEngine::engine_compute_quads() called with parameters of wrong type");
    UpdateCallbackAdapter<Velund::Retopologizer::UpdateCallback> callback(_interrupter);
    try {
        std::vector<Velund::Retopologizer::Vertex> positions;
        std::vector<int> quads;
        const bool computed = _state->remesher.compute_quads(&callback, positions, quads);
        // Tested before the result, so that a cancelled run which returns no quads is reported as
        // interrupted, not failed.
        if (interrupted())
            return make_failure_outcome(ErrorCode::VelundInterrupted, "Interrupt Requested");
        if (!computed || quads.empty())
            return make_failure_outcome(ErrorCode::VelundQuadsFailed, "Velund engine_compute_quads failed");
        out = build_quad_topology(float_positions(positions), quads);
        return Outcome();
    } catch (const std::exception& e) {
        return exception_outcome(e);
    } catch (...) {
        return make_failure_outcome(ErrorCode::VelundOtherException, "Unknown exception in Velund compute quads");
    }
}

Outcome VelundEngine::engine_mirror_quads(const MeshTopology&, const std::vector<int>&, MeshTopology&)
{
    return make_failure_outcome(ErrorCode::MirrorQuads, "VelundEngine::engine_mirror_quads not supported");
}

} // namespace RTK
