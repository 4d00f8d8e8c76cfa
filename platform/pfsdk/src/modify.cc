/*
 * Creates, copies and removes the meshes, attributes and selections a context holds. The caller's
 * view is first read into a local MeshData, which becomes a mesh of the context only when at least
 * one triangle was accepted. Creating, copying or removing a mesh and removing an attribute each
 * record a history step; the selection calls here record none. Arguments are checked before the
 * context or mesh changes, and exceptions caught on the way come back as outcome codes.
 */
#include "sdk/pf_base/modify.h"

#include "access.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/index_mesh_interface.h"
#include "sdk/pf_base/mesh.h"

#include <algorithm>

#include <cmath>
#include <new>

namespace PFG::MODIFY {

namespace {

// Reads the view into storage. Returns 0, 3 (the view failed) or 4 (nothing kept); view exceptions pass.
int read_view(const INDEX_MESH_INTERFACE& view, detail::MeshData& d)
{
    if (view.get_format_version() != 1)
        return ERROR_INPUT_VIEW_FAILED;
    const int vertex_count = view.get_vertex_count();
    const int triangle_count = view.get_triangle_count();
    if (vertex_count < 0 || triangle_count < 0)
        return ERROR_INPUT_VIEW_FAILED;

    // Corners in range and distinct, first; positions only of the vertices such triangles use.
    d.triangles.resize(std::size_t(triangle_count));
    // All arrays get their full size and every triangle starts dead, so an id is the view's own
    // index even where triangles are refused: with three triangles of which number 1 repeats a
    // corner, the live ids are 0 and 2.
    d.groups.resize(std::size_t(triangle_count));
    d.triangle_alive.assign(std::size_t(triangle_count), 0);
    d.positions.resize(std::size_t(vertex_count));
    // 0 not read, 1 finite, 2 not finite
    std::vector<std::uint8_t> state(std::size_t(vertex_count), 0);
    for (int t = 0; t < triangle_count; ++t) {
        int c[3];
        bool in_range = true;
        for (int k = 0; k < 3; ++k) {
            c[k] = view.get_triangle_vertex(t, k);
            in_range = in_range && c[k] >= 0 && c[k] < vertex_count;
        }
        d.groups[t] = view.get_triangle_group(t);
        // An index out of range must stop here, because state and positions are indexed with it
        // below.
        if (!in_range || c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            continue;
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            // A vertex is fetched once however many triangles share it; state 2 is remembered, so
            // each later triangle naming that vertex is refused without another call.
            if (state[c[k]] == 0) {
                float p[3] = {0.0f, 0.0f, 0.0f};
                view.get_vertex(c[k], p);
                const bool ok = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
                state[c[k]] = ok ? 1 : 2;
                d.positions[c[k]] = {double(p[0]), double(p[1]), double(p[2])};
            }
            finite = finite && state[c[k]] == 1;
        }
        if (!finite)
            continue;
        d.triangles[t] = {VERTEX_ID(c[0]), VERTEX_ID(c[1]), VERTEX_ID(c[2])};
        d.triangle_alive[t] = 1;
        ++d.live_triangles;
    }
    if (d.live_triangles == 0)
        return ERROR_NO_VALID_TRIANGLE;
    // Only corners of accepted triangles come alive. A vertex fetched for a triangle that another
    // corner then spoiled stays dead unless an accepted one uses it.
    d.vertex_alive.assign(std::size_t(vertex_count), 0);
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            for (VERTEX_ID v : d.triangles[t])
                d.vertex_alive[v] = 1;
    for (std::uint8_t a : d.vertex_alive)
        d.live_vertices += a;
    return ERROR_NONE;
}

} // namespace

// `mesh` is null after any failure, as it is assigned only once the new mesh is recorded.
OUTCOME make_mesh(CONTEXT* context, const INDEX_MESH_INTERFACE& view, MESH*& mesh)
{
    mesh = nullptr;
    if (context == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        detail::MeshData data;
        int code = ERROR_INPUT_VIEW_FAILED;
        try {
            // The inner try tells apart running out of memory, an operation failure, from whatever
            // else the view may throw, a view failure.
            code = read_view(view, data);
        }
        catch (const std::bad_alloc&) {
            return OUTCOME(ERROR_OPERATION_FAILED);
        }
        catch (...) {
            return OUTCOME(ERROR_INPUT_VIEW_FAILED);
        }
        if (code != ERROR_NONE)
            return OUTCOME(code);
        MESH* made = detail::ContextAccess::add_mesh(*context, detail::MeshAccess::make(context, std::move(data)));
        try {
            // Recording comes after adding because the history step names the mesh. When it
            // throws, the mesh is marked dead again and the outer handler makes the outcome.
            detail::ContextAccess::record(*context, {made});
        }
        catch (...) {
            detail::ContextAccess::set_alive(*context, made, false);
            throw;
        }
        mesh = made;
        return OUTCOME();
    }
    catch (...) {
        mesh = nullptr;
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME copy_mesh(CONTEXT* context, const MESH* source, MESH*& copy)
{
    copy = nullptr;
    if (context == nullptr || !context->owns_mesh(source))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    // Declared outside the try so that the handler knows whether a mesh was added and has to be
    // marked dead.
    MESH* made = nullptr;
    try {
        const detail::MeshState state = detail::MeshAccess::state(*source);
        made = detail::ContextAccess::add_mesh(*context, detail::MeshAccess::make(context, detail::MeshData{}));
        detail::MeshAccess::restore(*made, state);
        detail::ContextAccess::record(*context, {made});
        copy = made;
        return OUTCOME();
    }
    catch (...) {
        if (made != nullptr)
            detail::ContextAccess::set_alive(*context, made, false);
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME remove_mesh(CONTEXT* context, MESH* mesh)
{
    if (context == nullptr || !context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        // Recorded while the mesh is still alive: if this throws, the mesh is not marked dead.
        detail::ContextAccess::record(*context, {}, {mesh});
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
    detail::ContextAccess::set_alive(*context, mesh, false);
    return OUTCOME();
}

namespace {

// Shared by both removal calls; `vertex_family` picks the lookup. A name that is not found is an
// invalid argument.
OUTCOME remove_attribute(CONTEXT* context, MESH* mesh, const char* name, bool vertex_family)
{
    if (context == nullptr || !context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    ATTRIBUTE* found = vertex_family ? static_cast<ATTRIBUTE*>(mesh->get_vertex_attribute(name))
                                     : static_cast<ATTRIBUTE*>(mesh->get_triangle_attribute(name));
    if (found == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        auto& live = detail::MeshAccess::attributes(*mesh);
        auto& removed = detail::MeshAccess::removed_attributes(*mesh);
        // With the room made first, the push_back below does not allocate, so the move from one
        // list to the other cannot stop halfway.
        removed.reserve(removed.size() + 1);
        const auto it = std::find_if(live.begin(), live.end(), [&](const auto& a) { return a.get() == found; });
        // The attribute object itself lives on in the removed list; only its owner changes.
        removed.push_back(std::move(*it));
        live.erase(it);
        detail::ContextAccess::record(*context, {mesh});
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace

OUTCOME remove_vertex_attribute(CONTEXT* context, MESH* mesh, const char* name)
{
    return remove_attribute(context, mesh, name, true);
}

OUTCOME remove_triangle_attribute(CONTEXT* context, MESH* mesh, const char* name)
{
    return remove_attribute(context, mesh, name, false);
}

OUTCOME create_empty_selection(CONTEXT* context, MESH* mesh, SELECTION*& selection)
{
    selection = nullptr;
    if (context == nullptr || !context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        selection = detail::ContextAccess::add_selection(*context, detail::SelectionAccess::make(mesh));
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME select_all_triangles(SELECTION* selection)
{
    if (selection == nullptr || selection->get_mesh() == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        // Replaces what was selected instead of adding to it.
        detail::SelectionAccess::triangles(*selection) = selection->get_mesh()->get_triangle_ids();
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

OUTCOME remove_selection(CONTEXT* context, SELECTION* selection)
{
    if (context == nullptr || selection == nullptr || !detail::ContextAccess::remove_selection(*context, selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    return OUTCOME();
}

} // namespace PFG::MODIFY
