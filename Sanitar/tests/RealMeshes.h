// The meshes of the test data as polygon soups read by CGAL and as the host's polygon mesh built from the
// same arrays, for the validator's tests against CGAL (through the shared reference library).
#pragma once

#include "testing/test_data.hh"

#include <ZendaSDK/MNMesh.h>

#include "cgal_ref.hh"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace realmesh {
using Point = cgal_ref::Point;
using Soup = std::vector<cgal_ref::Polygon>;

struct SoupMesh {
    std::string name;
    std::vector<Point> points;
    Soup polygons;
};

// One mesh of the test data by file name; throws when it cannot be read.
inline SoupMesh ReadSoup(const std::string& name)
{
    SoupMesh s;
    s.name = name;
    if (!cgal_ref::read_polygon_soup(testdata::mesh_path(name), s.points, s.polygons) || s.points.empty())
        throw std::runtime_error("cannot read test mesh " + name);
    return s;
}

// Every readable .off and .ply mesh of the test data, by file name.
inline std::vector<SoupMesh> AllMeshes()
{
    std::vector<SoupMesh> out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(testdata::data_dir() / "meshes"))
        if (entry.path().extension() == ".off" || entry.path().extension() == ".ply")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        SoupMesh s;
        s.name = f.filename().string();
        if (cgal_ref::read_polygon_soup(f, s.points, s.polygons) && !s.points.empty())
            out.push_back(std::move(s));
    }
    return out;
}

// The soup as a filled-in MNMesh with the same vertex and face order (positions rounded to float).
inline MNMesh ToMNMesh(const SoupMesh& s)
{
    MNMesh m;
    m.setNumVerts(static_cast<int>(s.points.size()));
    for (int i = 0; i < m.VNum(); ++i) {
        const Point& p = s.points[static_cast<std::size_t>(i)];
        m.P(i) = Point3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    m.setNumFaces(static_cast<int>(s.polygons.size()));
    std::vector<int> vv;
    for (int i = 0; i < m.FNum(); ++i) {
        const auto& poly = s.polygons[static_cast<std::size_t>(i)];
        vv.assign(poly.begin(), poly.end());
        m.F(i)->MakePoly(static_cast<int>(vv.size()), vv.data());
    }
    m.FillInMesh();
    return m;
}

// The live faces of a polygon mesh as a soup over the live vertices (renumbered in order), positions as
// stored; faceOf receives the mesh face of each polygon.
inline void LiveSoup(const MNMesh& m, std::vector<Point>& points, Soup& polygons, std::vector<int>* faceOf = nullptr)
{
    std::vector<std::size_t> index(static_cast<std::size_t>(m.VNum()), 0);
    points.clear();
    polygons.clear();
    for (int v = 0; v < m.VNum(); ++v)
        if (!m.v[v].GetFlag(MN_DEAD)) {
            index[static_cast<std::size_t>(v)] = points.size();
            points.push_back({m.P(v).x, m.P(v).y, m.P(v).z});
        }
    for (int f = 0; f < m.FNum(); ++f) {
        if (m.f[f].GetFlag(MN_DEAD))
            continue;
        std::vector<std::size_t> poly;
        for (int k = 0; k < m.f[f].deg; ++k)
            poly.push_back(index[static_cast<std::size_t>(m.f[f].vtx[k])]);
        polygons.push_back(std::move(poly));
        if (faceOf)
            faceOf->push_back(f);
    }
}
} // namespace realmesh
