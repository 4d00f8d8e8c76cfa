// The library's repairs measured with CGAL on real meshes: holes closed into the surface they were cut
// from, self-intersections as CGAL finds them, and non-manifold meshes split into polygon meshes.
#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_inspect.h"
#include "sdk/pf_base/pfo_replace.h"
#include "sdk/pf_base/pfo_selector.h"
#include "sdk/pf_base/pfo_separate_nm.h"
#include "sdk/pf_base/pfo_smooth.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace pfsdk_test;

namespace {

// Over the vertices that faces use (a soup's unused points do not count).
long euler(const SurfaceMesh& sm)
{
    // A closed tetrahedron gives 4 - 6 + 4 = 2; one unused point counted along would make it 3 and
    // hide or fake a change of topology.
    return long(sm.used_vertices()) - long(sm.number_of_edges()) + long(sm.number_of_faces());
}

double diagonal(const SurfaceMesh& sm) { return sm.diagonal(); }

// Finds the holes of `name`, repairs them all and returns the result as a CGAL surface (false when it is
// no oriented 2-manifold).
bool fill_every_hole(const std::string& name, unsigned& holes, SurfaceMesh& result)
{
    const Soup soup = read_off(name);
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    EXPECT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok());
    PFG::PFO_INSPECT inspect(&context);
    EXPECT_TRUE(inspect.set_target(mesh).ok());
    EXPECT_TRUE(inspect.set_defect_types({0}).ok());
    EXPECT_TRUE(inspect.compute().ok());
    // Taken before the repair, as the count of holes found in the input.
    holes = inspect.get_defect_count();
    // Defect ids run from 0 to the count minus one: three holes give 0, 1, 2. Passing them in a
    // single call means no id has to stay valid across an earlier repair.
    std::vector<unsigned> all(holes);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_TRUE(inspect.repair_defects_by_id(all).ok());
    // Read from the mesh that was repaired in place, while its context is still alive.
    return library_surface(*mesh, result);
}

TEST(PfsdkRepairCgal, ElephantWithHolesClosesIntoTheElephant)
{
    unsigned holes = 0;
    SurfaceMesh filled;
    ASSERT_TRUE(fill_every_hole("elephant-with-holes", holes, filled));
    EXPECT_EQ(holes, 106u);
    // Checked apart from the Euler characteristic, which alone does not tell whether a surface
    // still has a border.
    EXPECT_TRUE(filled.is_closed());
    SurfaceMesh elephant;
    const Soup whole = read_off("elephant");
    ASSERT_TRUE(surface(points_of(whole), whole.triangles, {}, elephant));
    EXPECT_EQ(euler(filled), euler(elephant));
    // Pins the reference itself, so that the comparison above cannot pass with two equally wrong
    // surfaces. For one connected closed surface, -4 = 2 - 2g means genus 3.
    EXPECT_EQ(euler(elephant), -4);
    // The patches cannot bring back the exact shape that was cut out, so closeness is asked for,
    // within 2% of the diagonal, and not equality.
    const double distance = hausdorff(filled, elephant, 40000);
    EXPECT_LE(distance, 0.02 * diagonal(elephant)) << distance;
}

TEST(PfsdkRepairCgal, MushroomClosesIntoASphere)
{
    unsigned holes = 0;
    SurfaceMesh filled;
    ASSERT_TRUE(fill_every_hole("mushroom", holes, filled));
    // Only needs a hole to have been there; that it was closed properly follows from the two
    // checks below.
    EXPECT_GE(holes, 1u);
    EXPECT_TRUE(filled.is_closed());
    // For one connected closed surface, 2 means that the patch added no handle.
    EXPECT_EQ(euler(filled), 2);
}

