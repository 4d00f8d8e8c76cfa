// Wall time of each field and integer stage of the Velund engine on real meshes, with the sizes that
// drive it (vertices and triangles after the long-edge subdivision, levels, singularities) and the
// faces left open after the flow, so that changes to one stage can be compared in one run.
//
//   velund_stages_bench                 the default cases
//   velund_stages_bench <mesh> <target> [minimum-cost]
#include "test_data.hh"
#include "test_meshes.hh"

#include "Velund/optimizer.hh"
#include "Velund/solver.hh"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Case
{
    std::string mesh;
    int target;
    int minimum_cost;
};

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
        s.build_integer_constraints();
    });
    t[6] = seconds([&] { s.solve_integer_flow(); });
    double total = 0;
    for (double x : t)
        total += x;
    std::printf("%-10s target %6d%s  %7ld v %7ld tris %2d levels  sing %4zu  pos-sing %4zu  open %d\n", c.mesh.c_str(),
                c.target, c.minimum_cost ? " min-cost" : "         ", static_cast<long>(s.hierarchy.positions[0].cols()),
                static_cast<long>(s.hierarchy.triangles.cols()), s.hierarchy.level_count(), s.singularities.size(),
                s.position_singularities.size(), velund_test::open_faces(s));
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
