// Decimation of a triangle mesh to a target size by removing vertices one at a time, cheapest first,
// each removal recorded in a MeshDecimationMapping; and the two-file cache of the result.
//
// Modes: 0 maximum deviation (the cost of a removal is the largest squared distance by which it would
// move a sample point of the original surface), 2 plane spread (how far the vertex lies outside its
// neighbours' band about their best-fit plane). Any other mode makes every vertex unremovable.
#pragma once

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RTK {

// Decimates `input` (a triangle mesh, target below its face count) into `output`, recording into
// `mapping` (attached to `input`; its hard-edge option set beforehand). angle: the hole triangulation's
// angle limit in degrees. With use_cache, a matching cache (header, mapping block and OBJ file, each
// verified) is read instead of computing; a cache file that exists but does not match is reported once
// at level Error ("Decimation cache <path> rejected: <reason>") and both files are rewritten.
// Returns true when the result was read from the cache, or computed and stored (or the cache file could
// not be created); false when interrupted (nothing is written then) or writing the cache failed.
// from_cache, when given, tells whether the cache served the result. A computed result has its positions
// rounded as the cache's OBJ file holds them (round_as_in_cache), so that a computed and a cached result
// are the same mesh.
bool decimate_mesh(MeshDecimationMapping& mapping, const MeshTopology& input, int target, int mode, double angle,
                   const std::string& cache_path, const std::string& obj_path, bool use_cache,
                   Interrupter* interrupter, MeshTopology& output, bool* from_cache = nullptr);

// Reads a cache written by decimate_mesh for these settings: the header must match (version 4, input
// counts, face checksum, a hash of the input's vertex positions and, with hard edges kept, of its hard
// edges, target, mode, options, angle), the hashes of the mapping block and of the OBJ file must match
// before either is parsed, the block must load, and the OBJ must hold exactly the mapping's vertices
// and only triangles. Returns an empty string on success, else the failed check (the mapping and the
// output must not be used then).
std::string read_decimation_cache(MeshDecimationMapping& mapping, const MeshTopology& input, int target, int mode,
                                  double angle, const std::string& cache_path, const std::string& obj_path,
                                  MeshTopology& output);

// Decimates `working` in place until it has at most `target` faces (count_faces) or vertices. `working`
// must be a triangulated copy of `input` with the same vertex numbering; `mapping` attached to `input`.
// Returns the largest removal cost carried out (a squared length in mode 0).
double decimate(const MeshTopology& input, MeshTopology& working, bool count_faces, int target, int mode,
                double angle, Interrupter* interrupter, MeshDecimationMapping& mapping);

// Rounds every vertex position to the value it has after a write to the cache's OBJ file (six decimals)
// and a read back; drops the tree.
void round_as_in_cache(MeshTopology& mesh);

// The base name the retopology editor gives the cache files: "decimation_%08x_%d" of the input checksum
// (vertices + faces + every face vertex index, unsigned 32-bit) and the target.
std::string decimation_cache_base_name(const MeshTopology& input, int target);

// ---- removal candidates (exposed for tests)

// Constraint matrix of a ring (n x n, entry (i, l), i < l: 0 forbidden, 1 allowed, 2 required).
using HoleConstraints = std::vector<std::vector<int>>;
bool build_hole_constraints(const MeshTopology& mesh, const MeshDecimationMapping& mapping, int v, bool interior,
                            const std::vector<int>& ring, HoleConstraints& matrix);
bool triangulate_vertex_hole(const MeshTopology& mesh, const MeshDecimationMapping& mapping, int v, bool interior,
                             const std::vector<int>& ring, const std::vector<GePoint3<float>>& points, double angle,
                             std::vector<std::array<int, 3>>& triangles);
bool triangulation_respects_constraints(const std::vector<int>& ring, const HoleConstraints& matrix,
                                        const std::vector<std::array<int, 3>>& triangles);

// Sample points of the original surface with their current places on the working mesh, filed by the
// element that holds them, and the prepared removal of every vertex.
class MaxDeviation
{
public:
    struct Sample
    {
        GePoint3<float> point;
        TriangleInterpolant position;
    };

    MaxDeviation(int num_vertices, int num_face_slots);

    bool prepare_vertex_removal(const MeshTopology& working, const MeshDecimationMapping& mapping, double angle, int v);
    double removal_deviation(const MeshTopology& original, const MeshTopology& working,
                             const MeshDecimationMapping& mapping, int v) const;
    bool apply_vertex_removal(const MeshTopology& original, const MeshTopology& working,
                              const MeshDecimationMapping& mapping, double angle, int v);
    bool stored_removal_still_valid(const MeshTopology& working, const MeshDecimationMapping& mapping, int v) const;

    MeshDecimationMapping::Operation& candidate(int v) { return _candidate_operations[v]; }
    const MeshDecimationMapping::Operation& candidate(int v) const { return _candidate_operations[v]; }
    // Every sample, for tests: the removed vertices' points and the crossing points carried so far.
    std::vector<Sample> all_samples() const;
    // The squared move of one sample under the prepared removal of v (ring points P).
    double squared_move(const MeshTopology& working, const MeshDecimationMapping::Operation& op,
                        const std::vector<GePoint3<float>>& P, const Sample& s) const;
    // The squared move of `point` from the source position `local` (in op's local numbers).
    static double squared_move_of_local(const MeshDecimationMapping::Operation& op,
                                        const std::vector<GePoint3<float>>& P, const TriangleInterpolant& local,
                                        const GePoint3<float>& point);
    // The original point of a source sample position of op.
    GePoint3<float> original_point(const MeshTopology& working, const MeshDecimationMapping& mapping,
                                   const MeshDecimationMapping::Operation& op, const TriangleInterpolant& r) const;

private:
    void transfer_samples(const MeshTopology& working, const MeshDecimationMapping::Operation& op, int first_face,
                          std::vector<Sample>& list);
    void add_sample(const Sample& sample);

    std::vector<MeshDecimationMapping::Operation> _candidate_operations;
    std::vector<std::vector<Sample>> _vertex_samples;
    std::vector<std::vector<Sample>> _face_samples;
    struct EdgeKeyHash
    {
        std::size_t operator()(const std::pair<int, int>& e) const
        {
            return std::hash<uint64_t>()((uint64_t(uint32_t(e.first)) << 32) | uint32_t(e.second));
        }
    };
    // Looked up for every ring edge of every evaluation: hashed, so that a lookup does not grow with the
    // number of edges holding samples.
    std::unordered_map<std::pair<int, int>, std::vector<Sample>, EdgeKeyHash> _edge_samples;
};

} // namespace RTK
