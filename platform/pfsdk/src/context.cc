/*
 * Owns the meshes and selections of a context and keeps a tree of history nodes with snapshots of
 * the meshes that changed. Adding a mesh and recording a node are separate steps, and a new node
 * becomes a child of the current one. Moving to another node looks up the state of each mesh there
 * and restores the meshes that differ. Removed meshes stay allocated and are merely flagged as not
 * alive, so pointers in history nodes remain valid and a later move can bring them back.
 */
#include "sdk/pf_base/context.h"

#include "access.hh"
#include "sdk/pf_base/query.h"

#include <algorithm>
#include <new>

namespace PFG {

namespace {

struct HistoryNode
{
    // An index into the history list. Node 0 is its own parent, so walks upward have to stop at 0
    // explicitly.
    HISTORY_NODE_ID parent = 0;
    // Per mesh changed by the node's operation: its state after the operation, or null when the
    // operation removed it.
    std::vector<std::pair<const MESH*, std::shared_ptr<const detail::MeshState>>> states;
};

} // namespace

struct CONTEXT::Impl
{
    std::vector<std::unique_ptr<MESH>> meshes; // creation order, removed ones included
    // Runs parallel to meshes: alive[i] belongs to meshes[i], so both must grow together.
    std::vector<std::uint8_t> alive;
    std::vector<std::unique_ptr<SELECTION>> selections;
    std::vector<HistoryNode> history{HistoryNode{}};
    HISTORY_NODE_ID current = 0;

    // The mesh's state at `node`: the one kept by the nearest node on the way up that changed it; null
    // when it did not exist there (`found` false) or was removed.
    std::shared_ptr<const detail::MeshState> state_at(HISTORY_NODE_ID node, const MESH* mesh, bool& found) const
    {
        found = false;
        for (HISTORY_NODE_ID n = node;; n = history[n].parent) {
            for (const auto& [m, state] : history[n].states)
                if (m == mesh) {
                    found = true;
                    return state;
                }
            if (n == 0)
                return nullptr;
        }
    }

    // Recording after a move back starts a branch. With nodes 1 and 2 in a row, moving to 1 and
    // recording gives node 3 with parent 1; the path then holds 0, 1 and 3, but not 2.
    bool on_current_path(HISTORY_NODE_ID node) const
    {
        for (HISTORY_NODE_ID n = current;; n = history[n].parent) {
            if (n == node)
                return true;
            if (n == 0)
                return false;
        }
    }

