#include "Velund/triangle_holes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

using velcore::TriangleHoleMesh;

namespace {

// A quad mesh with the per-vertex lists the closing appends to; every quad vertex stands for the input
// vertex of the same index.
struct Fixture
{
    std::vector<Eigen::Vector4i> quads;
    std::vector<Eigen::Vector3d> positions, normals, orientations;
    std::vector<std::vector<int>> vertex_sets;
    std::vector<double> vertex_counts;
    Eigen::MatrixXd input_positions;
    Eigen::VectorXi input_boundary;

    void add_vertex(const Eigen::Vector3d& p, const Eigen::Vector3d& n)
    {
        vertex_sets.push_back({static_cast<int>(positions.size())});
        positions.push_back(p);
        normals.push_back(n.normalized());
        orientations.push_back(Eigen::Vector3d::UnitX());
        vertex_counts.push_back(1.0);
    }
    void finish()
    {
        input_positions.resize(3, static_cast<Eigen::Index>(positions.size()));
        for (size_t i = 0; i < positions.size(); ++i)
            input_positions.col(static_cast<Eigen::Index>(i)) = positions[i];
        input_boundary.setZero(static_cast<Eigen::Index>(positions.size()));
    }
    int close(int input_euler, velcore::HoleClosing closing = velcore::HoleClosing::closed_surface)
    {
        TriangleHoleMesh mesh{quads, positions, normals, orientations, vertex_sets, vertex_counts, input_positions,
                              &input_boundary};
        return velcore::close_triangle_holes(mesh, input_euler, closing);
    }
};

// The side of a triangular prism: three quads around the z axis between z = 0 and z = 1, open at both
// ends (two three-sided holes); a closed prism has Euler characteristic 2.
Fixture prism_side()
{
    Fixture f;
    for (int level = 0; level < 2; ++level)
        for (int k = 0; k < 3; ++k) {
            const double a = 2.0 * 3.141592653589793 * k / 3.0;
            f.add_vertex({std::cos(a), std::sin(a), static_cast<double>(level)}, {std::cos(a), std::sin(a), 0.0});
        }
    for (int k = 0; k < 3; ++k)
        f.quads.emplace_back(k, (k + 1) % 3, 3 + (k + 1) % 3, 3 + k);
    f.finish();
    return f;
}

// A torus of 3 x 3 quads (Euler characteristic 0) with the ring of quads between two of its rings of
// vertices taken out: a cylinder of six quads whose two three-sided ends face each other across the gap.
Fixture torus_cut_through()
{
    Fixture f;
    const double pi = 3.141592653589793, R = 2.0, r = 1.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double u = 2 * pi * i / 3.0, v = 2 * pi * j / 3.0;
            const Eigen::Vector3d centre(R * std::cos(u), R * std::sin(u), 0);
            const Eigen::Vector3d out(std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v));
            f.add_vertex(centre + r * out, out);
        }
    const auto id = [](int i, int j) { return 3 * (i % 3) + j % 3; };
    for (int i = 0; i < 2; ++i) // the ring between i = 2 and i = 0 is left out
        for (int j = 0; j < 3; ++j)
            f.quads.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
    f.finish();
    return f;
}

struct Summary
{
    int euler = 0;
    int boundary_edges = 0;
    int repeated_edges = 0;
    int degenerate_quads = 0;
};

Summary summarise(const Fixture& f)
{
    std::map<std::pair<int, int>, int> directed;
    std::set<int> vertices;
    Summary s;
    for (const Eigen::Vector4i& q : f.quads) {
        std::set<int> corners;
        for (int j = 0; j < 4; ++j) {
            ++directed[{q[j], q[(j + 1) % 4]}];
            vertices.insert(q[j]);
            corners.insert(q[j]);
        }
        s.degenerate_quads += corners.size() != 4;
    }
    std::set<std::pair<int, int>> edges;
    for (const auto& [e, count] : directed) {
        s.repeated_edges += count > 1;
        s.boundary_edges += !directed.count({e.second, e.first});
        edges.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
    }
    s.euler = static_cast<int>(vertices.size()) - static_cast<int>(edges.size()) + static_cast<int>(f.quads.size());
    return s;
}

} // namespace

