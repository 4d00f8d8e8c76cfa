/*
 * Drives a whole retopology run: reads the settings, shares the face target among the elements,
 * remeshes them one after another, then maps them in parallel slots that are polled from this
 * thread. Both stages number elements across all data through `offsets` and use that number for
 * targets, progress shares and failure bits. During the second stage an element may be sent back
 * for a remesh at another density and mapped again in the same slot. After an uncancelled run the
 * results are copied to the retopologized level and merged; a cancelled run skips that step.
 */
#include "ComputeRetopologyHelper.h"

#include "RetopologyAnalytics.h"
#include "RetopologyComponentRollout.h"
#include "RetopologyHelpers.h"
#include "RetopologyLogger.h"
#include "RetopologyMessages.h"
#include "RetopologyStrings.h"

#include "RemeshHelpers.h"

#include "Foundation/message.hh"
#include "RetopologyEditor/outcome.hh"
#include "RetopologyEditor/retopology_editor.hh"

#include <Platform/KnownFolders.hh>
#include <Platform/Process.hh>

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/Util.h>
#include <ZendaSDK/ZendaRunStateInterface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSourceCount = RetopologyComponentData::kHardEdgeSourceCount;

// The text of a string formatted with the values (the table's wide printf forms). Empty for a missing string.
std::wstring Format(int id, ...)
{
    const wchar_t* s = GetString(id);
    if (!s)
        return std::wstring();
    // The arguments must match the specifiers of the table's string in type and order, since
    // nothing checks them here. Strings go in as c_str(), because a std::wstring cannot pass
    // through the variable arguments.
    const std::wstring format = s; // the buffer is overwritten by the next lookup
    wchar_t buffer[1024];
    va_list args;
    va_start(args, id);
    const int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format.c_str(), args);
    va_end(args);
    // A negative count means the text did not fit the 1024 characters or could not be converted.
    // The raw format is then shown with its placeholders, which still tells the user more than an
    // empty prompt.
    return n < 0 ? format : std::wstring(buffer, static_cast<std::size_t>(n));
}

void ShowPrompt(const std::wstring& text) { GetCOREInterface()->ReplacePrompt(text.c_str()); }

std::wstring Widen(const std::string& s)
{
    std::wstring w;
    w.reserve(s.size());
    // One byte becomes one wide character. Reading through unsigned char keeps bytes above 127
    // from becoming negative before the conversion.
    for (unsigned char c : s)
        w.push_back(static_cast<wchar_t>(c));
    return w;
}

// std::clamp is undefined when the bounds are reversed, so that case gives the middle of the two
// instead: ClampInt(5, 10, 4) is 10 + (4 - 10) / 2 = 7.
int ClampInt(int v, int lo, int hi) { return lo > hi ? lo + (hi - lo) / 2 : std::clamp(v, lo, hi); }
float ClampFloat(float v, float lo, float hi) { return lo > hi ? (lo + hi) * 0.5f : std::clamp(v, lo, hi); }

// Truncates before clamping, so 99.9 shows as 99 and the bar reaches 100 only when the whole
// amount is there.
int ProgressPercent(double progress) { return static_cast<int>(std::clamp(std::trunc(progress), 0.0, 100.0)); }

unsigned HardwareThreads()
{
    // Asked for once and kept. The standard lets this be 0 when the count is unknown, so users of
    // the value must cope with that.
    static const unsigned count = std::thread::hardware_concurrency();
    return count;
}

// The journal folder handed to the engine: the user's Documents folder and "/Verrix", made when missing.
// Journaling is on only when that folder exists or was made.
const std::string& JournalSubFolder()
{
    static const std::string sub = "/Verrix";
    return sub;
}

void JournalFolder(std::string& folder, bool& on)
{
    // Both outputs are set first, so the early return leaves an empty folder and journaling off.
    // Later the folder text is filled in even when the directory could not be made; only `on` says
    // whether it can be used.
    folder.clear();
    on = false;
    const std::string documents = Platform::known_folder(Platform::KnownFolder::Documents);
    if (documents.empty())
        return;
    const std::filesystem::path path = documents + JournalSubFolder();
    std::error_code error;
    // The error_code overloads are used so that a missing or forbidden folder turns journaling off
    // and does not end the run with an exception.
    bool exists = std::filesystem::is_directory(path, error);
    if (!exists) {
        std::filesystem::create_directories(path, error);
        exists = !error && std::filesystem::is_directory(path, error);
    }
    folder = path.string() + "/"; // paths are UTF-8 here: the conversion keeps every character
    on = exists;
}

// One slot's copy of the editor's last job record, written by the job callback (possibly on a worker
// thread) and read by the polling loop, each under the record's own lock.
struct JobRecord {
    std::mutex lock;
    // 5 stands for no job reported yet. The real jobs count from 0 to 4, and the polling loop
    // turns them into a fraction as (job + progress) / 5, so 5 must be kept out of that formula.
    int job = 5;
    std::string status = "Initialization";
    int kind = 0;
    double progress = 0.0;
    int errorKind = 0;
    int errorCode = 0;
    std::string message;

    // Restores the initial values before a slot starts another element or a retry. Without it the
    // loop would read the previous run's final report and take the new run for finished or failed.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        job = 5;
        status = "Initialization";
        kind = 0;
        progress = 0.0;
        errorKind = errorCode = 0;
        message.clear();
    }
};

struct JobSnapshot {
    int job = 5;
    std::string status;
    int kind = 0;
    double progress = 0.0;
    RetopologyElementError error;
};

// Copies the whole record under one lock, so job, progress and error belong to the same report,
// and the loop can work on the copy without holding up the callback.
JobSnapshot Read(JobRecord& r)
{
    std::lock_guard<std::mutex> guard(r.lock);
    JobSnapshot s;
    s.job = r.job;
    s.status = r.status;
    s.kind = r.kind;
    s.progress = r.progress;
    s.error.kind = r.errorKind;
    s.error.code = r.errorCode;
    s.error.message = r.message;
    return s;
}

