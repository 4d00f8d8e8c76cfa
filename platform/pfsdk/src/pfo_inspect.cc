/*
 * Searches a mesh for defects of the requested types and fills the holes among them. Each search
 * appends its defects to one list, and a defect's position there is its id. Holes also keep their
 * border sides, which repair checks against the mesh as it now stands before it edits a copy and
 * commits it. Target and types are set first, then compute runs, then repair; a repair that
 * changed the mesh empties the list, so compute must run again before another.
 */
#include "sdk/pf_base/pfo_inspect.h"

#include "access.hh"
#include "holes.hh"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/query.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace PFG {

namespace {

using detail::Position;

Position minus(const Position& a, const Position& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Position cross(const Position& a, const Position& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Position& a, const Position& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Position& a) { return std::sqrt(dot(a, a)); }

// Degenerate (collinear corners), needle or cap.
bool is_badly_shaped(const detail::MeshData& d, TRIANGLE_ID t)
{
    const auto& c = d.triangles[t];
    const Position& p0 = d.positions[c[0]];
    const Position& p1 = d.positions[c[1]];
    const Position& p2 = d.positions[c[2]];
    if (detail::collinear(p0, p1, p2))
        return true;
    const double l[3] = {norm(minus(p1, p0)), norm(minus(p2, p1)), norm(minus(p0, p2))};
    const double shortest = std::min({l[0], l[1], l[2]}), longest = std::max({l[0], l[1], l[2]});
    if (longest >= PFO_INSPECT::NEEDLE_RATIO * shortest)
        return true;
    const double cap = std::cos(PFO_INSPECT::CAP_DEGREES * M_PI / 180.0);
    const Position* p[3] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k) {
        const Position a = minus(*p[(k + 1) % 3], *p[k]), b = minus(*p[(k + 2) % 3], *p[k]);
        // The cosine falls as an angle grows, so at or below `cap` means an angle of at least
        // CAP_DEGREES. Multiplying by the lengths saves a division: 120 degrees between sides of 1
        // and 2 gives a dot product of -1, which is -0.5 * 2.
        if (dot(a, b) <= cap * norm(a) * norm(b))
            return true;
    }
    return false;
}

// The direction follows the corner order. A triangle without area gives the zero vector, which
// callers have to test for.
Position unit_normal(const detail::MeshData& d, TRIANGLE_ID t)
{
    const auto& c = d.triangles[t];
    const Position n = cross(minus(d.positions[c[1]], d.positions[c[0]]), minus(d.positions[c[2]], d.positions[c[0]]));
    const double l = norm(n);
    return l > 0.0 ? Position{n[0] / l, n[1] / l, n[2] / l} : Position{0.0, 0.0, 0.0};
}

} // namespace

// `defects` and `hole_sides` run in parallel: an index into one is an index into the other, so
// whatever appends to or clears one must do the same to the other.
struct PFO_INSPECT::Impl
{
    CONTEXT* context = nullptr;
    MESH* mesh = nullptr;
    bool preserve = false;
    std::vector<int> types;
    std::vector<DEFECT_INFO> defects;
    std::vector<std::vector<detail::Side>> hole_sides; // per defect; empty for other types

    void add_clusters(int type, const std::vector<TRIANGLE_ID>& triangles)
    {
        for (auto& piece : detail::edge_pieces(detail::MeshAccess::data(*mesh), triangles)) {
            defects.push_back({type, std::move(piece)});
            hole_sides.emplace_back();
        }
    }

