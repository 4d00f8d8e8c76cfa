// MNMesh topology services: edges and per-vertex lists, ordered fans, dead-element collapse, triangulation
// and face normals.
#include "ZendaSDK/MNMesh.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

bool validIndex(int i, int n) { return i >= 0 && i < n; }

// Corner count that can be read safely.
int corners(const MNFace& face) { return std::min({face.deg, face.vtx.Count()}); }

} // namespace

// ---- edges and per-vertex lists ---------------------------------------------------------------------------

void MNMesh::FillInMesh()
{
    const int nv = v.Count();
    e.ZeroCount();
    vedg.ZeroCount();
    vfac.ZeroCount();
    vedg.SetCount(nv);
    vfac.SetCount(nv);
    // A closed manifold mesh has half as many edges as corners: room for that up front, so the edge array
    // is not copied while it grows.
    {
        std::size_t cornerCount = 0;
        for (const MNFace& face : f)
            cornerCount += static_cast<std::size_t>(std::max(0, corners(face)));
        e.Resize(static_cast<int>(std::min<std::size_t>(cornerCount / 2 + 16, 0x7fffffff)));
    }
    bool nontri = false;
    for (int fi = 0; fi < f.Count(); ++fi) {
        MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        int d = corners(face);
        if (face.edg.Count() != face.vtx.Count())
            face.edg.SetCount(face.vtx.Count());
        if (d != 3)
            nontri = true;
        bool ok = d >= 1;
        for (int k = 0; k < d; ++k)
            ok = ok && validIndex(face.vtx[k], nv);
        if (!ok) {
            for (int k = 0; k < face.edg.Count(); ++k)
                face.edg[k] = -1;
            continue;
        }
        for (int k = 0; k < d; ++k) {
            int a = face.vtx[k], b = face.vtx[(k + 1) % d];
            // An edge b -> a with a free second side takes this face; anything else gets a new edge.
            int found = -1;
            MNVertList& around = vedg[b];
            for (int x : around) {
                const MNEdge& ed = e[x];
                if (ed.v1 == b && ed.v2 == a && ed.f2 < 0 && ed.f1 != fi) {
                    found = x;
                    break;
                }
            }
            const bool hidden = k < 3 && face.GetFlag(DWORD(MN_FACE_EDGE_INVIS) << k);
            if (found >= 0) {
                e[found].f2 = fi;
                if (!hidden)
                    e[found].ClearFlag(MN_EDGE_INVIS);
            } else {
                MNEdge ed;
                ed.v1 = a, ed.v2 = b, ed.f1 = fi;
                ed.flags = hidden ? DWORD(MN_EDGE_INVIS) : 0;
                found = e.Append(1, &ed, e.Count() / 4 + 16);
                vedg[a].Append(1, &found, 4);
                if (b != a)
                    vedg[b].Append(1, &found, 4);
            }
            face.edg[k] = found;
        }
        for (int k = 0; k < d; ++k) {
            MNVertList& lf = vfac[face.vtx[k]];
            if (lf.Count() == 0 || lf[lf.Count() - 1] != fi)
                lf.Append(1, &fi, 4);
        }
    }
    pairLeftoverSides();
    SetFlag(MN_MESH_NONTRI, nontri);
    triangulatePending();
    mFlags |= MN_MESH_FILLED_IN;
    mFlags &= ~DWORD(MN_MESH_VERTS_ORDERED);
}

