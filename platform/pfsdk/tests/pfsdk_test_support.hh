// Shared pieces of the library's tests: a triangle soup read from OFF, a view over it, and a snapshot of a
// mesh's ids and positions.
#pragma once

#include "sdk/pf_base/context.h"
#include "sdk/pf_base/index_mesh_interface.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "test_data.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pfsdk_test {

// Triangles are indices into `points`, counted from 0. When `groups` is not empty it needs an
// entry for every triangle, because SoupView looks it up by triangle index.
struct Soup
{
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> groups; // per triangle; empty means all 0
};

// Reads an OFF file; polygons are split into fans.
inline Soup read_off(const std::string& name)
{
    std::ifstream in(testdata::mesh_path(name));
    // The classic locale keeps the decimal point a dot, whatever global locale the test program
    // runs under.
    in.imbue(std::locale::classic());
    std::stringstream text;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts a comment from each line. Without a '#', find returns npos and substr keeps the
        // whole line. The line end is put back so that numbers on neighbouring lines do not run
        // together.
        const auto hash = line.find('#');
        text << line.substr(0, hash) << '\n';
    }
    text.imbue(std::locale::classic());
    std::string header;
    std::size_t nv = 0, nf = 0, ne = 0;
    // The edge count is part of the header and has to be read past, but nothing here uses it. A
    // file that could not be opened gives no text, so it ends at the header check below.
    text >> header >> nv >> nf >> ne;
    if (header != "OFF")
        throw std::runtime_error("not an OFF file: " + name);
    Soup s;
    s.points.resize(nv);
    for (auto& p : s.points)
        text >> p[0] >> p[1] >> p[2];
    for (std::size_t f = 0; f < nf; ++f) {
        int degree = 0;
        text >> degree;
        // A negative degree would turn into a huge size, so it is raised to 0 first.
        std::vector<int> v(std::size_t(std::max(degree, 0)));
        for (int& i : v)
            text >> i;
        // The fan starts at the first corner: a face 4 0 1 2 3 gives (0, 1, 2) and (0, 2, 3).
        // Faces with fewer than three corners give no triangle.
        for (int k = 1; k + 1 < degree; ++k)
            s.triangles.push_back({v[0], v[std::size_t(k)], v[std::size_t(k) + 1]});
    }
    // A failed read leaves the stream failed, so one check at the end covers the points and the
    // faces.
    if (!text)
        throw std::runtime_error("bad OFF file: " + name);
    return s;
}

// Mean length over the distinct edges of the soup.
inline double mean_edge_length(const Soup& s)
{
    // Each edge is stored with its smaller index first, so a side that two triangles pass in
    // opposite directions counts once.
    std::set<std::pair<int, int>> edges;
    for (const auto& t : s.triangles)
        for (int k = 0; k < 3; ++k)
            edges.insert(std::minmax(t[std::size_t(k)], t[std::size_t(k + 1) % 3]));
    double sum = 0.0;
    for (const auto& [a, b] : edges) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            // The first value is widened to double before the subtraction, so the difference is
            // not rounded to float.
            const double d = double(s.points[std::size_t(a)][std::size_t(k)]) - s.points[std::size_t(b)][std::size_t(k)];
            d2 += d * d;
        }
        sum += std::sqrt(d2);
    }
    // The soup needs at least one triangle, as the sum is divided by the number of edges.
    return sum / double(edges.size());
}

// Lets make_mesh read a Soup through the library's interface without copying it. An index out of
// range throws std::out_of_range from at().
class SoupView : public PFG::INDEX_MESH_INTERFACE
{
public:
    explicit SoupView(const Soup& soup) : m_soup(soup) {}
    int get_format_version() const override { return 1; }
    int get_vertex_count() const override { return int(m_soup.points.size()); }
    void get_vertex(int index, float position[3]) const override
    {
        const auto& p = m_soup.points.at(std::size_t(index));
        position[0] = p[0];
        position[1] = p[1];
        position[2] = p[2];
    }
    int get_triangle_count() const override { return int(m_soup.triangles.size()); }
    int get_triangle_vertex(int triangle, int corner) const override
    {
        return m_soup.triangles.at(std::size_t(triangle)).at(std::size_t(corner));
    }
    int get_triangle_group(int triangle) const override
    {
        return m_soup.groups.empty() ? 0 : m_soup.groups.at(std::size_t(triangle));
    }

private:
    // Only a reference is held, so the soup must outlive the view.
    const Soup& m_soup;
};

// Everything that names or places an element of a mesh.
struct Snapshot
{
    // The lists run in parallel: triangles[i] and groups[i] belong to triangle_ids[i], and
    // positions[i] to vertex_ids[i].
    std::vector<PFG::TRIANGLE_ID> triangle_ids;
    std::vector<std::array<PFG::VERTEX_ID, 3>> triangles;
    std::vector<int> groups;
    std::vector<PFG::VERTEX_ID> vertex_ids;
    std::vector<std::array<double, 3>> positions;
    // Keeping the maximum ids lets a comparison notice an operation that used up ids even if the
    // elements look the same afterwards.
    PFG::TRIANGLE_ID max_triangle_id = 0;
    PFG::VERTEX_ID max_vertex_id = 0;

    explicit Snapshot(const PFG::MESH& m)
        : triangle_ids(m.get_triangle_ids()), vertex_ids(m.get_vertex_ids()), max_triangle_id(m.get_max_triangle_id()),
          max_vertex_id(m.get_max_vertex_id())
    {
        // The ids come from the mesh itself. Each entry is added first and then filled in place
        // through its pointer.
        for (PFG::TRIANGLE_ID t : triangle_ids) {
            triangles.emplace_back();
            m.get_triangle(t, triangles.back().data());
            groups.emplace_back();
            m.get_triangle_group(t, groups.back());
        }
        for (PFG::VERTEX_ID v : vertex_ids) {
            positions.emplace_back();
            m.get_vertex(v, positions.back().data());
        }
    }
    // Compares member by member and positions exactly, so "unchanged" in the tests means without
    // any tolerance.
    bool operator==(const Snapshot&) const = default;
};

// Remeshes every triangle of `mesh` at `target` as the remesh route does (isotropic, borders kept, group
// borders kept).
inline PFG::OUTCOME remesh_all(PFG::CONTEXT& context, PFG::MESH* mesh, float target,
                               PFG::PROGRESS_MONITOR* monitor = nullptr)
{
    PFG::SELECTION* selection = nullptr;
    PFG::OUTCOME outcome = PFG::MODIFY::create_empty_selection(&context, mesh, selection);
    // The steps depend on each other, so the first failure is returned and the later ones are not
    // run.
    if (outcome.ok())
        outcome = PFG::MODIFY::select_all_triangles(selection);
    if (!outcome.ok())
        return outcome;
    PFG::PFO_REMESH remesh(&context);
    remesh.set_type(3);
    remesh.set_boundary_mode(2);
    remesh.set_face_group_mode(2);
    remesh.set_target_edge_length(target);
    outcome = remesh.set_selection(selection);
    // compute runs only once the selection has been accepted; otherwise the reason for the refusal
    // is returned.
    return outcome.ok() ? remesh.compute(monitor) : outcome;
}

} // namespace pfsdk_test
