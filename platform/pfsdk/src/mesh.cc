/*
 * Holds a mesh as slot arrays with alive flags, so an id stays an index into the storage and dead
 * slots are skipped by each scan. Simple queries read the storage directly, while neighborhood,
 * edge and nearest-point queries go through two caches that are built on first use and dropped
 * when the storage is replaced. MeshAccess is the internal way in: it builds meshes, swaps in new
 * storage, and saves or restores a whole state together with its attributes.
 */
#include "sdk/pf_base/mesh.h"

#include "access.hh"
#include "sdk/pf_base/attributes.h"
#include "triangle_search.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace PFG {

namespace {

// Vertex-to-triangle lists, edge count and boundary vertices, derived once from the storage.
struct Adjacency
{
    // The triangles of vertex v sit in `triangles` from offsets[v] up to, but not including,
    // offsets[v + 1]; the extra last entry closes the range of the final vertex.
    std::vector<std::uint32_t> offsets; // per vertex id + 1
    std::vector<TRIANGLE_ID> triangles;
    std::vector<std::uint8_t> boundary; // per vertex id
    unsigned int edge_count = 0;
};

// The tree numbers its triangles by their order of insertion, without gaps; `ids` turns that
// number back into a mesh triangle id.
struct Search
{
    std::vector<TRIANGLE_ID> ids;
    std::unique_ptr<detail::TriangleSearch> tree;
};

Adjacency build_adjacency(const detail::MeshData& d)
{
    Adjacency a;
    const std::size_t nv = d.positions.size();
    a.offsets.assign(nv + 1, 0);
    // Each count is stored one place to the right, so the running sum below turns counts into
    // start positions: counts 2, 0, 3 become offsets 0, 2, 2, 5.
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            for (VERTEX_ID v : d.triangles[t])
                ++a.offsets[v + 1];
    for (std::size_t v = 0; v < nv; ++v)
        a.offsets[v + 1] += a.offsets[v];
    a.triangles.resize(a.offsets[nv]);
    // Write positions per vertex, advanced as triangles are placed; a separate copy is needed
    // because offsets must keep the starts.
    std::vector<std::uint32_t> fill(a.offsets.begin(), a.offsets.end() - 1);
    std::vector<std::uint64_t> edges;
    edges.reserve(3 * std::size_t(d.live_triangles));
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t) {
        if (!d.triangle_alive[t])
            continue;
        const auto& c = d.triangles[t];
        for (int k = 0; k < 3; ++k) {
            a.triangles[fill[c[k]]++] = t;
            const VERTEX_ID p = c[k], q = c[(k + 1) % 3];
            // The smaller id goes into the high 32 bits, so both directions of an edge give the
            // same key: 7 to 3 and 3 to 7 both become 3 above 7.
            edges.push_back((std::uint64_t(std::min(p, q)) << 32) | std::max(p, q));
        }
    }
    std::sort(edges.begin(), edges.end());
    a.boundary.assign(nv, 0);
    // After sorting, equal keys are adjacent, and the length of a run is the number of triangles
    // using that edge. Each run counts as one edge; a run of length 1 is a border edge and marks
    // both its ends.
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j] == edges[i])
            ++j;
        ++a.edge_count;
        if (j - i == 1) {
            a.boundary[edges[i] >> 32] = 1;
            a.boundary[edges[i] & 0xFFFFFFFFu] = 1;
        }
        i = j;
    }
    return a;
}

} // namespace

struct MESH::Impl
{
    CONTEXT* context = nullptr;
    detail::MeshData data;
    std::vector<std::unique_ptr<ATTRIBUTE>> attributes;
    // Attributes that are no longer live remain owned here, so their objects keep existing and
    // restore() can bring one back at the same address.
    std::vector<std::unique_ptr<ATTRIBUTE>> removed_attributes;
    // Guards the two cache pointers below, and is also held while MeshAccess::replace swaps the
    // storage.
    mutable std::mutex cache_mutex;
    mutable std::shared_ptr<const Adjacency> adjacency;
    mutable std::shared_ptr<const Search> search;

    std::shared_ptr<const Adjacency> get_adjacency() const
    {
        // The lock is held through the build, so callers arriving meanwhile wait and then share
        // the one result. The returned shared_ptr keeps that result alive for its holder even if
        // the cache is reset afterwards.
        std::lock_guard<std::mutex> lock(cache_mutex);
        if (!adjacency)
            adjacency = std::make_shared<const Adjacency>(build_adjacency(data));
        return adjacency;
    }

