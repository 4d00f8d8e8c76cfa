// The element side of each element's retopology editor: creating it, handing it the engine settings, the
// element's topology and hard edges, running and polling its jobs, and copying its result back.
#include "RetopologyComponentData.h"

#include "RemeshHelpers.h"

#include <ZendaSDK/MNMesh.h>

#include <climits>

namespace {

// Radians per degree, pi / 180. SetOstaraParameters takes its crease angle in degrees and hands
// the editor radians.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMaxAngle = 3.1415927f;
constexpr double kProgressInterval = 0.25;

} // namespace

// Replaces the element's editor with a fresh one. The slot is nulled between the delete and the
// new, so that if the constructor throws, the table does not keep a pointer to the deleted editor.
// With the four auto-compute switches off, work is asked for explicitly through StartRetopology.
void RetopologyComponentData::CreateRetopologyEditor(int element)
{
    CheckElement(element);
    delete mEditors[element];
    mEditors[element] = nullptr;
    auto* editor = new RTK::RetopologyEditor();
    mEditors[element] = editor;
    editor->set_decimation_auto_compute(false);
    editor->set_cross_field_auto_compute(false);
    editor->set_quad_preview_auto_compute(false);
    editor->set_retopology_auto_compute(false);
    // A new editor holds no input: the next start hands it the element's topology.
    mEditorInputStale.Set(element);
}

// Creates the editor on first use. The parameter setters go through here, while the start, poll,
// abort and copy calls read mEditors directly and treat a null slot as nothing to do. Parameters
// must therefore be set, or the editor created, before StartRetopology can succeed.
RTK::RetopologyEditor& RetopologyComponentData::EnsureEditor(int element)
{
    CheckElement(element);
    if (!mEditors[element])
        CreateRetopologyEditor(element);
    return *mEditors[element];
}

namespace {

// Shared by the setters of every engine, so the face target goes through the same two editor
// properties whichever engine is chosen. A target of 0 or below becomes 1.
void SetTarget(RTK::RetopologyEditor& editor, int target)
{
    editor.set_verrix_use_face_target(true);
    editor.set_target_face_count(RemeshHelpers::Clamp(target, 1, INT_MAX));
}

} // namespace

void RetopologyComponentData::SetVerrixParameters(int target, float tolerance, int refinementLevel, float regularity,
                                                  float adaptivity, float anisotropy, bool journalOn,
                                                  const std::string& journalFolder, int element)
{
    RTK::RetopologyEditor& editor = EnsureEditor(element);
    editor.set_retopology_engine_type(0);
    SetTarget(editor, target);
    editor.set_verrix_use_face_tolerance(true);
    // Out-of-range settings are pulled to the nearest limit instead of being refused: a tolerance
    // of 150 is passed on as 100, a refinement level of 0 as 1.
    editor.set_verrix_face_tolerance(double(RemeshHelpers::Clamp(tolerance, 0.0f, 100.0f)));
    editor.set_verrix_refinement_level(RemeshHelpers::Clamp(refinementLevel, 1, INT_MAX));
    editor.set_verrix_regularity(double(RemeshHelpers::Clamp(regularity, 0.0f, 1.0f)));
    editor.set_verrix_adaptivity(double(RemeshHelpers::Clamp(adaptivity, 0.0f, 1.0f)));
    editor.set_verrix_anisotropy(double(RemeshHelpers::Clamp(anisotropy, 0.0f, 1.0f)));
    // The journal calls are static, so they affect all editors and not just this element's. The
    // folder is set before the journal is switched on, and is left as it was when the journal is
    // off.
    if (journalOn)
        RTK::RetopologyEditor::set_journal_base_path(journalFolder);
    RTK::RetopologyEditor::set_journal_on(journalOn);
}

void RetopologyComponentData::SetOstaraParameters(int target, bool pureQuad, bool extrinsic, bool alignToBoundaries,
                                                  bool useSharpCreases, float creaseAngleDegrees,
                                                  int smoothingIterations, bool deterministic, int element)
{
    RTK::RetopologyEditor& editor = EnsureEditor(element);
    editor.set_retopology_engine_type(1);
    SetTarget(editor, target);
    editor.set_ostara_pure_quad(pureQuad);
    editor.set_ostara_extrinsic(extrinsic);
    editor.set_ostara_align_to_boundaries(alignToBoundaries);
    editor.set_ostara_use_sharp_creases(useSharpCreases);
    // The limit is applied after the conversion to radians: 30 degrees becomes about 0.524, while
    // 200 degrees gives about 3.49 and is cut to kMaxAngle.
    editor.set_ostara_crease_angle(
        double(RemeshHelpers::Clamp(creaseAngleDegrees * kDegreesToRadians, 0.0f, kMaxAngle)));
    editor.set_ostara_smoothing_iterations(RemeshHelpers::Clamp(smoothingIterations, 0, INT_MAX));
    editor.set_ostara_deterministic(deterministic);
}

void RetopologyComponentData::SetVelundParameters(int target, bool sharpEdges, bool alignToBoundaries, bool adaptive,
                                                  int element)
{
    RTK::RetopologyEditor& editor = EnsureEditor(element);
    editor.set_retopology_engine_type(2);
    SetTarget(editor, target);
    editor.set_velund_sharp_edges(sharpEdges);
    editor.set_velund_align_to_boundaries(alignToBoundaries);
    editor.set_velund_adaptive(adaptive);
}

