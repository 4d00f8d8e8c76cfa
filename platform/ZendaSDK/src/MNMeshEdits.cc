// MNMesh edits: welding an edge, removing spurs, vertices and null edges, killing unused vertices,
// flattening folded faces, smoothing groups from angles, detaching faces and merging triangles back into
// polygons. Every edit marks what it removes dead (CollapseDeadStructs removes it later) and keeps the
// edges, the per-vertex lists (fans, when ordered), map faces and normal faces of the live faces in step.
#include "ZendaSDK/MNMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Also turns away -1, which the edits below store for a missing face, edge, vertex or normal, so
// one test covers both an absent link and an index past the end.
bool validIndex(int i, int n) { return i >= 0 && i < n; }

// Taking the smaller of the two counts keeps corner loops inside the vertex array even when the
// degree and the array disagree.
int corners(const MNFace& face) { return std::min({face.deg, face.vtx.Count()}); }

// Removes every occurrence, and does nothing when the value is absent. It walks backwards so that
// a deletion moves only entries already looked at.
void eraseValue(MNVertList& list, int value)
{
    for (int i = list.Count() - 1; i >= 0; --i)
        if (list[i] == value)
            list.Delete(i, 1);
}

// Union-find over 0..n-1 with path halving.
struct DisjointSets {
    // An entry that is its own parent is the representative of its set, and every index starts
    // that way. AutoSmooth uses the representative's index as the key of a whole region.
    std::vector<int> parent;
    explicit DisjointSets(int n) : parent(static_cast<std::size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    // The root of b's set becomes the root of the merged set. Joining two members of one set
    // changes nothing, because the root is then assigned to itself.
    void join(int a, int b) { parent[find(a)] = find(b); }
};

bool contains(const MNVertList& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// Double-precision cross product of (b - a) and (c - a).
void triangleNormal(const Point3& a, const Point3& b, const Point3& c, double n[3])
{
    // Each operand is widened before the subtraction, so small triangles far from the origin lose
    // no further digits. The result is not normalised: its length is twice the triangle's area,
    // and zero when the three points are in line.
    double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

double cosine(const double a[3], const double b[3])
{
    double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // Written as a negated comparison so that a NaN length takes this exit too, which a plain test
    // for zero would miss.
    if (!(la > 0) || !(lb > 0))
        return 1.0; // a degenerate triangle folds nothing
    return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
}

} // namespace

// ---- shared bookkeeping -----------------------------------------------------------------------------------

// Rebuilds face `target` from corners of (possibly other) faces, with the given edge per new corner: the
// vertex, the map vertex of every live channel and the normal id with its specified bit follow each corner.
// The triangulation is redone from the positions.
void MNMesh::rebuildFace(int target, const CornerList& src, const std::vector<int>& edges)
{
    const int d = static_cast<int>(src.size());
    std::vector<int> vv(static_cast<std::size_t>(d));
    // The vertices are copied out before anything is written, because the target is usually one of
    // the source faces and would otherwise be overwritten while still being read. The map and
    // normal blocks gather first for the same reason.
    for (int k = 0; k < d; ++k)
        vv[k] = f[src[k].first].vtx[src[k].second];
    // Starting at -2 takes in the negative channels along with the ordinary ones.
    for (int mp = -2; mp < MNum(); ++mp) {
        MNMap* m = M(mp);
        if (!m || m->GetFlag(MN_DEAD) || !m->f)
            continue;
        const int have = std::min(m->numf, m->FAlloc());
        if (!validIndex(target, have))
            continue;
        std::vector<int> tv(static_cast<std::size_t>(d), 0);
        bool ok = true;
        for (int k = 0; k < d && ok; ++k) {
            int sf = src[k].first, sc = src[k].second;
            ok = validIndex(sf, have) && validIndex(sc, std::min(m->f[sf].deg, m->f[sf].tv.Count()));
            if (ok)
                tv[k] = m->f[sf].tv[sc];
        }
        // A channel is all or nothing: if one source corner has no map vertex, this channel's face
        // is not written. Normals differ, since there a corner without data gets id -1 and is left
        // unspecified while the others keep theirs.
        if (ok)
            m->f[target].MakePoly(d, tv.data());
    }
    if (mNormals) {
        Tab<MNNormalFace>& nf = mNormals->Faces();
        if (validIndex(target, nf.Count())) {
            std::vector<int> ids(static_cast<std::size_t>(d), -1);
            std::vector<char> spec(static_cast<std::size_t>(d), 0);
            for (int k = 0; k < d; ++k) {
                int sf = src[k].first, sc = src[k].second;
                if (validIndex(sf, nf.Count()) && validIndex(sc, std::min(nf[sf].GetDegree(), nf[sf].NormalIDs().Count()))) {
                    ids[k] = nf[sf].GetNormalID(sc);
                    spec[k] = nf[sf].GetSpecified(sc);
                }
            }
            MNNormalFace& out = nf[target];
            out.SetDegree(d);
            for (int k = 0; k < d; ++k) {
                out.SetNormalID(k, ids[k]);
                out.SetSpecified(k, spec[k] != 0);
            }
        }
    }
    MNFace& face = f[target];
    face.vtx.SetCount(d);
    face.edg.SetCount(d);
    for (int k = 0; k < d; ++k) {
        face.vtx[k] = vv[k];
        face.edg[k] = edges[k];
    }
    face.deg = d;
    // Multiplying the flag by 7 yields the flag itself and the next two bits above it, so three
    // neighbouring edge bits are cleared at once. They refer to corner positions, which have just
    // been renumbered.
    face.ClearFlag(DWORD(MN_FACE_EDGE_INVIS) * 7u); // its corners changed
    face.ResetTriangulation();
    RetriangulateFace(target);
}

// Takes face ff out of the edges and the per-vertex face lists and marks it dead. Edges left without a face
// die and leave their vertices' edge lists.
void MNMesh::killFace(int ff)
{
    MNFace& face = f[ff];
    if (face.GetFlag(MN_DEAD))
        return;
    face.SetFlag(MN_DEAD);
    const int nv = v.Count(), ne = e.Count();
    // Without per-vertex lists of matching size the edges are still updated and only the list work
    // is skipped, so callers need not fill in the mesh first.
    const bool lists = vedg.Count() == nv && vfac.Count() == nv;
    for (int k = 0; k < std::min(corners(face), face.edg.Count()); ++k) {
        int x = face.edg[k];
        if (!validIndex(x, ne) || e[x].GetFlag(MN_DEAD))
            continue;
        MNEdge& ed = e[x];
        // f2 is cleared before f1 is looked at, so an edge with this face on both sides ends with
        // neither. Otherwise the remaining face moves up into f1: with f1 = 7 and f2 = 9, killing
        // 7 leaves 9 and -1. An empty f1 therefore means that the edge has no face at all.
        if (ed.f2 == ff)
            ed.f2 = -1;
        if (ed.f1 == ff) {
            ed.f1 = ed.f2;
            ed.f2 = -1;
            orientEdge(x);
        }
        if (ed.f1 < 0) {
            ed.SetFlag(MN_DEAD);
            if (lists) {
                if (validIndex(ed.v1, nv))
                    eraseValue(vedg[ed.v1], x);
                if (validIndex(ed.v2, nv))
                    eraseValue(vedg[ed.v2], x);
            }
        }
    }
    if (lists)
        for (int k = 0; k < corners(face); ++k)
            if (validIndex(face.vtx[k], nv))
                eraseValue(vfac[face.vtx[k]], ff);
}

// Costs nothing on a mesh whose vertices are not kept in order. Duplicates, bad indices and dead
// vertices in the list are tolerated, which lets callers collect corners freely and mark vertices
// dead before calling.
void MNMesh::reorderVerts(const std::vector<int>& verts)
{
    if (!GetFlag(MN_MESH_VERTS_ORDERED))
        return;
    thread_local OrderScratch scratch; // kept between edits: a weld orders a few vertices each time
    for (int vv : verts)
        if (validIndex(vv, v.Count()) && !v[vv].GetFlag(MN_DEAD))
            orderVert(vv, scratch);
}

// Rebuilds the edges and lists when the flag is missing or when either list array no longer has
// one entry per vertex. The result is true on every path, so callers ignore it. Edge indices held
// from before a rebuild should not be relied on.
bool MNMesh::ensureFilledIn()
{
    if (!GetFlag(MN_MESH_FILLED_IN) || vedg.Count() != v.Count() || vfac.Count() != v.Count())
        FillInMesh();
    return true;
}

// The mode has no effect; this overload forwards to the one that takes only the face.
void MNMesh::RetriangulateFace(int ff, int /*mode*/) { RetriangulateFace(ff); }

// ---- WeldEdge ---------------------------------------------------------------------------------------------

bool MNMesh::WeldEdge(int ee)
{
    ensureFilledIn();
    const int nv = v.Count(), nf = f.Count(), ne = e.Count();
    if (!validIndex(ee, ne) || e[ee].GetFlag(MN_DEAD))
        return false;
    const int a = e[ee].v1, b = e[ee].v2;
    if (!validIndex(a, nv) || !validIndex(b, nv) || a == b)
        return false;

    // The faces around either end, and each one's corner list after the weld.
    std::vector<int> around;
    // A face on the welded edge is in both ends' lists, so duplicates are dropped here; planning
    // it twice would later remove two of its corners.
    for (int x : vfac[a])
        if (validIndex(x, nf) && !f[x].GetFlag(MN_DEAD) && std::find(around.begin(), around.end(), x) == around.end())
            around.push_back(x);
    for (int x : vfac[b])
        if (validIndex(x, nf) && !f[x].GetFlag(MN_DEAD) && std::find(around.begin(), around.end(), x) == around.end())
            around.push_back(x);
    struct Plan {
        int face;
        int dropVertex = -1, dropEdge = -1; // corners removed (on a face of the edge)
        std::vector<int> verts;             // corner vertices after the weld
    };
    std::vector<Plan> plans;
    plans.reserve(around.size());
    for (int fi : around) {
        const MNFace& face = f[fi];
        const int d = corners(face);
        if (face.edg.Count() < d)
            return false;
        Plan p;
        p.face = fi;
        int ia = -1, ib = -1;
        for (int k = 0; k < d; ++k) {
            if (face.vtx[k] == a)
                ia = ia < 0 ? k : -2;
            if (face.vtx[k] == b)
                ib = ib < 0 ? k : -2;
            if (face.edg[k] == ee)
                p.dropEdge = k;
        }
        if (ia == -2 || ib == -2)
            return false; // a vertex twice in one face
        if (ia >= 0 && ib >= 0) {
            // Both ends in one face: only across the welded edge itself.
            if (p.dropEdge < 0)
                return false;
            // Edge k runs from corner k to the next, so b is at one end or the other of dropEdge.
            // In a quad [a, b, c, d] whose edge 0 is welded, corner 0 holds a, so corner 1 is
            // dropped and the planned vertices are [a, c, d].
            p.dropVertex = face.vtx[p.dropEdge] == b ? p.dropEdge : (p.dropEdge + 1) % d;
            if (face.vtx[p.dropVertex] != b)
                return false;
        } else if (p.dropEdge >= 0) {
            return false;
        }
        for (int k = 0; k < d; ++k)
            if (k != p.dropVertex)
                p.verts.push_back(face.vtx[k] == b ? a : face.vtx[k]);
        plans.push_back(std::move(p));
    }
    // Edges at the kept vertex after the weld: at most two faces may use the edge to each neighbour (in
    // either direction: faces that disagree on orientation share edges too). Faces at the kept vertex must
    // form one fan (joined across those edges).
    {
        struct Link {
            int next, prev, plan;
        };
        std::vector<Link> links;
        for (int i = 0; i < static_cast<int>(plans.size()); ++i) {
            const auto& vs = plans[i].verts;
            const int d = static_cast<int>(vs.size());
            // A triangle on the welded edge shrinks to two corners and will die, so it must not
            // count as a user of the edges beside it.
            if (d < 3)
                continue;
            for (int k = 0; k < d; ++k)
                if (vs[k] == a)
                    links.push_back({vs[(k + 1) % d], vs[(k + d - 1) % d], i});
        }
        const int n = static_cast<int>(links.size());
        DisjointSets comp(n);
        for (int i = 0; i < n; ++i) {
            // Suppose a and b share a neighbour w without a triangle between them. The edges a-w
            // and b-w may have two faces each, and merging them would give one edge with four, so
            // the weld is refused. When that triangle exists and dies, its two uses vanish and the
            // count comes to two.
            for (int w : {links[i].next, links[i].prev}) {
                int uses = 0;
                for (int j = 0; j < n; ++j)
                    uses += (links[j].next == w) + (links[j].prev == w);
                if (uses > 2)
                    return false; // an edge with more than two faces
            }
            for (int j = i + 1; j < n; ++j)
                if (links[i].next == links[j].prev || links[i].prev == links[j].next || links[i].next == links[j].next ||
                    links[i].prev == links[j].prev)
                    comp.join(i, j);
        }
        // Each set has one root, so counting roots counts the fans. Welding an edge that crosses
        // the surface from one border to another would leave two fans touching only at a, which is
        // refused. Zero fans is accepted, as when every face around the edge collapses.
        int fans = 0;
        for (int i = 0; i < n; ++i)
            fans += comp.find(i) == i;
        if (fans > 1)
            return false;
    }

    // Apply. Faces of the edge lose b's corner and the edge; every other face renames b to a.
    std::vector<int> touched{a};
    std::vector<int> degenerate;
    for (const Plan& p : plans) {
        MNFace& face = f[p.face];
        bool hadB = false;
        for (int k = 0; k < corners(face); ++k)
            if (k != p.dropVertex && face.vtx[k] == b) {
                face.vtx[k] = a;
                hadB = true;
            }
        // A face away from the edge keeps its corner count and its edge indices, so renaming is
        // enough. It is triangulated again only if b was really in it, since a may lie somewhere
        // else.
        if (p.dropEdge < 0) {
            if (hadB)
                RetriangulateFace(p.face);
            continue;
        }
        const int d = corners(face);
        CornerList src;
        std::vector<int> edges;
        for (int k = 0; k < d; ++k) {
            if (k == p.dropVertex)
                continue;
            src.push_back({p.face, k});
        }
        // Corner k keeps its edge unless its edge was the welded one: then it takes the edge of the corner
        // that was dropped after it.
        for (const auto& c : src) {
            int k = c.second;
            edges.push_back(k == p.dropEdge ? face.edg[(k + 1) % d] : face.edg[k]);
        }
        rebuildFace(p.face, src, edges);
        if (corners(f[p.face]) < 3)
            degenerate.push_back(p.face);
    }
    // Every edge of b now ends at a and joins a's list, with the welded one left out. This must
    // come before the two-corner faces are settled, because that step expects both of their edges
    // to run between a and the same far vertex.
    for (int x : vedg[b]) {
        if (!validIndex(x, ne) || x == ee)
            continue;
        MNEdge& ed = e[x];
        if (ed.v1 == b)
            ed.v1 = a;
        if (ed.v2 == b)
            ed.v2 = a;
        if (!contains(vedg[a], x))
            vedg[a].Append(1, &x, 4);
    }
    for (int x : vfac[b])
        if (validIndex(x, nf) && !contains(vfac[a], x))
            vfac[a].Append(1, &x, 4);
    e[ee].SetFlag(MN_DEAD);
    eraseValue(vedg[a], ee);
    // The lists of b are emptied only now that both have been handed to a. Its slot stays in place
    // as a dead vertex, so no other index shifts.
    vedg[b].ZeroCount();
    vfac[b].ZeroCount();
    v[b].SetFlag(MN_DEAD);

    // A face left with two corners dies; its two edges become one: the first keeps its place and takes the
    // other face of the second.
    for (int fi : degenerate) {
        MNFace& face = f[fi];
        if (corners(face) == 2 && face.edg.Count() >= 2) {
            int keep = face.edg[0], drop = face.edg[1];
            int x = face.vtx[0] == a ? face.vtx[1] : face.vtx[0];
            // The far vertex loses a face and possibly an edge, so its fan has to be ordered again
            // along with the one at a.
            touched.push_back(x);
            if (validIndex(keep, ne) && validIndex(drop, ne) && keep != drop) {
                MNEdge& de = e[drop];
                // Finds the face across the second edge, or -1 at a border. With keep between fi
                // and 4, and drop between fi and 9, keep ends up between 9 and 4, and face 9 has
                // its reference to drop changed to keep.
                int other = de.f1 == fi ? de.f2 : de.f1;
                MNEdge& ke = e[keep];
                if (ke.f1 == fi)
                    ke.f1 = other;
                else if (ke.f2 == fi)
                    ke.f2 = other;
                // Restores the rule that a lone face sits in f1, which matters when the second
                // edge was on a border and -1 has just been written there.
                if (ke.f1 < 0) {
                    ke.f1 = ke.f2;
                    ke.f2 = -1;
                }
                if (validIndex(other, nf)) {
                    MNFace& of = f[other];
                    for (int k = 0; k < of.edg.Count(); ++k)
                        if (of.edg[k] == drop)
                            of.edg[k] = keep;
                }
                orientEdge(keep); // the face that took the dying one's place may run it either way
                // The second edge dies in every case. The first goes too if neither had another
                // face, which happens when a lone triangle is welded; -1 marks that there is no
                // second edge to remove.
                for (int x2 : {drop, ke.f1 < 0 ? keep : -1}) {
                    if (x2 < 0)
                        continue;
                    e[x2].SetFlag(MN_DEAD);
                    for (int w : {e[x2].v1, e[x2].v2})
                        if (validIndex(w, nv))
                            eraseValue(vedg[w], x2);
                }
                // With these set to -1, killFace skips the edges and only has to mark the face and
                // take it off the vertex lists.
                face.edg[0] = face.edg[1] = -1; // both edges are settled
            }
        }
        killFace(fi);
    }
    reorderVerts(touched);
    return true;
}

// ---- removals ---------------------------------------------------------------------------------------------

void MNMesh::RemoveVertex(int vv)
{
    if (!validIndex(vv, v.Count()) || v[vv].GetFlag(MN_DEAD))
        return;
    const bool lists = GetFlag(MN_MESH_FILLED_IN) && vedg.Count() == v.Count() && vfac.Count() == v.Count();
    std::vector<int> touched;
    for (int fi = 0; fi < f.Count(); ++fi) {
        const MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD) || face.VertIndex(vv) < 0)
            continue;
        // The corners are noted before the face dies because the fans of the neighbours lose a
        // member. The removed vertex is among them, but it is dead by the time the ordering runs
        // and is skipped there.
        for (int k = 0; k < corners(face); ++k)
            touched.push_back(face.vtx[k]);
        killFace(fi);
    }
    if (lists) {
        for (int x : vedg[vv])
            if (validIndex(x, e.Count()) && !e[x].GetFlag(MN_DEAD)) {
                // A wire edge of the vertex goes with it.
                e[x].SetFlag(MN_DEAD);
                int other = e[x].OtherVert(vv);
                if (validIndex(other, v.Count())) {
                    eraseValue(vedg[other], x);
                    touched.push_back(other);
                }
            }
        vedg[vv].ZeroCount();
        vfac[vv].ZeroCount();
    }
    v[vv].SetFlag(MN_DEAD);
    if (lists)
        reorderVerts(touched);
}

