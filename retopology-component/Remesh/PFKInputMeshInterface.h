// PFKInputMeshInterface: shows an element's polygon mesh to the mesh-repair library as the triangles of its
// faces (the triangulation RemeshInterface keeps), without copying geometry, each triangle carrying the face
// group it belongs to: the regions that the constrained edges and the open edges cut the mesh into.
//
// The triangle lists and the mesh are the caller's; they must outlive the view and not change while the
// library reads it. Triangle look-ups are checked (Tab out-of-range exception); get_vertex relies on the
// library asking only below get_vertex_count.
#pragma once

#include "sdk/pf_base/index_mesh_interface.h"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Tab.h"

class PFKInputMeshInterface : public PFG::INDEX_MESH_INTERFACE {
public:
    // Starts with one group per region bounded by open edges alone.
    PFKInputMeshInterface(const Tab<int>* triangleFaces, const Tab<int>* triangleCorners, const MNMesh* mesh);
    ~PFKInputMeshInterface() override;

    int get_format_version() const override { return 1; }
    int get_vertex_count() const override;
    void get_vertex(int index, float position[3]) const override;
    int get_triangle_count() const override;
    int get_triangle_vertex(int triangle, int corner) const override;
    int get_triangle_group(int triangle) const override;

    // Rebuilds the face groups: the edges of the `count` arrays (arrays[i] with lengths[i] entries; invalid
    // indices are skipped) bound groups together with the open edges.
    void SetConstrainedEdges(const int* const* arrays, const int* lengths, int count);

    const Tab<int>& GetFaceGroups() const { return faceGroups; }

private:
    const Tab<int>* triangleFaces;
    const Tab<int>* triangleCorners;
    Tab<int> faceGroups;
    const MNMesh* mesh;
};
