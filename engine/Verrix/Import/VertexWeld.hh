// Welding of input vertices while a work mesh is built: the frame mapping with rounding to a fixed grid,
// and the search for an earlier vertex at the same position within the tolerance.
//
// The rule: a vertex welds to the earliest-stored vertex whose every coordinate lies within the tolerance
// of its own. A spatial hash with cells of four tolerances finds the candidates; the decision depends only
// on the stored points and their order, never on the shape of a search structure.
#pragma once

#include "Verrix/Base/TriMesh.hh"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Verrix::Import {

// The rounding constant: the next double below 2e7. Rounded frame coordinates are multiples of 1 / K.
inline constexpr double ROUNDING = 19999999.999999996;

// Rounds a frame coordinate to the nearest multiple of 1 / ROUNDING, halves away from zero.
double round_to_grid(double _v);

class VertexWeld
{
public:
    VertexWeld(double _tolerance, std::size_t _expected);

    // The vertex stored with the earliest key within the tolerance of `_q` in every coordinate, or -1.
    int find(const TriMesh::Point& _q) const;
    // Stores `_q` as the key of mesh vertex `_vertex` (vertices are stored in increasing order).
    void insert(const TriMesh::Point& _q, int _vertex);

private:
    std::int64_t cell(double _v) const;
    static std::uint64_t cell_key(std::int64_t _x, std::int64_t _y, std::int64_t _z);

    double tolerance_;
    double cell_size_;
    std::unordered_map<std::uint64_t, int> heads_;
    std::vector<int> next_;
    std::vector<int> vertices_;
    std::vector<TriMesh::Point> points_;
};

} // namespace Verrix::Import
