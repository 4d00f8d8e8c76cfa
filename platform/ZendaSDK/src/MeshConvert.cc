// Conversions between MNMesh and the triangle Mesh.
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"

#include <algorithm>

namespace {

// Turns a polygon mesh into triangles and appends a triangle mesh to a polygon mesh, carrying
// selection, hiding, smoothing, materials, maps and specified normals across. OutToTri cuts the
// faces once, into triples of corner positions, and reuses them for geometry, maps and normals so
// that the three stay in step. AddTri goes the other way by filling a temporary MNMesh and
// appending it at the end. Maps with fewer faces than the mesh are left out in both directions.
bool usableMap(const MNMap* m, int faces)
{
    return m && !m->GetFlag(MN_DEAD) && m->f && std::min(m->numf, m->FAlloc()) >= faces;
}

} // namespace

void MNMesh::OutToTri(Mesh& tri) const
{
    tri = Mesh();
    const int nv = v.Count(), nf = f.Count();
    tri.setNumVerts(nv);
    // Dead vertices are copied too, so vertex numbers stay the same and face corners need no
    // remapping.
    for (int i = 0; i < nv; ++i) {
        tri.verts[i] = v[i].p;
        if (v[i].GetFlag(MN_SEL))
            tri.vertSel.Set(i);
    }
    // Triangles of every live face whose corners are all valid.
    std::vector<int> start(static_cast<std::size_t>(nf) + 1, 0);
    // A triple holds positions within the face, not vertex numbers, so it can index the face's
    // vertices, its map corners and its normals alike.
    std::vector<Tab<int>> tris(static_cast<std::size_t>(nf));
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = f[fi];
        bool ok = !face.GetFlag(MN_DEAD);
        int d = std::min(face.deg, face.vtx.Count());
        for (int k = 0; k < d && ok; ++k)
            ok = face.vtx[k] >= 0 && face.vtx[k] < nv;
        // A skipped face keeps an empty list, so it adds nothing to the start table and the later
        // loops pass over it.
        if (ok)
            face.GetTriangles(tris[static_cast<std::size_t>(fi)]);
        // Running total: a quad followed by a triangle gives 0, 2, 3, so face 1 begins at triangle
        // 2 and the last entry is the triangle count.
        start[static_cast<std::size_t>(fi) + 1] = start[static_cast<std::size_t>(fi)] + tris[static_cast<std::size_t>(fi)].Count() / 3;
    }
    const int nt = start[static_cast<std::size_t>(nf)];
    tri.setNumFaces(nt);
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = f[fi];
        const Tab<int>& t = tris[static_cast<std::size_t>(fi)];
        int d = std::min(face.deg, face.vtx.Count());
        for (int j = 0; j * 3 + 2 < t.Count(); ++j) {
            Face& out = tri.faces[start[static_cast<std::size_t>(fi)] + j];
            for (int k = 0; k < 3; ++k)
                out.v[k] = static_cast<DWORD>(face.vtx[t[3 * j + k]]);
            out.smGroup = face.smGroup;
            out.setMatID(face.material);
            // An edge is visible when it joins neighbouring corners of the polygon. If a quad is
            // cut as 0 1 2 and 0 2 3, edge 2 to 0 fails because (2 + 1) % 4 is 3, so the diagonal
            // is hidden, while 3 to 0 passes through the wrap.
            for (int k = 0; k < 3; ++k)
                out.setEdgeVis(k, t[3 * j + (k + 1) % 3] == (t[3 * j + k] + 1) % d);
            out.SetHide(face.GetFlag(MN_HIDDEN));
            if (face.GetFlag(MN_SEL))
                tri.faceSel.Set(start[static_cast<std::size_t>(fi)] + j);
        }
    }
    tri.setNumMaps(MNum(), false);
    for (int mp = -2; mp < MNum(); ++mp) {
        const MNMap* m = M(mp);
        if (!usableMap(m, nf))
            continue;
        MeshMap& out = tri.Map(mp);
        out.SetFlag(MESHMAP_USED);
        // The smaller of the declared and allocated counts bounds the copy; a map without a vertex
        // array gets none.
        int mv = m->v ? std::min(m->numv, m->VAlloc()) : 0;
        out.setNumVerts(mv);
        for (int i = 0; i < mv; ++i)
            out.tv[i] = m->v[i];
        out.setNumFaces(nt);
        for (int fi = 0; fi < nf; ++fi) {
            const Tab<int>& t = tris[static_cast<std::size_t>(fi)];
            const MNMapFace& mf = m->f[fi];
            for (int j = 0; j * 3 + 2 < t.Count(); ++j)
                for (int k = 0; k < 3; ++k) {
                    int c = t[3 * j + k];
                    // A corner the map face does not cover falls back to map vertex 0.
                    out.tf[start[static_cast<std::size_t>(fi)] + j].t[k] =
                        c < mf.tv.Count() ? static_cast<DWORD>(mf.tv[c]) : 0;
                }
        }
    }
    if (mNormals) {
        tri.SpecifyNormals();
        MeshNormalSpec& ns = *tri.GetSpecifiedNormals();
        ns.SetNumNormals(mNormals->GetNumNormals());
        for (int i = 0; i < mNormals->GetNumNormals(); ++i) {
            ns.Normal(i) = mNormals->Normal(i);
            ns.SetNormalExplicit(i, mNormals->GetNormalExplicit(i));
        }
        ns.SetNumFaces(nt);
        for (int fi = 0; fi < nf && fi < mNormals->GetNumFaces(); ++fi) {
            const Tab<int>& t = tris[static_cast<std::size_t>(fi)];
            const MNNormalFace& nfc = mNormals->Face(fi);
            for (int j = 0; j * 3 + 2 < t.Count(); ++j) {
                MeshNormalFace& out = ns.Face(start[static_cast<std::size_t>(fi)] + j);
                for (int k = 0; k < 3; ++k) {
                    int c = t[3 * j + k];
                    // -1 marks a corner for which the face has no normal id.
                    out.SetNormalID(k, c < nfc.NormalIDs().Count() ? nfc.GetNormalID(c) : -1);
                    out.SetSpecified(k, nfc.GetSpecified(c));
                }
            }
        }
        ns.SetFlag(mNormals->GetFlags());
    }
}

