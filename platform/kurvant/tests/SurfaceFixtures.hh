// Surfaces for the kernel's tests: containers over vectors, grids of quads, a chain with a write lock and
// its edit operation, grip and plane helpers.
#pragma once

#include <kurvant/api.h>
#include <kurvant/test_support.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace kurvant_fixtures {

using Point = std::array<double, 4>;

// A kernel container viewing a vector (size and data only).
template <typename T> class Held
{
public:
    explicit Held(const std::vector<T>& _v) : table_(kurvant_createContCallbacks(sizeof(T)))
    {
        kurvant_setContCallbacks_size(table_, [](const void* _o) { return static_cast<const std::vector<T>*>(_o)->size(); });
        kurvant_setContCallbacks_data(table_,
                                      [](const void* _o) -> const void* { return static_cast<const std::vector<T>*>(_o)->data(); });
        container_ = {table_, const_cast<std::vector<T>*>(&_v)};
    }
    ~Held() { kurvant_destroyContCallbacks(table_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const kurvant_Container* get() const { return &container_; }

private:
    kurvant_ContCallbacks* table_;
    kurvant_Container container_;
};

// A surface of the points (weight 1 unless given) and faces; fails the test when the kernel refuses it.
inline kurvant_TSplineSurface* make_surface(const std::vector<Point>& _points,
                                            const std::vector<std::vector<uint32_t>>& _faces,
                                            kurvant::VersionTag _version = kurvant::VersionTag(12, 4, 0))
{
    std::vector<uint32_t> indices;
    std::vector<int32_t> sizes;
    for (const auto& f : _faces) {
        sizes.push_back(static_cast<int32_t>(f.size()));
        indices.insert(indices.end(), f.begin(), f.end());
    }
    kurvant_TSplineSurface* s = kurvant_createTSplineSurface_VersionTag(&_version);
    EXPECT_NE(s, nullptr);
    const Held<Point> p(_points);
    const Held<uint32_t> i(indices);
    const Held<int32_t> z(sizes);
    EXPECT_EQ(kurvant_SimpleMesh_constructTSpline_faces(s, p.get(), i.get(), z.get()), 1);
    return s;
}

// An nx x ny grid of quads over [x0, x0 + nx] x [0, ny] with z = height(x, y), faces row by row, each
// turning counter-clockwise seen from +z.
inline kurvant_TSplineSurface* grid(int _nx, int _ny, double _x0 = 0.0,
                                    const std::function<double(double, double)>& _height = nullptr)
{
    std::vector<Point> points;
    for (int j = 0; j <= _ny; ++j)
        for (int i = 0; i <= _nx; ++i) {
            const double x = _x0 + i, y = j;
            points.push_back({x, y, _height ? _height(x, y) : 0.0, 1.0});
        }
    std::vector<std::vector<uint32_t>> faces;
    const auto at = [&](int _i, int _j) { return static_cast<uint32_t>(_j * (_nx + 1) + _i); };
    for (int j = 0; j < _ny; ++j)
        for (int i = 0; i < _nx; ++i)
            faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    return make_surface(points, faces);
}

// A chain holding a surface; `edit` runs one edit on a write lock of a new version and keeps that version.
class Chain
{
public:
    explicit Chain(kurvant_TSplineSurface* _s) : ref_(kurvant_ChainGroup_createChain(kurvant_getDefaultChainGroup(), _s)) {}
    ~Chain() { kurvant_ChainGroup_decRefCount(ref_); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // The current version's surface, valid until the next call of surface() or edit().
    const kurvant_TSplineSurface* surface() const
    {
        lock_.reset(kurvant_acquireChainLock(ref_, 0));
        return kurvant_ChainLock_surface(lock_.get());
    }

    // The edit's result and the number of manipulations it made.
    template <typename F> auto edit(F&& _f, uint32_t* _manips = nullptr)
    {
        lock_.reset();
        kurvant_ChainRefData* next = kurvant_ChainGroup_getInstance(ref_);
        kurvant_ChainLock* lock = kurvant_acquireChainLock(next, 1);
        kurvant_TopologyManip* op = kurvant_ChainLock_getOp(lock, 0);
        auto result = _f(op);
        if (_manips)
            *_manips = kurvant_TopologyManip_getManipCount(op);
        kurvant_TopologyManip_finalize(op);
        kurvant_destroyChainLock(lock);
        kurvant_ChainGroup_decRefCount(ref_);
        ref_ = next;
        return result;
    }

    kurvant_ChainRefData* ref() const { return ref_; }

private:
    struct LockDeleter
    {
        void operator()(kurvant_ChainLock* _l) const { kurvant_destroyChainLock(_l); }
    };
    kurvant_ChainRefData* ref_;
    mutable std::unique_ptr<kurvant_ChainLock, LockDeleter> lock_;
};

inline Point grip(const kurvant_TSplineSurface* _s, uint32_t _g)
{
    Point p{0, 0, 0, 0};
    kurvant_Grip_point3d(_s, _g, p.data());
    return p;
}

// The frame of the plane through the point with the normal (not normalised here).
inline kurvant_PlaneFrame frame(std::array<double, 3> _point, std::array<double, 3> _normal)
{
    kurvant_PlaneFrame f{};
    for (int i = 0; i < 3; ++i) {
        f.origin[i] = _point[i];
        f.normal[i] = _normal[i];
    }
    f.origin[3] = 1.0;
    f.axis_u[0] = 1.0;
    f.axis_v[1] = 1.0;
    f.offset = -(_point[0] * _normal[0] + _point[1] * _normal[1] + _point[2] * _normal[2]);
    return f;
}

inline uint32_t live_count(const kurvant_TSplineSurface* _s, uint32_t _kind)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < kurvant_TSplineSurface_topoEnd(_s, _kind); ++i)
        n += kurvant_TSplineSurface_exists(_s, i, _kind) ? 1 : 0;
    return n;
}

} // namespace kurvant_fixtures
