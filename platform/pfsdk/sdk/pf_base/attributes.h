// Named attributes of a MESH and the operation that creates them.
//
// Kinds: unsigned values per triangle, unsigned values per edge (keyed by the unordered pair of its vertex
// ids), one float per vertex, and float triples per wedge: around a vertex, the triangles that can be
// reached from one another across edges that are not marked hard hold one value. Every operation that
// changes a mesh carries all its attributes onto what it creates (PFO_REMESH documents how).
//
// Attributes belong to their mesh and live as long as it does; one removed (MODIFY::remove_*_attribute, or
// by moving the history back) stays readable through its pointer until the mesh dies. Reads may run on
// several threads at once while nothing writes; writes are single-threaded.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <utility>
#include <vector>

namespace PFG {

class CONTEXT;
class MESH;

namespace detail {
struct AttributeAccess;
struct AttributeData;
}

enum ATTRIBUTE_KIND : int
{
    ATTRIBUTE_TRIANGLE_UNSIGNED = 0,
    ATTRIBUTE_EDGE_UNSIGNED = 1,
    ATTRIBUTE_VERTEX_F = 2,
    ATTRIBUTE_VERTEX_3F = 3
};

class PFG_API ATTRIBUTE
{
public:
    virtual ~ATTRIBUTE();
    ATTRIBUTE(const ATTRIBUTE&) = delete;
    ATTRIBUTE& operator=(const ATTRIBUTE&) = delete;

    const char* get_name() const;
    ATTRIBUTE_KIND get_kind() const;
    // The flag given at creation (triangle attributes); stored and saved, it changes no behaviour.
    bool get_creation_flag() const;
    MESH* get_mesh() const;

protected:
    ATTRIBUTE(MESH* mesh, std::unique_ptr<detail::AttributeData> data);
    friend struct detail::AttributeAccess;
    MESH* m_mesh;
    std::unique_ptr<detail::AttributeData> m_data;
};

// An unsigned value per triangle id. A triangle never set reads invalid_value(); an id the mesh does not
// hold reads failure_value().
class PFG_API TRIANGLE_ATTRIBUTE_UNSIGNED final : public ATTRIBUTE
{
public:
    static constexpr unsigned int INVALID_VALUE = 0xFFFFFFFFu;
    static constexpr unsigned int FAILURE_VALUE = 0xFFFFFFFEu;

    unsigned int invalid_value() const { return INVALID_VALUE; }
    unsigned int failure_value() const { return FAILURE_VALUE; }
    // Error 1 when the mesh holds no such triangle.
    OUTCOME set(TRIANGLE_ID triangle, unsigned int value);
    unsigned int get(TRIANGLE_ID triangle) const;

private:
    friend struct detail::AttributeAccess;
    using ATTRIBUTE::ATTRIBUTE;
};

// An unsigned value per edge, keyed by the unordered vertex pair. An edge never set reads invalid_value();
// a pair that is no edge of the mesh reads failure_value(). Operations carry 1 onto new edges lying along
// edges of value 1, and the remeshing keeps edges of value 1 as feature lines (see PFO_REMESH).
class PFG_API EDGE_ATTRIBUTE_UNSIGNED final : public ATTRIBUTE
{
public:
    static constexpr unsigned int INVALID_VALUE = 0xFFFFFFFFu;
    static constexpr unsigned int FAILURE_VALUE = 0xFFFFFFFEu;

