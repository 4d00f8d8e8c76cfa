#include "MeshMapping/triangulation_remap.hh"

#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using RTK::GePoint3;
using RTK::TriangleInterpolant;
using RTK::TriangulationRemap;
using TI = TriangleInterpolant;
using Triangles = std::vector<std::array<int, 3>>;

std::string block_of(const TriangulationRemap& remap)
{
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(remap.save(out));
    return out.str();
}

bool load_block(const std::string& bytes, TriangulationRemap& remap)
{
    std::istringstream in(bytes, std::ios::binary);
    return remap.load(in);
}

TriangulationRemap edge_addition(double alpha)
{
    TriangulationRemap remap;
    EXPECT_TRUE(remap.create_addition(std::vector<GePoint3<float>>(5), TI::make_edge(0, 2, alpha)));
    return remap;
}

TEST(TriangulationRemap, EdgeAdditionCountsRegionsAndBlock)
{
    const TriangulationRemap remap = edge_addition(0.25);
    EXPECT_EQ(remap.type, 3u);
    EXPECT_TRUE(remap.operation_is_edge_split());
    EXPECT_EQ(remap.num_neighbours(), 4);
    EXPECT_EQ(remap.num_src_triangles(), 2);
    EXPECT_EQ(remap.num_dst_triangles(), 4);
    TI corners[4];
    uint8_t flag = 0;
    ASSERT_EQ(remap.get_src_region(1, 1, corners, flag), 3);
    EXPECT_EQ(corners[0], TI::make_edge(0, 2, 0.25));
    EXPECT_EQ(corners[1], TI::make_vertex(3));
    EXPECT_EQ(corners[2], TI::make_vertex(0));
    ASSERT_EQ(remap.get_dst_region(1, 1, corners, flag), 3);
    EXPECT_EQ(corners[0], TI::make_vertex(4));
    EXPECT_EQ(corners[1], TI::make_vertex(3));
    EXPECT_EQ(corners[2], TI::make_vertex(0));
    EXPECT_EQ(block_of(remap).size(), 37u);
    EXPECT_EQ(remap.consistency_error(), "");
}

TEST(TriangulationRemap, EdgeAdditionMapsBothWays)
{
    const TriangulationRemap remap = edge_addition(0.25);
    struct Case
    {
        TI src, expected;
    } forward[] = {
        {TI::make_edge(0, 2, 0.1), TI::make_edge(0, 4, 0.4)},  {TI::make_edge(0, 2, 0.625), TI::make_edge(2, 4, 0.5)},
        {TI::make_edge(0, 2, 0.25), TI::make_vertex(4)},       {TI::make_edge(0, 1, 0.3), TI::make_edge(0, 1, 0.3)},
        {TI::make_edge(2, 3, 0.3), TI::make_edge(2, 3, 0.3)},  {TI::make_vertex(1), TI::make_vertex(1)},
    };
    for (const Case& c : forward) {
        const TI r = remap.map_src_to_dst(c.src);
        EXPECT_EQ(r.type(), c.expected.type());
        EXPECT_EQ(r._index_0, c.expected._index_0);
        EXPECT_EQ(r._index_1, c.expected._index_1);
        EXPECT_NEAR(r._param_0, c.expected._param_0, 1e-12);
    }
    EXPECT_EQ(remap.map_dst_to_src(TI::make_vertex(4)), TI::make_edge(0, 2, 0.25));
    const TI b = remap.map_dst_to_src(TI::make_edge(1, 4, 0.5));
    ASSERT_TRUE(b.is_triangle());
    EXPECT_EQ(b.face(), 0);
    EXPECT_NEAR(b.face_u(), 0.5, 1e-12);
    EXPECT_NEAR(b.face_v(), 0.125, 1e-12);
    const TI c = remap.map_dst_to_src(TI::make_edge(3, 4, 0.5));
    ASSERT_TRUE(c.is_triangle());
    EXPECT_EQ(c.face(), 1);
}

// The 3D point of a source position of a removal (ring points, then the removed vertex).
GePoint3<double> src_point(const TriangulationRemap& remap, const TI& p, const std::vector<GePoint3<float>>& pts)
{
    std::array<int, 3> t{0, 0, 0};
    if (p.is_triangle())
        t = remap.get_src_triangle(p.face());
    return GePoint3<double>(p.position(t.data(), pts));
}

double distance(const GePoint3<double>& a, const GePoint3<double>& b)
{
    return std::sqrt((a - b).length2());
}

