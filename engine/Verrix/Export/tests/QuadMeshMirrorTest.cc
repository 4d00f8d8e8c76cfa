// The mirror build of the quad mesh on real meshes, each through import, a symmetry cut along its open
// boundary, curvature directions, cross field, map for 1000 faces, extraction and the mirror: mushroom
// (its rim in a plane z = c), open_cube (its open side in y = 0) and mushroom halved through its axis (two perpendicular planes, two cuts). The full mesh is closed with every edge used once each way,
// Euler characteristic 2, mirror images of points and quads in it, cut points on their planes; the
// failure codes keep the previous build.
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Symmetry/SymmetryAddCut.hh"

#include "HalvedMesh.hh"
#include "test_data.hh"

#include <gtest/gtest.h>


#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

using Verrix::Outcome;
using Verrix::Plane;
using Verrix::Export::QuadMesh;
using Point = Verrix::TriMesh::Point;

struct Input
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
};

Input read(const char* _name)
{
    Input in;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path(_name).c_str(), in.coords, in.triangles);
    return in;
}

// The mesh clipped by the plane x = 0, keeping x <= 0, as an open surface.
Input halved(const Input& _in)
{
    Input out;
    mirror_test::halve_at_x0(_in.coords, _in.triangles, out.coords, out.triangles);
    return out;
}

// The boundary edges (vertex pairs) whose both ends satisfy `_on`.
std::vector<int> boundary_edges(const Input& _in, const std::function<bool(const double*)>& _on)
{
    std::map<std::pair<unsigned, unsigned>, int> uses;
    for (std::size_t t = 0; t < _in.triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const unsigned a = _in.triangles[t + std::size_t(k)], b = _in.triangles[t + std::size_t((k + 1) % 3)];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<int> pairs;
    for (const auto& [e, n] : uses)
        if (n == 1 && _on(&_in.coords[3 * e.first]) && _on(&_in.coords[3 * e.second]))
            pairs.insert(pairs.end(), {int(e.first), int(e.second)});
    return pairs;
}

struct Pipeline
{
    Verrix::Basic basic;
    std::unique_ptr<QuadMesh> quads;
    QuadMesh::Impl* impl = nullptr;
};

// Import (with stitching of coinciding boundary vertices when `_stitch` is set), one symmetry cut per edge
// list, fields, map at 1000 faces, extraction at curve density level `_level`.
void run(const Input& _in, const std::vector<std::vector<int>>& _cuts, Pipeline& _run, bool _stitch = false, int _level = 0)
{
    std::vector<float> positions(_in.coords.begin(), _in.coords.end());
    std::vector<int> triangles(_in.triangles.begin(), _in.triangles.end());
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(_stitch);
        ASSERT_TRUE(import.setup(int(positions.size() / 3), 3 * int(sizeof(float)), positions.data(), int(triangles.size() / 3),
                                 triangles.data())
                        .ok());
        _run.basic.reset(import.release());
    }
    for (const std::vector<int>& cut : _cuts) {
        ASSERT_FALSE(cut.empty());
        Verrix::Symmetry::Add::Cut add(_run.basic.modify());
        ASSERT_TRUE(add.prepare().ok());
        ASSERT_TRUE(add.edges(int(cut.size() / 2), cut.data()).ok());
        ASSERT_TRUE(add.commit().ok());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(_run.basic.modify());
        ASSERT_TRUE(setup.prepare().ok());
        ASSERT_TRUE(setup.set_regularity(0.5).ok());
        ASSERT_TRUE(setup.commit().ok());
    }
    ASSERT_TRUE(_run.basic.cross_field_compute(0.0).ok());
    Verrix::Map::Compute map(_run.basic.modify());
    ASSERT_TRUE(map.prepare().ok());
    ASSERT_TRUE(map.set_target_face_number(1000).ok());
    ASSERT_TRUE(map.set_target_face_number_tolerance(100).ok());
    const Outcome o = map.commit();
    ASSERT_TRUE(o.ok()) << o.error_index() << " " << o.error_message();
    _run.quads = std::make_unique<QuadMesh>(_run.basic.query());
    ASSERT_TRUE(_run.quads->set_curve_density_level(_level).ok());
    const Outcome e = _run.quads->extract();
    ASSERT_TRUE(e.ok()) << e.error_index() << " " << e.error_message();
    _run.impl = &Verrix::Export::QuadMeshInternals::impl(*_run.quads);
}

int code_of(const std::function<void()>& _call)
{
    try {
        _call();
    } catch (const Base::Error& e) {
        return e.code;
    }
    return 0;
}

