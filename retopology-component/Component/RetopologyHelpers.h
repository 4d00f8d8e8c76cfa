// Where a target mesh's faces and corners lie on a source mesh, the seams of a source map channel, and map
// values for the target corners that never mix two sides of a source seam: what the attribute transfers
// read. Positions are in the frame both meshes share (an element's centred frame).
#pragma once

#include "MeshMapping/mesh_geodesic_clipping.hh"
#include "MeshMapping/mesh_projection_mapping.hh"

#include <map>
#include <set>
#include <vector>

class MNMesh;
class MNMap;

namespace RetopologyHelpers {

using Projection = RTK::MeshProjectionMapping::Projection;

// One target face: its centroid and corners and where each lies on the source.
struct FaceCornerMapping {
    int face = -1;
    RTK::GePoint3<float> centroid;
    Projection centroidPosition;
    std::vector<RTK::GePoint3<float>> corners;
    std::vector<Projection> cornerPositions;
};

using SeamEdges = std::set<int>;
using SeamNeighbours = std::map<int, std::set<int>>;

// Fills `topology` from the source (all vertex and face slots, neighbour fans and tree built) and one entry
// per target face (dead faces too; a face without corners keeps its centroid at the origin).
void GetMeshMappingInfo(RTK::MeshTopology& topology, std::vector<FaceCornerMapping>& mapping, const MNMesh& target,
                        const MNMesh& source);

// The source edges across which the two faces use different map vertices of channel `mapChannel` at one of
// the edge's ends, and for every vertex the vertices joined to it by such an edge. `neighbours` must be
// empty; no map or no faces gives no seams. Map entries outside their tables count as differing.
void BuildMapSeams(SeamEdges& seams, SeamNeighbours& neighbours, int mapChannel, const MNMesh& source);

// The predicate for RTK::MeshGeodesicClipping::initialize over the seam neighbours (kept by reference).
RTK::MeshGeodesicClipping::SeamPredicate MakeSeamPredicate(const SeamNeighbours& neighbours);

// Evaluates the source map at every live target corner, clipped from the face's centroid so that the value
// comes from the source island under the centroid; rewrites the live target map faces and returns the
// target map vertices' values in `values`. Corners at one target vertex share a map vertex when their first
// two components are nearly equal (relative 1e-5). A failed clip takes the corner's own projection and is
// logged; a source position whose map entries lie outside their tables gives the value (0, 0, 0).
void ComputeMapVertices(std::vector<RTK::GePoint3<float>>& values, const MNMesh& target, MNMap& targetMap,
                        const MNMap& sourceMap, RTK::MeshGeodesicClipping& clipping,
                        const std::vector<FaceCornerMapping>& mapping);

// How far two surfaces lie apart at most: the largest distance from a vertex or a face centroid of either
// mesh to the other mesh's surface (live faces only). 0 when either mesh has no live face.
float SurfaceDistance(const MNMesh& a, const MNMesh& b);

} // namespace RetopologyHelpers
