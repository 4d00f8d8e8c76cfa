// The three remesh routes of RemeshInterface: the mesh-repair library's multi-pass remesh and the
// preprocessing module, each on one worker thread polled from the calling thread, and the host's volume
// remesher on the calling thread.
#include "RemeshInterface.h"

#include "Foundation/interrupter.hh"
#include "preprocess_runner.hh"

#include "ZendaSDK/CoreInterface.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/ZendaOpenVDBInterface.h"

#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/selection.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace {

// Turns the held input mesh into a remeshed output, or reports that there was nothing to do, that
// the run failed or that it was cancelled. Each route first packs its request into a record and
// compares it with lastParameters, so a repeated request costs no run. The two library routes then
// build a library mesh in a local context, remesh it on a worker thread and write the output only
// after the run has ended well. They store the record after success and failure alike but not
// after a cancel, while the volume route stores it only after success.
constexpr float kSmallestLength = 1.1920929e-7f;
// A finished worker is noticed only after the current wait, so a polled run can take about this
// much longer than its work.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// What the two library routes share after their common start.
struct LibraryRequest {
    // The three arrays are parallel, indexed by constraint source; a source that is switched off
    // is passed on as a null array with a count of 0.
    bool flags[RemeshHelpers::NumConstraintSources] = {};
    const int* arrays[RemeshHelpers::NumConstraintSources] = {};
    int counts[RemeshHelpers::NumConstraintSources] = {};
    int mapChannel = 0;
    float relaxStrength = 0.0f;
    int relaxIterations = 0;
    // Built before the run and moved into lastParameters after it; a cancelled run lets it go
    // together with the request.
    std::unique_ptr<RemeshParameters> record;
};

