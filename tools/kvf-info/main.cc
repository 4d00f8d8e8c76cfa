// kvf-info FILE [--against MESH]
//
// Reads a T-spline surface file and prints one JSON line: the behaviour version, the numbers of vertices,
// faces, grips, creased edges and reflection planes. With --against, also how far the surface lies from the
// mesh: 8 x 8 points per face (the corners of the face's domain and six steps between them in each
// direction), each point's distance to the mesh in units of the mesh's bounding-box diagonal, the largest
// and the mean.
//
// Exit codes: 0 done; 1 a wrong command line or a mesh that cannot be read; 2 a surface file that cannot be
// opened or is refused (the reason goes to standard error).
#include "mesh_distance.hh"

#include "Verrix/Import/TriangleSoupFile.hh"

#include <kurvant/api.h>
#include <kurvant/test_support.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int POINTS_PER_SIDE = 8;

int usage(std::FILE* _to = stderr)
{
    std::fputs("usage: kvf-info FILE [--against MESH]\n", _to);
    return _to == stderr ? 1 : 0;
}

// A JSON string literal of the text.
std::string quoted(const std::string& _text)
{
    std::string out = "\"";
    for (const unsigned char c : _text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double ("C" locale).
std::string number(double _v)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, _v);
    return std::string(buffer, r.ptr);
}

struct SurfaceDeleter
{
    void operator()(kurvant_TSplineSurface* _s) const { kurvant_destroyTSplineSurface(_s); }
};

struct Distances
{
    std::size_t samples = 0;
    double max = 0.0, mean = 0.0;
};

// The distances of the surface's face points to the mesh, relative to the mesh's diagonal.
Distances measure(const kurvant_TSplineSurface* _s, const kvf_info::MeshDistance& _mesh)
{
    Distances d;
    double sum = 0.0;
    for (uint32_t f = 0; f < kurvant_TSplineSurface_topoEnd(_s, 1); ++f) {
        if (!kurvant_Face_exists(_s, f))
            continue;
        double range[4] = {0, 0, 0, 0};
        kurvant_Face_range(_s, f, range);
        for (int i = 0; i < POINTS_PER_SIDE; ++i)
            for (int j = 0; j < POINTS_PER_SIDE; ++j) {
                const double a = double(i) / (POINTS_PER_SIDE - 1), b = double(j) / (POINTS_PER_SIDE - 1);
                const kurvant_SurfPos pos{range[0] + a * (range[1] - range[0]), range[2] + b * (range[3] - range[2]), f,
                                          -1, nullptr};
                kurvant_Comb* comb = kurvant_CFnExtract_getSurfComb_SurfPos(_s, &pos, 0);
                double h[4] = {0, 0, 0, 0};
                kurvant_Comb_getPoint(comb, _s, h);
                kurvant_destroyComb(comb);
                if (h[3] == 0.0)
                    continue; // no point there (a face without domain)
                const double distance = _mesh.distance({h[0] / h[3], h[1] / h[3], h[2] / h[3]}) / _mesh.diagonal();
                d.max = std::max(d.max, distance);
                sum += distance;
                ++d.samples;
            }
    }
    d.mean = d.samples > 0 ? sum / double(d.samples) : 0.0;
    return d;
}

} // namespace

int main(int _argc, char** _argv)
{
    std::string file, mesh_file;
    for (int i = 1; i < _argc; ++i) {
        const std::string a = _argv[i];
        if (a == "--against" && i + 1 < _argc && mesh_file.empty())
            mesh_file = _argv[++i];
        else if (a == "--help" || a == "-h")
            return usage(stdout);
        else if (!a.empty() && a[0] != '-' && file.empty())
            file = a;
        else
            return usage();
    }
    if (file.empty())
        return usage();

    kurvant_Stream* in = kurvant_createFileStream(file.c_str(), 0);
    const char* reason = "cannot be opened";
    std::unique_ptr<kurvant_TSplineSurface, SurfaceDeleter> surface(in ? kurvant_test_loadTSplineSurface(in, &reason)
                                                                         : nullptr);
    kurvant_destroyStream(in);
    if (!surface) {
        std::fprintf(stderr, "kvf-info: %s: %s\n", file.c_str(), reason);
        return 2;
    }
    const kurvant_TSplineSurface* s = surface.get();

    kurvant_VersionTag version;
    kurvant_TSplineSurface_behaviorVersion(s, &version);
    uint32_t faces = 0, creased = 0;
    for (uint32_t f = 0; f < kurvant_TSplineSurface_topoEnd(s, 1); ++f)
        faces += kurvant_Face_exists(s, f) ? 1 : 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, 0); ++e)
        creased += kurvant_FnCrease_isCreased_EdgeI(s, e) ? 1 : 0;
    const uint32_t v = version.value;
    std::string line = "{\"file\": " + quoted(file) + ", \"version\": \"" + std::to_string(v / 1000000) + "." +
                       std::to_string(v % 1000000 / 1000) + "." + std::to_string(v % 1000) +
                       "\", \"version_tag\": " + std::to_string(v) +
                       ", \"vertices\": " + std::to_string(kurvant_TSplineSurface_vertCount(s)) +
                       ", \"faces\": " + std::to_string(faces) +
                       ", \"grips\": " + std::to_string(kurvant_FnGrip_gripCount(s)) +
                       ", \"creased_edges\": " + std::to_string(creased) +
                       ", \"planes\": " + std::to_string(kurvant_CFnSymmetry_reflectionCount(s));

    if (!mesh_file.empty()) {
        std::vector<double> coords;
        std::vector<unsigned> indices;
        const Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_triangle_soup(mesh_file.c_str(), coords, indices);
        if (!verdict.ok()) {
            std::fprintf(stderr, "kvf-info: cannot read mesh file '%s': %s\n", mesh_file.c_str(), verdict.message.c_str());
            return 1;
        }
        std::vector<std::array<double, 3>> points(coords.size() / 3);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = {coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]};
        std::vector<std::array<unsigned, 3>> triangles(indices.size() / 3);
        for (std::size_t t = 0; t < triangles.size(); ++t)
            triangles[t] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
        try {
            const kvf_info::MeshDistance distance(points, triangles);
            if (!(distance.diagonal() > 0.0))
                throw std::invalid_argument("the mesh's bounding box has no extent");
            const Distances d = measure(s, distance);
            line += ", \"against\": " + quoted(mesh_file) + ", \"samples\": " + std::to_string(d.samples) +
                    ", \"max_distance\": " + number(d.max) + ", \"mean_distance\": " + number(d.mean);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "kvf-info: mesh file '%s': %s\n", mesh_file.c_str(), e.what());
            return 1;
        }
    }
    std::printf("%s}\n", line.c_str());
    return 0;
}
