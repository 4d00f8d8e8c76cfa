#include "mesh_io.hh"

#include "Verrix/Import/TriangleSoupFile.hh"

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
#include <cstdio>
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

bool write_obj_file(const std::string& path, const QuadMesh& mesh)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    std::string line;
    for (const auto& v : mesh.vertices) {
        line = "v";
        for (float c : v) {
            line += ' ';
            append_number(line, c);
        }
        line += '\n';
        out << line;
    }
    for (const auto& f : mesh.faces) {
        const int corners = f[2] == f[3] ? 3 : 4;
        line = "f";
        for (int k = 0; k < corners; ++k)
            line += ' ' + std::to_string(f[k] + 1);
        line += '\n';
        out << line;
    }
    out.flush();
    return bool(out);
}


} // namespace

bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error)
{
    std::vector<double> coords;
    std::vector<unsigned> indices;
    Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_triangle_soup(path.c_str(), coords, indices);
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

bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error)
{
    if (!write_obj_file(path, mesh)) {
        std::remove(path.c_str()); // no half-written file is left behind
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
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