// A spur is an edge that one face walks out along and straight back. One call removes one such
// edge, and only where its outer end is the turning point: in a chain of two, the inner edge is
// refused until the outer one has been removed. False means that nothing was removed.
bool MNMesh::RemoveSpur(int spur)
{
    ensureFilledIn();
    const int nv = v.Count(), ne = e.Count();
    if (!validIndex(spur, ne) || e[spur].GetFlag(MN_DEAD))
        return false;
    const int fi = e[spur].f1;
    if (!validIndex(fi, f.Count()) || f[fi].GetFlag(MN_DEAD))
        return false;
    MNFace& face = f[fi];
    const int d = corners(face);
    if (face.edg.Count() < d || d < 2)
        return false;
    // The dangling corner: entered and left along the spur.
    int tip = -1;
    for (int k = 0; k < d && tip < 0; ++k)
        if (face.edg[k] == spur && face.edg[(k + d - 1) % d] == spur)
            tip = k;
    if (tip < 0)
        return false;
    const int dangling = face.vtx[tip];
    // Take corners [p, q, t, q, r] with the spur q-t as edges 1 and 2. The tip is corner 2 and the
    // second q is corner 3, so corners 0, 1 and 4 remain. Corner 1 had the spur as its edge and
    // takes edge 3 instead, which gives the triangle [p, q, r] with edges p-q, q-r and r-p.
    const int after = (tip + 1) % d; // the corner back at the base, dropped with the tip
    CornerList src;
    std::vector<int> edges;
    for (int k = 0; k < d; ++k) {
        if (k == tip || k == after)
            continue;
        src.push_back({fi, k});
        edges.push_back(k == (tip + d - 1) % d ? face.edg[after] : face.edg[k]);
    }
    // Read before the rebuild, since that rewrites the corner array this index points into.
    const int base = face.vtx[after];
    if (src.size() < 3) {
        killFace(fi);
    } else {
        rebuildFace(fi, src, edges);
    }
    MNEdge& ed = e[spur];
    // If the face was killed, killFace may already have removed the spur. After a rebuild it is
    // still alive although the face no longer refers to it, so it has to be retired by hand.
    if (!ed.GetFlag(MN_DEAD)) {
        ed.SetFlag(MN_DEAD);
        for (int w : {ed.v1, ed.v2})
            if (validIndex(w, nv))
                eraseValue(vedg[w], spur);
    }
    if (validIndex(dangling, nv)) {
        // rebuildFace leaves the face list of the tip alone, so the face is taken out here. The
        // base keeps its entry because one of its two corners survives. The tip dies only if no
        // other face or edge still uses it.
        eraseValue(vfac[dangling], fi);
        if (vfac[dangling].Count() == 0 && vedg[dangling].Count() == 0)
            v[dangling].SetFlag(MN_DEAD);
    }
    reorderVerts({base});
    return true;
}

