// The preprocessing module: turns the triangle meshes of a mesh-repair library context into clean,
// remeshed, manifold connected components and shares a total quad count among them by area.
//
// Calling order: construct, run, then component_number and component for each index, then destroy. One
// run at a time per process (the module's progress context and journal are process-wide). run and
// component never throw; they return an Outcome (Outcome.hh).
#pragma once

#include "Verrix/Preprocess/Export.hh"
#include "Verrix/Preprocess/Outcome.hh"

#include <cstdint>

namespace PFG {
class CONTEXT;
class MESH;
}

namespace Verrix {
namespace Preprocess {

namespace Impl {
class Compute;
}

class VERRIX_PREPROCESS_API Compute
{
public:
    // `context` (not owned) holds the input meshes and must outlive this object and every use of the
    // output meshes; `target_quad_count` is the total to share (at least 1).
    Compute(PFG::CONTEXT* context, std::uint64_t target_quad_count);
    // Removes every component mesh still held from the context's mesh list; the library keeps removed
    // meshes readable while the context lives, so read the outputs before.
    ~Compute();
    Compute(const Compute&) = delete;
    Compute& operator=(const Compute&) = delete;

    // The whole preprocessing: split, drop small components, remesh, repair and even out each one, retry
    // at shorter edges, split again. A component that cannot be processed is dropped (reported on standard
    // error) and the run still succeeds. Codes: 2 aborted (progress abort or a cancelled library call),
    // 4 a failed library call (its outcome attached), 3 an unknown exception.
    Outcome run();
    // The number of output components.
    std::uint64_t component_number();
    // The mesh of output component `index` (owned by the context) and its share of the quad count,
    // ceil(area / total area x N + 0.5) (1 when the total area is 0). Outcome 1 for an index out of range,
    // both outputs then untouched.
    Outcome component(std::uint64_t index, PFG::MESH*& mesh, std::uint64_t& target_quad_number);

private:
    Impl::Compute* impl_;
};

} // namespace Preprocess
} // namespace Verrix
