#include "Verrix/Import/MeshDataFile.hh"
#include "Verrix/Import/TriangleSoupFile.hh"

#include "Verrix/Base/CLocaleFile.hh"
#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Progress/Context.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace Verrix::Tools {

void read_off_file(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices)
{
    Progress::checkpoint();
    CLocaleFile file(_flnm, "rb");
    if (file.stream() == nullptr)
        throw Error(1);
    const std::uint64_t size = file.size();
    // "#" starts a comment that runs to the end of its line; comments and blank lines may stand before
    // the word OFF, between it and the counts and between the records.
    file.skip_comments('#');
    char word[4];
    const std::string head = file.read_string(word, sizeof(word));
    if (head != "OFF" && head != "off")
        throw Error(1);
    file.skip_comments('#');
    const std::int64_t vertex_count = file.read_int();
    file.skip_comments('#');
    const std::int64_t face_count = file.read_int();
    file.skip_comments('#');
    file.read_int();
    // Each number takes at least one character and one separator: a header whose counts cannot fit in
    // the file is refused before anything is allocated.
    if (vertex_count < 0 || face_count < 0 ||
        2 * (3 * vertex_count + 4 * face_count) > static_cast<std::int64_t>(size) + 1)
        throw Error(45);
    _coords.resize(static_cast<std::size_t>(3 * vertex_count));
    for (std::size_t i = 0; i < _coords.size(); ++i) {
        if (i % 3 == 0)
            file.skip_comments('#');
        _coords[i] = file.read_double();
    }
    _indices.resize(static_cast<std::size_t>(3 * face_count));
    for (std::int64_t f = 0; f < face_count; ++f) {
        file.skip_comments('#');
        if (file.read_unsigned() != 3)
            throw Error(1);
        for (int c = 0; c < 3; ++c)
            _indices[static_cast<std::size_t>(3 * f + c)] = file.read_unsigned();
    }
}

void read_mesh_data_file(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices)
{
    Progress::checkpoint();
    const std::string name = _flnm != nullptr ? _flnm : "";
    const std::size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string::npos)
        throw Error(45);
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "off") {
        try {
            read_off_file(_flnm, _coords, _indices);
            if (find_repeated_triangle(_indices).kind == SoupVerdict::REPEATED_TRIANGLE)
                throw Error(113);
            return;
        } catch (const Error& error) {
            if (error.code != 1)
                throw;
            Progress::context().check_aborted();
        }
    }
    // OBJ, OFF (also those the fast path cannot take), PLY and STL: every record is checked, none dropped.
    const SoupVerdict soup = read_triangle_soup(_flnm, _coords, _indices, [] { Progress::checkpoint(); });
    switch (soup.kind) {
    case SoupVerdict::READ:
        return;
    case SoupVerdict::NON_FINITE:
        throw Error(120);
    case SoupVerdict::INDEX_OUT_OF_RANGE:
        throw Error(60);
    case SoupVerdict::REPEATED_TRIANGLE:
    case SoupVerdict::REPEATED_FACE:
        throw Error(113);
    case SoupVerdict::NOT_A_SOUP_FORMAT:
        break;
    default:
        throw Error(45);
    }

    // Other formats (OpenMesh's own OM files): the library reader, its per-element warnings kept off the
    // console.
    TriMesh mesh;
    mesh.request_vertex_status();
    mesh.request_edge_status();
    mesh.request_halfedge_status();
    mesh.request_face_status();
    const bool errors_shown = ::omerr().is_enabled();
    ::omerr().disable();
    const bool read = OpenMesh::IO::read_mesh(mesh, name);
    if (errors_shown)
        ::omerr().enable();
    if (!read)
        throw Error(45);
    mesh.garbage_collection();
    _coords.clear();
    _coords.reserve(3 * mesh.n_vertices());
    for (auto vh : mesh.vertices())
        for (int j = 0; j < 3; ++j) {
            if (!std::isfinite(mesh.point(vh)[j]))
                throw Error(120);
            _coords.push_back(mesh.point(vh)[j]);
        }
    _indices.clear();
    _indices.reserve(3 * mesh.n_faces());
    for (auto fh : mesh.faces()) {
        auto h = mesh.halfedge_handle(fh);
        for (int c = 0; c < 3; ++c) {
            _indices.push_back(static_cast<unsigned>(mesh.to_vertex_handle(h).idx()));
            h = mesh.next_halfedge_handle(h);
        }
    }
    if (find_repeated_triangle(_indices).kind == SoupVerdict::REPEATED_TRIANGLE)
        throw Error(113);
}

} // namespace Verrix::Tools
