// Attributes of the mesh-repair library: creation and look-up, the values of each kind, wedges bounded by
// hard edges, carrying through remeshing, history, mesh copy and removal.
#include "pfsdk_test_support.hh"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/pfo_discard.h"
#include "sdk/pf_base/pfo_inspect.h"
#include "sdk/pf_base/pfo_replace.h"
#include "sdk/pf_base/pfo_smooth.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace PFG;
using pfsdk_test::Snapshot;
using pfsdk_test::Soup;
using pfsdk_test::SoupView;

namespace {

// A hexagonal disk: centre 0, ring 1..6, triangle i = (0, i + 1, i + 2 wrapping to 1).
Soup hexagon()
{
    Soup s;
    s.points.push_back({0.0f, 0.0f, 0.0f});
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3.0;
        s.points.push_back({float(std::cos(a)), float(std::sin(a)), 0.0f});
    }
    for (int i = 0; i < 6; ++i)
        s.triangles.push_back({0, 1 + i, 1 + (i + 1) % 6});
    return s;
}

// An n x n grid of unit squares split into triangles, in z = 0, spanning 0..n.
Soup grid(int n)
{
    Soup s;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            s.points.push_back({float(x), float(y), 0.0f});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            s.triangles.push_back({a, a + 1, a + n + 2});
            s.triangles.push_back({a, a + n + 2, a + n + 1});
        }
    return s;
}

MESH* make(CONTEXT& context, const Soup& soup)
{
    SoupView view(soup);
    MESH* mesh = nullptr;
    EXPECT_TRUE(MODIFY::make_mesh(&context, view, mesh).ok());
    return mesh;
}

} // namespace

TEST(PfsdkAttributes, CreationFailsWithNullAndNotOk)
{
    CONTEXT context;
    MESH* mesh = make(context, hexagon());
    PFO_ADD_ATTRIBUTE add(&context);
    TRIANGLE_ATTRIBUTE_UNSIGNED* tri = reinterpret_cast<TRIANGLE_ATTRIBUTE_UNSIGNED*>(1);
    // No mesh set yet.
    EXPECT_EQ(add.create_new_triangle_attribute_unsigned("a", true, tri).get_error_code(), 1);
    EXPECT_EQ(tri, nullptr);
    ASSERT_TRUE(add.set_mesh(mesh).ok());
    ASSERT_TRUE(add.create_new_triangle_attribute_unsigned("a", true, tri).ok());
    ASSERT_NE(tri, nullptr);

    VERTEX_ATTRIBUTE_F* f = nullptr;
    VERTEX_ATTRIBUTE_3F* f3 = nullptr;
    EDGE_ATTRIBUTE_UNSIGNED* edge = nullptr;
    TRIANGLE_ATTRIBUTE_UNSIGNED* again = nullptr;
    const std::string longName(1025, 'x');
    struct Case
    {
        const char* what;
        OUTCOME outcome;
        const void* pointer;
    };
    const Case cases[] = {
        {"null name", add.create_new_vertex_attribute_f(nullptr, f), f},
        {"empty name", add.create_new_edge_attribute_unsigned("", edge), edge},
        {"name too long", add.create_new_vertex_attribute_3f(longName.c_str(), f3), f3},
        {"triangle name pending", add.create_new_triangle_attribute_unsigned("a", false, again), again},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.get_error_code(), 1) << c.what;
        EXPECT_EQ(c.pointer, nullptr) << c.what;
    }
    // Float and float-triple share the vertex family; other families may reuse a name.
    ASSERT_TRUE(add.create_new_vertex_attribute_f("v", f).ok());
    EXPECT_FALSE(add.create_new_vertex_attribute_3f("v", f3).ok());
    EXPECT_EQ(f3, nullptr);
    EXPECT_TRUE(add.create_new_edge_attribute_unsigned("v", edge).ok());
    EXPECT_EQ(mesh->get_triangle_attribute("a"), nullptr); // not attached before commit
    ASSERT_TRUE(add.commit().ok());
    EXPECT_EQ(mesh->get_triangle_attribute("a"), tri);
    EXPECT_EQ(mesh->get_vertex_attribute("v"), f);
    EXPECT_EQ(mesh->get_vertex_attribute_3f("v"), nullptr);
    EXPECT_EQ(mesh->get_edge_attribute("v"), edge);
    EXPECT_EQ(mesh->get_triangle_attribute("missing"), nullptr);
    EXPECT_EQ(mesh->get_triangle_attribute(nullptr), nullptr);
    EXPECT_EQ(mesh->get_attribute_names(), (std::vector<std::string>{"v", "a", "v"}));

    // A second operation on the same mesh sees the committed names.
    PFO_ADD_ATTRIBUTE second(&context);
    ASSERT_TRUE(second.set_mesh(mesh).ok());
    EXPECT_FALSE(second.create_new_triangle_attribute_unsigned("a", true, again).ok());
}

