// The plug-in's one entry to the preprocessing module: a run with progress lines, cancel and the toolkit's
// error numbers, the conversion of the module's outcomes, and the switches of the module's journal.
#pragma once

#include "RetopologyEditor/outcome.hh"
#include "Verrix/Preprocess/Outcome.hh"

#include <cstdint>
#include <vector>

namespace PFG {
class CONTEXT;
class MESH;
}

namespace RTK {

class Interrupter;

// 0 -> {0, 0, ""}; 2 -> {3, 47, "Aborted as requested"}; any other code c -> {3, 46, "Error index = c.
// Message = <the module's text for c>"} (two blanks after the full stop). The library detail is not used.
Outcome preprocess_outcome_to_outcome(const Verrix::Preprocess::Outcome& outcome);

// Preprocesses the meshes of `context` into components (the module adds, replaces and removes meshes in
// it) and fills one output mesh (owned by the context) and one target quad number per component. While it
// runs, progress lines "<percent>%, [Stages done/all: ...]" go to RTK::Message::info and the fraction to
// the interrupter (may be null), whose interrupt request aborts the module. Results: {0, 0, ""};
// {3, 46, "created 0 components"}; a converted module outcome (46, or 47 for an abort); {3, 18, "Aborted as
// requested"} when the interrupt came after the module had finished. "Done in <s>s." is logged once on
// every path. One run at a time per process.
Outcome run_verrix_preprocess(PFG::CONTEXT* context, int target_quad_count, std::vector<PFG::MESH*>& meshes,
                              std::vector<std::uint64_t>& target_quad_numbers, Interrupter* interrupter);

// Forwards to the module's journal switch; nothing when it is already in the requested state.
void set_verrix_preprocess_journal_on(bool on);
// Sets the module's journal base path (null: "."); an open journal is closed and opened again below the
// new folder when the path text changed.
void set_verrix_preprocess_journal_base_path(const char* path);

} // namespace RTK