// Null means that two successive corners name the same vertex index; two different vertices at the
// same position are not merged. The check wraps round, so an equal last and first corner counts
// too.
void MNMesh::EliminateNullEdges()
{
    const int nv = v.Count(), ne = e.Count();
    const bool lists = GetFlag(MN_MESH_FILLED_IN) && vedg.Count() == nv && vfac.Count() == nv;
    std::vector<int> touched;
    for (int fi = 0; fi < f.Count(); ++fi) {
        MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        const int d = corners(face);
        bool repeated = false;
        for (int k = 0; k < d && !repeated; ++k)
            repeated = face.vtx[k] == face.vtx[(k + 1) % d];
        if (!repeated)
            continue;
        // Drop each corner that repeats the corner before it; the kept corner before takes its edge. The walk
        // starts at a kept corner; the result keeps the original corner order.
        const bool haveEdges = face.edg.Count() >= d;
        auto edgeAt = [&](int k) { return haveEdges ? face.edg[k] : -1; };
        CornerList src;
        std::vector<int> edges, dropped;
        int start = -1;
        // Starting at a kept corner guarantees that an entry exists before edges.back() is used.
        // If all corners are one vertex there is no such start, src stays empty and the face is
        // killed below.
        for (int k = 0; k < d && start < 0; ++k)
            if (face.vtx[k] != face.vtx[(k + d - 1) % d])
                start = k;
        if (start >= 0)
            for (int i = 0; i < d; ++i) {
                int k = (start + i) % d, prev = (k + d - 1) % d;
                if (face.vtx[k] == face.vtx[prev]) {
                    // For [a, a, b, c] with edges 0 to 3, corner 1 repeats corner 0. Edge 0, from
                    // a to a, is recorded as dropped and corner 0 takes edge 1, which leads on to
                    // b. The face becomes [a, b, c] with edges 1, 2 and 3.
                    dropped.push_back(edgeAt(prev));
                    edges.back() = edgeAt(k);
                } else {
                    src.push_back({fi, k});
                    edges.push_back(edgeAt(k));
                }
            }
        if (!src.empty()) {
            auto first = std::min_element(src.begin(), src.end()) - src.begin();
            std::rotate(src.begin(), src.begin() + first, src.end());
            std::rotate(edges.begin(), edges.begin() + first, edges.end());
        }
        for (int k = 0; k < corners(face); ++k)
            touched.push_back(face.vtx[k]);
        if (src.size() < 3) {
            killFace(fi);
        } else {
            rebuildFace(fi, src, edges);
        }
        // Only an edge that starts and ends at the same vertex is removed. killFace may have dealt
        // with it already, but after a rebuild nothing else would take it away.
        if (lists)
            for (int x : dropped)
                if (validIndex(x, ne) && !e[x].GetFlag(MN_DEAD) && e[x].v1 == e[x].v2) {
                    e[x].SetFlag(MN_DEAD);
                    if (validIndex(e[x].v1, nv))
                        eraseValue(vedg[e[x].v1], x);
                }
    }
    if (lists)
        reorderVerts(touched);
}