TEST(PfsdkAttributes, ValuesOfEachKindAndReadsOutsideTheMesh)
{
    CONTEXT context;
    MESH* mesh = make(context, hexagon());
    PFO_ADD_ATTRIBUTE add(&context);
    ASSERT_TRUE(add.set_mesh(mesh).ok());
    TRIANGLE_ATTRIBUTE_UNSIGNED* tri = nullptr;
    EDGE_ATTRIBUTE_UNSIGNED* edge = nullptr;
    VERTEX_ATTRIBUTE_F* f = nullptr;
    VERTEX_ATTRIBUTE_3F* f3 = nullptr;
    ASSERT_TRUE(add.create_new_triangle_attribute_unsigned("t", true, tri).ok());
    ASSERT_TRUE(add.create_new_edge_attribute_unsigned("e", edge).ok());
    ASSERT_TRUE(add.create_new_vertex_attribute_f("f", f).ok());
    ASSERT_TRUE(add.create_new_vertex_attribute_3f("f3", f3).ok());
    EXPECT_TRUE(tri->get_creation_flag());

    EXPECT_TRUE(tri->set(2, 70000).ok());
    EXPECT_EQ(tri->get(2), 70000u);
    EXPECT_EQ(tri->get(3), tri->invalid_value());
    EXPECT_EQ(tri->set(6, 1).get_error_code(), 1);
    for (TRIANGLE_ID bad : {TRIANGLE_ID(6), TRIANGLE_ID(1000000), INVALID_ID})
        EXPECT_EQ(tri->get(bad), tri->failure_value()) << bad;

    EXPECT_TRUE(edge->set(3, 0, 1).ok());
    EXPECT_EQ(edge->get(0, 3), 1u); // unordered pair
    EXPECT_EQ(edge->get(1, 2), edge->invalid_value());
    EXPECT_EQ(edge->get(1, 4), edge->failure_value()); // no side joins them
    EXPECT_EQ(edge->get(0, 99), edge->failure_value());
    EXPECT_EQ(edge->set(1, 4, 1).get_error_code(), 1);

    float value = -1.0f;
    EXPECT_FALSE(f->get(2, value));
    EXPECT_TRUE(f->set(2, 0.5f).ok());
    EXPECT_TRUE(f->get(2, value));
    EXPECT_EQ(value, 0.5f);
    EXPECT_FALSE(f->get(77, value));
    EXPECT_EQ(f->set(77, 1.0f).get_error_code(), 1);

    float triple[3] = {9.0f, 9.0f, 9.0f};
    EXPECT_EQ(f3->set(0, 4, 1.0f, 2.0f, 3.0f).get_error_code(), 1); // vertex 4 is no corner of triangle 0
    EXPECT_EQ(f3->set(50, 0, 1.0f, 2.0f, 3.0f).get_error_code(), 1);
    EXPECT_FALSE(f3->get(50, 0, triple));
    EXPECT_FALSE(f3->get(0, 4, triple));
    EXPECT_EQ(triple[0], 9.0f);
}