// The checks of a full mesh mirrored across the planes whose flag is set.
void check_full_mesh(const QuadMesh::Impl& _impl, const QuadMesh::SymmetryBuild& _b, const std::vector<int>& _cuts, int _copies)
{
    const int M = _impl.vertex_number(), N = _impl.quad_number();
    const std::size_t points = _b.points().size() / 3;
    EXPECT_EQ(_b.quads().size(), 4 * std::size_t(_copies) * std::size_t(N));
    EXPECT_EQ(_b.quads_per_copy(), N);
    EXPECT_EQ(_b.sources().size(), points);
    auto point = [&](std::size_t _p) { return Point(_b.points()[3 * _p], _b.points()[3 * _p + 1], _b.points()[3 * _p + 2]); };
    if (_copies == 2) {
        std::set<int> cut_vertices;
        for (int c : _cuts) {
            std::vector<int> edges;
            _impl.symmetry_cut_edges(c, edges);
            cut_vertices.insert(edges.begin(), edges.end());
        }
        EXPECT_EQ(points, std::size_t(2 * M) - cut_vertices.size());
    }

    // Closed, every edge used once each way, Euler characteristic 2.
    OpenMesh::PolyMesh_ArrayKernelT<> full;
    for (std::size_t p = 0; p < points; ++p)
        full.add_vertex(OpenMesh::Vec3f(float(point(p)[0]), float(point(p)[1]), float(point(p)[2])));
    std::set<std::vector<int>> quad_set;
    for (std::size_t q = 0; q < _b.quads().size(); q += 4) {
        std::vector<OpenMesh::VertexHandle> c;
        std::vector<int> ids;
        for (int k = 0; k < 4; ++k) {
            c.push_back(OpenMesh::VertexHandle(_b.quads()[q + std::size_t(k)]));
            ids.push_back(_b.quads()[q + std::size_t(k)]);
        }
        std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
        quad_set.insert(ids);
        ASSERT_TRUE(full.add_face(c).is_valid()) << "quad " << q / 4;
    }
    for (auto e : full.edges())
        EXPECT_FALSE(full.is_boundary(e));
    EXPECT_EQ(int(full.n_vertices()) - int(full.n_edges()) + int(full.n_faces()), 2);

    // Mirror images: every point reflected across a mirrored plane is a point, every quad a reversed quad;
    // cut points (the quad mesh's cut vertices) lie on their planes.
    std::vector<std::pair<double, std::size_t>> by_x;
    for (std::size_t p = 0; p < points; ++p)
        by_x.push_back({point(p)[0], p});
    std::sort(by_x.begin(), by_x.end());
    auto find = [&](const Point& _x) {
        for (auto it = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(_x[0] - 1e-9, std::size_t(0)));
             it != by_x.end() && it->first <= _x[0] + 1e-9; ++it)
            if ((point(it->second) - _x).norm() <= 1e-9)
                return int(it->second);
        return -1;
    };
    for (std::size_t g = 0; g < _b.planes().size(); ++g) {
        if (!_b.mirrored()[g])
            continue;
        const Plane& plane = _b.planes()[g];
        std::vector<int> image(points, -1);
        int missing = 0;
        for (std::size_t p = 0; p < points; ++p) {
            image[p] = find(Verrix::Export::reflect(point(p), plane));
            missing += image[p] < 0;
        }
        EXPECT_EQ(missing, 0) << "plane " << g;
        if (missing)
            continue;
        int unmatched = 0;
        for (std::size_t q = 0; q < _b.quads().size(); q += 4) {
            std::vector<int> r = {image[std::size_t(_b.quads()[q])], image[std::size_t(_b.quads()[q + 3])],
                                  image[std::size_t(_b.quads()[q + 2])], image[std::size_t(_b.quads()[q + 1])]};
            std::rotate(r.begin(), std::min_element(r.begin(), r.end()), r.end());
            unmatched += quad_set.count(r) == 0;
        }
        EXPECT_EQ(unmatched, 0) << "plane " << g;
        std::vector<int> edges;
        _impl.symmetry_cut_edges(_cuts[g], edges);
        const Point o(plane.point.x, plane.point.y, plane.point.z), n(plane.normal.x, plane.normal.y, plane.normal.z);
        for (int v : edges)
            EXPECT_LE(std::fabs(OpenMesh::dot(point(std::size_t(v)) - o, n)), 1e-12);
    }
    EXPECT_EQ(_b.failure_count(), 0);
}

Plane plane(double _px, double _py, double _pz, double _nx, double _ny, double _nz)
{
    return Plane {{_px, _py, _pz}, {_nx, _ny, _nz}};
}