// Runs `work` on one worker thread. With pollBailOut the calling thread asks the bail-out every 10 ms until
// the worker is done and calls `cancel` once on a bail-out; without it the call only waits for the worker.
// The worker is joined on every path; returns whether a cancel was requested. `work` catches everything.
bool RunOnWorker(ZendaSDK::Util::BailOutManager& bailOut, bool pollBailOut, const std::function<void()>& work,
                 const std::function<void()>& cancel)
{
    // Written by the worker while the calling thread reads it, hence atomic. The results that work
    // leaves in captured variables need no such care, because both callers read them only after
    // the join.
    std::atomic<bool> done{false};
    // An exception leaving this function would end the program through std::terminate, which is
    // why both callers turn exceptions into a failed outcome inside work.
    std::thread worker([&] {
        done.exchange(false);
        work();
        done.exchange(true);
    });
    bool cancelled = false;
    while (!done.load() && !cancelled) {
        // Without polling the loop ends at once and the join below does the waiting.
        if (!pollBailOut)
            break;
        if (bailOut.ShouldBail()) {
            // This is only a request: the worker may run on for a while or even complete, and the
            // join waits for that. The call reports a cancel either way.
            cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    worker.join();
    return cancelled;
}

} // namespace

// Moves the target in equal steps from the mean edge length to the final length. With a mean of 4,
// a final length of 1 and 3 passes, the targets are 3, 2 and 1.
float RemeshInterface::PassTargetLength(float meanLength, float finalLength, int passCount, int pass)
{
    // The last pass takes the final length itself and not the sum, so rounding cannot leave it
    // slightly off. A single pass goes straight to the final length.
    if (pass >= passCount - 1)
        return finalLength;
    return meanLength + (finalLength - meanLength) / float(passCount) * float(pass + 1);
}

void RemeshInterface::RouteSourceFlags(const PFKBaseInputParameters& parameters, bool* flags)
{
    const bool force = parameters.forceSmoothingAndOpenEdges;
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        flags[i] = parameters.useConstraints && parameters.sourceEnabled[i];
    // Forcing works even with useConstraints off: sources 0 and 5 are then on and the others stay
    // off. Source 5 is the open edges.
    flags[0] = flags[0] || force;
    flags[5] = flags[5] || force;
}

namespace {

// Steps 2 and 3 of both library routes: flags, clamped common values, masked arrays and the new record.
// False when the request equals the stored record (the new one is then discarded).
bool StartLibraryRequest(const RemeshInterface& ri, const PFKBaseInputParameters& parameters, bool* flags,
                         LibraryRequest& request)
{
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        request.flags[i] = flags[i];
    // The routes run with these clamped values, while the record below is given the parameters as
    // the caller set them.
    request.mapChannel = RemeshHelpers::Clamp(int(parameters.mapChannel), 0, INT_MAX);
    request.relaxStrength = RemeshHelpers::Clamp(parameters.relaxStrength, 0.0f, 1.0f);
    request.relaxIterations = RemeshHelpers::Clamp(int(parameters.relaxIterations), 0, INT_MAX);
    // The flags have to be filled in before this call, since they decide which lists are handed
    // out, and the record is then built from the masked arrays.
    RemeshHelpers::GetConstrainedEdgeArrays(request.arrays, request.counts, ri.GetConstrainedEdgeListArray(),
                                            ri.GetMapOffsets(), request.flags, *ri.GetInputMesh(),
                                            request.mapChannel);
    request.record = std::make_unique<RemeshParameters>(request.arrays, request.counts, parameters,
                                                        *ri.GetInputMesh());
    // With no stored record the request counts as new.
    const RemeshParameters* last = ri.GetLastParameters();
    return !(last && request.record->IsEqual(*last));
}

} // namespace

// Builds the library mesh in the caller's context; null means failure. The list of kept triangles
// is required by the call but dropped here. The routes do not free the returned mesh themselves,
// and they keep the context alive until the mesh has been read back.
PFG::MESH* RemeshInterface::HandOverRequest(PFG::CONTEXT& context, const PFKBaseInputParameters& parameters,
                                            const bool* flags, int mapChannel)
{
    Tab<int> keptTriangles;
    return BuildPFKRemeshContext(context, keptTriangles, flags, mapChannel, parameters.useConstraints,
                                 parameters.useConstraints, parameters.constraintsAsEdgeAttributes);
}

void RemeshInterface::FinishRouteOutput(MNMesh& output, const PFKBaseInputParameters& parameters, const bool* flags,
                                        float relaxStrength, int relaxIterations, int mapChannel)
{
    // When the constraints were not handed over as edge attributes, the output gets its edge flags
    // by matching it against the input's flagged edges. This comes before the relaxation, which
    // can move the vertices that the match depends on.
    if (flags[RemeshHelpers::FlaggedEdges] && !parameters.constraintsAsEdgeAttributes)
        RemeshHelpers::FlagMatchingEdges(output, edgeFlags, constrainedEdgeLists[RemeshHelpers::FlaggedEdges],
                                         *inputMesh, true);
    RelaxOutputMesh(output, flags, relaxStrength, relaxIterations, mapChannel);
}

// Runs the passes over one library mesh, each starting from the result of the one before, and
// converts it back once after the last. A pass that fails or is cancelled ends the loop and leaves
// the output untouched.
RemeshInterface::RemeshStatus RemeshInterface::ComputePFKRemesh(MNMesh& output, const PFKInputParameters& parameters,
                                                                bool pollBailOut)
{
    // This test has to come first, because StartLibraryRequest dereferences the input mesh.
    if (!inputMesh)
        return NothingToDo;
    LibraryRequest request;
    bool flags[RemeshHelpers::NumConstraintSources];
    RouteSourceFlags(parameters, flags);
    if (!StartLibraryRequest(*this, parameters, flags, request))
        return NothingToDo;

    // The target is capped at the current mean edge length, so this route does not coarsen by
    // length: with a mean of 2, a request for 5 runs as 2.
    const float finalLength = RemeshHelpers::Clamp(parameters.targetLength, kSmallestLength, meanEdgeLength);
    const float smoothing = RemeshHelpers::Clamp(parameters.smoothing, kSmallestLength, 1.0f);
    const float normalThreshold = RemeshHelpers::Clamp(parameters.normalThreshold, 0.0f, 1.0f);
    const float sharpAngle = RemeshHelpers::Clamp(parameters.sharpAngle, 0.0f, 90.0f);
    // An accuracy of 1 gives 0.1 and 0.5 gives 0.05; 0.01 or less ends at 0.001, and more than 1
    // stays at 0.1.
    const float densityRatio = RemeshHelpers::Clamp(parameters.densityAccuracy * 0.1f, 0.001f, 0.1f);
    // A count of 0 or less still runs one pass.
    const int passCount = RemeshHelpers::Clamp(int(parameters.passCount), 1, INT_MAX);
    const float transitionWidth = RemeshHelpers::Clamp(parameters.transitionWidth, 0.0f, FLT_MAX);

    PFG::CONTEXT context;
    PFG::MESH* mesh = HandOverRequest(context, parameters, flags, request.mapChannel);
    if (!mesh) {
        // Stored for a failure too, so the same request is answered with NothingToDo next time and
        // not tried again.
        lastParameters = std::move(request.record);
        return Failure;
    }

    RemeshStatus result = Success;
    {
        ZendaSDK::Util::BailOutManager bailOut;
        for (int pass = 0; pass < passCount && result == Success; ++pass) {
            PFG::PFO_REMESH remesh(&context);
            remesh.set_type(parameters.remeshType);
            remesh.set_boundary_mode(2);
            remesh.set_face_group_mode(2);
            remesh.set_target_edge_length(PassTargetLength(meanEdgeLength, finalLength, passCount, pass));
            remesh.set_smooth(smoothing);
            remesh.set_normal_threshold(normalThreshold);
            remesh.set_variable_density_accuracy_ratio(densityRatio);
            remesh.set_transition_width(transitionWidth);
            remesh.set_preserve_sharp_edges(parameters.preserveSharpEdges);
            remesh.set_sharp_threshold(sharpAngle);

            PFG::SELECTION* selection = nullptr;
            // Each pass selects all triangles anew, because the pass before may have replaced
            // them. The chained tests stop at the first failure, so nothing is selected in a
            // selection that could not be created.
            if (!PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok() ||
                !PFG::MODIFY::select_all_triangles(selection).ok() || !remesh.set_selection(selection).ok()) {
                result = Failure;
                break;
            }

            PFG::OUTCOME shared(PFG::ERROR_NONE);
            PFG::PROGRESS_MONITOR monitor;
            const bool cancelled = RunOnWorker(
                bailOut, pollBailOut,
                [&] {
                    try {
                        shared = remesh.compute(&monitor);
                    }
                    catch (...) {
                        shared = PFG::OUTCOME(PFG::ERROR_OPERATION_FAILED);
                    }
                },
                [&] { monitor.request_cancel(); });
            // A cancel wins over the outcome, even if the pass still completed.
            result = cancelled ? Cancelled : shared.ok() ? Success : Failure;
        }

        if (result == Success) {
            if (!BuildMeshFromPFK(output, *mesh, request.mapChannel, inputMesh->VDNum())) {
                result = Failure;
            }
            else {
                FinishRouteOutput(output, parameters, flags, request.relaxStrength, request.relaxIterations,
                                  request.mapChannel);
            }
        }
    }
    // A cancelled run leaves the old record in place, so the same request starts a new run next
    // time.
    if (result != Cancelled)
        lastParameters = std::move(request.record);
    return result;
}

// Joins the meshes into one output in the given order. The list must not be empty, since parts[0]
// is read without a test; the caller checks this. Null entries add nothing, and a single null
// entry returns true with the output left as it was.
bool RemeshInterface::BuildMeshFromPFKComponents(MNMesh& output, const std::vector<PFG::MESH*>& meshes,
                                                 int mapChannel)
{
    const int vertexDataChannels = inputMesh->VDNum();
    if (meshes.size() == 1)
        return !meshes[0] || BuildMeshFromPFK(output, *meshes[0], mapChannel, vertexDataChannels);

    // The parts are converted on the side first, so a failure returns before the output is
    // cleared.
    std::vector<MNMesh> parts(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i] && !BuildMeshFromPFK(parts[i], *meshes[i], mapChannel, vertexDataChannels))
            return false;
    output.Clear();
    // Starts at -2 so that maps with negative channel numbers are marked dead as well.
    for (int channel = -2; channel < output.MNum(); ++channel)
        if (MNMap* map = output.M(channel))
            map->SetFlag(MN_DEAD);
    output = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        output += parts[i];
    // Collapsing and checking normals wait until the last part is added, so that they work on the
    // joined mesh.
    output.CollapseDeadStructs();
    if (MNNormalSpec* normals = output.GetSpecifiedNormals())
        normals->CheckNormals();
    return true;
}

