// Invariants of a filled-in polygon mesh that the topology repairs must keep, for the validator's tests.
#pragma once

#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace topocheck {

template <class List>
inline bool Holds(const List& list, int x)
{
    return std::find(list.begin(), list.end(), x) != list.end();
}

// Empty when every live face's corner edges are live, join its corners and carry the face on the side it
// runs (f1: v1 -> v2, f2: v2 -> v1), every live edge's faces are live and list it, and the per-vertex lists
// hold the live edges and faces of their vertex; else the first fault found.
inline std::string Faults(const MNMesh& m)
{
    std::ostringstream out;
    for (int fi = 0; fi < m.FNum(); ++fi) {
        const MNFace& f = m.f[fi];
        if (f.GetFlag(MN_DEAD))
            continue;
        if (f.deg < 3 || f.vtx.Count() != f.deg || f.edg.Count() != f.deg)
            return (out << "face " << fi << " has degree " << f.deg, out.str());
        for (int k = 0; k < f.deg; ++k) {
            const int a = f.vtx[k], b = f.vtx[(k + 1) % f.deg], ee = f.edg[k];
            if (a < 0 || a >= m.VNum() || m.v[a].GetFlag(MN_DEAD))
                return (out << "face " << fi << " corner " << k << " on a dead or bad vertex", out.str());
            if (ee < 0 || ee >= m.ENum() || m.e[ee].GetFlag(MN_DEAD))
                return (out << "face " << fi << " corner " << k << " on a dead or bad edge " << ee, out.str());
            const MNEdge& e = m.e[ee];
            const bool forward = e.v1 == a && e.v2 == b && e.f1 == fi;
            const bool backward = e.v1 == b && e.v2 == a && e.f2 == fi;
            if (!forward && !backward)
                return (out << "face " << fi << " corner " << k << " edge " << ee << " does not run its corners", out.str());
            if (!Holds(m.vfac[a], fi))
                return (out << "vertex " << a << " misses face " << fi, out.str());
        }
    }
    for (int ei = 0; ei < m.ENum(); ++ei) {
        const MNEdge& e = m.e[ei];
        if (e.GetFlag(MN_DEAD))
            continue;
        for (int fi : {e.f1, e.f2})
            if (fi >= 0 && (fi >= m.FNum() || m.f[fi].GetFlag(MN_DEAD) || m.f[fi].EdgeIndex(ei) < 0))
                return (out << "edge " << ei << " names face " << fi << " that does not hold it", out.str());
        if (e.f1 < 0)
            return (out << "edge " << ei << " has no first face", out.str());
        for (int w : {e.v1, e.v2})
            if (!Holds(m.vedg[w], ei))
                return (out << "vertex " << w << " misses edge " << ei, out.str());
    }
    return {};
}

// Live edges with one face.
inline int OpenEdges(const MNMesh& m)
{
    int n = 0;
    for (int ei = 0; ei < m.ENum(); ++ei)
        n += !m.e[ei].GetFlag(MN_DEAD) && m.e[ei].f2 < 0;
    return n;
}

// V - E + F over live elements.
inline int Euler(const MNMesh& m)
{
    int v = 0, e = 0, f = 0;
    for (int i = 0; i < m.VNum(); ++i)
        v += !m.v[i].GetFlag(MN_DEAD);
    for (int i = 0; i < m.ENum(); ++i)
        e += !m.e[i].GetFlag(MN_DEAD);
    for (int i = 0; i < m.FNum(); ++i)
        f += !m.f[i].GetFlag(MN_DEAD);
    return v - e + f;
}

// A live vertex that lies strictly inside a live edge it is not an end of (within tol of the segment and
// more than tol from both ends); -1 when there is none. Quadratic: for small fixtures or a few edges.
inline int VertexInsideEdge(const MNMesh& m, float tol, const std::vector<int>& edges)
{
    for (int ei : edges) {
        const MNEdge& e = m.e[ei];
        if (e.GetFlag(MN_DEAD))
            continue;
        const Point3 a = m.v[e.v1].p, b = m.v[e.v2].p;
        const float len = (b - a).Length();
        for (int w = 0; w < m.VNum(); ++w) {
            if (w == e.v1 || w == e.v2 || m.v[w].GetFlag(MN_DEAD))
                continue;
            const Point3 p = m.v[w].p;
            const float t = ((p - a) % (b - a)) / (len * len);
            if (t * len <= tol || (1 - t) * len <= tol)
                continue;
            if ((a + (b - a) * t - p).Length() < tol)
                return w;
        }
    }
    return -1;
}

} // namespace topocheck
