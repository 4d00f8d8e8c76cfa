// The compute driver of the Retopology modifier: one run over every element of every node the modifier is
// applied to, from the parameter block to the elements' output meshes, with the remesh stage and the
// retopology stage (a bounded number of element editors at a time, polled on the calling thread).
#pragma once

#include "RetopologyComponent.h"

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/Tab.h>

#include <functional>
#include <string>

class RetopologyComponentRollout;

class ComputeRetopologyHelper final : public ReferenceTarget {
public:
    ~ComputeRetopologyHelper() override = default;
    void DeleteThis() override { delete this; }
    void GetClassName(WStr& s, bool localized = false) const override;
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return COMPUTE_RETOPOLOGY_HELPER_CLASS_ID; }
    ReferenceTarget* Clone(RemapDir& remap) override;

    // One run. True when the user cancelled it; false when it ran to its end (whatever each element's
    // outcome) and when the block's engine type is not one of 0, 1, 2, 4, 5. `completed` (optional) tells
    // the two false cases apart: true only for a run that went to its end. After a completed run the
    // caller's failed set holds the run's failed elements by run-wide number.
    bool ComputeRetopology(int& nElementsSucceeded, int& nElementsTot, int& computeTime, RetopologyDataList& data,
                           RetopologyComponent* modifier, BitArray& failed, bool* completed = nullptr);

    // The remesh stage: every element through its remesh route. False when the user cancelled.
    bool RemeshElements(RetopologyDataList& data, const Tab<int>& targets, const Tab<float>& shares,
                        const Tab<int>& offsets, bool remeshOn, const bool* flags, float angleDegrees, int mapChannel,
                        bool propagate, bool force, float regularity, float threshold, bool useFaceCountOnRefine,
                        float progress, BitArray& failed, int engineType, float voxelSize,
                        RetopologyComponentRollout* panel);

    // Remeshes an element once more before another try of its map: the element's data, its index there, its
    // run-wide number and the try (1 for the first retry). True when a new remeshed mesh is in place.
    using RemeshAgain = std::function<bool(RetopologyComponentData& data, int element, int number, int attempt)>;

    // The retopology stage: every element on its editor, at most `concurrency` at a time, smaller elements
    // first when several run. False when the user cancelled. `memoryMiB` receives the growth of the process's
    // anonymous resident memory over the stage. With `remeshAgain`, an element whose map fails with an error
    // that depends on the remesh's density (IsDensityDependentMapError) is remeshed again and run again in its
    // slot, at most kMapRetries times; the progress of the element does not fall back meanwhile, and the last
    // failure is the one reported. With `remeshAgain` too, an element whose first map succeeded on a remesh
    // made finer for close hard-edge lines (RemeshFollowsCloseLines) is mapped once more on a remesh at the
    // first retry's density, and keeps that map only when it lies closer to the element's input
    // (RetopologyHelpers::SurfaceDistance) with a face count no farther from the element's target; otherwise
    // it is remeshed at its own density (try 0) and mapped again. A failed coarser map goes back the same way.
    bool RetopologizeElements(BitArray& failed, std::wstring& statusMessage, int& memoryMiB, RetopologyDataList& data,
                              const Tab<int>& targets, const Tab<float>& shares, const Tab<int>& offsets,
                              const bool* flags, int mapChannel, float progressBase, int engineType, int concurrency,
                              RetopologyComponentRollout* panel, const RemeshAgain& remeshAgain = {});

    // The retries a map failing with a density-dependent error gets, and the remesh density of each (1 for
    // the first retry), relative to the stage's own remesh.
    static constexpr int kMapRetries = 2;
    static float RetryDensity(int attempt);
    // Verrix's map errors that a remesh at another density may clear: an engine code without a row of its own
    // (among them code 1, the map's rounding) and code 10 (a quadratic program out of iterations).
    static bool IsDensityDependentMapError(int errorCode);

    // The element meshes of the remeshed level merged into the whole remeshed mesh (none left: no whole mesh).
    static void MergeRemeshedElements(RetopologyComponentData& d);

    // The order in which a stage with `concurrency` slots starts the elements with these keys: ascending key,
    // equal keys in run order, when more than one slot runs; the run order otherwise.
    static Tab<int> StartOrder(const std::vector<long long>& keys, int concurrency);

    // The usage payload of one run.
    static void SendAnalytics(const RetopologyDataList& data, int engineType, int target, int succeeded, bool cancelled,
                              const std::wstring& statusMessage, int seconds, int memoryMiB);
};
