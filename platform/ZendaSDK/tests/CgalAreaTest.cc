// Face triangulations against CGAL's triangulate_face: the triangles of every face cover its area.
#include "MeshFixtures.h"
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;

// CGAL's triangulation of one face, as a mesh of its own, summed.
double cgalArea(const MNMesh& m, int fi)
{
    SM sm;
    std::vector<SM::Vertex_index> vs;
    const MNFace& face = m.f[fi];
    for (int k = 0; k < face.deg; ++k) {
        Point3 p = m.P(face.vtx[k]);
        vs.push_back(sm.add_vertex(K::Point_3(p.x, p.y, p.z)));
    }
    auto f = sm.add_face(vs);
    if (f == SM::null_face())
        return -1;
    CGAL::Polygon_mesh_processing::triangulate_faces(sm);
    double area = 0;
    for (auto fh : sm.faces()) {
        std::vector<K::Point_3> p;
        for (auto v : CGAL::vertices_around_face(sm.halfedge(fh), sm))
            p.push_back(sm.point(v));
        area += std::sqrt(CGAL::to_double(CGAL::squared_area(p[0], p[1], p[2])));
    }
    return area;
}

void compareAll(const MNMesh& m, const char* name)
{
    int compared = 0;
    for (int fi = 0; fi < m.FNum(); ++fi) {
        if (m.f[fi].deg < 4)
            continue;
        double theirs = cgalArea(m, fi);
        if (theirs < 0)
            continue;
        double ours = fixtures::triangulatedArea(m, fi);
        EXPECT_NEAR(ours, theirs, 1e-6 * std::max(theirs, 1e-12) + 1e-9) << name << " face " << fi;
        EXPECT_NEAR(m.GetFaceNormal(fi).Length(), 2 * ours, 1e-5 * std::max(ours, 1e-12)) << name << " face " << fi;
        ++compared;
    }
    EXPECT_GT(compared, 0) << name;
}

TEST(CgalArea, RealPolygonMeshesMatchTriangulateFace)
{
    for (const char* name : {"mpi", "double-torus-example", "corner_poly", "cube_poly"}) {
        MNMesh m;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), m)) << name;
        compareAll(m, name);
    }
}

TEST(CgalArea, NonConvexFixturesMatchTriangulateFace)
{
    MNMesh m;
    // An L, a comb and a star, each tilted out of the coordinate planes.
    auto add = [&](std::vector<std::pair<float, float>> outline) {
        std::vector<int> vv;
        for (auto [x, y] : outline)
            vv.push_back(m.NewVert(Point3(x, y * 0.8f + x * 0.1f, y * 0.6f)));
        m.NewFace(static_cast<int>(vv.size()), vv.data());
    };
    add({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    add({{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    std::vector<std::pair<float, float>> star;
    for (int k = 0; k < 10; ++k) {
        float r = k % 2 ? 0.4f : 1.0f, a = float(k) * 0.6283185f;
        star.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    add(star);
    m.InvalidateGeomCache();
    compareAll(m, "fixtures");
}

} // namespace