// Kills each live vertex that no live face uses, together with any wire edges still attached to
// it. Both parameters are ignored. The result says whether at least one vertex was killed.
bool MNMesh::EliminateBadVerts(DWORD /*flag*/, bool /*unused*/)
{
    const int nv = v.Count();
    std::vector<char> used(static_cast<std::size_t>(nv), 0);
    for (const MNFace& face : f)
        if (!face.GetFlag(MN_DEAD))
            for (int k = 0; k < corners(face); ++k)
                if (validIndex(face.vtx[k], nv))
                    used[face.vtx[k]] = 1;
    const bool lists = GetFlag(MN_MESH_FILLED_IN) && vedg.Count() == nv && vfac.Count() == nv;
    bool any = false;
    for (int i = 0; i < nv; ++i) {
        if (used[i] || v[i].GetFlag(MN_DEAD))
            continue;
        any = true;
        v[i].SetFlag(MN_DEAD);
        if (lists) {
            for (int x : vedg[i])
                if (validIndex(x, e.Count()) && !e[x].GetFlag(MN_DEAD)) {
                    e[x].SetFlag(MN_DEAD);
                    int other = e[x].OtherVert(i);
                    // The comparison with i keeps an edge that loops back to this vertex from
                    // changing the very list being walked; that list is emptied afterwards anyway.
                    if (validIndex(other, nv) && other != i)
                        eraseValue(vedg[other], x);
                }
            vedg[i].ZeroCount();
            vfac[i].ZeroCount();
        }
    }
    return any;
}