TEST(PfsdkRepairCgal, SelfIntersectionsAreCgalsOnTetraIntersectedByTriangle)
{
    const Soup soup = read_off("tetra_intersected_by_triangle");
    SurfaceMesh sm;
    ASSERT_TRUE(surface(points_of(soup), soup.triangles, {}, sm));
    std::set<PFG::TRIANGLE_ID> expected;
    // CGAL reports pairs of faces. A triangle that crosses several others appears in several
    // pairs, and the set keeps it once. Face numbers can be used as triangle ids because both
    // meshes are built from the soup in the same order.
    for (const auto& [f, g] : sm.self_intersections()) {
        expected.insert(PFG::TRIANGLE_ID(f));
        expected.insert(PFG::TRIANGLE_ID(g));
    }
    // Without this, two empty sets would compare equal and the test would prove nothing.
    ASSERT_FALSE(expected.empty());

    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok());
    PFG::PFO_INSPECT inspect(&context);
    ASSERT_TRUE(inspect.set_target(mesh).ok());
    ASSERT_TRUE(inspect.set_defect_types({1}).ok());
    ASSERT_TRUE(inspect.compute().ok());
    std::set<PFG::TRIANGLE_ID> found;
    for (unsigned i = 0; i < inspect.get_defect_count(); ++i) {
        PFG::DEFECT_INFO info;
        ASSERT_TRUE(inspect.get_defect_info(i, info).ok());
        EXPECT_EQ(info.type, 1);
        // The library's defects need not be split up like CGAL's pairs, so the union of their
        // triangles is compared.
        found.insert(info.triangles.begin(), info.triangles.end());
    }
    EXPECT_EQ(found, expected);
}

// Looks at corner indices only, never at positions: two vertices at the same place but with
// different indices count as separate, which is what lets a split mesh pass.
bool is_polygon_mesh(const PFG::MESH& mesh)
{
    const PFG::INDEX_MESH_OUTPUT out(&mesh);
    std::vector<cgal_ref::Polygon> polygons;
    for (unsigned i = 0; i < out.get_triangle_count(); ++i) {
        unsigned v[3];
        out.get_triangle(i, v);
        polygons.push_back({v[0], v[1], v[2]});
    }
    return cgal_ref::is_polygon_mesh(polygons);
}

TEST(PfsdkRepairCgal, SeparatedNonManifoldMeshesArePolygonMeshes)
{
    Soup bow_tie;
    // Two triangles that share nothing but point 0. The vertex has two separate fans, although no
    // edge is used more than once.
    bow_tie.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    bow_tie.triangles = {{0, 1, 2}, {0, 3, 4}};
    Soup sheets; // three triangles on one side, and a bow-tie vertex besides
    // Edge 0-1 belongs to three triangles, and the first and third run along it in the same
    // direction, from 0 to 1. The fourth triangle touches the others only at point 1.
    sheets.points = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}, {2, 1, 0}, {2, -1, 0}};
    sheets.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 5, 6}};
    const std::pair<const char*, Soup> cases[] = {
        {"polygon_mesh", read_off("polygon_mesh")}, {"bow-tie", bow_tie}, {"three sheets", sheets}};
    for (const auto& [name, soup] : cases) {
        PFG::CONTEXT context;
        PFG::MESH* mesh = nullptr;
        ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok()) << name;
        const unsigned triangles = mesh->get_triangle_count();
        PFG::PFO_SEPARATE_NM separate(&context);
        ASSERT_TRUE(separate.set_target(mesh).ok());
        ASSERT_TRUE(separate.compute(false, 0, true).ok()) << name;
        EXPECT_TRUE(is_polygon_mesh(*mesh)) << name;
        // Splitting may add vertices but must not reach a polygon mesh by dropping triangles.
        EXPECT_EQ(mesh->get_triangle_count(), triangles) << name;
    }
}

TEST(PfsdkRepairCgal, SeparationLeavesAManifoldMeshAsItIs)
{
    const Soup soup = read_off("elephant");
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok());
    // Taken before the operation, since the separation works on this very mesh.
    const Snapshot before(*mesh);
    PFG::PFO_SEPARATE_NM separate(&context);
    ASSERT_TRUE(separate.set_target(mesh).ok());
    ASSERT_TRUE(separate.compute(false, 0, true).ok());
    EXPECT_EQ(Snapshot(*mesh), before);
}