    // Returns meshes.size() for an unknown mesh, which callers must test before indexing.
    std::size_t index_of(const MESH* mesh) const
    {
        for (std::size_t i = 0; i < meshes.size(); ++i)
            if (meshes[i].get() == mesh)
                return i;
        return meshes.size();
    }
};

CONTEXT::CONTEXT() : m_impl(std::make_unique<Impl>()) {}

CONTEXT::~CONTEXT()
{
    // Selections name meshes, and history names meshes: they go first.
    m_impl->selections.clear();
    m_impl->history.clear();
    m_impl->meshes.clear();
}

std::vector<MESH*> CONTEXT::get_meshes() const
{
    std::vector<MESH*> meshes;
    meshes.reserve(m_impl->meshes.size());
    for (std::size_t i = 0; i < m_impl->meshes.size(); ++i)
        if (m_impl->alive[i])
            meshes.push_back(m_impl->meshes[i].get());
    return meshes;
}

// A removed mesh is still in the list but does not count as owned.
bool CONTEXT::owns_mesh(const MESH* mesh) const
{
    if (mesh == nullptr)
        return false;
    const std::size_t i = m_impl->index_of(mesh);
    return i < m_impl->meshes.size() && m_impl->alive[i] != 0;
}

bool CONTEXT::owns_selection(const SELECTION* selection) const
{
    return selection != nullptr && std::any_of(m_impl->selections.begin(), m_impl->selections.end(),
                                               [&](const auto& s) { return s.get() == selection; });
}

HISTORY_NODE_ID CONTEXT::get_current_history_node() const { return m_impl->current; }

OUTCOME CONTEXT::move_to_history_node(HISTORY_NODE_ID node)
{
    Impl& p = *m_impl;
    if (node >= p.history.size())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        // Work out every change first; restore (which gives the strong guarantee per mesh) only meshes
        // whose state differs.
        struct Change
        {
            std::size_t index;
            std::shared_ptr<const detail::MeshState> state;
            bool exists;
        };
        std::vector<Change> changes;
        // A mesh first recorded in node 1 has no state at node 0, so moving there hides it, and
        // moving back restores its snapshot.
        for (std::size_t i = 0; i < p.meshes.size(); ++i) {
            bool found_there = false, found_here = false;
            auto there = p.state_at(node, p.meshes[i].get(), found_there);
            auto here = p.state_at(p.current, p.meshes[i].get(), found_here);
            const bool exists = found_there && there != nullptr;
            // Snapshots are shared, so equal pointers mean the same recorded state and the mesh
            // needs no restore.
            if (there != here || (exists != (p.alive[i] != 0)))
                changes.push_back({i, there, exists});
        }
        for (const Change& c : changes)
            if (c.exists && c.state != nullptr)
                detail::MeshAccess::restore(*p.meshes[c.index], *c.state);
        // The flags and the current node change after the restores, which can fail; these
        // assignments cannot.
        for (const Change& c : changes)
            p.alive[c.index] = c.exists ? 1 : 0;
        p.current = node;
        return OUTCOME();
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

SELECTION::SELECTION(MESH* mesh) : m_mesh(mesh) {}

SELECTION::~SELECTION() = default;

MESH* SELECTION::get_mesh() const { return m_mesh; }

const std::vector<TRIANGLE_ID>& SELECTION::get_triangle_ids() const { return m_triangles; }

unsigned int SELECTION::get_triangle_count() const { return unsigned(m_triangles.size()); }

// Binary search, so m_triangles has to be in ascending order.
bool SELECTION::contains(TRIANGLE_ID id) const
{
    return std::binary_search(m_triangles.begin(), m_triangles.end(), id);
}

namespace QUERY {

// Treats ids at or above the slot count the mesh had at the node as changed, which rests on new
// triangles being appended. With 12 slots then and 20 now, the live ones among 12 to 19 are
// listed. A mesh without a state at the node lists all its live triangles. For a node off the
// current path the counts are not compared: all live triangles are listed and all_changed is set.
OUTCOME get_history_changed_triangles(const CONTEXT* context, const MESH* mesh, HISTORY_NODE_ID node,
                                      std::vector<TRIANGLE_ID>& triangles, bool& all_changed)
{
    triangles.clear();
    all_changed = false;
    if (context == nullptr || !context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    const auto& p = detail::ContextAccess::impl(*context);
    if (node >= p.history.size())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        TRIANGLE_ID first = 0;
        if (p.on_current_path(node)) {
            bool found = false;
            const auto there = p.state_at(node, mesh, found);
            first = there ? TRIANGLE_ID(there->data.triangles.size()) : 0;
        }
        else {
            all_changed = true;
        }
        const auto& d = detail::MeshAccess::data(*mesh);
        for (TRIANGLE_ID t = first; t < d.triangles.size(); ++t)
            if (d.triangle_alive[t])
                triangles.push_back(t);
        return OUTCOME();
    }
    catch (const std::bad_alloc&) {
        triangles.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace QUERY

namespace detail {

std::unique_ptr<SELECTION> SelectionAccess::make(MESH* mesh) { return std::unique_ptr<SELECTION>(new SELECTION(mesh)); }

// Both lists reserve room before either grows, so a failed allocation cannot leave them with
// different lengths. No history node is made here; the caller has to record one.
MESH* ContextAccess::add_mesh(CONTEXT& context, std::unique_ptr<MESH> mesh)
{
    auto& p = *context.m_impl;
    p.meshes.reserve(p.meshes.size() + 1);
    p.alive.reserve(p.alive.size() + 1);
    p.meshes.push_back(std::move(mesh));
    p.alive.push_back(1);
    return p.meshes.back().get();
}

SELECTION* ContextAccess::add_selection(CONTEXT& context, std::unique_ptr<SELECTION> selection)
{
    context.m_impl->selections.push_back(std::move(selection));
    return context.m_impl->selections.back().get();
}

bool ContextAccess::remove_selection(CONTEXT& context, SELECTION* selection)
{
    auto& list = context.m_impl->selections;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == selection; });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Appends a child of the current node and makes it current, leaving other branches in place. The
// node is filled before it enters the list, so a failed allocation leaves the history as it was. A
// null state marks a removed mesh, but its alive flag is changed separately by set_alive.
void ContextAccess::record(CONTEXT& context, const std::vector<MESH*>& changed, const std::vector<MESH*>& removed)
{
    auto& p = *context.m_impl;
    HistoryNode node;
    node.parent = p.current;
    for (MESH* m : changed)
        node.states.emplace_back(m, std::make_shared<const MeshState>(MeshAccess::state(*m)));
    for (MESH* m : removed)
        node.states.emplace_back(m, nullptr);
    p.history.push_back(std::move(node));
    p.current = HISTORY_NODE_ID(p.history.size() - 1);
}

void ContextAccess::set_alive(CONTEXT& context, MESH* mesh, bool alive)
{
    auto& p = *context.m_impl;
    const std::size_t i = p.index_of(mesh);
    if (i < p.meshes.size())
        p.alive[i] = alive ? 1 : 0;
}

const CONTEXT::Impl& ContextAccess::impl(const CONTEXT& context) { return *context.m_impl; }

} // namespace detail
} // namespace PFG