TEST(PfsdkAttributes, FloatTripleHoldsOnItsWedgeBetweenTwoHardEdgesAndNoOther)
{
    CONTEXT context;
    MESH* mesh = make(context, hexagon());
    PFO_ADD_ATTRIBUTE add(&context);
    ASSERT_TRUE(add.set_mesh(mesh).ok());
    VERTEX_ATTRIBUTE_3F* uv = nullptr;
    ASSERT_TRUE(add.create_new_vertex_attribute_3f("uv", uv).ok());
    ASSERT_TRUE(uv->set_hard_edge(0, 1, true).ok());
    ASSERT_TRUE(uv->set_hard_edge(4, 0, true).ok());
    EXPECT_EQ(uv->set_hard_edge(1, 4, true).get_error_code(), 1);
    EXPECT_TRUE(uv->is_hard_edge(1, 0));
    EXPECT_TRUE(uv->is_hard_edge_vertex(4));
    EXPECT_FALSE(uv->is_hard_edge_vertex(2));
    EXPECT_EQ(uv->get_hard_edges(), (std::vector<std::pair<VERTEX_ID, VERTEX_ID>>{{0, 1}, {0, 4}}));

    ASSERT_TRUE(uv->set(1, 0, 5.0f, 6.0f, 7.0f).ok());
    for (TRIANGLE_ID t = 0; t < 6; ++t) {
        float value[3] = {0.0f, 0.0f, 0.0f};
        const bool has = uv->get(t, 0, value);
        EXPECT_EQ(has, t <= 2) << "triangle " << t; // triangles 0, 1, 2 lie between edges 0-1 and 0-4
        if (has) {
            EXPECT_EQ(value[1], 6.0f);
        }
        // Ring vertices: their wedges are single triangles or pairs; nothing was set there.
        EXPECT_FALSE(uv->get(t, 1 + t, value));
    }
    // Without hard edges the centre's open fan is one wedge.
    ASSERT_TRUE(uv->set_hard_edge(0, 1, false).ok());
    ASSERT_TRUE(uv->set_hard_edge(0, 4, false).ok());
    EXPECT_FALSE(uv->is_hard_edge_vertex(4));
    ASSERT_TRUE(uv->set(4, 0, 1.0f, 1.0f, 1.0f).ok());
    for (TRIANGLE_ID t = 0; t < 6; ++t) {
        float value[3];
        ASSERT_TRUE(uv->get(t, 0, value));
        EXPECT_EQ(value[0], 1.0f);
    }
}

namespace {

// A 6 x 6 grid with: triangle value = 1 + column (x) of the triangle's square; float = x; float triple =
// (x, y) left of x = 3 and (x + 10, y) right of it, with the line x = 3 hard; edge value 1 along x = 3.
struct Attributed
{
    CONTEXT context;
    MESH* mesh = nullptr;
    TRIANGLE_ATTRIBUTE_UNSIGNED* column = nullptr;
    VERTEX_ATTRIBUTE_F* x = nullptr;
    VERTEX_ATTRIBUTE_3F* uv = nullptr;
    EDGE_ATTRIBUTE_UNSIGNED* seam = nullptr;

    explicit Attributed(const Soup& soup = grid(6))
    {
        mesh = make(context, soup);
        PFO_ADD_ATTRIBUTE add(&context);
        EXPECT_TRUE(add.set_mesh(mesh).ok());
        EXPECT_TRUE(add.create_new_triangle_attribute_unsigned("column", true, column).ok());
        EXPECT_TRUE(add.create_new_vertex_attribute_f("x", x).ok());
        EXPECT_TRUE(add.create_new_vertex_attribute_3f("uv", uv).ok());
        EXPECT_TRUE(add.create_new_edge_attribute_unsigned("seam", seam).ok());
        for (TRIANGLE_ID t = 0; t < soup.triangles.size(); ++t)
            column->set(t, 1 + (t / 2) % 6);
        for (VERTEX_ID v = 0; v < soup.points.size(); ++v)
            x->set(v, soup.points[v][0]);
        for (int row = 0; row < 6; ++row) {
            const VERTEX_ID a = VERTEX_ID(row * 7 + 3), b = VERTEX_ID((row + 1) * 7 + 3);
            uv->set_hard_edge(a, b, true);
            seam->set(a, b, 1);
        }
        for (TRIANGLE_ID t = 0; t < soup.triangles.size(); ++t) {
            const bool right = (t / 2) % 6 >= 3;
            for (int v : soup.triangles[t]) {
                const auto& p = soup.points[std::size_t(v)];
                uv->set(t, VERTEX_ID(v), p[0] + (right ? 10.0f : 0.0f), p[1], 0.0f);
            }
        }
        EXPECT_TRUE(add.commit().ok());
    }

    OUTCOME remesh(float length) { return pfsdk_test::remesh_all(context, mesh, length); }

    std::array<double, 3> centroid(TRIANGLE_ID t) const
    {
        VERTEX_ID c[3];
        mesh->get_triangle(t, c);
        std::array<double, 3> sum{0.0, 0.0, 0.0};
        for (VERTEX_ID v : c) {
            double p[3];
            mesh->get_vertex(v, p);
            for (int k = 0; k < 3; ++k)
                sum[std::size_t(k)] += p[k] / 3.0;
        }
        return sum;
    }
};

} // namespace

