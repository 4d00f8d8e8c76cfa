// Greedy colouring of a level's graph into independent sets (colour classes), so that the field passes
// can update one class in parallel and the classes one after another.
#pragma once

#include "Ostara/adjacency.hh"
#include "Ostara/common.hh"

#include <vector>

namespace Ostara {

using ColourClasses = std::vector<std::vector<std::uint32_t>>;

// Parallel variant (result depends on scheduling). Class c lists the vertices of colour c in ascending
// order. Throws std::runtime_error "Ran out of colors during graph coloring! The input mesh is very likely
// corrupt." when a vertex would need colour 254; the output is then empty.
void generate_graph_coloring(const AdjacencyMatrix& adj, std::uint32_t n, ColourClasses& classes,
                             const ProgressCallback& progress = {});

// Serial, reproducible variant with the same result format and no limit on the number of colours.
void generate_graph_coloring_serial(const AdjacencyMatrix& adj, std::uint32_t n, ColourClasses& classes,
                                    const ProgressCallback& progress = {});

} // namespace Ostara