    unsigned int invalid_value() const { return INVALID_VALUE; }
    unsigned int failure_value() const { return FAILURE_VALUE; }
    // Error 1 when the two vertices are not joined by a triangle side.
    OUTCOME set(VERTEX_ID a, VERTEX_ID b, unsigned int value);
    unsigned int get(VERTEX_ID a, VERTEX_ID b) const;

private:
    friend struct detail::AttributeAccess;
    using ATTRIBUTE::ATTRIBUTE;
};

// Vertex attributes: hard edges (unordered vertex pairs) bound the wedges of float-triple values; PFO_REMESH
// keeps them as feature lines.
class PFG_API VERTEX_ATTRIBUTE_BASE : public ATTRIBUTE
{
public:
    // Error 1 when the two vertices are not joined by a triangle side (marking) ; unmarking always works.
    OUTCOME set_hard_edge(VERTEX_ID a, VERTEX_ID b, bool hard);
    bool is_hard_edge(VERTEX_ID a, VERTEX_ID b) const;
    // True when the vertex ends a hard edge.
    bool is_hard_edge_vertex(VERTEX_ID v) const;
    // The hard edges as (smaller id, larger id), ascending.
    std::vector<std::pair<VERTEX_ID, VERTEX_ID>> get_hard_edges() const;

protected:
    using ATTRIBUTE::ATTRIBUTE;
};

// One float per vertex id. A vertex never set, or an id the mesh does not hold, has no value.
class PFG_API VERTEX_ATTRIBUTE_F final : public VERTEX_ATTRIBUTE_BASE
{
public:
    // Error 1 when the mesh holds no such vertex.
    OUTCOME set(VERTEX_ID vertex, float value);
    // False (value untouched) when there is no value.
    bool get(VERTEX_ID vertex, float& value) const;

private:
    friend struct detail::AttributeAccess;
    using VERTEX_ATTRIBUTE_BASE::VERTEX_ATTRIBUTE_BASE;
};

// Three floats per wedge: set at one triangle of a vertex, the value holds on every triangle of that
// vertex's wedge (the triangles reached across non-hard edges); hard edges set later split wedges without
// changing the values already stored.
class PFG_API VERTEX_ATTRIBUTE_3F final : public VERTEX_ATTRIBUTE_BASE
{
public:
    // Error 1 when the mesh holds no such triangle or the vertex is none of its corners.
    OUTCOME set(TRIANGLE_ID triangle, VERTEX_ID vertex, const float value[3]);
    OUTCOME set(TRIANGLE_ID triangle, VERTEX_ID vertex, float x, float y, float z);
    // False (value untouched) when there is no value at that corner.
    bool get(TRIANGLE_ID triangle, VERTEX_ID vertex, float value[3]) const;

private:
    friend struct detail::AttributeAccess;
    using VERTEX_ATTRIBUTE_BASE::VERTEX_ATTRIBUTE_BASE;
};

// Creates attributes on one mesh. Attributes created here can be filled at once through the returned
// pointers; commit attaches them to the mesh (visible by name from then on) and records a history node.
// Attributes not committed die with the operation.
class PFG_API PFO_ADD_ATTRIBUTE
{
public:
    explicit PFO_ADD_ATTRIBUTE(CONTEXT* context);
    ~PFO_ADD_ATTRIBUTE();
    PFO_ADD_ATTRIBUTE(const PFO_ADD_ATTRIBUTE&) = delete;
    PFO_ADD_ATTRIBUTE& operator=(const PFO_ADD_ATTRIBUTE&) = delete;

    // Error 1 for a mesh that is not the context's (or removed), or while attributes are pending.
    OUTCOME set_mesh(MESH* mesh);
    MESH* get_mesh() const;

    // Each creation gives the new attribute, or null with error 1: no mesh set, a null or empty name, a
    // name longer than 1024 bytes, or a name already used by an attribute of the same family (vertex,
    // triangle or edge) on the mesh or pending here; 5 when out of memory.
    OUTCOME create_new_triangle_attribute_unsigned(const char* name, bool flag,
                                                   TRIANGLE_ATTRIBUTE_UNSIGNED*& attribute);
    OUTCOME create_new_edge_attribute_unsigned(const char* name, EDGE_ATTRIBUTE_UNSIGNED*& attribute);
    OUTCOME create_new_vertex_attribute_f(const char* name, VERTEX_ATTRIBUTE_F*& attribute);
    OUTCOME create_new_vertex_attribute_3f(const char* name, VERTEX_ATTRIBUTE_3F*& attribute);

    // Attaches the pending attributes. Error 1 without a mesh.
    OUTCOME commit();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