// Follows the same steps as ComputePFKRemesh, but with a single library call that can return
// several meshes, which are then joined.
RemeshInterface::RemeshStatus RemeshInterface::ComputeVerrixPreprocessRemesh(
    MNMesh& output, const VerrixPreprocessInputParameters& parameters, bool pollBailOut)
{
    if (!inputMesh)
        return NothingToDo;
    LibraryRequest request;
    bool flags[RemeshHelpers::NumConstraintSources];
    RouteSourceFlags(parameters, flags);
    if (!StartLibraryRequest(*this, parameters, flags, request))
        return NothingToDo;
    const int faceTarget = RemeshHelpers::Clamp(int(parameters.faceTarget), 1, INT_MAX);

    PFG::CONTEXT context;
    PFG::MESH* mesh = HandOverRequest(context, parameters, flags, request.mapChannel);
    if (!mesh) {
        lastParameters = std::move(request.record);
        return Failure;
    }

    // Starts as a failure, so an error code, an empty mesh list or a failed conversion needs no
    // branch of its own.
    RemeshStatus result = Failure;
    {
        std::vector<PFG::MESH*> meshes;
        RTK::Outcome shared;
        RTK::Interrupter interrupter;
        ZendaSDK::Util::BailOutManager bailOut;
        const bool cancelled = RunOnWorker(
            bailOut, pollBailOut,
            [&] {
                std::vector<std::uint64_t> targetQuadNumbers; // not used by this route
                try {
                    shared = RTK::run_verrix_preprocess(&context, faceTarget, meshes, targetQuadNumbers, &interrupter);
                }
                catch (const std::exception& e) {
                    shared = RTK::make_failure_outcome(RTK::ErrorCode::TaskException, e.what());
                }
                catch (...) {
                    shared = RTK::make_failure_outcome(RTK::ErrorCode::TaskException, "unknown exception");
                }
            },
            [&] { interrupter.interrupt(); });

        if (cancelled) {
            result = Cancelled;
        }
        else if (shared.code == 0 && !meshes.empty() &&
                 BuildMeshFromPFKComponents(output, meshes, request.mapChannel)) {
            FinishRouteOutput(output, parameters, flags, request.relaxStrength, request.relaxIterations,
                              request.mapChannel);
            result = Success;
        }
    }
    if (result != Cancelled)
        lastParameters = std::move(request.record);
    return result;
}