// ---- geometry: planarity and smoothing groups -------------------------------------------------------------

// The smallest cosine between the normals of two triangles of the face that share a diagonal.
double MNMesh::worstFold(int ff) const
{
    const MNFace& face = f[ff];
    const int d = corners(face);
    if (d < 4)
        return 1.0;
    for (int k = 0; k < d; ++k)
        if (!validIndex(face.vtx[k], v.Count()))
            return 1.0;
    Tab<int> tri;
    // The triples hold corner positions within the face, not vertex indices, hence the lookup
    // through face.vtx below.
    face.GetTriangles(tri);
    const int nt = tri.Count() / 3;
    std::vector<std::array<double, 3>> normals(static_cast<std::size_t>(nt));
    for (int t = 0; t < nt; ++t)
        triangleNormal(v[face.vtx[tri[3 * t]]].p, v[face.vtx[tri[3 * t + 1]]].p, v[face.vtx[tri[3 * t + 2]]].p,
                       normals[t].data());
    double worst = 1.0;
    for (int s = 0; s < nt; ++s)
        for (int t = s + 1; t < nt; ++t) {
            int shared = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    shared += tri[3 * s + i] == tri[3 * t + j];
            // Two triangles of one triangulation with exactly two common corners lie on either
            // side of a diagonal. Pairs that share a single corner are not hinged together, so
            // their angle is not compared.
            if (shared == 2)
                worst = std::min(worst, cosine(normals[s].data(), normals[t].data()));
        }
    return worst;
}

