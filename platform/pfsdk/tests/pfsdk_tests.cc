// The mesh-repair library through its exported interface: building meshes from untrusted views, the
// queries, selections, the indexed output, and the remeshing's arguments, cancel and ids.
#include "pfsdk_test_support.hh"
#include "sdk/pf_base/index_mesh_output.h"
#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace pfsdk_test;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// A view that records every vertex index asked for, and can throw or answer another version.
class CheckedView : public SoupView
{
public:
    // m_count comes from the soup's own point list, so requests are judged against the real array
    // size even if a subclass reports another count.
    explicit CheckedView(const Soup& soup) : SoupView(soup), m_count(int(soup.points.size())) {}
    int get_format_version() const override { return version; }
    void get_vertex(int index, float position[3]) const override
    {
        // A bad index is counted instead of passed on: the base is not asked for a point that does
        // not exist, and the test can assert afterwards that no such request was made.
        if (index < 0 || index >= m_count)
            ++bad_vertex_requests;
        else
            SoupView::get_vertex(index, position);
    }
    int get_triangle_vertex(int triangle, int corner) const override
    {
        // The failure hits at the first corner requested of the chosen triangle, and the default
        // of -1 matches no real triangle, so a view throws only when a test asks for it.
        if (throw_at_triangle == triangle)
            throw std::runtime_error("view failed");
        return SoupView::get_triangle_vertex(triangle, corner);
    }
    int version = 1;
    int throw_at_triangle = -1;
    // Mutable because get_vertex() is const in the view interface but still has to count.
    mutable int bad_vertex_requests = 0;

private:
    int m_count;
};

// Two unit squares side by side in z = 0 (4 triangles, groups 0 and 1).
Soup two_squares()
{
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    // Vertices 0 to 2 are the bottom row and 3 to 5 the top row. All four triangles run
    // counterclockwise seen from +z; 0 and 1 fill the left square, 2 and 3 the right, and the
    // squares meet on side 1-4.
    s.triangles = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
    s.groups = {0, 0, 1, 1};
    return s;
}

PFG::MESH* make(PFG::CONTEXT& context, const Soup& soup)
{
    PFG::MESH* mesh = nullptr;
    // The view lives only for this call while callers go on using the mesh, so make_mesh() has to
    // take what it needs before it returns.
    const SoupView view(soup);
    const PFG::OUTCOME o = PFG::MODIFY::make_mesh(&context, view, mesh);
    // This check is not fatal, so on failure a null mesh can reach the caller; tests that go on to
    // dereference it assert on the pointer first.
    EXPECT_TRUE(o.ok()) << o.get_error_message();
    return mesh;
}

PFG::SELECTION* select_all(PFG::CONTEXT& context, PFG::MESH* mesh)
{
    PFG::SELECTION* selection = nullptr;
    EXPECT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
    EXPECT_TRUE(PFG::MODIFY::select_all_triangles(selection).ok());
    return selection;
}

// A remesh of the selection with the settings the remesh route passes.
void set_up(PFG::PFO_REMESH& remesh, PFG::SELECTION* selection, float target)
{
    // The outcomes of these four setters are dropped because some tests pass a bad target on
    // purpose and expect compute() to report it. Only the selection has to be accepted here.
    remesh.set_type(3);
    remesh.set_boundary_mode(2);
    remesh.set_face_group_mode(2);
    remesh.set_target_edge_length(target);
    EXPECT_TRUE(remesh.set_selection(selection).ok());
}

} // namespace

TEST(PfsdkOutcome, CodesCarryTheirTexts)
{
    EXPECT_TRUE(PFG::OUTCOME().ok());
    const std::pair<int, const char*> texts[] = {{1, "Invalid argument"},
                                                 {2, "Target edge length out of range"},
                                                 {3, "Input mesh view failed"},
                                                 {4, "No valid triangle in the input"},
                                                 {51, "Operation cancelled"}};
    for (const auto& [code, text] : texts) {
        const PFG::OUTCOME o(code);
        // Outcomes are returned by value throughout, so the code and the text are read from a copy
        // rather than from the object that was built with the code.
        const PFG::OUTCOME copy = o;
        EXPECT_FALSE(copy.ok());
        EXPECT_EQ(copy.get_error_code(), code);
        EXPECT_STREQ(copy.get_error_message(), text);
    }
}

