// Quad meshes for the T-spline converter's tests: real meshes through the engine (import, fields, map at
// 1000 faces, quad extraction at sample level 4), once per process, optionally mirrored across their cuts;
// and small hand-made quad meshes held by a quad-export object of their own. Also the test report of the
// checksums.
#pragma once

#include "EngineRun.hh"
#include "KernelFixtures.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/TSplineConverter.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Symmetry/SymmetryAddCut.hh"
#include "Verrix/Test/Checksum.hh"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace tspline_test {

// The stand-in kernel's current behaviour version.
inline kurvant::VersionTag current_version()
{
    kurvant::VersionTag tag{};
    kurvant_currentBehaviorVersion(&tag);
    return tag;
}

// The engine error code `_call` throws, 0 when it returns.
inline int code_of(const std::function<void()>& _call)
{
    try {
        _call();
    } catch (const Base::Error& e) {
        return e.code;
    }
    return 0;
}

using Verrix::Export::QuadMesh;

// One engine run and its extracted quad mesh.
struct Extracted
{
    Verrix::test::EngineRun run;
    std::unique_ptr<QuadMesh::Impl> quads;
};

inline void extract(Extracted& _e, int _faces)
{
    _e.quads = QuadMesh::Impl::create(Verrix::work_mesh_of(_e.run.basic.query()));
    _e.quads->set_sample_level(4);
    _e.quads->extract();
}

// The engine's quad mesh of a test mesh at 1000 faces, made once per process.
inline const QuadMesh::Impl& engine_quads(const char* _mesh, int _faces = 1000)
{
    static std::map<std::string, std::unique_ptr<Extracted>> cache;
    const std::string key = std::string(_mesh) + "/" + std::to_string(_faces);
    auto& slot = cache[key];
    if (!slot) {
        auto e = std::make_unique<Extracted>();
        Verrix::test::run_to_map(_mesh, _faces, e->run);
        if (::testing::Test::HasFatalFailure())
            throw std::runtime_error(std::string("no map for ") + _mesh);
        extract(*e, _faces);
        slot = std::move(e);
    }
    return *slot->quads;
}

// A mesh with one symmetry cut per plane made of its border edges on that plane (point and normal in input
// coordinates; on the plane: within 1e-6), its map at 1000 faces and its extracted quads mirrored across the
// planes; made once per key. The run holds the work mesh.
inline Extracted& mirrored_run(const std::string& _key, const std::vector<double>& _coords,
                               const std::vector<unsigned>& _triangles, const std::vector<Verrix::Plane>& _planes)
{
    static std::map<std::string, std::unique_ptr<Extracted>> cache;
    auto& e = cache[_key];
    if (e)
        return *e;
    e = std::make_unique<Extracted>();
    e->run.positions.assign(_coords.begin(), _coords.end());
    e->run.triangles.assign(_triangles.begin(), _triangles.end());
    std::map<std::pair<unsigned, unsigned>, int> uses;
    for (size_t t = 0; t < _triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const unsigned a = _triangles[t + size_t(k)], b = _triangles[t + size_t((k + 1) % 3)];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    {
        Verrix::Import::TriangleMesh import;
        import.setup(int(e->run.positions.size() / 3), 3 * int(sizeof(float)), e->run.positions.data(),
                     e->run.input_triangles(), e->run.triangles.data());
        e->run.basic.reset(import.release());
    }
    for (const Verrix::Plane& plane : _planes) {
        const double n = std::sqrt(plane.normal.x * plane.normal.x + plane.normal.y * plane.normal.y +
                                   plane.normal.z * plane.normal.z);
        auto on_plane = [&](unsigned _v) {
            return std::fabs((_coords[3 * _v] - plane.point.x) * plane.normal.x +
                             (_coords[3 * _v + 1] - plane.point.y) * plane.normal.y +
                             (_coords[3 * _v + 2] - plane.point.z) * plane.normal.z) < 1e-6 * n;
        };
        std::vector<int> cut;
        for (const auto& [edge, count] : uses)
            if (count == 1 && on_plane(edge.first) && on_plane(edge.second))
                cut.insert(cut.end(), {int(edge.first), int(edge.second)});
        Verrix::Symmetry::Add::Cut add(e->run.basic.modify());
        add.prepare();
        const Verrix::Outcome o = add.edges(int(cut.size() / 2), cut.data());
        if (!o.ok() || !add.commit().ok())
            throw std::runtime_error("symmetry cut refused on " + _key + ": " + o.error_message());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(e->run.basic.modify());
        setup.prepare();
        setup.set_regularity(0.5);
        setup.commit();
    }
    e->run.basic.cross_field_compute(0.0);
    {
        Verrix::Map::Compute map(e->run.basic.modify());
        map.prepare();
        map.set_target_face_number(1000);
        map.set_target_face_number_tolerance(100);
        const Verrix::Outcome o = map.commit();
        if (!o.ok())
            throw std::runtime_error("no map for the mirrored " + _key + ": " + o.error_message());
    }
    extract(*e, 1000);
    std::vector<int> cuts;
    for (size_t i = 0; i < _planes.size(); ++i)
        cuts.push_back(int(i));
    e->quads->set_mirror_symmetry(int(_planes.size()), cuts.data(), _planes.data());
    return *e;
}

// The quads of mirrored_run.
inline const QuadMesh::Impl& mirrored(const std::string& _key, const std::vector<double>& _coords,
                                      const std::vector<unsigned>& _triangles, const std::vector<Verrix::Plane>& _planes)
{
    return *mirrored_run(_key, _coords, _triangles, _planes).quads;
}

// Mushroom mirrored across the plane of its rim (z = -0.232019).
inline const QuadMesh::Impl& mirrored_mushroom()
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path("mushroom").c_str(), coords, triangles);
    return mirrored("mushroom", coords, triangles, {Verrix::Plane{{0, 0, -0.232019}, {0, 0, 1}}});
}