TEST(QuadMeshMirror, OnePlane)
{
    struct Case
    {
        const char* mesh;
        std::function<bool(const double*)> on;
        Plane plane;
    };
    const double c = -0.232019;
    const Case cases[] = {
        {"mushroom", [&](const double* _p) { return std::fabs(_p[2] - c) < 1e-6; }, plane(0, 0, c, 0, 0, 3)},
        // A box without its face y = 0: the mirror closes it into a box twice as long.
        {"open_cube", [](const double* _p) { return _p[1] == 0.0; }, plane(0, 0, 0, 0, 1, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mesh);
        const Input in = read(k.mesh);
        Pipeline r;
        ASSERT_NO_FATAL_FAILURE(run(in, {boundary_edges(in, k.on)}, r));
        ASSERT_EQ(r.impl->symmetry_cut_number(), 1);
        std::vector<int> edges;
        r.impl->symmetry_cut_edges(0, edges);
        ASSERT_FALSE(edges.empty());
        const int cuts[1] = {0};
        r.impl->set_mirror_symmetry(1, cuts, &k.plane);
        const QuadMesh::SymmetryBuild* b = r.impl->symmetry_build();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->mirrored(), std::vector<bool>({true}));
        // The normal as a unit normal; the point in the work frame.
        const double len = std::sqrt(k.plane.normal.x * k.plane.normal.x + k.plane.normal.y * k.plane.normal.y +
                                     k.plane.normal.z * k.plane.normal.z);
        EXPECT_NEAR(b->planes()[0].normal.x, k.plane.normal.x / len, 1e-15);
        EXPECT_NEAR(b->planes()[0].normal.y, k.plane.normal.y / len, 1e-15);
        EXPECT_NEAR(b->planes()[0].normal.z, k.plane.normal.z / len, 1e-15);
        const Point o = r.impl->work_mesh().to_internal(k.plane.point);
        EXPECT_NEAR((Point(b->planes()[0].point.x, b->planes()[0].point.y, b->planes()[0].point.z) - o).norm(), 0.0, 1e-7);
        check_full_mesh(*r.impl, *b, {0}, 2);
        // Evaluating a mirrored quad at a corner gives that corner's point.
        const int N = b->quads_per_copy();
        for (int q : {0, N / 2, N - 1}) {
            const Verrix::Vector3T<double> e = b->evaluate(N + q, 1.0, 0.0);
            const int p = b->quads()[4 * std::size_t(N + q) + 1];
            const Point x(b->points()[3 * std::size_t(p)], b->points()[3 * std::size_t(p) + 1], b->points()[3 * std::size_t(p) + 2]);
            EXPECT_LE((Point(e.x, e.y, e.z) - x).norm(), r.impl->work_mesh().tolerance * 10000.0);
        }
        // A plane whose cut index is -1 is not mirrored.
        const int none[1] = {-1};
        r.impl->set_mirror_symmetry(1, none, &k.plane);
        EXPECT_EQ(r.impl->symmetry_build()->mirrored(), std::vector<bool>({false}));
        EXPECT_EQ(r.impl->symmetry_build()->quads().size(), 4 * std::size_t(N));
    }
}

// open_cube as five separate squares (each with its own four corners), stitched on import: the stitched
// seams are feature curves, so the extraction densifies along them; at level 1 the open side, a symmetry
// cut in y = 0, still mirrors into a closed box.
TEST(QuadMeshMirror, StitchedSquaresOfAnOpenCubeDensifiedStillMirrorClosed)
{
    const Input cube = read("open_cube");
    ASSERT_EQ(cube.triangles.size(), 30u);
    // The two triangles of each side share two corners; each side gets its own copies of them.
    Input soup;
    std::map<std::pair<int, unsigned>, unsigned> copies; // (side, cube vertex) -> soup vertex
    for (std::size_t t = 0; t < cube.triangles.size(); t += 3) {
        const int side = int(t / 6);
        for (int k = 0; k < 3; ++k) {
            const unsigned v = cube.triangles[t + std::size_t(k)];
            const auto [at, added] = copies.try_emplace({side, v}, unsigned(soup.coords.size() / 3));
            if (added)
                soup.coords.insert(soup.coords.end(), {cube.coords[3 * v], cube.coords[3 * v + 1], cube.coords[3 * v + 2]});
            soup.triangles.push_back(at->second);
        }
    }
    ASSERT_EQ(soup.coords.size(), 3 * 20u);
    const std::vector<int> cut = boundary_edges(soup, [](const double* _p) { return _p[1] == 0.0; });
    ASSERT_EQ(cut.size(), 2 * 4u);
    Pipeline plain, dense;
    ASSERT_NO_FATAL_FAILURE(run(soup, {cut}, plain, true, 0));
    ASSERT_NO_FATAL_FAILURE(run(soup, {cut}, dense, true, 1));
    EXPECT_GT(dense.impl->quad_number(), plain.impl->quad_number());
    const int cuts[1] = {0};
    const Plane mirror = plane(0, 0, 0, 0, 1, 0);
    dense.impl->set_mirror_symmetry(1, cuts, &mirror);
    const QuadMesh::SymmetryBuild* b = dense.impl->symmetry_build();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mirrored(), std::vector<bool>({true}));
    check_full_mesh(*dense.impl, *b, {0}, 2);
}