    void find(int type)
    {
        const auto& d = detail::MeshAccess::data(*mesh);
        const std::vector<TRIANGLE_ID> live = mesh->get_triangle_ids();
        std::vector<TRIANGLE_ID> found;
        switch (type) {
        case DEFECT_HOLE: {
            const std::vector<detail::Side> border = detail::border_sides(d, live);
            std::vector<std::vector<VERTEX_ID>> loops;
            std::vector<bool> simple;
            detail::side_loops(border, loops, simple);
            std::vector<std::pair<DEFECT_INFO, std::vector<detail::Side>>> holes;
            for (auto& loop : loops) {
                // Sorting gives up the order around the loop, which is no longer needed, for the
                // binary search below. A side belongs to the loop that holds its start vertex.
                std::sort(loop.begin(), loop.end());
                std::vector<detail::Side> sides;
                for (const auto& s : border)
                    if (std::binary_search(loop.begin(), loop.end(), s.from))
                        sides.push_back(s);
                holes.push_back({{DEFECT_HOLE, detail::triangles_at(*mesh, loop)}, std::move(sides)});
            }
            // Holes are numbered by the first triangle of each, not in the order the loops were
            // found; the pair keeps the sides with their hole.
            std::sort(holes.begin(), holes.end(),
                      [](const auto& a, const auto& b) { return a.first.triangles.front() < b.first.triangles.front(); });
            for (auto& [info, sides] : holes) {
                defects.push_back(std::move(info));
                hole_sides.push_back(std::move(sides));
            }
            return;
        }
        case DEFECT_SELF_INTERSECTION:
            // Any code but 0 ends the search with an exception, which compute turns into a failed
            // operation.
            if (detail::self_intersecting_triangles(d, found) != 0)
                throw std::runtime_error("mesh cannot be given to the geometry kernel");
            add_clusters(type, found);
            return;
        case DEFECT_SMALL_COMPONENT: {
            const auto pieces = detail::edge_pieces(d, live);
            std::vector<double> area(pieces.size(), 0.0);
            double total = 0.0;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                for (TRIANGLE_ID t : pieces[i])
                    area[i] += detail::triangle_area(d, t);
                total += area[i];
            }
            // The largest piece is never a defect; of equal ones the first is spared. With areas
            // 90, 6 and 4 the limit is SMALL_COMPONENT_FRACTION of 100, as the total includes the
            // largest. Without pieces the loop does not run.
            const std::size_t largest = std::size_t(std::max_element(area.begin(), area.end()) - area.begin());
            for (std::size_t i = 0; i < pieces.size(); ++i)
                if (i != largest && area[i] < SMALL_COMPONENT_FRACTION * total) {
                    defects.push_back({type, pieces[i]});
                    hole_sides.emplace_back();
                }
            return;
        }
        case DEFECT_DEGENERATE:
            for (TRIANGLE_ID t : live)
                if (is_badly_shaped(d, t))
                    found.push_back(t);
            add_clusters(type, found);
            return;
        case DEFECT_NON_MANIFOLD: {
            // Two sources: triangles on non-manifold sides, then all triangles around a vertex
            // where they fall into more than one fan.
            detail::Fans fans(d, live);
            found = fans.non_manifold_side_triangles();
            const auto& corners = fans.corners_by_vertex();
            // Corners of one vertex stand next to each other, so i to j - 1 is one vertex's run.
            // Comparing with the run's first corner is enough: if none differs from it, there is
            // one fan.
            for (std::size_t i = 0; i < corners.size();) {
                std::size_t j = i + 1;
                bool several = false;
                while (j < corners.size() && fans.vertex(corners[j]) == fans.vertex(corners[i])) {
                    several = several || fans.fan(corners[j]) != fans.fan(corners[i]);
                    ++j;
                }
                // Corners are numbered three to a triangle, so corner 14 is in triangle 4.
                if (several)
                    for (std::size_t k = i; k < j; ++k)
                        found.push_back(TRIANGLE_ID(corners[k] / 3));
                i = j;
            }
            add_clusters(type, found);
            return;
        }
        case DEFECT_FOLD: {
            // Normals of flat neighbours have a dot product of 1, those of a triangle folded right
            // back -1, so an angle beyond FOLD_DEGREES shows as a value under this limit.
            const double limit = std::cos(FOLD_DEGREES * M_PI / 180.0);
            const auto sides = detail::sorted_sides(d, live);
            for (std::size_t i = 0; i + 1 < sides.size(); ++i) {
                // Only a run of exactly two equal keys is compared. With keys 5 5 7 8 8 8 the pair
                // at 0 passes; at 3 a third follows and at 4 one precedes, so both are skipped.
                if (sides[i].key() != sides[i + 1].key() || (i + 2 < sides.size() && sides[i + 2].key() == sides[i].key()) ||
                    (i > 0 && sides[i - 1].key() == sides[i].key()))
                    continue;
                const Position a = unit_normal(d, sides[i].triangle), b = unit_normal(d, sides[i + 1].triangle);
                // A zero normal has no direction; its dot product of 0 would read as a right
                // angle.
                if (norm(a) > 0.0 && norm(b) > 0.0 && dot(a, b) < limit) {
                    found.push_back(sides[i].triangle);
                    found.push_back(sides[i + 1].triangle);
                }
            }
            add_clusters(type, found);
            return;
        }
        default:
            return;
        }
    }
};

PFO_INSPECT::PFO_INSPECT(CONTEXT* context) : m_impl(std::make_unique<Impl>()) { m_impl->context = context; }

PFO_INSPECT::~PFO_INSPECT() = default;

