// RTK::RetopologyProxy: the mesh operations the editor's tasks run besides the engines themselves: the
// decimated proxy of the input mesh with its on-disk cache, guide curves moved from the input onto the
// proxy, the engine's quads computed on the input or on the proxy, and the finished quads carried back
// onto the full-resolution input. Free functions without state; they run on a task's worker thread.
#pragma once

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEditor/outcome.hh"
#include "RetopologyEngines/retopology_engine_base.hh"

#include <string>
#include <vector>

namespace RTK {

class Interrupter;
class MeshDecimationMapping;

namespace RetopologyProxy {

// A guide curve: surface positions on the mesh it was drawn on.
using SurfacePath = std::vector<TriangleInterpolant>;

// The cache files of a proxy: "<folder>/decimation_%08x_%d" (input checksum, target) with ".cache" for the
// mapping and ".obj" for the mesh. The folder text is used as it is.
std::string proxy_cache_path(const MeshTopology& input, int target_num_triangles, const std::string& folder);
std::string proxy_mesh_path(const MeshTopology& input, int target_num_triangles, const std::string& folder);

// Decimates `input` (a triangle mesh; the target must be below its face count, an assertion) into `proxy`
// and `mapping`, through the cache in `cache_folder`; an empty folder means no cache (nothing is read or
// written). On success the proxy has its tree (leaf size 5) and vertex normals, and one Info line names the
// cache path, the proxy's size and time, and "[From cache]" when the cache served it. `from_cache`, when
// given, tells the same. Returns false only when interrupted.
bool create_proxy(const MeshTopology& input, int target_num_triangles, const std::string& cache_folder,
                  Interrupter* interrupter, MeshTopology& proxy, MeshDecimationMapping& mapping,
                  bool* from_cache = nullptr);

// Moves each guide curve from the input onto the proxy (through the mapping, joined by geodesics and
// simplified without positions inside faces). An open curve that ends where it starts becomes closed
// without its repeated end. A curve that keeps fewer than two positions is dropped with its flag.
void remap_curves_to_proxy(const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                           const std::vector<SurfacePath>& curves, const std::vector<bool>& closed,
                           std::vector<bool>& out_closed, std::vector<SurfacePath>& out_curves);

// The guide curves (paths on the input) moved onto the proxy, then the constrained cross field of the
// proxy with them (arguments as compute_constrained_cross_field, with the proxy as the used mesh).
Outcome compute_proxy_cross_field(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                  const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                                  const std::vector<SurfacePath>& curves, const std::vector<bool>& curves_closed,
                                  const RetopologyEngineBase::Polylines& symmetry_curves,
                                  bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                  const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices,
                                  Interrupter* interrupter, std::vector<int>& subdivided_face_map,
                                  std::vector<RetopologyEngineBase::FaceCross>& cross_field,
                                  std::vector<RetopologyEngineBase::Singularity>& singularities);

// The engine's quads from the cross field it holds (an assertion when it has none), given the interrupter.
Outcome compute_quads_on_input(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                               const std::vector<int>& subdivided_face_map, Interrupter* interrupter,
                               MeshTopology& quads);
// As compute_quads_on_input with a clone of the parameters converted to the proxy the engine holds (the
// conversion's outcome is not consulted).
Outcome compute_quads_on_proxy(RetopologyEngineBase& engine, const MeshTopology& input,
                               const MeshDecimationMapping& mapping, const RetopologyEngineBase::Parameters& parameters,
                               const std::vector<int>& subdivided_face_map, Interrupter* interrupter,
                               MeshTopology& quads);

// The subdivision factor for a requested quad count: the integer nearest to sqrt(requested / faces)
// (integer division; a tie gives the smaller one), at least 1.
int quad_subdivision_factor(int requested_quad_count, int num_quads);

// Carries the quads back onto the input: through the proxy and the mapping when `use_proxy`, else by
// projecting onto the input. Returns false when a mapper pass fails, when interrupted, and for a quad mesh
// without faces. `quad_subdiv_factor` is set from the requested count before anything is mapped.
bool subdivide_quads_and_remap(const MeshTopology& input, bool use_proxy, const MeshTopology& proxy_mesh,
                               const MeshDecimationMapping& mapping, const MeshTopology& quads,
                               int requested_quad_count, Interrupter* interrupter, MeshTopology& out,
                               int& quad_subdiv_factor);

// Fits the quads onto `target` (first `num_projected_vertices` vertices constrained), then, with
// second-pass iterations, once more as a quad mesh. `out` is emptied first; false when interrupted or a
// pass fails.
bool project_quads_to_mesh(const MeshTopology& target, int num_projected_vertices, const MeshTopology& quads,
                           int num_2d_iterations, int num_3d_iterations, int num_second_pass_iterations,
                           Interrupter* interrupter, MeshTopology& out);
// As project_quads_to_mesh onto the proxy (which must have its tree), then every vertex through the
// mapping onto the input (in parallel), then the second pass onto the input.
bool map_quads_to_full_resolution_mesh(const MeshTopology& input, const MeshDecimationMapping& mapping,
                                       const MeshTopology& decimated, int num_projected_vertices,
                                       const MeshTopology& quads, int num_2d_iterations, int num_3d_iterations,
                                       int num_second_pass_iterations, Interrupter* interrupter, MeshTopology& out);

} // namespace RetopologyProxy
} // namespace RTK
