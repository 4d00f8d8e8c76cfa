// Greedy map-preserving collapses on sphere966's and eight's integer-grid maps, all undone: no flipped or
// degenerate UV triangle before, between or after, and as many undos as collapses (more than 0).
#include "../Scenario.hh"
#include "Verrix/Test/TestMap.hh"

#include <fstream>
#include <string>
#include <vector>

namespace {

// The values recorded under a checksum name in the report so far.
std::vector<long> recorded(const std::string& _name)
{
    std::vector<long> values;
    std::ifstream in("report.txt");
    std::string line;
    const std::string key = "   " + _name + ": ";
    while (std::getline(in, line))
        if (line.size() > key.size() && line.compare(1, key.size(), key) == 0)
            values.push_back(std::stol(line.substr(1 + key.size())));
    return values;
}

} // namespace

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        Test::Map::collapse_uncollapse_halfedges(Test::Suite::generated("sphere966_igm.om"));
        Test::Map::collapse_uncollapse_halfedges(Test::Suite::generated("eight_igm.om"));
        const std::vector<long> collapses = recorded("map_collapse_number");
        const std::vector<long> undos = recorded("map_uncollapse_number");
        bool ok = collapses.size() == 2 && collapses == undos;
        for (long c : collapses)
            ok = ok && c > 0;
        Test::Suite::check("each map has collapses, as many as undos", ok);
    });
}
