// Benchmark driver of the T-spline kernel binding on torus_quad with every quad split n x n (64: about 100k
// quads). Prints wall time and peak resident memory per phase (the peak is reset before each phase):
//  - move_grips of all grips under a tracker that holds the surface, against the bare kernel grip moves on one
//    write lock (goal: within 1.5x);
//  - the update of tracked face lists of 10k, 100k and 1M entries after one edit (goal: time per entry flat
//    within 1.5x);
//  - the surface file: save, read back (with the file's size), and the mirror symmetry: reflection across a
//    plane and the validity check of the reflected surface.
//
//   bench_kurvant [split] [repetitions]
#include "Platform/Process.hh"
#include "QuadMeshes.hh"
#include "Verrix/Export/MoveGrips.hh"
#include "Verrix/Export/ReferenceUpdate.hh"

#include <kurvant/test_support.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kurvant;

double seconds_since(std::chrono::steady_clock::time_point _start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
}

// The positions of every grip scaled by `_scale` (weights kept).
std::vector<HomogeneousPoint> scaled(const ChainLock& _lock, const TopologyRefList& _refs, double _scale)
{
    std::vector<HomogeneousPoint> out;
    out.reserve(_refs.items.size());
    for (const TopologyRef& r : _refs.items) {
        const auto g = grip_point(_lock, r.index);
        out.push_back({g[0] * _scale, g[1] * _scale, g[2] * _scale, g[3]});
    }
    return out;
}

} // namespace