    std::shared_ptr<const Search> get_search() const
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        // A mesh without live triangles gets no tree, and the null pointer returned tells
        // find_nearest so.
        if (!search && data.live_triangles > 0) {
            auto s = std::make_shared<Search>();
            std::vector<std::array<detail::Position, 3>> corners;
            corners.reserve(data.live_triangles);
            s->ids.reserve(data.live_triangles);
            for (TRIANGLE_ID t = 0; t < data.triangles.size(); ++t) {
                if (!data.triangle_alive[t])
                    continue;
                const auto& c = data.triangles[t];
                // Corners and ids are pushed in step; skipping a dead triangle in just one of them
                // would make the tree's answers map to wrong ids.
                corners.push_back({data.positions[c[0]], data.positions[c[1]], data.positions[c[2]]});
                s->ids.push_back(t);
            }
            s->tree = std::make_unique<detail::TriangleSearch>(corners);
            search = std::move(s);
        }
        return search;
    }
};

MESH::MESH(CONTEXT* context) : m_impl(std::make_unique<Impl>()) { m_impl->context = context; }

MESH::~MESH() = default;

namespace {

// Returns the first attribute whose kind is accepted and whose name matches, or null, also for a
// null name. The kind test is what makes the callers' static_cast valid, so each caller must
// accept only kinds that fit its return type.
ATTRIBUTE* find_attribute(const std::vector<std::unique_ptr<ATTRIBUTE>>& list, const char* name,
                          bool (*accept)(ATTRIBUTE_KIND))
{
    if (name == nullptr)
        return nullptr;
    for (const auto& a : list)
        if (accept(a->get_kind()) && detail::AttributeAccess::data(*a).name == name)
            return a.get();
    return nullptr;
}

} // namespace

TRIANGLE_ATTRIBUTE_UNSIGNED* MESH::get_triangle_attribute(const char* name) const
{
    return static_cast<TRIANGLE_ATTRIBUTE_UNSIGNED*>(find_attribute(
        m_impl->attributes, name, [](ATTRIBUTE_KIND k) { return k == ATTRIBUTE_TRIANGLE_UNSIGNED; }));
}

EDGE_ATTRIBUTE_UNSIGNED* MESH::get_edge_attribute(const char* name) const
{
    return static_cast<EDGE_ATTRIBUTE_UNSIGNED*>(
        find_attribute(m_impl->attributes, name, [](ATTRIBUTE_KIND k) { return k == ATTRIBUTE_EDGE_UNSIGNED; }));
}

VERTEX_ATTRIBUTE_BASE* MESH::get_vertex_attribute(const char* name) const
{
    return static_cast<VERTEX_ATTRIBUTE_BASE*>(find_attribute(
        m_impl->attributes, name,
        [](ATTRIBUTE_KIND k) { return k == ATTRIBUTE_VERTEX_F || k == ATTRIBUTE_VERTEX_3F; }));
}

VERTEX_ATTRIBUTE_F* MESH::get_vertex_attribute_f(const char* name) const
{
    return static_cast<VERTEX_ATTRIBUTE_F*>(
        find_attribute(m_impl->attributes, name, [](ATTRIBUTE_KIND k) { return k == ATTRIBUTE_VERTEX_F; }));
}

VERTEX_ATTRIBUTE_3F* MESH::get_vertex_attribute_3f(const char* name) const
{
    return static_cast<VERTEX_ATTRIBUTE_3F*>(
        find_attribute(m_impl->attributes, name, [](ATTRIBUTE_KIND k) { return k == ATTRIBUTE_VERTEX_3F; }));
}

std::vector<std::string> MESH::get_attribute_names() const
{
    std::vector<std::string> names;
    // One pass per family groups the names by family, with the stored order kept inside each
    // group.
    for (int family : {int(ATTRIBUTE_VERTEX_F), int(ATTRIBUTE_TRIANGLE_UNSIGNED), int(ATTRIBUTE_EDGE_UNSIGNED)})
        for (const auto& a : m_impl->attributes)
            if (detail::attribute_family(a->get_kind()) == family)
                names.push_back(a->get_name());
    return names;
}

CONTEXT* MESH::get_context() const { return m_impl->context; }

bool MESH::is_triangle(TRIANGLE_ID id) const { return m_impl->data.is_triangle(id); }

bool MESH::get_triangle(TRIANGLE_ID id, VERTEX_ID vertices[3]) const
{
    if (!is_triangle(id))
        return false;
    std::copy_n(m_impl->data.triangles[id].begin(), 3, vertices);
    return true;
}

bool MESH::get_triangle_group(TRIANGLE_ID id, int& group) const
{
    if (!is_triangle(id))
        return false;
    group = m_impl->data.groups[id];
    return true;
}

bool MESH::get_triangle_centroid(TRIANGLE_ID id, float centroid[3]) const
{
    if (!is_triangle(id))
        return false;
    const auto& d = m_impl->data;
    const auto& c = d.triangles[id];
    for (int k = 0; k < 3; ++k)
        centroid[k] = float((d.positions[c[0]][k] + d.positions[c[1]][k] + d.positions[c[2]][k]) / 3.0);
    return true;
}