std::uint64_t CommitCharge() { return Platform::anonymous_resident_bytes(); }

} // namespace

void ComputeRetopologyHelper::GetClassName(WStr& s, bool localized) const
{
    const wchar_t* name = localized ? GetString(5) : L"ComputeRetopologyHelper";
    s = WStr(name ? name : L"");
}

ReferenceTarget* ComputeRetopologyHelper::Clone(RemapDir& remap)
{
    auto* copy = new ComputeRetopologyHelper;
    BaseClone(this, copy, remap);
    return copy;
}

void ComputeRetopologyHelper::SendAnalytics(const RetopologyDataList& data, int engineType, int target, int succeeded,
                                            bool cancelled, const std::wstring& statusMessage, int seconds,
                                            int memoryMiB)
{
    SendRetopologyAnalytics(data, engineType, target, succeeded, cancelled, statusMessage, seconds, memoryMiB);
}

// ---- the driver -------------------------------------------------------------------------------------------

bool ComputeRetopologyHelper::ComputeRetopology(int& nElementsSucceeded, int& nElementsTot, int& computeTime,
                                                RetopologyDataList& data, RetopologyComponent* modifier,
                                                BitArray& callerFailed, bool* completed)
{
    // The counts are zeroed before the first exit, so a refused run reports zeros. The return
    // value is true only for a cancelled run; refused and completed runs both return false, and
    // `completed` tells those two apart. `callerFailed` is written only by a completed run.
    nElementsSucceeded = nElementsTot = computeTime = 0;
    if (completed)
        *completed = false;
    IParamBlock2* pb = modifier ? modifier->GetParamBlock(0) : nullptr;
    if (!pb)
        return false;
    const TimeValue t = GetCOREInterface()->GetTime();
    auto getBool = [&](ParamID id) { return pb->GetInt(id, t) != 0; };

    // 1. The engine type.
    const int engine = pb->GetInt(kEngineType, t);
    if (engine == 3 || engine < 0 || engine > 5) {
        ShowPrompt(Format(222, engine));
        return false;
    }
    // 2. The host's optional run-state service is on for the rest of the run, whichever way it ends.
    struct RunState {
        ZendaRunStateInterface* service = dynamic_cast<ZendaRunStateInterface*>(GetCOREInterface(ZENDA_RUN_STATE_INTERFACE_ID));
        RunState()
        {
            if (service)
                service->SetRunActive(true);
        }
        ~RunState()
        {
            if (service)
                service->SetRunActive(false);
        }
        // A copy's destructor would switch the service off while the run is still going, so
        // copying is ruled out.
        RunState(const RunState&) = delete;
        RunState& operator=(const RunState&) = delete;
    } runState;
    const double start = RTK::seconds_now();

    // 3. The face target.
    int target = std::max(pb->GetInt(kNumFacesTarget, t), 1);
    // Done in double and truncated: a target of 5000 becomes 1893. The element targets, the log
    // and the analytics use this reduced number.
    if (engine == 4)
        target = static_cast<int>(std::trunc(static_cast<double>(target) / 2.64));

    // 4. Stage settings.
    const int mapChannelParam = pb->GetInt(kHardEdgeMapChannel, t);
    const bool distribute = getBool(kDistributeTargetFaces);
    float angle = ClampFloat(pb->GetFloat(kHardEdgeSpecifiedAngle, t), 0.0f, 180.0f);
    bool remeshOn = getBool(kDoAutomatedRemesh);
    const float regularity = ClampFloat(pb->GetFloat(kRemeshRegularity, t), 0.0f, 1.0f);
    const float threshold = ClampFloat(pb->GetFloat(kRemeshThreshold, t), 0.0f, 1.0f);
    const bool useFaceCountOnRefine = getBool(kRemeshUseFaceCountOnRefine);
    bool propagate = getBool(kRemeshDoPropagatePreprocess);
    bool force = getBool(kRemeshDoForcePreprocess);

    // 5. Hard-edge flags, in source order.
    const ParamID sourceParams[kSourceCount] = {kHardEdgesFromSmoothingGroups, kHardEdgesFromMaterialID,
                                                kHardEdgesFromUVSeams,         kHardEdgesFromBooleanSeams,
                                                kHardEdgesFromSpecifiedNormals, kHardEdgesFromSelection,
                                                kHardEdgesFromSpecifiedAngle};
    bool remeshFlags[kSourceCount], retopoFlags[kSourceCount];
    // Only engines 0 and 4 take the general hard-edge sources. For the others both arrays stay
    // false here, and engines 1 and 2 may switch on entry 6 of the remesh flags further down. By
    // the order of the parameter list, entry 2 is the UV seams and entry 6 the specified angle.
    const bool hardEdges = getBool(kUseHardEdges) && (engine == 0 || engine == 4);
    for (int i = 0; i < kSourceCount; ++i)
        remeshFlags[i] = retopoFlags[i] = hardEdges && getBool(sourceParams[i]);

    // 6. Run-wide numbering.
    const int D = data.Count();
    // offsets[j] + l is the run number of element l of data j, and the extra last entry holds the
    // total. Two data with 2 and 3 elements give 0, 2, 5, so element 1 of the second has number 3.
    Tab<int> offsets;
    offsets.SetCount(D + 1);
    int E = 0;
    for (int j = 0; j < D; ++j) {
        offsets[j] = E;
        E += data[j]->GetElementCount();
        // The data get the angle from the general hard-edge setting, before `angle` is replaced
        // for engines 1 and 2 below.
        data[j]->SetHardEdgeAngle(angle);
    }
    offsets[D] = E;
    nElementsTot = E;

    // 7. Element targets; the total in 64 bits.
    Tab<int> targets;
    targets.SetCount(E);
    // Each target fits an int but their sum may not: 3000 elements at 1,000,000 faces each come to
    // 3,000,000,000, past the int limit of 2,147,483,647.
    std::int64_t total = 0;
    if (!distribute) {
        for (int e = 0; e < E; ++e)
            targets[e] = target;
        total = static_cast<std::int64_t>(E) * target;
    } else {
        float S = 0.0f;
        for (int j = 0; j < D; ++j)
            for (int l = 0; l < data[j]->GetElementCount(); ++l)
                S += data[j]->GetSurfaceArea(l, true);
        for (int j = 0; j < D; ++j)
            for (int l = 0; l < data[j]->GetElementCount(); ++l) {
                // Areas of 3 and 1 with a target of 1000 give 750 and 250. The tiny addend keeps
                // the division defined when all areas are zero; the share is then 0 and the next
                // line raises it to 1.
                const float share = data[j]->GetSurfaceArea(l, true) / (S + 1.1754944e-38f) * static_cast<float>(target);
                // Clamped in double because a float cannot hold 2147483647 exactly, and an
                // out-of-range value must not reach the cast. The lower bound gives even a tiny
                // element one face, so the targets can add up to more than the requested number;
                // `total` is therefore summed from the final values.
                const double v = std::clamp(std::trunc(static_cast<double>(share)), 1.0, 2147483647.0);
                targets[offsets[j] + l] = static_cast<int>(v);
                total += targets[offsets[j] + l];
            }
    }
    {
        // The log shows how the target was shared (run-wide element order).
        std::string line = "Face targets of " + std::to_string(E) + " elements (target " + std::to_string(target) +
                           (distribute ? ", shared by area" : ", each") + ", total " + std::to_string(total) + "):";
        for (int e = 0; e < E; ++e)
            line += " " + std::to_string(targets[e]);
        LogMessage((line + "\n").c_str());
    }

    // 8-9. Engine settings per element.
    std::string journalFolder;
    bool journalOn = false;
    if (engine == 0 && getBool(kVerrixDoWriteJournalFile))
        JournalFolder(journalFolder, journalOn);
    for (int j = 0; j < D; ++j) {
        RetopologyComponentData* d = data[j];
        for (int l = 0; l < d->GetElementCount(); ++l) {
            const int et = targets[offsets[j] + l];
            switch (engine) {
            case 0:
                d->SetVerrixParameters(et, ClampInt(pb->GetInt(kVerrixQuadTolerance, t), 0, 100),
                                       ClampInt(pb->GetInt(kVerrixSubdivisionFactor, t), 1, 2147483647),
                                       ClampFloat(pb->GetFloat(kVerrixRegularize, t), 0.0f, 1.0f),
                                       ClampFloat(pb->GetFloat(kVerrixAdaptivity, t), 0.0f, 1.0f),
                                       ClampFloat(pb->GetFloat(kVerrixAnisotropy, t), 0.0f, 1.0f), journalOn,
                                       journalFolder, l);
                break;
            case 1:
                d->SetOstaraParameters(et, getBool(kOstaraDoPureQuadMesh),
                                       getBool(kOstaraUseExtrinsicSmoothness),
                                       getBool(kOstaraAlignToBoundaries), getBool(kOstaraUseSharpCreases),
                                       ClampFloat(pb->GetFloat(kOstaraSharpCreasesAngle, t), 0.0f, 180.0f),
                                       ClampInt(pb->GetInt(kOstaraSmoothingIterations, t), 0, 2147483647),
                                       getBool(kOstaraDoDeterministic), l);
                break;
            case 2:
                d->SetVelundParameters(et, getBool(kVelundUseSharpEdges), getBool(kVelundAlignToBoundaries),
                                       getBool(kVelundUseAdaptive), l);
                break;
            case 4: d->SetPreprocessOnlyParameters(et, l); break;
            // Engine 5 has no settings per element; its voxel size goes straight to the remesh
            // stage.
            default: break;
            }
        }
    }
    // Engines 1 and 2 bring their own crease setting, put into entry 6 so that the remesh keeps
    // the edges their mapping is to follow. Engine 2 has no angle parameter here and uses 30
    // degrees. Engine 4 consists of the preprocessing alone, so its three switches are forced on
    // whatever the panel says.
    if (engine == 1) {
        remeshFlags[6] = getBool(kOstaraUseSharpCreases);
        angle = ClampFloat(pb->GetFloat(kOstaraSharpCreasesAngle, t), 0.0f, 180.0f);
    } else if (engine == 2) {
        remeshFlags[6] = getBool(kVelundUseSharpEdges);
        angle = 30.0f;
    } else if (engine == 4) {
        remeshOn = propagate = force = true;
    }

    // 10. Volume and colour settings.
    const float voxelSize = ClampFloat(pb->GetFloat(kVoxelSize, t), 0.0f, 10000000.0f);
    const bool transferColors = getBool(kTransferVertexColors);

    // 11. Progress shares.
    Tab<float> remeshShares, retopoShares;
    remeshShares.SetCount(E);
    retopoShares.SetCount(E);
    float stageBase = 0.0f;
    for (int e = 0; e < E; ++e) {
        // An element's part of the 100 percent, by its target. With the remesh on, a sixth of it
        // belongs to that stage: 250 of 1000 faces is 25 percent, about 4.17 for the remesh and
        // 20.83 for the map. The sum of the remesh parts is where the second stage's progress
        // begins.
        const float y = static_cast<float>(targets[e]) / static_cast<float>(total) * 100.0f;
        remeshShares[e] = remeshOn ? y * (1.0f / 6.0f) : 0.0f;
        retopoShares[e] = y - remeshShares[e];
        stageBase += remeshShares[e];
    }

    // 12. The remesh stage's channel and angle.
    const int remeshChannel = remeshFlags[2] ? mapChannelParam : -1;
    const float remeshAngle = remeshFlags[6] ? angle : 180.0f;

    // 13. The remesh stage.
    RetopologyComponentRollout* panel = modifier->GetRollout();
    BitArray failed;
    bool cancelled = !RemeshElements(data, targets, remeshShares, offsets, remeshOn, remeshFlags, remeshAngle,
                                     remeshChannel, propagate, force, regularity, threshold, useFaceCountOnRefine,
                                     0.0f, failed, engine, voxelSize, panel);

    // 14. The retopology stage. A volume remesh that failed says why.
    std::wstring statusMessage;
    // Built before the failure bits are used again, as the only explanation a failed volume remesh
    // gets in the final prompt.
    if (!cancelled && engine == 5 && failed.NumberSet() > 0)
        statusMessage = Format(223, static_cast<double>(voxelSize));
    int memoryMiB = 0;
    if (!cancelled && engine >= 0 && engine <= 2) {
        // Elements run one at a time unless the user asked for more. Then it is half the hardware
        // threads less one, at least 1: 16 threads give 7, and an unknown count of 0 gives 1.
        int concurrency = 1;
        if (getBool(kVerrixDoParallelizeElements))
            concurrency = std::max(static_cast<int>(HardwareThreads() / 2) - 1, 1);
        // Verrix's map depends on the remesh it is given: a failed map gets the element remeshed at another
        // density (from this thread, between polls) and another try.
        std::vector<RetopologyComponentData*> remeshedAgain;
        RemeshAgain remeshAgain;
        // Left empty for the other engines and when remeshing is off. The retry functions test for
        // that, so an empty callback switches off both kinds of repeated map.
        if (engine == 0 && remeshOn)
            remeshAgain = [&](RetopologyComponentData& d, int l, int number, int attempt) {
                // Listed once per data even when several of its elements are remeshed again, so
                // the merge after the stage runs once for each.
                if (std::find(remeshedAgain.begin(), remeshedAgain.end(), &d) == remeshedAgain.end())
                    remeshedAgain.push_back(&d);
                // Repeats the first stage's request with nothing but the density changed; attempt
                // 0 gives density 1 and so the first remesh again. Any status other than 0 counts
                // as no new remesh, so the caller does not start another map.
                return d.UpdateRemeshedMesh(remeshFlags, l, targets[number], engine, voxelSize, remeshAngle,
                                            remeshChannel, propagate, force, regularity, threshold,
                                            useFaceCountOnRefine, false, true, RetryDensity(attempt)) == 0;
            };
        // A false return means cancelled. The merge below runs in that case too, because elements
        // may already have been given other remeshes by then.
        cancelled = !RetopologizeElements(failed, statusMessage, memoryMiB, data, targets, retopoShares, offsets,
                                          retopoFlags, mapChannelParam, stageBase, engine, concurrency, panel,
                                          remeshAgain);
        // The whole remeshed mesh shows the remeshes the elements ran on.
        for (RetopologyComponentData* d : remeshedAgain)
            MergeRemeshedElements(*d);
    }

    // 15. Seconds.
    computeTime = static_cast<int>(std::trunc(RTK::seconds_now() - start));

    // Leaves before any result is copied or merged into the retopologized level. Dependents are
    // still notified, since the remeshed level may have changed.
    if (cancelled) {
        ShowPrompt(Format(209));
        SendAnalytics(data, engine, target, 0, true, statusMessage, computeTime, 0);
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE, true);
        return true;
    }

    // 16. A completed run.
    const int F = failed.NumberSet();
    nElementsSucceeded = E - F;
    std::wstring status = Format(engine == 4 ? 219 : 210, computeTime);
    if (F > 0)
        status += Format(211, F, E);
    if (!statusMessage.empty())
        status += Format(212, statusMessage.c_str());
    ShowPrompt(status);

    for (int j = 0; j < D; ++j) {
        RetopologyComponentData* d = data[j];
        const int count = d->GetElementCount();
        if (engine == 4 || engine == 5) {
            // Both stop at the remeshed level, which this run's output shows: a failed element keeps no
            // result of an earlier run (it shows its input).
            d->ResetMeshes(2, false, 3);
            bool any = false;
            for (int l = 0; l < count; ++l)
                if (!failed[offsets[j] + l])
                    d->CopyRemeshedToRetopologized(l);
            // Looks for the meshes themselves and not at the copies' return values, because
            // copying an element without a remeshed mesh also reports success.
            for (int l = 0; l < count && !any; ++l)
                any = d->GetElementMesh(2, l, false) != nullptr;
            // The whole retopologized mesh is the merge of the copies (the preprocessed meshes).
            if (any)
                d->MergeElementMeshes(2, true);
            else
                d->ResetMeshes(2, false, 3);
        } else if (engine <= 2) {
            d->ResetMeshes(2, false, 3);
            bool anySucceeded = false;
            for (int l = 0; l < count; ++l) {
                // A failed element is only marked not valid and gets no result; the others go on.
                // The whole mesh is merged below as soon as one element succeeded.
                if (failed[offsets[j] + l]) {
                    d->SetRetopologyValid(false, l);
                    continue;
                }
                // The order matters: smoothing and attribute transfer work on the mesh this call
                // puts in place. The transfer comes last, so the groups it takes from the source
                // are the ones that remain.
                d->CopyRetopologyResult(l);
                d->AutoSmoothRetopologizedMesh(retopoFlags, mapChannelParam, l);
                // The second argument is the general transfer switch, so only engine 0's results
                // take attributes from the source. With it off the call leaves the mesh as it is.
                d->UpdateRetopologizedMeshAttributes(l, engine == 0, remeshOn, retopoFlags[2], remeshChannel,
                                                     transferColors);
                d->SetRetopologyValid(true, l);
                anySucceeded = true;
            }
            if (anySucceeded) {
                // The transfer above also gives the remeshed elements their colours, so their
                // merged mesh has to be built again to show them.
                if (engine == 0 && remeshOn && transferColors)
                    d->MergeElementMeshes(1, true);
                d->MergeElementMeshes(2, true);
            }
        }
    }
    callerFailed = failed;
    SendAnalytics(data, engine, target, nElementsSucceeded, false, statusMessage, computeTime, memoryMiB);
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE, true);
    if (completed)
        *completed = true;
    return false;
}