// The process's checksum report, opened in a folder of its own at the first record; `lines` gives the
// lines of a checksum written after `mark`.
class Report
{
public:
    static Report& instance()
    {
        static Report r;
        return r;
    }
    std::streamoff mark() const
    {
        std::ifstream in(path_, std::ios::ate);
        return in ? std::streamoff(in.tellg()) : 0;
    }
    std::vector<std::string> lines(const std::string& _name, std::streamoff _mark) const
    {
        std::ifstream in(path_);
        in.seekg(_mark);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find("   " + _name + ":") != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    Report()
    {
        namespace fs = std::filesystem;
        const fs::path folder = fs::temp_directory_path() / ("tspline_report_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path here = fs::current_path();
        fs::current_path(folder);
        // The first record opens the report in the current folder.
        ::Test::Checksum::set_run_level(::Test::Checksum::ALL);
        const auto& registry = ::Test::Checksum::registry();
        ::Test::Checksum::record(*registry.begin()->second, 0, "open");
        ::Test::Checksum::set_run_level(::Test::Checksum::NONE);
        fs::current_path(here);
        path_ = (folder / "report.txt").string();
    }
    std::string path_;
};

// Raises the checksum level for its lifetime.
struct ChecksumLevel
{
    explicit ChecksumLevel(int _level)
    {
        Report::instance();
        ::Test::Checksum::set_run_level(_level);
    }
    ~ChecksumLevel() { ::Test::Checksum::set_run_level(::Test::Checksum::NONE); }
};

// A quad-export object over hand-made quads: the cube's work mesh, the quads as its quad mesh (the feature
// edges and their ends marked), evaluated bilinearly between the corners.
class HandQuads : public Verrix::Export::FineMeshStages
{
public:
    HandQuads(const std::vector<std::array<double, 3>>& _points, const std::vector<std::array<int, 4>>& _quads,
              const std::vector<std::pair<int, int>>& _features = {})
    {
        Verrix::Import::TriangleMesh imp;
        EXPECT_TRUE(imp.setup(testdata::mesh_path("cube").c_str()).ok());
        mesh.reset(imp.release());
        impl = QuadMesh::Impl::create(Verrix::work_mesh_of(mesh.query()));
        auto poly = std::make_unique<Verrix::Export::PolyMesh>();
        poly->request_vertex_status();
        poly->request_edge_status();
        poly->request_face_status();
        std::vector<OpenMesh::VertexHandle> v;
        for (const auto& p : _points)
            v.push_back(poly->add_vertex({p[0], p[1], p[2]}));
        for (const auto& q : _quads)
            poly->add_face({v[size_t(q[0])], v[size_t(q[1])], v[size_t(q[2])], v[size_t(q[3])]});
        for (const auto& [a, b] : _features) {
            const auto h = poly->find_halfedge(v[size_t(a)], v[size_t(b)]);
            if (h.is_valid()) {
                poly->status(poly->edge_handle(h)).set_feature(true);
                poly->status(v[size_t(a)]).set_feature(true);
                poly->status(v[size_t(b)]).set_feature(true);
            }
        }
        impl->quad_mesh = std::move(poly);
        quads = _quads;
        points = _points;
        impl->stages.reset(this);
    }
    ~HandQuads() override { (void)impl->stages.release(); }

    void smooth_and_sample(QuadMesh::Impl&, bool) override {}
    int face_origin(int) const override { return -1; }
    Verrix::Vector3T<double> evaluate(int _quad, double _u, double _v) const override
    {
        std::vector<int> corners;
        impl->quad_indices(corners);
        const double w[4] = {(1 - _u) * (1 - _v), _u * (1 - _v), _u * _v, (1 - _u) * _v};
        double x[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k)
            for (int d = 0; d < 3; ++d)
                x[d] += w[k] * points[size_t(corners[size_t(4 * _quad + k)])][size_t(d)];
        return {x[0], x[1], x[2]};
    }
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>&) const override {}
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>&) const override {}

    Verrix::WorkMeshPtr mesh;
    std::unique_ptr<QuadMesh::Impl> impl;
    std::vector<std::array<int, 4>> quads;
    std::vector<std::array<double, 3>> points;
};

// A grid of w x h unit quads in the plane z = 0 (points row by row), lifted by `_z`.
inline HandQuads* grid_quads(int _w, int _h, const std::vector<std::pair<int, int>>& _features = {},
                             double (*_z)(double, double) = nullptr)
{
    std::vector<std::array<double, 3>> points;
    for (int j = 0; j <= _h; ++j)
        for (int i = 0; i <= _w; ++i)
            points.push_back({double(i), double(j), _z ? _z(i, j) : 0.0});
    std::vector<std::array<int, 4>> quads;
    for (int j = 0; j < _h; ++j)
        for (int i = 0; i < _w; ++i) {
            const int a = j * (_w + 1) + i;
            quads.push_back({a, a + 1, a + _w + 2, a + _w + 1});
        }
    return new HandQuads(points, quads, _features);
}

} // namespace tspline_test