TEST(PfsdkMakeMesh, DropsExactlyTheTrianglesWithBadCorners)
{
    Soup s = two_squares();
    s.points.push_back({nan_f, 0, 0});  // 6: NaN
    s.points.push_back({0, inf_f, 0});  // 7: infinite
    s.points.push_back({5, 5, 5});      // 8: used by nothing
    s.triangles.push_back({0, 0, 1});   // 4: repeated corner
    s.triangles.push_back({0, 1, 99});  // 5: out of range
    s.triangles.push_back({-1, 1, 4});  // 6: negative
    s.triangles.push_back({1, 6, 4});   // 7: NaN vertex
    s.triangles.push_back({7, 1, 4});   // 8: infinite vertex
    s.triangles.push_back({2, 5, 4});   // 9: fine
    // The added triangles use their own index as group. A group list shifted by the dropped
    // entries would show at triangle 9, which must keep group 9 and not get 4.
    s.groups = {0, 0, 1, 1, 4, 5, 6, 7, 8, 9};
    CheckedView view(s);
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, view, mesh).ok());
    ASSERT_NE(mesh, nullptr);
    // Corners 99 and -1 must be refused from the index alone, before a position is requested for
    // them.
    EXPECT_EQ(view.bad_vertex_requests, 0);

    // Surviving triangles keep their index in the view as id. The numbering is not closed up, so
    // the good triangle after five dropped ones is still 9.
    const std::vector<PFG::TRIANGLE_ID> kept = {0, 1, 2, 3, 9};
    EXPECT_EQ(mesh->get_triangle_ids(), kept);
    EXPECT_EQ(mesh->get_triangle_count(), 5u);
    for (PFG::TRIANGLE_ID t = 0; t < 10; ++t) {
        EXPECT_EQ(mesh->is_triangle(t), std::count(kept.begin(), kept.end(), t) == 1) << t;
        if (!mesh->is_triangle(t))
            continue;
        PFG::VERTEX_ID v[3];
        ASSERT_TRUE(mesh->get_triangle(t, v));
        // Corners are compared in place, so even a rotation of the same three vertices would fail.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(int(v[k]), s.triangles[t][std::size_t(k)]);
        int group = -1;
        ASSERT_TRUE(mesh->get_triangle_group(t, group));
        EXPECT_EQ(group, s.groups[t]);
    }
    // Vertex ids are the view's; the bad and unused vertices are not vertices of the mesh.
    EXPECT_EQ(mesh->get_vertex_ids(), (std::vector<PFG::VERTEX_ID>{0, 1, 2, 3, 4, 5}));
    // Vertex 6 is named only by a dropped triangle and vertex 8 by none; neither becomes live.
    EXPECT_FALSE(mesh->is_vertex(6));
    EXPECT_FALSE(mesh->is_vertex(8));
    EXPECT_FALSE(mesh->is_triangle(10));
    // The maximum is a bound past the ids, not the highest live id: ten input triangles need at
    // least 10, and nine input points at least 9 although the highest live vertex is 5. The remesh
    // tests rely on this bound to tell new ids from old ones.
    EXPECT_GE(mesh->get_max_triangle_id(), 10u);
    EXPECT_GE(mesh->get_max_vertex_id(), 9u);
    EXPECT_EQ(context.get_meshes(), std::vector<PFG::MESH*>{mesh});
}

TEST(PfsdkMakeMesh, FailingViewsGiveTheirCodesAndKeepNothing)
{
    Soup good = two_squares();
    Soup bad = two_squares();
    // Each triangle of the two squares has vertex 0 or 1 as a corner, so spoiling these two
    // already leaves nothing valid; vertex 2 adds an infinite coordinate to the mix.
    bad.points[0][0] = nan_f;
    bad.points[1][1] = nan_f;
    bad.points[2][2] = inf_f;
    Soup empty;
    struct Case
    {
        const char* name;
        const Soup* soup;
        int version;
        int throw_at;
        int code;
    } cases[] = {{"throws", &good, 1, 2, 3},
                 {"other version", &good, 2, -1, 3},
                 {"every triangle bad", &bad, 1, -1, 4},
                 {"no triangle", &empty, 1, -1, 4}};
    for (const Case& c : cases) {
        CheckedView view(*c.soup);
        view.version = c.version;
        view.throw_at_triangle = c.throw_at;
        PFG::CONTEXT context;
        // The output pointer starts as a non-null dummy that is not dereferenced. A failing
        // make_mesh() must overwrite it with null, which a pointer that was null from the start
        // could not show.
        PFG::MESH* mesh = reinterpret_cast<PFG::MESH*>(&context);
        EXPECT_EQ(PFG::MODIFY::make_mesh(&context, view, mesh).get_error_code(), c.code) << c.name;
        EXPECT_EQ(mesh, nullptr) << c.name;
        EXPECT_TRUE(context.get_meshes().empty()) << c.name;
    }
    PFG::MESH* mesh = nullptr;
    EXPECT_EQ(PFG::MODIFY::make_mesh(nullptr, SoupView(good), mesh).get_error_code(), 1);
}

TEST(PfsdkMakeMesh, NegativeCountsAreAFailedView)
{
    struct NegativeView : SoupView
    {
        using SoupView::SoupView;
        // The triangles themselves are still good, so answering 3 and not 4 shows that the count
        // is checked in its own right, before it can be turned into a huge unsigned size.
        int get_vertex_count() const override { return -3; }
    };
    const Soup s = two_squares();
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    EXPECT_EQ(PFG::MODIFY::make_mesh(&context, NegativeView(s), mesh).get_error_code(), 3);
}