// Sides that found no partner running the other way pair with one another whatever their directions (two
// faces that disagree on orientation still share the edge between them): an edge with one face takes the
// face of the next single-face edge with the same ends, lower edge index first; the taken edge goes and the
// edges after it move down. Edges and pairs made above stay as they are.
void MNMesh::pairLeftoverSides()
{
    const int nv = v.Count(), ne = e.Count();
    std::vector<int> emap(static_cast<std::size_t>(ne));
    std::iota(emap.begin(), emap.end(), 0);
    bool any = false;
    for (int x = 0; x < ne; ++x) {
        MNEdge& ed = e[x];
        if (emap[x] != x || ed.f2 >= 0 || ed.v1 == ed.v2 || !validIndex(ed.v1, nv))
            continue;
        for (int y : vedg[ed.v1]) {
            if (y <= x || emap[y] != y)
                continue;
            const MNEdge& other = e[y];
            if (other.f2 >= 0 || other.f1 == ed.f1 || !((other.v1 == ed.v1 && other.v2 == ed.v2) || (other.v1 == ed.v2 && other.v2 == ed.v1)))
                continue;
            ed.f2 = other.f1;
            if (!other.GetFlag(MN_EDGE_INVIS))
                ed.ClearFlag(MN_EDGE_INVIS);
            MNFace& face = f[other.f1];
            for (int k = 0; k < face.edg.Count(); ++k)
                if (face.edg[k] == y)
                    face.edg[k] = x;
            emap[y] = x;
            any = true;
            break;
        }
    }
    if (!any)
        return;
    // Renumber: a taken edge maps to its partner, the rest close ranks.
    int w = 0;
    for (int x = 0; x < ne; ++x)
        if (emap[x] == x) {
            e[w] = e[x];
            emap[x] = w++;
        } else {
            emap[x] = -1 - emap[x];
        }
    for (int x = 0; x < ne; ++x)
        if (emap[x] < 0)
            emap[x] = emap[-1 - emap[x]];
    e.SetCount(w);
    for (MNFace& face : f) {
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int& x : face.edg)
            if (validIndex(x, ne))
                x = emap[x];
    }
    for (MNVertList& list : vedg) {
        int k = 0;
        for (int i = 0; i < list.Count(); ++i) {
            const int x = emap[list[i]];
            bool seen = false;
            for (int j = 0; j < k && !seen; ++j)
                seen = list[j] == x;
            if (!seen)
                list[k++] = x;
        }
        list.SetCount(k);
    }
}

void MNMesh::buildVertexLists()
{
    const int nv = v.Count();
    vedg.ZeroCount();
    vfac.ZeroCount();
    vedg.SetCount(nv);
    vfac.SetCount(nv);
    for (int x = 0; x < e.Count(); ++x) {
        const MNEdge& ed = e[x];
        if (ed.GetFlag(MN_DEAD))
            continue;
        if (validIndex(ed.v1, nv))
            vedg[ed.v1].Append(1, &x, 4);
        if (validIndex(ed.v2, nv) && ed.v2 != ed.v1)
            vedg[ed.v2].Append(1, &x, 4);
    }
    for (int fi = 0; fi < f.Count(); ++fi) {
        const MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int k = 0; k < corners(face); ++k) {
            int vv = face.vtx[k];
            if (!validIndex(vv, nv))
                continue;
            MNVertList& lf = vfac[vv];
            if (std::find(lf.begin(), lf.end(), fi) == lf.end())
                lf.Append(1, &fi, 4);
        }
    }
}

void MNMesh::orientEdge(int x)
{
    MNEdge& ed = e[x];
    if (!validIndex(ed.f1, f.Count()))
        return;
    const MNFace& face = f[ed.f1];
    const int d = std::min(corners(face), face.edg.Count());
    for (int k = 0; k < d; ++k)
        if (face.edg[k] == x) {
            if (face.vtx[k] == ed.v2 && face.vtx[(k + 1) % d] == ed.v1)
                std::swap(ed.v1, ed.v2);
            return;
        }
}

// ---- ordered fans -----------------------------------------------------------------------------------------

void MNMesh::OrderVerts()
{
    if (!GetFlag(MN_MESH_FILLED_IN) || vedg.Count() != v.Count() || vfac.Count() != v.Count())
        FillInMesh();
    orderAllVerts();
    mFlags |= MN_MESH_VERTS_ORDERED;
}

// Vertices are ordered independently of each other: in parallel, each writing only its own lists.
void MNMesh::orderAllVerts()
{
    tbb::parallel_for(tbb::blocked_range<int>(0, v.Count(), 4096), [&](const tbb::blocked_range<int>& r) {
        OrderScratch scratch;
        for (int vv = r.begin(); vv < r.end(); ++vv)
            orderVert(vv, scratch);
    });
}