TEST(PfsdkAttributeCarry, RemeshingCarriesEveryKindOntoWhatItCreates)
{
    Attributed a;
    ASSERT_TRUE(a.remesh(0.35f).ok());
    const auto ids = a.mesh->get_triangle_ids();
    ASSERT_GT(ids.size(), 72u * 4);
    for (TRIANGLE_ID t : ids) {
        const auto c = a.centroid(t);
        // The triangle value is that of the input square under the centroid.
        EXPECT_EQ(a.column->get(t), 1u + unsigned(std::min(5.0, std::floor(c[0])))) << t;
        VERTEX_ID corners[3];
        a.mesh->get_triangle(t, corners);
        const bool right = c[0] > 3.0;
        for (VERTEX_ID v : corners) {
            double p[3];
            a.mesh->get_vertex(v, p);
            float value = 0.0f;
            ASSERT_TRUE(a.x->get(v, value));
            EXPECT_NEAR(value, p[0], 1e-4);
            float uv[3];
            ASSERT_TRUE(a.uv->get(t, v, uv));
            EXPECT_NEAR(uv[0], p[0] + (right ? 10.0 : 0.0), 1e-4) << "triangle " << t << " vertex " << v;
            EXPECT_NEAR(uv[1], p[1], 1e-4);
        }
    }
    // The seam stays a line of hard edges of value 1, and only edges on it are marked.
    const auto hard = a.uv->get_hard_edges();
    EXPECT_GE(hard.size(), 6u);
    double length = 0.0;
    for (const auto& [p, q] : hard) {
        double pp[3], qp[3];
        a.mesh->get_vertex(p, pp);
        a.mesh->get_vertex(q, qp);
        EXPECT_NEAR(pp[0], 3.0, 1e-9);
        EXPECT_NEAR(qp[0], 3.0, 1e-9);
        EXPECT_EQ(a.seam->get(p, q), 1u);
        length += std::abs(pp[1] - qp[1]);
    }
    EXPECT_NEAR(length, 6.0, 1e-9);
}

