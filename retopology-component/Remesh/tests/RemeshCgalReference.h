// fandisk read both as a host mesh and as CGAL's surface mesh, with its patches (connected components
// bounded by CGAL's sharp edges at 30 degrees) as smoothing groups and materials: the reference of the
// remesh layer's real-mesh tests.
#pragma once

#include "RemeshFixtures.h"

#include "test_data.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Surface_mesh.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace remesh_reference {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;


struct Reference {
    MNMesh mesh;
    SurfaceMesh sm;
    std::vector<int> patch;              // per face
    std::set<int> sharpEdges;            // MNMesh edge indices
    int numPatches = 0;
};

// Reads the mesh both ways and checks that faces and vertices correspond by index.
inline void LoadBoth(const std::string& name, MNMesh& mesh, SurfaceMesh& sm)
{
    const std::string path = testdata::mesh_path(name).string();
    mesh = remesh_fixtures::load(path);
    std::ifstream in(path);
    ASSERT_TRUE(CGAL::IO::read_OFF(in, sm));
    ASSERT_EQ(int(sm.number_of_faces()), mesh.FNum());
    ASSERT_EQ(int(sm.number_of_vertices()), mesh.VNum());
}

inline int MeshEdge(const MNMesh& mesh, const SurfaceMesh& sm, SurfaceMesh::Edge_index e)
{
    const int a = int(sm.source(sm.halfedge(e))), b = int(sm.target(sm.halfedge(e)));
    for (int l = 0; l < mesh.vedg[a].Count(); ++l) {
        const MNEdge& edge = mesh.e[mesh.vedg[a][l]];
        if (edge.OtherVert(a) == b)
            return mesh.vedg[a][l];
    }
    return -1;
}

inline Reference Fandisk()
{
    Reference r;
    LoadBoth("fandisk", r.mesh, r.sm);
    auto sharp = r.sm.add_property_map<SurfaceMesh::Edge_index, bool>("e:sharp", false).first;
    PMP::detect_sharp_edges(r.sm, 30.0, sharp);
    auto patch = r.sm.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:patch", 0).first;
    r.numPatches = int(PMP::connected_components(r.sm, patch, CGAL::parameters::edge_is_constrained_map(sharp)));
    for (auto f : r.sm.faces())
        r.patch.push_back(int(patch[f]));
    for (auto e : r.sm.edges())
        if (sharp[e])
            r.sharpEdges.insert(MeshEdge(r.mesh, r.sm, e));
    for (int j = 0; j < r.mesh.FNum(); ++j) {
        r.mesh.f[j].smGroup = 1u << r.patch[j];
        r.mesh.f[j].material = MtlID(r.patch[j] % 3);
    }
    return r;
}

} // namespace remesh_reference
