#include "Sanitar/PolyMeshValidationHelper.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/SpinLock.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

using PolyMeshCheck::InRange;

namespace {
const float kTinyFloat = 1.1754944e-38f; // smallest normal float: keeps a zero length from dividing by zero
const float kTinyDouble = 2.220446e-16f;

template <class List>
void EraseAll(List& list, int value)
{
    for (int i = list.Count() - 1; i >= 0; --i)
        if (list[i] == value)
            list.Delete(i, 1);
}

template <class List>
bool Contains(const List& list, int value)
{
    for (int x : list)
        if (x == value)
            return true;
    return false;
}

template <class Body>
void ParallelOver(int count, int grain, const Body& body)
{
    if (count <= 0)
        return;
    tbb::parallel_for(tbb::blocked_range<int>(0, count, std::max(grain, 1)), [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i)
            body(i);
    }, tbb::simple_partitioner());
}

// The face's edges are all stored and name edges of the mesh.
bool FaceEdgesValid(const MNMesh& mesh, const MNFace& face)
{
    if (face.edg.Count() < face.deg)
        return false;
    for (int k = 0; k < face.deg; ++k)
        if (!InRange(face.edg[k], mesh.ENum()))
            return false;
    return true;
}

bool ListsValid(const MNMesh& mesh, int vertex)
{
    return InRange(vertex, mesh.VNum()) && vertex < mesh.vedg.Count() && vertex < mesh.vfac.Count();
}

// After an edge's first face has gone, puts its ends in the order its new first face runs them: the face
// left may run the edge either way when neighbours disagree on orientation. Swapped unless that face runs
// it as the face gone did.
void orientAlongFirstFace(MNMesh& mesh, int ee)
{
    MNEdge& edge = mesh.e[ee];
    if (InRange(edge.f1, mesh.FNum())) {
        const MNFace& face = mesh.f[edge.f1];
        const int d = std::min(face.deg, std::min(face.vtx.Count(), face.edg.Count()));
        for (int k = 0; k < d; ++k)
            if (face.edg[k] == ee) {
                if (face.vtx[k] == edge.v1 && face.vtx[(k + 1) % d] == edge.v2)
                    return; // the face left runs the edge as the one gone did
                break;
            }
    }
    std::swap(edge.v1, edge.v2);
}

// Holds the lock, when there is one, for its lifetime.
class LockIf {
public:
    explicit LockIf(ByteSpinLock* lock) : mLock(lock)
    {
        if (mLock)
            mLock->lock();
    }
    ~LockIf()
    {
        if (mLock)
            mLock->unlock();
    }
    LockIf(const LockIf&) = delete;
    LockIf& operator=(const LockIf&) = delete;

private:
    ByteSpinLock* mLock;
};

// The corners of a face that a collinear run takes, in corner order (empty: no run or several).
struct CornerRun {
    std::vector<int> corners;
    std::vector<float> start, end;
};
} // namespace

PolyMeshValidationHelper::PolyMeshValidationHelper(MNMesh& mesh, int face, float tolerance)
    : mCollinearCos(1.0f - tolerance), mMesh(&mesh)
{
    mFaces.Append(1, &face);
    int corner = 0;
    mCorners.Append(1, &corner);
    for (int mp = -2; mp < mesh.MNum(); ++mp) {
        const MNMap* map = mesh.M(mp);
        if (map && !map->GetFlag(MN_DEAD))
            mMapChannels.Append(1, &mp);
    }
}

int PolyMeshValidationHelper::resolve(int vertex) const
{
    for (int guard = 0; guard < 64; ++guard) {
        auto it = mMerged.find(vertex);
        if (it == mMerged.end())
            break;
        vertex = it->second;
    }
    return vertex;
}

void PolyMeshValidationHelper::touch(int face, Tab<int>& touched, BitArray& bits)
{
    if (!InRange(face, mMesh->FNum()))
        return;
    if (bits.GetSize() < mMesh->FNum())
        bits.SetSize(mMesh->FNum(), true);
    if (bits[face])
        return;
    bits.Set(face);
    touched.Append(1, &face);
}