void MNMesh::AddTri(const Mesh& tri)
{
    // The triangle mesh as a polygon mesh of triangles, then appended.
    MNMesh add;
    const int nv = tri.getNumVerts(), nf = tri.getNumFaces();
    add.v.SetCount(nv);
    for (int i = 0; i < nv; ++i) {
        add.v[i].p = tri.verts[i];
        if (i < tri.vertSel.GetSize() && tri.vertSel[i])
            add.v[i].SetFlag(MN_SEL);
    }
    add.f.SetCount(nf);
    for (int i = 0; i < nf; ++i) {
        const Face& in = tri.faces[i];
        int vv[3] = {static_cast<int>(in.v[0]), static_cast<int>(in.v[1]), static_cast<int>(in.v[2])};
        MNFace& out = add.f[i];
        out.MakePoly(3, vv);
        out.smGroup = in.smGroup;
        out.material = in.getMatID();
        if (i < tri.faceSel.GetSize() && tri.faceSel[i])
            out.SetFlag(MN_SEL);
        if (in.Hidden())
            out.SetFlag(MN_HIDDEN);
        // One flag bit per edge: hidden edge k sets MN_FACE_EDGE_INVIS shifted left by k.
        for (int k = 0; k < 3; ++k)
            if (!in.getEdgeVis(k))
                out.SetFlag(DWORD(MN_FACE_EDGE_INVIS) << k);
    }
    add.SetMapNum(tri.getNumMaps());
    for (int mp = -2; mp < tri.getNumMaps(); ++mp) {
        const MeshMap& in = tri.Map(mp);
        if (!in.IsUsed() || !in.tf || std::min(in.fnum, in.FAlloc()) < nf)
            continue;
        MNMap* out = add.M(mp);
        // OutToTri and WriteObjFile pass over a map flagged dead, so a filled one must lose the
        // flag.
        out->ClearFlag(MN_DEAD);
        int mv = in.tv ? std::min(in.vnum, in.VAlloc()) : 0;
        out->setNumVerts(mv);
        for (int i = 0; i < mv; ++i)
            out->v[i] = in.tv[i];
        out->setNumFaces(nf);
        for (int i = 0; i < nf; ++i) {
            int t[3] = {static_cast<int>(in.tf[i].t[0]), static_cast<int>(in.tf[i].t[1]), static_cast<int>(in.tf[i].t[2])};
            out->f[i].MakePoly(3, t);
        }
    }
    if (const MeshNormalSpec* in = tri.GetSpecifiedNormals()) {
        add.SpecifyNormals();
        MNNormalSpec& ns = *add.GetSpecifiedNormals();
        ns.SetNumNormals(in->GetNumNormals());
        for (int i = 0; i < in->GetNumNormals(); ++i) {
            ns.Normal(i) = in->Normal(i);
            ns.SetNormalExplicit(i, in->GetNormalExplicit(i));
        }
        ns.SetNumFaces(nf);
        for (int i = 0; i < nf && i < in->GetNumFaces(); ++i) {
            MNNormalFace& out = ns.Face(i);
            out.SetDegree(3);
            for (int k = 0; k < 3; ++k) {
                out.SetNormalID(k, in->Face(i).GetNormalID(k));
                out.SetSpecified(k, in->Face(i).GetSpecified(k));
            }
        }
        // Triangles beyond the source's normal faces still get three corners, to match the degree
        // of their mesh face.
        for (int i = in->GetNumFaces(); i < nf; ++i)
            ns.Face(i).SetDegree(3);
        ns.SetFlag(in->GetFlags());
    }
    // Appending keeps this mesh's flags and edges only when both sides have them; a fresh mesh of
    // triangles has none.
    DWORD keepFlags = GetFlags();
    *this += add;
    // Triangles neither make a mesh non-triangular nor stop its existing polygons from being so,
    // hence the value read before the append is put back: a mesh with quads keeps the flag set.
    SetFlag(MN_MESH_NONTRI, (keepFlags & MN_MESH_NONTRI) != 0);
}
