#pragma once
// The frame the layout clean-up benchmarks share: every named mesh (or the default one) with its relaxed
// parametrization, run at 1x, 4x and 16x, each size in a child process so that its peak memory is its own.

#include "Verrix/Base/Error.hh"

#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "LayoutCleanup.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "child_process.hh"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace layout_bench {

// Traces the motorcycle graph of `_g` (made on `_mesh`'s "IGM:uv") and lays its patch mesh over `_mesh` with
// the patch mesh's checks; gives "" or the failure for the checks column.
inline std::string lay_out_patch_mesh(IGM::TriMesh& _mesh, IGM::MotorcycleGraphGenerator& _g, int _chi)
{
    const std::string failure = IGM::test::trace_layout_graph(_g);
    if (!failure.empty())
        return failure;
    IGM::MappedTMesh& t = _g.tmesh();
    const IGM::test::LayoutSnapshot before = IGM::test::snapshot(t);
    const IGM::test::PatchMeshRun patch_mesh = IGM::test::run_patch_mesh(_mesh, t);
    const std::string errors = IGM::test::patch_mesh_errors(_mesh, t, before, patch_mesh, _chi);
    return errors.empty() ? std::string() : "patch mesh FAILED:" + errors;
}

inline const char* size_name(int _levels) { return _levels == 0 ? "1x" : _levels == 1 ? "4x" : "16x"; }

// `_run(mesh, levels, unit)` gives a size's Result (a plain struct with a `unit` member: the 1x run's unit
// serves the finer sizes); `_row(name, levels, result, peak_kib)` prints it and returns its failed checks;
// `_done(name)` follows a mesh's sizes. Returns the process exit code.
template <typename Result, typename Run, typename Row, typename Done>
int run_sizes(int _argc, char** _argv, const char* _default_mesh, Run _run, Row _row, Done _done)
{
    std::vector<std::string> names;
    for (int i = 1; i < _argc; ++i)
        names.emplace_back(_argv[i]);
    if (names.empty())
        names = {_default_mesh};
    int failures = 0;
    for (const std::string& name : names) {
        IGM::TriMesh mesh = IGM::test::load_mesh(name);
        std::unique_ptr<IGM::Parametrization> param; // holds "IGM:uv"
        try {
            param = IGM::test::relaxed_parametrization(mesh);
        } catch (const Base::Error& e) {
            std::printf("%-10s parametrization failed: error %d\n", name.c_str(), e.code);
            ++failures;
            continue;
        }
        double unit = 0.0;
        for (int levels = 0; levels <= 2; ++levels) {
            Result r;
            long peak = 0;
            const bool ok = bench_child::run_in_child(
                [&] {
                    r = _run(mesh, levels, unit);
                    return 0;
                },
                &r, sizeof r, &peak);
            if (!ok) {
                std::printf("%-10s %4s failed\n", name.c_str(), size_name(levels));
                ++failures;
                continue;
            }
            if (levels == 0)
                unit = r.unit;
            failures += _row(name, levels, r, peak);
        }
        _done(name);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace layout_bench