OUTCOME PFO_INSPECT::set_target(MESH* mesh)
{
    if (m_impl->context == nullptr || !m_impl->context->owns_mesh(mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_impl->mesh = mesh;
    m_impl->defects.clear();
    m_impl->hole_sides.clear();
    return OUTCOME();
}

OUTCOME PFO_INSPECT::set_preserve_attribs_groups(bool preserve)
{
    m_impl->preserve = preserve;
    return OUTCOME();
}

OUTCOME PFO_INSPECT::set_defect_types(const std::vector<int>& types)
{
    // All or nothing: {0, 2, 0} is refused at its third entry and the types set before stay. A
    // repeated type would list its defects twice.
    std::set<int> seen;
    for (int t : types)
        if (t < 0 || t > 5 || !seen.insert(t).second)
            return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_impl->types = types;
    return OUTCOME();
}

OUTCOME PFO_INSPECT::compute(PROGRESS_MONITOR* monitor)
{
    Impl& p = *m_impl;
    // Cleared even before the checks, so after a refusal, failure or cancel the count is 0.
    p.defects.clear();
    p.hole_sides.clear();
    if (p.context == nullptr || !p.context->owns_mesh(p.mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    try {
        for (std::size_t i = 0; i < p.types.size(); ++i) {
            // Reported before each search: four types give 0, 0.25, 0.5 and 0.75, and 1 follows at
            // the end, where the answer no longer matters.
            if (monitor != nullptr && !monitor->report(float(i) / float(p.types.size()))) {
                p.defects.clear();
                p.hole_sides.clear();
                return OUTCOME(ERROR_OPERATION_CANCELLED);
            }
            p.find(p.types[i]);
        }
        if (monitor != nullptr)
            monitor->report(1.0f);
        return OUTCOME();
    }
    catch (...) {
        p.defects.clear();
        p.hole_sides.clear();
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

unsigned int PFO_INSPECT::get_defect_count() const { return unsigned(m_impl->defects.size()); }

OUTCOME PFO_INSPECT::get_defect_info(unsigned int index, DEFECT_INFO& info) const
{
    if (index >= m_impl->defects.size())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    info = m_impl->defects[index];
    return OUTCOME();
}

OUTCOME PFO_INSPECT::repair_defects_by_id(const std::vector<unsigned int>& ids, PROGRESS_MONITOR* monitor)
{
    Impl& p = *m_impl;
    if (p.context == nullptr || !p.context->owns_mesh(p.mesh))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    const auto& before = detail::MeshAccess::data(*p.mesh);
    // Every listed defect must be a hole whose sides are still open borders of their triangles.
    for (unsigned int id : ids) {
        if (id >= p.defects.size() || p.defects[id].type != DEFECT_HOLE)
            return OUTCOME(ERROR_INVALID_ARGUMENT);
        for (const detail::Side& s : p.hole_sides[id]) {
            // The sides date from compute, so the mesh may have changed under them.
            if (!before.is_triangle(s.triangle))
                return OUTCOME(ERROR_INVALID_ARGUMENT);
            const auto& c = before.triangles[s.triangle];
            bool has_side = false;
            for (int k = 0; k < 3; ++k)
                has_side = has_side || (c[std::size_t(k)] == s.from && c[std::size_t(k + 1) % 3] == s.to);
            // Counts the triangles at `from` that also have `to`. The side's own triangle makes 1;
            // 2 means another triangle shares the side, which is then no longer open.
            int sharing = 0;
            for (TRIANGLE_ID t : p.mesh->get_vertex_triangles(s.from))
                sharing += std::count(before.triangles[t].begin(), before.triangles[t].end(), s.to) > 0 ? 1 : 0;
            if (!has_side || sharing != 1)
                return OUTCOME(ERROR_INVALID_ARGUMENT);
        }
    }
    if (ids.empty())
        return OUTCOME();
    try {
        detail::MeshChange change;
        change.operation = "Repair defects";
        // All holes are filled in one copy, so a cancel or a single hole that cannot be filled
        // leaves the mesh as it was.
        detail::MeshData data = detail::begin_mesh_change(*p.mesh, change);
        std::vector<TRIANGLE_ID> made;
        std::set<unsigned int> done;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (monitor != nullptr && !monitor->report(float(i) / float(ids.size())))
                return OUTCOME(ERROR_OPERATION_CANCELLED);
            // An id listed twice is filled once; a second fill would lay triangles over the first.
            if (!done.insert(ids[i]).second)
                continue;
            if (detail::fill_loop(*p.mesh, data, p.hole_sides[ids[i]], change, made) != detail::FillResult::Filled)
                return OUTCOME(ERROR_OPERATION_FAILED);
        }
        detail::recount(data);
        detail::commit_mesh_change(*p.mesh, data, change);
        p.defects.clear();
        p.hole_sides.clear();
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