RemeshInterface::RemeshStatus RemeshInterface::ComputeOpenVDBRemesh(MNMesh& output,
                                                                    const RemeshInputParameters& parameters)
{
    if (!inputMesh)
        return NothingToDo;
    auto record = std::make_unique<RemeshParameters>(parameters, *inputMesh);
    if (lastParameters && record->IsEqual(*lastParameters))
        return NothingToDo;

    // The cast gives null both for a missing interface and for one of another type, so one test
    // covers both.
    auto* remesher = dynamic_cast<ZendaOpenVDBInterface*>(GetCOREInterface(ZENDA_OPENVDB_INTERFACE_ID));
    if (!remesher)
        return Failure; // nothing ran: the record stays, so the request runs once a remesher is offered
    const float voxelSize = parameters.targetLength;
    // Once Setup has run, each way out has to release this handle.
    int handle = -1;
    remesher->Setup(handle, voxelSize, 3.0f);

    Mesh in, out;
    inputMesh->OutToTri(in);
    // The host's remesher does not stop on the user's request: false is a refusal (a voxel size that is not
    // positive or would make too large a grid, a mesh it cannot take), a failure of the route, not a
    // cancelled run. The record is not stored, so the same request runs again next time.
    if (!remesher->Remesh(in, voxelSize, out, 0.0f, false)) {
        remesher->Release(handle);
        return Failure;
    }
    // Cleared only after the remesher has succeeded, so a refusal leaves the output unchanged.
    output.Clear();
    output.AddTri(out);
    remesher->Release(handle);
    output.OrderVerts();
    lastParameters = std::move(record);
    return Success;
}
