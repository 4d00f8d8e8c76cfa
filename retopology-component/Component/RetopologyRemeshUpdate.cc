// The remesh stage of one element: keeps the element's remesh interface fed with its input and sharp
// edges, collects the constrained edges, picks the route and runs it into the element's remeshed mesh.
#include "RetopologyComponentData.h"

#include "RemeshHelpers.h"
#include "RemeshInterface.h"
#include "RemeshParameters.h"
#include "RetopologyParallel.h"
#include "RetopologyStrings.h"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cwchar>
#include <memory>
#include <string>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMaxAngle = 3.1415927f;
constexpr float kAngleEpsilon = 1.1920929e-7f;
constexpr DWORD kSharpEdgeFlag = 0x10000;
constexpr int kVolumeEngine = 5;

// The route's text on the host's prompt line while it runs; popped when the object goes.
class RoutePrompt {
public:
    explicit RoutePrompt(bool show) : mShow(show)
    {
        if (mShow)
            GetCOREInterface()->PushPrompt(L"");
    }
    ~RoutePrompt()
    {
        if (mShow)
            GetCOREInterface()->PopPrompt();
    }
    RoutePrompt(const RoutePrompt&) = delete;
    RoutePrompt& operator=(const RoutePrompt&) = delete;

    template <class... Args>
    void Show(int id, Args... args)
    {
        if (!mShow)
            return;
        const wchar_t* format = GetString(id);
        if (!format)
            return;
        // The table's text is copied first: GetString's buffer is shared.
        const std::wstring copy(format);
        wchar_t text[512];
        if (std::swprintf(text, sizeof(text) / sizeof(text[0]), copy.c_str(), args...) < 0)
            return;
        GetCOREInterface()->ReplacePrompt(text);
    }

private:
    bool mShow;
};

// A face target times a density, at least 1 and within int.
int ScaleRemeshTarget(int target, float density)
{
    if (!(density > 0.0f) || density == 1.0f)
        return target;
    const double scaled = std::round(static_cast<double>(target) * static_cast<double>(density));
    return static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(INT_MAX)));
}

} // namespace