bool PolyMeshValidationHelper::ReplaceVertex(int keep, int remove)
{
    MNMesh& m = *mMesh;
    if (keep == remove || !ListsValid(m, keep) || !ListsValid(m, remove))
        return false;
    const MNVertList& edges = m.vedg[remove];
    Tab<EdgeVertexType> ends;
    for (int ee : edges) {
        if (!InRange(ee, m.ENum())) {
            EdgeVertexType none = FirstVertex;
            ends.Append(1, &none);
            continue;
        }
        const MNEdge& edge = m.e[ee];
        EdgeVertexType end = edge.v1 == remove ? FirstVertex : SecondVertex;
        if (edge.OtherVert(remove) == keep)
            return false;
        ends.Append(1, &end);
    }
    m.v[remove].SetFlag(MN_DEAD);
    for (int i = 0; i < edges.Count(); ++i) {
        const int ee = edges[i];
        if (!InRange(ee, m.ENum()))
            continue;
        m.vedg[keep].Append(1, &ee);
        MNEdge& edge = m.e[ee];
        if (ends[i] == FirstVertex && edge.v1 == remove)
            edge.v1 = keep;
        else if (edge.v2 == remove)
            edge.v2 = keep;
    }
    const MNVertList faces = m.vfac[remove];
    for (int fi : faces) {
        if (!InRange(fi, m.FNum()))
            continue;
        m.vfac[keep].Append(1, &fi);
        MNFace& face = m.f[fi];
        const int n = std::min(face.deg, face.vtx.Count());
        ParallelOver(n, mGrain, [&](int k) {
            if (face.vtx[k] == remove)
                face.vtx[k] = keep;
        });
    }
    mMerged[remove] = keep;
    return true;
}

bool PolyMeshValidationHelper::RemoveHiddenFaces(const Tab<int>& faces)
{
    MNMesh& m = *mMesh;
    const int nv = m.VNum(), ne = m.ENum();
    // A list no longer than one grain runs in one task: it needs no locks, and a repair of one face then
    // costs nothing per element of the mesh.
    const bool parallel = faces.Count() > mGrain;
    std::unique_ptr<ByteSpinLock[]> vertexLocks(parallel ? new ByteSpinLock[static_cast<std::size_t>(nv) + 1] : nullptr);
    std::unique_ptr<ByteSpinLock[]> edgeLocks(parallel ? new ByteSpinLock[static_cast<std::size_t>(ne) + 1] : nullptr);
    auto vertexLock = [&](int w) { return parallel ? &vertexLocks[w] : nullptr; };
    auto edgeLock = [&](int ee) { return parallel ? &edgeLocks[ee] : nullptr; };
    std::atomic<bool> removed{false};
    auto dropFromVertex = [&](int w, int ee) {
        if (!ListsValid(m, w))
            return;
        LockIf lock(vertexLock(w));
        EraseAll(m.vedg[w], ee);
    };
    ParallelOver(faces.Count(), mGrain, [&](int i) {
        const int fi = faces[i];
        if (!InRange(fi, m.FNum()))
            return;
        MNFace& face = m.f[fi];
        if (!face.GetFlag(MN_HIDDEN) || face.GetFlag(MN_DEAD))
            return;
        face.SetFlag(MN_DEAD);
        removed.store(true);
        const int n = std::min(face.deg, face.edg.Count());
        for (int k = 0; k < n; ++k) {
            const int ee = face.edg[k];
            if (!InRange(ee, ne))
                continue;
            LockIf lock(edgeLock(ee));
            MNEdge& edge = m.e[ee];
            if (edge.GetFlag(MN_DEAD))
                continue;
            if (edge.f1 == fi) {
                edge.f1 = edge.f2;
                edge.f2 = -1;
                orientAlongFirstFace(m, ee);
                if (edge.f1 < 0) {
                    edge.SetFlag(MN_DEAD);
                    dropFromVertex(edge.v1, ee);
                    dropFromVertex(edge.v2, ee);
                }
            } else if (edge.f2 == fi) {
                edge.f2 = -1;
            }
        }
        const int nc = std::min(face.deg, face.vtx.Count());
        for (int k = 0; k < nc; ++k) {
            const int w = face.vtx[k];
            if (!ListsValid(m, w))
                continue;
            LockIf lock(vertexLock(w));
            EraseAll(m.vfac[w], fi);
            if (m.vfac[w].Count() == 0 && m.vedg[w].Count() == 0)
                m.v[w].SetFlag(MN_DEAD);
        }
    });
    return removed.load();
}

