// Invariants of a filled-in MNMesh for the edit tests: every live face's edges, every live edge's faces,
// the per-vertex lists and, when ordered, the fans. Returns an empty string when all hold.
#pragma once

#include "ZendaSDK/MNMesh.h"

#include <algorithm>
#include <string>

namespace checks {

inline std::string consistency(const MNMesh& m)
{
    const int nv = m.VNum(), nf = m.FNum(), ne = m.ENum();
    auto bad = [](const char* what, int i) { return std::string(what) + " " + std::to_string(i); };
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& f = m.f[fi];
        if (f.GetFlag(MN_DEAD))
            continue;
        if (f.deg < 3 || f.vtx.Count() != f.deg || f.edg.Count() != f.deg)
            return bad("face size", fi);
        for (int k = 0; k < f.deg; ++k) {
            int a = f.vtx[k], b = f.vtx[(k + 1) % f.deg], x = f.edg[k];
            if (a < 0 || a >= nv || m.v[a].GetFlag(MN_DEAD))
                return bad("face vertex", fi);
            if (x < 0 || x >= ne || m.e[x].GetFlag(MN_DEAD))
                return bad("face edge", fi);
            const MNEdge& e = m.e[x];
            // The first face runs v1 -> v2; the second runs v2 -> v1, or v1 -> v2 where the two faces
            // disagree on orientation.
            bool forward = e.v1 == a && e.v2 == b && e.f1 == fi;
            bool backward = e.f2 == fi && ((e.v2 == a && e.v1 == b) || (e.v1 == a && e.v2 == b));
            if (!forward && !backward)
                return bad("edge does not hold face", fi);
            if (std::find(m.vfac[a].begin(), m.vfac[a].end(), fi) == m.vfac[a].end())
                return bad("vertex list misses face", fi);
        }
    }
    for (int x = 0; x < ne; ++x) {
        const MNEdge& e = m.e[x];
        if (e.GetFlag(MN_DEAD))
            continue;
        if (e.f1 < 0 || e.f1 >= nf || m.f[e.f1].GetFlag(MN_DEAD) || m.f[e.f1].EdgeIndex(x) < 0)
            return bad("edge first face", x);
        if (e.f2 >= 0 && (e.f2 >= nf || m.f[e.f2].GetFlag(MN_DEAD) || m.f[e.f2].EdgeIndex(x) < 0))
            return bad("edge second face", x);
        for (int w : {e.v1, e.v2})
            if (std::find(m.vedg[w].begin(), m.vedg[w].end(), x) == m.vedg[w].end())
                return bad("vertex list misses edge", x);
    }
    for (int w = 0; w < nv; ++w) {
        if (m.v[w].GetFlag(MN_DEAD))
            continue;
        for (int x : m.vedg[w])
            if (x < 0 || x >= ne || m.e[x].GetFlag(MN_DEAD) || (m.e[x].v1 != w && m.e[x].v2 != w))
                return bad("vertex edge list", w);
        for (int fi : m.vfac[w])
            if (fi < 0 || fi >= nf || m.f[fi].GetFlag(MN_DEAD) || m.f[fi].VertIndex(w) < 0)
                return bad("vertex face list", w);
        if (!m.GetFlag(MN_MESH_VERTS_ORDERED))
            continue;
        // A fan: face p lies between edges p and p + 1 (wrapping when closed).
        const int nfv = m.vfac[w].Count(), nev = m.vedg[w].Count();
        if (nev != nfv && nev != nfv + 1)
            return bad("fan sizes", w);
        for (int p = 0; p < nfv; ++p) {
            const MNFace& f = m.f[m.vfac[w][p]];
            if (f.EdgeIndex(m.vedg[w][p]) < 0 || f.EdgeIndex(m.vedg[w][(p + 1) % nev]) < 0)
                return bad("fan order", w);
        }
    }
    return {};
}

} // namespace checks
