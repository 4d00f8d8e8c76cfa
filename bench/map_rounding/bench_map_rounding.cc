// Times the differential rounding's bookkeeping on real meshes after an untimed relaxed stage: building the
// decimated copy (time and peak memory), splitting every edge once at 0.5 through
// IGM::DifferentialRounding::Splitter and, on a plain copy of the same mesh, through IGM::BasicSplitter
// (the goal: the rounding's pass within 20x the bare one), 100k surface_point calls at random points, and
// make_rounding_map with factor 4.
// Usage: bench_map_rounding [mesh ...] (default: fandisk elephant bunny00).
#include "run_meshes.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Core/Splitter.hh"

#include "Platform/Process.hh"
#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace IGM;

double seconds_since(std::chrono::steady_clock::time_point _t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _t).count();
}

// Splits every edge that exists when the pass starts at 0.5, from its halfedge with a face.
int split_every_edge(Splitter& _splitter)
{
    TriMesh& m = _splitter.mesh();
    const int edges = int(m.n_edges());
    for (int e = 0; e < edges; ++e) {
        HH h = m.halfedge_handle(EH(e), 0);
        if (!m.face_handle(h).is_valid())
            h = m.halfedge_handle(EH(e), 1);
        VH n;
        _splitter.split_edge(n, h, 0.5);
    }
    return edges;
}

// Bytes held by a mesh: connectivity records and every property (OpenMesh's own size estimate).
double mesh_mib(const TriMesh& _m)
{
    std::size_t bytes = _m.n_vertices() * sizeof(OpenMesh::ArrayItems::Vertex) +
                        _m.n_edges() * sizeof(OpenMesh::ArrayItems::Edge) +
                        _m.n_faces() * sizeof(OpenMesh::ArrayItems::Face);
    auto add = [&](auto _begin, auto _end) {
        for (auto it = _begin; it != _end; ++it)
            if (*it != nullptr)
                bytes += (*it)->size_of();
    };
    add(_m.vprops_begin(), _m.vprops_end());
    add(_m.hprops_begin(), _m.hprops_end());
    add(_m.eprops_begin(), _m.eprops_end());
    add(_m.fprops_begin(), _m.fprops_end());
    return double(bytes) / (1024.0 * 1024.0);
}

void run(const std::string& _name)
{
    TriMesh mesh = test::load_mesh(_name);
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();

    Platform::reset_peak_resident();
    const double base_mib = Platform::peak_resident_mib(); // the resident size now
    auto t = std::chrono::steady_clock::now();
    r.build_decimated_mesh();
    const double build_s = seconds_since(t);
    const double build_mib = Platform::peak_resident_mib();
    const double copy_mib = mesh_mib(r.decimated_mesh()), input_mib = mesh_mib(mesh);

    DifferentialRounding::Splitter rounding_splitter(r);
    t = std::chrono::steady_clock::now();
    const int edges = split_every_edge(rounding_splitter);
    const double rounding_split_s = seconds_since(t);

    TriMesh plain = mesh;
    BasicSplitter basic(plain);
    t = std::chrono::steady_clock::now();
    split_every_edge(basic);
    const double basic_split_s = seconds_since(t);

    r.build_decimated_mesh();
    const TriMesh& d = r.decimated_mesh();
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int calls = 100000;
    double checksum = 0.0;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        const FH f(int(rng() % unsigned(d.n_faces())));
        const HH h0 = d.halfedge_handle(f), h1 = d.next_halfedge_handle(h0), h2 = d.next_halfedge_handle(h1);
        const double a = unit(rng), b = unit(rng) * (1.0 - a);
        const Vec2 q = (1.0 - a - b) * d.property(r.uv, h0) + a * d.property(r.uv, h1) + b * d.property(r.uv, h2);
        checksum += r.surface_point(q[0], q[1], f)[0];
    }
    const double surface_s = seconds_since(t);

    t = std::chrono::steady_clock::now();
    std::unique_ptr<Map> map(make_rounding_map(r, 4));
    const double map_s = seconds_since(t);

    std::printf("%-10s %7zu faces | build %7.3f s, copy %6.1f MiB (input %6.1f MiB), peak +%6.1f MiB | split %6d edges: rounding "
                "%7.3f s, basic %7.3f s, ratio %5.1fx | %d surface_point %7.3f s (%.2f us/call, sum %.3g) | "
                "make_map(4) %7.3f s, positive %d\n",
                _name.c_str(), mesh.n_faces(), build_s, copy_mib, input_mib, build_mib - base_mib, edges, rounding_split_s, basic_split_s, rounding_split_s / basic_split_s, calls, surface_s,
                1e6 * surface_s / calls, checksum, map_s, int(map->is_positively_oriented()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bench_rounding::run_meshes(argc, argv, run);
    return 0;
}
