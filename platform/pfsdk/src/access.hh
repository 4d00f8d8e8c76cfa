// Library-internal access to the private state of the exported classes.
#pragma once

#include "attribute_data.hh"
#include "mesh_data.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/selection.h"

#include <memory>
#include <vector>

namespace PFG::detail {

// Everything a mesh holds: storage and attributes (history nodes and mesh copies keep it whole).
struct MeshState
{
    MeshData data;
    std::vector<AttributeData> attributes;
};

struct AttributeAccess
{
    static std::unique_ptr<ATTRIBUTE> make(MESH* mesh, std::unique_ptr<AttributeData> data);
    static AttributeData& data(ATTRIBUTE& attribute) { return *attribute.m_data; }
    static const AttributeData& data(const ATTRIBUTE& attribute) { return *attribute.m_data; }
};

struct MeshAccess
{
    static std::unique_ptr<MESH> make(CONTEXT* context, MeshData data);
    static const MeshData& data(const MESH& mesh);
    // Replaces the mesh's storage (no-throw) and drops the derived caches.
    static void replace(MESH& mesh, MeshData& data) noexcept;
    // The attached attributes in creation order, and those removed (kept readable until the mesh dies).
    static std::vector<std::unique_ptr<ATTRIBUTE>>& attributes(MESH& mesh);
    static const std::vector<std::unique_ptr<ATTRIBUTE>>& attributes(const MESH& mesh);
    static std::vector<std::unique_ptr<ATTRIBUTE>>& removed_attributes(MESH& mesh);
    // A copy of storage and attribute data.
    static MeshState state(const MESH& mesh);
    // Makes the mesh hold `state`: storage swapped in, attributes of the same kind and name take their
    // data in place (removed ones come back), others are made; attached ones absent from `state` are
    // removed. Strong guarantee: on an exception nothing changed.
    static void restore(MESH& mesh, const MeshState& state);
};

struct SelectionAccess
{
    static std::unique_ptr<SELECTION> make(MESH* mesh);
    static std::vector<TRIANGLE_ID>& triangles(SELECTION& selection) { return selection.m_triangles; }
};

struct ContextAccess
{
    // Records a history node holding the present state of each listed mesh (null pointers in `removed`
    // mark meshes removed by the operation). Throws std::bad_alloc; then no node is recorded.
    static void record(CONTEXT& context, const std::vector<MESH*>& changed, const std::vector<MESH*>& removed = {});
    static const CONTEXT::Impl& impl(const CONTEXT& context);
    // Marks a mesh removed (kept readable) or alive again.
    static void set_alive(CONTEXT& context, MESH* mesh, bool alive);
    // The context takes ownership; the returned pointer stays valid until the context dies or removes it.
    static MESH* add_mesh(CONTEXT& context, std::unique_ptr<MESH> mesh);
    static SELECTION* add_selection(CONTEXT& context, std::unique_ptr<SELECTION> selection);
    static bool remove_selection(CONTEXT& context, SELECTION* selection);
};

} // namespace PFG::detail
