// The library's workspace: it owns every mesh and selection made in it and frees them when it dies.
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <vector>

namespace PFG {

class MESH;
class SELECTION;

namespace detail {
struct ContextAccess;
}

class PFG_API CONTEXT
{
public:
    CONTEXT();
    ~CONTEXT();
    CONTEXT(const CONTEXT&) = delete;
    CONTEXT& operator=(const CONTEXT&) = delete;

    // The meshes in the order they were made.
    std::vector<MESH*> get_meshes() const;
    bool owns_mesh(const MESH* mesh) const;
    bool owns_selection(const SELECTION* selection) const;

private:
    friend struct detail::ContextAccess;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
