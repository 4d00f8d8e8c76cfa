#include "mesh_io.hh"

#include "Verrix/Import/TriangleSoupFile.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace remesh {

namespace {

struct DoubleTraits : OpenMesh::DefaultTraits
{
    using Point = OpenMesh::Vec3d;
};
using OMTriMesh = OpenMesh::TriMesh_ArrayKernelT<DoubleTraits>;

void append_number(std::string& line, float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    line.append(buffer, result.ptr);
}

bool has_om_ending(const std::string& path)
{
    if (path.size() < 3)
        return false;
    std::string ending = path.substr(path.size() - 3);
    for (char& c : ending)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".om";
}

// OpenMesh's own OM files, through its reader (per-element warnings off the terminal).
bool read_om(const std::string& path, std::vector<double>& coords, std::vector<unsigned>& indices)
{
    omerr().disable();
    omlog().disable();
    OMTriMesh om;
    OpenMesh::IO::Options options;
    if (!OpenMesh::IO::read_mesh(om, path, options))
        return false;
    coords.clear();
    indices.clear();
    for (const auto v : om.vertices())
        for (int c = 0; c < 3; ++c)
            coords.push_back(om.point(v)[c]);
    for (const auto f : om.faces())
        for (const auto v : om.fv_range(f))
            indices.push_back(unsigned(v.idx()));
    return true;
}

// ---- splitting polygons ----------------------------------------------------------------------------
// Where a polygon crosses itself and whether a triangle turns against it are decided with exact predicates
// on the projected corners; whether a corner is convex is a measured sine, so that a corner left straight
// but for rounding keeps a convex polygon on its fan.

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point2 = Kernel::Point_2;
using Segment2 = Kernel::Segment_2;

// A corner is reflex when the sine of its turn is below minus this.
constexpr double reflex_sine = 1e-9;
// The polygon is degenerate when twice its area is at most this times its squared perimeter.
constexpr double flat_area_ratio = 1e-12;
// Relative area within which triangulations count as near ties of the least area.
constexpr double near_tie = 1e-4;

// The fan from corner k: (k, k + i, k + i + 1), corners counted round the polygon.
std::vector<std::array<int, 3>> fan(std::size_t n, std::size_t k = 0)
{
    std::vector<std::array<int, 3>> triangles;
    const auto corner = [&](std::size_t i) { return int((k + i) % n); };
    for (std::size_t i = 1; i + 1 < n; ++i)
        triangles.push_back({corner(0), corner(i), corner(i + 1)});
    return triangles;
}

// Whether a triangle's three corners lie on one line (exactly, in space).
bool has_flat_triangle(const std::vector<std::array<double, 3>>& corners, const std::vector<std::array<int, 3>>& triangles)
{
    const auto point = [&](int i) {
        const std::array<double, 3>& c = corners[std::size_t(i)];
        return Kernel::Point_3(c[0], c[1], c[2]);
    };
    for (const auto& t : triangles)
        if (CGAL::collinear(point(t[0]), point(t[1]), point(t[2])))
            return true;
    return false;
}

// The corners in the plane of their Newell normal, turning counter-clockwise there (coordinates about
// the centroid). Empty when the area vanishes.
std::vector<Point2> project_to_plane(const std::vector<std::array<double, 3>>& corners)
{
    using P3 = RTK::GePoint3<double>;
    const std::size_t n = corners.size();
    P3 centroid;
    for (const auto& c : corners)
        centroid += P3(c[0], c[1], c[2]);
    centroid = centroid / double(n);
    std::vector<P3> p;
    for (const auto& c : corners)
        p.push_back(P3(c[0], c[1], c[2]) - centroid);
    P3 normal;
    double perimeter = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const P3& a = p[i];
        const P3& b = p[(i + 1) % n];
        normal += a.cross(b);
        perimeter += (b - a).length();
    }
    if (!(normal.length() > flat_area_ratio * perimeter * perimeter))
        return {};
    P3 u, w; // u x w is along the normal
    GeomUtils::orthonormal_basis(normal, u, w);
    std::vector<Point2> projected;
    for (const P3& q : p)
        projected.emplace_back(q.dot(u), q.dot(w));
    return projected;
}

