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
    // Adds live triangles of the mesh; other ids are skipped. Costs in proportion to the selection and
    // the list, never to the mesh. Returns the number of triangles newly selected.
    unsigned int add(TRIANGLE_ID id);
    unsigned int add(const std::vector<TRIANGLE_ID>& ids);
    // Axis-aligned box of the corners of the selected live triangles; false (arguments untouched) when
    // the selection holds no live triangle.
    bool get_bounding_box(float min[3], float max[3]) const;

private:
    friend struct detail::SelectionAccess;
    explicit SELECTION(MESH* mesh);
    MESH* m_mesh;
    std::vector<TRIANGLE_ID> m_triangles;
};

} // namespace PFG