// Orders one vertex's lists. Each corner of the vertex has a leaving edge (to the next corner) and an
// entering edge (from the previous corner); counter-clockwise about the face normal, the leaving edge comes
// first. The corner after c is the corner of the other face of c's entering edge whose leaving edge that
// edge is. Fans start at corners no corner leads to (open fans), the rest are cycles.
void MNMesh::orderVert(int vv, OrderScratch& scratch)
{
    const int ne = e.Count();
    auto& cs = scratch.corners;
    cs.clear();
    MNVertList& lf = vfac[vv];
    MNVertList& le = vedg[vv];
    for (int i = 0; i < lf.Count(); ++i) {
        int fi = lf[i];
        if (!validIndex(fi, f.Count()))
            continue;
        const MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        int d = std::min(corners(face), face.edg.Count());
        bool seen = false;
        for (const auto& c : cs)
            seen = seen || c.face == fi;
        if (seen)
            continue;
        for (int k = 0; k < d; ++k)
            if (face.vtx[k] == vv)
                cs.push_back({fi, face.edg[k], face.edg[(k + d - 1) % d]});
    }
    const int n = static_cast<int>(cs.size());
    // Each corner has two sides at the vertex: 0 its leaving edge, 1 its entering edge. link[2i + s] is the
    // side of another corner across the same edge (2j + t), or -1. An entering side pairs with a leaving one
    // first; sides left over pair with a side of the same kind, where two faces disagree on orientation.
    auto& link = scratch.link;
    link.assign(static_cast<std::size_t>(2 * n), -1);
    auto edgeOf = [&](int side) { return side % 2 == 0 ? cs[side / 2].leave : cs[side / 2].enter; };
    for (int i = 0; i < n; ++i) {
        int x = cs[i].enter;
        if (!validIndex(x, ne) || cs[i].leave == x)
            continue;
        for (int j = 0; j < n; ++j)
            if (j != i && cs[j].leave == x && cs[j].face != cs[i].face) {
                if (link[2 * j] < 0) {
                    link[2 * i + 1] = 2 * j;
                    link[2 * j] = 2 * i + 1;
                }
                break;
            }
    }
    for (int side = 0; side < 2 * n; ++side) {
        const int i = side / 2, x = edgeOf(side);
        if (link[side] >= 0 || !validIndex(x, ne) || cs[i].leave == cs[i].enter)
            continue;
        for (int other = side + 2; other < 2 * n; other += 2) {
            const int j = other / 2;
            if (link[other] < 0 && edgeOf(other) == x && cs[j].face != cs[i].face && cs[j].leave != cs[j].enter) {
                link[side] = other;
                link[other] = side;
                break;
            }
        }
    }
    auto& edges = scratch.edges;
    auto& faces = scratch.faces;
    auto& used = scratch.used;
    edges.clear();
    faces.clear();
    used.assign(static_cast<std::size_t>(n), 0);
    // A walk enters each corner through one side and leaves through the other, into the corner across that
    // edge. An open fan: the edge it enters the first corner by, then each face and the edge it leaves by.
    // A cycle: each corner's entering edge and face.
    auto walk = [&](int side, bool open) {
        if (open)
            edges.push_back(edgeOf(side));
        while (side >= 0 && !used[side / 2]) {
            const int c = side / 2, out = side ^ 1;
            used[c] = 1;
            faces.push_back(cs[c].face);
            edges.push_back(edgeOf(open ? out : side));
            side = link[out];
        }
    };
    // Open fans start where a leaving edge has no corner across it or, when the faces disagree on
    // orientation, where an entering edge has none.
    for (int i = 0; i < n; ++i)
        if (link[2 * i] < 0 && !used[i])
            walk(2 * i, true);
    for (int i = 0; i < n; ++i)
        if (link[2 * i + 1] < 0 && !used[i])
            walk(2 * i + 1, true);
    for (int i = 0; i < n; ++i)
        if (!used[i])
            walk(2 * i, false);
    // Edges of the vertex that no face uses go last.
    for (int x : le)
        if (validIndex(x, ne) && std::find(edges.begin(), edges.end(), x) == edges.end())
            edges.push_back(x);
    le.ZeroCount();
    le.Append(static_cast<int>(edges.size()), edges.data());
    lf.ZeroCount();
    lf.Append(static_cast<int>(faces.size()), faces.data());
}

// ---- dead-element collapse --------------------------------------------------------------------------------