void PolyMeshValidationHelper::MergeOpenEdges(int keep, int drop)
{
    MNMesh& m = *mMesh;
    if (keep == drop || !InRange(keep, m.ENum()) || !InRange(drop, m.ENum()))
        return;
    MNEdge& k = m.e[keep];
    MNEdge& d = m.e[drop];
    k.f2 = d.f1;
    if (InRange(d.f1, m.FNum())) {
        MNFace& face = m.f[d.f1];
        const int n = std::min(face.deg, face.edg.Count());
        for (int c = 0; c < n; ++c)
            if (face.edg[c] == drop) {
                face.edg[c] = keep;
                break;
            }
    }
    for (int w : {d.v1, d.v2})
        if (ListsValid(m, w))
            EraseAll(m.vedg[w], drop);
    d.SetFlag(MN_DEAD);
}

void PolyMeshValidationHelper::RemoveSpurEdges(const Tab<int>& faces)
{
    MNMesh& m = *mMesh;
    // Pairs per listed face, joined in list order afterwards so the removal order never depends on the
    // schedule.
    std::vector<std::vector<std::pair<int, int>>> found(static_cast<std::size_t>(faces.Count()));
    ParallelOver(faces.Count(), mGrain, [&](int i) {
        const int fi = faces[i];
        if (!InRange(fi, m.FNum()))
            return;
        const MNFace& face = m.f[fi];
        const int d = face.deg;
        if (face.GetFlag(MN_DEAD) || d < 2 || !PolyMeshCheck::CornersValid(m, face) || !FaceEdgesValid(m, face))
            return;
        for (int k = 0; k < d; ++k) {
            const int prevEdge = face.edg[(k + d - 1) % d], nextEdge = face.edg[k];
            const int prevVert = face.vtx[(k + d - 1) % d], nextVert = face.vtx[(k + 1) % d];
            const int w = face.vtx[k];
            if (!ListsValid(m, w))
                continue;
            const int valence = m.vedg[w].Count();
            if (prevEdge == nextEdge && valence == 1)
                found[static_cast<std::size_t>(i)].push_back({prevEdge, prevEdge});
            else if (prevVert == nextVert && m.e[prevEdge].f2 < 0 && m.e[nextEdge].f2 < 0 && valence == 2)
                found[static_cast<std::size_t>(i)].push_back({prevEdge, nextEdge});
        }
    });
    for (const auto& list : found)
        for (const auto& [first, second] : list) {
            if (m.e[first].GetFlag(MN_DEAD))
                continue;
            if (second != first)
                MergeOpenEdges(first, second);
            m.RemoveSpur(first);
        }
}