TEST(QuadMeshMirror, TwoPerpendicularPlanesGiveFourCopies)
{
    const double c = -0.232019;
    const Input in = halved(read("mushroom"));
    auto on_rim = [&](const double* _p) { return std::fabs(_p[2] - c) < 1e-6; };
    auto on_axis_plane = [](const double* _p) { return std::fabs(_p[0]) < 1e-12; };
    Pipeline r;
    ASSERT_NO_FATAL_FAILURE(run(in, {boundary_edges(in, on_rim), boundary_edges(in, on_axis_plane)}, r));
    ASSERT_EQ(r.impl->symmetry_cut_number(), 2);
    const int cuts[2] = {0, 1};
    const Plane planes[2] = {plane(0, 0, c, 0, 0, 1), plane(0, 0, 0, 1, 0, 0)};
    r.impl->set_mirror_symmetry(2, cuts, planes);
    const QuadMesh::SymmetryBuild* b = r.impl->symmetry_build();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mirrored(), std::vector<bool>({true, true}));
    check_full_mesh(*r.impl, *b, {0, 1}, 4);
}

TEST(QuadMeshMirror, FailuresKeepThePreviousBuild)
{
    const double c = -0.232019;
    const Input in = read("mushroom");
    Pipeline r;
    auto on = [&](const double* _p) { return std::fabs(_p[2] - c) < 1e-6; };
    ASSERT_NO_FATAL_FAILURE(run(in, {boundary_edges(in, on)}, r));
    QuadMesh::Impl& impl = *r.impl;
    const int cut[1] = {0};
    const Plane good = plane(0, 0, c, 0, 0, 1);
    {
        // Without quad mesh.
        QuadMesh fresh(r.basic.query());
        QuadMesh::Impl& none = Verrix::Export::QuadMeshInternals::impl(fresh);
        EXPECT_EQ(code_of([&] { none.set_mirror_symmetry(1, cut, &good); }), 99);
    }
    impl.set_mirror_symmetry(1, cut, &good);
    const QuadMesh::SymmetryBuild* kept = impl.symmetry_build();
    ASSERT_NE(kept, nullptr);
    const int bad_cut[1] = {1}, negative_cut[1] = {-2};
    const Plane zero = plane(0, 0, c, 0, 0, 0), infinite = plane(0, HUGE_VAL, c, 0, 0, 1);
    const int three[3] = {0, -1, -1};
    // Three planes whose normals break the pairing (the third is neither across the first nor the second).
    const Plane tangled[3] = {plane(0, 0, c, 0, 0, 1), plane(0, 0, 0, 0, 1, 1), plane(0, 0, 0, 0, 0.5, 1)};
    struct Case
    {
        const char* name;
        std::function<void()> call;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no plane", [&] { impl.set_mirror_symmetry(0, cut, &good); }, 114, "Invalid symmetry plane number"},
        {"no cut indices", [&] { impl.set_mirror_symmetry(1, nullptr, &good); }, 115, "No symmetry cut indices provided"},
        {"no planes", [&] { impl.set_mirror_symmetry(1, cut, nullptr); }, 116, "No symmetry planes provided"},
        {"cut index beyond the cuts", [&] { impl.set_mirror_symmetry(1, bad_cut, &good); }, 69, "Invalid symmetry cut index"},
        {"negative cut index", [&] { impl.set_mirror_symmetry(1, negative_cut, &good); }, 69, "Invalid symmetry cut index"},
        {"zero normal", [&] { impl.set_mirror_symmetry(1, cut, &zero); }, 70, "Invalid symmetry cut planes"},
        {"point not finite", [&] { impl.set_mirror_symmetry(1, cut, &infinite); }, 70, "Invalid symmetry cut planes"},
        {"planes not paired", [&] { impl.set_mirror_symmetry(3, three, tangled); }, 70, "Invalid symmetry cut planes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_of(c.call), c.code);
        EXPECT_STREQ(Outcome(Outcome::ErrorIndex(c.code)).error_message(), c.text);
        EXPECT_EQ(impl.symmetry_build(), kept);
    }
    // A zero normal on a plane without vertices in its cut is not used and does no harm.
    const int unused[1] = {-1};
    impl.set_mirror_symmetry(1, unused, &zero);
    EXPECT_NE(impl.symmetry_build(), kept);
}

} // namespace