// ---- the remesh stage -------------------------------------------------------------------------------------

void ComputeRetopologyHelper::MergeRemeshedElements(RetopologyComponentData& d)
{
    // One remaining element mesh is enough for a merge. With none left the level is reset, so the
    // whole mesh of an earlier remesh does not stay behind.
    bool any = false;
    for (int l = 0; l < d.GetElementCount() && !any; ++l)
        any = d.GetElementMesh(1, l, false) != nullptr;
    if (any)
        d.MergeElementMeshes(1, true);
    else
        d.ResetMeshes(1, false, 3);
}

bool ComputeRetopologyHelper::RemeshElements(RetopologyDataList& data, const Tab<int>& targets,
                                             const Tab<float>& shares, const Tab<int>& offsets, bool remeshOn,
                                             const bool* flags, float angleDegrees, int mapChannel, bool propagate,
                                             bool force, float regularity, float threshold,
                                             bool useFaceCountOnRefine, float progress, BitArray& failed,
                                             int engineType, float voxelSize, RetopologyComponentRollout* panel)
{
    const int D = data.Count();
    const int E = offsets[D];
    failed.SetSize(E);
    failed.ClearAll();
    // Without a remesh the level is emptied, so that the next stage works on the inputs and not on
    // remeshes of an earlier run. Engine 5 goes on regardless of the switch, because the volume
    // remesh is its whole job.
    if (!remeshOn && engineType != 5) {
        for (int j = 0; j < D; ++j) {
            data[j]->ResetMeshes(1, false, 3);
            for (int l = 0; l < data[j]->GetElementCount(); ++l)
                progress += shares[offsets[j] + l];
        }
        if (panel)
            panel->SetProgress(ProgressPercent(progress));
        return true;
    }
    BitArray changed(D);
    int remeshed = 0;
    bool cancelled = false;
    for (int j = 0; j < D && !cancelled; ++j) {
        RetopologyComponentData* d = data[j];
        for (int l = 0; l < d->GetElementCount() && !cancelled; ++l) {
            const int number = offsets[j] + l;
            // Noted before the update, which may replace or drop the mesh; the cases below need to
            // know what was there.
            const bool had = d->GetElementMesh(1, l, false) != nullptr;
            const int status = d->UpdateRemeshedMesh(flags, l, targets[number], engineType, voxelSize, angleDegrees,
                                                     mapChannel, propagate, force, regularity, threshold,
                                                     useFaceCountOnRefine, false, true);
            switch (status) {
            case 0:
                changed.Set(j);
                ++remeshed;
                failed.Clear(number);
                break;
            case 1:
                // Nothing to do counts as remeshed when the earlier mesh still serves or the
                // element has no input. Otherwise the element is not marked failed but is missing
                // from the count, so the prompt lists it among those not remeshed.
                if (had || !d->GetElementMesh(0, l, false)) {
                    ++remeshed;
                    failed.Clear(number);
                }
                break;
            case 2:
                // A failed update drops the mesh the element had, so the merged mesh is out of
                // date and must be built again.
                if (had)
                    changed.Set(j);
                failed.Set(number);
                break;
            default:
                failed.Set(number);
                // Any other status is taken as a cancel by the user. The flag ends both loops, and
                // elements not reached keep their meshes and clear failure bits.
                cancelled = true;
                break;
            }
            progress += shares[number];
            if (panel)
                panel->SetProgress(ProgressPercent(progress));
        }
    }
    std::wstring text = cancelled ? Format(215) : Format(216);
    if (!cancelled && remeshed != E)
        text += Format(217, E - remeshed, E);
    ShowPrompt(text);
    // Merging waits until the loops are over, so each changed data is merged once and not after
    // every element. It also happens after a cancel, for the elements remeshed before it.
    for (int j = 0; j < D; ++j)
        if (changed[j])
            MergeRemeshedElements(*data[j]);
    return !cancelled;
}