bool is_convex(const std::vector<Point2>& p)
{
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Kernel::Vector_2 in = p[i] - p[(i + n - 1) % n], out = p[(i + 1) % n] - p[i];
        const double turn = in.x() * out.y() - in.y() * out.x();
        if (turn < -reflex_sine * std::sqrt(in.squared_length() * out.squared_length()))
            return false;
    }
    return true;
}

// Whether the closed polygon meets itself: two edges that are not neighbours touch or cross. This also
// finds an edge of no length and an edge folding back along its neighbour, as either makes the edges
// beside them meet.
bool self_intersects(const std::vector<Point2>& p)
{
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Segment2 edge(p[i], p[(i + 1) % n]);
        for (std::size_t j = i + 2; j < n; ++j)
            if ((i != 0 || j != n - 1) && CGAL::do_intersect(edge, Segment2(p[j], p[(j + 1) % n])))
                return true;
    }
    return false;
}

// Whether no triangle turns against the polygon.
bool turn_with_polygon(const std::vector<Point2>& p, const std::vector<std::array<int, 3>>& triangles)
{
    for (const auto& t : triangles)
        if (CGAL::orientation(p[std::size_t(t[0])], p[std::size_t(t[1])], p[std::size_t(t[2])]) == CGAL::RIGHT_TURN)
            return false;
    return true;
}

// Replaces the fan of every polygon of more than three corners by split_polygon's triangles, in place.
void split_polygons(const std::vector<double>& coords, const std::vector<unsigned>& corner_counts,
                    std::vector<unsigned>& indices)
{
    std::vector<unsigned> fans; // a copy of the fans, taken at the first polygon split otherwise
    std::vector<unsigned> loop;
    std::vector<std::array<double, 3>> corners;
    std::size_t first = 0; // the polygon's first triangle
    for (const unsigned count : corner_counts) {
        const std::size_t triangles = count - 2;
        if (count > 3) {
            // The fan (c0, ci, ci+1) gives the loop back: c0, c1 from the first triangle, then every third corner.
            loop.assign({indices[3 * first], indices[3 * first + 1]});
            for (std::size_t t = first; t < first + triangles; ++t)
                loop.push_back(indices[3 * t + 2]);
            corners.clear();
            for (const unsigned v : loop)
                corners.push_back({coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]});
            const std::vector<std::array<int, 3>> split = split_polygon(corners);
            if (split != fan(count)) {
                if (fans.empty())
                    fans = indices;
                for (std::size_t t = 0; t < triangles; ++t)
                    for (int k = 0; k < 3; ++k)
                        indices[3 * (first + t) + std::size_t(k)] = loop[std::size_t(split[t][std::size_t(k)])];
            }
        }
        first += triangles;
    }
    if (!fans.empty() && !Verrix::Tools::find_repeated_triangle(indices).ok())
        indices = std::move(fans);
}

std::string lower_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string vertex_line(const char* tag, const std::array<float, 3>& v)
{
    std::string line = tag;
    for (float c : v) {
        if (!line.empty())
            line += ' ';
        append_number(line, c);
    }
    return line + '\n';
}

int corner_count(const std::array<int, 4>& f)
{
    return f[2] == f[3] ? 3 : 4;
}

