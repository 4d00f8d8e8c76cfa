// Field-operations benchmark: for each named test mesh, in a child process of its own, the engine imports
// the file and runs the curvature estimate, the filter (default thresholds), the set-up (regularity 0.5)
// and the cross field through the exported interface. Prints wall time and peak resident memory after each
// stage, the numbers of faces and singularities, and the share of faces with a trusted curvature direction
// whose cross has a direction within 10 degrees of it.
//
// usage: bench_field_ops [--threads T] [mesh names, default bunny00 fandisk]
#include "../cross_field/child_process.hh"
#include "test_data.hh"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldQuery.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/DirectionField/DirectionFieldQuery.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Singularity/SingularityQuery.hh"

#include <sys/resource.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// On Linux ru_maxrss is in kilobytes, hence the division by 1024. It is a high-water mark that
// does not fall, so a later stage's figure includes the peaks of the stages before it.
double peak_megabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// CPU time here is summed over the threads of the process. Set against the wall time it tells how
// parallel a stage was: 8 s of CPU in 2 s of wall time means four busy threads on average.
double cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The line is printed whatever the outcome, so a failing stage still shows its time and code; the
// return value is true for SUCCESS alone and lets the caller stop there.
bool stage(const char* _name, const std::function<Verrix::Outcome()>& _body)
{
    const auto start = std::chrono::steady_clock::now();
    const double start_cpu = cpu_seconds();
    const Verrix::Outcome outcome = _body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-14s %8.3f s   cpu %8.3f s   peak %8.1f MB   outcome %d\n", _name, seconds,
                cpu_seconds() - start_cpu, peak_megabytes(), int(outcome.error_index()));
    return outcome == Verrix::Outcome::SUCCESS;
}

// Setters have their place between prepare and commit, so they come in as a callback. Passing
// nullptr gives an empty function, which is skipped and leaves the operation's defaults. The first
// outcome other than SUCCESS is returned and the later steps do not run.
template <typename OperationT> Verrix::Outcome run(OperationT& _operation, const std::function<Verrix::Outcome()>& _set)
{
    Verrix::Outcome o = _operation.prepare();
    if (o != Verrix::Outcome::SUCCESS)
        return o;
    if (_set) {
        o = _set();
        if (o != Verrix::Outcome::SUCCESS)
            return o;
    }
    return _operation.commit();
}

double dot(const Verrix::Vector3d& _a, const Verrix::Vector3d& _b) { return _a.x * _b.x + _a.y * _b.y + _a.z * _b.z; }

int bench(const std::string& _name)
{
    const std::string path = testdata::mesh_path(_name).string();
    std::printf("%s\n", _name.c_str());
    Verrix::Import::TriangleMesh import;
    if (!stage("import", [&] { return import.setup(path.c_str()); }))
        return 1;
    Verrix::WorkMeshPtr mesh(import.release());
    Verrix::IWorkMesh& m = mesh.modify();

    namespace Curvature = Verrix::DirectionField::Curvature;
    Curvature::Estimate estimate(m);
    Curvature::Filter filter(m);
    Curvature::Setup setup(m);
    Verrix::CrossField::Compute compute(m);
    // The order matters and || keeps it: the first stage that fails ends the chain, so no later
    // stage runs on a half-prepared mesh.
    if (!stage("estimate", [&] { return run(estimate, nullptr); }) ||
        !stage("filter", [&] { return run(filter, nullptr); }) ||
        !stage("setup", [&] { return run(setup, [&] { return setup.set_regularity(0.5); }); }) ||
        !stage("cross field", [&] { return run(compute, nullptr); }))
        return 1;

    Verrix::ArrayT<Verrix::FaceDirection> directions;
    Verrix::ArrayT<Verrix::Cross> crosses;
    Verrix::ArrayT<Verrix::Singularity::Info> singularities;
    Verrix::DirectionField::Query(m).all(directions);
    Verrix::CrossField::Query(m).all(crosses);
    Verrix::Singularity::Query(m).all(singularities);
    // Cosines are compared instead of angles. The bound is about 0.985, and a larger cosine means
    // a smaller angle.
    const double bound = std::cos(10.0 * M_PI / 180.0);
    std::uint64_t aligned = 0;
    for (std::uint64_t i = 0; i < directions.size(); ++i) {
        const Verrix::FaceDirection& d = directions[i];
        // The directions array holds the trusted faces, so i is not a face number; the cross must
        // be looked up through d.face.
        const Verrix::Cross& c = crosses[std::uint64_t(d.face)];
        const double length = std::sqrt(dot(d.direction, d.direction));
        // A cross direction counts the same as its opposite, hence fabs, and the nearer of the two
        // axes decides. Direction (2, 0, 0) against first = (0.99, 0.14, 0) gives 1.98 / 2 = 0.99
        // and counts as aligned. A zero direction is divided by 1, gives 0 and does not count.
        const double best = std::max(std::fabs(dot(d.direction, c.first)), std::fabs(dot(d.direction, c.second))) /
                            (length > 0.0 ? length : 1.0);
        aligned += best >= bound ? 1 : 0;
    }
    std::printf("  faces %llu   singularities %llu   trusted %llu   aligned within 10 degrees %.1f %%\n",
                (unsigned long long)m.face_number(), (unsigned long long)singularities.size(),
                (unsigned long long)directions.size(),
                directions.size() > 0 ? 100.0 * double(aligned) / double(directions.size()) : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    // The thread limit holds as long as this object lives, so it is kept until main returns.
    std::unique_ptr<tbb::global_control> threads;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threads" && i + 1 < argc)
            threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                            std::size_t(std::max(1, std::atoi(argv[++i]))));
        else
            names.emplace_back(argv[i]);
    }
    if (names.empty())
        names = {"bunny00", "fandisk"};
    // A failed mesh sets the exit status, but the remaining meshes still run.
    int status = 0;
    for (const std::string& name : names)
        if (!bench_child::run_in_child([&] { return bench(name); }))
            status = 1;
    return status;
}
