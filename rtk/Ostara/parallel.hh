// Small helpers for the engine's data-parallel loops over index ranges (grain 1024, automatic
// partitioning) with the optional progress reports of ProgressCallback.
#pragma once

#include "Ostara/common.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <string>
#include <vector>

namespace Ostara {

inline constexpr std::uint32_t grain_size = 1024;

// Calls body(i) for every i in [0, count) in parallel; after each finished chunk reports the progress
// increment of that chunk under text when progress is not empty.
template <typename Body>
void parallel_indices(std::uint32_t count, const Body& body, const ProgressCallback& progress = {},
                      const std::string& text = {})
{
    if (count == 0)
        return;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0u, count, grain_size),
                      [&](const tbb::blocked_range<std::uint32_t>& range) {
                          for (std::uint32_t i = range.begin(); i != range.end(); ++i)
                              body(i);
                          if (progress) {
                              float value = chunk_progress(range.begin(), range.end(), count);
                              if (value != 0.0f)
                                  progress(text, value);
                          }
                      });
}

// Runs kernel(v) for every vertex v of each colour class in turn, in parallel inside a class, and calls
// progress(class size) after each class (also after an empty one).
template <typename Kernel, typename Progress>
void run_colour_phases(const std::vector<std::vector<std::uint32_t>>& classes, const Kernel& kernel,
                       const Progress& progress)
{
    for (const std::vector<std::uint32_t>& phase : classes) {
        if (!phase.empty())
            tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0u, static_cast<std::uint32_t>(phase.size()), grain_size),
                              [&](const tbb::blocked_range<std::uint32_t>& range) {
                                  for (std::uint32_t k = range.begin(); k != range.end(); ++k)
                                      kernel(phase[k]);
                              });
        progress(static_cast<std::uint32_t>(phase.size()));
    }
}

} // namespace Ostara