unsigned int MESH::get_triangle_count() const { return m_impl->data.live_triangles; }

// This is the number of slots, dead ones included, and so one past the highest id in the storage;
// loops over ids should use a strict less-than.
TRIANGLE_ID MESH::get_max_triangle_id() const { return TRIANGLE_ID(m_impl->data.triangles.size()); }

std::vector<TRIANGLE_ID> MESH::get_triangle_ids() const
{
    const auto& d = m_impl->data;
    std::vector<TRIANGLE_ID> ids;
    ids.reserve(d.live_triangles);
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            ids.push_back(t);
    return ids;
}

std::vector<int> MESH::get_groups() const
{
    const auto& d = m_impl->data;
    std::vector<int> groups;
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            groups.push_back(d.groups[t]);
    // Sorting brings equal groups together, which unique needs to drop repeats: 4, 1, 4 becomes 1,
    // 4.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

bool MESH::is_vertex(VERTEX_ID id) const { return m_impl->data.is_vertex(id); }

bool MESH::get_vertex(VERTEX_ID id, float position[3]) const
{
    if (!is_vertex(id))
        return false;
    for (int k = 0; k < 3; ++k)
        position[k] = float(m_impl->data.positions[id][k]);
    return true;
}

// Gives the stored double values unchanged, whereas the float overload rounds them.
bool MESH::get_vertex(VERTEX_ID id, double position[3]) const
{
    if (!is_vertex(id))
        return false;
    std::copy_n(m_impl->data.positions[id].begin(), 3, position);
    return true;
}

unsigned int MESH::get_vertex_count() const { return m_impl->data.live_vertices; }

VERTEX_ID MESH::get_max_vertex_id() const { return VERTEX_ID(m_impl->data.positions.size()); }

std::vector<VERTEX_ID> MESH::get_vertex_ids() const
{
    const auto& d = m_impl->data;
    std::vector<VERTEX_ID> ids;
    ids.reserve(d.live_vertices);
    for (VERTEX_ID v = 0; v < d.positions.size(); ++v)
        if (d.vertex_alive[v])
            ids.push_back(v);
    return ids;
}

std::vector<TRIANGLE_ID> MESH::get_vertex_triangles(VERTEX_ID id) const
{
    // Must come before the lookup, because an id outside the storage would index past the end of
    // offsets. A live vertex without triangles passes and yields an empty list.
    if (!is_vertex(id))
        return {};
    const auto a = m_impl->get_adjacency();
    return std::vector<TRIANGLE_ID>(a->triangles.begin() + a->offsets[id], a->triangles.begin() + a->offsets[id + 1]);
}

bool MESH::is_boundary_vertex(VERTEX_ID id) const
{
    if (!is_vertex(id))
        return false;
    return m_impl->get_adjacency()->boundary[id] != 0;
}

unsigned int MESH::get_edge_count() const { return m_impl->get_adjacency()->edge_count; }

bool MESH::bounding_box(float min[3], float max[3]) const
{
    const auto& d = m_impl->data;
    if (d.live_vertices == 0)
        return false;
    // Starting from the reversed extremes lets the first live vertex set both bounds. Live
    // vertices count here even when no triangle uses them.
    detail::Position lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
    detail::Position hi{-lo[0], -lo[1], -lo[2]};
    for (VERTEX_ID v = 0; v < d.positions.size(); ++v) {
        if (!d.vertex_alive[v])
            continue;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], d.positions[v][k]);
            hi[k] = std::max(hi[k], d.positions[v][k]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        min[k] = float(lo[k]);
        max[k] = float(hi[k]);
    }
    return true;
}