// The repair operations go through the same commit as the remeshing: what they make carries the values of
// every attribute kind, and each records a history node that moving back undoes exactly. All work left of
// the seam (x < 3), where the float triple is (x, y).
TEST(PfsdkAttributeCarry, RepairOperationsCarryValuesAndRecordHistory)
{
    // The squares of columns 1 and 2, rows 2 and 3: an inner region with one border loop.
    std::vector<TRIANGLE_ID> region;
    for (int row = 2; row < 4; ++row)
        for (int col = 1; col < 3; ++col)
            region.insert(region.end(), {TRIANGLE_ID(2 * (row * 6 + col)), TRIANGLE_ID(2 * (row * 6 + col) + 1)});
    struct Case
    {
        const char* name;
        std::function<OUTCOME(CONTEXT&, SELECTION*)> run;
        bool makes_triangles;
        // Whether the carried values are exact: true where the changed part was read before the change;
        // a hole filled after its triangles were deleted reads its values from the triangles around it,
        // so there every element only has a value of the fixture's range.
        bool exact;
    };
    const Case cases[] = {
        {"replace",
         [](CONTEXT& c, SELECTION* s) {
             PFO_REPLACE op(&c);
             op.set_selection(s);
             return op.compute();
         },
         true, true},
        {"discard",
         [](CONTEXT& c, SELECTION* s) {
             PFO_DISCARD op(&c);
             op.set_selection(s);
             return op.compute();
         },
         false, true},
        {"smooth",
         [](CONTEXT& c, SELECTION* s) {
             PFO_SMOOTH op(&c);
             op.set_selection(s);
             op.set_smooth(1.0f);
             return op.compute();
         },
         false, true},
        {"discard then fill the hole",
         [](CONTEXT& c, SELECTION* s) {
             PFO_DISCARD discard(&c);
             discard.set_selection(s);
             if (OUTCOME o = discard.compute(); !o.ok())
                 return o;
             PFO_INSPECT inspect(&c);
             inspect.set_target(s->get_mesh());
             inspect.set_defect_types({0});
             if (OUTCOME o = inspect.compute(); !o.ok())
                 return o;
             // The inner hole: the one with fewer triangles than the grid's outer border.
             unsigned int inner = 0;
             std::size_t fewest = SIZE_MAX;
             for (unsigned int i = 0; i < inspect.get_defect_count(); ++i) {
                 DEFECT_INFO info;
                 inspect.get_defect_info(i, info);
                 if (info.triangles.size() < fewest) {
                     fewest = info.triangles.size();
                     inner = i;
                 }
             }
             if (inspect.get_defect_count() == 2)
                 return inspect.repair_defects_by_id({inner});
             return OUTCOME(1);
         },
         true, false},
    };
    // An inner vertex pulled aside, so that the smoothing moves it.
    Soup pulled = grid(6);
    pulled.points[3 * 7 + 2] = {2.3f, 3.2f, 0.0f};
    for (const Case& c : cases) {
        Attributed a(pulled);
        SELECTION* selection = nullptr;
        ASSERT_TRUE(MODIFY::create_empty_selection(&a.context, a.mesh, selection).ok());
        ASSERT_TRUE(MODIFY::modify_selection_set(selection, region, 4).ok());
        const HISTORY_NODE_ID before = a.context.get_current_history_node();
        const Snapshot snapshot(*a.mesh);
        std::vector<unsigned int> columns;
        for (TRIANGLE_ID t : snapshot.triangle_ids)
            columns.push_back(a.column->get(t));

        ASSERT_TRUE(c.run(a.context, selection).ok()) << c.name;
        EXPECT_NE(a.context.get_current_history_node(), before) << c.name;
        std::vector<TRIANGLE_ID> made;
        bool all = true;
        ASSERT_TRUE(QUERY::get_history_changed_triangles(&a.context, a.mesh, before, made, all).ok());
        EXPECT_FALSE(all);
        EXPECT_EQ(made.empty(), !c.makes_triangles) << c.name;
        for (TRIANGLE_ID t : a.mesh->get_triangle_ids()) {
            const auto centre = a.centroid(t);
            const unsigned int column = a.column->get(t);
            if (c.exact) {
                EXPECT_EQ(column, 1u + unsigned(std::min(5.0, std::floor(centre[0])))) << c.name << " " << t;
            }
            EXPECT_TRUE(column >= 1 && column <= 6) << c.name << " " << t;
            VERTEX_ID corners[3];
            a.mesh->get_triangle(t, corners);
            for (VERTEX_ID v : corners) {
                double p[3];
                a.mesh->get_vertex(v, p);
                float value = 0.0f;
                ASSERT_TRUE(a.x->get(v, value)) << c.name << " vertex " << v;
                float uv[3];
                ASSERT_TRUE(a.uv->get(t, v, uv)) << c.name << " triangle " << t;
                EXPECT_NEAR(uv[1], p[1], 1e-4) << c.name;
                if (!c.exact) {
                    EXPECT_NEAR(value, p[0], 1.0) << c.name;
                    continue;
                }
                EXPECT_NEAR(value, p[0], 1e-4) << c.name;
                if (centre[0] < 3.0) {
                    EXPECT_NEAR(uv[0], p[0], 1e-4) << c.name;
                }
            }
        }
        ASSERT_TRUE(a.context.move_to_history_node(before).ok());
        EXPECT_EQ(Snapshot(*a.mesh), snapshot) << c.name;
        for (std::size_t i = 0; i < snapshot.triangle_ids.size(); ++i)
            EXPECT_EQ(a.column->get(snapshot.triangle_ids[i]), columns[i]) << c.name;
    }
}

TEST(PfsdkHistory, MovingBackRestoresIdsPositionsAndValuesExactly)
{
    Attributed a;
    const HISTORY_NODE_ID before = a.context.get_current_history_node();
    const Snapshot snapshot(*a.mesh);
    std::vector<unsigned int> columns;
    for (TRIANGLE_ID t : snapshot.triangle_ids)
        columns.push_back(a.column->get(t));
    const auto hard = a.uv->get_hard_edges();

    ASSERT_TRUE(a.remesh(0.4f).ok());
    const HISTORY_NODE_ID after = a.context.get_current_history_node();
    EXPECT_NE(after, before);
    std::vector<TRIANGLE_ID> changed;
    bool all = true;
    ASSERT_TRUE(QUERY::get_history_changed_triangles(&a.context, a.mesh, before, changed, all).ok());
    EXPECT_FALSE(all);
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.front(), snapshot.max_triangle_id);

    ASSERT_TRUE(a.context.move_to_history_node(before).ok());
    EXPECT_EQ(Snapshot(*a.mesh), snapshot);
    for (std::size_t i = 0; i < snapshot.triangle_ids.size(); ++i)
        EXPECT_EQ(a.column->get(snapshot.triangle_ids[i]), columns[i]);
    EXPECT_EQ(a.uv->get_hard_edges(), hard);
    float value[3];
    ASSERT_TRUE(a.uv->get(6, 4, value)); // triangle 6 lies right of the seam
    EXPECT_EQ(value[0], 14.0f);

    // The remeshed node is now off the current path: every triangle counts as changed.
    ASSERT_TRUE(QUERY::get_history_changed_triangles(&a.context, a.mesh, after, changed, all).ok());
    EXPECT_TRUE(all);
    EXPECT_EQ(changed.size(), a.mesh->get_triangle_count());
    // And forward again.
    ASSERT_TRUE(a.context.move_to_history_node(after).ok());
    EXPECT_GT(a.mesh->get_triangle_count(), snapshot.triangle_ids.size());
    EXPECT_EQ(a.context.move_to_history_node(999).get_error_code(), 1);
}