// The threshold is a cosine, not an angle: a value nearer 1 demands flatter faces. Vertices are
// moved in place, so a face later in the sweep already works with the positions its neighbours
// have just been given.
void MNMesh::MakePlanar(float planarThresh, bool /*unused*/)
{
    // Sweeps over the faces: a face folded beyond the threshold moves its corners onto the plane through
    // its centroid with its area-weighted normal. Neighbours may fold again; a bounded number of sweeps
    // settles what can be settled.
    constexpr int kSweeps = 64;
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        bool moved = false;
        for (int fi = 0; fi < f.Count(); ++fi) {
            if (f[fi].GetFlag(MN_DEAD) || !(worstFold(fi) < planarThresh))
                continue;
            const MNFace& face = f[fi];
            const int d = corners(face);
            Point3 n = GetFaceNormal(fi, true);
            // A face without area has no direction to flatten along, so it is left alone and does
            // not count as moved.
            if (n.Length() == 0)
                continue;
            double c[3] = {0, 0, 0};
            for (int k = 0; k < d; ++k) {
                const Point3& p = v[face.vtx[k]].p;
                c[0] += p.x, c[1] += p.y, c[2] += p.z;
            }
            for (double& x : c)
                x /= d;
            for (int k = 0; k < d; ++k) {
                Point3& p = v[face.vtx[k]].p;
                // This is the signed distance to the plane, and removing it along the normal
                // leaves the position within the plane unchanged. A unit square with corner
                // heights 0, 1, 0, 1 has a vertical normal and a centroid at 0.5, so all four
                // corners end at height 0.5.
                double dist = (p.x - c[0]) * n.x + (p.y - c[1]) * n.y + (p.z - c[2]) * n.z;
                p = Point3(p.x - dist * n.x, p.y - dist * n.y, p.z - dist * n.z);
            }
            moved = true;
        }
        // A sweep that moves nothing would be followed by identical ones, so the loop can end
        // early.
        if (!moved)
            break;
    }
}

// Overwrites the smoothing group of every live face with a single bit. The angle is in radians,
// and the two boolean parameters have no effect. Filling in first matters because the edges decide
// which faces belong together and the per-vertex face lists decide which regions meet.
void MNMesh::AutoSmooth(float angle, bool /*useSel*/, bool /*preventIndirectSmoothing*/)
{
    ensureFilledIn();
    const int nf = f.Count(), nv = v.Count();
    // Regions: faces joined across edges whose normals differ by less than the angle.
    DisjointSets regions(nf);
    auto find = [&](int x) { return regions.find(x); };
    std::vector<Point3> normal(static_cast<std::size_t>(nf));
    for (int fi = 0; fi < nf; ++fi)
        if (!f[fi].GetFlag(MN_DEAD))
            normal[fi] = GetFaceNormal(fi, true);
    const double limit = std::cos(double(angle));
    for (const MNEdge& ed : e) {
        if (ed.GetFlag(MN_DEAD) || !validIndex(ed.f1, nf) || !validIndex(ed.f2, nf))
            continue;
        if (f[ed.f1].GetFlag(MN_DEAD) || f[ed.f2].GetFlag(MN_DEAD))
            continue;
        const Point3 &p = normal[ed.f1], &q = normal[ed.f2];
        double c = double(p.x) * q.x + double(p.y) * q.y + double(p.z) * q.z;
        // A larger cosine means a smaller angle: for 30 degrees the limit is about 0.866, and two
        // faces 20 degrees apart give about 0.94 and are joined. Joining carries on from face to
        // face, so the ends of a gently curved strip share a region even if they differ by far
        // more than the angle.
        if (c > limit)
            regions.join(ed.f1, ed.f2);
    }
    // Each region, in the order of its first face, takes the lowest bit that no region meeting it at a
    // vertex has taken.
    std::vector<DWORD> bits(static_cast<std::size_t>(nf), 0);
    // Regions' faces and neighbouring regions.
    std::vector<std::vector<int>> members(static_cast<std::size_t>(nf));
    // Only the entries at region representatives get filled, and bits is indexed the same way.
    for (int fi = 0; fi < nf; ++fi)
        if (!f[fi].GetFlag(MN_DEAD))
            members[find(fi)].push_back(fi);
    for (int fi = 0; fi < nf; ++fi) {
        if (f[fi].GetFlag(MN_DEAD))
            continue;
        int r = find(fi);
        if (bits[r] != 0)
            continue;
        DWORD taken = 0;
        for (int g : members[r]) {
            const MNFace& face = f[g];
            for (int k = 0; k < corners(face); ++k) {
                int vv = face.vtx[k];
                if (!validIndex(vv, nv))
                    continue;
                for (int h : vfac[vv])
                    if (validIndex(h, nf) && !f[h].GetFlag(MN_DEAD) && find(h) != r)
                        taken |= bits[find(h)];
            }
        }
        DWORD bit = 1;
        while (bit != 0 && (taken & bit))
            bit <<= 1;
        // If every bit is taken, the shift runs out to zero and the region falls back to bit 1,
        // shared with a neighbour. This also keeps the entry nonzero, which is how a region is
        // recognised as done.
        bits[r] = bit != 0 ? bit : 1;
    }
    for (int fi = 0; fi < nf; ++fi)
        if (!f[fi].GetFlag(MN_DEAD))
            f[fi].smGroup = bits[find(fi)];
}

