// Shared rebuild of unspecified normals from smoothing groups, for MNNormalSpec and MeshNormalSpec.
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Tab.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace ZendaSDK::detail {

// Access to the mesh and the normal spec for RebuildNormals:
//   int faces(); bool live(f); int degree(f); int vertex(f, k) (may be out of range); int vertices();
//   DWORD group(f); Point3 faceNormal(f) (area-weighted);
//   bool specified(f, k); int normalId(f, k); void setNormalId(f, k, id).
// The normal array and its explicit bits are passed directly.
template <class Access>
void RebuildNormals(Access& acc, Tab<Point3>& normals, BitArray& explicitBits)
{
    const int nf = acc.faces(), nv = acc.vertices();
    const int nn = normals.Count();
    explicitBits.SetSize(nn, true);
    std::vector<char> isProtected(static_cast<std::size_t>(nn), 0);
    for (int i = 0; i < nn; ++i)
        isProtected[i] = explicitBits[i];
    auto validSpecified = [&](int fi, int k) {
        if (!acc.specified(fi, k))
            return false;
        int id = acc.normalId(fi, k);
        return id >= 0 && id < nn;
    };
    // Corners by vertex (counting sort).
    std::vector<int> start(static_cast<std::size_t>(nv) + 1, 0);
    std::vector<Point3> fn(static_cast<std::size_t>(nf));
    std::vector<char> faceOk(static_cast<std::size_t>(nf), 0);
    for (int fi = 0; fi < nf; ++fi) {
        if (!acc.live(fi))
            continue;
        int d = acc.degree(fi);
        bool ok = d >= 3;
        for (int k = 0; k < d && ok; ++k)
            ok = acc.vertex(fi, k) >= 0 && acc.vertex(fi, k) < nv;
        if (!ok)
            continue;
        faceOk[fi] = 1;
        fn[fi] = acc.faceNormal(fi);
        for (int k = 0; k < d; ++k) {
            ++start[acc.vertex(fi, k) + 1];
            if (validSpecified(fi, k))
                isProtected[acc.normalId(fi, k)] = 1;
        }
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::pair<int, int>> corners(static_cast<std::size_t>(start[nv]));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int fi = 0; fi < nf; ++fi)
            if (faceOk[fi])
                for (int k = 0; k < acc.degree(fi); ++k)
                    corners[fill[acc.vertex(fi, k)]++] = {fi, k};
    }
    // Free slots: unprotected ids in ascending order, then new ones.
    std::vector<int> freeSlots;
    for (int i = 0; i < nn; ++i)
        if (!isProtected[i])
            freeSlots.push_back(i);
    std::size_t nextFree = 0;
    std::vector<Point3> added;
    auto newId = [&](const Point3& n) {
        if (nextFree < freeSlots.size()) {
            int id = freeSlots[nextFree++];
            normals[id] = n;
            return id;
        }
        added.push_back(n);
        return nn + static_cast<int>(added.size()) - 1;
    };
    std::vector<int> parent;
    for (int vv = 0; vv < nv; ++vv) {
        const int b = start[vv], m = start[vv + 1] - b;
        if (m == 0)
            continue;
        parent.resize(static_cast<std::size_t>(m));
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        for (int i = 0; i < m; ++i)
            for (int j = i + 1; j < m; ++j) {
                DWORD gi = acc.group(corners[b + i].first), gj = acc.group(corners[b + j].first);
                if ((gi & gj) != 0)
                    parent[find(i)] = find(j);
            }
        std::vector<Point3> sum(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i)
            sum[find(i)] += fn[corners[b + i].first];
        std::vector<int> id(static_cast<std::size_t>(m), -1);
        for (int i = 0; i < m; ++i) {
            auto [fi, k] = corners[b + i];
            if (validSpecified(fi, k))
                continue;
            int r = find(i);
            if (id[r] < 0)
                id[r] = newId(sum[r].Normalize());
            acc.setNormalId(fi, k, id[r]);
        }
    }
    // Trailing unused unprotected slots go; other unused slots stay (harmless, keeps ids stable).
    int count = nn + static_cast<int>(added.size());
    if (added.empty()) {
        int lastUsed = -1;
        for (int i = 0; i < nn; ++i)
            if (isProtected[i])
                lastUsed = i;
        for (std::size_t s = 0; s < nextFree; ++s)
            lastUsed = std::max(lastUsed, freeSlots[s]);
        count = lastUsed + 1;
    }
    normals.SetCount(count);
    for (std::size_t i = 0; i < added.size(); ++i)
        normals[nn + static_cast<int>(i)] = added[i];
    explicitBits.SetSize(count, true);
}

} // namespace ZendaSDK::detail