TEST(PfsdkMakeMesh, KeepsNonManifoldParts)
{
    // Three triangles on one edge, and a fourth touching the fan at a single vertex.
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 1}};
    s.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 5, 6}};
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, s);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->get_triangle_count(), 4u);
    // The first triangle brings three edges, the next two bring two each because they share 0-1,
    // and the last brings three of its own: 3 + 2 + 2 + 3 = 10.
    EXPECT_EQ(mesh->get_edge_count(), 10u);
    // The shared edge has three triangles: not a boundary; every other edge is.
    EXPECT_EQ(mesh->get_vertex_triangles(0), (std::vector<PFG::TRIANGLE_ID>{0, 1, 2, 3}));
    // Vertex 0 counts as boundary through sides such as 0-2 that have a single triangle, even
    // though 0-1 has three.
    EXPECT_TRUE(mesh->is_boundary_vertex(0));
    EXPECT_TRUE(mesh->is_boundary_vertex(4));
}

TEST(PfsdkMesh, QueriesOnTwoSquares)
{
    const Soup s = two_squares();
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, s);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->get_context(), &context);
    EXPECT_EQ(mesh->get_vertex_count(), 6u);
    // Four triangles have 12 sides; 0-4, 1-4 and 1-5 are each used twice, which leaves 9 edges.
    EXPECT_EQ(mesh->get_edge_count(), 9u);
    EXPECT_EQ(mesh->get_groups(), (std::vector<int>{0, 1}));
    EXPECT_EQ(mesh->get_vertex_triangles(4), (std::vector<PFG::TRIANGLE_ID>{0, 1, 3}));
    // An id that is not in the mesh gives an empty list, not an error.
    EXPECT_TRUE(mesh->get_vertex_triangles(17).empty());
    for (PFG::VERTEX_ID v = 0; v < 6; ++v)
        EXPECT_TRUE(mesh->is_boundary_vertex(v)) << v;

    float lo[3], hi[3];
    ASSERT_TRUE(mesh->bounding_box(lo, hi));
    EXPECT_EQ((std::array<float, 3>{lo[0], lo[1], lo[2]}), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ((std::array<float, 3>{hi[0], hi[1], hi[2]}), (std::array<float, 3>{2, 1, 0}));

    float c[3];
    // Triangle 2 has corners (1,0), (2,0) and (2,1), so the centroid is ((1+2+2)/3, (0+0+1)/3) =
    // (5/3, 1/3).
    ASSERT_TRUE(mesh->get_triangle_centroid(2, c));
    EXPECT_FLOAT_EQ(c[0], 5.0f / 3.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f / 3.0f);
    EXPECT_FALSE(mesh->get_triangle_centroid(4, c));

    // The point hangs 2 above the inside of the right square, and find_nearest() reports the
    // squared distance, hence 4.
    const float above[3] = {1.75f, 0.5f, 2.0f};
    float nearest[3];
    PFG::TRIANGLE_ID t = PFG::INVALID_ID;
    float d2 = -1.0f;
    ASSERT_TRUE(mesh->find_nearest(above, nearest, t, d2).ok());
    EXPECT_FLOAT_EQ(d2, 4.0f);
    EXPECT_FLOAT_EQ(nearest[0], 1.75f);
    EXPECT_FLOAT_EQ(nearest[2], 0.0f);
    EXPECT_TRUE(t == 2 || t == 3);
    // Beyond the border the nearest point is clamped to the rim: from x = 3 it lies at x = 2, one
    // unit away.
    const float outside[3] = {3.0f, 0.5f, 0.0f};
    ASSERT_TRUE(mesh->find_nearest(outside, nearest, t, d2).ok());
    EXPECT_FLOAT_EQ(d2, 1.0f);
    EXPECT_FLOAT_EQ(nearest[0], 2.0f);
    // A NaN query has to be refused up front, since every distance comparison with it would be
    // false and no triangle could win.
    const float bad[3] = {nan_f, 0, 0};
    EXPECT_EQ(mesh->find_nearest(bad, nearest, t, d2).get_error_code(), 1);
}