void PolyMeshValidationHelper::WeldZeroLengthEdges(const std::set<int>& edges, bool useFaceEdges)
{
    MNMesh& m = *mMesh;
    std::vector<int> live;
    for (int ee : edges)
        if (InRange(ee, m.ENum()) && !m.e[ee].GetFlag(MN_DEAD))
            live.push_back(ee);
    const int n = static_cast<int>(live.size());
    std::vector<std::vector<int>> around(live.size());
    ParallelOver(n, mGrain, [&](int i) {
        const MNEdge& edge = m.e[live[static_cast<std::size_t>(i)]];
        std::vector<int>& out = around[static_cast<std::size_t>(i)];
        if (useFaceEdges) {
            for (int fi : {edge.f1, edge.f2})
                if (InRange(fi, m.FNum())) {
                    const MNFace& face = m.f[fi];
                    for (int k = 0; k < std::min(face.deg, face.edg.Count()); ++k)
                        out.push_back(face.edg[k]);
                }
        } else {
            for (int w : {edge.v1, edge.v2})
                if (ListsValid(m, w))
                    for (int x : m.vedg[w])
                        out.push_back(x);
        }
    });
    auto edgeLength = [&](int ee) -> float {
        if (!InRange(ee, m.ENum()))
            return 0.0f;
        const MNEdge& edge = m.e[ee];
        if (!InRange(edge.v1, m.VNum()) || !InRange(edge.v2, m.VNum()))
            return 0.0f;
        return (m.v[edge.v2].p - m.v[edge.v1].p).Length();
    };
    std::vector<float> length(live.size()), limit(live.size());
    ParallelOver(n, mGrain, [&](int i) {
        const std::size_t s = static_cast<std::size_t>(i);
        length[s] = edgeLength(live[s]);
        float sum = 0.0f;
        for (int x : around[s])
            sum += edgeLength(x);
        limit[s] = sum / static_cast<float>(around[s].size()) * (10.0f * mLengthEps);
    });
    for (std::size_t i = 0; i < live.size(); ++i)
        if (!m.e[live[i]].GetFlag(MN_DEAD) && limit[i] > length[i]) {
            const int keep = m.e[live[i]].v1, gone = m.e[live[i]].v2;
            if (m.WeldEdge(live[i]))
                mMerged[gone] = keep;
        }
}

namespace {
CornerRun FindRun(const MNMesh& m, int fi, const Point3& direction, const Point3& origin, float scale, float cosine,
                  float lengthEps, bool clip)
{
    CornerRun run;
    if (!InRange(fi, m.FNum()))
        return run;
    const MNFace& face = m.f[fi];
    const int d = face.deg;
    if (d < 1 || !PolyMeshCheck::CornersValid(m, face))
        return run;
    std::vector<char> flagged(static_cast<std::size_t>(d), 0);
    std::vector<float> start(static_cast<std::size_t>(d)), end(static_cast<std::size_t>(d));
    ParallelOver(d, 10000, [&](int k) {
        const Point3& P = m.v[face.vtx[k]].p;
        const Point3& Q = m.v[face.vtx[(k + 1) % d]].p;
        const Point3 along = (Q - P) / ((Q - P).Length() + kTinyFloat);
        const Point3 fromOrigin = P - origin;
        const Point3 out = fromOrigin / (fromOrigin.Length() + kTinyFloat);
        const float s = ((P - origin) % direction) / (scale + kTinyDouble);
        const float e = ((Q - origin) % direction) / (scale + kTinyDouble);
        start[static_cast<std::size_t>(k)] = s;
        end[static_cast<std::size_t>(k)] = e;
        bool on = along % direction > cosine &&
                  (std::fabs(out % direction) > cosine || fromOrigin.Length() < scale * lengthEps);
        if (on && clip)
            on = s < 1.0f && e > 0.0f;
        flagged[static_cast<std::size_t>(k)] = on;
    });
    int first = -1, runs = 0;
    for (int k = 0; k < d; ++k)
        if (flagged[static_cast<std::size_t>(k)] && !flagged[static_cast<std::size_t>((k + d - 1) % d)]) {
            first = k;
            ++runs;
        }
    if (runs != 1)
        return run;
    for (int k = first, steps = 0; flagged[static_cast<std::size_t>(k)] && steps < d; k = (k + 1) % d, ++steps) {
        run.corners.push_back(k);
        run.start.push_back(start[static_cast<std::size_t>(k)]);
        run.end.push_back(end[static_cast<std::size_t>(k)]);
    }
    return run;
}
} // namespace