// ---- the retopology stage ---------------------------------------------------------------------------------

Tab<int> ComputeRetopologyHelper::StartOrder(const std::vector<long long>& keys, int concurrency)
{
    const int E = static_cast<int>(keys.size());
    Tab<int> order;
    order.SetCount(E);
    // With several slots the elements with the smallest keys start first: keys 900, 100, 500 give
    // the order 1, 2, 0. With one slot or one element the run order stays, so the prompt's element
    // numbers go up in sequence.
    if (std::min(E, concurrency) > 1) {
        std::multimap<long long, int> byKey;
        for (int e = 0; e < E; ++e)
            byKey.emplace(keys[static_cast<std::size_t>(e)], e); // equal keys keep insertion (run) order
        int i = 0;
        for (const auto& [key, e] : byKey)
            order[i++] = e;
    } else {
        for (int e = 0; e < E; ++e)
            order[e] = e;
    }
    return order;
}

float ComputeRetopologyHelper::RetryDensity(int attempt)
{
    // Far from the first density on either side: near densities often fail alike (a blob's map failed at
    // every density from 0.67 to 1.5 times its own, the candle stand's at 0.67 and 0.8). The coarser try
    // first, as it costs less.
    static constexpr float kDensities[kMapRetries] = {0.5f, 2.0f};
    // The first retry uses 0.5 and the second 2.0. Any other attempt gives 1, which MapOnceMore
    // uses with attempt 0 to get the first remesh back.
    return attempt >= 1 && attempt <= kMapRetries ? kDensities[attempt - 1] : 1.0f;
}

