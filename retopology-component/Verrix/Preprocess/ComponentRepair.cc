// Defect repair and region refill of a component; rejected refills are undone through the library's
// history.
#include "Verrix/Preprocess/Component.hh"

#include "Verrix/Preprocess/LibraryCall.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/pfo_discard.h"
#include "sdk/pf_base/pfo_inspect.h"
#include "sdk/pf_base/pfo_replace.h"
#include "sdk/pf_base/pfo_selector.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace Verrix {
namespace Preprocess {
namespace Impl {

namespace {

// Finds defects in a component's mesh and removes them, either through the library's own repair or
// by cutting out the region around them and filling it again. repair_mesh drives general_repair,
// which closes small holes, records the remaining borders with mark_boundary_loops and passes the
// defects that need a refill to replace_fill_with_tolerance. The marks are shared state:
// fill_boundary_loops reads them to tell fresh cuts from borders that stay open, so they must be
// written before a cut. A refill survives only if one piece remains and covers the old region;
// otherwise the mesh returns to the history node noted at the start.
void inspect_target(PFG::PFO_INSPECT& inspect, const Component& component)
{
    must(inspect.set_target(component.mesh));
    if (component.has_hard_edges())
        must(inspect.set_preserve_attribs_groups(true));
}

} // namespace

bool covers_points(const std::vector<Point>& a, const std::vector<Point>& b, float x)
{
    // The square of 2 x, which saves the square roots. For x = 0.5 the limit is 1: a point 0.9
    // away (0.81) covers, one exactly 1 away does not.
    const float limit = 4.0f * x * x;
    for (const Point& p : a) {
        // With an empty b no point is covered, so a fill that made no triangles is rejected. The
        // test runs one way only; points of b far from a do no harm.
        const bool covered = std::any_of(b.begin(), b.end(), [&](const Point& q) {
            const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            return dx * dx + dy * dy + dz * dz < limit;
        });
        if (!covered)
            return false;
    }
    return true;
}

std::vector<Point> Component::centroids(const TriangleIds& triangles) const
{
    std::vector<Point> points;
    points.reserve(triangles.size());
    for (PFG::TRIANGLE_ID t : triangles) {
        Point c;
        // Triangles without a centroid are left out, so the result can be shorter than the input
        // and its positions need not match.
        if (mesh->get_triangle_centroid(t, c.data()))
            points.push_back(c);
    }
    return points;
}

void Component::repair_mesh(float x)
{
    checkpoint();
    general_repair(x, 1);
    // The second pass inspects the mesh anew, so it also sees what the first one left or caused,
    // and it cuts one ring wider.
    general_repair(x, 2);
}

void Component::general_repair(float x, int rings)
{
    PFG::PFO_INSPECT inspect(context);
    inspect_target(inspect, *this);
    ScopedSelection selection(context, mesh);
    PFG::PFO_SELECTOR selector(context);
    must(selector.initialize(mesh, selection));

    // Small holes.
    must(inspect.set_defect_types({PFG::DEFECT_HOLE}));
    must(inspect.compute());
    std::vector<unsigned int> small;
    for (unsigned int e = 0; e < inspect.get_defect_count(); ++e) {
        PFG::DEFECT_INFO info;
        must(inspect.get_defect_info(e, info));
        // A hole is measured by the box of the triangles reported for it. SELECTION_SET replaces
        // the previous hole's triangles, so the boxes do not mix.
        must(PFG::MODIFY::modify_selection_set(selection, info.triangles, PFG::MODIFY::SELECTION_SET));
        float lo[3], hi[3];
        if (!selection.get()->get_bounding_box(lo, hi))
            raise_outcome(Outcome::EMPTY_DEFECT_SELECTION);
        // For x = 1, a box of 2.9 in its longest direction is closed and one of 3.0 is not.
        if (all_extents_below(lo, hi, 3.0 * double(x)))
            small.push_back(e);
    }
    // The ids refer to the list just computed, so they are collected first and handed over in one
    // call, before the next compute replaces the list.
    if (!small.empty())
        must(inspect.repair_defects_by_id(small));

    // Must come after the small holes are closed and before the refills below: whatever border is
    // left at this point counts as meant to stay open.
    mark_boundary_loops();

    // The other defects; the list is not refreshed while the mesh changes.
    must(inspect.set_defect_types({PFG::DEFECT_SELF_INTERSECTION, PFG::DEFECT_DEGENERATE, PFG::DEFECT_NON_MANIFOLD,
                                   PFG::DEFECT_FOLD, PFG::DEFECT_SMALL_COMPONENT}));
    must(inspect.compute());
    for (unsigned int i = 0; i < inspect.get_defect_count(); ++i) {
        PFG::DEFECT_INFO info;
        must(inspect.get_defect_info(i, info));
        switch (info.type) {
        case PFG::DEFECT_SMALL_COMPONENT: {
            // Earlier rounds of this loop may have changed the mesh or moved its history, so the
            // selection is made usable again before it is filled.
            may(PFG::MODIFY::reactivate_selection(selection));
            must(PFG::MODIFY::modify_selection_set(selection, info.triangles, PFG::MODIFY::SELECTION_SET));
            PFG::PFO_DISCARD discard(context);
            must(discard.set_selection(selection));
            must(discard.compute());
            break;
        }
        case PFG::DEFECT_FOLD:
            // A fold whose surroundings fall into several pieces is left alone; the break leaves
            // the switch, and the loop goes on with the next defect.
            if (!is_single_piece_after_rings(info.triangles))
                break;
            [[fallthrough]];
        case PFG::DEFECT_SELF_INTERSECTION:
        case PFG::DEFECT_DEGENERATE:
        case PFG::DEFECT_NON_MANIFOLD:
            // The result is ignored, as a refused refill leaves the mesh unchanged and the other
            // defects can still be treated.
            replace_fill_with_tolerance(info.triangles, x, rings);
            break;
        default:
            raise_outcome(Outcome::UNKNOWN_DEFECT_TYPE);
        }
    }
}

void Component::mark_boundary_loops()
{
    checkpoint();
    ScopedSelection selection(context, mesh);
    PFG::PFO_SELECTOR selector(context);
    must(selector.initialize(selection));
    TriangleIds border;
    must(mesh->get_boundary_triangle_ids(border));
    must(PFG::MODIFY::modify_selection_set(selection, border, PFG::MODIFY::SELECTION_ADD));
    must(selector.expand_along_connected_boundary());
    // The old marks go first, so that only the present borders are marked and triangles of borders
    // closed since then do not count.
    may(PFG::MODIFY::remove_triangle_attribute(context, mesh, BOUNDARY_ATTRIBUTE));
    PFG::PFO_ADD_ATTRIBUTE add(context);
    must(add.set_mesh(mesh));
    PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* marks = nullptr;
    must(add.create_new_triangle_attribute_unsigned(BOUNDARY_ATTRIBUTE, false, marks));
    // Only the fact that a value is set matters later: fill_boundary_loops counts each triangle
    // whose value differs from the attribute's invalid value.
    for (PFG::TRIANGLE_ID t : selection.get()->get_triangle_ids())
        marks->set(t, 1);
    may(add.commit());
}

bool Component::fill_boundary_loops()
{
    PFG::PFO_INSPECT inspect(context);
    inspect_target(inspect, *this);
    must(inspect.set_defect_types({PFG::DEFECT_HOLE}));
    must(inspect.compute());
    const PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* marks = mesh->get_triangle_attribute(BOUNDARY_ATTRIBUTE);
    ScopedSelection selection(context, mesh);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> candidates;
    for (unsigned int i = 0; i < inspect.get_defect_count(); ++i) {
        PFG::DEFECT_INFO info;
        must(inspect.get_defect_info(i, info));
        must(PFG::MODIFY::modify_selection_set(selection, info.triangles, PFG::MODIFY::SELECTION_SET));
        std::uint64_t marked = 0;
        // Without the attribute nothing counts as marked, and every hole with triangles becomes a
        // candidate, the component's real borders included.
        if (marks != nullptr)
            for (PFG::TRIANGLE_ID t : info.triangles)
                marked += marks->get(t) != marks->invalid_value() ? 1 : 0;
        const std::uint64_t n = info.triangles.size();
        // A hole is filled when fewer than half its triangles are marked: of 10 triangles, 4
        // marked pass (8 < 10) and 5 do not. A hole without triangles is never a candidate.
        if (2 * marked < n)
            candidates.emplace_back(n, i);
    }
    if (candidates.empty())
        return false;
    // Orders the holes by triangle count, smallest first, with the defect number deciding between
    // equals.
    std::sort(candidates.begin(), candidates.end());
    selection.release();
    std::vector<unsigned int> ids;
    for (const auto& candidate : candidates)
        ids.push_back(candidate.second);
    const PFG::OUTCOME repaired = inspect.repair_defects_by_id(ids);
    checkpoint();
    // A failed repair gives false like an empty candidate list, which ends the caller's loop.
    return repaired.ok();
}

void Component::expand_selection_to_degenerate_triangles(PFG::PFO_SELECTOR& selector, PFG::SELECTION* selection,
                                                         float d)
{
    checkpoint();
    TriangleIds kept;
    // Remembers the selection before it grows. Removing it again after the expansion leaves just
    // the new ring to be tested.
    must(selector.get_selection(kept));
    must(selector.expand_rings(1));
    must(PFG::MODIFY::modify_selection_set(selection, kept, PFG::MODIFY::SELECTION_REMOVE));
    const float limit = d * d;
    for (PFG::TRIANGLE_ID t : selection->get_triangle_ids()) {
        PFG::VERTEX_ID corners[3];
        if (!mesh->get_triangle(t, corners))
            continue;
        float p[3][3];
        for (int k = 0; k < 3; ++k)
            mesh->get_vertex(corners[k], p[k]);
        bool short_edge = false;
        for (int k = 0; k < 3; ++k) {
            const float* a = p[k];
            const float* b = p[(k + 1) % 3];
            const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
            // Lengths are compared squared. With x = 1 the caller passes d = 0.2, so the limit is
            // 0.04 and an edge of 0.15 (0.0225) is short.
            short_edge = short_edge || dx * dx + dy * dy + dz * dz < limit;
        }
        if (short_edge)
            kept.push_back(t);
    }
    // By now the selection holds only the ring, so it is replaced by the old triangles together
    // with the chosen ones.
    must(PFG::MODIFY::modify_selection_set(selection, kept, PFG::MODIFY::SELECTION_SET));
}

bool Component::has_hard_edges() const
{
    for (const std::string& name : mesh->get_attribute_names())
        if (const PFG::VERTEX_ATTRIBUTE_BASE* attribute = mesh->get_vertex_attribute(name.c_str()))
            if (!attribute->get_hard_edges().empty())
                return true;
    return false;
}

bool Component::meets_kept_line(const TriangleIds& triangles) const
{
    for (const std::string& name : mesh->get_attribute_names()) {
        const PFG::VERTEX_ATTRIBUTE_BASE* hard = mesh->get_vertex_attribute(name.c_str());
        const PFG::EDGE_ATTRIBUTE_UNSIGNED* marked = mesh->get_edge_attribute(name.c_str());
        for (PFG::TRIANGLE_ID t : triangles) {
            PFG::VERTEX_ID corners[3];
            if (!mesh->get_triangle(t, corners))
                continue;
            for (int k = 0; k < 3; ++k)
                if ((hard != nullptr && hard->is_hard_edge_vertex(corners[k])) ||
                    (marked != nullptr && marked->get(corners[k], corners[(k + 1) % 3]) == 1u))
                    return true;
        }
    }
    return false;
}

bool Component::is_single_piece_after_rings(const TriangleIds& triangles)
{
    ScopedSelection selection(context, mesh);
    must(PFG::MODIFY::modify_selection_set(selection, triangles, PFG::MODIFY::SELECTION_SET));
    PFG::PFO_SELECTOR selector(context);
    must(selector.initialize(selection));
    must(selector.expand_rings(3));
    PFG::COMPONENT_INFO pieces;
    must(PFG::QUERY::get_selection_component_info(selection, pieces));
    // Separate patches pass if their three rings grow together; patches that stay apart, or an
    // empty selection, give false.
    return pieces.get_component_count() == 1;
}

bool Component::replace_fill_with_tolerance(const TriangleIds& triangles, float x, int rings)
{
    // Taken before anything is changed, so going back to it undoes the replacement, the cut, the
    // fill and the removal of small pieces in one step.
    const PFG::HISTORY_NODE_ID h0 = context->get_current_history_node();
    const float d = 0.2f * x;

    // The region.
    TriangleIds region;
    {
        ScopedSelection selection(context, mesh);
        PFG::PFO_SELECTOR selector(context);
        must(selector.initialize(mesh, selection));
        must(PFG::MODIFY::modify_selection_set(selection, triangles, PFG::MODIFY::SELECTION_ADD));
        must(selector.expand_rings(unsigned(rings)));
        expand_selection_to_degenerate_triangles(selector, selection, d);
        // Each call looks one ring outwards, so two calls follow chains of short-edged triangles
        // up to two rings beyond the region.
        expand_selection_to_degenerate_triangles(selector, selection, d);
        region = selection.get()->get_triangle_ids();

        // A region at a kept line is left alone: the fill would lose the line.
        if (meets_kept_line(region))
            return false;
        // Has to be read now: once the region is replaced or cut, its triangles can no longer be
        // asked for their centroids.
        const std::vector<Point> old_centroids = centroids(region);

        // Replacement of a region with one border loop.
        PFG::BOUNDARY_INFO border;
        must(PFG::QUERY::get_selection_boundary_info(selection, border));
        if (border.get_loop_count() == 1) {
            PFG::PFO_REPLACE replace(context);
            must(replace.set_selection(selection));
            const PFG::OUTCOME replaced = replace.compute();
            checkpoint();
            if (replaced.ok()) {
                const std::vector<Point> fill = centroids(selection.get()->get_triangle_ids());
                // The order counts: small pieces are deleted first, which changes the mesh, and
                // coverage is tested only if exactly one piece is left.
                if (discard_small_pieces(x) && covers_points(old_centroids, fill, x))
                    return true;
                // A rejected replacement is undone in full, so that the second way starts from the
                // original region.
                must(context->move_to_history_node(h0));
            }
            const PFG::OUTCOME reactivated = PFG::MODIFY::reactivate_selection(selection);
            checkpoint();
            if (reactivated.get_error_code() == PFG::ERROR_SELECTION_STALE)
                must(context->move_to_history_node(h0));
        }

        // Delete and fill.
        ScopedSelection cut(context, mesh);
        PFG::PFO_SELECTOR cut_selector(context);
        must(cut_selector.initialize(mesh, cut));
        must(PFG::MODIFY::modify_selection_set(cut, region, PFG::MODIFY::SELECTION_ADD));
        // Starts from the saved region and may add up to two more rings of short-edged triangles,
        // so the cut can be larger than the region.
        expand_selection_to_degenerate_triangles(cut_selector, cut, d);
        expand_selection_to_degenerate_triangles(cut_selector, cut, d);
        // The first check covered only the region; the cut may have grown to a kept line since.
        if (meets_kept_line(cut.get()->get_triangle_ids())) {
            must(context->move_to_history_node(h0));
            return false;
        }
        PFG::PFO_DISCARD discard(context);
        must(discard.set_selection(cut));
        must(discard.compute());
        // Noted after the deletion, so the changes listed from here on are the fill's triangles
        // and not the cut.
        const PFG::HISTORY_NODE_ID h1 = context->get_current_history_node();
        // Each round inspects the holes again, because a fill can leave others. It ends when no
        // mostly unmarked hole remains or the library fails to close them.
        while (fill_boundary_loops()) {
        }
        TriangleIds made;
        bool all_changed = false;
        must(PFG::QUERY::get_history_changed_triangles(context, mesh, h1, made, all_changed));
        if (all_changed)
            raise_outcome(Outcome::PFK_ERROR);
        const std::vector<Point> fill = centroids(made);
        if (discard_small_pieces(x) && covers_points(old_centroids, fill, x))
            return true;
    }
    // Reached when the second way is rejected too. The block above has ended, so its selections
    // are already gone when the mesh goes back.
    must(context->move_to_history_node(h0));
    return false;
}

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