void PolyMeshValidationHelper::FindCollinearFaceEdgeSequence(Tab<int>& edges, Tab<float>& startParams,
                                                             Tab<float>& endParams, int face, const Point3& direction,
                                                             const Point3& origin, float scale, bool borderOnly,
                                                             bool clip)
{
    const MNMesh& m = *mMesh;
    CornerRun run = FindRun(m, face, direction, origin, scale, mCollinearCos, mLengthEps, clip);
    const MNFace* f = InRange(face, m.FNum()) ? &m.f[face] : nullptr;
    for (std::size_t i = 0; i < run.corners.size(); ++i) {
        const int k = run.corners[i];
        const int ee = k < f->edg.Count() ? f->edg[k] : -1;
        if (borderOnly && (!InRange(ee, m.ENum()) || m.e[ee].f2 >= 0))
            continue;
        edges.Append(1, &ee);
        startParams.Append(1, &run.start[i]);
        endParams.Append(1, &run.end[i]);
    }
}

int PolyMeshValidationHelper::InsertVertexInEdge(int edge, int vertex, bool atSecondEnd)
{
    MNMesh& m = *mMesh;
    if (!InRange(edge, m.ENum()) || !ListsValid(m, vertex) || m.e[edge].GetFlag(MN_DEAD))
        return mInvalid;
    const MNEdge old = m.e[edge];
    const int fi = old.f1;
    if (!InRange(fi, m.FNum()) || !ListsValid(m, old.v1) || !ListsValid(m, old.v2))
        return mInvalid;
    MNFace& face = m.f[fi];
    const int d = face.deg;
    if (d != face.vtx.Count() || !FaceEdgesValid(m, face))
        return mInvalid;
    const int k = face.EdgeIndex(edge);
    if (k < 0)
        return mInvalid;
    const int c0 = face.vtx[k], c1 = face.vtx[(k + 1) % d];
    if (!((c0 == old.v1 && c1 == old.v2) || (c0 == old.v2 && c1 == old.v1)))
        return mInvalid;

    // The split parameter from the corner's end, along the edge as it was.
    const Point3 a = m.v[c0].p, b = m.v[c1].p;
    const float L = (b - a).Length() + kTinyFloat;
    const Point3 dir = (b - a) / L;
    const float s = std::clamp(((m.v[vertex].p - a) % dir) / L, 0.0f, 1.0f);

    const int added = m.ENum();
    m.EAlloc(added + 1);
    m.setNumEdges(added + 1);
    MNEdge& e = m.e[edge];
    MNEdge& n = m.e[added];
    n.f1 = fi;
    n.f2 = -1;
    n.flags = old.flags;
    int moved;
    if (atSecondEnd) {
        e.v2 = vertex;
        n.v1 = vertex;
        n.v2 = old.v2;
        moved = old.v2;
    } else {
        n.v1 = old.v1;
        n.v2 = vertex;
        e.v1 = vertex;
        moved = old.v1;
    }
    for (int& x : m.vedg[moved])
        if (x == edge)
            x = added;

    face.Insert(k + 1, 1);
    face.vtx[k + 1] = vertex;
    const bool oldHoldsC0 = m.e[edge].v1 == c0 || m.e[edge].v2 == c0;
    face.edg[k] = oldHoldsC0 ? edge : added;
    face.edg[k + 1] = oldHoldsC0 ? added : edge;
    m.vfac[vertex].Append(1, &fi);
    m.vedg[vertex].Append(1, &edge);
    m.vedg[vertex].Append(1, &added);

    for (int mp : mMapChannels) {
        MNMap* map = m.M(mp);
        if (!map || !map->f || fi >= map->FAlloc() || fi >= map->numf)
            continue;
        MNMapFace& mf = map->f[fi];
        if (mf.deg != d || mf.tv.Count() < d)
            continue;
        const int t0 = mf.tv[k], t1 = mf.tv[(k + 1) % d];
        if (!InRange(t0, std::min(map->numv, map->VAlloc())) || !InRange(t1, std::min(map->numv, map->VAlloc())))
            continue;
        const UVVert value = map->v[t0] * (1.0f - s) + map->v[t1] * s;
        const int tv = map->numv;
        map->setNumVerts(tv + 1);
        map->v[tv] = value;
        mf.Insert(k + 1, 1);
        mf.tv[k + 1] = tv;
    }
    if (MNNormalSpec* spec = m.GetSpecifiedNormals(); spec && fi < spec->GetNumFaces()) {
        MNNormalFace& nf = spec->Face(fi);
        if (nf.GetDegree() == d && nf.NormalIDs().Count() >= d) {
            const int n0 = nf.GetNormalID(k), n1 = nf.GetNormalID((k + 1) % d);
            const bool both = nf.GetSpecified(k) && nf.GetSpecified((k + 1) % d) &&
                              InRange(n0, spec->GetNumNormals()) && InRange(n1, spec->GetNumNormals());
            nf.Insert(k + 1, 1);
            if (both) {
                const Point3 mix = (spec->Normal(n0) * (1.0f - s) + spec->Normal(n1) * s).Normalize();
                nf.SpecifyNormalID(k + 1, spec->NewNormal(mix));
            }
        }
    }
    return added;
}

