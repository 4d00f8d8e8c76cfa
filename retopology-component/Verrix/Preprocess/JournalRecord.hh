// What the module's public calls write into its journal (each record before the call runs). Every function
// does nothing while the journal is off and never throws.
#pragma once

#include <cstdint>

namespace PFG {
class CONTEXT;
class MESH;
}

namespace Verrix {
namespace Preprocess {

class Compute;

namespace Journal {

// The include of "Verrix/Preprocess/Compute.hh" and the construction with the context argument (null:
// "nullptr"; otherwise the context's meshes saved as "input_context.pfb" in the journal folder and
// restored by the statements written before) and the quad count.
void record_construction(const Compute* object, PFG::CONTEXT* context, std::uint64_t target_quad_count);
void record_destruction(const Compute* object);
void record_run(const Compute* object);
void record_component_number(const Compute* object);
// CHECK_OUTCOME form with the index, the mesh as a referenced pointer "_mesh" and the target as a passed
// reference "_trgt_quad_nmbr".
void record_component(const Compute* object, std::uint64_t index, PFG::MESH* mesh, const std::uint64_t& target);

} // namespace Journal
} // namespace Preprocess
} // namespace Verrix
