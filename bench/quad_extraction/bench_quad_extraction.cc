// Benchmark of the two quad extractors in one run. Maps: hand-made planar grids (an n x n grid mesh whose
// charts hold s x s grid cells per mesh cell), and the committed maps of real meshes (target 1000 faces,
// map at factor 2, made by the engine as the remesh driver does). Each map is extracted unfolded by the
// simple and the robust extractor, then folded (vertices moved in all their charts across the opposite
// edge of one of their triangles, far from cones, feature edges and each other) by the robust one; the
// folded and unfolded runs of the committed maps use the map's corners over its own triangles (hand maps)
// so that only the folds differ. Prints per run the map, extractor, folds, quads, seconds, microseconds
// and added peak KiB per quad.
// Usage: bench_quad_extraction [n:s ...] [--mesh NAME ...]
//   (default: 50:2 100:4 150:4 --mesh sphere966 --mesh bunny00)
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"
#include "Platform/Process.hh"

#include "HandMap.hh"
#include "QuadMeshCompare.hh"
#include "Shapes.hh"

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Result
{
    std::size_t quads = 0;
    double seconds = 0.0;
    double peak_mib = 0.0;
};

template <typename X> Result run(const IGM::Map& _map)
{
    Result r;
    Platform::reset_peak_resident();
    const double before = Platform::peak_resident_mib();
    const auto t0 = std::chrono::steady_clock::now();
    {
        X extractor(_map);
        IGM::PolyMesh quads;
        extractor.extract(quads, -1);
        r.quads = quads.n_faces();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peak_mib = Platform::peak_resident_mib() - before;
    return r;
}

void print(const std::string& _map, const char* _extractor, int _folds, const Result& _r)
{
    const double q = double(std::max<std::size_t>(_r.quads, 1));
    std::printf("%-16s %-7s %6d %9zu %9.3f %10.3f %10.3f\n", _map.c_str(), _extractor, _folds, _r.quads, _r.seconds,
                1e6 * _r.seconds / q, 1024.0 * _r.peak_mib / q);
    std::fflush(stdout);
}

// Folds of up to `_limit` interior vertices of `_map` (two units clear of cones and feature edges, their
// faces sharing no vertex with an earlier fold's), applied to the map's corners.
std::vector<IGM::Vec2> folded_corners(const IGM::Map& _map, int _limit, int& _folds)
{
    const IGM::TriMesh& m = _map.mesh();
    std::vector<IGM::Vec2> corners = IGM::test::map_corners(_map);
    std::set<int> taken;
    _folds = 0;
    for (auto v : m.vertices()) {
        if (_folds >= _limit)
            break;
        if (IGM::skipped(m, v) || m.is_boundary(v))
            continue;
        bool free = true;
        for (auto f : m.vf_range(v))
            for (auto w : m.fv_range(f))
                free = free && !taken.count(w.idx());
        if (!free)
            continue;
        const IGM::test::Neighbourhood n = IGM::test::neighbourhood(_map, v, 3);
        if (!IGM::test::clear_of_cones_and_features(_map, n, 2.0))
            continue;
        const auto folds = IGM::test::find_folds(_map, v);
        if (!folds.first)
            continue;
        const std::vector<IGM::Vec2> one = IGM::test::folded_corners(_map, *folds.first);
        for (auto h : m.vih_range(v))
            if (m.face_handle(h).is_valid())
                corners[std::size_t(h.idx())] = one[std::size_t(h.idx())];
        for (auto f : m.vf_range(v))
            for (auto w : m.fv_range(f))
                for (auto g : m.vf_range(w))
                    for (auto x : m.fv_range(g))
                        taken.insert(x.idx());
        ++_folds;
    }
    return corners;
}

void bench_pair(const std::string& _name, const IGM::Map& _flat, int _fold_limit)
{
    print(_name, "simple", 0, run<IGM::QuadMesh::SimpleExtractor>(_flat));
    print(_name, "robust", 0, run<IGM::QuadMesh::RobustExtractor>(_flat));
    int folds = 0;
    const IGM::test::HandMap folded(_flat.mesh(), folded_corners(_flat, _fold_limit, folds));
    print(_name, "robust", folds, run<IGM::QuadMesh::RobustExtractor>(folded));
}

// The engine's committed map of a test mesh (target 1000 faces), null when a stage fails.
bool committed_map(const std::string& _mesh, Verrix::Basic& _basic)
{
    std::vector<double> coords;
    std::vector<unsigned> indices;
    Verrix::Tools::read_mesh_data_file(testdata::mesh_path(_mesh).c_str(), coords, indices);
    std::vector<float> positions(coords.begin(), coords.end());
    std::vector<int> triangles(indices.begin(), indices.end());
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        if (!import.setup(int(positions.size() / 3), 3 * int(sizeof(float)), positions.data(), int(triangles.size() / 3),
                          triangles.data())
                 .ok())
            return false;
        _basic.reset(import.release());
    }
    Verrix::DirectionField::Curvature::Setup setup(_basic.modify());
    if (!setup.prepare().ok() || !setup.set_regularity(0.5).ok() || !setup.commit().ok())
        return false;
    if (!_basic.cross_field_compute(0.0).ok())
        return false;
    Verrix::Map::Compute map(_basic.modify());
    return map.prepare().ok() && map.set_target_face_number(1000).ok() && map.set_target_face_number_tolerance(100).ok() &&
           map.commit().ok();
}

} // namespace

int main(int _argc, char** _argv)
{
    std::vector<std::string> sizes, meshes;
    for (int i = 1; i < _argc; ++i) {
        const std::string a = _argv[i];
        if (a == "--mesh" && i + 1 < _argc)
            meshes.push_back(_argv[++i]);
        else
            sizes.push_back(a);
    }
    if (sizes.empty() && meshes.empty()) {
        sizes = {"50:2", "100:4", "150:4"};
        meshes = {"sphere966", "bunny00"};
    }
    std::printf("%-16s %-7s %6s %9s %9s %10s %10s\n", "map", "extr", "folds", "quads", "seconds", "us/quad", "KiB/quad");
    for (const std::string& size : sizes) {
        const int n = std::stoi(size.substr(0, size.find(':')));
        const double s = std::stod(size.substr(size.find(':') + 1));
        const IGM::TriMesh mesh = IGM::test::make_grid(n, n);
        const IGM::test::HandMap map(mesh, IGM::test::corners_of(mesh, [&](IGM::VH _v, IGM::FH) {
                                         const IGM::Vec3 p = mesh.point(_v);
                                         return IGM::Vec2(s * p[0], s * p[1]);
                                     }));
        bench_pair("grid " + size, map, n * n / 50);
    }
    for (const std::string& name : meshes) {
        Verrix::Basic basic;
        if (!committed_map(name, basic)) {
            std::printf("%s: no committed map\n", name.c_str());
            continue;
        }
        const Verrix::WorkMesh& work = Verrix::work_mesh_of(basic.query());
        const std::unique_ptr<IGM::Map> map(work.map_data->make_map(2));
        // The engine's map itself (its points on the input surface), then its corners over its triangles.
        print(name + " engine", "simple", 0, run<IGM::QuadMesh::SimpleExtractor>(*map));
        print(name + " engine", "robust", 0, run<IGM::QuadMesh::RobustExtractor>(*map));
        const IGM::test::HandMap flat(map->mesh(), IGM::test::map_corners(*map));
        bench_pair(name + " hand", flat, 20);
    }
    return 0;
}
