// A set of triangles of one mesh, owned by the CONTEXT (made and removed through MODIFY).
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <vector>

namespace PFG {

class MESH;

namespace detail {
struct SelectionAccess;
}

class PFG_API SELECTION
{
public:
    ~SELECTION();
    SELECTION(const SELECTION&) = delete;
    SELECTION& operator=(const SELECTION&) = delete;

    MESH* get_mesh() const;
    // The selected ids, ascending. Ids of triangles an operation removed are dropped from the selection by
    // that operation.
    const std::vector<TRIANGLE_ID>& get_triangle_ids() const;
    unsigned int get_triangle_count() const;
    bool contains(TRIANGLE_ID id) const;

private:
    friend struct detail::SelectionAccess;
    explicit SELECTION(MESH* mesh);
    MESH* m_mesh;
    std::vector<TRIANGLE_ID> m_triangles;
};

} // namespace PFG