void PolyMeshValidationHelper::ZipCollinearSides(const Side& a, const Side& b, std::set<int>& welds,
                                                 Tab<int>& touched, BitArray& touchedBits)
{
    MNMesh& m = *mMesh;
    struct Cur {
        int edge, lo, hi;
        float plo, phi;
    };
    const int na = static_cast<int>(a.edges.size()), nb = static_cast<int>(b.edges.size());
    auto itemA = [&](int i) {
        const std::size_t s = static_cast<std::size_t>(i);
        return Cur{a.edges[s], a.from[s], a.to[s], a.start[s], a.end[s]};
    };
    auto itemB = [&](int j) { // walked backward, mirrored
        const std::size_t s = static_cast<std::size_t>(j);
        return Cur{b.edges[s], b.to[s], b.from[s], 1.0f - b.end[s], 1.0f - b.start[s]};
    };
    auto live = [&](int ee) { return InRange(ee, m.ENum()) && !m.e[ee].GetFlag(MN_DEAD); };
    auto joins = [&](int ee, int v0, int v1) {
        return live(ee) && ((m.e[ee].v1 == v0 && m.e[ee].v2 == v1) || (m.e[ee].v1 == v1 && m.e[ee].v2 == v0));
    };
    auto merge = [&](const Cur& x, const Cur& y) {
        const int lo = resolve(x.lo), hi = resolve(x.hi);
        if (x.edge == y.edge || !joins(x.edge, lo, hi) || !joins(y.edge, lo, hi))
            return;
        if (m.e[x.edge].f2 >= 0 || m.e[y.edge].f2 >= 0)
            return;
        touch(m.e[x.edge].f1, touched, touchedBits);
        touch(m.e[y.edge].f1, touched, touchedBits);
        MergeOpenEdges(x.edge, y.edge);
    };
    // Splits cur's edge at `vertex` (parameter p); `into` is the part from cur.lo to the vertex, cur
    // becomes the rest. False when the edge could not be split.
    auto split = [&](Cur& cur, int vertex, float p, bool atSecondEnd, Cur& into) {
        if (!live(cur.edge))
            return false;
        const int touchedFace = m.e[cur.edge].f1;
        const int added = InsertVertexInEdge(cur.edge, vertex, atSecondEnd);
        if (added < 0)
            return false;
        welds.insert(cur.edge);
        welds.insert(added);
        touch(touchedFace, touched, touchedBits);
        const int lo = resolve(cur.lo);
        const bool oldAtLo = m.e[cur.edge].v1 == lo || m.e[cur.edge].v2 == lo;
        into = Cur{oldAtLo ? cur.edge : added, cur.lo, vertex, cur.plo, p};
        cur = Cur{oldAtLo ? added : cur.edge, vertex, cur.hi, p, cur.phi};
        return true;
    };

    int ia = 0, ib = nb - 1;
    if (na == 0 || nb == 0)
        return;
    Cur ca = itemA(ia), cb = itemB(ib);
    if (resolve(ca.lo) != resolve(cb.lo) && std::fabs(ca.plo - cb.plo) < mLengthEps)
        ReplaceVertex(resolve(ca.lo), resolve(cb.lo));
    const int maxSteps = 4 * (na + nb) + 8;
    for (int step = 0; step < maxSteps && ia < na && ib >= 0; ++step) {
        // Ranges that do not overlap: the one behind moves on.
        if (ca.phi <= cb.plo || cb.phi <= ca.plo) {
            if (ca.phi <= cb.phi) {
                if (++ia < na)
                    ca = itemA(ia);
            } else if (--ib >= 0) {
                cb = itemB(ib);
            }
            continue;
        }
        const int ahi = resolve(ca.hi), bhi = resolve(cb.hi);
        bool joined = ahi == bhi;
        if (!joined && std::fabs(ca.phi - cb.phi) < mLengthEps)
            joined = ReplaceVertex(ahi, bhi);
        if (joined) {
            merge(ca, cb);
            if (++ia < na)
                ca = itemA(ia);
            if (--ib >= 0)
                cb = itemB(ib);
            continue;
        }
        Cur part{};
        if (ca.phi < cb.phi) { // A's end lies inside B's edge
            if (split(cb, ahi, ca.phi, true, part))
                merge(ca, part);
            if (++ia < na)
                ca = itemA(ia);
        } else { // B's end lies inside A's edge
            if (split(ca, bhi, cb.phi, false, part))
                merge(part, cb);
            if (--ib >= 0)
                cb = itemB(ib);
        }
    }
}

