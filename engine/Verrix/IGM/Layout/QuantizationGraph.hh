// The graph over the layout's edges that the quantization builds and hands to the T-mesh's iso-line
// conflict test: for every layout edge a pair of entry indices, and for every entry a list of links.
// Entries come in partner pairs, the partner of entry i being i ^ 1. Links of kind 1 name layout edges.
#pragma once

#include <utility>
#include <vector>

namespace IGM {

struct QuantizationGraph
{
    struct Link
    {
        int edge = -1;
        int kind = 0;
    };

    // Per layout edge: (first entry, second entry), -1 for none.
    std::vector<std::pair<int, int>> edge_entries;
    // Per entry: its links.
    std::vector<std::vector<Link>> entry_links;
};

} // namespace IGM
