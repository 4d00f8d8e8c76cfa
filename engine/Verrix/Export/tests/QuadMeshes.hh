// Quad meshes for the kernel binding's tests and benchmark: read from the test data (optionally split), or
// made in code, and built into kernel surfaces of the default chain group.
#pragma once

#include "Verrix/Export/KernelContainers.hh"
#include "Verrix/Export/KernelHelpers.hh"
#include "test_data.hh"

#include <array>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kurvant_test {

// Supplies polygon meshes as plain point and face lists and turns them into kernel surfaces. A
// mesh comes either from an OFF file or from a flat generated grid, can be refined by splitting
// its quads, and goes last to the surface builder, the one step that calls the kernel. The steps
// share no state: each takes its mesh by const reference and returns a new value, so they chain
// freely. Faces hold zero-based indices into the point list, and nothing here checks their range.
// A bad file or a refused mesh ends in std::runtime_error.
struct QuadMesh
{
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<uint32_t>> faces;
};

// An OFF file's vertices and faces.
inline QuadMesh read_off(const std::string& _name)
{
    std::ifstream in(testdata::mesh_path(_name));
    std::string magic;
    // The edge count is read only to move past it; the faces alone define the mesh.
    size_t nv = 0, nf = 0, ne = 0;
    in >> magic >> nv >> nf >> ne;
    if (magic != "OFF" || !in)
        throw std::runtime_error("not an OFF file: " + _name);
    QuadMesh m;
    m.points.resize(nv);
    for (auto& p : m.points)
        in >> p[0] >> p[1] >> p[2];
    m.faces.resize(nf);
    for (auto& f : m.faces) {
        // Starts at 0 so that once the stream has failed each remaining face stays empty; the
        // single check after the loop then reports the truncated file.
        size_t n = 0;
        in >> n;
        f.resize(n);
        for (auto& v : f)
            in >> v;
    }
    if (!in)
        throw std::runtime_error("bad OFF file: " + _name);
    return m;
}

// Every quad split into _n x _n quads (bilinear points; edge points shared between neighbours).
inline QuadMesh split_quads(const QuadMesh& _m, uint32_t _n)
{
    QuadMesh out;
    out.points = _m.points;
    // Keyed by direction, because the two faces on an edge normally run along it in opposite
    // directions and need the same points in opposite order.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edge_points; // from a to b, interior only
    auto lerp = [](const std::array<double, 3>& _a, const std::array<double, 3>& _b, double _t) {
        return std::array<double, 3>{_a[0] + (_b[0] - _a[0]) * _t, _a[1] + (_b[1] - _a[1]) * _t,
                                     _a[2] + (_b[2] - _a[2]) * _t};
    };
    auto edge = [&](uint32_t _a, uint32_t _b) {
        auto it = edge_points.find({_a, _b});
        if (it != edge_points.end())
            return it->second;
        auto rev = edge_points.find({_b, _a});
        std::vector<uint32_t> pts;
        if (rev != edge_points.end()) {
            pts.assign(rev->second.rbegin(), rev->second.rend());
        } else {
            // Creates _n - 1 points, so for _n = 3 they lie at 1/3 and 2/3; for _n = 1 the list is
            // empty and only the corners are used.
            for (uint32_t i = 1; i < _n; ++i) {
                pts.push_back(static_cast<uint32_t>(out.points.size()));
                out.points.push_back(lerp(_m.points[_a], _m.points[_b], double(i) / _n));
            }
        }
        edge_points[{_a, _b}] = pts;
        return pts;
    };
    for (const auto& f : _m.faces) {
        std::vector<std::vector<uint32_t>> grid(_n + 1, std::vector<uint32_t>(_n + 1));
        // Opposite sides are taken in the same direction, f[3] to f[2] like f[0] to f[1], so that
        // i and j index them without reversal. Each face must have at least four corners.
        const auto e0 = edge(f[0], f[1]), e1 = edge(f[1], f[2]), e2 = edge(f[3], f[2]), e3 = edge(f[0], f[3]);
        for (uint32_t i = 0; i <= _n; ++i)
            for (uint32_t j = 0; j <= _n; ++j) {
                uint32_t id;
                // The rows j = 0 and j = _n settle the four corners first, so the later side
                // branches never index an edge list at -1.
                if (j == 0)
                    id = i == 0 ? f[0] : i == _n ? f[1] : e0[i - 1];
                else if (j == _n)
                    id = i == 0 ? f[3] : i == _n ? f[2] : e2[i - 1];
                else if (i == 0)
                    id = e3[j - 1];
                else if (i == _n)
                    id = e1[j - 1];
                else {
                    const double s = double(i) / _n, t = double(j) / _n;
                    id = static_cast<uint32_t>(out.points.size());
                    out.points.push_back(lerp(lerp(_m.points[f[0]], _m.points[f[1]], s),
                                              lerp(_m.points[f[3]], _m.points[f[2]], s), t));
                }
                grid[i][j] = id;
            }
        for (uint32_t i = 0; i < _n; ++i)
            for (uint32_t j = 0; j < _n; ++j)
                out.faces.push_back({grid[i][j], grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1]});
    }
    return out;
}

// A flat grid of _w x _h quads (an open surface).
inline QuadMesh grid(uint32_t _w, uint32_t _h)
{
    QuadMesh m;
    for (uint32_t j = 0; j <= _h; ++j)
        for (uint32_t i = 0; i <= _w; ++i)
            m.points.push_back({double(i), double(j), 0.0});
    for (uint32_t j = 0; j < _h; ++j)
        for (uint32_t i = 0; i < _w; ++i) {
            // Rows hold _w + 1 points. With _w = 4, the cell i = 1, j = 2 has a = 11 and corners
            // 11, 12, 17, 16.
            const uint32_t a = j * (_w + 1) + i;
            m.faces.push_back({a, a + 1, a + _w + 2, a + _w + 1});
        }
    return m;
}

// A new surface of the mesh in the default chain group (grip weight 1); throws when the kernel refuses it.
inline kurvant::Surface make_surface(const QuadMesh& _m)
{
    std::vector<kurvant::HomogeneousPoint> points;
    for (const auto& p : _m.points)
        points.push_back({p[0], p[1], p[2], 1.0});
    std::vector<uint32_t> indices;
    std::vector<int32_t> sizes;
    for (const auto& f : _m.faces) {
        sizes.push_back(static_cast<int32_t>(f.size()));
        indices.insert(indices.end(), f.begin(), f.end());
    }
    kurvant::VersionTag tag{};
    kurvant_currentBehaviorVersion(&tag);
    kurvant_TSplineSurface* s = kurvant_createTSplineSurface_VersionTag(&tag);
    const auto pts = kurvant::hold_container(points);
    const auto idx = kurvant::hold_container(indices);
    const auto sz = kurvant::hold_container(sizes);
    const uint8_t code = kurvant_SimpleMesh_constructTSpline_faces(s, pts.get(), idx.get(), sz.get());
    if (!kurvant_Outcome_isSuccess(code)) {
        // The raw surface has no owner yet at this point, so it must be destroyed before the
        // throw.
        kurvant_destroyTSplineSurface(s);
        throw std::runtime_error("the kernel refused the mesh");
    }
    kurvant::Surface out;
    kurvant::create_chain(*kurvant::default_chain_group(), out, s, false);
    return out;
}

} // namespace kurvant_test