void RetopologyComponentData::SetPreprocessOnlyParameters(int target, int element)
{
    RTK::RetopologyEditor& editor = EnsureEditor(element);
    // The editor knows engines 0 .. 2 only: it refuses 4 and keeps the engine it had.
    editor.set_retopology_engine_type(4);
    SetTarget(editor, target);
}

// Brings the editor's input and hard edges up to date, then requests the job. `sources` must hold
// kHardEdgeSourceCount flags, one for each hard edge list. False means that the element has no
// editor; true means only that the job was requested, so callers follow it with
// IsRetopologyJobRunning and UpdateRetopologyJobs.
bool RetopologyComponentData::StartRetopology(const JobInfoCallback& callback, const bool* sources, int mapChannel,
                                              int element)
{
    CheckElement(element);
    RTK::RetopologyEditor* editor = mEditors[element];
    if (!editor)
        return false;

    // The topology is rebuilt only when it is marked stale, so repeated starts on an unchanged
    // element reuse the editor's input. If the element has no mesh, the editor is given an empty
    // topology.
    if (mEditorInputStale[element]) {
        RTK::MeshTopology topology;
        topology.clear();
        if (const MNMesh* mesh = GetElementMesh(1, element, true))
            RemeshHelpers::BuildMeshTopology(topology, *mesh);
        editor->set_input_mesh(topology);
        mEditorInputStale.Clear(element);
    }

    RTK::MeshTopology& input = editor->input_mesh();
    // This has to be a copy: the next line empties the editor's own set, and the old edges are
    // needed for the comparison below.
    const RTK::MeshTopology::EdgeSet previous = input.hard_edges();
    input.clear_hard_edges();
    const std::pair<int, int>* lists[kHardEdgeSourceCount];
    unsigned counts[kHardEdgeSourceCount];
    GetHardEdgeVertexPairLists(lists, counts, mapChannel, element);
    for (int s = 0; s < kHardEdgeSourceCount; ++s)
        if (sources[s])
            for (unsigned i = 0; i < counts[s]; ++i)
                input.add_hard_edge(lists[s][i]);
    input.update_hard_edges();

    // If the old set was {(1,2)} and the new one is {(1,2),(3,4)}, the flag goes to false and then
    // true. If the new set is empty, it goes to true and then false. Either way it ends up equal
    // to `any`.
    const RTK::MeshTopology::EdgeSet& current = input.hard_edges();
    const bool any = !current.empty();
    if (current != previous) {
        // Switching the flag off and on (or on and off) makes the editor drop what used the old edges.
        editor->set_use_hard_edges(!any);
        editor->set_use_hard_edges(any);
    } else {
        editor->set_use_hard_edges(any);
    }

    // An empty callback is passed on too, so that it replaces the one left by an earlier start.
    editor->set_job_info_callback(callback ? callback : JobInfoCallback(), kProgressInterval);
    editor->request_retopology(false);
    return true;
}

bool RetopologyComponentData::IsRetopologyJobRunning(int element) const
{
    CheckElement(element);
    const RTK::RetopologyEditor* editor = mEditors[element];
    if (!editor)
        return false;
    // get_job_status needs both outputs, but only its return value is used here.
    std::string text;
    double progress = 0.0;
    return editor->get_job_status(text, progress);
}

void RetopologyComponentData::UpdateRetopologyJobs(int element)
{
    CheckElement(element);
    if (RTK::RetopologyEditor* editor = mEditors[element])
        editor->update();
}

void RetopologyComponentData::AbortRetopology(int element)
{
    CheckElement(element);
    if (RTK::RetopologyEditor* editor = mEditors[element])
        editor->abort_all_jobs();
}

// Copies whatever retopology mesh the editor holds now, without looking at whether a job is
// running or how it ended. The caller has to settle that first.
bool RetopologyComponentData::CopyRetopologyResult(int element)
{
    CheckElement(element);
    const RTK::RetopologyEditor* editor = mEditors[element];
    if (!editor)
        return false;
    // A reference to the table's own pointer, so a mesh allocated here is stored in the table and
    // filled again by later copies.
    MNMesh*& mesh = mElementMeshes[2][element];
    if (!mesh)
        mesh = new MNMesh();
    RemeshHelpers::CopyMesh(*mesh, editor->retopology_mesh());
    return true;
}

bool RetopologyComponentData::UsesHardEdges(int element) const
{
    CheckElement(element);
    const RTK::RetopologyEditor* editor = mEditors[element];
    return editor && editor->use_hard_edges();
}

// Counts the faces of the topology last given to the editor, which can lag behind the element
// until the next StartRetopology. Input with any other kind of face gives 0, the same as having no
// editor.
int RetopologyComponentData::GetEditorInputTriangleCount(int element) const
{
    CheckElement(element);
    const RTK::RetopologyEditor* editor = mEditors[element];
    if (!editor)
        return 0;
    const RTK::MeshTopology& input = editor->input_mesh();
    return input.is_triangle_mesh() ? input.num_faces() : 0;
}