bool ComputeRetopologyHelper::IsDensityDependentMapError(int errorCode)
{
    // Only these two errors are worth a remesh at another density; for others the failure stands
    // at once.
    return errorCode == RTK::ErrorCode::EngineError || errorCode == RTK::ErrorCode::EngineQpIterationLimit;
}

namespace {

// After element `number`'s map failed with `errorCode`: true when it got another remesh and is to run again
// (one more of its tries used), false when the failure stands.
bool RetryMap(RetopologyComponentData& d, int element, int number, int errorCode, int& tries,
              const ComputeRetopologyHelper::RemeshAgain& remeshAgain)
{
    if (!remeshAgain || !ComputeRetopologyHelper::IsDensityDependentMapError(errorCode) ||
        tries >= ComputeRetopologyHelper::kMapRetries)
        return false;
    // Counted before the remesh, so the try is used up even if no new remesh comes of it. The log
    // counts the first map as well: the first retry reads as try 2 of 3.
    ++tries;
    const float density = ComputeRetopologyHelper::RetryDensity(tries);
    char line[160];
    std::snprintf(line, sizeof(line), "Element %d: the map failed (error %d); remeshing at %.2f times the density, try %d of %d\n",
                  number + 1, errorCode, static_cast<double>(density), tries + 1, ComputeRetopologyHelper::kMapRetries + 1);
    LogMessage(line);
    return remeshAgain(d, element, number, tries);
}

// Element `element`'s current map: how far it lies from the element's input at most, and its faces (both 0
// without a map or an input).
struct MapMeasure {
    float distance = 0.0f;
    int faces = 0;
};

MapMeasure MeasureMap(const RetopologyComponentData& d, int element)
{
    const RTK::RetopologyEditor* editor = d.GetRetopologyEditor(element);
    const MNMesh* input = d.GetElementMesh(0, element, false);
    if (!editor || !input)
        return {};
    // The editor's result is copied into a mesh of the host's type, which the distance function
    // needs. It must be measured before the next remesh, as a new map takes the place of this one.
    MNMesh map;
    RemeshHelpers::CopyMesh(map, editor->retopology_mesh());
    return {RetopologyHelpers::SurfaceDistance(map, *input), map.FNum()};
}

// The second map of an element whose remesh follows close hard-edge lines: how its map lies on the input
// depends on the remesh's density in no way that can be told beforehand, so such an element is mapped once
// more on a coarser remesh (the first retry's density). It keeps the coarser map when that lies closer to
// its input and its face count is no farther from the element's `target` than the first map's.
// `state` is 0 before the first map ends, 1 while the coarser map runs, 2 when settled. After a map of
// element `number` ended (`succeeded` or failed): true when the element got another remesh and is to run
// again.
bool MapOnceMore(RetopologyComponentData& d, int element, int number, int target, bool succeeded, char& state,
                 MapMeasure& first, const ComputeRetopologyHelper::RemeshAgain& remeshAgain)
{
    // A first map that failed leaves the state at 0 and returns false, so the caller can hand the
    // element to RetryMap. An element whose remesh does not follow close lines is left alone in
    // the same way.
    if (!remeshAgain || state == 2 || (state == 0 && (!succeeded || !d.RemeshFollowsCloseLines(element))))
        return false;
    char line[200];
    if (state == 0) {
        first = MeasureMap(d, element);
        // Set before the remesh is tried. If that remesh fails, control drops to the end of the
        // function, which asks for the first density again.
        state = 1;
        std::snprintf(line, sizeof(line), "Element %d: its remesh follows close hard-edge lines; mapping it again at %.2f times the density (the first map: %d faces, %g from the input)\n",
                      number + 1, static_cast<double>(ComputeRetopologyHelper::RetryDensity(1)), first.faces,
                      static_cast<double>(first.distance));
        LogMessage(line);
        if (remeshAgain(d, element, number, 1))
            return true;
    } else if (succeeded) {
        const MapMeasure second = MeasureMap(d, element);
        // Both conditions must hold, and an equal distance favours the first map. With a target of
        // 2000, a first map of 2100 faces at 0.5 loses to one of 1950 faces at 0.3: it is closer,
        // and 50 off the target against 100.
        const bool kept = second.distance < first.distance &&
                          std::abs(second.faces - target) <= std::abs(first.faces - target);
        std::snprintf(line, sizeof(line), "Element %d: the coarser map: %d faces, %g from the input; %s\n", number + 1,
                      second.faces, static_cast<double>(second.distance), kept ? "it is kept" : "back to the first");
        LogMessage(line);
        if (kept) {
            state = 2;
            return false;
        }
    }
    // Back to the first remesh, whose map succeeded (the map is deterministic).
    state = 2;
    return remeshAgain(d, element, number, 0);
}

} // namespace

