// Smoothing of quad meshes built by hand over imported triangle meshes: a perturbed cube-sphere grid on
// a triangulated sphere and perturbed quad grids over a flat square whose boundary is four feature arcs.
// Every quad vertex starts at the closest point of the surface, its chart point naming the face it lies
// in; the map hands that face back as the vertex's reference location.
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Smooth/SmoothMap.hh"
#include "Verrix/Test/Checksum.hh"

#include "../../Curve/tests/FeatureFixtures.hh"
#include "SmoothFixtures.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>

namespace {

// The fixtures' names: the mesh types and handles, the self map, the quad split and the quality.
using namespace smooth_fixtures;
using Verrix::WorkMesh;
using Verrix::Smooth::SurfaceLocation;

// The closest point of triangle abc to p.
Point closest_on_triangle(const Point& _p, const Point& _a, const Point& _b, const Point& _c)
{
    const Point ab = _b - _a, ac = _c - _a, ap = _p - _a;
    const double d1 = ab | ap, d2 = ac | ap;
    if (d1 <= 0 && d2 <= 0)
        return _a;
    const Point bp = _p - _b;
    const double d3 = ab | bp, d4 = ac | bp;
    if (d3 >= 0 && d4 <= d3)
        return _b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return _a + (d1 / (d1 - d3)) * ab;
    const Point cp = _p - _c;
    const double d5 = ab | cp, d6 = ac | cp;
    if (d6 >= 0 && d5 <= d6)
        return _c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return _a + (d2 / (d2 - d6)) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return _b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (_c - _b);
    const double denom = 1.0 / (va + vb + vc);
    return _a + ab * (vb * denom) + ac * (vc * denom);
}

// The closest surface point of a triangle mesh and its face (brute force: the meshes here are small).
std::pair<Point, FH> closest_on_mesh(const TriMesh& _m, const Point& _p)
{
    std::pair<Point, FH> best {_p, FH()};
    double best_distance = 1e300;
    for (FH f : _m.faces()) {
        const HH h = _m.halfedge_handle(f);
        const Point a = _m.point(_m.to_vertex_handle(h)), b = _m.point(_m.to_vertex_handle(_m.next_halfedge_handle(h))),
                    c = _m.point(_m.from_vertex_handle(h));
        const Point x = closest_on_triangle(_p, a, b, c);
        const double d = (x - _p).sqrnorm();
        if (d < best_distance) {
            best_distance = d;
            best = {x, f};
        }
    }
    return best;
}

double distance_to_mesh(const TriMesh& _m, const Point& _p) { return (closest_on_mesh(_m, _p).first - _p).norm(); }

// A work mesh with map data and normals, its feature graph, the self map and a quad mesh over it.
struct Scene
{
    std::unique_ptr<WorkMesh> w;
    std::unique_ptr<Verrix::Curve::FeatureGraph> graph;
    std::unique_ptr<SurfaceMap> map;
    PolyMesh quads;
    std::vector<ChartPoint> charts;