// OBJ ("v" and "f" records, 1-based), OFF and ASCII PLY (0-based corner lists): text in the "C" locale.
bool write_text_file(const std::string& path, const QuadMesh& mesh, MeshFormat format)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    const std::string vertices = std::to_string(mesh.vertices.size()), faces = std::to_string(mesh.faces.size());
    if (format == MeshFormat::OFF)
        out << "OFF\n" << vertices << ' ' << faces << " 0\n";
    else if (format == MeshFormat::PLY)
        out << "ply\nformat ascii 1.0\nelement vertex " << vertices
            << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces
            << "\nproperty list uchar int vertex_indices\nend_header\n";
    const bool obj = format == MeshFormat::OBJ;
    for (const auto& v : mesh.vertices)
        out << vertex_line(obj ? "v" : "", v);
    std::string line;
    for (const auto& f : mesh.faces) {
        const int corners = corner_count(f);
        line = obj ? "f" : std::to_string(corners);
        for (int k = 0; k < corners; ++k)
            line += ' ' + std::to_string(f[std::size_t(k)] + (obj ? 1 : 0));
        line += '\n';
        out << line;
    }
    out.flush();
    return bool(out);
}

// Binary STL: every quad as the triangles (a, b, c) and (a, c, d), each with its unit normal (zero for a
// triangle of no area).
bool write_stl_file(const std::string& path, const QuadMesh& mesh)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    std::vector<std::array<int, 3>> triangles;
    for (const auto& f : mesh.faces) {
        triangles.push_back({f[0], f[1], f[2]});
        if (corner_count(f) == 4)
            triangles.push_back({f[0], f[2], f[3]});
    }
    if (triangles.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    char header[80] = "rtk-remesh";
    out.write(header, sizeof(header));
    const auto put_u32 = [&out](std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    const auto put_float = [&put_u32](float f) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        put_u32(bits);
    };
    put_u32(std::uint32_t(triangles.size()));
    for (const auto& t : triangles) {
        const auto& a = mesh.vertices[std::size_t(t[0])];
        const auto& b = mesh.vertices[std::size_t(t[1])];
        const auto& c = mesh.vertices[std::size_t(t[2])];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n)
            x = length > 0.0 ? x / length : 0.0;
        for (double x : n)
            put_float(float(x));
        for (const auto* p : {&a, &b, &c})
            for (float x : *p)
                put_float(x);
        out.write("\0\0", 2);
    }
    out.flush();
    return bool(out);
}

} // namespace

std::vector<std::array<int, 3>> split_polygon(const std::vector<std::array<double, 3>>& corners)
{
    const std::size_t n = corners.size();
    if (n <= 3 || n > max_split_corners)
        return fan(n);
    const std::vector<Point2> p = project_to_plane(corners);
    if (p.empty())
        return fan(n);
    if (is_convex(p)) {
        // A first corner on the line of a later side gives the fan a triangle of no area; the fan from
        // another corner may have none (a side's straight corner, for one). When every fan has one (a side of
        // no length), the first stays.
        for (std::size_t k = 0; k < n; ++k)
            if (std::vector<std::array<int, 3>> triangles = fan(n, k); !has_flat_triangle(corners, triangles))
                return triangles;
        return fan(n);
    }
    if (self_intersects(p))
        return fan(n);
    std::vector<RTK::GePoint3<float>> flat;
    for (const Point2& q : p)
        flat.emplace_back(float(q.x()), float(q.y()), 0.0f);
    // The least area is the polygon's own, reached exactly by the triangulations that cover it without
    // folding, some of which hold a triangle of no area across a straight corner. The best smallest angle
    // among the near ties avoids those, but may take a small triangle turned over; then the least area
    // alone decides.
    std::vector<std::array<int, 3>> triangles;
    for (const bool prefer_angles : {true, false})
        if (RTK::triangulate_polygon_optimal(int(n), {}, flat, {}, prefer_angles, near_tie, triangles) &&
            triangles.size() == n - 2 && turn_with_polygon(p, triangles))
            return triangles;
    return fan(n);
}

bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error)
{
    std::vector<double> coords;
    std::vector<unsigned> indices;
    std::vector<unsigned> corner_counts;
    Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_polygon_soup(path.c_str(), coords, indices, &corner_counts);
    if (verdict.kind == Verrix::Tools::SoupVerdict::NOT_A_SOUP_FORMAT && has_om_ending(path)) {
        verdict = {};
        if (!read_om(path, coords, indices))
            verdict = {Verrix::Tools::SoupVerdict::UNREADABLE_RECORD, 0, "not a readable OM file"};
        else if (!std::all_of(coords.begin(), coords.end(), [](double c) { return std::isfinite(c); }))
            verdict = {Verrix::Tools::SoupVerdict::NON_FINITE, 0, "non-finite coordinate"};
        else
            verdict = Verrix::Tools::find_repeated_triangle(indices);
    } else if (verdict.kind == Verrix::Tools::SoupVerdict::NOT_A_SOUP_FORMAT) {
        verdict.message = "not an OBJ, OFF, PLY, STL or OM file";
    }
    if (!verdict.ok()) {
        error = "cannot read mesh file '" + path + "': " + verdict.message;
        return false;
    }
    split_polygons(coords, corner_counts, indices);
    if (coords.size() / 3 > std::size_t(std::numeric_limits<int>::max()) ||
        indices.size() / 3 > std::size_t(std::numeric_limits<int>::max())) {
        error = "the mesh '" + path + "' is too large";
        return false;
    }
    mesh.vertices.resize(coords.size() / 3);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        mesh.vertices[i] = {coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]};
    mesh.triangles.resize(indices.size() / 3);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        mesh.triangles[t] = {int(indices[3 * t]), int(indices[3 * t + 1]), int(indices[3 * t + 2])};
    return true;
}

bool check_writable(const std::string& path, std::string& error)
{
    struct stat status = {};
    const bool existed = ::stat(path.c_str(), &status) == 0;
    const int fd = existed && S_ISDIR(status.st_mode) ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write '" + path + "'" + (existed && S_ISDIR(status.st_mode) ? ": it is a folder" : "");
        return false;
    }
    ::close(fd);
    if (!existed)
        ::unlink(path.c_str());
    return true;
}

std::optional<MeshFormat> output_format(const std::string& path)
{
    const std::string extension = lower_extension(path);
    if (extension == "obj")
        return MeshFormat::OBJ;
    if (extension == "off")
        return MeshFormat::OFF;
    if (extension == "ply")
        return MeshFormat::PLY;
    if (extension == "stl")
        return MeshFormat::STL;
    return std::nullopt;
}

bool write_mesh(const std::string& path, const QuadMesh& mesh, MeshFormat format, std::string& error)
{
    const bool written = format == MeshFormat::STL ? write_stl_file(path, mesh) : write_text_file(path, mesh, format);
    if (!written) {
        std::remove(path.c_str()); // no half-written file is left behind
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error)
{
    return write_mesh(path, mesh, MeshFormat::OBJ, error);
}

bool read_quad_obj(const std::string& path, QuadMesh& mesh, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    mesh.vertices.clear();
    mesh.faces.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        s.imbue(std::locale::classic());
        std::string tag;
        s >> tag;
        if (tag == "v") {
            std::array<float, 3> p{};
            s >> p[0] >> p[1] >> p[2];
            mesh.vertices.push_back(p);
        } else if (tag == "f") {
            std::vector<int> ids;
            std::string token;
            while (s >> token) {
                int id = 0;
                std::from_chars(token.data(), token.data() + token.size(), id);
                ids.push_back(id - 1);
            }
            if (ids.size() == 3)
                mesh.faces.push_back({ids[0], ids[1], ids[2], ids[2]});
            else if (ids.size() == 4)
                mesh.faces.push_back({ids[0], ids[1], ids[2], ids[3]});
        }
    }
    for (const auto& f : mesh.faces)
        for (int id : f)
            if (id < 0 || std::size_t(id) >= mesh.vertices.size()) {
                error = "'" + path + "' has a face with a vertex index out of range";
                return false;
            }
    return true;
}

} // namespace remesh