TEST(PfsdkIndexMeshOutput, ListsLiveTrianglesByIdAndOnlyTheirVertices)
{
    Soup s = two_squares();
    s.points.push_back({9, 9, 9});     // 6: unused
    // The degenerate triangle takes index 1 and moves the old triangles 1 to 3 up to 2 to 4. The
    // live ids then have a gap, which the output has to close.
    s.triangles.insert(s.triangles.begin() + 1, {0, 0, 4}); // id 1 dropped
    // The list had one entry per triangle and would no longer line up after the insertion.
    s.groups.clear();
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, s);
    ASSERT_NE(mesh, nullptr);
    const PFG::INDEX_MESH_OUTPUT out(mesh, 1);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.get_triangle_count(), 4u);
    ASSERT_EQ(out.get_vertex_count(), 6u);
    const PFG::TRIANGLE_ID ids[] = {0, 2, 3, 4};
    for (unsigned i = 0; i < 4; ++i) {
        // The output numbers triangles 0 to 3 without gaps, in order of mesh id, and keeps the way
        // back: output triangle 1 is mesh triangle 2.
        EXPECT_EQ(out.get_original_triangle_id(i), ids[i]);
        unsigned v[3];
        ASSERT_TRUE(out.get_triangle(i, v));
        PFG::VERTEX_ID w[3];
        ASSERT_TRUE(mesh->get_triangle(ids[i], w));
        for (int k = 0; k < 3; ++k) {
            // The corners are output indices. They are mapped back to mesh ids before the
            // comparison because the two numberings need not agree.
            EXPECT_EQ(out.get_original_vertex_id(v[k]), w[k]);
            float p[3];
            ASSERT_TRUE(out.get_vertex(v[k], p));
            EXPECT_EQ(p[0], s.points[w[k]][0]);
            EXPECT_EQ(p[1], s.points[w[k]][1]);
        }
    }
    for (unsigned i = 1; i < 6; ++i)
        EXPECT_LT(out.get_original_vertex_id(i - 1), out.get_original_vertex_id(i));
    unsigned v[3];
    // Index 4 is one past the last triangle: the lookup returns false and the id query answers
    // INVALID_ID.
    EXPECT_FALSE(out.get_triangle(4, v));
    EXPECT_EQ(out.get_original_triangle_id(4), PFG::INVALID_ID);
    EXPECT_FALSE(PFG::INDEX_MESH_OUTPUT(mesh, 2).ok());
    EXPECT_FALSE(PFG::INDEX_MESH_OUTPUT(nullptr).ok());
}

TEST(PfsdkContext, OwnsMeshesInCreationOrderAndSelections)
{
    PFG::CONTEXT context;
    PFG::CONTEXT other;
    const Soup s = two_squares();
    PFG::MESH* a = make(context, s);
    PFG::MESH* b = make(context, s);
    PFG::MESH* foreign = make(other, s);
    EXPECT_EQ(context.get_meshes(), (std::vector<PFG::MESH*>{a, b}));

    PFG::SELECTION* selection = nullptr;
    // The mesh is valid but belongs to the other context, and ownership alone is enough to refuse
    // it.
    EXPECT_EQ(PFG::MODIFY::create_empty_selection(&context, foreign, selection).get_error_code(), 1);
    EXPECT_EQ(PFG::MODIFY::create_empty_selection(&context, nullptr, selection).get_error_code(), 1);
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, b, selection).ok());
    EXPECT_EQ(selection->get_mesh(), b);
    EXPECT_EQ(selection->get_triangle_count(), 0u);
    ASSERT_TRUE(PFG::MODIFY::select_all_triangles(selection).ok());
    EXPECT_EQ(selection->get_triangle_ids(), b->get_triangle_ids());
    EXPECT_TRUE(selection->contains(3));
    EXPECT_EQ(PFG::MODIFY::select_all_triangles(nullptr).get_error_code(), 1);

    // Removal through the wrong context must fail and must also leave the selection with its real
    // owner, which the next line checks.
    EXPECT_EQ(PFG::MODIFY::remove_selection(&other, selection).get_error_code(), 1);
    EXPECT_TRUE(context.owns_selection(selection));
    EXPECT_TRUE(PFG::MODIFY::remove_selection(&context, selection).ok());
    EXPECT_FALSE(context.owns_selection(selection));
    // A second removal is an error rather than a silent success, because the context no longer
    // owns that pointer.
    EXPECT_EQ(PFG::MODIFY::remove_selection(&context, selection).get_error_code(), 1);
}

