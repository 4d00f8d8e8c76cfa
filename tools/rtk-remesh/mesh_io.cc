#include "mesh_io.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include <cctype>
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

bool has_off_ending(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ending = path.substr(path.size() - 4);
    for (char& c : ending)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".off";
}

} // namespace

bool read_triangle_mesh(const std::string& path, TriangleMesh& mesh, std::string& error)
{
    // OpenMesh reports every face it drops (complex edges, bad indices) on its own streams, one line
    // each; callers report a failed read with one message of their own.
    omerr().disable();
    omlog().disable();
    OMTriMesh om;
    OpenMesh::IO::Options options;
    bool read = OpenMesh::IO::read_mesh(om, path, options);
    if (!read && has_off_ending(path)) {
        // OpenMesh expects the OFF keyword on the first line and no comment lines; many OFF files carry
        // comment lines (CGAL's tools write them before the header and between the sections).
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        std::string line;
        while (in && std::getline(in, line)) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#')
                continue;
            text << line << '\n';
        }
        std::istringstream stream(text.str());
        om.clear();
        read = in.eof() && OpenMesh::IO::read_mesh(om, stream, ".off", options);
    }
    if (!read) {
        error = "cannot read mesh file '" + path + "'";
        return false;
    }
    mesh.vertices.clear();
    mesh.triangles.clear();
    mesh.vertices.reserve(om.n_vertices());
    for (const auto v : om.vertices()) {
        const auto p = om.point(v);
        mesh.vertices.push_back({p[0], p[1], p[2]});
    }
    mesh.triangles.reserve(om.n_faces());
    for (const auto f : om.faces()) {
        std::array<int, 3> t{};
        int k = 0;
        for (const auto v : om.fv_range(f))
            if (k < 3)
                t[k++] = v.idx();
        if (k == 3)
            mesh.triangles.push_back(t);
    }
    return true;
}

bool write_obj(const std::string& path, const QuadMesh& mesh, std::string& error)
{
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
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
    if (!out) {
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