bool ComputeRetopologyHelper::RetopologizeElements(BitArray& failed, std::wstring& statusMessage, int& memoryMiB,
                                                   RetopologyDataList& data, const Tab<int>& targets,
                                                   const Tab<float>& shares, const Tab<int>& offsets,
                                                   const bool* flags, int mapChannel, float progressBase,
                                                   int engineType, int concurrency, RetopologyComponentRollout* panel,
                                                   const RemeshAgain& remeshAgain)
{
    (void)engineType;
    // Works in passes until no slot is left: start what is listed, poll each slot, refill or
    // remove the free ones, then update progress and prompt and look for a cancel. Retries and
    // refills found in one pass are started at the beginning of the next.
    memoryMiB = 0;
    ShowPrompt(Format(201));
    ZendaSDK::Util::IBailOutBusyProcessManager& bail = ZendaSDK::Util::GetBailOutManager();
    bail.StartBailOutProcess();

    // Flat element tables and the start order.
    const int D = data.Count();
    const int E = offsets[D];
    std::vector<RetopologyComponentData*> owner(static_cast<std::size_t>(E));
    std::vector<int> index(static_cast<std::size_t>(E));
    std::vector<long long> keys(static_cast<std::size_t>(E));
    for (int j = 0; j < D; ++j)
        for (int l = 0; l < data[j]->GetElementCount(); ++l) {
            const int e = offsets[j] + l;
            owner[static_cast<std::size_t>(e)] = data[j];
            index[static_cast<std::size_t>(e)] = l;
            // The map runs on the remeshed mesh when there is one and on the input otherwise, so
            // the size estimate looks at the same mesh.
            const MNMesh* m = data[j]->GetElementMesh(1, l, false);
            if (!m)
                m = data[j]->GetElementMesh(0, l, false);
            const long long faces = m ? m->FNum() : 0;
            // The mean of the faces going in and the faces wanted serves as the estimate of the
            // work: 6000 and 2000 give 4000. The sum is formed in long long and cannot overflow.
            keys[static_cast<std::size_t>(e)] = (faces + targets[e]) / 2;
        }
    // There are no more slots than elements. Without elements this is 0, and the loop below is
    // skipped.
    const int c = std::min(E, std::max(concurrency, 1));
    const Tab<int> order = StartOrder(keys, c);

    // Slots, pending queue (reversed, taken from the end) and records.
    std::vector<int> slotElement(static_cast<std::size_t>(c)), slotRecord(static_cast<std::size_t>(c)), startList;
    // The record is tied to a slot through slotRecord and not by position, because removing a slot
    // shifts the later ones while their jobs go on writing to the same records.
    std::vector<std::shared_ptr<JobRecord>> records;
    std::vector<float> shownProgress(static_cast<std::size_t>(c), 0.0f);
    std::vector<int> shownJob(static_cast<std::size_t>(c), 5);
    // Per slot: the share of its element's progress shown before a retry (the new try's own progress only
    // counts above it), and whether the slot's next start is a retry of the element it holds.
    std::vector<double> shownFloor(static_cast<std::size_t>(c), 0.0);
    std::vector<char> retrying(static_cast<std::size_t>(c), 0);
    std::vector<int> tries(static_cast<std::size_t>(E), 0);
    std::vector<char> secondMap(static_cast<std::size_t>(E), 0);
    std::vector<MapMeasure> firstMap(static_cast<std::size_t>(E));
    for (int s = 0; s < c; ++s) {
        slotElement[static_cast<std::size_t>(s)] = order[s];
        slotRecord[static_cast<std::size_t>(s)] = s;
        startList.push_back(s);
        records.push_back(std::make_shared<JobRecord>());
    }
    std::vector<int> pending;
    for (int i = E - 1; i >= c; --i)
        pending.push_back(order[i]);

    const std::uint64_t startCharge = CommitCharge();
    std::uint64_t peakCharge = startCharge;
    statusMessage.clear();
    // The failure bits of the remesh stage are dropped here; from now on an element's map alone
    // decides whether it failed.
    failed.SetSize(E);
    failed.ClearAll();

    double finishedTotal = 0.0;
    int shownValue = -1;
    bool cancelled = false;
    int running = 0;
    std::wstring lastPrompt;
    while (!slotElement.empty()) {
        // Start.
        for (int s : startList) {
            const std::size_t si = static_cast<std::size_t>(s);
            const int e = slotElement[si];
            std::shared_ptr<JobRecord>& record = records[static_cast<std::size_t>(slotRecord[si])];
            // Must come before the job starts: a reset after it could wipe out the first report of
            // the new job.
            record->Reset();
            shownProgress[si] = 0.0f;
            shownJob[si] = 5;
            // A new element starts from zero, while a retry keeps the progress already shown for
            // it. The mark is then cleared, so the slot's next element is not taken for a retry.
            if (!retrying[si])
                shownFloor[si] = 0.0;
            retrying[si] = 0;
            // The callback holds the record weakly, so a report that arrives after this function
            // has returned finds nothing to write to and is dropped.
            std::weak_ptr<JobRecord> weak = record;
            RTK::RetopologyEditor::JobInfoCallback callback = [weak](RTK::RetopologyEditor::JobInfo info) {
                if (std::shared_ptr<JobRecord> r = weak.lock()) {
                    std::lock_guard<std::mutex> guard(r->lock);
                    r->job = info.job;
                    r->status = info.job_name ? info.job_name : "";
                    r->kind = info.report_type;
                    r->progress = info.progress;
                    r->errorKind = info.outcome.code;
                    r->errorCode = info.outcome.error;
                    r->message = info.outcome.message;
                }
            };
            owner[static_cast<std::size_t>(e)]->StartRetopology(callback, flags, mapChannel,
                                                                index[static_cast<std::size_t>(e)]);
        }
        startList.clear();

        // Poll.
        const int firstElement = slotElement[0];
        // Kept for the status text, because the refill may hand slot 0 to another element or
        // remove it before the text is made.
        JobSnapshot firstSnapshot;
        double runningSum = 0.0;
        running = 0;
        for (std::size_t s = 0; s < slotElement.size(); ++s) {
            const int e = slotElement[s];
            RetopologyComponentData* d = owner[static_cast<std::size_t>(e)];
            const int l = index[static_cast<std::size_t>(e)];
            // Called before the record is read, so any report it brings about counts in the same
            // pass.
            d->UpdateRetopologyJobs(l);
            JobSnapshot r = Read(*records[static_cast<std::size_t>(slotRecord[s])]);
            if (s == 0)
                firstSnapshot = r;
            bool done = false;
            const std::size_t ei = static_cast<std::size_t>(e);
            // Kind 1 is an ordinary report, and job 4 is the last one, so the two together mean
            // the element is through. Kind 2 is a failure in whichever job it came.
            const bool finished = r.kind == 1 && r.job == 4;
            bool again = false;
            if (finished || r.kind == 2) {
                // The second map for close lines is considered only while no retry has been used.
                // An element that already had to change its density after a failure keeps the
                // first map that succeeds.
                again = tries[ei] == 0 &&
                        MapOnceMore(*d, l, e, targets[e], finished, secondMap[ei], firstMap[ei], remeshAgain);
                if (!again && r.kind == 2)
                    again = RetryMap(*d, l, e, r.error.code, tries[ei], remeshAgain);
            }
            if (again) {
                // Run again in this slot; its progress so far stays on the bar.
                if (shownJob[s] != 5)
                    shownFloor[s] = std::max(shownFloor[s], (shownJob[s] + shownProgress[s]) / 5.0);
                // The floor was just raised to the progress last shown: a try that ended in job 2
                // at one half leaves (2 + 0.5) / 5 = 0.5. The new try moves the bar only once it
                // gets past that.
                retrying[s] = 1;
                startList.push_back(static_cast<int>(s));
                runningSum += shownFloor[s] * shares[e];
                ++running;
            } else if (finished) {
                done = true;
            } else if (r.kind == 2) {
                // Each failure overwrites the text, so the final prompt explains the latest one,
                // while the failure bits keep them all.
                statusMessage = Widen(GetRetopologyErrorMessage(r.error));
                failed.Set(e);
                done = true;
            } else if (r.kind == 1 || d->IsRetopologyJobRunning(l)) {
                double fraction = 0.0;
                if (r.job != 5) {
                    const float p = static_cast<float>(std::clamp(r.progress, 0.0, 1.0));
                    // Within one job the shown progress only rises, so a late or smaller report
                    // does not pull it back. A change of job takes the new value as it is, because
                    // the job number carries the progress made before.
                    if (p > shownProgress[s] || r.job != shownJob[s]) {
                        shownProgress[s] = p;
                        shownJob[s] = r.job;
                    }
                    fraction = (shownJob[s] + shownProgress[s]) / 5.0;
                }
                runningSum += std::max(fraction, shownFloor[s]) * shares[e];
                ++running;
            } else {
                // The job is no longer running and left no final report. The data's own validity
                // flag then decides whether the element counts as failed.
                done = true;
                if (!d->IsRetopologyValid(l))
                    failed.Set(e);
            }
            if (done) {
                // -1 marks the slot as free for the refill below. The element's whole share is
                // credited even after a failure, so the bar can still reach its end.
                slotElement[s] = -1;
                finishedTotal += shares[e];
            }
        }

        const float firstShown = shownProgress[0];

        // Refill from the last slot to the first.
        for (int s = static_cast<int>(slotElement.size()) - 1; s >= 0; --s) {
            // Going from the last slot down, a removal shifts only slots already dealt with, so
            // none is skipped.
            const std::size_t si = static_cast<std::size_t>(s);
            if (slotElement[si] != -1)
                continue;
            if (!pending.empty()) {
                slotElement[si] = pending.back();
                pending.pop_back();
                startList.push_back(s);
            } else {
                // The per-slot lists must lose the same entry together, or a slot would be matched
                // with another's progress, retry mark or record.
                slotElement.erase(slotElement.begin() + s);
                slotRecord.erase(slotRecord.begin() + s);
                shownProgress.erase(shownProgress.begin() + s);
                shownJob.erase(shownJob.begin() + s);
                shownFloor.erase(shownFloor.begin() + s);
                retrying.erase(retrying.begin() + s);
                // Start entries are slot positions, so those above the removed slot move down by
                // one. With slot 0 removed, an entry for slot 2 becomes 1.
                for (int& entry : startList)
                    if (entry > s)
                        --entry;
            }
        }

        // Progress: never back.
        const int v = ProgressPercent(progressBase + finishedTotal + runningSum);
        // Shown only when it grows, starting from -1 so that 0 is shown as well. Rounding or a
        // restarted job therefore cannot move the bar backwards.
        if (v > shownValue) {
            shownValue = v;
            if (panel)
                panel->SetProgress(v);
        }

        // Status text.
        std::wstring text;
        // With one slot the prompt names the element, its node and its job, using the values saved
        // before the refill. With more it gives only counts.
        if (concurrency < 2) {
            RetopologyComponentData* d = owner[static_cast<std::size_t>(firstElement)];
            const int l = index[static_cast<std::size_t>(firstElement)];
            const wchar_t* nodeName = d->GetNode() ? d->GetNode()->GetName() : L"";
            const std::wstring name = nodeName;
            if (failed[firstElement]) {
                text = Format(204, l + 1, d->GetElementCount(), name.c_str()) + Format(205, statusMessage.c_str());
            } else {
                const std::wstring jobText = Widen(firstSnapshot.status);
                text = Format(202, l + 1, d->GetElementCount(), name.c_str(), jobText.c_str(),
                              static_cast<int>(firstShown * 100.0f)) +
                       Format(203);
            }
        } else {
            const int nFailed = failed.NumberSet();
            const int nPending = static_cast<int>(pending.size());
            const int nRunning = static_cast<int>(slotElement.size());
            // The elements done without failure are what remains: of 10 with 1 failed, 3 running
            // and 4 pending, 2 are done. A slot refilled in this pass already counts as running.
            text = Format(206) + Format(207, E - nFailed - nRunning - nPending, nFailed, nRunning, nPending, std::max(shownValue, 0)) +
                   Format(208);
        }
        // The loop comes round many times a second, so the prompt is replaced only when its text
        // differs.
        if (text != lastPrompt) {
            ShowPrompt(text);
            lastPrompt = text;
        }

        // Sampled once per pass, so a short peak between two passes can be missed.
        peakCharge = std::max(peakCharge, CommitCharge());

        if (bail.ShouldBail()) {
            cancelled = true;
            // The running elements; a slot refilled in this pass has not started its element yet.
            for (std::size_t s = 0; s < slotElement.size(); ++s) {
                const int e = slotElement[s];
                if (e >= 0 && std::find(startList.begin(), startList.end(), static_cast<int>(s)) == startList.end())
                    owner[static_cast<std::size_t>(e)]->AbortRetopology(index[static_cast<std::size_t>(e)]);
            }
        }
        // Waits 25 ms between passes so that polling does not take up a processor. A cancelled run
        // waits once more after its aborts and then leaves by the break, so that EndBailOutProcess
        // is still reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (cancelled)
            break;
    }
    bail.EndBailOutProcess();
    // The growth over the level at the start, in whole MiB. The peak begins at the start value and
    // only rises, so the unsigned difference cannot wrap around.
    memoryMiB = static_cast<int>((peakCharge - startCharge) >> 20);
    return !cancelled;
}