TEST(PfsdkRemesh, RefusesValuesOutOfRangeInSetterAndCompute)
{
    const Soup s = two_squares();
    struct Case
    {
        const char* name;
        std::function<PFG::OUTCOME(PFG::PFO_REMESH&)> set;
        // Targets answer 2 and every other refused setting answers 1, so a caller can tell a bad
        // length from a bad option.
        int code;
    } cases[] = {
        {"type 0", [](auto& r) { return r.set_type(0); }, 1},
        {"type 2", [](auto& r) { return r.set_type(2); }, 1},
        {"boundary mode 1", [](auto& r) { return r.set_boundary_mode(1); }, 1},
        {"boundary mode 3", [](auto& r) { return r.set_boundary_mode(3); }, 1},
        {"group mode 1", [](auto& r) { return r.set_face_group_mode(1); }, 1},
        {"group mode -1", [](auto& r) { return r.set_face_group_mode(-1); }, 1},
        {"smooth 2", [](auto& r) { return r.set_smooth(2.0f); }, 1},
        {"normal threshold NaN", [](auto& r) { return r.set_normal_threshold(nan_f); }, 1},
        {"density ratio 0", [](auto& r) { return r.set_variable_density_accuracy_ratio(0.0f); }, 1},
        {"transition width -1", [](auto& r) { return r.set_transition_width(-1.0f); }, 1},
        {"sharp threshold 200", [](auto& r) { return r.set_sharp_threshold(200.0f); }, 1},
        {"target 0", [](auto& r) { return r.set_target_edge_length(0.0f); }, 2},
        {"target -1", [](auto& r) { return r.set_target_edge_length(-1.0f); }, 2},
        {"target infinite", [](auto& r) { return r.set_target_edge_length(inf_f); }, 2},
    };
    for (const Case& c : cases) {
        PFG::CONTEXT context;
        PFG::MESH* mesh = make(context, s);
        PFG::SELECTION* selection = select_all(context, mesh);
        const Snapshot before(*mesh);
        PFG::PFO_REMESH remesh(&context);
        // Everything is valid before the case applies its one bad value, so that value is the only
        // reason left for compute() to fail.
        set_up(remesh, selection, 0.5f);
        EXPECT_EQ(c.set(remesh).get_error_code(), c.code) << c.name;
        // A refused value is not forgotten in favour of the earlier good one. After a target of
        // 0.5 and then 0, compute() still answers 2, so a caller who ignored the setter's outcome
        // does not get a remesh with stale settings.
        EXPECT_EQ(remesh.compute().get_error_code(), c.code) << c.name;
        EXPECT_TRUE(Snapshot(*mesh) == before) << c.name;
    }
    // The values the system passes are accepted.
    PFG::CONTEXT context;
    PFG::PFO_REMESH remesh(&context);
    // Both modes take 0 as well as the 2 that set_up() passes, while 1 is refused by both.
    EXPECT_TRUE(remesh.set_face_group_mode(0).ok());
    EXPECT_TRUE(remesh.set_boundary_mode(0).ok());
    EXPECT_TRUE(remesh.set_smooth(1.1920929e-7f).ok());
    EXPECT_TRUE(remesh.set_normal_threshold(2.5f).ok());
    EXPECT_TRUE(remesh.set_variable_density_accuracy_ratio(0.001f).ok());
    EXPECT_TRUE(remesh.set_transition_width(3.4028235e38f).ok());
    EXPECT_TRUE(remesh.set_sharp_threshold(90.0f).ok());
    // No selection, or another context's.
    EXPECT_EQ(remesh.compute().get_error_code(), 1);
    PFG::CONTEXT other;
    PFG::SELECTION* foreign = select_all(other, make(other, s));
    // Ownership is checked as soon as the selection is set, without waiting for compute().
    EXPECT_EQ(remesh.set_selection(foreign).get_error_code(), 1);
    EXPECT_EQ(remesh.set_selection(nullptr).get_error_code(), 1);
}

// Counts observer calls; optionally cancels at call `cancel_at`.
class CountingObserver : public PFG::PROGRESS_MONITOR_CHANGE_NOTIFY
{
public:
    void notify(PFG::PROGRESS_MONITOR& monitor) override
    {
        ++calls;
        progress.push_back(monitor.get_progress());
        // The count is raised before this test, so cancel_at is 1-based: 1 cancels during the very
        // first notification, and the default -1 is never reached.
        if (calls == cancel_at)
            monitor.request_cancel();
    }
    int calls = 0;
    int cancel_at = -1;
    std::vector<float> progress;
};

TEST(PfsdkRemesh, TargetsOutOfRangeOnBunnyAnswerAtOnce)
{
    const Soup s = read_off("bunny00");
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, s);
    PFG::SELECTION* selection = select_all(context, mesh);
    const Snapshot before(*mesh);
    // A target asking for 60 million triangles (area over the area of an equilateral triangle of side L).
    double area = 0.0;
    for (const auto& t : s.triangles) {
        const auto& a = s.points[std::size_t(t[0])];
        const auto& b = s.points[std::size_t(t[1])];
        const auto& c = s.points[std::size_t(t[2])];
        // u and v are two sides of the triangle; half the length of their cross product is its
        // area.
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        area += 0.5 * std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) + std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                                std::pow(u[0] * v[1] - u[1] * v[0], 2));
    }
    // An equilateral triangle of side L has area sqrt(3)/4 * L^2, so N of them cover the surface
    // when L = sqrt(area / (sqrt(3)/4 * N)). For an area of 1 and N = 60 million this gives about
    // 0.000196.
    const float too_fine = float(std::sqrt(area / (std::sqrt(3.0) / 4.0 * 60.0e6)));
    // Zero, negative and non-finite targets are wrong by themselves. too_fine is an ordinary
    // positive number that is out of range only for this surface, so the limit has to be worked
    // out from the selected area.
    for (const float target : {0.0f, nan_f, 1.1920929e-7f, -0.01f, inf_f, too_fine}) {
        PFG::PFO_REMESH remesh(&context);
        set_up(remesh, selection, target);
        CountingObserver observer;
        PFG::PROGRESS_MONITOR monitor(&observer);
        EXPECT_EQ(remesh.compute(&monitor).get_error_code(), 2) << target;
        EXPECT_EQ(observer.calls, 0) << target; // nothing started
    }
    EXPECT_TRUE(Snapshot(*mesh) == before);
}