TEST(PfsdkHistory, CopyAndRemoveMeshAndAttributes)
{
    Attributed a;
    MESH* copy = nullptr;
    ASSERT_TRUE(MODIFY::copy_mesh(&a.context, a.mesh, copy).ok());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Snapshot(*copy), Snapshot(*a.mesh));
    ASSERT_NE(copy->get_triangle_attribute("column"), nullptr);
    EXPECT_NE(copy->get_triangle_attribute("column"), a.column);
    EXPECT_EQ(copy->get_triangle_attribute("column")->get(11), a.column->get(11));
    EXPECT_EQ(copy->get_vertex_attribute_3f("uv")->get_hard_edges(), a.uv->get_hard_edges());
    EXPECT_EQ(a.context.get_meshes(), (std::vector<MESH*>{a.mesh, copy}));

    const HISTORY_NODE_ID withCopy = a.context.get_current_history_node();
    ASSERT_TRUE(MODIFY::remove_mesh(&a.context, copy).ok());
    EXPECT_EQ(a.context.get_meshes(), std::vector<MESH*>{a.mesh});
    EXPECT_FALSE(a.context.owns_mesh(copy));
    EXPECT_EQ(copy->get_triangle_count(), 72u); // still readable
    EXPECT_EQ(MODIFY::remove_mesh(&a.context, copy).get_error_code(), 1);

    ASSERT_TRUE(MODIFY::remove_triangle_attribute(&a.context, a.mesh, "column").ok());
    EXPECT_EQ(a.mesh->get_triangle_attribute("column"), nullptr);
    EXPECT_EQ(a.column->get(3), 1u + 1u); // the removed attribute stays readable
    EXPECT_EQ(MODIFY::remove_triangle_attribute(&a.context, a.mesh, "column").get_error_code(), 1);
    ASSERT_TRUE(MODIFY::remove_vertex_attribute(&a.context, a.mesh, "uv").ok());
    EXPECT_EQ(a.mesh->get_attribute_names(), (std::vector<std::string>{"x", "seam"}));

    ASSERT_TRUE(a.context.move_to_history_node(withCopy).ok());
    EXPECT_EQ(a.context.get_meshes(), (std::vector<MESH*>{a.mesh, copy}));
    EXPECT_EQ(a.mesh->get_triangle_attribute("column"), a.column); // the same object comes back
    EXPECT_EQ(a.mesh->get_attribute_names(), (std::vector<std::string>{"x", "uv", "column", "seam"}));
    ASSERT_TRUE(a.context.move_to_history_node(0).ok());
    EXPECT_TRUE(a.context.get_meshes().empty());
}

// An edge attribute's marked edges are feature lines of the remeshing even where the surface has no crease
// and no other attribute is hard there: on a flat grid, the grid's diagonal x = y marked with 1 stays a
// line of marked edges from corner to corner, and its vertices stay on it.
TEST(PfsdkAttributeCarry, RemeshingKeepsTheMarkedEdgesOfAnEdgeAttribute)
{
    CONTEXT context;
    MESH* mesh = make(context, grid(6));
    EDGE_ATTRIBUTE_UNSIGNED* kept = nullptr;
    {
        PFO_ADD_ATTRIBUTE add(&context);
        ASSERT_TRUE(add.set_mesh(mesh).ok());
        ASSERT_TRUE(add.create_new_edge_attribute_unsigned("kept", kept).ok());
        for (VERTEX_ID i = 0; i < 6; ++i)
            ASSERT_TRUE(kept->set(i * 8, (i + 1) * 8, 1).ok()); // (i, i) to (i + 1, i + 1)
        ASSERT_TRUE(add.commit().ok());
    }
    ASSERT_TRUE(pfsdk_test::remesh_all(context, mesh, 0.35f).ok());
    ASSERT_GT(mesh->get_triangle_count(), 72u * 4);

    double length = 0.0;
    int marked = 0;
    for (TRIANGLE_ID t : mesh->get_triangle_ids()) {
        VERTEX_ID c[3];
        mesh->get_triangle(t, c);
        for (int k = 0; k < 3; ++k) {
            const VERTEX_ID p = c[k], q = c[(k + 1) % 3];
            if (p > q || kept->get(p, q) != 1u)
                continue;
            double pp[3], qp[3];
            mesh->get_vertex(p, pp);
            mesh->get_vertex(q, qp);
            EXPECT_NEAR(pp[0], pp[1], 1e-9) << "vertex " << p << " left the marked line";
            EXPECT_NEAR(qp[0], qp[1], 1e-9) << "vertex " << q << " left the marked line";
            length += std::hypot(pp[0] - qp[0], pp[1] - qp[1]);
            ++marked;
        }
    }
    // Each marked edge is seen from its one triangle side where p < q: the line is whole, split finer than
    // the six input edges.
    EXPECT_GT(marked, 6);
    EXPECT_NEAR(length, 6.0 * std::sqrt(2.0), 1e-9);
}

