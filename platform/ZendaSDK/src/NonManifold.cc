// Non-manifold remediation: side pairing on edges, fans at vertices, vertex copies.
#include "ZendaSDK/RemediateNonManifoldGeometry.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace ZendaSDK {

struct RemediateNonManifoldGeometry::Impl {
    geo::span<const int> corners, starts;
    int vertexCount = 0;
    int faceCount = 0;
    // Per corner: its face, the corner before and after it in its face, its paired side (-1), its edge.
    std::vector<int> faceOf, prevCorner, nextCorner, pairOf, edgeOf;
    std::vector<int> edges; // four ints per edge
    std::vector<int> detected;
    std::vector<int> sourceOf;      // per vertex after splitting
    std::vector<int> newVertex;     // per corner
    std::vector<int> fanStart;      // per vertex after splitting: offset into fanFaces / fanCorners
    std::vector<int> fanFaces, fanCorners;
    std::size_t nonManifoldEdges = 0;

    void compute();
    // One round of side pairing, fans and vertex copies over the corner vertices `cv` (an index outside
    // 0..nv-1 takes no part); fills everything above but `corners`, `starts` and `faceCount`.
    void pairAndSplit(const std::vector<int>& cv, int nv);
};

RemediateNonManifoldGeometry::RemediateNonManifoldGeometry(geo::span<const int> cornerVertices,
                                                           geo::span<const int> faceStarts, int vertexCount, bool)
    : mImpl(std::make_unique<Impl>())
{
    mImpl->corners = cornerVertices;
    mImpl->starts = faceStarts;
    mImpl->vertexCount = std::max(vertexCount, 0);
}

RemediateNonManifoldGeometry::~RemediateNonManifoldGeometry() = default;

void RemediateNonManifoldGeometry::Impl::compute()
{
    faceOf.clear(), prevCorner.clear(), nextCorner.clear();
    // Faces: a face-start list must be ascending and inside the corner list.
    faceCount = starts.size() >= 1 ? static_cast<int>(starts.size()) - 1 : 0;
    bool ok = faceCount == 0 || (starts[0] == 0 && starts[static_cast<std::size_t>(faceCount)] <= static_cast<int>(corners.size()));
    for (int f = 0; ok && f < faceCount; ++f)
        ok = starts[f] <= starts[f + 1];
    if (!ok)
        faceCount = 0;
    const int nc = faceCount > 0 ? starts[static_cast<std::size_t>(faceCount)] : 0;
    faceOf.assign(static_cast<std::size_t>(nc), -1);
    prevCorner.assign(static_cast<std::size_t>(nc), -1);
    nextCorner.assign(static_cast<std::size_t>(nc), -1);
    for (int f = 0; f < faceCount; ++f) {
        int s = starts[f], e = starts[f + 1], d = e - s;
        for (int c = s; c < e; ++c) {
            faceOf[c] = f;
            nextCorner[c] = s + (c - s + 1) % d;
            prevCorner[c] = s + (c - s + d - 1) % d;
        }
    }
    std::vector<int> cv(corners.begin(), corners.begin() + nc);
    pairAndSplit(cv, vertexCount);
    // The findings are those of the given faces. The sides of an edge with more than two sides were left
    // apart, so its faces now lie on split edges of at most two sides each (a fan holds at most two of
    // them at each end): pair those by running the round again on the split faces, until nothing splits.
    const std::vector<int> found = detected;
    const std::size_t foundEdges = nonManifoldEdges;
    for (int given = vertexCount; static_cast<int>(sourceOf.size()) > given;) {
        const std::vector<int> source = sourceOf; // a vertex of this round -> the given vertex it copies
        for (int c = 0; c < nc; ++c)
            cv[c] = corners[c] >= 0 && corners[c] < vertexCount ? newVertex[c] : -1;
        given = static_cast<int>(source.size());
        pairAndSplit(cv, given);
        for (int& v : sourceOf)
            v = source[static_cast<std::size_t>(v)];
        for (int c = 0; c < nc; ++c)
            if (cv[c] < 0)
                newVertex[c] = corners[c];
    }
    detected = found;
    nonManifoldEdges = foundEdges;
}

