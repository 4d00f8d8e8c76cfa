// verrix-field-steps: follows the Verrix cross field's input step by step, as the adapter runs it (import
// without welding, the curvature estimate, the saliency filter, the cross field with separation 0), and
// prints one line per mesh: its faces, the curvature magnitude range of the estimate, the faces whose
// direction is trusted after the estimate and after the filter, and the cones of the field (by valence).
//
//   verrix-field-steps [--sigma S] [--anisotropy A] [--magnitude-min M] MESH...
//
// The defaults are those of the adapter's regularity 0.5: the data's convolution sigma (8 work-mesh units;
// the work mesh lies in a ball of diameter 100), anisotropy 0.45 and magnitude minimum 1.0. The field does
// not depend on a face target, so neither do the cones. Exit code 0 when every mesh ran, 1 when one failed
// (its line names the step and the engine's code), 2 for bad options.
#include "mesh_io.hh"

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/Records.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"
#include "Verrix/DirectionField/DirectionFieldQuery.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Singularity/SingularityQuery.hh"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<double> parse_number(const char* text)
{
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || !(value >= 0.0))
        return std::nullopt;
    return value;
}

struct Settings
{
    double sigma = -1.0; // negative: the data's own
    double anisotropy = 0.45;
    double magnitude_min = 1.0;
};

long trusted_faces(const Verrix::Basic& basic)
{
    Verrix::ArrayT<Verrix::FaceDirection> directions;
    Verrix::DirectionField::Query(basic.query()).all(directions); // no trusted face: outcome 1, empty array
    return long(directions.size());
}

// One mesh; false (and the failing step on standard error) when a step fails.
bool run(const std::string& path, const Settings& settings)
{
    remesh::TriangleMesh mesh;
    std::string error;
    if (!remesh::read_triangle_mesh(path, mesh, error)) {
        std::fprintf(stderr, "verrix-field-steps: %s\n", error.c_str());
        return false;
    }
    std::vector<float> positions;
    for (const auto& p : mesh.vertices)
        positions.insert(positions.end(), {float(p[0]), float(p[1]), float(p[2])});
    std::vector<int> triangles;
    for (const auto& t : mesh.triangles)
        triangles.insert(triangles.end(), t.begin(), t.end());
    const int faces = int(mesh.triangles.size());
    auto failed = [&](const char* step, const Verrix::Outcome& o) {
        std::fprintf(stderr, "verrix-field-steps: %s: %s failed with code %d: %s\n", path.c_str(), step,
                     int(o.error_index()), o.error_message());
        return false;
    };

    Verrix::Import::TriangleMesh import;
    import.set_stitch_boundary_on(false);
    Verrix::Outcome o = import.setup(int(mesh.vertices.size()), 12, positions.data(), faces, triangles.data());
    if (!o.ok())
        return failed("Import::TriangleMesh::setup", o);
    Verrix::Basic basic;
    basic.reset(import.release());
    {
        Verrix::DirectionField::Curvature::Estimate estimate(basic.modify());
        o = estimate.prepare();
        if (o.ok() && settings.sigma >= 0.0)
            o = estimate.set_convolution_sigma(settings.sigma);
        if (o.ok())
            o = estimate.commit();
        if (!o.ok())
            return failed("Curvature::Estimate", o);
    }
    double largest = 0.0, smallest = 0.0;
    Verrix::DirectionField::Curvature::Query magnitudes(basic.query());
    magnitudes.magnitude_max(largest);
    magnitudes.magnitude_min(smallest);
    const long after_estimate = trusted_faces(basic);
    {
        Verrix::DirectionField::Curvature::Filter filter(basic.modify());
        o = filter.prepare();
        if (o.ok())
            o = filter.set_anisotropy(settings.anisotropy);
        if (o.ok())
            o = filter.set_magnitude_min(settings.magnitude_min);
        if (o.ok())
            o = filter.commit();
        if (!o.ok())
            return failed("Curvature::Filter", o);
    }
    const long after_filter = trusted_faces(basic);
    o = basic.cross_field_compute(0.0);
    if (!o.ok())
        return failed("cross_field_compute", o);
    Verrix::ArrayT<Verrix::Singularity::Info> cones;
    Verrix::Singularity::Query(basic.query()).all(cones);
    int valence3 = 0, valence5 = 0, other = 0;
    for (std::uint64_t i = 0; i < cones.size(); ++i)
        (cones[i].valence == 3 ? valence3 : cones[i].valence == 5 ? valence5 : other) += 1;
    std::printf("%s: faces %d, magnitudes %.4g..%.4g, trusted after estimate %ld, after filter %ld (%.1f%%), "
                "cones %llu (valence 3: %d, 5: %d, other: %d)\n",
                path.c_str(), faces, smallest, largest, after_estimate, after_filter,
                faces > 0 ? 100.0 * double(after_filter) / double(faces) : 0.0,
                static_cast<unsigned long long>(cones.size()), valence3, valence5, other);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> meshes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sigma" || a == "--anisotropy" || a == "--magnitude-min") {
            const std::optional<double> v = i + 1 < argc ? parse_number(argv[++i]) : std::nullopt;
            if (!v || (a == "--anisotropy" && *v > 1.0)) {
                std::fprintf(stderr, "verrix-field-steps: %s needs a number >= 0%s\n", a.c_str(),
                             a == "--anisotropy" ? " and <= 1" : "");
                return 2;
            }
            (a == "--sigma" ? settings.sigma : a == "--anisotropy" ? settings.anisotropy : settings.magnitude_min) = *v;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "verrix-field-steps: unknown option %s\n", a.c_str());
            return 2;
        } else {
            meshes.push_back(a);
        }
    }
    if (meshes.empty()) {
        std::fprintf(stderr, "usage: verrix-field-steps [--sigma S] [--anisotropy A] [--magnitude-min M] MESH...\n");
        return 2;
    }
    bool all = true;
    for (const std::string& m : meshes)
        all = run(m, settings) && all;
    return all ? 0 : 1;
}
