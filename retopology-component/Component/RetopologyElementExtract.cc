/*
 * Copies a chosen set of faces from one source mesh into a compact mesh of its own, together with
 * the vertices, vertex data, map channels and specified normals those faces use. Vertices, map
 * vertices and normals go through the same steps: mark the used entries, rank them in source
 * order, copy them by rank and rewrite the face indices through the map. The maps are members that
 * outlive a call and must hold -1 everywhere between uses, so each step ends by clearing just the
 * entries it touched. Because the maps are shared, two Extract calls on one extractor must not
 * overlap.
 */
#include "RetopologyElementExtract.h"

#include <ZendaSDK/MNMesh.h>

#include <algorithm>

namespace {

bool ValidIndex(int i, int n) { return i >= 0 && i < n; }

// Gives every marked source index (entries set to 0 in `map`) its rank among the marked ones; `used` lists
// them. Returns the count.
int Renumber(std::vector<int>& used, std::vector<int>& map)
{
    // Sorting keeps the source order and turns the list into the reverse map: used {7, 2, 5}
    // becomes {2, 5, 7}, with map[2] = 0, map[5] = 1 and map[7] = 2.
    std::sort(used.begin(), used.end());
    for (std::size_t i = 0; i < used.size(); ++i)
        map[static_cast<std::size_t>(used[i])] = static_cast<int>(i);
    return static_cast<int>(used.size());
}

void ClearMarks(const std::vector<int>& used, std::vector<int>& map)
{
    for (int i : used)
        map[static_cast<std::size_t>(i)] = -1;
}

} // namespace

// Channels start at -2, so channel mp uses slot mp + 2. The slots stay empty until Extract first
// meets a live channel.
RetopologyElementExtractor::RetopologyElementExtractor(const MNMesh& source)
    : mSource(source), mVertexMap(static_cast<std::size_t>(source.VNum()), -1),
      mMapVertexMap(static_cast<std::size_t>(source.MNum() + 2))
{
}

