// Wall time of each field and integer stage of the Velund engine on real meshes, with the sizes that
// drive it (vertices and triangles after the long-edge subdivision, levels, singularities) and the
// faces left open before and after the flow, the edge-difference units the balancing and the flow change,
// and the lattice area the flow leaves against the face target (a coarse polyhedron whose flow shears the
// lattice over its whole surface shows an area far below the target), so that changes to one stage can be
// compared in one run.
//
//   velund_stages_bench                 the default cases
//   velund_stages_bench <mesh> <target> [minimum-cost]
#include "test_data.hh"
#include "test_meshes.hh"

#include "Velund/optimizer.hh"
#include "Velund/quad_layout.hh"
#include "Velund/solver.hh"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Case
{
    std::string mesh;
    int target;
    int minimum_cost;
};

// Units by which the edge differences moved from `before`, and the number of edges that moved.
std::pair<long long, long> changed_units(const velcore::EdgePairs& before, const velcore::EdgePairs& after)
{
    long long units = 0;
    long edges = 0;
    for (size_t e = 0; e < before.size() && e < after.size(); ++e) {
        const long long d = std::abs(before[e].x() - after[e].x()) + std::abs(before[e].y() - after[e].y());
        units += d;
        edges += d != 0 ? 1 : 0;
    }
    return {units, edges};
}

double seconds(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const Case& c)
{
    const velund_test::Mesh mesh = velund_test::read_off(testdata::mesh_path(c.mesh));
    velcore::Solver s;
    s.vertices = mesh.V;
    s.faces = mesh.F;
    s.preserve_sharp = 1;
    s.minimum_cost_flow = c.minimum_cost;
    double t[7];
    velcore::EdgePairs built, balanced;
    int open_before = 0;
    t[0] = seconds([&] {
        s.normalize_to_unit_box();
        s.initialize_for_face_count(c.target);
    });
    t[1] = seconds([&] {
        s.set_up_constraints({});
        velcore::relax_orientation_field(s.hierarchy);
    });
    t[2] = seconds([&] {
        s.find_orientation_singularities();
        velcore::solve_scale_field(s.hierarchy, s.vertex_density, s.adaptive_scale);
        s.adaptive_scale = 1;
    });
    t[3] = seconds([&] { velcore::relax_position_field(s.hierarchy, 1); });
    t[4] = seconds([&] { s.find_position_singularities(); });
    t[5] = seconds([&] {
        s.build_edge_graph();
        s.allow_change.assign(2 * s.edge_diff.size(), 1);
        built = s.edge_diff;
        s.build_integer_constraints();
    });
    balanced = s.edge_diff;
    open_before = velund_test::open_faces(s);
    t[6] = seconds([&] { s.solve_integer_flow(); });
    double total = 0;
    for (double x : t)
        total += x;
    std::printf("%-10s target %6d%s  %7ld v %7ld tris %2d levels  sing %4zu  pos-sing %4zu  open %d\n", c.mesh.c_str(),
                c.target, c.minimum_cost ? " min-cost" : "         ", static_cast<long>(s.hierarchy.positions[0].cols()),
                static_cast<long>(s.hierarchy.triangles.cols()), s.hierarchy.level_count(), s.singularities.size(),
                s.position_singularities.size(), velund_test::open_faces(s));
    const auto [balancing_units, balancing_edges] = changed_units(built, balanced);
    const auto [flow_units, flow_edges] = changed_units(balanced, s.edge_diff);
    const double goal = s.scale > 0 ? s.surface_area / (s.scale * s.scale) : 0.0;
    std::printf("           open before the flow %d  balancing %lld units on %ld edges  flow %lld units on %ld edges  "
                "lattice area %.0f for %.0f\n",
                open_before, balancing_units, balancing_edges, flow_units, flow_edges, velcore::lattice_area(s), goal);
    std::printf("           set-up %.2f  orientation %.2f  scale %.2f  position %.2f  pos-sing %.2f  "
                "edge graph %.2f  flow %.2f  total %.2f s\n",
                t[0], t[1], t[2], t[3], t[4], t[5], t[6], total);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Case> cases;
    if (argc >= 3)
        cases.push_back({argv[1], std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 0});
    else
        cases = {{"fandisk", 2000, 0}, {"fandisk", 2000, 1}, {"bunny00", 5000, 0}, {"armadillo", 5000, 0},
                 {"elephant", 10000, 0}};
    for (const Case& c : cases)
        run(c);
    return 0;
}