TEST(TriangleHoles, PairsCloseAsDisksOrTubesByTheInputsEulerCharacteristic)
{
    struct Case
    {
        std::string name;
        Fixture (*make)();
        int input_euler;
        velcore::HoleClosing closing;
        int closed, quads, euler, boundary_edges;
    };
    using enum velcore::HoleClosing;
    const Case cases[] = {
        // Holes in a sphere: the chain is the one side quad between the ends, split in two, and each end
        // becomes a quad with the midpoint of the edge it shares with that quad.
        {"prism, input a sphere", prism_side, 2, closed_surface, 2, 3 + 1 + 2, 2, 0},
        {"prism, input a sphere, as the input", prism_side, 2, input_topology, 2, 3 + 1 + 2, 2, 0},
        // A cut handle: the two ends are joined by three quads again.
        {"cut torus, input a torus", torus_cut_through, 0, closed_surface, 2, 6 + 3, 0, 0},
        {"cut torus, input a torus, as the input", torus_cut_through, 0, input_topology, 2, 6 + 3, 0, 0},
        // A tube between the prism's ends would run along its side edges, each then shared by three quads.
        {"prism, input a torus", prism_side, 0, closed_surface, 0, 3, 0, 6},
        // The input has more handles than the mesh, lost elsewhere: disks would take one more, tubes keep
        // the mesh's and close it; closing only to the input's topology leaves the holes. Between the
        // prism's ends a tube is not possible, and the holes stay.
        {"cut torus, input a torus of genus 3", torus_cut_through, -4, closed_surface, 2, 6 + 3, 0, 0},
        {"cut torus, input a torus of genus 3, as the input", torus_cut_through, -4, input_topology, 0, 6, 0, 6},
        {"prism, input a torus of genus 2", prism_side, -2, closed_surface, 0, 3, 0, 6},
        // The input has fewer handles than the mesh, but more than disks for all holes would leave: the
        // holes stay.
        {"cut torus, input two spheres", torus_cut_through, 4, closed_surface, 0, 6, 0, 6},
    };
    for (const Case& c : cases) {
        Fixture f = c.make();
        const size_t vertices_before = f.positions.size();
        EXPECT_EQ(f.close(c.input_euler, c.closing), c.closed) << c.name;
        const Summary s = summarise(f);
        EXPECT_EQ(static_cast<int>(f.quads.size()), c.quads) << c.name;
        EXPECT_EQ(s.euler, c.euler) << c.name;
        EXPECT_EQ(s.boundary_edges, c.boundary_edges) << c.name;
        EXPECT_EQ(s.repeated_edges, 0) << c.name;
        EXPECT_EQ(s.degenerate_quads, 0) << c.name;
        // Every added vertex has its lists filled and stands for one input vertex.
        for (const auto* list_size : {&f.normals, &f.orientations})
            EXPECT_EQ(list_size->size(), f.positions.size()) << c.name;
        EXPECT_EQ(f.vertex_sets.size(), f.positions.size()) << c.name;
        EXPECT_EQ(f.vertex_counts.size(), f.positions.size()) << c.name;
        for (size_t v = vertices_before; v < f.positions.size(); ++v)
            EXPECT_EQ(f.vertex_sets[v].size(), 1u) << c.name;
    }
}

TEST(TriangleHoles, TheDiskChainPutsItsVerticesAtTheCrossedEdgesMidpoints)
{
    Fixture f = prism_side();
    ASSERT_EQ(f.close(2), 2);
    ASSERT_EQ(f.positions.size(), 8u);
    // Both ends reach the same side quad; the crossed edges are a bottom and a top edge of it.
    std::vector<double> heights;
    for (size_t v = 6; v < 8; ++v) {
        heights.push_back(f.positions[v].z());
        EXPECT_NEAR(f.positions[v].head<2>().norm(), 0.5, 1e-12) << v; // midpoint of a chord of the unit circle
    }
    std::sort(heights.begin(), heights.end());
    EXPECT_DOUBLE_EQ(heights[0], 0.0);
    EXPECT_DOUBLE_EQ(heights[1], 1.0);
}

// A hole whose vertex stands for an input boundary vertex is a boundary of the input: it stays, and the
// other hole, left without a partner, stays too.
TEST(TriangleHoles, AHoleAtTheInputsBoundaryStaysAndLeavesItsPartnerOpen)
{
    for (const int flagged : {0, 4}) {
        Fixture f = prism_side();
        f.input_boundary[flagged] = 1;
        EXPECT_EQ(f.close(2), 0) << flagged;
        EXPECT_EQ(f.quads.size(), 3u) << flagged;
        EXPECT_EQ(summarise(f).boundary_edges, 6) << flagged;
    }
}