// The rings around a few vertices of the elephant, refilled or smoothed: the surface stays a closed
// manifold of the same genus, close to the input, and nothing outside the region changes.
TEST(PfsdkRepairCgal, RefillAndSmoothKeepTheElephantClosedAndClose)
{
    const Soup soup = read_off("elephant");
    SurfaceMesh reference;
    ASSERT_TRUE(surface(points_of(soup), soup.triangles, {}, reference));
    const double diag = diagonal(reference);
    // Each round starts from a fresh mesh, so refilling and smoothing are measured separately.
    for (const bool refill : {true, false}) {
        PFG::CONTEXT context;
        PFG::MESH* mesh = nullptr;
        ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok());
        PFG::SELECTION* selection = nullptr;
        ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
        PFG::PFO_SELECTOR selector(&context);
        ASSERT_TRUE(selector.initialize(selection).ok());
        // The three regions are worked on one after another in the same mesh, so vertices 1000 and
        // 2000 are looked up in a mesh that has already been changed.
        for (PFG::VERTEX_ID v : {100u, 1000u, 2000u}) {
            ASSERT_TRUE(PFG::MODIFY::modify_selection_set(selection, mesh->get_vertex_triangles(v), 4).ok());
            ASSERT_TRUE(selector.expand_rings(2).ok());
            // Copied before the operation, because a refill moves the selection to its new
            // triangles. The search further down needs these ids in ascending order.
            const std::vector<PFG::TRIANGLE_ID> region = selection->get_triangle_ids();
            const Snapshot before(*mesh);
            if (refill) {
                PFG::PFO_REPLACE replace(&context);
                ASSERT_TRUE(replace.set_selection(selection).ok());
                ASSERT_TRUE(replace.compute().ok()) << v;
                // New triangles get ids from the former maximum on, so an id from before the
                // refill is never given to a different triangle.
                for (PFG::TRIANGLE_ID t : selection->get_triangle_ids())
                    EXPECT_GE(t, before.max_triangle_id);
            }
            else {
                PFG::PFO_SMOOTH smooth(&context);
                ASSERT_TRUE(smooth.set_selection(selection).ok());
                ASSERT_TRUE(smooth.set_smooth(0.5f).ok());
                ASSERT_TRUE(smooth.compute().ok()) << v;
                // Smoothing moves vertices and nothing else: the selection and the corners of the
                // triangles stay the same.
                EXPECT_EQ(selection->get_triangle_ids(), region);
                EXPECT_EQ(Snapshot(*mesh).triangles, before.triangles);
            }
            // Every triangle outside the region is still there with its corners.
            for (std::size_t i = 0; i < before.triangle_ids.size(); ++i) {
                const PFG::TRIANGLE_ID t = before.triangle_ids[i];
                // Triangles inside the region may be gone after a refill, so only the others are
                // looked up. Entry i of triangle_ids and entry i of triangles describe the same
                // triangle.
                if (std::binary_search(region.begin(), region.end(), t))
                    continue;
                PFG::VERTEX_ID c[3];
                ASSERT_TRUE(mesh->get_triangle(t, c));
                EXPECT_EQ((std::array<PFG::VERTEX_ID, 3>{c[0], c[1], c[2]}), before.triangles[i]);
            }
        }
        // Measured after all three regions, so the distance limit covers their combined effect.
        SurfaceMesh result;
        ASSERT_TRUE(library_surface(*mesh, result)) << refill;
        EXPECT_TRUE(result.is_closed());
        EXPECT_EQ(euler(result), euler(reference));
        // A faired patch bends away from the cut surface more than a smoothing moves it.
        EXPECT_LE(hausdorff(result, reference, 20000), (refill ? 0.02 : 0.005) * diag) << refill;
    }
}

