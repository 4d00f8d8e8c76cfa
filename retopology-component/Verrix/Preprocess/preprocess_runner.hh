// The plug-in's entry to the preprocessing module: turning the module's outcomes into the toolkit's
// result record. (The run itself, RTK::run_verrix_preprocess, comes with the module's compute driver.)
#pragma once

#include "RetopologyEditor/outcome.hh"
#include "Verrix/Preprocess/Outcome.hh"

namespace RTK {

// 0 -> {0, 0, ""}; 2 -> {3, 47, "Aborted as requested"}; any other code c -> {3, 46, "Error index = c.
// Message = <the module's text for c>"} (two blanks after the full stop). The library detail is not used.
Outcome preprocess_outcome_to_outcome(const Verrix::Preprocess::Outcome& outcome);

} // namespace RTK
