/*
 * Keeps named values on a mesh's triangles, edges, vertices or triangle corners and creates such
 * attributes through an operation object. PFO_ADD_ATTRIBUTE takes a mesh, gathers new attributes
 * in a pending list and hands them to the mesh on commit, which also records a history node. An
 * attribute pairs a mesh pointer with an AttributeData block, and its value setters and getters
 * check ids against the mesh before they use that block. Hard edges decide how far a float triple
 * spreads when it is set, so they should be marked before the values are stored.
 */
#include "sdk/pf_base/attributes.h"

#include "access.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace PFG {

namespace {

const detail::MeshData& mesh_data(const MESH* mesh) { return detail::MeshAccess::data(*mesh); }

// Two vertices form an edge when some triangle around a also has b as a corner; no separate edge
// list is consulted. Equal ids are refused first, because any triangle around a would match them.
bool is_edge(const MESH* mesh, VERTEX_ID a, VERTEX_ID b)
{
    if (a == b || !mesh->is_vertex(a) || !mesh->is_vertex(b))
        return false;
    const auto& d = mesh_data(mesh);
    for (TRIANGLE_ID t : mesh->get_vertex_triangles(a)) {
        const auto& c = d.triangles[t];
        if (c[0] == b || c[1] == b || c[2] == b)
            return true;
    }
    return false;
}

// Gives the position of v in the triangle, or -1 when v is not a corner; -1 must not reach an
// index.
int corner_of(const detail::Corners& c, VERTEX_ID v)
{
    for (int k = 0; k < 3; ++k)
        if (c[k] == v)
            return k;
    return -1;
}

} // namespace

namespace detail {

// The class built has to match data->kind, because PFO_ADD_ATTRIBUTE casts the result by kind
// without a run-time check. A kind without a case yields null.
std::unique_ptr<ATTRIBUTE> AttributeAccess::make(MESH* mesh, std::unique_ptr<AttributeData> data)
{
    switch (data->kind) {
    case ATTRIBUTE_TRIANGLE_UNSIGNED:
        return std::unique_ptr<ATTRIBUTE>(new TRIANGLE_ATTRIBUTE_UNSIGNED(mesh, std::move(data)));
    case ATTRIBUTE_EDGE_UNSIGNED:
        return std::unique_ptr<ATTRIBUTE>(new EDGE_ATTRIBUTE_UNSIGNED(mesh, std::move(data)));
    case ATTRIBUTE_VERTEX_F:
        return std::unique_ptr<ATTRIBUTE>(new VERTEX_ATTRIBUTE_F(mesh, std::move(data)));
    case ATTRIBUTE_VERTEX_3F:
        return std::unique_ptr<ATTRIBUTE>(new VERTEX_ATTRIBUTE_3F(mesh, std::move(data)));
    }
    return nullptr;
}

// Collects the triangles around v that can be reached from t without crossing a hard edge; t must
// have v as a corner. Example: triangles 0, 1, 2, 3 form a closed fan, with hard edges between 1
// and 2 and between 3 and 0. Starting at 0 gives {0, 1}, starting at 2 gives {2, 3}. With one hard
// edge alone, the walk goes round the other way and reaches all four.
std::vector<TRIANGLE_ID> wedge_of(const MeshData& mesh, const AttributeData& attribute,
                                  const std::vector<TRIANGLE_ID>& around, TRIANGLE_ID t, VERTEX_ID v)
{
    std::vector<TRIANGLE_ID> wedge{t};
    // The list doubles as the work queue. It is indexed, not iterated, since push_back can
    // reallocate it during the loop.
    for (std::size_t i = 0; i < wedge.size(); ++i) {
        const Corners& c = mesh.triangles[wedge[i]];
        const int k = corner_of(c, v);
        for (VERTEX_ID w : {c[(k + 1) % 3], c[(k + 2) % 3]}) {
            if (attribute.is_hard(v, w))
                continue;
            // Cross the side (v, w) only where exactly one other triangle holds it.
            TRIANGLE_ID other = INVALID_ID;
            int others = 0;
            for (TRIANGLE_ID u : around)
                if (u != wedge[i] && corner_of(mesh.triangles[u], w) >= 0) {
                    other = u;
                    ++others;
                }
            // No other triangle means a border, and two or more leave no single neighbour, so
            // neither is crossed. The search stops a triangle from being queued twice, which ends
            // the walk on a closed fan.
            if (others == 1 && std::find(wedge.begin(), wedge.end(), other) == wedge.end())
                wedge.push_back(other);
        }
    }
    return wedge;
}

} // namespace detail

// ---- ATTRIBUTE