void RemediateNonManifoldGeometry::Impl::pairAndSplit(const std::vector<int>& cv, int nv)
{
    pairOf.clear(), edgeOf.clear();
    edges.clear(), detected.clear(), sourceOf.clear(), newVertex.clear(), fanStart.clear();
    fanFaces.clear(), fanCorners.clear();
    nonManifoldEdges = 0;
    auto validVertex = [nv](int v) { return v >= 0 && v < nv; };
    const int nc = static_cast<int>(cv.size());
    pairOf.assign(static_cast<std::size_t>(nc), -1);
    edgeOf.assign(static_cast<std::size_t>(nc), -1);
    // Sides (corner c runs from its vertex to the next corner's) grouped by their undirected edge, each group
    // in corner order.
    struct Side {
        int lo, hi, corner;
    };
    std::vector<Side> sides;
    sides.reserve(static_cast<std::size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        int a = cv[c], b = cv[nextCorner[c]];
        if (!validVertex(a) || !validVertex(b) || a == b)
            continue;
        sides.push_back({std::min(a, b), std::max(a, b), c});
    }
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi != y.hi ? x.hi < y.hi : x.corner < y.corner;
    });
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i;
        while (j < sides.size() && sides[j].lo == sides[i].lo && sides[j].hi == sides[i].hi)
            ++j;
        // Sides of an edge with more than two stay apart: which two of them to join would depend on the
        // order of the faces, and no choice would take the edge apart in a face list that has no edges of
        // its own. Apart, the faces fall into separate fans at the edge's ends, whose vertices split.
        if (j - i > 2) {
            ++nonManifoldEdges;
            i = j;
            continue;
        }
        // Sides running the edge in opposite directions pair first; sides left over then pair whatever
        // their directions, so two faces that share an edge are joined across it even when they disagree
        // on orientation.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t p = i; p < j; ++p) {
                int c = sides[p].corner;
                if (pairOf[c] >= 0)
                    continue;
                for (std::size_t q = p + 1; q < j; ++q) {
                    int o = sides[q].corner;
                    if (pairOf[o] < 0 && (pass == 1 || cv[o] != cv[c])) {
                        pairOf[c] = o, pairOf[o] = c;
                        break;
                    }
                }
            }
        i = j;
    }
    // Edges in corner order.
    for (int c = 0; c < nc; ++c) {
        if (edgeOf[c] >= 0)
            continue;
        int id = static_cast<int>(edges.size() / 4);
        edgeOf[c] = id;
        int o = pairOf[c];
        if (o >= 0)
            edgeOf[o] = id;
        int s1 = starts[faceOf[c]];
        edges.insert(edges.end(), {faceOf[c], o >= 0 ? faceOf[o] : -1, c - s1, o >= 0 ? o - starts[faceOf[o]] : -1});
    }
    // Corners per vertex, in corner order.
    std::vector<int> at(static_cast<std::size_t>(nv) + 1, 0);
    for (int c = 0; c < nc; ++c)
        if (validVertex(cv[c]))
            ++at[cv[c] + 1];
    std::partial_sum(at.begin(), at.end(), at.begin());
    std::vector<int> list(static_cast<std::size_t>(at.back()));
    {
        std::vector<int> fill(at.begin(), at.end() - 1);
        for (int c = 0; c < nc; ++c)
            if (validVertex(cv[c]))
                list[fill[cv[c]]++] = c;
    }
    // Fans: the corner after c is the corner leaving along c's entering side, paired.
    std::vector<int> fanOf(static_cast<std::size_t>(nc), -1);
    newVertex.assign(static_cast<std::size_t>(nc), -1);
    for (int c = 0; c < nc; ++c)
        newVertex[c] = cv[c];
    sourceOf.resize(static_cast<std::size_t>(nv));
    std::iota(sourceOf.begin(), sourceOf.end(), 0);
    // Per vertex after splitting: its fans' corners in order. Built for old vertices first, copies after.
    std::vector<std::vector<int>> fansOfVertex(static_cast<std::size_t>(nv));
    std::vector<std::vector<int>> copyFans;
    std::vector<int> walk;
    for (int v = 0; v < nv; ++v) {
        std::vector<std::vector<int>> fans;
        // The walk crosses the corner's entering side (or, after a face that runs the other way, its
        // leaving side) into the partner's corner at v.
        auto follow = [&](int start, bool crossEntering) {
            walk.clear();
            for (int c = start; c >= 0 && fanOf[c] < 0 && cv[c] == v;) {
                fanOf[c] = static_cast<int>(fans.size());
                walk.push_back(c);
                const int o = pairOf[crossEntering ? prevCorner[c] : c];
                if (o < 0)
                    break;
                const int x = cv[o] == v ? o : nextCorner[o];
                crossEntering = x == o; // came in through x's leaving side: go on through its entering one
                c = x;
            }
            fans.push_back(walk);
        };
        for (int i = at[v]; i < at[v + 1]; ++i) {
            int c = list[i];
            if (fanOf[c] < 0 && pairOf[c] < 0)
                follow(c, true); // an open fan starts where the leaving side has no partner
        }
        for (int i = at[v]; i < at[v + 1]; ++i) {
            int c = list[i];
            if (fanOf[c] < 0 && pairOf[prevCorner[c]] < 0)
                follow(c, false); // or, when its faces disagree on orientation, where the entering side has none
        }
        for (int i = at[v]; i < at[v + 1]; ++i)
            if (fanOf[list[i]] < 0)
                follow(list[i], true);
        // Fan order: by earliest corner.
        std::sort(fans.begin(), fans.end(), [](const std::vector<int>& x, const std::vector<int>& y) {
            return *std::min_element(x.begin(), x.end()) < *std::min_element(y.begin(), y.end());
        });
        if (fans.size() > 1)
            detected.push_back(v);
        for (std::size_t k = 0; k < fans.size(); ++k) {
            if (k == 0) {
                fansOfVertex[v] = fans[0];
                continue;
            }
            int copy = nv + static_cast<int>(copyFans.size());
            for (int c : fans[k])
                newVertex[c] = copy;
            sourceOf.push_back(v);
            copyFans.push_back(fans[k]);
        }
    }
    const int total = nv + static_cast<int>(copyFans.size());
    fanStart.assign(static_cast<std::size_t>(total) + 1, 0);
    for (int v = 0; v < total; ++v) {
        const std::vector<int>& fan = v < nv ? fansOfVertex[v] : copyFans[static_cast<std::size_t>(v - nv)];
        fanStart[v] = static_cast<int>(fanFaces.size());
        for (int c : fan) {
            fanFaces.push_back(faceOf[c]);
            fanCorners.push_back(c - starts[faceOf[c]]);
        }
    }
    fanStart[static_cast<std::size_t>(total)] = static_cast<int>(fanFaces.size());
}