// Both a non-finite point and a mesh without live triangles give ERROR_INVALID_ARGUMENT. The
// output arguments are written only after the search has returned, so they keep their values on
// failure.
OUTCOME MESH::find_nearest(const float point[3], float nearest[3], TRIANGLE_ID& triangle,
                           float& squared_distance) const
{
    if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2]))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    // The first call builds the tree and may run out of memory; exceptions are turned into an
    // outcome here.
    try {
        const auto s = m_impl->get_search();
        if (!s)
            return OUTCOME(ERROR_INVALID_ARGUMENT);
        const auto n = s->tree->nearest({point[0], point[1], point[2]});
        for (int k = 0; k < 3; ++k)
            nearest[k] = float(n.point[k]);
        triangle = s->ids[n.triangle];
        squared_distance = float(n.squared_distance);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

namespace detail {

std::unique_ptr<MESH> MeshAccess::make(CONTEXT* context, MeshData data)
{
    std::unique_ptr<MESH> mesh(new MESH(context));
    mesh->m_impl->data = std::move(data);
    return mesh;
}

const MeshData& MeshAccess::data(const MESH& mesh) { return mesh.m_impl->data; }

// Swaps instead of copying, so it cannot fail halfway, and the caller's `data` receives the
// previous storage. Both caches describe the old storage and are dropped under the same lock;
// without that, later queries would return outdated ids.
void MeshAccess::replace(MESH& mesh, MeshData& data) noexcept
{
    std::lock_guard<std::mutex> lock(mesh.m_impl->cache_mutex);
    std::swap(mesh.m_impl->data, data);
    mesh.m_impl->adjacency.reset();
    mesh.m_impl->search.reset();
}

std::vector<std::unique_ptr<ATTRIBUTE>>& MeshAccess::attributes(MESH& mesh) { return mesh.m_impl->attributes; }

const std::vector<std::unique_ptr<ATTRIBUTE>>& MeshAccess::attributes(const MESH& mesh)
{
    return mesh.m_impl->attributes;
}

std::vector<std::unique_ptr<ATTRIBUTE>>& MeshAccess::removed_attributes(MESH& mesh)
{
    return mesh.m_impl->removed_attributes;
}

// Copies the storage and the contents of the live attributes; removed attributes are not part of a
// state.
MeshState MeshAccess::state(const MESH& mesh)
{
    MeshState s;
    s.data = mesh.m_impl->data;
    s.attributes.reserve(mesh.m_impl->attributes.size());
    for (const auto& a : mesh.m_impl->attributes)
        s.attributes.push_back(AttributeAccess::data(*a));
    return s;
}

// Puts storage and attributes back to a saved state while reusing existing attribute objects, so
// pointers to them stay usable. For example, with "height" and "slope" live, "mask" removed and a
// state listing "height" and "mask", the first and last end up live and "slope" moves to the
// removed list. An exception during preparation leaves the live attributes and storage unchanged.
void MeshAccess::restore(MESH& mesh, const MeshState& state)
{
    auto& live = mesh.m_impl->attributes;
    auto& removed = mesh.m_impl->removed_attributes;
    // Everything that can throw happens on copies first.
    MeshData data = state.data;
    std::vector<std::unique_ptr<AttributeData>> copies;
    copies.reserve(state.attributes.size());
    for (const AttributeData& a : state.attributes)
        copies.push_back(std::make_unique<AttributeData>(a));
    // The null test matters in the second loop, where entries already moved to next_live leave
    // empty pointers behind.
    auto matches = [](const std::unique_ptr<ATTRIBUTE>& a, const AttributeData& d) {
        return a && a->get_kind() == d.kind && AttributeAccess::data(*a).name == d.name;
    };
    // Stays null at the positions where an object of the same kind and name already exists, live
    // or removed; that is how the second loop tells the two cases apart.
    std::vector<std::unique_ptr<ATTRIBUTE>> made(state.attributes.size());
    for (std::size_t i = 0; i < state.attributes.size(); ++i) {
        const AttributeData& d = state.attributes[i];
        const bool known = std::any_of(live.begin(), live.end(), [&](const auto& a) { return matches(a, d); }) ||
                           std::any_of(removed.begin(), removed.end(), [&](const auto& a) { return matches(a, d); });
        if (!known)
            made[i] = AttributeAccess::make(&mesh, std::make_unique<AttributeData>(d));
    }
    std::vector<std::unique_ptr<ATTRIBUTE>> next_live;
    next_live.reserve(state.attributes.size());
    // Up to all live attributes may be retired below, so room for them is taken while throwing is
    // still harmless.
    removed.reserve(removed.size() + live.size());

    // No-throw from here (the reservations above cover every push).
    for (std::size_t i = 0; i < state.attributes.size(); ++i) {
        if (made[i]) {
            next_live.push_back(std::move(made[i]));
            continue;
        }
        const AttributeData& d = state.attributes[i];
        std::unique_ptr<ATTRIBUTE>* slot = nullptr;
        // Live objects take precedence; the removed list is searched only when no live one
        // matches.
        for (auto& a : live)
            if (matches(a, d))
                slot = &a;
        if (slot == nullptr)
            for (auto& a : removed)
                if (matches(a, d))
                    slot = &a;
        // Only the contents are exchanged, so the object keeps its address. Its former contents
        // end up in copies[i] and are freed on return.
        std::swap(AttributeAccess::data(**slot), *copies[i]);
        next_live.push_back(std::move(*slot));
    }
    // What is still non-null here was not claimed by the state, so it is retired instead of
    // destroyed.
    for (auto& a : live)
        if (a)
            removed.push_back(std::move(a));
    // Revived attributes left null entries in the removed list, which other searches through it
    // should not meet.
    removed.erase(std::remove(removed.begin(), removed.end(), nullptr), removed.end());
    live.swap(next_live);
    // Also drops the caches; the previous storage lands in the local `data` and is released on
    // return.
    replace(mesh, data);
}

} // namespace detail
} // namespace PFG