int RetopologyComponentData::UpdateRemeshedMesh(const bool* sources, int element, int target, int engine,
                                                float voxelSize, float angleDegrees, int mapChannel, bool propagate,
                                                bool forcePreprocess, float regularity, float threshold,
                                                bool capByFaceCount, bool includeBoundary, bool showPrompt,
                                                float density)
{
    CheckElement(element);
    MNMesh* input = mElementMeshes[0][element];
    if (!input)
        return RemeshInterface::NothingToDo;

    bool inputChanged = false;
    RemeshInterface*& remesh = mRemeshInterfaces[element];
    if (!remesh) {
        remesh = new RemeshInterface();
        inputChanged = true;
    }

    // Sharp edges of the angle source: flag 0x10000 on every edge sharper than the angle.
    const float angle = RemeshHelpers::Clamp(angleDegrees * kDegreesToRadians, 0.0f, kMaxAngle);
    if (std::fabs(angle - mRemeshAngle[element]) > kAngleEpsilon) {
        mRemeshAngle[element] = angle;
        std::vector<float>& cosines = mInputEdgeCosines[static_cast<std::size_t>(element)];
        if (cosines.size() != static_cast<std::size_t>(input->ENum()))
            ComputeMeshEdgeAngleCosines(cosines, *input);
        const float limit = std::cos(angle);
        RetopologyParallel::For(input->ENum(), [&](int begin, int end) {
            for (int ei = begin; ei < end; ++ei) {
                if (cosines[static_cast<std::size_t>(ei)] < limit)
                    input->e[ei].SetFlag(kSharpEdgeFlag);
                else
                    input->e[ei].ClearFlag(kSharpEdgeFlag);
            }
        });
        inputChanged = true;
    }

    // A copied interface (Clone) still points at the source data's input: it is fed this element's own.
    const DWORD options = kSharpEdgeFlag | (sources[5] ? DWORD(MN_SEL) : DWORD(0));
    if (options != remesh->GetInputMeshOptions() || inputChanged || remesh->GetInputMesh() != input)
        remesh->SetInputMesh(input, mSeamShapes[element], options, 0, true, true);

    // Hard edges of the chosen sources; the constrained edges of the mesh-repair remesh (none when the
    // preprocessing is forced, whose remesh keeps them as edge attributes instead).
    Tab<int> hardEdges;
    {
        const int* lists[RemeshHelpers::NumConstraintSources] = {};
        int counts[RemeshHelpers::NumConstraintSources] = {};
        remesh->GetConstrainedEdgeLists(lists, counts, mapChannel);
        for (int s = 0; s < 5; ++s)
            if (sources[s] && counts[s] > 0)
                hardEdges.Append(counts[s], lists[s]);
        if (includeBoundary && counts[5] > 0)
            hardEdges.Append(counts[5], lists[5]);
        const DWORD mask = (sources[5] ? DWORD(MN_SEL) : DWORD(0)) | (sources[6] ? kSharpEdgeFlag : DWORD(0));
        if (mask != 0 && counts[6] > 0) {
            // Marked in parallel, appended in list order.
            const int* list = lists[6];
            std::vector<unsigned char> keep(static_cast<std::size_t>(counts[6]), 0);
            RetopologyParallel::For(counts[6], [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const int ei = list[i];
                    keep[static_cast<std::size_t>(i)] =
                        ei >= 0 && ei < input->ENum() && (input->e[ei].flags & mask) != 0;
                }
            });
            for (int i = 0; i < counts[6]; ++i)
                if (keep[static_cast<std::size_t>(i)])
                    hardEdges.Append(1, &list[i]);
        }
    }
    Tab<int> constrained;
    if (!forcePreprocess)
        constrained = hardEdges;

    MNMesh*& remeshed = mElementMeshes[1][element];
    const bool hadRemeshed = remeshed != nullptr;
    if (!remeshed)
        remeshed = new MNMesh();

    const wchar_t* nodeName = mNode ? mNode->GetName() : L"";
    const int channel = mapChannel < 0 ? INT_MAX : mapChannel;
    bool routeSources[RemeshHelpers::NumConstraintSources];
    for (int s = 0; s < 5; ++s)
        routeSources[s] = sources[s];
    routeSources[5] = false;
    routeSources[6] = sources[5] || sources[6];

    RoutePrompt prompt(showPrompt);
    const int triangles = remesh->GetInputTriangleCount();
    const bool preprocessing = forcePreprocess || (constrained.Count() == 0 && 2LL * target <= triangles);
    int status;
    if (engine == kVolumeEngine) {
        SetRemeshFollowsCloseLines(false, element);
        prompt.Show(221, element + 1, mElementCount, nodeName);
        status = remesh->ComputeOpenVDBRemesh(*remeshed, OpenVDBInputParameters(voxelSize));
    } else if (preprocessing) {
        prompt.Show(214, element + 1, mElementCount, nodeName);
        // Verrix maps the remesh it is given along the kept lines: lines closer than the remesh's edge
        // length make it finer (the preprocessing engine's own output keeps the size asked for).
        const int routeTarget =
            engine == 0 ? ComputePreprocessTargetForHardEdges(hardEdges, element, target, propagate) : target;
        SetRemeshFollowsCloseLines(routeTarget > target, element);
        const int remeshTarget = ScaleRemeshTarget(routeTarget, density);
        const VerrixPreprocessInputParameters parameters(propagate, channel, 0.0f, 0, false, routeSources, true,
                                                         remeshTarget);
        status = remesh->ComputeVerrixPreprocessRemesh(*remeshed, parameters, true);
    } else {
        SetRemeshFollowsCloseLines(false, element);
        const float lengthScale = remesh->GetInputLengthScale();
        float spacing = ComputeTargetRemeshSpacingFromConstrainedEdges(constrained, element, lengthScale, 2, 1, 45.0f,
                                                                       0.5f, 0.1f);
        if (capByFaceCount) {
            static const float kTriangleArea = std::sqrt(3.0f) / 4.0f;
            const float capped =
                std::sqrt(mLocalSurfaceArea[element] / (2.0f * float(target)) / kTriangleArea);
            spacing = std::min(spacing, capped);
        }
        if (density > 0.0f && density != 1.0f)
            spacing /= std::sqrt(density); // triangles per area go as the inverse square of the spacing
        prompt.Show(213, element + 1, mElementCount, nodeName, double(spacing));
        const PFKInputParameters parameters(spacing, true, channel, 0.0f, 0, false, routeSources, true, 3, regularity,
                                            threshold, true, angleDegrees, 0.1f, 1, 0.0f);
        status = remesh->ComputePFKRemesh(*remeshed, parameters, true);
    }

    switch (status) {
    case RemeshInterface::Success:
        MarkHardEdgeMeshChanged(element);
        break;
    case RemeshInterface::NothingToDo:
    case RemeshInterface::Cancelled:
        if (!hadRemeshed) {
            delete remeshed;
            remeshed = nullptr;
        }
        break;
    default:
        delete remeshed;
        remeshed = nullptr;
        // The hard-edge mesh falls back to the input.
        if (hadRemeshed)
            MarkHardEdgeMeshChanged(element);
        break;
    }
    return status;
}