// Two marked lines 0.01 apart, far closer than the target length 0.35: the remeshing can neither collapse
// the edges across the strip nor flip the edges along it, so needles and caps would be left between the
// lines. None is left (not even the milder ones the remeshing repairs: an angle of 150 degrees or a side 6
// times another), the strip's lines stay marked within a fifth of the target of where they ran, and the
// surface keeps its plane and, but for a corner the remeshing may cut, its area.
TEST(PfsdkAttributeCarry, RemeshingLeavesNoSliverBetweenMarkedLinesCloserThanTheTarget)
{
    const float rows[] = {0.0f, 1.0f, 2.0f, 3.0f, 3.01f, 4.0f, 5.0f, 6.0f};
    Soup soup;
    for (float y : rows)
        for (int x = 0; x <= 6; ++x)
            soup.points.push_back({float(x), y, 0.0f});
    for (int j = 0; j + 1 < 8; ++j)
        for (int i = 0; i < 6; ++i) {
            const int a = j * 7 + i;
            soup.triangles.push_back({a, a + 1, a + 8});
            soup.triangles.push_back({a, a + 8, a + 7});
        }
    CONTEXT context;
    MESH* mesh = make(context, soup);
    EDGE_ATTRIBUTE_UNSIGNED* kept = nullptr;
    {
        PFO_ADD_ATTRIBUTE add(&context);
        ASSERT_TRUE(add.set_mesh(mesh).ok());
        ASSERT_TRUE(add.create_new_edge_attribute_unsigned("kept", kept).ok());
        for (VERTEX_ID i = 0; i < 6; ++i) {
            ASSERT_TRUE(kept->set(3 * 7 + i, 3 * 7 + i + 1, 1).ok()); // y = 3
            ASSERT_TRUE(kept->set(4 * 7 + i, 4 * 7 + i + 1, 1).ok()); // y = 3.01
        }
        ASSERT_TRUE(add.commit().ok());
    }
    const float target = 0.35f;
    SELECTION* all = nullptr;
    ASSERT_TRUE(MODIFY::create_empty_selection(&context, mesh, all).ok());
    ASSERT_TRUE(MODIFY::select_all_triangles(all).ok());
    PFO_REMESH remesh(&context); // as the preprocessing remeshes: face groups ignored
    ASSERT_TRUE(remesh.set_target_edge_length(target).ok());
    ASSERT_TRUE(remesh.set_selection(all).ok());
    ASSERT_TRUE(remesh.compute().ok());

    PFO_INSPECT inspect(&context);
    ASSERT_TRUE(inspect.set_target(mesh).ok());
    ASSERT_TRUE(inspect.set_defect_types({DEFECT_DEGENERATE}).ok());
    ASSERT_TRUE(inspect.compute().ok());
    EXPECT_EQ(inspect.get_defect_count(), 0u);

    double marked_length = 0.0;
    for (TRIANGLE_ID t : mesh->get_triangle_ids()) {
        VERTEX_ID c[3];
        mesh->get_triangle(t, c);
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            mesh->get_vertex(c[k], p[k]);
            EXPECT_EQ(p[k][2], 0.0);
        }
        double side[3];
        for (int k = 0; k < 3; ++k)
            side[k] = std::hypot(p[(k + 1) % 3][0] - p[k][0], p[(k + 1) % 3][1] - p[k][1]);
        const double shortest = std::min({side[0], side[1], side[2]}), longest = std::max({side[0], side[1], side[2]});
        EXPECT_LT(longest, 6.0 * shortest) << "a needle at (" << p[0][0] << ", " << p[0][1] << ")";
        for (int k = 0; k < 3; ++k) {
            // The angle opposite side k, by the law of cosines.
            const double a = side[(k + 1) % 3], b = side[(k + 2) % 3];
            const double cosine = (a * a + b * b - side[k] * side[k]) / (2.0 * a * b);
            EXPECT_GT(cosine, std::cos(150.0 * M_PI / 180.0)) << "a cap at (" << p[0][0] << ", " << p[0][1] << ")";
        }
        for (int k = 0; k < 3; ++k) {
            const VERTEX_ID u = c[k], v = c[(k + 1) % 3];
            if (u > v || kept->get(u, v) != 1u)
                continue;
            marked_length += side[k];
            for (const double* q : {p[k], p[(k + 1) % 3]}) {
                EXPECT_GE(q[1], 3.0 - 0.2 * target) << "a marked vertex far off the lines";
                EXPECT_LE(q[1], 3.01 + 0.2 * target) << "a marked vertex far off the lines";
            }
        }
    }
    // Each marked edge is seen from its one triangle side where u < v: at least one line across the strip,
    // at most both.
    EXPECT_GE(marked_length, 6.0 - 1e-6);
    EXPECT_LE(marked_length, 12.0 + 1e-6);
    double area = 0.0;
    ASSERT_TRUE(QUERY::get_mesh_area(mesh, area).ok());
    EXPECT_NEAR(area, 36.0, 0.36); // the remeshing may cut a corner of the open border
}

