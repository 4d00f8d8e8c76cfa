// Shape factories, a small OFF loader for the real test meshes, and a message recorder for the toolkit
// foundation's tests.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rtk_test {

using RTK::GePoint3;
using RTK::MeshTopology;

// Records every delivered message while alive and restores the previous state (no sink, throwing
// assertions) afterwards.
class MessageRecorder
{
public:
    explicit MessageRecorder(bool throw_on_assert = false)
    {
        RTK::Message::set_print_callback([this](int level, const char* text) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(level, text);
        });
        RTK::Message::set_throw_on_assert(throw_on_assert);
    }
    ~MessageRecorder()
    {
        RTK::Message::set_print_callback(nullptr);
        RTK::Message::set_throw_on_assert(true);
    }
    // All texts of one level, concatenated.
    std::string text(int level) const
    {
        std::string all;
        for (const auto& [l, t] : messages)
            if (l == level)
                all += t;
        return all;
    }
    bool has_assert() const { return !text(RTK::Message::Assert).empty(); }

    std::mutex mutex;
    std::vector<std::pair<int, std::string>> messages;
};

inline MeshTopology make_mesh(const std::vector<GePoint3<float>>& points, const std::vector<std::vector<int>>& faces)
{
    MeshTopology mesh;
    mesh.set_maintain_vertex_neighbours(false);
    for (const auto& p : points)
        mesh.add_vertex(p);
    for (const auto& f : faces)
        mesh.add_face(int(f.size()), f.data());
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

// A (nx x ny) grid of unit squares in the plane z = 0, as quads or split into triangles.
inline MeshTopology make_grid(int nx, int ny, bool triangles)
{
    std::vector<GePoint3<float>> points;
    std::vector<std::vector<int>> faces;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            points.emplace_back(float(i), float(j), 0.0f);
    auto id = [&](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (triangles) {
                faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
                faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            } else {
                faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            }
        }
    return make_mesh(points, faces);
}

// Reads OFF text (polygon faces; colours after the indices are ignored); `source` names it in errors.
inline MeshTopology read_off(std::istream& in, const std::string& source)
{
    in.imbue(std::locale::classic());
    std::string header;
    in >> header;
    if (header != "OFF")
        throw std::runtime_error("not an OFF file: " + source);
    int nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    std::vector<GePoint3<float>> points(nv);
    for (auto& p : points)
        in >> p.x >> p.y >> p.z;
    std::vector<std::vector<int>> faces(nf);
    std::string rest;
    for (auto& f : faces) {
        int n = 0;
        in >> n;
        f.resize(n);
        for (int& v : f)
            in >> v;
        std::getline(in, rest);
    }
    if (!in)
        throw std::runtime_error("bad OFF file: " + source);
    return make_mesh(points, faces);
}

// Reads an OFF file of the test data.
inline MeshTopology load_off(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return read_off(in, path);
}

} // namespace rtk_test
