// Mesh edits: deleting flagged faces and sets of vertices. Map faces, normal faces and selections follow
// every deletion; map vertices and normals stay where they are.
#include "ZendaSDK/Mesh.h"

#include <algorithm>
#include <vector>

// Removes faces and vertices by sliding the survivors down in place and cutting the arrays to the
// new length. The two edits that follow decide what goes and pass a list of marks to deleteFaces,
// which needs an entry for each mesh face and moves selection, map faces and normal faces by the
// same marks. DeleteVertSet must remove faces before renumbering, since a deleted vertex has no
// new number.
void Mesh::deleteFaces(const std::vector<char>& kill)
{
    const int nf = faces.Count();
    int w = 0;
    for (int i = 0; i < nf; ++i) {
        if (kill[i])
            continue;
        faces[w] = faces[i];
        if (i < faceSel.GetSize() && w < faceSel.GetSize())
            faceSel.Set(w, faceSel[i]);
        ++w;
    }
    const int kept = w;
    faces.SetCount(kept);
    faceSel.SetSize(kept, true);
    for (int mp = -2; mp < getNumMaps(); ++mp) {
        MeshMap& m = Map(mp);
        if (!m.tf)
            continue;
        // Map faces beyond the mesh's keep their place after the rest.
        const int have = std::min(m.fnum, m.FAlloc());
        int mw = 0;
        // Testing i >= nf first keeps the index inside kill.
        for (int i = 0; i < have; ++i)
            if (i >= nf || !kill[i])
                m.tf[mw++] = m.tf[i];
        m.setNumFaces(mw, true);
    }
    if (mNormals) {
        Tab<MeshNormalFace>& nfaces = mNormals->Faces();
        int nw = 0;
        for (int i = 0; i < nfaces.Count(); ++i)
            if (i >= nf || !kill[i])
                nfaces[nw++] = nfaces[i];
        nfaces.SetCount(nw);
        // These flags describe normals built from a face set that has now changed.
        mNormals->ClearFlag(MESH_NORMAL_NORMALS_BUILT | MESH_NORMAL_NORMALS_COMPUTED);
    }
}

void Mesh::DeleteFlaggedFaces()
{
    const int nf = faces.Count();
    std::vector<char> kill(static_cast<std::size_t>(nf), 0);
    bool any = false;
    for (int i = 0; i < nf; ++i)
        if (faces[i].flags & FACE_WORK)
            kill[i] = 1, any = true;
    if (any)
        deleteFaces(kill);
}

void Mesh::DeleteVertSet(const BitArray& set)
{
    const int nv = verts.Count(), nf = faces.Count();
    // New number of each vertex, or -1 if deleted: removing vertex 1 of 4 gives 0, -1, 1, 2, so
    // face 0 2 3 becomes 0 1 2.
    std::vector<int> vmap(static_cast<std::size_t>(nv), -1);
    int w = 0;
    // Vertices past the end of the set are kept.
    for (int i = 0; i < nv; ++i)
        if (i >= set.GetSize() || !set[i])
            vmap[i] = w++;
    if (w == nv)
        return;
    // Faces using a deleted vertex go first, then the vertices.
    std::vector<char> kill(static_cast<std::size_t>(nf), 0);
    bool any = false;
    for (int i = 0; i < nf; ++i)
        for (int k = 0; k < 3; ++k) {
            DWORD x = faces[i].v[k];
            if (x < static_cast<DWORD>(nv) && vmap[x] < 0)
                kill[i] = 1, any = true;
        }
    if (any)
        deleteFaces(kill);
    for (Face& fc : faces)
        for (DWORD& x : fc.v)
            if (x < static_cast<DWORD>(nv))
                x = static_cast<DWORD>(vmap[x]);
    for (int i = 0; i < nv; ++i)
        if (vmap[i] >= 0) {
            // vmap[i] never exceeds i, so no vertex still waiting to move is overwritten.
            verts[vmap[i]] = verts[i];
            if (i < vertSel.GetSize() && vmap[i] < vertSel.GetSize())
                vertSel.Set(vmap[i], vertSel[i]);
        }
    verts.SetCount(w);
    vertSel.SetSize(w, true);
    InvalidateTopologyCache();
}