// ---- detaching faces and merging triangles ----------------------------------------------------------------

void MNMesh::DetachElementToObject(MNMesh& nmesh, DWORD fl, bool delDetached)
{
    const int nv = v.Count(), nf = f.Count();
    nmesh.ClearAndFree();
    std::vector<int> faces;
    std::vector<int> vmap(static_cast<std::size_t>(nv), -1);
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = f[fi];
        if (face.GetFlag(MN_DEAD) || !face.GetFlag(fl))
            continue;
        bool ok = true;
        for (int k = 0; k < corners(face) && ok; ++k)
            ok = validIndex(face.vtx[k], nv);
        if (!ok)
            continue;
        faces.push_back(fi);
        // Here 0 only marks the vertex as used. The next loop replaces the marks by new indices:
        // if 2, 5 and 6 are used, they become 0, 1 and 2. The map vertices and normals further
        // down are packed by the same two passes.
        for (int k = 0; k < corners(face); ++k)
            vmap[face.vtx[k]] = 0;
    }
    // Vertices keep their order.
    std::vector<int> verts;
    for (int i = 0; i < nv; ++i)
        if (vmap[i] == 0) {
            vmap[i] = static_cast<int>(verts.size());
            verts.push_back(i);
        }
    nmesh.v.SetCount(static_cast<int>(verts.size()));
    for (std::size_t i = 0; i < verts.size(); ++i)
        nmesh.v[static_cast<int>(i)] = v[verts[i]];
    for (int ch = 0; ch < VDNum(); ++ch) {
        const PerData* in = GetVD(ch);
        if (!in)
            continue;
        nmesh.setVDataSupport(ch, true);
        PerData* out = nmesh.GetVD(ch);
        out->type = in->type;
        out->data.SetCount(static_cast<int>(verts.size()));
        // A vertex beyond the end of a short data array gets 0.
        for (std::size_t i = 0; i < verts.size(); ++i)
            out->data[static_cast<int>(i)] = verts[i] < in->data.Count() ? in->data[verts[i]] : 0.0f;
    }
    const int nnf = static_cast<int>(faces.size());
    nmesh.f.SetCount(nnf);
    for (int i = 0; i < nnf; ++i) {
        MNFace face = f[faces[i]];
        for (int k = 0; k < face.vtx.Count(); ++k)
            face.vtx[k] = validIndex(face.vtx[k], nv) ? vmap[face.vtx[k]] : -1;
        // Edge indices of this mesh mean nothing in the new one. They are cleared here and filled
        // again by FillInMesh at the end, which happens only if this mesh was filled in itself.
        for (int k = 0; k < face.edg.Count(); ++k)
            face.edg[k] = -1;
        nmesh.f[i] = std::move(face);
    }
    // Map channels: the map vertices the detached faces use, in their order.
    nmesh.SetMapNum(MNum());
    for (int mp = -2; mp < MNum(); ++mp) {
        const MNMap* in = M(mp);
        MNMap* out = nmesh.M(mp);
        if (!in || !out)
            continue;
        // The flags are copied before the dead test so that a dead channel is dead in the new mesh
        // as well, though its contents are not copied.
        out->flags = in->flags;
        if (in->GetFlag(MN_DEAD) || !in->f)
            continue;
        const int have = std::min(in->numf, in->FAlloc());
        const int mv = in->v ? std::min(in->numv, in->VAlloc()) : 0;
        std::vector<int> tmap(static_cast<std::size_t>(mv), -1);
        for (int fi : faces)
            if (fi < have)
                for (int k = 0; k < std::min(in->f[fi].deg, in->f[fi].tv.Count()); ++k)
                    if (validIndex(in->f[fi].tv[k], mv))
                        tmap[in->f[fi].tv[k]] = 0;
        int count = 0;
        for (int& t : tmap)
            if (t == 0)
                t = count++;
        out->setNumVerts(count);
        for (int t = 0; t < mv; ++t)
            if (tmap[t] >= 0)
                out->v[tmap[t]] = in->v[t];
        out->setNumFaces(nnf);
        for (int i = 0; i < nnf; ++i) {
            if (faces[i] >= have)
                continue;
            MNMapFace mf = in->f[faces[i]];
            for (int k = 0; k < mf.tv.Count(); ++k)
                mf.tv[k] = validIndex(mf.tv[k], mv) ? tmap[mf.tv[k]] : -1;
            out->f[i] = mf;
        }
    }
    if (const MNNormalSpec* in = GetSpecifiedNormals()) {
        nmesh.SpecifyNormals();
        MNNormalSpec& out = *nmesh.GetSpecifiedNormals();
        const int nn = in->GetNumNormals();
        std::vector<int> nmap(static_cast<std::size_t>(nn), -1);
        for (int fi : faces)
            if (fi < in->GetNumFaces())
                for (int id : in->Face(fi).NormalIDs())
                    if (validIndex(id, nn))
                        nmap[id] = 0;
        int count = 0;
        for (int& t : nmap)
            if (t == 0)
                t = count++;
        out.SetNumNormals(count);
        for (int t = 0; t < nn; ++t)
            if (nmap[t] >= 0) {
                out.Normal(nmap[t]) = in->Normal(t);
                out.SetNormalExplicit(nmap[t], in->GetNormalExplicit(t));
            }
        out.SetNumFaces(nnf);
        for (int i = 0; i < nnf; ++i) {
            if (faces[i] >= in->GetNumFaces())
                continue;
            MNNormalFace nfc = in->Face(faces[i]);
            for (int& id : nfc.NormalIDs())
                id = validIndex(id, nn) ? nmap[id] : -1;
            out.Face(i) = nfc;
        }
        out.SetFlag(in->GetFlags());
    }
    nmesh.SetFlag(MN_MESH_NONTRI, GetFlag(MN_MESH_NONTRI));
    // Comes after the faces, maps and normals are complete, because the edges are derived from the
    // finished faces. The new mesh thus ends with the same filled-in and ordered state as this
    // one.
    if (GetFlag(MN_MESH_FILLED_IN)) {
        nmesh.FillInMesh();
        if (GetFlag(MN_MESH_VERTS_ORDERED))
            nmesh.OrderVerts();
    }
    if (delDetached) {
        std::vector<int> touched;
        for (int fi : faces) {
            for (int k = 0; k < corners(f[fi]); ++k)
                touched.push_back(f[fi].vtx[k]);
            killFace(fi);
        }
        // Removes the vertices that only the detached faces used, while those shared with
        // remaining faces stay. It checks the whole mesh, so vertices that were already unused go
        // as well. Ordering follows last, so that it skips the dead ones.
        EliminateBadVerts(0, false);
        reorderVerts(touched);
    }
}

