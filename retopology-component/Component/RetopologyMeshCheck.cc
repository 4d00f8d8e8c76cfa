/*
 * Walks through the tables of a polygon mesh and stops at the first inconsistency, which it
 * describes in `why`. Faces come first, then edges, per-vertex lists, map channels, normals and
 * vertex data. The order matters: list lengths are compared before the lists are indexed, and the
 * later stages use the face degrees already checked. The mesh is only read, and `why` is left
 * untouched when everything matches.
 */
#include "RetopologyMeshCheck.h"

#include <ZendaSDK/MNMesh.h>

#include <string>

namespace {

// Valid indices run from 0 to n - 1, so an empty table accepts none.
bool Inside(int i, int n) { return i >= 0 && i < n; }

// Returns false so that a check can record its reason and leave in one statement.
bool Fail(std::string& why, const std::string& text)
{
    why = text;
    return false;
}

std::string Str(int i) { return std::to_string(i); }

} // namespace

bool CheckMeshTables(const MNMesh& mesh, std::string& why)
{
    const int nv = mesh.VNum(), ne = mesh.ENum(), nf = mesh.FNum();
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = mesh.f[fi];
        const int deg = face.deg;
        // In 64 bits: a damaged degree near INT_MAX must not overflow the diagonal count.
        const long long diagonals = deg > 3 ? 2LL * (deg - 3) : 0;
        // A face of degree 5 needs 5 corners, 5 edges and 2 * (5 - 3) = 4 diagonal entries; a
        // triangle needs no diagonals. Degrees 0 to 2 pass as long as their lists have that
        // length. The loops below rely on these lengths.
        if (deg < 0 || face.vtx.Count() != deg || face.edg.Count() != deg || face.diag.Count() != diagonals)
            return Fail(why, "face " + Str(fi) + " has lists that do not match its degree " + Str(deg));
        for (int k = 0; k < deg; ++k) {
            if (!Inside(face.vtx[k], nv))
                return Fail(why, "corner " + Str(k) + " of face " + Str(fi) + " names vertex " + Str(face.vtx[k]) +
                                     " outside the " + Str(nv) + " vertices");
            // A side may have no edge, stored as -1, but a corner must always name a vertex.
            if (face.edg[k] != -1 && !Inside(face.edg[k], ne))
                return Fail(why, "side " + Str(k) + " of face " + Str(fi) + " names edge " + Str(face.edg[k]) +
                                     " outside the " + Str(ne) + " edges");
        }
        for (int k = 0; k < diagonals; ++k)
            if (!Inside(face.diag[k], deg))
                return Fail(why, "triangulation of face " + Str(fi) + " names corner " + Str(face.diag[k]));
    }
    for (int ei = 0; ei < ne; ++ei) {
        const MNEdge& edge = mesh.e[ei];
        if (!Inside(edge.v1, nv) || !Inside(edge.v2, nv))
            return Fail(why, "edge " + Str(ei) + " names a vertex outside the " + Str(nv) + " vertices");
        // -1 marks a side of the edge without a face, as on an open border.
        if ((edge.f1 != -1 && !Inside(edge.f1, nf)) || (edge.f2 != -1 && !Inside(edge.f2, nf)))
            return Fail(why, "edge " + Str(ei) + " names a face outside the " + Str(nf) + " faces");
    }
    // Used for both per-vertex tables; `bound` is the size of the table that the entries point
    // into. A table without any lists passes, but a partly filled one does not.
    auto checkLists = [&](const Tab<MNVertList>& lists, int bound, const char* what) {
        if (lists.Count() != 0 && lists.Count() != nv)
            return Fail(why, std::string("the vertex ") + what + " lists do not match the vertices");
        for (int vi = 0; vi < lists.Count(); ++vi)
            for (int x : lists[vi])
                if (!Inside(x, bound))
                    return Fail(why, std::string("the ") + what + " list of vertex " + Str(vi) + " names " + what + " " +
                                         Str(x) + " outside the table");
        return true;
    };
    if (!checkLists(mesh.vedg, ne, "edge") || !checkLists(mesh.vfac, nf, "face"))
        return false;

    // Channels start at -2 because the mesh also has maps with negative numbers. With MNum() equal
    // to 2, the loop visits -2, -1, 0 and 1.
    for (int mp = -2; mp < mesh.MNum(); ++mp) {
        const MNMap* map = mesh.M(mp);
        // Absent and dead maps are skipped, so their counts and arrays are never looked at.
        if (!map || map->GetFlag(MN_DEAD))
            continue;
        const std::string channel = "map channel " + Str(mp);
        // The counts are compared with the allocated sizes before map->f is read, as the loop
        // below runs up to numf.
        if (map->numv < 0 || map->numf < 0 || map->numv > map->VAlloc() || map->numf > map->FAlloc())
            return Fail(why, channel + " has counts beyond its arrays");
        // Equal face counts are also what allows mesh.f[fi] to be read with the map's face index
        // below.
        if (map->numf != nf)
            return Fail(why, channel + " has " + Str(map->numf) + " faces for " + Str(nf) + " faces");
        for (int fi = 0; fi < map->numf; ++fi) {
            const MNMapFace& mf = map->f[fi];
            if (mf.deg != mesh.f[fi].deg || mf.tv.Count() != mf.deg)
                return Fail(why, channel + " face " + Str(fi) + " does not match the degree of its face");
            for (int k = 0; k < mf.deg; ++k)
                if (!Inside(mf.tv[k], map->numv))
                    return Fail(why, channel + " face " + Str(fi) + " names map vertex " + Str(mf.tv[k]) +
                                         " outside the " + Str(map->numv) + " map vertices");
        }
    }

    if (const MNNormalSpec* normals = mesh.GetSpecifiedNormals()) {
        const int nn = normals->GetNumNormals();
        if (normals->ExplicitBits().GetSize() != nn)
            return Fail(why, "the explicit normal bits do not match the normals");
        // A normal table with no faces is accepted; otherwise the loop below pairs each normal
        // face with the mesh face of the same index.
        if (normals->GetNumFaces() != 0 && normals->GetNumFaces() != nf)
            return Fail(why, "the normal faces do not match the faces");
        for (int fi = 0; fi < normals->GetNumFaces(); ++fi) {
            const MNNormalFace& nfc = normals->Face(fi);
            // The ID list must match the degree exactly, whereas the specified bits may be fewer
            // than the corners but not more.
            if (nfc.GetDegree() != mesh.f[fi].deg || nfc.NormalIDs().Count() != nfc.GetDegree() ||
                nfc.SpecifiedBits().GetSize() > nfc.GetDegree())
                return Fail(why, "normal face " + Str(fi) + " does not match the degree of its face");
            // -1 stands for a corner that has no normal assigned.
            for (int id : nfc.NormalIDs())
                if (id != -1 && !Inside(id, nn))
                    return Fail(why, "normal face " + Str(fi) + " names normal " + Str(id) + " outside the " + Str(nn) +
                                         " normals");
        }
    }

    // Channels without data are skipped; one that exists must cover every vertex, even if the mesh
    // has none.
    for (int ch = 0; ch < mesh.VDNum(); ++ch)
        if (const PerData* vd = mesh.GetVD(ch); vd && vd->data.Count() != nv)
            return Fail(why, "vertex data channel " + Str(ch) + " does not hold one value per vertex");
    return true;
}
