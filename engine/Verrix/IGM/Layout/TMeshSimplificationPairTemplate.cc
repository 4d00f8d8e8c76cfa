// Placing a valence-five / valence-three node pair inside a patch whose two pairs of opposite sides differ:
// a quad-grid template of the patch, with the pair's chains and grids at their integer lengths, is mapped
// harmonically onto the unit square, and the pair goes where the map puts the template's two inner nodes.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/PatchParametrizer.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <utility>

namespace IGM {

namespace {

// The template's nodes T0 ... T11 in the plane; T10 becomes the valence-five node, T11 the valence-three one.
constexpr double NODE_POINTS[12][2] = {{0, 3}, {0, 2}, {0, 0}, {1, 0}, {2, 0}, {3, 0},
                                       {3, 1}, {3, 2}, {3, 3}, {1, 3}, {1, 2}, {2, 1}};

struct PairTemplate
{
    TriMesh mesh;
    std::vector<VH> nodes;
    // Per chain its node ends and its vertices from start to end.
    std::vector<std::pair<int, int>> ends;
    std::vector<std::vector<VH>> chains;

    void add_chain(int _from, int _to, int _segments)
    {
        std::vector<VH> vertices {nodes[_from]};
        const Vec3 a = mesh.point(nodes[_from]), b = mesh.point(nodes[_to]);
        for (int i = 1; i < _segments; ++i)
            vertices.push_back(mesh.add_vertex(a + (b - a) * (double(i) / _segments)));
        vertices.push_back(nodes[_to]);
        ends.emplace_back(_from, _to);
        chains.push_back(std::move(vertices));
    }
    // The vertices from node a to node b along their chain (either direction).
    std::vector<VH> chain(int _a, int _b) const
    {
        for (size_t c = 0; c < ends.size(); ++c) {
            if (ends[c] == std::make_pair(_a, _b))
                return chains[c];
            if (ends[c] == std::make_pair(_b, _a))
                return std::vector<VH>(chains[c].rbegin(), chains[c].rend());
        }
        throw Error(1);
    }
    // A grid of nu x nv cells inside the counter-clockwise node quad a-b-c-d (a-b its bottom); inner vertices
    // at the bilinear blend of the corners, every cell two triangles.
    void add_grid(int _a, int _b, int _c, int _d, int _nu, int _nv)
    {
        const std::vector<VH> bottom = chain(_a, _b), right = chain(_b, _c), top = chain(_c, _d), left = chain(_d, _a);
        if (int(bottom.size()) != _nu + 1 || int(top.size()) != _nu + 1 || int(right.size()) != _nv + 1 ||
            int(left.size()) != _nv + 1)
            throw Error(1);
        const Vec3 pa = mesh.point(nodes[_a]), pb = mesh.point(nodes[_b]), pc = mesh.point(nodes[_c]),
                   pd = mesh.point(nodes[_d]);
        std::vector<std::vector<VH>> grid(_nu + 1, std::vector<VH>(_nv + 1));
        for (int i = 0; i <= _nu; ++i) {
            for (int j = 0; j <= _nv; ++j) {
                if (j == 0)
                    grid[i][j] = bottom[i];
                else if (j == _nv)
                    grid[i][j] = top[_nu - i];
                else if (i == 0)
                    grid[i][j] = left[_nv - j];
                else if (i == _nu)
                    grid[i][j] = right[j];
                else {
                    const double s = double(i) / _nu, t = double(j) / _nv;
                    grid[i][j] = mesh.add_vertex(pa * ((1 - s) * (1 - t)) + pb * (s * (1 - t)) + pc * (s * t) +
                                                 pd * ((1 - s) * t));
                }
            }
        }
        for (int i = 0; i < _nu; ++i)
            for (int j = 0; j < _nv; ++j) {
                mesh.add_face(grid[i][j], grid[i + 1][j], grid[i + 1][j + 1]);
                mesh.add_face(grid[i][j], grid[i + 1][j + 1], grid[i][j + 1]);
            }
    }
    // The template halfedges along the chains, in order; IGM::Error 1 where consecutive vertices are not joined.
    std::vector<int> side(const std::vector<int>& _chains) const
    {
        std::vector<int> out;
        for (int c : _chains)
            for (size_t i = 0; i + 1 < chains[c].size(); ++i) {
                const HH h = mesh.find_halfedge(chains[c][i], chains[c][i + 1]);
                if (!h.is_valid())
                    throw Error(1);
                out.push_back(h.idx());
            }
        return out;
    }
};

} // namespace

std::array<int, 2> TMeshSimplification::place_singularity_pair(int _h, int _d, int _f)
{
    Progress::checkpoint();
    const std::array<int, 4> L = side_lengths(_h);
    if (_d < 1 || _d >= L[0] || _f < 1 || _f >= L[3])
        throw Error(1);
    // Every chain and grid needs at least one segment.
    const int dl = L[0] - L[2], top_right = L[2] - _d;
    if (dl < 1 || top_right < 1)
        throw Error(1);

    PairTemplate t;
    for (const auto& p : NODE_POINTS)
        t.nodes.push_back(t.mesh.add_vertex(Vec3(p[0], p[1], 0.0)));
    const int chains[17][3] = {{0, 1, L[3] - _f}, {1, 2, _f},       {2, 3, _d},         {3, 4, dl},
                               {4, 5, top_right}, {5, 6, _f},       {6, 7, dl},         {7, 8, L[3] - _f},
                               {8, 9, top_right}, {9, 0, _d},       {1, 10, _d},        {10, 3, _f},
                               {11, 4, _f},       {11, 6, top_right}, {10, 7, top_right}, {10, 9, L[3] - _f},
                               {10, 11, dl}};
    for (const auto& c : chains)
        t.add_chain(c[0], c[1], c[2]);
    Progress::checkpoint();
    t.add_grid(2, 3, 10, 1, _d, _f);
    t.add_grid(3, 4, 11, 10, dl, _f);
    t.add_grid(4, 5, 6, 11, top_right, _f);
    t.add_grid(11, 6, 7, 10, top_right, dl);
    t.add_grid(10, 7, 8, 9, top_right, L[3] - _f);
    t.add_grid(1, 10, 9, 0, _d, L[3] - _f);

    // The four sides go onto the unit square, evenly spaced; everything else is free.
    const std::vector<int> sides[4] = {t.side({2, 3, 4}), t.side({5, 6, 7}), t.side({8, 9}), t.side({0, 1})};
    std::vector<BoundaryUV> boundary;
    std::vector<char> on_boundary(t.mesh.n_vertices(), 0);
    for (int k = 0; k < 4; ++k) {
        const int n = int(sides[k].size());
        for (int i = 1; i <= n; ++i) {
            const double s = double(i) / n;
            const Vec2 uv = k == 0 ? Vec2(s, 0.0) : k == 1 ? Vec2(1.0, s) : k == 2 ? Vec2(1.0 - s, 1.0) : Vec2(0.0, 1.0 - s);
            const int g = sides[k][i - 1];
            boundary.push_back({g, uv[0], uv[1]});
            on_boundary[t.mesh.to_vertex_handle(HH(g)).idx()] = 1;
        }
    }
    std::vector<int> inner;
    for (VH v : t.mesh.vertices())
        if (!on_boundary[v.idx()])
            inner.push_back(v.idx());
    PatchParametrizer parametrizer(t.mesh);
    parametrizer.snap = 100000.0;
    std::vector<Vec2> uvs;
    parametrizer.parametrize(inner, boundary, uvs, false);
    const auto uv_of = [&](int _node) {
        const auto it = std::find(inner.begin(), inner.end(), t.nodes[_node].idx());
        if (it == inner.end() || uvs.size() != inner.size())
            throw Error(1);
        return uvs[it - inner.begin()];
    };

    Progress::checkpoint();
    const std::vector<int> vertices = insert_vertices_at_uvs(_h, {uv_of(10), uv_of(11)});
    return {vertices[0], vertices[1]};
}

} // namespace IGM
