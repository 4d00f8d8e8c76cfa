// Giving handles of the input back to an extracted surface: where the extraction drew a tube thinner
// than its lattice to a point or cut it through, the finishing steps split the pinched vertex or close
// the holes with disks and the handle is lost. These helpers plan tubes (rings of faces between two
// rims) that restore as many handles as the input's Euler characteristic asks for; the surface
// closing of pure quads and the tidying of quad-dominant output apply them to their own faces.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Ostara {

using Corners = std::vector<std::uint32_t>;
using PointOf = std::function<Eigen::Vector3f(std::uint32_t)>;

// The faces of a ring joining two rims a and b, each given in the order the faces closing it run (so b
// is walked backwards along the ring). Between rungs a[i]-b[j] a face takes one edge of each rim (a
// quad) or, while the larger rim has corners to spare, edges of the larger one only: two (a quad) when
// quads_only, else one (a triangle). The pairing of corners and the steps give the least sum of squared
// rung lengths, so the ring does not twist; for rims of one size every face is a quad with an edge of
// each. No vertex is added. quads_only needs both sizes even.
std::vector<Corners> ring_faces(const Corners& a, const Corners& b, const PointOf& point, bool quads_only);

// The rim of the faces around centre (their corners but centre, in the order the faces run, starting at
// the lowest corner) when they close once around it; empty otherwise.
Corners fan_rim(std::uint32_t centre, const std::vector<const Corners*>& fan);

// A tube to make: the faces to remove (numbers the caller gave) and the ring's faces to add.
struct TubePlan
{
    Corners a, b;                     // the rims the ring joins
    std::vector<std::size_t> removed; // the fans of a split vertex pair; none for two holes
    std::vector<Corners> ring;
};

using FacePair = std::pair<std::size_t, std::size_t>;

// The surface the tubes are planned on: live faces by number (an empty entry is no face), the holes
// the caller closes with disks (each in the order the faces closing it run), the pairs (vertex,
// copy) that splitting pinched vertices made and the pairs of faces on the two sides of a cut through
// a handle (faces_across_cuts).
struct HandleSurface
{
    const std::vector<Corners>& faces;
    const PointOf& point;
    const std::vector<Corners>& holes;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& split_pairs;
    long euler = 0; // V - E + F of the live faces
    bool quads_only = true;
    const std::vector<FacePair>* cut_pairs = nullptr;
};

// The input surface as the search for cut handles reads it: its triangles (3 x n, corners into the
// columns of positions) and whether a point lies inside the solid it bounds.
struct InputTriangles
{
    const Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic>& triangles;
    const Eigen::MatrixXf& positions;
    std::function<bool(const Eigen::Vector3f&)> inside;
};

// Where the extraction cut a handle thinner than its lattice through and capped both stumps, or filled
// its hole, the surface has no hole there to give the handle back, but the input still runs across: an
// input edge whose two ends lie nearest to surface vertices that are far apart along the surface (more
// than reach edges) crosses such a place. For each, one pair of faces, one at each end of such an
// edge: the two that face each other (each normal within about 75 degrees of the way to the other)
// across the shortest gap, when the middle of the edge's two surface vertices lies inside the input (the
// stumps' caps); else the two that face away from each other across the shortest gap whose middle lies
// outside the input (the front and back of the surface over a filled hole). Pairs are given shortest
// gap first; a pair within three edges of one given before is left out, so a place gives one pair.
// Where the cuts at kCutReach give fewer tubes than handles are missing, the closing looks again at
// kNarrowCutReach: at 6 the hole of a narrow handle goes unseen (helmet at 500 cells, refined_elephant
// at 1000 faces), but searching at 5 first gives other pairs where 6 already finds every handle
// (helmet at 2000 faces: flipped 0.35 -> 0.55%); at 4 edges merely round a thin part are taken for
// cuts (helmet at 1000 faces lost both its tubes when 4 was searched first). So 4 is searched last,
// only where 6 and 5 still leave handles missing (helmet at 1000 faces: its third handle, which no
// ball of up to 10 edges holds).
inline constexpr int kCutReach = 6;
inline constexpr int kNarrowCutReach = 5;
inline constexpr int kNarrowestCutReach = 4;
std::vector<FacePair> faces_across_cuts(const std::vector<Corners>& faces, const PointOf& point,
                                        const InputTriangles& input, int reach = kCutReach);