bool PolyMeshValidationHelper::RemoveCollapsedConnectingFaces()
{
    MNMesh& m = *mMesh;
    if (!m.GetFlag(MN_MESH_FILLED_IN) || m.vedg.Count() != m.VNum() || m.vfac.Count() != m.VNum())
        return false;
    struct Record {
        int face;
        Point3 direction, origin;
        int corner;
        Side sides[2];
        std::vector<int> pointEdges;
    };
    std::vector<Record> records;

    // Detection.
    for (int i = 0; i < mFaces.Count(); ++i) {
        const int fi = mFaces[i];
        if (!InRange(fi, m.FNum()))
            continue;
        MNFace& face = m.f[fi];
        const int d = face.deg;
        if (face.GetFlag(MN_DEAD) || face.GetFlag(MN_HIDDEN) || d < 3 || !PolyMeshCheck::CornersValid(m, face) ||
            !FaceEdgesValid(m, face))
            continue;
        auto edgeVector = [&](int k) { return m.v[face.vtx[(k + 1) % d]].p - m.v[face.vtx[k]].p; };
        // The line comes from the first corner, from the recorded one on, whose edge is no point edge.
        int corner = -1;
        for (int s = 0; s < d && corner < 0; ++s) {
            const int k = (mCorners[i] + s) % d;
            if (!(edgeVector(k).LengthSquared() < mLengthEps * mLengthEps))
                corner = k;
        }
        if (corner < 0)
            continue;
        const Point3 P0 = m.v[face.vtx[corner]].p, P1 = m.v[face.vtx[(corner + 1) % d]].p;
        Point3 direction = Normalize(P1 - P0);
        const float u = direction.Length();
        direction = direction / (u + kTinyFloat);
        CornerRun runs[2] = {FindRun(m, fi, direction, P0, u, mCollinearCos, mLengthEps, false),
                             FindRun(m, fi, -direction, P1, u, mCollinearCos, mLengthEps, false)};
        if (runs[0].corners.empty() || runs[1].corners.empty())
            continue;
        std::vector<char> marked(static_cast<std::size_t>(d), 0);
        for (const CornerRun& r : runs)
            for (int k : r.corners)
                marked[static_cast<std::size_t>(k)] = 1;
        Record rec{fi, direction, P0, corner, {}, {}};
        bool collapsed = true;
        for (int k = 0; k < d && collapsed; ++k) {
            if (marked[static_cast<std::size_t>(k)])
                continue;
            if (edgeVector(k).LengthSquared() < (u * mLengthEps) * (u * mLengthEps))
                rec.pointEdges.push_back(face.edg[k]);
            else
                collapsed = false;
        }
        if (!collapsed)
            continue;
        for (int s = 0; s < 2; ++s)
            for (std::size_t j = 0; j < runs[s].corners.size(); ++j) {
                const int k = runs[s].corners[j];
                rec.sides[s].edges.push_back(face.edg[k]);
                rec.sides[s].from.push_back(face.vtx[k]);
                rec.sides[s].to.push_back(face.vtx[(k + 1) % d]);
            }
        face.SetFlag(MN_HIDDEN);
        records.push_back(std::move(rec));
    }
    if (records.empty())
        return false;
    std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) { return x.face < y.face; });

    mMerged.clear();
    Tab<int> hidden;
    for (const Record& r : records)
        hidden.Append(1, &r.face);
    const bool result = RemoveHiddenFaces(hidden);
    // The per-vertex lists stop being fans from here on; the host's edits must not reorder stale fans.
    m.ClearFlag(MN_MESH_VERTS_ORDERED);

    std::set<int> welds;
    Tab<int> touched;
    BitArray touchedBits;
    // Each record is its own run: the helper holds one face, so no two records meet along the line.
    for (Record& r : records) {
        for (int ee : r.pointEdges)
            if (InRange(ee, m.ENum()) && !m.e[ee].GetFlag(MN_DEAD)) {
                for (int fi : {m.e[ee].f1, m.e[ee].f2})
                    touch(fi, touched, touchedBits);
                const int keep = m.e[ee].v1, gone = m.e[ee].v2;
                if (m.WeldEdge(ee))
                    mMerged[gone] = keep;
            }
        // The run's outer points along the line are the sides' origins; their distance the scale.
        float lo = 0.0f, hi = 0.0f;
        bool any = false;
        for (const Side& s : r.sides)
            for (const std::vector<int>* list : {&s.from, &s.to})
                for (int w : *list) {
                    const float t = (m.v[resolve(w)].p - r.origin) % r.direction;
                    lo = any ? std::min(lo, t) : t;
                    hi = any ? std::max(hi, t) : t;
                    any = true;
                }
        const Point3 originA = r.origin + r.direction * lo, originB = r.origin + r.direction * hi;
        const float scale = hi - lo;
        ParallelOver(2, 1, [&](int s) {
            Side& side = r.sides[s];
            const Point3 origin = s == 0 ? originA : originB;
            const Point3 dir = s == 0 ? r.direction : -r.direction;
            const int n = static_cast<int>(side.edges.size());
            side.start.assign(side.edges.size(), 0.0f);
            side.end.assign(side.edges.size(), 0.0f);
            ParallelOver(n, mGrain, [&](int j) {
                const std::size_t x = static_cast<std::size_t>(j);
                side.start[x] = ((m.v[resolve(side.from[x])].p - origin) % dir) / (scale + kTinyFloat);
                side.end[x] = ((m.v[resolve(side.to[x])].p - origin) % dir) / (scale + kTinyFloat);
            });
        });
        ZipCollinearSides(r.sides[0], r.sides[1], welds, touched, touchedBits);
    }
    WeldZeroLengthEdges(welds, true);
    RemoveSpurEdges(touched);
    ParallelOver(touched.Count(), mGrain, [&](int i) {
        const int fi = touched[i];
        if (!m.f[fi].GetFlag(MN_DEAD))
            m.RetriangulateFace(fi, 2);
    });
    if (MNNormalSpec* spec = m.GetSpecifiedNormals())
        spec->ClearFlag(MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED);
    m.ClearFlag(MN_MESH_VERTS_ORDERED);
    return result;
}