void MNMesh::CollapseDeadStructs()
{
    const int nv = v.Count(), nf = f.Count(), ne = e.Count();
    const bool filled = GetFlag(MN_MESH_FILLED_IN);
    const bool ordered = GetFlag(MN_MESH_VERTS_ORDERED);
    // A live face on a dead vertex dies with it.
    for (int fi = 0; fi < nf; ++fi) {
        MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int k = 0; k < corners(face); ++k)
            if (validIndex(face.vtx[k], nv) && v[face.vtx[k]].GetFlag(MN_DEAD)) {
                face.SetFlag(MN_DEAD);
                break;
            }
    }
    std::vector<int> vmap(static_cast<std::size_t>(nv), -1), fmap(static_cast<std::size_t>(nf), -1),
        emap(static_cast<std::size_t>(ne), -1);
    int nvn = 0, nfn = 0, nen = 0;
    for (int i = 0; i < nv; ++i)
        if (!v[i].GetFlag(MN_DEAD))
            vmap[i] = nvn++;
    for (int i = 0; i < nf; ++i)
        if (!f[i].GetFlag(MN_DEAD))
            fmap[i] = nfn++;
    // Edges: face references to dead faces go; an edge left without faces dies (only when edges are
    // complete; otherwise edges are kept as they are apart from the dead flag).
    for (int i = 0; i < ne; ++i) {
        MNEdge& ed = e[i];
        if (ed.GetFlag(MN_DEAD))
            continue;
        auto liveFace = [&](int fi) { return validIndex(fi, nf) && fmap[fi] >= 0; };
        if (filled) {
            bool l1 = liveFace(ed.f1), l2 = liveFace(ed.f2);
            if (!l1 && !l2) {
                ed.SetFlag(MN_DEAD);
                continue;
            }
            if (!l1) {
                ed.f1 = ed.f2;
                ed.f2 = -1;
                orientEdge(i);
            } else if (!l2) {
                ed.f2 = -1;
            }
        }
        if ((validIndex(ed.v1, nv) && vmap[ed.v1] < 0) || (validIndex(ed.v2, nv) && vmap[ed.v2] < 0)) {
            ed.SetFlag(MN_DEAD);
            continue;
        }
        emap[i] = nen++;
    }
    auto remap = [](int idx, const std::vector<int>& m) {
        return idx >= 0 && idx < static_cast<int>(m.size()) ? m[static_cast<std::size_t>(idx)] : idx;
    };
    // Vertices and their data.
    {
        int w = 0;
        for (int i = 0; i < nv; ++i)
            if (vmap[i] >= 0)
                v[w++] = v[i];
        v.SetCount(nvn);
        for (int ch = 0; ch < VDNum(); ++ch)
            if (vDataSupport(ch)) {
                Tab<float>& data = mVData[ch].data;
                int wd = 0;
                for (int i = 0; i < nv && i < data.Count(); ++i)
                    if (vmap[i] >= 0)
                        data[wd++] = data[i];
                data.SetCount(nvn);
            }
    }
    // Edges.
    {
        int w = 0;
        for (int i = 0; i < ne; ++i)
            if (emap[i] >= 0) {
                MNEdge ed = e[i];
                ed.v1 = remap(ed.v1, vmap), ed.v2 = remap(ed.v2, vmap);
                ed.f1 = remap(ed.f1, fmap), ed.f2 = remap(ed.f2, fmap);
                e[w++] = ed;
            }
        e.SetCount(nen);
    }
    // Faces, then the map and normal faces that belong to them.
    {
        int w = 0;
        for (int i = 0; i < nf; ++i)
            if (fmap[i] >= 0) {
                if (w != i)
                    f[w] = std::move(f[i]);
                MNFace& face = f[w++];
                for (int& x : face.vtx)
                    x = remap(x, vmap);
                for (int& x : face.edg)
                    x = remap(x, emap);
            }
        f.SetCount(nfn);
    }
    for (int mp = -2; mp < MNum(); ++mp) {
        MNMap* m = M(mp);
        if (!m || !m->f)
            continue;
        const int have = std::min(m->numf, m->FAlloc());
        int w = 0;
        for (int i = 0; i < have; ++i)
            if (i >= nf || fmap[i] >= 0) { // faces beyond the mesh's keep their place after the rest
                if (w != i)
                    m->f[w] = std::move(m->f[i]);
                ++w;
            }
        m->setNumFaces(w);
    }
    if (mNormals) {
        Tab<MNNormalFace>& nfaces = mNormals->Faces();
        int lim = std::min(nfaces.Count(), nf);
        int w = 0;
        for (int i = 0; i < lim; ++i)
            if (fmap[i] >= 0) {
                if (w != i)
                    nfaces[w] = std::move(nfaces[i]);
                ++w;
            }
        int extra = nfaces.Count() > nf ? nfaces.Count() - nf : 0;
        for (int i = 0; i < extra; ++i)
            nfaces[w + i] = std::move(nfaces[nf + i]);
        nfaces.SetCount(w + extra);
    }
    if (filled) {
        buildVertexLists();
        if (ordered)
            orderAllVerts();
    } else {
        vedg.ZeroCount();
        vfac.ZeroCount();
    }
}

void MNMesh::InvalidateGeomCache() { triangulatePending(); }

void MNMesh::InvalidateTopoCache(bool clearCacheFlags)
{
    mFlags &= ~DWORD(MN_MESH_VERTS_ORDERED);
    if (clearCacheFlags)
        mFlags &= ~DWORD(MN_MESH_FILLED_IN);
}

// ---- triangulation and normals ----------------------------------------------------------------------------

void MNMesh::triangulatePending()
{
    for (int fi = 0; fi < f.Count(); ++fi)
        if (f[fi].TriangulationPending())
            RetriangulateFace(fi);
}

