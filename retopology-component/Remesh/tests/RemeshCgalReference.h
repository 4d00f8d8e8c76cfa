// fandisk read both as a host mesh and as CGAL's surface mesh, with its patches (connected components
// bounded by CGAL's sharp edges at 30 degrees) as smoothing groups and materials: the reference of the
// remesh layer's real-mesh tests.
#pragma once

#include "RemeshFixtures.h"

#include "cgal_ref.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace remesh_reference {

using SurfaceMesh = cgal_ref::Surface;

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
    ASSERT_TRUE(sm.read_off(path));
    ASSERT_EQ(int(sm.number_of_faces()), mesh.FNum());
    ASSERT_EQ(int(sm.number_of_vertices()), mesh.VNum());
}

// The host mesh's edge between the ends of a CGAL edge (its halfedge runs from vertex 1 to vertex 0).
inline int MeshEdge(const MNMesh& mesh, const cgal_ref::Edge& e)
{
    const int a = int(e.vertices[1]), b = int(e.vertices[0]);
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
    const SurfaceMesh::SharpComponents patches = r.sm.sharp_components(30.0);
    r.numPatches = int(patches.count);
    for (std::size_t patch : patches.component)
        r.patch.push_back(int(patch));
    const std::vector<cgal_ref::Edge> edges = r.sm.edges();
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (patches.sharp[e])
            r.sharpEdges.insert(MeshEdge(r.mesh, edges[e]));
    for (int j = 0; j < r.mesh.FNum(); ++j) {
        r.mesh.f[j].smGroup = 1u << r.patch[j];
        r.mesh.f[j].material = MtlID(r.patch[j] % 3);
    }
    return r;
}

} // namespace remesh_reference