    explicit Scene(const feature_fixtures::Soup& _soup, bool _normals = true, bool _map_data = true)
        : w(feature_fixtures::import(_soup))
    {
        prepare(_normals, _map_data);
    }
    // A real mesh with FEATURE on its edges sharper than `_degrees`.
    Scene(const char* _name, double _degrees) : w(feature_fixtures::import(_name))
    {
        EXPECT_GT(feature_fixtures::mark_sharp_edges(*w, _degrees), 0);
        prepare(true, true);
    }
    void prepare(bool _normals, bool _map_data)
    {
        w->lock();
        if (_normals)
            w->initialize_geometry();
        w->unlock();
        if (_map_data)
            w->map_data = new Verrix::Map::Data(*w);
        map = std::make_unique<SurfaceMap>(w->mesh);
    }
    void build_graph() { graph = std::make_unique<Verrix::Curve::FeatureGraph>(*w); }
    // Moves every quad vertex to its closest surface point and gives it that face's chart.
    void place_on_surface()
    {
        charts.assign(quads.n_vertices(), ChartPoint {});
        for (QV v : quads.vertices()) {
            const auto [x, f] = closest_on_mesh(w->mesh, quads.point(v));
            quads.set_point(v, x);
            charts[std::size_t(v.idx())] = ChartPoint {w->mesh.halfedge_handle(f).idx(), 0.25, 0.25};
        }
    }
    std::unique_ptr<Verrix::Smooth::Map> smoother(bool _extractor_errors = false)
    {
        if (!graph)
            build_graph();
        return std::make_unique<Verrix::Smooth::Map>(*w, *graph, quads, charts, *map, 1, _extractor_errors);
    }
    std::vector<Point> positions() const
    {
        std::vector<Point> p;
        for (QV v : quads.vertices())
            p.push_back(quads.point(v));
        return p;
    }
};

// ---------------------------------------------------------------------------------------------------------
// A sphere

feature_fixtures::Soup icosphere(int _subdivisions)
{
    feature_fixtures::Soup s;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : base) {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        s.points.push_back({p[0] / l, p[1] / l, p[2] / l});
    }
    s.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                   3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (int k = 0; k < _subdivisions; ++k) {
        std::map<std::pair<int, int>, int> middle;
        auto mid = [&](int _a, int _b) {
            const auto key = std::minmax(_a, _b);
            const auto it = middle.find(key);
            if (it != middle.end())
                return it->second;
            const auto& a = s.points[std::size_t(_a)];
            const auto& b = s.points[std::size_t(_b)];
            const double x = a.x + b.x, y = a.y + b.y, z = a.z + b.z;
            const double l = std::sqrt(x * x + y * y + z * z);
            s.points.push_back({x / l, y / l, z / l});
            middle.emplace(key, int(s.points.size()) - 1);
            return int(s.points.size()) - 1;
        };
        std::vector<int> next;
        for (std::size_t i = 0; i < s.triangles.size(); i += 3) {
            const int a = s.triangles[i], b = s.triangles[i + 1], c = s.triangles[i + 2];
            const int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        s.triangles = next;
    }
    return s;
}

// A cube-sphere quad grid, n x n quads per cube face, around `_centre` with radius `_radius`; each vertex
// moved by a random tangential offset of up to `_noise` times the grid spacing.
void cube_sphere(PolyMesh& _q, int _n, const Point& _centre, double _radius, double _noise)
{
    std::map<std::tuple<int, int, int>, QV> index;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> offset(-1.0, 1.0);
    const double spacing = _radius * M_PI / 2.0 / _n;
    auto vertex = [&](int _x, int _y, int _z) {
        const auto key = std::make_tuple(_x, _y, _z);
        const auto it = index.find(key);
        if (it != index.end())
            return it->second;
        Point d(_x, _y, _z);
        d.normalize();
        const Point noise(offset(random), offset(random), offset(random));
        const Point p = _centre + _radius * d + _noise * spacing * (noise - (noise | d) * d);
        const QV v = _q.add_vertex(p);
        index.emplace(key, v);
        return v;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
            for (int a = 0; a < _n; ++a)
                for (int b = 0; b < _n; ++b) {
                    const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                    std::vector<QV> f;
                    for (int k = 0; k < 4; ++k) {
                        int c[3];
                        c[axis] = side == 1 ? _n : -_n;
                        c[u_axis] = 2 * (a + du[k]) - _n;
                        c[v_axis] = 2 * (b + dv[k]) - _n;
                        f.push_back(vertex(c[0], c[1], c[2]));
                    }
                    if (side == 0)
                        std::reverse(f.begin(), f.end());
                    _q.add_face(f);
                }
        }
}

Point centre_of(const TriMesh& _m)
{
    Point c(0, 0, 0);
    for (VH v : _m.vertices())
        c += _m.point(v);
    return c / double(_m.n_vertices());
}

TEST(SmoothMap, PerturbedSphereGridBecomesRegularOnTheSurface)
{
    Scene s(icosphere(3));
    const Point c = centre_of(s.w->mesh);
    const double radius = (s.w->mesh.point(VH(0)) - c).norm();
    cube_sphere(s.quads, 6, c, radius, 0.35);
    s.place_on_surface();
    const Quality before = quality(s.quads);

    auto smoother = s.smoother();
    smoother->compute();
    const Quality after = quality(s.quads);
    EXPECT_GT(after.mean, before.mean + 0.05) << before.mean << " -> " << after.mean;
    EXPECT_GT(after.min, before.min) << before.min << " -> " << after.min;
    EXPECT_GT(smoother->pass_number(), 1);
    EXPECT_LE(smoother->pass_number(), Verrix::Smooth::Map::MAX_PASSES);
    for (QV v : s.quads.vertices()) {
        EXPECT_LT(distance_to_mesh(s.w->mesh, s.quads.point(v)), 1e-9 * radius) << v.idx();
        EXPECT_EQ(smoother->location(v.idx()).kind, SurfaceLocation::FACE) << v.idx();
    }
}

// The watched quads (every face, and the quad of the far corners around every vertex of valence 4) whose
// normal points against the sum of the surface normals at their corners (each the normal of the triangle
// nearest to the corner).
int turned_quads(const PolyMesh& _q, const TriMesh& _m)
{
    int turned = 0;
    auto count = [&](const std::vector<Point>& _p) {
        Point n(0, 0, 0), s(0, 0, 0);
        for (std::size_t k = 0; k < _p.size(); ++k) {
            n += (_p[k] - _p[0]) % (_p[(k + 1) % _p.size()] - _p[0]);
            s += _m.normal(closest_on_mesh(_m, _p[k]).second);
        }
        turned += (n | s) < 0.0 ? 1 : 0;
    };
    for (auto f : _q.faces()) {
        std::vector<Point> p;
        for (QV v : _q.fv_range(f))
            p.push_back(_q.point(v));
        count(p);
    }
    for (QV v : _q.vertices()) {
        if (_q.valence(v) != 4 || _q.is_boundary(v))
            continue;
        std::vector<Point> p;
        for (auto h : _q.voh_range(v))
            p.insert(p.begin(), _q.point(_q.to_vertex_handle(_q.next_halfedge_handle(h))));
        count(p);
    }
    return turned;
}

// A coarse cube-sphere grid (4 x 4 quads per side, vertices moved by up to 0.2 spacings) on a sphere and
// on the same sphere flattened to a lens (z times 0.12, x and y times 1 / sqrt(0.12)): the centroid targets
// drag corners over the lens's sharp rim and over the coarse sphere's bends. Without the orientation
// guard the passes turned 6 (sphere) and 7 (lens) watched quads over; none may be turned after smoothing,
// and the passes still run.
TEST(SmoothMap, NoPassTurnsAQuadOver)
{
    for (const double flat : {1.0, 0.12}) {
        feature_fixtures::Soup soup = icosphere(2);
        const double widen = 1.0 / std::sqrt(flat);
        for (auto& p : soup.points) {
            p.x *= widen;
            p.y *= widen;
            p.z *= flat;
        }
        Scene s(soup);
        cube_sphere(s.quads, 4, centre_of(s.w->mesh), 1.0, 0.2);
        for (QV v : s.quads.vertices()) {
            Point p = s.quads.point(v);
            s.quads.set_point(v, Point(p[0] * widen, p[1] * widen, p[2] * flat));
        }
        s.place_on_surface();
        ASSERT_EQ(turned_quads(s.quads, s.w->mesh), 0) << flat;
        auto smoother = s.smoother();
        smoother->compute();
        EXPECT_GT(smoother->pass_number(), 1) << flat;
        EXPECT_EQ(turned_quads(s.quads, s.w->mesh), 0) << flat;
    }
}

// A regular cube-sphere grid in which one inner vertex is pushed along the diagonal of one of its quads
// past that quad's far corner (by 1.4 and 1.7 diagonals, so that the quad folds over), every other vertex
// fixed: the pushed vertex's smoothing target lies farther than the reach that bounds a vertex's moves, so
// without the untangling it never moved and the fold stayed. The passes must leave no quad turned, the
// vertex having come back at least half its way.
TEST(SmoothMap, QuadsTurnedBeforeSmoothingAreUntangled)
{
    for (const double push : {1.4, 1.7}) {
        Scene s(icosphere(3));
        const Point c = centre_of(s.w->mesh);
        const double radius = (s.w->mesh.point(VH(0)) - c).norm();
        const int n = 6;
        cube_sphere(s.quads, n, c, radius, 0.0);
        s.place_on_surface();
        // An inner vertex of a cube side (valence 4, away from the cube corners) and a neighbour.
        QV moved;
        for (QV v : s.quads.vertices()) {
            const Point d = (s.quads.point(v) - c).normalized();
            if (s.quads.valence(v) == 4 && std::abs(d[0]) > 0.95) {
                moved = v;
                break;
            }
        }
        ASSERT_TRUE(moved.is_valid());
        const Point home = s.quads.point(moved);
        // The far corner of one of its quads: the vertex is pushed along that quad's diagonal past it.
        const auto out = s.quads.halfedge_handle(moved);
        const Point far = s.quads.point(s.quads.to_vertex_handle(s.quads.next_halfedge_handle(out)));
        s.quads.set_point(moved, home + push * (far - home));
        s.place_on_surface();
        // Every other vertex stays fixed (no chart point): only the pushed vertex can undo the fold.
        for (QV v : s.quads.vertices())
            if (v != moved)
                s.charts[std::size_t(v.idx())] = ChartPoint {};
        ASSERT_GT(turned_quads(s.quads, s.w->mesh), 0) << push;

        auto smoother = s.smoother();
        smoother->compute();
        EXPECT_EQ(turned_quads(s.quads, s.w->mesh), 0) << push;
        EXPECT_LT((s.quads.point(moved) - home).norm(), 0.5 * push * (far - home).norm()) << push;
    }
}

// ---------------------------------------------------------------------------------------------------------
// A flat square whose four sides are feature arcs between corner vertices

constexpr int TRIANGLE_CELLS = 8;

struct Square : Scene
{
    double side = 0.0;     // the square's side in work-mesh units
    Point origin, ex, ey;  // its corner (0, 0) and unit directions
    VH corners[4];