int main(int _argc, char** _argv)
{
    const uint32_t split = _argc > 1 ? static_cast<uint32_t>(std::atoi(_argv[1])) : 64;
    const int repetitions = _argc > 2 ? std::max(1, std::atoi(_argv[2])) : 9;

    Platform::reset_peak_resident();
    auto start = std::chrono::steady_clock::now();
    const kurvant_test::QuadMesh mesh = kurvant_test::split_quads(kurvant_test::read_off("torus_quad"), split);
    Surface surface = kurvant_test::make_surface(mesh);
    std::printf("surface: %zu quads, %zu grips                 %9.3f s   peak %8.1f MiB\n", mesh.faces.size(),
                mesh.points.size(), seconds_since(start), Platform::peak_resident_mib());

    // move_grips against the bare kernel calls, alternating the scale so that every grip really moves.
    std::vector<double> binding_times, bare_times;
    for (int rep = 0; rep < repetitions; ++rep) {
        const double scale = rep % 2 == 0 ? 2.0 : 0.5;
        TopologyRefList refs;
        std::vector<HomogeneousPoint> to;
        {
            const ChainLock lock(surface);
            refs = all_grip_references(lock);
            to = scaled(lock, refs, scale);
        }
        Platform::reset_peak_resident();
        start = std::chrono::steady_clock::now();
        Outcome result;
        move_grips(result, refs.view(), to, ReferenceTracker(surface));
        const double binding = seconds_since(start);
        if (result.code != 1) {
            std::fprintf(stderr, "move_grips failed with %d\n", int(result.code));
            return 1;
        }
        std::printf("move_grips, %zu grips                       %9.3f s   peak %8.1f MiB\n", refs.items.size(),
                    binding, Platform::peak_resident_mib());
        binding_times.push_back(binding);

        // The same moves made directly (back to where the grips were): one new instance, one write lock, the
        // kernel calls.
        {
            const ChainLock lock(surface);
            to = scaled(lock, refs, 1.0 / scale);
        }
        Platform::reset_peak_resident();
        start = std::chrono::steady_clock::now();
        Surface instance = Surface::adopt(kurvant_ChainGroup_getInstance(surface.handle()));
        kurvant_ChainLock* write = kurvant_acquireChainLock(instance.handle(), 1);
        kurvant_TopologyManip* op = kurvant_ChainLock_getOp(write, 1);
        for (size_t k = 0; k < refs.items.size(); ++k)
            kurvant_FnGrip_moveGripSym(op, refs.items[k].index, &to[k].x, 4);
        kurvant_TopologyManip_finalize(op);
        kurvant_destroyChainLock(write);
        const double bare = seconds_since(start);
        surface = std::move(instance);
        std::printf("bare kurvant_FnGrip_moveGripSym calls         %9.3f s   peak %8.1f MiB\n", bare, Platform::peak_resident_mib());
        bare_times.push_back(bare);
    }
    auto median = [](std::vector<double> _v) {
        std::sort(_v.begin(), _v.end());
        return _v[_v.size() / 2];
    };
    const double best_binding = *std::min_element(binding_times.begin(), binding_times.end());
    const double best_bare = *std::min_element(bare_times.begin(), bare_times.end());
    std::printf("move_grips / bare calls over %d runs: median %.4f / %.4f = %.2fx, best %.4f / %.4f = %.2fx "
                "(goal 1.5x)\n\n",
                repetitions, median(binding_times), median(bare_times), median(binding_times) / median(bare_times),
                best_binding, best_bare, best_binding / best_bare);

    // Face lists updated after one edit (one grip moved), the list cycling over the surface's faces.
    Surface before = surface;
    {
        TopologyRefList one;
        one.items = {TopologyRef(surface, 0, GRIP)};
        Outcome result;
        move_grips(result, one.view(), {HomogeneousPoint{1.0, 2.0, 3.0, 1.0}}, ReferenceTracker(surface));
    }
    const Replacements replacements = {{before, surface, -1}};
    const uint32_t face_count = static_cast<uint32_t>(mesh.faces.size());
    std::vector<double> per_entry;
    for (size_t n : {size_t(10000), size_t(100000), size_t(1000000)}) {
        double best = 1e30;
        for (int rep = 0; rep < repetitions; ++rep) {
            std::vector<ElementRef> faces;
            faces.reserve(n);
            for (size_t i = 0; i < n; ++i)
                faces.push_back({before, static_cast<uint32_t>(i % face_count)});
            Platform::reset_peak_resident();
            start = std::chrono::steady_clock::now();
            update_face_references(replacements, faces.data(), faces.size());
            best = std::min(best, seconds_since(start));
            if (faces.back().surface != surface) {
                std::fprintf(stderr, "face list not updated\n");
                return 1;
            }
        }
        per_entry.push_back(best / double(n) * 1e9);
        std::printf("face list of %8zu entries updated          %9.4f s   %6.1f ns per entry   peak %8.1f MiB\n", n,
                    best, per_entry.back(), Platform::peak_resident_mib());
    }
    const auto [lo, hi] = std::minmax_element(per_entry.begin(), per_entry.end());
    std::printf("time per entry, largest / smallest: %.2fx (goal 1.5x)\n\n", *hi / *lo);

    // The surface file and the mirror symmetry.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("bench_kurvant_" + std::to_string(::getpid()) + ".kvf")).string();
    {
        const ChainLock lock(surface);
        Platform::reset_peak_resident();
        start = std::chrono::steady_clock::now();
        kurvant_Stream* out = kurvant_createFileStream(file.c_str(), 1);
        const uint8_t code = out ? kurvant_save_TSplineSurface(kurvant_ChainLock_surface(lock.handle()), out) : 0;
        kurvant_destroyStream(out);
        if (code != 1) {
            std::fprintf(stderr, "save failed with %d\n", int(code));
            return 1;
        }
        std::printf("kurvant_save_TSplineSurface, %9.1f MiB file  %9.3f s   peak %8.1f MiB\n",
                    double(std::filesystem::file_size(file)) / (1 << 20), seconds_since(start),
                    Platform::peak_resident_mib());
    }
    Platform::reset_peak_resident();
    start = std::chrono::steady_clock::now();
    kurvant_Stream* in = kurvant_createFileStream(file.c_str(), 0);
    const char* reason = "cannot be opened";
    kurvant_TSplineSurface* read = in ? kurvant_test_loadTSplineSurface(in, &reason) : nullptr;
    kurvant_destroyStream(in);
    std::filesystem::remove(file);
    if (!read) {
        std::fprintf(stderr, "the saved file was refused: %s\n", reason);
        return 1;
    }
    std::printf("read back, %u faces                      %9.3f s   peak %8.1f MiB\n",
                kurvant_TSplineSurface_topoEnd(read, 1), seconds_since(start), Platform::peak_resident_mib());
    Surface copy = Surface::adopt(kurvant_ChainGroup_createChain(kurvant_getDefaultChainGroup(), read));
    Platform::reset_peak_resident();
    start = std::chrono::steady_clock::now();
    Surface mirrored = Surface::adopt(kurvant_ChainGroup_getInstance(copy.handle()));
    kurvant_ChainLock* write = kurvant_acquireChainLock(mirrored.handle(), 1);
    kurvant_PlaneFrame plane{};
    plane.origin[0] = -10.0;
    plane.origin[3] = 1.0;
    plane.normal[0] = 1.0;
    plane.offset = 10.0;
    const int index = kurvant_FnSymmetry_reflectAxial(kurvant_ChainLock_getOp(write, 1), &plane, false, 0.0);
    kurvant_destroyChainLock(write);
    if (index != 0) {
        std::fprintf(stderr, "the reflection failed\n");
        return 1;
    }
    std::printf("kurvant_FnSymmetry_reflectAxial                 %9.3f s   peak %8.1f MiB\n", seconds_since(start),
                Platform::peak_resident_mib());
    {
        const ChainLock lock(mirrored);
        Platform::reset_peak_resident();
        start = std::chrono::steady_clock::now();
        const bool valid = kurvant_CFnSymmetry_hasValidSymmetry(kurvant_ChainLock_surface(lock.handle()));
        std::printf("kurvant_CFnSymmetry_hasValidSymmetry, %u faces %9.3f s   peak %8.1f MiB\n",
                    kurvant_TSplineSurface_topoEnd(kurvant_ChainLock_surface(lock.handle()), 1), seconds_since(start),
                    Platform::peak_resident_mib());
        if (!valid) {
            std::fprintf(stderr, "the reflected surface is not symmetric\n");
            return 1;
        }
    }
    return 0;
}