// Merges the two faces beside each invisible edge into one polygon. Each merge hands the edges of
// the absorbed face to the survivor at once, so later edges in the same pass see the grown polygon
// and can enlarge it further. The survivor keeps its own smoothing group.
void MNMesh::MakePolyMesh(int maxdeg, bool /*elimCollinear*/)
{
    ensureFilledIn();
    const int nf = f.Count(), ne = e.Count(), nv = v.Count();
    std::vector<int> touched;
    for (int x = 0; x < ne; ++x) {
        const MNEdge& ed = e[x];
        if (ed.GetFlag(MN_DEAD) || !ed.GetFlag(MN_EDGE_INVIS) || !validIndex(ed.f1, nf) || !validIndex(ed.f2, nf))
            continue;
        const int fa = ed.f1, fb = ed.f2;
        if (fa == fb || f[fa].GetFlag(MN_DEAD) || f[fb].GetFlag(MN_DEAD))
            continue;
        const MNFace &A = f[fa], &B = f[fb];
        const int da = corners(A), db = corners(B);
        // The two ends of the shared edge are counted in both faces, hence the 2. Two triangles
        // give 4 corners and pass a limit of 4, while a quad and a triangle give 5 and do not. A
        // limit of zero or less means no limit.
        if (maxdeg > 0 && da + db - 2 > maxdeg)
            continue;
        const int ia = A.EdgeIndex(x), ib = B.EdgeIndex(x);
        if (ia < 0 || ib < 0 || A.edg.Count() < da || B.edg.Count() < db)
            continue;
        // Faces that disagree on orientation would make a polygon that crosses itself.
        if (B.vtx[ib] != A.vtx[(ia + 1) % da])
            continue;
        // A polygon keeps each vertex once: the faces may share only the edge's two ends.
        bool shared = false;
        for (int k = 0; k < db && !shared; ++k) {
            int w = B.vtx[k];
            shared = w != ed.v1 && w != ed.v2 && A.VertIndex(w) >= 0;
        }
        if (shared)
            continue;
        // A from the corner after the edge round to the edge's first corner, then B's corners strictly
        // between the edge's ends.
        CornerList src;
        std::vector<int> edges;
        // With A = [0, 1, 2], B = [2, 1, 3] and the edge 1-2, ia is 1 and ib is 0. A supplies 2,
        // 0, 1, where the last corner takes the edge of B from 1 to 3, and B then supplies 3. The
        // polygon is [2, 0, 1, 3].
        for (int i = 1; i <= da; ++i) {
            int k = (ia + i) % da;
            src.push_back({fa, k});
            edges.push_back(k == ia ? B.edg[(ib + 1) % db] : A.edg[k]);
        }
        for (int i = 2; i < db; ++i) {
            int k = (ib + i) % db;
            src.push_back({fb, k});
            edges.push_back(B.edg[k]);
        }
        // Must come before the faces change: every remaining edge of B now names A as its face.
        // The edge being removed is skipped because it dies below.
        for (int k = 0; k < db; ++k) {
            int y = B.edg[k];
            if (!validIndex(y, ne) || y == x)
                continue;
            if (e[y].f1 == fb)
                e[y].f1 = fa;
            if (e[y].f2 == fb)
                e[y].f2 = fa;
        }
        for (int k = 0; k < db; ++k) {
            int w = B.vtx[k];
            if (!validIndex(w, nv))
                continue;
            eraseValue(vfac[w], fb);
            if (!contains(vfac[w], fa))
                vfac[w].Append(1, &fa, 4);
            touched.push_back(w);
        }
        rebuildFace(fa, src, edges);
        // Marked directly rather than through killFace, since B's edges and its entries in the
        // vertex lists have already gone to A.
        f[fb].SetFlag(MN_DEAD);
        MNEdge& dead = e[x];
        dead.SetFlag(MN_DEAD);
        for (int w : {dead.v1, dead.v2})
            if (validIndex(w, nv))
                eraseValue(vedg[w], x);
        SetFlag(MN_MESH_NONTRI);
    }
    // Only the corners of absorbed faces are ordered again. Other vertices of A still have the
    // same faces around them, so their fans have not changed.
    reorderVerts(touched);
}