    explicit Square(bool _normals = true, bool _map_data = true)
        : Scene(feature_fixtures::grid(TRIANGLE_CELLS, TRIANGLE_CELLS), _normals, _map_data)
    {
        const int n = TRIANGLE_CELLS;
        const int input_corners[4] = {0, n, (n + 1) * (n + 1) - 1, n * (n + 1)};
        for (int k = 0; k < 4; ++k) {
            corners[k] = VH(w->input_vertices[std::size_t(input_corners[k])]);
            w->mesh.status(corners[k]).set_feature(true);
        }
        origin = w->mesh.point(corners[0]);
        ex = w->mesh.point(corners[1]) - origin;
        side = ex.norm();
        ex /= side;
        ey = (w->mesh.point(corners[3]) - origin) / side;
        build_graph();
    }
    Point at(double _x, double _y) const { return origin + _x * side * ex + _y * side * ey; }
    double x_of(const Point& _p) const { return ((_p - origin) | ex) / side; }
    double y_of(const Point& _p) const { return ((_p - origin) | ey) / side; }

    // An m x m quad grid over the square; interior vertices moved by up to `_noise` grid spacings in both
    // directions, side vertices along their side only.
    void quad_grid(int _m, double _noise, unsigned _seed = 3)
    {
        std::mt19937 random(_seed);
        std::uniform_real_distribution<double> offset(-1.0, 1.0);
        std::vector<QV> v;
        for (int j = 0; j <= _m; ++j)
            for (int i = 0; i <= _m; ++i) {
                double x = double(i) / _m, y = double(j) / _m;
                const bool side_x = i == 0 || i == _m, side_y = j == 0 || j == _m;
                const double dx = offset(random) * _noise / _m, dy = offset(random) * _noise / _m;
                if (!side_x)
                    x += dx;
                if (!side_y)
                    y += dy;
                v.push_back(quads.add_vertex(at(x, y)));
            }
        auto id = [&](int _i, int _j) { return v[std::size_t(_j * (_m + 1) + _i)]; };
        for (int j = 0; j < _m; ++j)
            for (int i = 0; i < _m; ++i)
                quads.add_face(std::vector<QV> {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
        place_on_surface();
    }
};

TEST(SmoothMap, SquareSidesStayOnTheirArcsAndCornersOnTheirNodes)
{
    Square s;
    ASSERT_EQ(s.graph->arc_number(), 4);
    s.quad_grid(6, 0.35);
    const Quality before = quality(s.quads);
    auto smoother = s.smoother();
    smoother->compute();
    const Quality after = quality(s.quads);
    EXPECT_GT(after.mean, before.mean + 0.02) << before.mean << " -> " << after.mean;
    EXPECT_GT(after.min, before.min);

    const double eps = 1e-9;
    for (QV v : s.quads.vertices()) {
        const Point p = s.quads.point(v);
        const double x = s.x_of(p), y = s.y_of(p);
        const SurfaceLocation& l = smoother->location(v.idx());
        const bool on_x = std::fabs(x) < eps || std::fabs(x - 1) < eps, on_y = std::fabs(y) < eps || std::fabs(y - 1) < eps;
        if (on_x && on_y) {
            EXPECT_EQ(l.kind, SurfaceLocation::FEATURE_VERTEX);
            EXPECT_EQ(p, s.w->mesh.point(VH(l.index))) << "corner pinned exactly";
        } else if (s.quads.is_boundary(v)) {
            EXPECT_TRUE(on_x || on_y) << "side vertex left its side: " << x << " " << y;
            EXPECT_EQ(l.kind, SurfaceLocation::ARC);
            EXPECT_LT((s.graph->arc(l.index)->evaluate(l.parameter) - p).norm(), 1e-9 * s.side);
        } else {
            EXPECT_EQ(l.kind, SurfaceLocation::FACE);
            EXPECT_GT(x, 0.0);
            EXPECT_LT(x, 1.0);
            EXPECT_GT(y, 0.0);
            EXPECT_LT(y, 1.0);
            EXPECT_LT(std::fabs((p - s.origin) | (s.ex % s.ey)), 1e-9 * s.side) << "off the plane";
        }
    }
    // The sides' vertices spread evenly: their spacing along the side y = 0 is within 10% of 1/6.
    std::vector<double> xs;
    for (QV v : s.quads.vertices())
        if (std::fabs(s.y_of(s.quads.point(v))) < eps)
            xs.push_back(s.x_of(s.quads.point(v)));
    std::sort(xs.begin(), xs.end());
    ASSERT_EQ(xs.size(), 7u);
    for (std::size_t k = 0; k + 1 < xs.size(); ++k)
        EXPECT_NEAR(xs[k + 1] - xs[k], 1.0 / 6.0, 0.1 / 6.0) << k;
}

TEST(SmoothMap, RegularGridStopsAfterTheFirstPass)
{
    Square s;
    s.quad_grid(4, 0.0);
    const std::vector<Point> start = s.positions();
    auto smoother = s.smoother();
    smoother->compute();
    EXPECT_EQ(smoother->pass_number(), 1);
    const std::vector<Point> end = s.positions();
    for (std::size_t k = 0; k < start.size(); ++k)
        EXPECT_LT((end[k] - start[k]).norm(), 1e-9 * s.side) << k;
}

// At checksum level 3 the smoothing records twice the face count of the base complex: a square of
// quads is one patch.
TEST(SmoothMap, RecordsTheBaseComplexFaceCount)
{
    namespace C = ::Test::Checksum;
    namespace fs = std::filesystem;
    const fs::path here = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / ("smooth_report_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    C::set_run_level(C::ALL);
    C::Report::Write::make();
    C::Report::Write::instance()->open();
    Square s;
    s.quad_grid(4, 0.1);
    s.smoother()->compute();
    C::set_run_level(C::NONE);
    std::ifstream report(folder / "report.txt");
    int found = 0;
    for (std::string line; std::getline(report, line);)
        if (line.find("SmoothMap::compute()-base_complex_face#:") != std::string::npos) {
            ++found;
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "2") << line;
        }
    EXPECT_EQ(found, 1);
    fs::current_path(here);
    fs::remove_all(folder);
}

TEST(SmoothMap, VertexNearAFeatureNodeIsPinnedThere)
{
    Square s;
    s.quad_grid(4, 0.2);
    // Move the corner quad vertex half the tolerance away from its node, into the square.
    const QV corner(0);
    s.quads.set_point(corner, s.at(0, 0) + 0.35 * s.w->tolerance * (s.ex + s.ey));
    auto smoother = s.smoother();
    smoother->compute();
    EXPECT_EQ(smoother->location(0).kind, SurfaceLocation::FEATURE_VERTEX);
    EXPECT_EQ(smoother->location(0).index, s.corners[0].idx());
    EXPECT_EQ(s.quads.point(corner), s.w->mesh.point(s.corners[0]));
}

TEST(SmoothMap, ArcVerticesWithinThreeTolerancesOfTheirNeighboursStay)
{
    Square s;
    s.quad_grid(6, 0.3);
    // With the tolerance at two grid spacings, two side neighbours are closer than 3 h along their arc.
    s.w->tolerance = 2.0 * s.side / 6.0;
    std::vector<Point> sides;
    for (QV v : s.quads.vertices())
        if (s.quads.is_boundary(v))
            sides.push_back(s.quads.point(v));
    auto smoother = s.smoother();
    smoother->compute();
    std::size_t k = 0;
    for (QV v : s.quads.vertices()) {
        if (!s.quads.is_boundary(v))
            continue;
        if (smoother->location(v.idx()).kind == SurfaceLocation::ARC) {
            EXPECT_LT((s.quads.point(v) - sides[k]).norm(), 1e-9 * s.side) << v.idx();
        }
        ++k;
    }
}

TEST(SmoothMap, MissingMapDataOrNormalsFailBeforeAnythingMoves)
{
    struct Case
    {
        bool normals, map_data;
        int code;
    };
    for (const Case c : {Case {true, false, 98}, Case {false, true, 1}}) {
        Square s(c.normals, c.map_data);
        s.quad_grid(4, 0.3);
        const std::vector<Point> start = s.positions();
        auto smoother = s.smoother();
        int code = 0;
        try {
            smoother->compute();
        } catch (const Verrix::Error& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(s.positions(), start);
    }
}

TEST(SmoothMap, AFailingPassLeavesThePositionsOfClassification)
{
    Square s;
    s.quad_grid(4, 0.3);
    s.quads.set_point(QV(0), s.at(0, 0) + 0.35 * s.w->tolerance * (s.ex + s.ey));
    // Face normals along the faces' first edges make a frame in those faces degenerate. Only faces that
    // hold no quad vertex at the start get them, so the first pass moves the vertices and a later pass,
    // starting in a face it walked into, fails with error 1.
    TriMesh& m = s.w->mesh;
    std::set<int> start_faces;
    for (QV v : s.quads.vertices())
        start_faces.insert(closest_on_mesh(m, s.quads.point(v)).second.idx());
    for (FH f : m.faces()) {
        if (start_faces.count(f.idx()) != 0)
            continue;
        const HH h = m.halfedge_handle(f);
        m.set_normal(f, (m.point(m.to_vertex_handle(h)) - m.point(m.from_vertex_handle(h))).normalized());
    }
    std::vector<Point> expected = s.positions();
    expected[0] = m.point(s.corners[0]); // classification pins the corner
    auto smoother = s.smoother();
    int code = 0;
    try {
        smoother->compute();
    } catch (const Verrix::Error& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_GE(smoother->pass_number(), 1) << "the failure came in the first pass";
    const std::vector<Point> end = s.positions();
    for (std::size_t k = 0; k < end.size(); ++k)
        EXPECT_LT((end[k] - expected[k]).norm(), 1e-9 * s.side) << k;
}

// The extractor leaves its chart points in a vertex property ("params"); the smoother reads them from
// there as it does from a list.
TEST(SmoothMap, ReadsChartPointsFromTheQuadMeshProperty)
{
    struct Parameter
    {
        int halfedge = -1;
        double u = 0.0, v = 0.0;
    };
    Square s;
    s.quad_grid(5, 0.3);
    PolyMesh copy = s.quads;
    OpenMesh::VPropHandleT<Parameter> params;
    s.quads.add_property(params, "params");
    for (QV v : s.quads.vertices()) {
        const ChartPoint& c = s.charts[std::size_t(v.idx())];
        s.quads.property(params, v) = Parameter {c.halfedge, c.u, c.v};
    }
    Verrix::Smooth::Map from_property(*s.w, *s.graph, s.quads, params, *s.map, 1, false);
    from_property.compute();
    Verrix::Smooth::Map from_list(*s.w, *s.graph, copy, s.charts, *s.map, 1, false);
    from_list.compute();
    for (QV v : s.quads.vertices()) {
        EXPECT_EQ(s.quads.point(v), copy.point(v));
        EXPECT_EQ(from_property.location(v.idx()).kind, from_list.location(v.idx()).kind);
    }
}

// ---------------------------------------------------------------------------------------------------------
// A real mesh with creases, every triangle split into three quads

TEST(SmoothMap, FandiskQuadsStayOnTheSurfaceAndItsCreases)
{
    Scene s("fandisk", 40.0);
    s.build_graph();
    const TriMesh& m = s.w->mesh;
    split_into_quads(s.w->mesh, s.quads, s.charts, 11);
    const Quality before = quality(s.quads);
    auto smoother = s.smoother();
    smoother->compute();
    const Quality after = quality(s.quads);
    EXPECT_GT(after.mean, before.mean + 0.02) << before.mean << " -> " << after.mean;
    EXPECT_GT(s.graph->arc_number(), 10);

    const double size = 100.0; // the work mesh's diameter
    int on_arcs = 0;
    for (QV v : s.quads.vertices()) {
        const Point p = s.quads.point(v);
        const SurfaceLocation& l = smoother->location(v.idx());
        switch (l.kind) {
        case SurfaceLocation::FEATURE_VERTEX:
            EXPECT_EQ(p, m.point(VH(l.index)));
            break;
        case SurfaceLocation::ARC:
            ++on_arcs;
            EXPECT_LT((s.graph->arc(l.index)->evaluate(l.parameter) - p).norm(), 1e-9 * size) << v.idx();
            break;
        case SurfaceLocation::FACE: {
            // In the plane of its face and inside it.
            const HH h0 = m.halfedge_handle(FH(l.index)), h1 = m.next_halfedge_handle(h0);
            const Point p0 = m.point(m.to_vertex_handle(h0)), p1 = m.point(m.to_vertex_handle(h1)),
                        p2 = m.point(m.from_vertex_handle(h0));
            const Point n = ((p1 - p0) % (p2 - p0)).normalized();
            EXPECT_LT(std::fabs((p - p0) | n), 1e-9 * size) << v.idx();
            const double area = ((p1 - p0) % (p2 - p0)).norm();
            const double l0 = (((p1 - p) % (p2 - p)) | n) / area, l1 = (((p2 - p) % (p0 - p)) | n) / area;
            EXPECT_GE(l0, -1e-9);
            EXPECT_GE(l1, -1e-9);
            EXPECT_GE(1.0 - l0 - l1, -1e-9);
            break;
        }
        default:
            ADD_FAILURE() << "vertex " << v.idx() << " of kind " << l.kind;
        }
    }
    // The crease edges' middles and the crease vertices between them stay on the creases.
    int feature_edges = 0;
    for (auto e : m.edges())
        feature_edges += m.status(e).feature() ? 1 : 0;
    EXPECT_GE(on_arcs, feature_edges);
}

// The passes project vertices and judge quads in parallel: one thread and several give the same bits.
// Scenes: a perturbed sphere grid (every vertex in a face), the lens on which the orientation guard keeps
// corners in place, and fandisk split into quads (arc and feature vertices among them).
TEST(SmoothMap, SameResultForAnyThreadCount)
{
    struct Result
    {
        std::vector<Point> positions;
        std::vector<SurfaceLocation> locations;
        int passes = 0;
    };
    auto make = [](int _scene) {
        std::unique_ptr<Scene> s;
        if (_scene == 0 || _scene == 1) {
            const double flat = _scene == 0 ? 1.0 : 0.12;
            feature_fixtures::Soup soup = icosphere(_scene == 0 ? 3 : 2);
            const double widen = 1.0 / std::sqrt(flat);
            for (auto& p : soup.points) {
                p.x *= widen;
                p.y *= widen;
                p.z *= flat;
            }
            s = std::make_unique<Scene>(soup);
            cube_sphere(s->quads, _scene == 0 ? 6 : 4, centre_of(s->w->mesh), 1.0, _scene == 0 ? 0.35 : 0.2);
            for (QV v : s->quads.vertices()) {
                const Point p = s->quads.point(v);
                s->quads.set_point(v, Point(p[0] * widen, p[1] * widen, p[2] * flat));
            }
            s->place_on_surface();
        } else {
            s = std::make_unique<Scene>("fandisk", 40.0);
            split_into_quads(s->w->mesh, s->quads, s->charts, 11);
        }
        return s;
    };
    auto run = [&](int _scene, int _threads) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(_threads));
        auto s = make(_scene);
        auto smoother = s->smoother();
        smoother->compute();
        return Result {s->positions(), smoother->locations(), smoother->pass_number()};
    };
    for (int scene = 0; scene < 3; ++scene) {
        const Result one = run(scene, 1);
        const Result several = run(scene, 4);
        EXPECT_GT(one.passes, 1) << scene;
        EXPECT_EQ(several.passes, one.passes) << scene;
        ASSERT_EQ(several.positions.size(), one.positions.size()) << scene;
        int moved = 0;
        auto start = make(scene);
        for (std::size_t k = 0; k < one.positions.size(); ++k) {
            moved += one.positions[k] != start->quads.point(QV(int(k))) ? 1 : 0;
            // Bit for bit: the same doubles, not merely close ones.
            EXPECT_EQ(std::memcmp(several.positions[k].data(), one.positions[k].data(), sizeof(Point)), 0)
                << scene << " vertex " << k;
            const SurfaceLocation &a = one.locations[k], &b = several.locations[k];
            EXPECT_TRUE(a.kind == b.kind && a.index == b.index &&
                        std::memcmp(&a.parameter, &b.parameter, sizeof(double)) == 0 &&
                        std::memcmp(&a.second, &b.second, sizeof(double)) == 0)
                << scene << " vertex " << k;
        }
        EXPECT_GT(moved, int(one.positions.size()) / 2) << scene;
    }
}

// A classification that fails reports the failure of the lowest vertex, whatever the thread count, and
// leaves the vertices past it unclassified: two vertices of a sphere grid whose chart points the map
// refuses (with different codes), the second far beyond the first.
TEST(SmoothMap, FailedClassificationStopsAtTheLowestFailingVertex)
{
    struct RefusingMap : SurfaceMap
    {
        using SurfaceMap::SurfaceMap;
        std::pair<FH, IGM::Vec2> reference_location(FH _f, double _u, double _v) const override
        {
            if (_u >= 100.0)
                throw Verrix::Error(int(_u) - 100);
            return SurfaceMap::reference_location(_f, _u, _v);
        }
    };
    const int first = 40, second = 150;
    for (const int threads : {1, 4}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        Scene s(icosphere(3));
        cube_sphere(s.quads, 6, centre_of(s.w->mesh), 1.0, 0.2);
        s.place_on_surface();
        ASSERT_GT(int(s.quads.n_vertices()), second);
        s.charts[std::size_t(first)].u = 107.0;
        s.charts[std::size_t(second)].u = 108.0;
        s.build_graph();
        const RefusingMap map(s.w->mesh);
        Verrix::Smooth::Map smoother(*s.w, *s.graph, s.quads, s.charts, map, 1, false);
        int code = 0;
        try {
            smoother.compute();
        } catch (const Verrix::Error& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 7) << threads;
        for (int v = 0; v < int(s.quads.n_vertices()); ++v)
            EXPECT_EQ(smoother.location(v).kind, v < first ? SurfaceLocation::FACE : SurfaceLocation::FIXED)
                << threads << " vertex " << v;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The projector on its own

TEST(SmoothProjector, TargetsFromCentroidAndSpringByAnisotropy)
{
    Square s;
    // One interior vertex with four neighbours at unequal distances: the centroid and the spring target
    // differ.
    const QV c = s.quads.add_vertex(s.at(0.5, 0.5));
    const QV around[4] = {s.quads.add_vertex(s.at(0.8, 0.5)), s.quads.add_vertex(s.at(0.5, 0.6)),
                          s.quads.add_vertex(s.at(0.3, 0.5)), s.quads.add_vertex(s.at(0.5, 0.3))};
    const QV corners[4] = {s.quads.add_vertex(s.at(0.8, 0.6)), s.quads.add_vertex(s.at(0.3, 0.6)),
                           s.quads.add_vertex(s.at(0.3, 0.3)), s.quads.add_vertex(s.at(0.8, 0.3))};
    for (int k = 0; k < 4; ++k)
        s.quads.add_face(std::vector<QV> {c, around[k], corners[k], around[(k + 1) % 4]});
    s.place_on_surface();
    std::vector<SurfaceLocation> locations(s.quads.n_vertices());
    const auto [x, f] = closest_on_mesh(s.w->mesh, s.quads.point(c));
    const SurfaceLocation in_face {SurfaceLocation::FACE, f.idx(), 0, 0};

    IGM::FrameField& field = s.w->map_data->parametrization().field();
    struct Case
    {
        double mu, mv;
        double blend; // weight of the spring target
    };
    const Case cases[] = {{1.0, 1.0, 0.0}, {1.0, 0.25, 0.75}, {0.0, 0.0, 0.0}};
    const Point p = s.quads.point(c);
    // Spring: the unit directions sum to zero but for the shortest neighbour... computed directly here.
    Point u(0, 0, 0);
    double shortest = 1e300;
    for (QV q : around) {
        const Point d = s.quads.point(q) - p;
        u += d / d.norm();
        shortest = std::min(shortest, d.norm());
    }
    const Point spring = p + (shortest / 4.0) * u;
    for (const Case& k : cases) {
        for (FH g : s.w->mesh.faces()) {
            field.length_u(g) = k.mu;
            field.length_v(g) = k.mv;
        }
        Verrix::Smooth::Projector projector(*s.w, *s.graph, s.quads, locations, 1);
        const Point centroid = projector.smoothing_target(c.idx(), SurfaceLocation {});
        EXPECT_GT((centroid - spring).norm(), 1e-3 * s.side);
        EXPECT_NEAR(projector.anisotropy(f.idx()), k.blend, 1e-12);
        const Point target = projector.smoothing_target(c.idx(), in_face);
        EXPECT_LT((target - ((1.0 - k.blend) * centroid + k.blend * spring)).norm(), 1e-9 * s.side) << k.mu;
    }
}

TEST(SmoothProjector, StepsStayOnTheSurface)
{
    Square s;
    s.quad_grid(4, 0.0);
    std::vector<SurfaceLocation> locations(s.quads.n_vertices());
    Verrix::Smooth::Projector projector(*s.w, *s.graph, s.quads, locations, 1);
    const TriMesh& m = s.w->mesh;
    // An interior vertex of a regular grid: a zero step, it stays in its face.
    const QV middle(2 * 5 + 2);
    const auto [x, f] = closest_on_mesh(m, s.quads.point(middle));
    SurfaceLocation l {SurfaceLocation::FACE, f.idx(), 0, 0};
    Point target;
    ASSERT_TRUE(projector.project(middle.idx(), target, l));
    EXPECT_LT((target - s.quads.point(middle)).norm(), 1e-9 * s.side);
    EXPECT_EQ(l.kind, SurfaceLocation::FACE);
    EXPECT_EQ(l.parameter, 0.5);
    EXPECT_EQ(l.second, 0.5);

    // A vertex next to the square's side pulled outwards by a neighbour far outside: the walk ends at the
    // boundary, the step is halved and the result still lies on the square.
    const QV near_side(1 * 5 + 1);
    s.quads.set_point(QV(1 * 5 + 0), s.at(-1.5, 0.25));
    const auto [y, g] = closest_on_mesh(m, s.quads.point(near_side));
    SurfaceLocation k {SurfaceLocation::FACE, g.idx(), 0, 0};
    if (projector.project(near_side.idx(), target, k)) {
        EXPECT_GE(s.x_of(target), -1e-12);
        EXPECT_LT(distance_to_mesh(m, target), 1e-9 * s.side);
    }
    // Located at a work-mesh vertex: the one-ring walk puts it into one of the vertex's faces.
    const VH w(s.w->input_vertices[std::size_t(3 * (TRIANGLE_CELLS + 1) + 3)]);
    const QV on_vertex(3 * 5 + 3);
    s.quads.set_point(on_vertex, m.point(w));
    SurfaceLocation at {SurfaceLocation::VERTEX, w.idx(), 0, 0};
    ASSERT_TRUE(projector.project(on_vertex.idx(), target, at));
    EXPECT_EQ(at.kind, SurfaceLocation::FACE);
    bool adjacent = false;
    for (FH h : m.vf_range(w))
        adjacent = adjacent || h.idx() == at.index;
    EXPECT_TRUE(adjacent);
    EXPECT_LT(distance_to_mesh(m, target), 1e-9 * s.side);
    // Kinds that are not projected.
    for (int kind : {SurfaceLocation::FIXED, SurfaceLocation::ARC, SurfaceLocation::FEATURE_VERTEX}) {
        SurfaceLocation other {kind, 0, 0, 0};
        EXPECT_FALSE(projector.project(0, target, other));
    }
}

TEST(SmoothProjector, ConePointRingIsFlattenedToAFullTurn)
{
    // The cube's corner has three right angles around it; a vertex there moves into one of its faces.
    Scene s(feature_fixtures::cube(2));
    s.build_graph();
    const TriMesh& m = s.w->mesh;
    const VH corner(s.w->input_vertices[0]); // (0, 0, 0)
    const Point p = m.point(corner);
    // Three quads around the corner, one per cube face (outward normals -x, -y, -z), the neighbour along
    // x twice as far as the others: the target pulls the vertex towards +x.
    auto add = [&](double _x, double _y, double _z) { return s.quads.add_vertex(s.w->to_internal({_x, _y, _z})); };
    const QV c = s.quads.add_vertex(p);
    const QV ex = add(0.6, 0, 0), ey = add(0, 0.3, 0), ez = add(0, 0, 0.3);
    s.quads.add_face(std::vector<QV> {c, ey, add(0.6, 0.3, 0), ex});
    s.quads.add_face(std::vector<QV> {c, ez, add(0, 0.3, 0.3), ey});
    s.quads.add_face(std::vector<QV> {c, ex, add(0.6, 0, 0.3), ez});
    std::vector<SurfaceLocation> locations(s.quads.n_vertices());
    Verrix::Smooth::Projector projector(*s.w, *s.graph, s.quads, locations, 1);
    SurfaceLocation at {SurfaceLocation::VERTEX, corner.idx(), 0, 0};
    Point target;
    ASSERT_TRUE(projector.project(c.idx(), target, at));
    EXPECT_EQ(at.kind, SurfaceLocation::FACE);
    EXPECT_GT(((target - p) | (s.w->to_internal({1, 0, 0}) - p)), 1e-3);
    EXPECT_LT(distance_to_mesh(m, target), 1e-9 * 100.0);
}

} // namespace