void RemediateNonManifoldGeometry::FindNonManifoldEdgesAndVertices(std::size_t& nonManifoldVertices,
                                                                   std::size_t& nonManifoldEdges)
{
    mImpl->compute();
    nonManifoldVertices = mImpl->detected.size();
    nonManifoldEdges = mImpl->nonManifoldEdges;
}

void RemediateNonManifoldGeometry::RemediateNonManifoldEdgesAndVertices(std::size_t& nonManifoldVertices,
                                                                        std::size_t& nonManifoldEdges)
{
    FindNonManifoldEdgesAndVertices(nonManifoldVertices, nonManifoldEdges);
}

geo::span<const int> RemediateNonManifoldGeometry::GetDetectedNonManifoldVertexIndices() const
{
    return {mImpl->detected.data(), mImpl->detected.size()};
}

int RemediateNonManifoldGeometry::GetNumberOfManifoldVertices() const
{
    return mImpl->sourceOf.empty() ? mImpl->vertexCount : static_cast<int>(mImpl->sourceOf.size());
}

int RemediateNonManifoldGeometry::GetSourceVertex(std::size_t vertex) const
{
    if (vertex < mImpl->sourceOf.size())
        return mImpl->sourceOf[vertex];
    return vertex < static_cast<std::size_t>(mImpl->vertexCount) ? static_cast<int>(vertex) : -1;
}

const int* RemediateNonManifoldGeometry::GetManifoldVerticesForFace(std::size_t face) const
{
    if (face >= static_cast<std::size_t>(mImpl->faceCount))
        return nullptr;
    return mImpl->newVertex.data() + mImpl->starts[face];
}

std::size_t RemediateNonManifoldGeometry::GetNumberOfManifoldEdges() const { return mImpl->edges.size() / 4; }

const int* RemediateNonManifoldGeometry::GetEdgeDataforManifoldEdge(int edge) const
{
    if (edge < 0 || static_cast<std::size_t>(edge) >= mImpl->edges.size() / 4)
        return nullptr;
    return mImpl->edges.data() + 4 * static_cast<std::size_t>(edge);
}

geo::span<const int> RemediateNonManifoldGeometry::GetFacesAtVertex(int vertex) const
{
    if (vertex < 0 || vertex + 1 >= static_cast<int>(mImpl->fanStart.size()))
        return {};
    int s = mImpl->fanStart[vertex], e = mImpl->fanStart[vertex + 1];
    return {mImpl->fanFaces.data() + s, static_cast<std::size_t>(e - s)};
}

geo::span<const int> RemediateNonManifoldGeometry::GetFaceCornersAtVertex(int vertex) const
{
    if (vertex < 0 || vertex + 1 >= static_cast<int>(mImpl->fanStart.size()))
        return {};
    int s = mImpl->fanStart[vertex], e = mImpl->fanStart[vertex + 1];
    return {mImpl->fanCorners.data() + s, static_cast<std::size_t>(e - s)};
}

} // namespace ZendaSDK