// Smoothing leaves the vertices of feature lines where they are: on a grid with its vertices shifted in
// the plane, the vertices of the marked line x = 3 (an edge attribute) and of the hard line x = 1 (a float
// triple) keep their places while the other vertices move.
TEST(PfsdkAttributeCarry, SmoothingKeepsTheVerticesOfMarkedAndHardEdges)
{
    Soup soup = grid(6);
    for (std::size_t v = 0; v < soup.points.size(); ++v) {
        const int x = int(v % 7), y = int(v / 7);
        if (x == 0 || x == 6 || y == 0 || y == 6)
            continue;
        soup.points[v][1] += float(0.3 * std::sin(1.7 * double(v))); // along the lines, in the plane
        if (x != 1 && x != 3)
            soup.points[v][0] += float(0.3 * std::cos(2.3 * double(v)));
    }
    CONTEXT context;
    MESH* mesh = make(context, soup);
    EDGE_ATTRIBUTE_UNSIGNED* kept = nullptr;
    VERTEX_ATTRIBUTE_3F* uv = nullptr;
    {
        PFO_ADD_ATTRIBUTE add(&context);
        ASSERT_TRUE(add.set_mesh(mesh).ok());
        ASSERT_TRUE(add.create_new_edge_attribute_unsigned("kept", kept).ok());
        ASSERT_TRUE(add.create_new_vertex_attribute_3f("uv", uv).ok());
        for (VERTEX_ID row = 0; row < 6; ++row) {
            ASSERT_TRUE(kept->set(row * 7 + 3, (row + 1) * 7 + 3, 1).ok());
            ASSERT_TRUE(uv->set_hard_edge(row * 7 + 1, (row + 1) * 7 + 1, true).ok());
        }
        ASSERT_TRUE(add.commit().ok());
    }
    SELECTION* all = nullptr;
    ASSERT_TRUE(MODIFY::create_empty_selection(&context, mesh, all).ok());
    ASSERT_TRUE(MODIFY::select_all_triangles(all).ok());
    PFO_SMOOTH smooth(&context);
    ASSERT_TRUE(smooth.set_selection(all).ok());
    ASSERT_TRUE(smooth.set_smooth(1.0f).ok());
    ASSERT_TRUE(smooth.compute().ok());

    int moved = 0;
    for (VERTEX_ID v = 0; v < soup.points.size(); ++v) {
        double p[3];
        mesh->get_vertex(v, p);
        const bool changed = p[0] != double(soup.points[v][0]) || p[1] != double(soup.points[v][1]);
        const int x = int(v % 7);
        if (x == 1 || x == 3) {
            EXPECT_FALSE(changed) << "vertex " << v << " of a kept line moved";
        }
        moved += changed ? 1 : 0;
    }
    EXPECT_GT(moved, 10);
}