namespace {

// A sphere with all its triangles selected and a remesh at half its mean edge length set up on it.
struct SphereRemesh
{
    // The order of these members matters, since they are initialised as declared: the mesh needs
    // the soup and the context, the selection needs the mesh, and the snapshot has to be taken
    // before any remesh. Destruction runs backwards, so the remesh goes before its context.
    Soup soup = read_off("sphere");
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, soup);
    PFG::SELECTION* selection = select_all(context, mesh);
    const Snapshot before{*mesh};
    PFG::PFO_REMESH remesh{&context};

    SphereRemesh() { set_up(remesh, selection, float(mean_edge_length(soup) / 2)); }
    bool unchanged() const { return Snapshot(*mesh) == before; }
};

} // namespace

TEST(PfsdkRemesh, CancelFromTheObserverLeavesIdsAndPositions)
{
    // Call 1 cancels at the first notification, call 3 only after the run has already gone past
    // two of them, when there may be work to throw away.
    for (const int cancel_at : {1, 3}) {
        SphereRemesh r;
        const auto selected = r.selection->get_triangle_ids();
        CountingObserver observer;
        observer.cancel_at = cancel_at;
        PFG::PROGRESS_MONITOR monitor(&observer);
        EXPECT_EQ(r.remesh.compute(&monitor).get_error_code(), 51);
        // No further notification may follow the one that asked for the cancel.
        EXPECT_EQ(observer.calls, cancel_at);
        EXPECT_TRUE(r.unchanged());
        // The selection has to survive as well, or a caller could not simply try again after a
        // cancel.
        EXPECT_EQ(r.selection->get_triangle_ids(), selected);
    }
}

TEST(PfsdkRemesh, CancelFromAnotherThreadLeavesIdsAndPositions)
{
    SphereRemesh r;

    // The observer holds the operation at its second checkpoint until the other thread has cancelled.
    struct Gate : PFG::PROGRESS_MONITOR_CHANGE_NOTIFY
    {
        std::promise<void> reached;
        std::shared_future<void> released;
        int calls = 0;
        void notify(PFG::PROGRESS_MONITOR&) override
        {
            // Only the second call stops here. A promise can be fulfilled once, so a repeated
            // set_value() would throw; later calls pass straight through.
            if (++calls == 2) {
                reached.set_value();
                released.wait();
            }
        }
    } gate;
    std::promise<void> release;
    // The gate needs its future before the worker starts, because notify() waits on it from the
    // worker thread.
    gate.released = release.get_future().share();
    PFG::PROGRESS_MONITOR monitor(&gate);
    auto reached = gate.reached.get_future();
    PFG::OUTCOME result;
    std::thread worker([&] { result = r.remesh.compute(&monitor); });
    // This returns once compute() has notified for the second time; the test depends on the
    // operation having at least two notifications.
    reached.wait();
    std::thread canceller([&] { monitor.request_cancel(); });
    // The cancel is complete before the gate opens. Released earlier, the worker could run on and
    // finish before seeing the request, and the result would depend on timing.
    canceller.join();
    release.set_value();
    // Joining first makes the worker's write to result visible here and rules out a concurrent
    // read.
    worker.join();
    EXPECT_EQ(result.get_error_code(), 51);
    EXPECT_TRUE(r.unchanged());

    // A cancel requested before the operation starts ends it at once.
    PFG::PROGRESS_MONITOR early;
    // The request is made on a monitor without an observer and before compute() sees it, so
    // starting an operation must not reset a pending cancel.
    early.request_cancel();
    EXPECT_EQ(r.remesh.compute(&early).get_error_code(), 51);
    EXPECT_TRUE(r.unchanged());
}

TEST(PfsdkRemesh, ObserverExceptionFailsWithoutChange)
{
    SphereRemesh r;
    struct Throwing : PFG::PROGRESS_MONITOR_CHANGE_NOTIFY
    {
        // The exception is thrown inside compute(), which has to catch it and answer 5 instead of
        // letting it reach the caller.
        void notify(PFG::PROGRESS_MONITOR&) override { throw std::runtime_error("observer"); }
    } observer;
    PFG::PROGRESS_MONITOR monitor(&observer);
    EXPECT_EQ(r.remesh.compute(&monitor).get_error_code(), 5);
    EXPECT_TRUE(r.unchanged());
}

