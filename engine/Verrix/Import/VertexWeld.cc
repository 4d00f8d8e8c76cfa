/*
 * Rounds coordinates to a fixed grid and finds, for a query point, an already stored point close
 * enough to share its mesh vertex. Stored points live in parallel arrays under one running number;
 * the hash map holds the newest number of each cell, and `next_` chains from there to older ones.
 * A caller has to search before it inserts, since a point stored first would find itself.
 */
#include "Verrix/Import/VertexWeld.hh"

#include <cmath>

namespace Verrix::Import {

double round_to_grid(double _v)
{
    double w = _v * ROUNDING;
    w = w < 0.0 ? w - 0.5 : w + 0.5;
    const auto t = static_cast<std::int64_t>(w);
    return static_cast<double>(t) / ROUNDING;
}

VertexWeld::VertexWeld(double _tolerance, std::size_t _expected)
    : tolerance_(_tolerance), cell_size_(4.0 * _tolerance)
{
    heads_.reserve(_expected);
    next_.reserve(_expected);
    vertices_.reserve(_expected);
    points_.reserve(_expected);
}

std::int64_t VertexWeld::cell(double _v) const { return static_cast<std::int64_t>(std::floor(_v / cell_size_)); }

std::uint64_t VertexWeld::cell_key(std::int64_t _x, std::int64_t _y, std::int64_t _z)
{
    // Cells whose keys collide share one list; the exact test below keeps the decision correct.
    std::uint64_t h = static_cast<std::uint64_t>(_x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(_y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(_z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h;
}

int VertexWeld::find(const TriMesh::Point& _q) const
{
    // A slightly widened range, so that rounding of q +- tolerance never misses a key at the limit.
    const double reach = tolerance_ * 1.0001;
    std::int64_t lo[3], hi[3];
    for (int j = 0; j < 3; ++j) {
        lo[j] = cell(_q[j] - reach);
        hi[j] = cell(_q[j] + reach);
    }
    // The box searched is about 2.0002 tolerances wide and a cell is 4, so it touches at most two
    // cells per axis, eight in all. Lists run from newest to oldest, hence each is walked to its
    // end for the lowest vertex number.
    int best = -1;
    for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
            for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
                const auto it = heads_.find(cell_key(x, y, z));
                if (it == heads_.end())
                    continue;
                for (int k = it->second; k >= 0; k = next_[k]) {
                    const auto& p = points_[k];
                    if (std::fabs(p[0] - _q[0]) <= tolerance_ && std::fabs(p[1] - _q[1]) <= tolerance_ &&
                        std::fabs(p[2] - _q[2]) <= tolerance_ && (best < 0 || vertices_[k] < best))
                        best = vertices_[k];
                }
            }
    return best;
}

void VertexWeld::insert(const TriMesh::Point& _q, int _vertex)
{
    const int k = static_cast<int>(points_.size());
    points_.push_back(_q);
    vertices_.push_back(_vertex);
    auto [it, inserted] = heads_.try_emplace(cell_key(cell(_q[0]), cell(_q[1]), cell(_q[2])), k);
    // The first point of a cell ends its list with -1; a later one links to the old head before it
    // becomes the head itself.
    next_.push_back(inserted ? -1 : it->second);
    it->second = k;
}

} // namespace Verrix::Import