// Maps random positions of every source triangle forward and back; a tolerance of 0 checks only that
// both directions give valid positions.
void expect_round_trips(const TriangulationRemap& remap, const std::vector<GePoint3<float>>& src_points,
                        std::mt19937& rng, double tolerance)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s = 0; s < remap.num_src_triangles(); ++s)
        for (int sample = 0; sample < 40; ++sample) {
            double u = unit(rng), v = unit(rng);
            if (u + v > 1)
                u = 1 - u, v = 1 - v;
            const TI src = TI::make_triangle(s, u, v);
            const TI dst = remap.map_src_to_dst(src);
            ASSERT_TRUE(dst.is_valid());
            if (dst.is_triangle()) {
                ASSERT_LT(dst.face(), remap.num_dst_triangles());
                EXPECT_GE(dst.face_u(), 0.0);
                EXPECT_GE(dst.face_v(), 0.0);
                EXPECT_LE(dst.face_u() + dst.face_v(), 1.0 + 1e-9);
            }
            const TI back = remap.map_dst_to_src(dst);
            ASSERT_TRUE(back.is_valid());
            if (tolerance > 0) {
                EXPECT_LE(distance(src_point(remap, src, src_points), src_point(remap, back, src_points)), tolerance)
                    << "wedge " << s << " u " << u << " v " << v;
            }
        }
}

// True when a removal's centre is a ring vertex or lies on a side between two neighbouring ring vertices.
bool centre_on_ring(const TI& centre, int n)
{
    return centre.is_vertex() || (centre.is_edge() && (std::abs(centre._index_1 - centre._index_0) == 1 ||
                                                       std::abs(centre._index_1 - centre._index_0) == n - 1));
}

struct Ring
{
    std::vector<GePoint3<float>> points; // n ring points, then the removed vertex
    Triangles triangulation;
};

// A star-shaped ring of n neighbours around the removed vertex; bumped rings lift the centre and jitter
// the ring heights. area_form picks the least-area triangulation, otherwise the least deviation from the
// removed fan.
Ring random_ring(std::mt19937& rng, int n, bool bumped, bool area_form)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Ring ring;
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * M_PI * (k + 0.7 * (unit(rng) - 0.5)) / n;
        const double radius = 0.6 + 0.8 * unit(rng);
        const double z = bumped ? 0.3 * (unit(rng) - 0.5) : 0.0;
        ring.points.emplace_back(float(radius * std::cos(angle)), float(radius * std::sin(angle)), float(z));
    }
    const GePoint3<float> centre(float(0.2 * (unit(rng) - 0.5)), float(0.2 * (unit(rng) - 0.5)),
                                 bumped ? float(0.4 * unit(rng) + 0.1) : 0.0f);
    std::vector<int> ids(n);
    for (int k = 0; k < n; ++k)
        ids[k] = k;
    bool ok = area_form ? RTK::triangulate_polygon_optimal(n, {}, ring.points, {}, false, 0.0, ring.triangulation)
                        : RTK::triangulate_polygon_optimal(ids, ring.points, centre, true, {}, 2.0, ring.triangulation);
    if (!ok)
        RTK::triangulate_polygon_optimal(n, {}, ring.points, {}, false, 0.0, ring.triangulation);
    for (auto& t : ring.triangulation)
        std::sort(t.begin(), t.end()); // the orientation of the ring: a rotation of ascending order
    ring.points.push_back(centre);
    return ring;
}

TEST(TriangulationRemap, RandomRemovalsRoundTripAndStayConsistent)
{
    std::mt19937 rng(7);
    int removals = 0, with_edge_points = 0;
    for (int trial = 0; trial < 240; ++trial) {
        const int n = 3 + trial % 8;
        const bool bumped = (trial / 8) % 2 == 1, area_form = (trial / 16) % 2 == 1;
        const Ring ring = random_ring(rng, n, bumped, area_form);
        ASSERT_EQ(int(ring.triangulation.size()), n - 2);
        SCOPED_TRACE("trial " + std::to_string(trial));
        TriangulationRemap remap;
        ASSERT_TRUE(remap.create_deletion(ring.points, ring.triangulation, false));
        ++removals;
        ASSERT_EQ(remap.consistency_error(), "") << "trial " << trial;
        for (const auto& list : remap.edge_points) {
            with_edge_points += !list.empty();
            for (size_t i = 1; i < list.size(); ++i)
                EXPECT_GT(list[i].spoke_alpha, list[i - 1].spoke_alpha);
        }
        // Every wedge keeps an area, so every position comes back.
        EXPECT_FALSE(centre_on_ring(remap.vertex_position, n));
        expect_round_trips(remap, ring.points, rng, 1e-6);
        // Spoke positions and kept vertices.
        const int m = remap.num_neighbours();
        for (int k = 0; k < m; ++k) {
            EXPECT_EQ(remap.map_src_to_dst(TI::make_vertex(k)), TI::make_vertex(k));
            for (double a : {0.1, 0.5, 0.9}) {
                const TI src = TI::make_edge(k, m, a);
                const TI dst = remap.map_src_to_dst(src);
                ASSERT_TRUE(dst.is_valid());
                const TI back = remap.map_dst_to_src(dst);
                ASSERT_TRUE(back.is_valid());
                EXPECT_LE(distance(src_point(remap, src, ring.points), src_point(remap, back, ring.points)), 1e-6);
            }
        }
        EXPECT_EQ(remap.map_src_to_dst(TI::make_vertex(m)), remap.vertex_position);
        // The block survives a save and load unchanged.
        const std::string bytes = block_of(remap);
        TriangulationRemap loaded;
        ASSERT_TRUE(load_block(bytes, loaded));
        EXPECT_EQ(block_of(loaded), bytes);
    }
    EXPECT_EQ(removals, 240);
    EXPECT_GT(with_edge_points, 100); // the sample exercises spoke crossings, not only trivial fans
}

