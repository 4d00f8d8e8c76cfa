// Runner and benchmark of the motorcycle graph. Each mesh goes through the layout tests' set-up (features
// sharper than 60 degrees, cross field, relaxed parametrization), then generate_motorcycle_graph (extension
// mode 0, tolerance 0, no connection paths) and compute_halfedge_directions, and the layout checks of the
// tests. Prints per mesh the faces, sources, motorcycles, nodes, T-junctions, edges, patches, how many
// traces ended at a node, a trace or the boundary, the seconds of the parametrization and of the graph,
// and the graph's time and added peak memory per input triangle (goal: at most 10 us and 1 KB).
// Usage: bench_motorcycle_graph [--mode M] [--repeat N] [--check-events] [mesh[:levels] ...]
//   --repeat N: run the graph N times on new generators and report the fastest (a shared machine's noise).
//   --check-events: check segment ownership after every event and report the first event that breaks it.
//   (default: fandisk bunny00 eight knot1 elephant mushroom fandisk:1; levels = 1-to-4 subdivisions).
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"
#include "Platform/Process.hh"

#include <OpenMesh/Tools/Subdivider/Uniform/LoopT.hh>

#include "MotorcycleChecks.hh"
#include "ParamFixtures.hh"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The patch mesh stage (patch_mesh_stage.cc).
void run_patch_mesh_stage(IGM::TriMesh& _mesh, IGM::MappedTMesh& _t, int _chi);
// The layout chain after it (layout_chain_stage.cc).
void run_layout_chain_stage(IGM::TriMesh& _mesh, IGM::MappedTMesh& _t, int _chi);

namespace {

using namespace IGM;

double seconds_since(std::chrono::steady_clock::time_point _t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _t).count();
}

TriMesh load(const std::string& _name, int _levels)
{
    TriMesh mesh = test::load_mesh(_name);
    if (_levels > 0) {
        // 1-to-4 splits without smoothing keep the surface (and its sharp edges) as it is.
        OpenMesh::Subdivider::Uniform::LoopT<TriMesh> loop;
        loop.attach(mesh);
        loop(std::size_t(_levels), false);
        loop.detach();
        mesh.garbage_collection();
    }
    return mesh;
}

// Reports the first event after which a segment is no longer owned by a motorcycle that lists it.
void watch_events(MotorcycleGraphGenerator& _g)
{
    _g.after_event = [&_g, events = 0L, reported = false](int _m) mutable {
        ++events;
        if (reported)
            return;
        const std::string errors = _g.segment_ownership_errors();
        if (errors.empty())
            return;
        reported = true;
        const auto& mc = *_g.motorcycles()[_m];
        std::printf("  event %ld (motorcycle %d, outcome %d, %zu motorcycles) broke segment ownership:\n%s", events, _m,
                    mc.outcome, _g.motorcycles().size(), errors.c_str());
    };
}