// On open meshes of the test data, filling every hole adds one disc per border loop: the result is a
// closed oriented 2-manifold whose Euler characteristic is the input's plus the number of loops.
TEST(PfsdkRepairCgal, EveryHoleOfOpenMeshesClosesWithOneDiscEach)
{
    for (const char* name : {"hole", "holes", "cube-ouvert", "corner_with_hole", "hedra_open", "head", "nefertiti",
                             "lion-head", "beam", "bear", "pig"}) {
        const Soup soup = read_off(name);
        SurfaceMesh input;
        // Adds a failure and goes on, so one unsuitable mesh does not keep the remaining ones from
        // being tested, as a fatal assertion would.
        if (!surface(points_of(soup), soup.triangles, {}, input)) {
            ADD_FAILURE() << name << " is no polygon mesh";
            continue;
        }
        // Counted by CGAL on the unrepaired input, as an independent number for the library's hole
        // count.
        const std::size_t cycles = input.border_cycles();
        unsigned holes = 0;
        SurfaceMesh filled;
        ASSERT_TRUE(fill_every_hole(name, holes, filled)) << name;
        EXPECT_EQ(holes, cycles) << name;
        EXPECT_TRUE(filled.is_closed()) << name;
        // A disc has Euler characteristic 1, and gluing it along a loop adds exactly that: a
        // sphere with two holes has 0 and returns to 2. A patch with a handle or a hole of its own
        // would miss the sum.
        EXPECT_EQ(euler(filled), euler(input) + long(cycles)) << name;
    }
}

// Every defect of meshes with degenerate, folded and crossing triangles, grown by a ring and refilled as the
// preprocessing does: a refill either succeeds and leaves a polygon mesh with the selection on its new
// triangles, or is refused with 6 and changes nothing.
TEST(PfsdkRepairCgal, RefillingEveryDefectRegionSucceedsOrChangesNothing)
{
    for (const char* name : {"degtri_sliding", "fold", "tetra_intersected_by_triangle", "ChineseDragon-10kv"}) {
        const Soup soup = read_off(name);
        PFG::CONTEXT context;
        PFG::MESH* mesh = nullptr;
        ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok()) << name;
        PFG::PFO_INSPECT inspect(&context);
        ASSERT_TRUE(inspect.set_target(mesh).ok());
        ASSERT_TRUE(inspect.set_defect_types({1, 3, 4, 5}).ok());
        ASSERT_TRUE(inspect.compute().ok()) << name;
        // All defects are fetched before the first refill, since the refills change the mesh that
        // was inspected.
        std::vector<PFG::DEFECT_INFO> defects(inspect.get_defect_count());
        for (unsigned i = 0; i < defects.size(); ++i)
            ASSERT_TRUE(inspect.get_defect_info(i, defects[i]).ok());
        PFG::SELECTION* selection = nullptr;
        ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
        PFG::PFO_SELECTOR selector(&context);
        ASSERT_TRUE(selector.initialize(selection).ok());
        // Some inputs may not be polygon meshes to begin with; a refill is required to keep that
        // property, not to create it.
        const bool was_polygon_mesh = is_polygon_mesh(*mesh);
        int refilled = 0;
        for (const auto& defect : defects) {
            // The defects date from before the first refill, so a later one can name triangles
            // that an earlier refill has replaced; setting the selection has to succeed even then.
            ASSERT_TRUE(PFG::MODIFY::modify_selection_set(selection, defect.triangles, 4).ok());
            ASSERT_TRUE(selector.expand_rings(1).ok());
            // Taken anew for each defect, so that a refusal is compared with the mesh as the
            // refills before it left it.
            const Snapshot before(*mesh);
            PFG::PFO_REPLACE replace(&context);
            ASSERT_TRUE(replace.set_selection(selection).ok());
            const int code = replace.compute().get_error_code();
            if (code == 0) {
                ++refilled;
                EXPECT_GT(selection->get_triangle_count(), 0u);
                for (PFG::TRIANGLE_ID t : selection->get_triangle_ids())
                    EXPECT_GE(t, before.max_triangle_id);
                if (was_polygon_mesh) {
                    EXPECT_TRUE(is_polygon_mesh(*mesh)) << name;
                }
            }
            else {
                EXPECT_EQ(code, 6) << name;
                // Compares the complete snapshot: a refusal has to come before the first change or
                // undo what was done.
                EXPECT_EQ(Snapshot(*mesh), before) << name;
            }
        }
        // Goes into the test report only. How many regions were refilled is recorded but not
        // asserted, as a refusal is a permitted outcome.
        RecordProperty(std::string(name) + "_defects", int(defects.size()));
        RecordProperty(std::string(name) + "_refilled", refilled);
    }
}

} // namespace