TEST(PfsdkRemesh, IdsAreNeverReusedAndTheSelectionFollows)
{
    const Soup s = read_off("sphere");
    PFG::CONTEXT context;
    PFG::MESH* mesh = make(context, s);
    PFG::SELECTION* selection = select_all(context, mesh);
    const unsigned input_triangles = mesh->get_triangle_count();
    // Both sets outlive the passes: ids that die in the first pass are what the second pass is
    // checked against.
    std::set<PFG::TRIANGLE_ID> dead_triangles;
    std::set<PFG::VERTEX_ID> dead_vertices;
    const float target = float(mean_edge_length(s) / 2);
    for (int pass = 0; pass < 2; ++pass) {
        // This is the bound before the run, so triangles created by this pass must have ids at or
        // above it.
        const PFG::TRIANGLE_ID old_max = mesh->get_max_triangle_id();
        const auto old_triangles = mesh->get_triangle_ids();
        const auto old_vertices = mesh->get_vertex_ids();
        PFG::PFO_REMESH remesh(&context);
        set_up(remesh, selection, target);
        CountingObserver observer;
        PFG::PROGRESS_MONITOR monitor(&observer);
        ASSERT_TRUE(remesh.compute(&monitor).ok());
        EXPECT_EQ(observer.calls, int(PFG::PFO_REMESH::ITERATION_COUNT) + 1);
        EXPECT_TRUE(std::is_sorted(observer.progress.begin(), observer.progress.end()));
        EXPECT_FLOAT_EQ(observer.progress.back(), 1.0f);
        // The comparison stays with the original input in both passes, because the target is also
        // the same and the second pass is not meant to refine further.
        EXPECT_GT(mesh->get_triangle_count(), 2 * input_triangles); // half the length: about 4x
        // Everything was selected, so everything must be selected afterwards, new triangles
        // included. The second pass relies on this by reusing the same selection.
        EXPECT_EQ(selection->get_triangle_ids(), mesh->get_triangle_ids());
        EXPECT_GT(mesh->get_max_triangle_id(), old_max);
        for (PFG::TRIANGLE_ID t : mesh->get_triangle_ids()) {
            EXPECT_EQ(dead_triangles.count(t), 0u) << t;
            // A live triangle either survived from before the pass or is new with an id past the
            // old bound; an unused id below the bound would fail. The binary search needs
            // get_triangle_ids() to be ascending.
            EXPECT_TRUE(t >= old_max || std::binary_search(old_triangles.begin(), old_triangles.end(), t)) << t;
        }
        for (PFG::VERTEX_ID v : mesh->get_vertex_ids())
            EXPECT_EQ(dead_vertices.count(v), 0u) << v;
        for (PFG::TRIANGLE_ID t : old_triangles)
            if (!mesh->is_triangle(t))
                dead_triangles.insert(t);
        for (PFG::VERTEX_ID v : old_vertices)
            if (!mesh->is_vertex(v))
                dead_vertices.insert(v);
        // Without at least one dead triangle the check for reused ids would prove nothing in the
        // second pass.
        EXPECT_FALSE(dead_triangles.empty());
        // Still a closed sphere.
        EXPECT_EQ(mesh->get_edge_count() + 2, mesh->get_vertex_count() + mesh->get_triangle_count());
    }
}

namespace {

// Every side used once in each direction: a closed, consistently oriented surface without non-manifold edges.
bool closed_and_oriented(const PFG::MESH& mesh)
{
    const PFG::INDEX_MESH_OUTPUT out(&mesh);
    // Sides are stored with their direction: triangle (0, 1, 4) adds 0-1, 1-4 and 4-0. A direction
    // that comes up twice means that two neighbours disagree or that more than two triangles meet
    // there; a missing opposite means a border.
    std::set<std::pair<unsigned, unsigned>> sides;
    for (unsigned i = 0; i < out.get_triangle_count(); ++i) {
        unsigned v[3];
        out.get_triangle(i, v);
        for (int k = 0; k < 3; ++k)
            if (!sides.insert({v[k], v[(k + 1) % 3]}).second)
                return false;
    }
    for (const auto& [a, b] : sides)
        if (sides.count({b, a}) == 0)
            return false;
    return true;
}

} // namespace

TEST(PfsdkRemesh, RemeshesFlippedTrianglesAndNonManifoldVerticesInTheSoupOrientationsForm)
{
    // A sphere with one triangle turned over, and two spheres sharing one vertex.
    Soup flipped = read_off("sphere");
    // Swapping two corners reverses the triangle, so its sides now run the same way as those of
    // its neighbours.
    std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
    Soup pinched = read_off("sphere");
    const int n = int(pinched.points.size());
    // The apex is copied, as a reference into the vector could dangle once the loop below appends
    // points.
    const auto apex = pinched.points[0];
    for (int v = 0; v < n; ++v) {
        auto p = pinched.points[std::size_t(v)];
        for (int k = 0; k < 3; ++k)
            p[std::size_t(k)] = 2 * apex[std::size_t(k)] - p[std::size_t(k)]; // mirrored through vertex 0
        // The mirror image of vertex v ends up at index v + n. Index n itself is a second copy of
        // the apex that no triangle uses.
        pinched.points.push_back(p);
    }
    // The count is fixed before the loop, which appends to the same list it reads.
    const std::size_t triangles = pinched.triangles.size();
    for (std::size_t t = 0; t < triangles; ++t) {
        std::array<int, 3> c = pinched.triangles[t];
        for (int& v : c)
            v = v == 0 ? 0 : v + n;
        // Mirroring through a point turns a surface inside out, so two corners are swapped to make
        // the second sphere face outwards again.
        pinched.triangles.push_back({c[0], c[2], c[1]});
    }
    for (const Soup* s : {&flipped, &pinched}) {
        PFG::CONTEXT context;
        PFG::MESH* mesh = make(context, *s);
        ASSERT_EQ(mesh->get_triangle_count(), s->triangles.size());
        if (s == &flipped) {
            EXPECT_FALSE(closed_and_oriented(*mesh));
        }
        else {
            EXPECT_EQ(mesh->get_vertex_triangles(0).size(), 10u); // both fans of the shared vertex
        }
        const unsigned before = mesh->get_triangle_count();
        PFG::PFO_REMESH remesh(&context);
        set_up(remesh, select_all(context, mesh), float(mean_edge_length(*s) / 2));
        ASSERT_TRUE(remesh.compute().ok());
        EXPECT_GT(mesh->get_triangle_count(), 2 * before);
        EXPECT_TRUE(closed_and_oriented(*mesh));
    }
}