Point3 MNMesh::GetFaceNormal(int ff, bool nrmlz) const
{
    if (!validIndex(ff, f.Count()))
        return Point3();
    const MNFace& face = f[ff];
    int d = corners(face);
    for (int k = 0; k < d; ++k)
        if (!validIndex(face.vtx[k], v.Count()))
            return Point3();
    Tab<int> tri;
    face.GetTriangles(tri);
    double s[3] = {0, 0, 0};
    for (int t = 0; t + 2 < tri.Count(); t += 3) {
        const Point3& a = v[face.vtx[tri[t]]].p;
        const Point3& b = v[face.vtx[tri[t + 1]]].p;
        const Point3& c = v[face.vtx[tri[t + 2]]].p;
        double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        s[0] += u[1] * w[2] - u[2] * w[1];
        s[1] += u[2] * w[0] - u[0] * w[2];
        s[2] += u[0] * w[1] - u[1] * w[0];
    }
    Point3 n(s[0], s[1], s[2]);
    return nrmlz ? n.Normalize() : n;
}

// Ear clipping in the face's plane. The plane is that of Newell's normal; corners are projected on two
// axes perpendicular to it. An ear is a convex corner whose triangle holds no other remaining corner; when
// none is left (a degenerate or self-crossing outline) the most convex corner is clipped, so the face
// always ends up with deg - 2 triangles.
void MNMesh::RetriangulateFace(int ff)
{
    if (!validIndex(ff, f.Count()))
        return;
    MNFace& face = f[ff];
    face.SetTriangulationPending(false);
    const int d = corners(face);
    if (d <= 3) {
        face.diag.ZeroCount();
        return;
    }
    for (int k = 0; k < d; ++k)
        if (!validIndex(face.vtx[k], v.Count())) {
            face.ResetTriangulation();
            return;
        }
    double nx = 0, ny = 0, nz = 0;
    for (int k = 0; k < d; ++k) {
        const Point3& a = v[face.vtx[k]].p;
        const Point3& b = v[face.vtx[(k + 1) % d]].p;
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(len > 0)) {
        face.ResetTriangulation();
        return;
    }
    nx /= len, ny /= len, nz /= len;
    // Axis u perpendicular to n, w = n x u.
    double ux, uy, uz;
    if (std::fabs(nx) < 0.6)
        ux = 0, uy = nz, uz = -ny; // n x (1,0,0) rotated
    else
        ux = -nz, uy = 0, uz = nx;
    {
        double l = std::sqrt(ux * ux + uy * uy + uz * uz);
        ux /= l, uy /= l, uz /= l;
    }
    double wx = ny * uz - nz * uy, wy = nz * ux - nx * uz, wz = nx * uy - ny * ux;
    std::vector<double> px(static_cast<std::size_t>(d)), py(static_cast<std::size_t>(d));
    for (int k = 0; k < d; ++k) {
        const Point3& p = v[face.vtx[k]].p;
        px[k] = p.x * ux + p.y * uy + p.z * uz;
        py[k] = p.x * wx + p.y * wy + p.z * wz;
    }
    auto cross = [&](int a, int b, int c) {
        return (px[b] - px[a]) * (py[c] - py[a]) - (py[b] - py[a]) * (px[c] - px[a]);
    };
    auto inside = [&](int a, int b, int c, int p) {
        double c1 = cross(a, b, p), c2 = cross(b, c, p), c3 = cross(c, a, p);
        return c1 >= 0 && c2 >= 0 && c3 >= 0;
    };
    std::vector<int> ring(static_cast<std::size_t>(d));
    std::iota(ring.begin(), ring.end(), 0);
    face.diag.ZeroCount();
    face.diag.Resize(2 * (d - 3));
    while (ring.size() > 3) {
        const int m = static_cast<int>(ring.size());
        int best = -1;
        double bestTurn = -1e300;
        for (int i = 0; i < m; ++i) {
            int a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
            double turn = cross(a, b, c);
            if (turn > bestTurn) {
                bestTurn = turn;
                best = i;
            }
            if (turn <= 0)
                continue;
            bool ear = true;
            for (int j = 0; j < m && ear; ++j) {
                int p = ring[j];
                if (p == a || p == b || p == c)
                    continue;
                // A corner at the same spot as a triangle corner does not block the ear.
                if ((px[p] == px[a] && py[p] == py[a]) || (px[p] == px[c] && py[p] == py[c]))
                    continue;
                ear = !inside(a, b, c, p);
            }
            if (ear) {
                best = i;
                break;
            }
        }
        int a = ring[(best + m - 1) % m], c = ring[(best + 1) % m];
        int pair[2] = {a, c};
        face.diag.Append(2, pair);
        ring.erase(ring.begin() + best);
    }
}