ATTRIBUTE::ATTRIBUTE(MESH* mesh, std::unique_ptr<detail::AttributeData> data) : m_mesh(mesh), m_data(std::move(data))
{
}

ATTRIBUTE::~ATTRIBUTE() = default;

const char* ATTRIBUTE::get_name() const { return m_data->name.c_str(); }

ATTRIBUTE_KIND ATTRIBUTE::get_kind() const { return m_data->kind; }

bool ATTRIBUTE::get_creation_flag() const { return m_data->flag; }

MESH* ATTRIBUTE::get_mesh() const { return m_mesh; }

// ---- triangle values

OUTCOME TRIANGLE_ATTRIBUTE_UNSIGNED::set(TRIANGLE_ID triangle, unsigned int value)
{
    if (!m_mesh->is_triangle(triangle))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    auto& values = m_data->triangle_values;
    try {
        // The mesh may have gained triangles since the array was sized, so it grows to the current
        // slot count, with INVALID_VALUE marking slots not set yet.
        if (values.size() <= triangle)
            values.resize(mesh_data(m_mesh).triangles.size(), INVALID_VALUE);
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    values[triangle] = value;
    return OUTCOME();
}

// FAILURE_VALUE answers a bad triangle id, INVALID_VALUE a valid triangle without a value. An
// array shorter than the mesh reads as unset.
unsigned int TRIANGLE_ATTRIBUTE_UNSIGNED::get(TRIANGLE_ID triangle) const
{
    if (!m_mesh->is_triangle(triangle))
        return FAILURE_VALUE;
    const auto& values = m_data->triangle_values;
    return triangle < values.size() ? values[triangle] : INVALID_VALUE;
}

// ---- edge values

OUTCOME EDGE_ATTRIBUTE_UNSIGNED::set(VERTEX_ID a, VERTEX_ID b, unsigned int value)
{
    if (!is_edge(m_mesh, a, b))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        m_data->edge_values[detail::edge_key(a, b)] = value;
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    return OUTCOME();
}

unsigned int EDGE_ATTRIBUTE_UNSIGNED::get(VERTEX_ID a, VERTEX_ID b) const
{
    if (!is_edge(m_mesh, a, b))
        return FAILURE_VALUE;
    const auto it = m_data->edge_values.find(detail::edge_key(a, b));
    return it == m_data->edge_values.end() ? INVALID_VALUE : it->second;
}

// ---- hard edges

OUTCOME VERTEX_ATTRIBUTE_BASE::set_hard_edge(VERTEX_ID a, VERTEX_ID b, bool hard)
{
    const std::uint64_t key = detail::edge_key(a, b);
    // hard_count[v] is the number of hard edges at v and has to stay in step with hard_edges.
    // After (1, 2) and (2, 5) are made hard, vertex 2 has count 2 and vertices 1 and 5 have count
    // 1.
    auto& d = *m_data;
    // Softening skips the edge check, so a mark can still be taken off once the edge has left the
    // mesh. The counts drop only if the key was present.
    if (!hard) {
        if (d.hard_edges.erase(key) != 0)
            for (VERTEX_ID v : {a, b})
                if (v < d.hard_count.size() && d.hard_count[v] > 0)
                    --d.hard_count[v];
        return OUTCOME();
    }
    if (!is_edge(m_mesh, a, b))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        // The counts grow before the key goes in, so a failed allocation leaves no key without its
        // counts.
        const std::size_t slots = mesh_data(m_mesh).positions.size();
        if (d.hard_count.size() < slots)
            d.hard_count.resize(slots, 0);
        if (d.hard_edges.insert(key).second) {
            ++d.hard_count[a];
            ++d.hard_count[b];
        }
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    return OUTCOME();
}

bool VERTEX_ATTRIBUTE_BASE::is_hard_edge(VERTEX_ID a, VERTEX_ID b) const { return m_data->is_hard(a, b); }

bool VERTEX_ATTRIBUTE_BASE::is_hard_edge_vertex(VERTEX_ID v) const
{
    return v < m_data->hard_count.size() && m_data->hard_count[v] > 0;
}

std::vector<std::pair<VERTEX_ID, VERTEX_ID>> VERTEX_ATTRIBUTE_BASE::get_hard_edges() const
{
    std::vector<std::pair<VERTEX_ID, VERTEX_ID>> edges;
    edges.reserve(m_data->hard_edges.size());
    for (std::uint64_t k : m_data->hard_edges)
        edges.emplace_back(detail::key_low(k), detail::key_high(k));
    return edges;
}

// ---- float per vertex

OUTCOME VERTEX_ATTRIBUTE_F::set(VERTEX_ID vertex, float value)
{
    if (!m_mesh->is_vertex(vertex))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    auto& d = *m_data;
    try {
        if (d.vertex_values.size() <= vertex) {
            const std::size_t slots = mesh_data(m_mesh).positions.size();
            d.vertex_values.resize(slots, 0.0f);
            d.vertex_has.resize(slots, 0);
        }
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    d.vertex_values[vertex] = value;
    d.vertex_has[vertex] = 1;
    return OUTCOME();
}

// Writes value on success alone. vertex_has tells a stored 0.0 from the 0.0 that fills unset
// slots.
bool VERTEX_ATTRIBUTE_F::get(VERTEX_ID vertex, float& value) const
{
    const auto& d = *m_data;
    if (!m_mesh->is_vertex(vertex) || vertex >= d.vertex_has.size() || !d.vertex_has[vertex])
        return false;
    value = d.vertex_values[vertex];
    return true;
}

// ---- float triple per wedge

OUTCOME VERTEX_ATTRIBUTE_3F::set(TRIANGLE_ID triangle, VERTEX_ID vertex, float x, float y, float z)
{
    const float value[3] = {x, y, z};
    return set(triangle, vertex, value);
}

// Stores the triple for the whole wedge around vertex that holds the triangle, so corners joined
// across soft edges get the same value. The spreading happens during this call, and set_hard_edge
// leaves stored triples alone: if an edge is made hard later, both sides keep the common value
// until one of them is set again.
OUTCOME VERTEX_ATTRIBUTE_3F::set(TRIANGLE_ID triangle, VERTEX_ID vertex, const float value[3])
{
    if (value == nullptr || !m_mesh->is_triangle(triangle))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    const auto& mesh = mesh_data(m_mesh);
    if (corner_of(mesh.triangles[triangle], vertex) < 0)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    auto& d = *m_data;
    try {
        const std::size_t corners = 3 * mesh.triangles.size();
        if (d.corner_values.size() < corners) {
            d.corner_values.resize(corners, {0.0f, 0.0f, 0.0f});
            d.corner_has.resize(corners, 0);
        }
        for (TRIANGLE_ID t : detail::wedge_of(mesh, d, m_mesh->get_vertex_triangles(vertex), triangle, vertex)) {
            // Three slots per triangle: triangle 4 with the vertex at corner 2 writes slot 14.
            const std::size_t at = 3 * std::size_t(t) + std::size_t(corner_of(mesh.triangles[t], vertex));
            d.corner_values[at] = {value[0], value[1], value[2]};
            d.corner_has[at] = 1;
        }
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    return OUTCOME();
}

bool VERTEX_ATTRIBUTE_3F::get(TRIANGLE_ID triangle, VERTEX_ID vertex, float value[3]) const
{
    if (!m_mesh->is_triangle(triangle))
        return false;
    const int k = corner_of(mesh_data(m_mesh).triangles[triangle], vertex);
    const std::size_t at = 3 * std::size_t(triangle) + std::size_t(k);
    // For k = -1 the sum wraps around, so k is tested before the index is used.
    if (k < 0 || at >= m_data->corner_has.size() || !m_data->corner_has[at])
        return false;
    std::copy_n(m_data->corner_values[at].begin(), 3, value);
    return true;
}

// ---- PFO_ADD_ATTRIBUTE

struct PFO_ADD_ATTRIBUTE::Impl
{
    CONTEXT* context = nullptr;
    MESH* mesh = nullptr;
    // Owned here until commit, so destroying the operation earlier also destroys these attributes
    // and invalidates the pointers handed out.
    std::vector<std::unique_ptr<ATTRIBUTE>> pending;

    bool name_taken(const std::string& name, ATTRIBUTE_KIND kind) const
    {
        const int family = detail::attribute_family(kind);
        auto same = [&](const std::unique_ptr<ATTRIBUTE>& a) {
            return detail::attribute_family(a->get_kind()) == family && name == a->get_name();
        };
        const auto& attached = detail::MeshAccess::attributes(*mesh);
        return std::any_of(attached.begin(), attached.end(), same) ||
               std::any_of(pending.begin(), pending.end(), same);
    }

    template <class T>
    OUTCOME create(const char* name, ATTRIBUTE_KIND kind, bool flag, T*& out)
    {
        out = nullptr;
        // name_taken dereferences the mesh and reads the name, so both null checks have to run
        // before it.
        if (mesh == nullptr || name == nullptr || name[0] == '\0' ||
            std::strlen(name) > detail::MAX_ATTRIBUTE_NAME || name_taken(name, kind))
            return OUTCOME(ERROR_INVALID_ARGUMENT);
        try {
            auto data = std::make_unique<detail::AttributeData>();
            data->kind = kind;
            data->name = name;
            data->flag = flag;
            const auto& d = detail::MeshAccess::data(*mesh);
            // Arrays are sized by the slot counts at creation: for a float triple, a mesh with 4
            // vertex and 2 triangle slots gets 6 corner slots and 4 hard edge counts.
            switch (kind) {
            case ATTRIBUTE_TRIANGLE_UNSIGNED:
                data->triangle_values.assign(d.triangles.size(), TRIANGLE_ATTRIBUTE_UNSIGNED::INVALID_VALUE);
                break;
            case ATTRIBUTE_VERTEX_F:
                data->vertex_values.assign(d.positions.size(), 0.0f);
                data->vertex_has.assign(d.positions.size(), 0);
                data->hard_count.assign(d.positions.size(), 0);
                break;
            case ATTRIBUTE_VERTEX_3F:
                data->corner_values.assign(3 * d.triangles.size(), {0.0f, 0.0f, 0.0f});
                data->corner_has.assign(3 * d.triangles.size(), 0);
                data->hard_count.assign(d.positions.size(), 0);
                break;
            case ATTRIBUTE_EDGE_UNSIGNED:
                break;
            }
            // Makes room first, so the push_back does not allocate once out is set.
            pending.reserve(pending.size() + 1);
            auto attribute = detail::AttributeAccess::make(mesh, std::move(data));
            out = static_cast<T*>(attribute.get());
            pending.push_back(std::move(attribute));
            return OUTCOME();
        }
        catch (const std::bad_alloc&) {
            out = nullptr;
            return OUTCOME(ERROR_OPERATION_FAILED);
        }
    }
};

PFO_ADD_ATTRIBUTE::PFO_ADD_ATTRIBUTE(CONTEXT* context) : m_impl(std::make_unique<Impl>())
{
    m_impl->context = context;
}

PFO_ADD_ATTRIBUTE::~PFO_ADD_ATTRIBUTE() = default;

OUTCOME PFO_ADD_ATTRIBUTE::set_mesh(MESH* mesh)
{
    // The mesh is fixed while attributes are pending, since they were sized for it and point to
    // it.
    if (m_impl->context == nullptr || !m_impl->context->owns_mesh(mesh) || !m_impl->pending.empty())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_impl->mesh = mesh;
    return OUTCOME();
}

MESH* PFO_ADD_ATTRIBUTE::get_mesh() const { return m_impl->mesh; }

OUTCOME PFO_ADD_ATTRIBUTE::create_new_triangle_attribute_unsigned(const char* name, bool flag,
                                                                  TRIANGLE_ATTRIBUTE_UNSIGNED*& attribute)
{
    return m_impl->create(name, ATTRIBUTE_TRIANGLE_UNSIGNED, flag, attribute);
}

OUTCOME PFO_ADD_ATTRIBUTE::create_new_edge_attribute_unsigned(const char* name, EDGE_ATTRIBUTE_UNSIGNED*& attribute)
{
    return m_impl->create(name, ATTRIBUTE_EDGE_UNSIGNED, false, attribute);
}

OUTCOME PFO_ADD_ATTRIBUTE::create_new_vertex_attribute_f(const char* name, VERTEX_ATTRIBUTE_F*& attribute)
{
    return m_impl->create(name, ATTRIBUTE_VERTEX_F, false, attribute);
}

OUTCOME PFO_ADD_ATTRIBUTE::create_new_vertex_attribute_3f(const char* name, VERTEX_ATTRIBUTE_3F*& attribute)
{
    return m_impl->create(name, ATTRIBUTE_VERTEX_3F, false, attribute);
}

OUTCOME PFO_ADD_ATTRIBUTE::commit()
{
    Impl& p = *m_impl;
    // The mesh may have been removed since set_mesh, so ownership is checked again. A non-null
    // mesh implies a non-null context, because set_mesh refuses to store one otherwise.
    if (p.mesh == nullptr || !p.context->owns_mesh(p.mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        auto& attached = detail::MeshAccess::attributes(*p.mesh);
        // After this reserve the moves do not allocate, so the pending attributes are attached
        // together or not at all. The objects themselves do not move, so pointers from the create
        // methods stay valid.
        attached.reserve(attached.size() + p.pending.size());
        for (auto& a : p.pending)
            attached.push_back(std::move(a));
        p.pending.clear();
        // Comes after attaching, because the node takes a snapshot of the mesh as it is now. An
        // empty pending list still produces a node.
        detail::ContextAccess::record(*p.context, {p.mesh});
        return OUTCOME();
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