// The input vertex a surface vertex lies on (numeric max: none).
using ImageOf = std::function<std::uint32_t(std::uint32_t)>;

// The faces with an edge that leaves the input: the input joins its two ends' images only by a path
// along its edges longer than reach mean edges of the faces plus the edge's own length. Where a wall
// is thinner than the faces, the path from one side to the other runs round the wall's rim.
std::vector<std::size_t> faces_off_input(const std::vector<Corners>& faces, const PointOf& point,
                                         const InputTriangles& input, const ImageOf& image_of, float reach);

// Handles of the input smaller than a ball of the given radius along it: where the extraction's lattice
// is coarser than a handle, no vertex of the surface lies in its tunnel, and the input's edges across
// it join vertices that lie next to each other on the surface, so no cut is seen. Balls along the
// input about seeds half a radius apart (every vertex within half a radius of a seed) are taken as
// patches of the input's triangles; a patch of c pieces, Euler characteristic e and b boundary loops
// has genus (2 c - e - b) / 2. One place (a seed) for each group of balls of some genus, those of most
// genus first, none within two radii of another.
std::vector<Eigen::Vector3f> small_input_handles(const InputTriangles& input, float radius);

// The genus of the input's ball of radius (as small_input_handles takes it) about its vertex nearest to
// each place.
std::vector<long> input_genus_at(const InputTriangles& input, const std::vector<Eigen::Vector3f>& places, float radius);

// The places where the surface holds fewer handles than the input (input_genus, input_genus_at's for
// the places at the same radius): the ball of that radius along the surface's edges about its vertex
// nearest to the place has less genus. A ball larger than the faces finds the handles the surface kept
// as well as those it lost.
std::vector<Eigen::Vector3f> handles_the_surface_lacks(const std::vector<Corners>& faces, const PointOf& point,
                                                       const std::vector<Eigen::Vector3f>& places,
                                                       const std::vector<long>& input_genus, float radius);

// Whether a face would turn against the input.
using FacesAgainst = std::function<bool(const Corners&)>;

// For each place, a pair of faces a ring joins to give a handle back with the fewest faces: one of the
// faces nearest to the place and one of the nearest with no corner on or joined by an edge to the
// first's corners, the pair whose ring (ring_faces of quads) has the fewest faces against the input,
// then the nearest. No face is in two pairs.
std::vector<FacePair> faces_at_small_handles(const std::vector<Corners>& faces, const PointOf& point,
                                             const std::vector<Eigen::Vector3f>& places, const FacesAgainst& against);

// Closing every hole with a disk and keeping every split would give surface.euler plus the number of
// holes; each handle the input has beyond that is planned as a tube: a split pair whose two fans close
// around their vertices gives both fans up and joins their rims, or two holes of one piece are joined.
// Split pairs come first (a handle lost at a vertex costs the surface least to give back), those whose
// rims lie nearest for their size first; then pairs of holes, nearest first (centre distance against
// their sizes), up to four times the sum of their mean radii apart; last the cut pairs, in their order,
// each giving its two faces up and joining their corners. With quads_only, a hole of more than twice
// the corners of the one it is joined to is cut down by a chord to the run of the other's size nearest
// to it; the rest of it stays a hole for the caller to close. A fan touching a hole or another tube, and
// a ring with a rung along an edge the surface has, are left out. Returns at most the number of handles
// missing; none when the surplus is not even.
std::vector<TubePlan> plan_handle_tubes(const HandleSurface& surface, long input_euler);

} // namespace Ostara