void RetopologyElementExtractor::Extract(const std::vector<int>& faceList, DWORD markFlag, MNMesh& out)
{
    const MNMesh& src = mSource;
    const int nv = src.VNum(), nf = src.FNum();
    out.ClearAndFree();

    std::vector<int> faces;
    faces.reserve(faceList.size());
    std::vector<int> verts;
    for (int fi : faceList) {
        if (!ValidIndex(fi, nf))
            continue;
        const MNFace& face = src.f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        const int corners = std::min(face.deg, face.vtx.Count());
        // All corners are checked before one is marked, so a rejected face leaves no stray
        // vertices in the output.
        bool ok = true;
        for (int k = 0; k < corners && ok; ++k)
            ok = ValidIndex(face.vtx[k], nv);
        if (!ok)
            continue;
        faces.push_back(fi);
        for (int k = 0; k < corners; ++k) {
            int& slot = mVertexMap[static_cast<std::size_t>(face.vtx[k])];
            // A vertex shared by several faces is collected once; the 0 is only a mark until
            // Renumber writes the rank.
            if (slot == -1) {
                slot = 0;
                verts.push_back(face.vtx[k]);
            }
        }
    }
    // Output faces follow source order whatever the order of faceList: {9, 3, 4} gives 3, 4, 9.
    std::sort(faces.begin(), faces.end());
    const int nnv = Renumber(verts, mVertexMap);

    out.v.SetCount(nnv);
    for (int i = 0; i < nnv; ++i)
        out.v[i] = src.v[verts[static_cast<std::size_t>(i)]];
    for (int ch = 0; ch < src.VDNum(); ++ch) {
        const PerData* in = src.GetVD(ch);
        if (!in)
            continue;
        out.setVDataSupport(ch, true);
        PerData* vd = out.GetVD(ch);
        vd->type = in->type;
        vd->data.SetCount(nnv);
        for (int i = 0; i < nnv; ++i) {
            const int from = verts[static_cast<std::size_t>(i)];
            // Vertices past the end of a short data array get 0.
            vd->data[i] = from < in->data.Count() ? in->data[from] : 0.0f;
        }
    }

    const int nnf = static_cast<int>(faces.size());
    out.f.SetCount(nnf);
    for (int i = 0; i < nnf; ++i) {
        MNFace face = src.f[faces[static_cast<std::size_t>(i)]];
        face.SetFlag(markFlag);
        // Entries beyond the checked corners may name unmarked vertices, which the map turns into
        // -1.
        for (int k = 0; k < face.vtx.Count(); ++k)
            face.vtx[k] = ValidIndex(face.vtx[k], nv) ? mVertexMap[static_cast<std::size_t>(face.vtx[k])] : -1;
        // Source edge indices mean nothing in the new mesh, which has no edges at this point.
        for (int k = 0; k < face.edg.Count(); ++k)
            face.edg[k] = -1;
        out.f[i] = std::move(face);
    }
    ClearMarks(verts, mVertexMap);

    out.SetMapNum(src.MNum());
    for (int mp = -2; mp < src.MNum(); ++mp) {
        const MNMap* in = src.M(mp);
        MNMap* outMap = out.M(mp);
        if (!in || !outMap)
            continue;
        // Copied before the dead test, so a dead channel is dead in the output too.
        outMap->flags = in->flags;
        if (in->GetFlag(MN_DEAD) || !in->f)
            continue;
        const int have = std::min(in->numf, in->FAlloc());
        const int mv = in->v ? std::min(in->numv, in->VAlloc()) : 0;
        std::vector<int>& tmap = mMapVertexMap[static_cast<std::size_t>(mp + 2)];
        // Filled in full only when the channel's vertex count differs from the map's size;
        // otherwise the -1 entries left by ClearMarks are reused.
        if (tmap.size() != static_cast<std::size_t>(mv))
            tmap.assign(static_cast<std::size_t>(mv), -1);
        std::vector<int> used;
        for (int fi : faces) {
            if (fi >= have)
                continue;
            const MNMapFace& mf = in->f[fi];
            for (int k = 0; k < std::min(mf.deg, mf.tv.Count()); ++k)
                if (ValidIndex(mf.tv[k], mv) && tmap[static_cast<std::size_t>(mf.tv[k])] == -1) {
                    tmap[static_cast<std::size_t>(mf.tv[k])] = 0;
                    used.push_back(mf.tv[k]);
                }
        }
        const int count = Renumber(used, tmap);
        outMap->setNumVerts(count);
        for (int t = 0; t < count; ++t)
            outMap->v[t] = in->v[used[static_cast<std::size_t>(t)]];
        // One map face per output face, so index i means the same face in both tables, even where
        // the channel has no source face to copy.
        outMap->setNumFaces(nnf);
        for (int i = 0; i < nnf; ++i) {
            const int fi = faces[static_cast<std::size_t>(i)];
            if (fi >= have)
                continue;
            MNMapFace mf = in->f[fi];
            for (int k = 0; k < mf.tv.Count(); ++k)
                mf.tv[k] = ValidIndex(mf.tv[k], mv) ? tmap[static_cast<std::size_t>(mf.tv[k])] : -1;
            outMap->f[i] = mf;
        }
        ClearMarks(used, tmap);
    }

    if (const MNNormalSpec* in = src.GetSpecifiedNormals()) {
        out.SpecifyNormals();
        MNNormalSpec& normals = *out.GetSpecifiedNormals();
        const int nn = in->GetNumNormals();
        if (mNormalMap.size() != static_cast<std::size_t>(nn))
            mNormalMap.assign(static_cast<std::size_t>(nn), -1);
        std::vector<int> used;
        for (int fi : faces)
            if (fi < in->GetNumFaces())
                for (int id : in->Face(fi).NormalIDs())
                    if (ValidIndex(id, nn) && mNormalMap[static_cast<std::size_t>(id)] == -1) {
                        mNormalMap[static_cast<std::size_t>(id)] = 0;
                        used.push_back(id);
                    }
        const int count = Renumber(used, mNormalMap);
        normals.SetNumNormals(count);
        for (int t = 0; t < count; ++t) {
            normals.Normal(t) = in->Normal(used[static_cast<std::size_t>(t)]);
            normals.SetNormalExplicit(t, in->GetNormalExplicit(used[static_cast<std::size_t>(t)]));
        }
        normals.SetNumFaces(nnf);
        for (int i = 0; i < nnf; ++i) {
            const int fi = faces[static_cast<std::size_t>(i)];
            if (fi >= in->GetNumFaces())
                continue;
            MNNormalFace nfc = in->Face(fi);
            for (int& id : nfc.NormalIDs())
                id = ValidIndex(id, nn) ? mNormalMap[static_cast<std::size_t>(id)] : -1;
            normals.Face(i) = nfc;
        }
        normals.SetFlag(in->GetFlags());
        ClearMarks(used, mNormalMap);
    }

    // Taken over from the source as it is, even if the chosen faces are all triangles.
    out.SetFlag(MN_MESH_NONTRI, src.GetFlag(MN_MESH_NONTRI));
    // Comes last, once faces, maps and normals are in place, and only when the source itself was
    // filled in; otherwise the edge indices stay -1.
    if (src.GetFlag(MN_MESH_FILLED_IN)) {
        out.FillInMesh();
        if (src.GetFlag(MN_MESH_VERTS_ORDERED))
            out.OrderVerts();
    }
}
