// The implementation of Verrix::Preprocess::Compute: the order of a whole preprocessing run.
#pragma once

#include "Verrix/Preprocess/Component.hh"

#include <cstdint>
#include <list>
#include <vector>

namespace PFG {
class CONTEXT;
}

namespace Verrix {
namespace Preprocess {
namespace Impl {

class Compute
{
public:
    Compute(PFG::CONTEXT* context_, std::uint64_t target_quad_count_)
        : context(context_), target_quad_count(target_quad_count_)
    {
    }
    // The output vector first, then the list (their holders remove the component meshes).
    ~Compute()
    {
        output.clear();
        components.clear();
    }

    void run();
    void component(std::uint64_t index, PFG::MESH*& mesh, std::uint64_t& target_quad_number) const;

    // The steps of run.
    void load_meshes();
    void remove_non_manifold();
    void split_components();
    void set_target_edge_length();
    void discard_small_components();
    void transfer_components_to_vector();

    PFG::CONTEXT* context;
    std::uint64_t target_quad_count;
    std::list<ComponentPtr> components;
    std::vector<ComponentPtr> output;
    double total_area = 0.0;
    double target_edge_length = 0.0;
};

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
