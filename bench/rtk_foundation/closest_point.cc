// 1M closest-point queries against a ~100k-face mesh: RTK::MeshTopology::find_closest_point on its BVH
// against CGAL's AABB tree (with accelerated distance queries), both on the same number of threads.
#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using K = CGAL::Simple_cartesian<double>;
using Triangle = K::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<K, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// The steady clock never steps back, so a change of the system time during a run cannot distort an
// interval.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : tbb::info::default_concurrency();
    // The cap lasts as long as this object, which is to the end of main, so both query loops run
    // under the same thread limit.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    RTK::MeshTopology mesh = rtk_test::load_off(testdata::mesh_path("fandisk").string()).subdivide(3);
    std::printf("mesh: fandisk subdivided 3x3, %d faces; threads: %d\n", mesh.num_faces(), threads);

    RTK::GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    const RTK::GePoint3<float> extent = hi - lo;
    const int n = 1000000;
    std::vector<RTK::GePoint3<float>> queries(n);
    // The fixed seed repeats the same random sequence on each run, and both libraries answer the
    // same stored queries.
    std::mt19937 rng(1);
    // The factors reach 10% of the extent past the box on each side, so some queries start outside
    // it: with lo.x = 0 and extent.x = 2, x runs from -0.2 to 2.2.
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    for (auto& q : queries)
        q = RTK::GePoint3<float>(lo.x + extent.x * u(rng), lo.y + extent.y * u(rng), lo.z + extent.z * u(rng));

    auto start = std::chrono::steady_clock::now();
    // Asking for the BVH here, ahead of the query loop, lets its build be timed apart from the
    // queries.
    mesh.ensure_bvh(5);
    const double rtk_build = seconds_since(start);
    std::vector<double> rtk_d(n), cgal_d(n);
    start = std::chrono::steady_clock::now();
    tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
        // Each index is handled by one task and writes only its own element of rtk_d, so the loop
        // needs no lock; the other outputs are locals that are dropped.
        for (int i = r.begin(); i != r.end(); ++i) {
            int face, sub;
            RTK::GePoint3<float> point, normal;
            float bary[2];
            rtk_d[i] = mesh.find_closest_point(queries[i], 0, face, sub, point, normal, bary);
        }
    });
    const double rtk_query = seconds_since(start);

    // The tree's primitives keep iterators into this vector, so it must neither grow nor be
    // destroyed while the tree is in use. It is filled before the clock starts, which leaves the
    // conversion out of CGAL's build time.
    std::vector<Triangle> triangles;
    triangles.reserve(mesh.num_faces());
    auto pt = [&](int v) { return K::Point_3(mesh.vertex(v).x, mesh.vertex(v).y, mesh.vertex(v).z); };
    for (int f = 0; f < mesh.num_faces(); ++f)
        triangles.emplace_back(pt(mesh.face_vertex_index(f, 0)), pt(mesh.face_vertex_index(f, 1)), pt(mesh.face_vertex_index(f, 2)));
    start = std::chrono::steady_clock::now();
    Tree tree(triangles.begin(), triangles.end());
    // CGAL would otherwise build the tree lazily on the first query, which would move the build
    // into the query time.
    tree.build();
    // The extra search structure for distance hints is counted as part of the build, too.
    tree.accelerate_distance_queries();
    const double cgal_build = seconds_since(start);
    start = std::chrono::steady_clock::now();
    tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
        // CGAL returns the squared distance; the root brings it to the scale of rtk_d, and its
        // small cost counts in CGAL's query time.
        for (int i = r.begin(); i != r.end(); ++i)
            cgal_d[i] = std::sqrt(tree.squared_distance(K::Point_3(queries[i].x, queries[i].y, queries[i].z)));
    });
    const double cgal_query = seconds_since(start);

    // The largest absolute difference over all queries shows whether the two answers agree. It is
    // printed beside the length of the box diagonal for scale and does not affect the exit status.
    double worst = 0;
    for (int i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(rtk_d[i] - cgal_d[i]));
    std::printf("RTK BVH:        build %.3f s, %d queries %.3f s\n", rtk_build, n, rtk_query);
    std::printf("CGAL AABB tree: build %.3f s, %d queries %.3f s\n", cgal_build, n, cgal_query);
    // Only query times enter the ratio, not the builds: 0.30 s against 0.20 s gives 1.50, just at
    // the goal, and a value below 1 means RTK was faster.
    std::printf("query time RTK / CGAL: %.2f (goal: within 1.5); largest distance difference %.2e (extent %.2f)\n",
                rtk_query / cgal_query, worst, double(extent.length()));
    return 0;
}