void run(const std::string& _arg, int _mode, bool _check_events, int _repeat)
{
    std::string name = _arg;
    int levels = 0;
    if (const auto colon = _arg.find(':'); colon != std::string::npos) {
        name = _arg.substr(0, colon);
        levels = std::atoi(_arg.c_str() + colon + 1);
    }
    TriMesh mesh = load(name, levels);
    const int faces = int(mesh.n_faces());
    const int chi = test::euler_characteristic(mesh);
    bool closed = true;
    for (EH e : mesh.edges())
        closed = closed && has_two_faces(mesh, e);

    auto t0 = std::chrono::steady_clock::now();
    try {
        test::relaxed_parametrization(mesh);
    } catch (const Base::Error& e) {
        std::printf("%-12s %8d  parametrization failed: error %d (%s) after %.2f s\n", _arg.c_str(), faces, e.code, e.what(),
                    seconds_since(t0));
        return;
    }
    const double param_seconds = seconds_since(t0);
    UVAccessor uv(mesh, "IGM:uv");
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(uv, degenerate, flipped);

    Platform::reset_peak_resident();
    const double before_mib = Platform::peak_resident_mib();
    // The fastest of `_repeat` runs, each on a new generator (the sources a run adds are taken back first).
    std::unique_ptr<MotorcycleGraphGenerator> owner;
    std::vector<int> new_sources;
    std::string failure;
    double graph_seconds = std::numeric_limits<double>::infinity(), added_kib = 0.0;
    for (int k = 0; k < _repeat && failure.empty(); ++k) {
        for (int v : new_sources)
            mesh.status(VH(v)).set_feature(false);
        new_sources.clear();
        owner.reset();
        owner = std::make_unique<MotorcycleGraphGenerator>(uv);
        owner->extension_mode = _mode;
        owner->extension_angle = 45.0 * M_PI / 180.0;
        if (_check_events)
            watch_events(*owner);
        t0 = std::chrono::steady_clock::now();
        try {
            owner->generate_motorcycle_graph({}, 0.0, new_sources);
            owner->compute_halfedge_directions();
        } catch (const Base::Error& e) {
            failure = "graph error " + std::to_string(e.code) + " (" + e.what() + ")";
        }
        graph_seconds = std::min(graph_seconds, seconds_since(t0));
        if (k == 0) // the peak memory of one run
            added_kib = std::max(0.0, (Platform::peak_resident_mib() - before_mib) * 1024.0);
    }
    MotorcycleGraphGenerator& g = *owner;

    // After a failure the T-mesh may be half-linked: only the motorcycles are counted.
    test::LayoutSummary s;
    if (failure.empty())
        s = test::summarize(g);
    else
        s.motorcycles = int(g.motorcycles().size());
    std::string checks;
    if (failure.empty()) {
        MappedTMesh& t = g.tmesh();
        if (!t.check_links() || !t.check_out_halfedges() || !t.check_faces(false))
            checks += " structure";
        if (!test::node_kind_errors(g).empty())
            checks += " node-kinds";
        if (test::layout_euler(g) != chi)
            checks += " euler";
        if (test::crossing_traces(g, uv) != 0)
            checks += " crossing";
        if (!test::repeated_path_points(t).empty())
            checks += " path-points";
        if (closed) {
            if (test::rectangle_mismatch(t) > 1e-6)
                checks += " rectangles";
            const double area = test::total_uv_area(uv);
            if (std::fabs(t.area() - area) > 1e-5 * area)
                checks += " area";
        }
    }
    if (flipped + degenerate > 0)
        checks += " uv-defects(" + std::to_string(flipped + degenerate) + ")";
    std::printf("%-12s %8d %7d %6d %6d %6d %6d %6d %6d %6d %6d %8.2f %7.3f %7.2f %7.3f  %s\n", _arg.c_str(), faces, s.sources,
                s.motorcycles, s.nodes, s.t_junctions, s.edges, s.patches, s.ended_at_node, s.ended_at_trace,
                s.ended_at_boundary, param_seconds, graph_seconds, 1e6 * graph_seconds / faces, added_kib / faces,
                !failure.empty() ? failure.c_str() : checks.empty() ? "ok" : ("FAILED:" + checks).c_str());
    std::fflush(stdout);
    if (failure.empty() && checks.empty()) {
        run_patch_mesh_stage(mesh, g.tmesh(), chi);
        run_layout_chain_stage(mesh, g.tmesh(), chi);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int mode = 0;
    bool check_events = false;
    int repeat = 1;
    std::vector<std::string> meshes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mode") && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--check-events"))
            check_events = true;
        else
            meshes.emplace_back(argv[i]);
    }
    if (meshes.empty())
        meshes = {"fandisk", "bunny00", "eight", "knot1", "elephant", "mushroom", "fandisk:1"};
    std::printf("extension mode %d\n", mode);
    std::printf("%-12s %8s %7s %6s %6s %6s %6s %6s %6s %6s %6s %8s %7s %7s %7s  %s\n", "mesh", "faces", "sources", "motos",
                "nodes", "T-junc", "edges", "patch", "@node", "@trace", "@bound", "param s", "graph s", "us/tri", "KB/tri",
                "checks");
    for (const std::string& m : meshes)
        run(m, mode, check_events, repeat);
    return 0;
}
