// Times the cross field of real meshes: the mixed-integer solve and, as the baseline, the same system with
// every integer unknown left continuous. Each run happens in a child process so that its peak memory
// (maximum resident set) is its own. Usage: bench_cross_field [mesh names...] (default: bunny00 fandisk).
#include "Verrix/IGM/Field/CrossField.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include "child_process.hh"
#include "test_data.hh"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Handed to run_in_child as an address and a size, so it must stay plain numbers: a string or
// vector member would carry pointers into the child's memory.
struct Result
{
    double seconds = 0.0;
    double energy = 0.0;
    int singularities = 0;
    int valid = 0;
};

// Marks as FEATURE every edge whose dihedral angle exceeds `_degrees`.
void mark_sharp_edges(IGM::TriMesh& _mesh, double _degrees)
{
    for (IGM::EH e : _mesh.edges()) {
        // A boundary edge has no dihedral angle and keeps the status it had.
        if (!IGM::has_two_faces(_mesh, e))
            continue;
        const IGM::Vec3 n0 = _mesh.calc_face_normal(_mesh.face_handle(_mesh.halfedge_handle(e, 0)));
        const IGM::Vec3 n1 = _mesh.calc_face_normal(_mesh.face_handle(_mesh.halfedge_handle(e, 1)));
        // The cosine falls as the angle grows, so "less than" means sharper: at 60 degrees the
        // limit is 0.5, and a cube's edge with cosine 0 is marked. The flag is assigned, so an
        // earlier mark on a flat edge is cleared.
        _mesh.status(e).set_feature((n0 | n1) / (n0.norm() * n1.norm()) < std::cos(_degrees * M_PI / 180.0));
    }
}

Result run(const std::string& _name, bool _relax)
{
    IGM::TriMesh mesh;
    // The status must exist before mark_sharp_edges writes to it.
    IGM::make_status(mesh);
    if (!OpenMesh::IO::read_mesh(mesh, testdata::mesh_path(_name).string()))
        throw std::runtime_error("cannot read " + _name);
    mark_sharp_edges(mesh, 60.0);
    IGM::CrossField cf(mesh, 4.0);
    cf.set_feature_constraints();
    // Zero in both modes, so that relax_integers is the only setting in which the two solves
    // differ.
    cf.max_corrective_solves = 0;
    cf.relax_integers = _relax;
    // Only the solve is timed; reading, marking and the constraints come before it, energy and
    // singularities after.
    const auto start = std::chrono::steady_clock::now();
    Result r;
    r.valid = cf.compute_mixed_integer(IGM::CrossField::DIRECT);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.energy = cf.smoothness_energy();
    // Counts vertices with a nonzero index instead of adding the indices up, so opposite signs do
    // not cancel.
    for (IGM::VH v : mesh.vertices())
        r.singularities += cf.frame_field().stored_index(v) != 0.0;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
    if (names.empty())
        names = {"bunny00", "fandisk"};
    std::printf("%-10s %-11s %10s %10s %12s %6s %5s\n", "mesh", "solve", "time [s]", "peak [MB]", "energy", "sing.", "valid");
    int failures = 0;
    for (const std::string& name : names) {
        double t[2] = {0.0, 0.0};
        // The continuous baseline runs first and lands in t[1], the mixed-integer solve in t[0].
        for (int relax = 1; relax >= 0; --relax) {
            Result r;
            long peak = 0;
            const bool ok = bench_child::run_in_child(
                [&] {
                    r = run(name, relax != 0);
                    return 0;
                },
                &r, sizeof r, &peak);
            if (!ok) {
                std::printf("%-10s %-11s failed\n", name.c_str(), relax ? "continuous" : "mixed-int");
                ++failures;
                continue;
            }
            t[relax] = r.seconds;
            std::printf("%-10s %-11s %10.3f %10.1f %12.4f %6d %5d\n", name.c_str(), relax ? "continuous" : "mixed-int",
                        r.seconds, peak / 1024.0, r.energy, r.singularities, r.valid);
        }
        // Without a baseline time there is nothing to divide by. For example, 6 s against 2 s
        // prints 3.00.
        if (t[1] > 0.0)
            std::printf("%-10s mixed-integer / continuous time: %.2f (goal: at most 4)\n", name.c_str(), t[0] / t[1]);
    }
    // Only failed runs count here; missing the time goal or an invalid field does not change the
    // exit code.
    return failures == 0 ? 0 : 1;
}