// A removed vertex whose closest point on the new triangles is a ring vertex or lies on a ring side
// (it stands beyond the hole's border) still gets a centre inside the hole, so the wedges beside that
// point keep an area and their positions come back.
TEST(TriangulationRemap, CentreWhoseClosestPointIsOnTheRingMovesInside)
{
    // A square hole in the plane z = 0 triangulated along the diagonal 0-2.
    const std::vector<GePoint3<float>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const struct
    {
        const char* name;
        GePoint3<float> removed;
    } cases[] = {
        {"beyond side 0-1", {0.4f, -0.3f, 0.2f}},
        {"beyond side 3-0", {-0.5f, 0.7f, 0.1f}},
        {"beyond vertex 1", {1.3f, -0.2f, 0.4f}},
        {"above vertex 2", {1.0f, 1.0f, 0.5f}},
        {"on the diagonal (stays there)", {0.5f, 0.5f, 0.3f}},
    };
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GePoint3<float>> pts = square;
        pts.push_back(c.removed);
        TriangulationRemap remap;
        ASSERT_TRUE(remap.create_deletion(pts, {{0, 1, 2}, {0, 2, 3}}, false));
        EXPECT_EQ(remap.consistency_error(), "");
        EXPECT_FALSE(centre_on_ring(remap.vertex_position, 4));
        expect_round_trips(remap, pts, rng, 1e-6);
    }
}

TEST(TriangulationRemap, ValenceThreeRemoval)
{
    const std::vector<GePoint3<float>> pts = {{1, 0, 0}, {-0.5f, 0.8f, 0}, {-0.5f, -0.8f, 0}, {0.1f, 0.1f, 0.5f}};
    TriangulationRemap remap;
    remap.create_deletion(pts, {{0, 1, 2}}, false);
    EXPECT_EQ(remap.type, 1u);
    EXPECT_EQ(remap.num_dst_triangles(), 1);
    ASSERT_EQ(remap.regions.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(remap.edge_points[k].empty());
        ASSERT_EQ(remap.regions[k].size(), 1u);
        EXPECT_EQ(remap.regions[k][0].dst_triangle, 0);
    }
    ASSERT_TRUE(remap.vertex_position.is_triangle());
    const int tri[3] = {0, 1, 2};
    const GePoint3<float> c = remap.vertex_position.position(tri, pts);
    EXPECT_NEAR(c.x, 0.1f, 1e-6f);
    EXPECT_NEAR(c.y, 0.1f, 1e-6f);
    EXPECT_NEAR(c.z, 0.0f, 1e-6f);
    // The centre position itself maps back to the removed vertex.
    EXPECT_EQ(remap.map_dst_to_src(remap.vertex_position), TI::make_vertex(3));
    EXPECT_EQ(remap.find_src_triangle(0, 3, 2), 2);
}

