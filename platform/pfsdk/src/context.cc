#include "sdk/pf_base/context.h"

#include "access.hh"

#include <algorithm>

namespace PFG {

struct CONTEXT::Impl
{
    std::vector<std::unique_ptr<MESH>> meshes;
    std::vector<std::unique_ptr<SELECTION>> selections;
};

CONTEXT::CONTEXT() : m_impl(std::make_unique<Impl>()) {}

CONTEXT::~CONTEXT()
{
    // Selections name meshes: they go first.
    m_impl->selections.clear();
    m_impl->meshes.clear();
}

std::vector<MESH*> CONTEXT::get_meshes() const
{
    std::vector<MESH*> meshes;
    meshes.reserve(m_impl->meshes.size());
    for (const auto& m : m_impl->meshes)
        meshes.push_back(m.get());
    return meshes;
}

bool CONTEXT::owns_mesh(const MESH* mesh) const
{
    return mesh != nullptr && std::any_of(m_impl->meshes.begin(), m_impl->meshes.end(),
                                          [&](const auto& m) { return m.get() == mesh; });
}

bool CONTEXT::owns_selection(const SELECTION* selection) const
{
    return selection != nullptr && std::any_of(m_impl->selections.begin(), m_impl->selections.end(),
                                               [&](const auto& s) { return s.get() == selection; });
}

SELECTION::SELECTION(MESH* mesh) : m_mesh(mesh) {}

SELECTION::~SELECTION() = default;

MESH* SELECTION::get_mesh() const { return m_mesh; }

const std::vector<TRIANGLE_ID>& SELECTION::get_triangle_ids() const { return m_triangles; }

unsigned int SELECTION::get_triangle_count() const { return unsigned(m_triangles.size()); }

bool SELECTION::contains(TRIANGLE_ID id) const
{
    return std::binary_search(m_triangles.begin(), m_triangles.end(), id);
}

namespace detail {

std::unique_ptr<SELECTION> SelectionAccess::make(MESH* mesh) { return std::unique_ptr<SELECTION>(new SELECTION(mesh)); }

MESH* ContextAccess::add_mesh(CONTEXT& context, std::unique_ptr<MESH> mesh)
{
    context.m_impl->meshes.push_back(std::move(mesh));
    return context.m_impl->meshes.back().get();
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

} // namespace detail
} // namespace PFG
