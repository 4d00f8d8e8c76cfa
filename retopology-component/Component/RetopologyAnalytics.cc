/*
 * Turns the per-node data of a finished run into one flat record and hands it to the sender.
 * Per-element figures are gathered by walking the nodes and then their elements, while the outcome
 * of the run is copied from the arguments unchanged. Collecting is separate from sending, so the
 * figures can be had without sending anything.
 */
#include "RetopologyAnalytics.h"

#include "RetopologyComponentData.h"

RetopologyRunFigures CollectRetopologyRunFigures(const Tab<RetopologyComponentData*>& data, int engineType, int target,
                                                 int succeeded, bool cancelled, const std::wstring& statusMessage,
                                                 int seconds, int memoryMiB)
{
    RetopologyRunFigures figures;
    for (int j = 0; j < data.Count(); ++j) {
        const RetopologyComponentData* node = data[j];
        if (!node)
            continue;
        for (int e = 0; e < node->GetElementCount(); ++e) {
            // One entry is added per element, without node boundaries: nodes with 2 and 1 elements
            // give three entries.
            figures.elementTriangles.push_back(node->GetEditorInputTriangleCount(e));
            // One element with hard edges is enough to set the flag for the whole run.
            figures.anyElementUsesHardEdges = figures.anyElementUsesHardEdges || node->UsesHardEdges(e);
        }
    }
    figures.engineType = engineType;
    figures.target = target;
    figures.succeeded = succeeded;
    figures.cancelled = cancelled;
    figures.statusMessage = statusMessage;
    figures.seconds = seconds;
    figures.memoryMiB = memoryMiB;
    return figures;
}

bool SendRetopologyAnalytics(const Tab<RetopologyComponentData*>& data, int engineType, int target, int succeeded,
                             bool cancelled, const std::wstring& statusMessage, int seconds, int memoryMiB)
{
    return SendRetopologyUsagePayload(CollectRetopologyRunFigures(data, engineType, target, succeeded, cancelled,
                                                                  statusMessage, seconds, memoryMiB));
}