TEST(TriangulationRemap, BoundaryRemovalWithTwoNeighbours)
{
    struct Case
    {
        float x;
        TI centre;
    } cases[] = {{-0.5f, TI::make_vertex(0)}, {1.5f, TI::make_vertex(1)}, {0.25f, TI::make_edge(0, 1, 0.25)}};
    for (const Case& c : cases) {
        TriangulationRemap remap;
        remap.create_deletion({{0, 0, 0}, {1, 0, 0}, {c.x, 0.5f, 0}}, {}, true);
        EXPECT_EQ(remap.type, 2u);
        EXPECT_EQ(remap.num_dst_triangles(), 0);
        ASSERT_EQ(remap.regions.size(), 1u);
        ASSERT_EQ(remap.regions[0].size(), 1u);
        EXPECT_EQ(remap.regions[0][0].dst_triangle, 0);
        EXPECT_EQ(remap.edge_points.size(), 2u);
        EXPECT_EQ(remap.vertex_position.type(), c.centre.type());
        EXPECT_EQ(remap.vertex_position._index_0, c.centre._index_0);
        EXPECT_EQ(remap.vertex_position._index_1, c.centre._index_1);
        EXPECT_NEAR(remap.vertex_position._param_0, c.centre._param_0, 1e-6);
        // Every fan position lands on the remaining edge.
        for (double u : {0.1, 0.4, 0.8})
            for (double v : {0.05, 0.1}) {
                const TI d = remap.map_src_to_dst(TI::make_triangle(0, u, v));
                EXPECT_TRUE(d.is_vertex() || (d.is_edge() && d._index_0 == 0 && d._index_1 == 1));
            }
    }
}

TEST(TriangulationRemap, InteriorRemovalWithManyCrossings)
{
    // A long thin hexagon whose least-area triangulation runs across the spokes of the removed vertex.
    std::vector<GePoint3<float>> pts = {{3, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-3, 0, 0}, {-1, -1, 0}, {1, -1, 0}, {0, 0, 0.2f}};
    const Triangles tris = {{0, 1, 5}, {1, 2, 4}, {1, 4, 5}, {2, 3, 4}};
    TriangulationRemap remap;
    remap.create_deletion(pts, tris, false);
    ASSERT_EQ(remap.consistency_error(), "");
    size_t crossings = 0;
    for (const auto& list : remap.edge_points)
        crossings += list.size();
    EXPECT_GT(crossings, 0u);
    std::mt19937 rng(3);
    expect_round_trips(remap, pts, rng, 1e-6);
    // A spoke position at an edge point's own parameter lands on that edge point, exactly when the
    // parameter survives 1 - (1 - a) unchanged.
    const std::vector<GePoint3<float>> dst_points(pts.begin(), pts.begin() + 6);
    for (int k = 0; k < 6; ++k)
        for (const auto& e : remap.edge_points[k]) {
            const TI d = remap.map_src_to_dst(TI::make_edge(k, 6, 1.0 - e.spoke_alpha));
            const TI expected = TI::make_edge(e.edge_v0, e.edge_v1, e.edge_alpha);
            if (1.0 - (1.0 - e.spoke_alpha) == e.spoke_alpha) {
                EXPECT_EQ(d, expected);
            }
            EXPECT_LE((remap.dst_position_point(d, dst_points) - remap.dst_position_point(expected, dst_points)).length(),
                      1e-6f);
        }
    // Sample positions: the removed vertex and every crossing.
    EXPECT_EQ(remap.get_src_sample_positions().size(), crossings + 1);
    // Each destination corner finds a source triangle holding its vertex.
    for (int t = 0; t < remap.num_dst_triangles(); ++t) {
        int src[3], slot[3];
        remap.get_src_triangle_corners(t, false, 0, 0, src, slot);
        for (int m = 0; m < 3; ++m) {
            ASSERT_GE(src[m], 0);
            EXPECT_EQ(remap.get_src_triangle(src[m])[slot[m]], remap.get_dst_triangle(t)[m]);
        }
    }
}

TEST(TriangulationRemap, TriangleAdditionSplitsAlongThreeLines)
{
    TriangulationRemap remap;
    remap.create_addition(std::vector<GePoint3<float>>(4), TI::make_triangle(0, 0.3, 0.3));
    EXPECT_EQ(remap.type, 4u);
    EXPECT_EQ(remap.map_src_to_dst(TI::make_triangle(0, 0.3, 0.3)), TI::make_vertex(3));
    // Near each corner pair the position falls into the destination triangle holding that side.
    EXPECT_EQ(remap.map_src_to_dst(TI::make_triangle(0, 0.5, 0.02)).face(), 0); // side (0, 1)
    EXPECT_EQ(remap.map_src_to_dst(TI::make_triangle(0, 0.5, 0.48)).face(), 1); // side (1, 2)
    EXPECT_EQ(remap.map_src_to_dst(TI::make_triangle(0, 0.02, 0.5)).face(), 2); // side (2, 0)
    std::mt19937 rng(11);
    const std::vector<GePoint3<float>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    expect_round_trips(remap, pts, rng, 1e-6);
    TriangulationRemap wrong;
    rtk_test::MessageRecorder recorder(false);
    EXPECT_TRUE(wrong.create_addition(std::vector<GePoint3<float>>(5), TI::make_triangle(0, 0.3, 0.3)));
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("is_edge && n_neighbours == 4 || ! is_edge && n_neighbours == 3"),
              std::string::npos);
}