TEST(PfsdkRemesh, GroupModeZeroGivesNewTrianglesTheGroupUnderTheirCentroid)
{
    // A sphere in two groups, split at z = 0.
    Soup s = read_off("sphere");
    for (const auto& t : s.triangles) {
        // The sum of the three heights has the same sign as the centroid's height, so there is no
        // need to divide by 3. A sum of exactly 0 goes to group 3.
        const float z = s.points[std::size_t(t[0])][2] + s.points[std::size_t(t[1])][2] + s.points[std::size_t(t[2])][2];
        s.groups.push_back(z > 0 ? 7 : 3);
    }
    PFG::CONTEXT context;
    // A second mesh from the same soup is left alone. It still has the old surface and groups
    // after the remesh, and its ids match those the other mesh started with.
    PFG::MESH* input = make(context, s);
    PFG::MESH* mesh = make(context, s);
    PFG::PFO_REMESH remesh(&context);
    set_up(remesh, select_all(context, mesh), float(mean_edge_length(s) / 2));
    // This replaces the mode 2 that set_up() has just chosen.
    ASSERT_TRUE(remesh.set_face_group_mode(0).ok());
    ASSERT_TRUE(remesh.compute().ok());
    std::size_t new_triangles = 0;
    for (PFG::TRIANGLE_ID t : mesh->get_triangle_ids()) {
        // Ids below the input's bound are triangles that survived; only new ones had to be given a
        // group.
        if (t < input->get_max_triangle_id())
            continue;
        ++new_triangles;
        float centroid[3], nearest[3], d2 = 0.0f;
        PFG::TRIANGLE_ID under = PFG::INVALID_ID;
        ASSERT_TRUE(mesh->get_triangle_centroid(t, centroid));
        ASSERT_TRUE(input->find_nearest(centroid, nearest, under, d2).ok());
        // The starting values differ, so if neither query wrote an answer the comparison would
        // still fail.
        int group = -1, expected = -2;
        mesh->get_triangle_group(t, group);
        input->get_triangle_group(under, expected);
        EXPECT_EQ(group, expected) << t;
    }
    // Had the remesh created nothing, the loop would have checked nothing.
    EXPECT_GT(new_triangles, 0u);
    EXPECT_EQ(mesh->get_groups(), (std::vector<int>{3, 7}));
}

TEST(PfsdkRemesh, RemeshesThreeSheetsOnOneEdge)
{
    // Three unit triangles hinged on the edge 0-1: the soup orientation cuts them apart along it, each
    // sheet is remeshed with the edge as its border and stays on its input triangle.
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -0.5f, 0.866f}, {0.5f, -0.5f, -0.866f}};
    s.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    PFG::CONTEXT context;
    PFG::MESH* input = make(context, s);
    PFG::MESH* mesh = make(context, s);
    PFG::PFO_REMESH remesh(&context);
    set_up(remesh, select_all(context, mesh), 0.2f);
    ASSERT_TRUE(remesh.compute().ok());
    // Each sheet has an area of about 0.5 and an equilateral triangle of side 0.2 about 0.0173, so
    // roughly 29 fit on a sheet and 87 on all three. The limit of 30 leaves ample room.
    EXPECT_GT(mesh->get_triangle_count(), 3 * 10u);
    std::set<int> sheets;
    for (PFG::TRIANGLE_ID t : mesh->get_triangle_ids()) {
        float c[3];
        mesh->get_triangle_centroid(t, c);
        // The input sheets lie at z = 0, above it and below it, so the height of the centroid
        // tells which one a triangle is on. The narrow band around 0 absorbs rounding on the flat
        // sheet.
        sheets.insert(c[2] > 1e-4f ? 1 : c[2] < -1e-4f ? 2 : 0);
    }
    EXPECT_EQ(sheets, (std::set<int>{0, 1, 2}));
    for (PFG::VERTEX_ID v : mesh->get_vertex_ids()) {
        float p[3], nearest[3], d2 = 1.0f;
        PFG::TRIANGLE_ID t = PFG::INVALID_ID;
        mesh->get_vertex(v, p);
        ASSERT_TRUE(input->find_nearest(p, nearest, t, d2).ok());
        // The distance is squared, so the limit of 1e-10 allows a vertex to be at most 1e-5 off
        // the input surface.
        EXPECT_LT(d2, 1e-10f) << v;
    }
}
