// Library-internal access to the private state of the exported classes.
#pragma once

#include "mesh_data.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/selection.h"

#include <memory>
#include <vector>

namespace PFG::detail {

struct MeshAccess
{
    static std::unique_ptr<MESH> make(CONTEXT* context, MeshData data);
    static const MeshData& data(const MESH& mesh);
    // Replaces the mesh's storage (no-throw) and drops the derived caches.
    static void replace(MESH& mesh, MeshData& data) noexcept;
};

struct SelectionAccess
{
    static std::unique_ptr<SELECTION> make(MESH* mesh);
    static std::vector<TRIANGLE_ID>& triangles(SELECTION& selection) { return selection.m_triangles; }
};

struct ContextAccess
{
    // The context takes ownership; the returned pointer stays valid until the context dies or removes it.
    static MESH* add_mesh(CONTEXT& context, std::unique_ptr<MESH> mesh);
    static SELECTION* add_selection(CONTEXT& context, std::unique_ptr<SELECTION> selection);
    static bool remove_selection(CONTEXT& context, SELECTION* selection);
};

} // namespace PFG::detail