TEST(TriangulationRemap, ReorderBarycentricAndFindSourceTriangle)
{
    auto r = RTK::reorder_barycentric(2, 3, 1, {0.2, 0.3}, 1, 2, 3); // (e, f, d) -> (d, e, f)
    EXPECT_NEAR(r.first, 0.5, 1e-12);
    EXPECT_NEAR(r.second, 0.2, 1e-12);
    r = RTK::reorder_barycentric(3, 1, 2, {0.2, 0.3}, 1, 2, 3); // (f, d, e)
    EXPECT_NEAR(r.first, 0.3, 1e-12);
    EXPECT_NEAR(r.second, 0.5, 1e-12);
    r = RTK::reorder_barycentric(1, 2, 3, {0.2, 0.3}, 1, 2, 3);
    EXPECT_EQ(r, std::make_pair(0.2, 0.3));

    TriangulationRemap remap;
    const std::vector<GePoint3<float>> pts = {{1, 0, 0},  {0.5f, 0.9f, 0}, {-0.5f, 0.9f, 0}, {-1, 0, 0},
                                              {-0.5f, -0.9f, 0}, {0.5f, -0.9f, 0}, {0, 0, 0}};
    remap.create_deletion(pts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}, false);
    const int n = remap.num_neighbours();
    EXPECT_EQ(remap.find_src_triangle(5, n, 4), 4);
    EXPECT_EQ(remap.find_src_triangle(n, 2, 3), 2);
}

TEST(TriangulationRemap, DefaultRecordAndAssertions)
{
    TriangulationRemap remap;
    EXPECT_FALSE(remap.is_valid());
    EXPECT_FALSE(remap.vertex_position.is_valid());
    rtk_test::MessageRecorder recorder(false);
    EXPECT_EQ(remap.num_neighbours(), 0);
    EXPECT_EQ(remap.get_src_triangle(0), (std::array<int, 3>{-1, -1, -1}));
    EXPECT_TRUE(remap.get_src_sample_positions().empty());
    EXPECT_FALSE(remap.map_src_to_dst(TI::make_vertex(0)).is_valid());
    EXPECT_TRUE(recorder.has_assert());
}

TEST(TriangulationRemap, LoadRefusesShortAndAbsurdBlocks)
{
    std::mt19937 rng(5);
    const Ring ring = random_ring(rng, 8, true, true);
    TriangulationRemap remap;
    remap.create_deletion(ring.points, ring.triangulation, false);
    const std::string bytes = block_of(remap);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        TriangulationRemap loaded;
        EXPECT_FALSE(load_block(bytes.substr(0, cut), loaded)) << cut;
    }
    // A first byte 0 with empty lists loads as an unset remap.
    std::string unset(37, '\0');
    TriangulationRemap loaded;
    ASSERT_TRUE(load_block(unset, loaded));
    EXPECT_FALSE(loaded.is_valid());
    EXPECT_EQ(loaded.consistency_error(), "");
    // A huge or negative count is refused before anything is allocated.
    for (int32_t count : {0x7fffffff, -1, 1000}) {
        std::string damaged = bytes;
        std::memcpy(&damaged[25], &count, 4);
        EXPECT_FALSE(load_block(damaged, loaded));
    }
    // Random single-byte changes are refused, or load a record that is either rejected by the
    // consistency check or maps positions to valid, in-range results.
    std::uniform_int_distribution<size_t> offset(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    rtk_test::MessageRecorder recorder(false);
    int accepted = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::string damaged = bytes;
        damaged[offset(rng)] = char(value(rng));
        TriangulationRemap r;
        if (!load_block(damaged, r) || !r.consistency_error().empty())
            continue;
        ++accepted;
        for (int s = 0; s < r.num_src_triangles(); ++s) {
            const TI d = r.map_src_to_dst(TI::make_triangle(s, 0.2, 0.3));
            if (d.is_triangle()) {
                EXPECT_LT(d.face(), r.num_dst_triangles());
            }
            const TI b = r.map_dst_to_src(d.is_valid() ? d : TI::make_vertex(0));
            if (b.is_triangle()) {
                EXPECT_LT(b.face(), r.num_src_triangles());
            }
        }
    }
    EXPECT_GT(accepted, 0); // changes of parameters within range do load
}

} // namespace
