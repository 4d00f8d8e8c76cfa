#include "RetopologyEditor/retopology_proxy.hh"

#include "Decimation/decimate_mesh.hh"
#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "MeshMapping/map_mesh.hh"
#include "MeshPathUtils/mesh_path_tools.hh"
#include "RetopologyEditor/constrained_cross_field.hh"
#include "RetopologyEditor/proxy_tools.hh"

#include <cmath>

namespace RTK {
namespace RetopologyProxy {

namespace {

bool is_interrupted(Interrupter* interrupter)
{
    // A null interrupter is allowed and means the work cannot be cancelled.
    return interrupter != nullptr && interrupter->is_interrupted();
}

// Equal kind and indices; equal u and v inside a face, equal u on an edge. Two invalid positions are an
// assertion (the comparison operator reports it).
bool same_position(const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    // The same spot expressed in two ways, for example as a vertex and as the end of an edge,
    // counts as different here.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case TriangleInterpolant::VERTEX:
        return a.vertex() == b.vertex();
    case TriangleInterpolant::EDGE:
        // The endpoints are compared in order and the alpha exactly, without a tolerance, so an
        // edge stored in the opposite direction does not match.
        return a.edge_vertex_0() == b.edge_vertex_0() && a.edge_vertex_1() == b.edge_vertex_1() &&
               a.edge_alpha() == b.edge_alpha();
    case TriangleInterpolant::TRIANGLE:
        return a.face() == b.face() && a.face_u() == b.face_u() && a.face_v() == b.face_v();
    default:
        return a == b; // asserts
    }
}

// The second pass of both mappings: `out` once more onto `surface` as a quad mesh, all of its first n
// vertices constrained.
bool second_pass(const MeshTopology& surface, int n, int iterations, Interrupter* interrupter, MeshTopology& out)
{
    const MeshMapper mapper(out, surface, true, 0, iterations, n, 0.0, interrupter, false);
    // The constructor has no return value, so an interruption during its work has to be queried
    // before the mapper is applied.
    if (is_interrupted(interrupter))
        return false;
    MeshTopology mapped;
    if (!mapper.apply(mapped))
        return false;
    // The result replaces out only here; after a false return out still holds the mesh of the
    // first pass, and the caller decides whether to keep it.
    out = std::move(mapped);
    return true;
}

} // namespace

std::string proxy_cache_path(const MeshTopology& input, int target_num_triangles, const std::string& folder)
{
    return folder + "/" + decimation_cache_base_name(input, target_num_triangles) + ".cache";
}

std::string proxy_mesh_path(const MeshTopology& input, int target_num_triangles, const std::string& folder)
{
    // Shares its base name with proxy_cache_path, so the two files of one proxy differ only in
    // their extension, and another target count is passed into the name as well.
    return folder + "/" + decimation_cache_base_name(input, target_num_triangles) + ".obj";
}

bool create_proxy(const MeshTopology& input, int target_num_triangles, const std::string& cache_folder,
                  Interrupter* interrupter, MeshTopology& proxy, MeshDecimationMapping& mapping, bool* from_cache)
{
    const int original_num_triangles = input.num_faces();
    // Decimation can only reduce: a mesh of 1000 faces accepts targets up to 999. Callers must
    // handle an input already at or below the target without a proxy.
    RTK_CHECK(target_num_triangles < original_num_triangles, "target_num_triangles < original_num_triangles");
    const std::string cache_path = proxy_cache_path(input, target_num_triangles, cache_folder);
    const std::string mesh_path = proxy_mesh_path(input, target_num_triangles, cache_folder);
    mapping.attach(&input);
    const double start = seconds_now();

    bool served_by_cache = false;
    if (cache_folder.empty()) {
        // No cache: nothing is read or written (an empty folder would name files in the root folder).
        MeshTopology working = input.triangulated();
        decimate(input, working, true, target_num_triangles, 0, 2.0, interrupter, mapping);
        if (!is_interrupted(interrupter)) {
            // The same proxy as a cached run gives the engines.
            round_as_in_cache(working);
            // Handed over only after an uninterrupted run, so on this path a cancelled decimation
            // leaves the caller's proxy as it was.
            proxy = std::move(working);
        }
    } else {
        decimate_mesh(mapping, input, target_num_triangles, 0, 2.0, cache_path, mesh_path, true, interrupter, proxy,
                      &served_by_cache);
    }
    // Written before the interruption test, so the flag is set even when the function returns
    // false; a null pointer means the caller does not need it.
    if (from_cache)
        *from_cache = served_by_cache;

    const double elapsed = seconds_now() - start;
    const int minutes = int(std::floor(elapsed / 60.0));
    const int seconds = int(std::lround(elapsed - minutes * 60.0));
    if (is_interrupted(interrupter))
        return false;
    // Carrying quads back later checks that the proxy has a BVH, so it is built here, once the
    // proxy is known to be complete.
    proxy.ensure_bvh(5);
    proxy.compute_vertex_normals();
    Message::info("Proxy %s : %8d triangles in %d:%02d      %s\n", cache_path.c_str(), proxy.num_faces(), minutes,
                  seconds, served_by_cache ? "[From cache]" : "");
    return true;
}

// Results are appended, not assigned, so the caller passes empty lists to get only these curves.
// Both output lists grow together and stay parallel, but a dropped curve shifts the later ones, so
// an output index need not equal the input index.
void remap_curves_to_proxy(const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                           const std::vector<SurfacePath>& curves, const std::vector<bool>& closed,
                           std::vector<bool>& out_closed, std::vector<SurfacePath>& out_curves)
{
    RTK_CHECK(closed.size() == curves.size(), "size(closed) == size(curves)");
    for (std::size_t c = 0; c < curves.size(); ++c) {
        SurfacePath positions = curves[c];
        bool is_closed = closed[c];
        // An open curve that ends where it began is really a loop. The repeated point is dropped
        // and the flag set: A B C D A becomes the closed curve A B C D. A single point is left
        // alone, since its front and back are trivially equal.
        if (!is_closed && positions.size() > 1 && same_position(positions.front(), positions.back())) {
            positions.pop_back();
            is_closed = true;
        }
        const int n = int(positions.size());
        ConsoleProgress progress("Remapping curve to proxy", n, 79);
        // For an empty curve data() may be null, so the mapping is skipped and an empty path goes
        // on.
        SurfacePath mapped = n > 0 ? mapping.map_positions(proxy, n, positions.data()) : SurfacePath();
        SurfacePath path = MeshPathTools::positions_to_mesh_path(proxy, mapped, is_closed);
        MeshPathTools::simplify_mesh_path(path, is_closed, false);
        // A curve that shrinks to a single point on the coarser proxy no longer gives a direction
        // and is left out.
        if (path.size() > 1) {
            out_curves.push_back(std::move(path));
            out_closed.push_back(is_closed);
        }
        progress.finish();
    }
}

Outcome compute_proxy_cross_field(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                  const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                                  const std::vector<SurfacePath>& curves, const std::vector<bool>& curves_closed,
                                  const RetopologyEngineBase::Polylines& symmetry_curves,
                                  bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                  const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices,
                                  Interrupter* interrupter, std::vector<int>& subdivided_face_map,
                                  std::vector<RetopologyEngineBase::FaceCross>& cross_field,
                                  std::vector<RetopologyEngineBase::Singularity>& singularities)
{
    std::vector<bool> moved_closed;
    std::vector<SurfacePath> moved_curves;
    // Only the curves are remapped. The symmetry curves and the source and destination vertices
    // are passed on unchanged, so the caller must supply them in the form that suits the proxy.
    remap_curves_to_proxy(proxy, mapping, curves, curves_closed, moved_closed, moved_curves);
    return compute_constrained_cross_field(engine, parameters, proxy, moved_curves, moved_closed, symmetry_curves,
                                           use_smoothing_group_curves, use_uv_seam_curves, use_hard_edges,
                                           src_vertices, dst_vertices, interrupter, subdivided_face_map, cross_field,
                                           singularities);
}

Outcome compute_quads_on_input(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                               const std::vector<int>& subdivided_face_map, Interrupter* interrupter,
                               MeshTopology& quads)
{
    engine.set_interrupter(interrupter);
    // Quads are extracted from the field held by the engine, so the same engine object must have
    // computed its cross field before this call.
    RTK_CHECK(engine.cross_field_computed(), "retopology_engine.cross_field_computed()");
    return engine.compute_quads(parameters, subdivided_face_map, quads);
}

Outcome compute_quads_on_proxy(RetopologyEngineBase& engine, const MeshTopology& input,
                               const MeshDecimationMapping& mapping, const RetopologyEngineBase::Parameters& parameters,
                               const std::vector<int>& subdivided_face_map, Interrupter* interrupter,
                               MeshTopology& quads)
{
    // The conversion modifies the parameters for the proxy, so it works on a clone; the caller's
    // set stays valid for the input and is not converted twice on a repeated run.
    const std::unique_ptr<RetopologyEngineBase::Parameters> clone = parameters.clone();
    engine.convert_parameters_to_proxy(mapping, input, *clone);
    return compute_quads_on_input(engine, *clone, subdivided_face_map, interrupter, quads);
}

int quad_subdivision_factor(int requested_quad_count, int num_quads)
{
    RTK_CHECK(num_quads > 0, "num_quads > 0");
    // Repeats the condition of the check so that the division below cannot meet zero even where
    // the check lets execution continue.
    if (num_quads <= 0)
        return 1;
    // Integer division drops the remainder: 7900 requested from 1000 quads gives c = 7. Splitting
    // each quad f times per side yields f * f quads, so f should be near the square root of c. The
    // lower bound of 1 covers requests below the present count, where c is 0.
    const int c = requested_quad_count / num_quads;
    const int f = std::max(1, int(std::floor(std::sqrt(double(c)))));
    // Picks the square nearer to c. For c = 6, f is 2 and the distances are 9 - 6 = 3 and 6 - 4 =
    // 2, so 2 stays; for c = 7 they are 2 and 3, so the result is 3.
    return (f + 1) * (f + 1) - c >= c - f * f ? f : f + 1;
}

bool subdivide_quads_and_remap(const MeshTopology& input, bool use_proxy, const MeshTopology& proxy_mesh,
                               const MeshDecimationMapping& mapping, const MeshTopology& quads,
                               int requested_quad_count, Interrupter* interrupter, MeshTopology& out,
                               int& quad_subdiv_factor)
{
    // A quad result without faces has no factor and nothing to carry back: a failure, not an empty success.
    if (quads.num_faces() == 0) {
        out.clear();
        quad_subdiv_factor = 0;
        return false;
    }
    // The factor is only reported to the caller; the mapping below works on quads with the
    // vertices they already have.
    quad_subdiv_factor = quad_subdivision_factor(requested_quad_count, quads.num_faces());
    const int n = quads.num_vertices();
    if (use_proxy) {
        RTK_CHECK(proxy_mesh.has_bvh(), "proxy_mesh.has_bvh()");
        return map_quads_to_full_resolution_mesh(input, mapping, proxy_mesh, n, quads, 0, 100, 100, interrupter, out);
    }
    return project_quads_to_mesh(input, n, quads, 0, 100, 100, interrupter, out);
}

bool project_quads_to_mesh(const MeshTopology& target, int num_projected_vertices, const MeshTopology& quads,
                           int num_2d_iterations, int num_3d_iterations, int num_second_pass_iterations,
                           Interrupter* interrupter, MeshTopology& out)
{
    out.clear();
    // All distances here refer to one surface, so the first pass and the optional second pass both
    // run against target.
    if (!run_mesh_mapper(target, quads, num_projected_vertices, num_2d_iterations, num_3d_iterations, 0.0,
                         interrupter, out))
        return false;
    RTK_CHECK(out.num_vertices() == quads.num_vertices(), "original_retopoed.num_vertices() == num_projected_vertices");
    if (num_second_pass_iterations > 0)
        return second_pass(target, num_projected_vertices, num_second_pass_iterations, interrupter, out);
    return true;
}

bool map_quads_to_full_resolution_mesh(const MeshTopology& input, const MeshDecimationMapping& mapping,
                                       const MeshTopology& decimated, int num_projected_vertices,
                                       const MeshTopology& quads, int num_2d_iterations, int num_3d_iterations,
                                       int num_second_pass_iterations, Interrupter* interrupter, MeshTopology& out)
{
    out.clear();
    RTK_CHECK(decimated.has_bvh(), "decimated.has_bvh()");
    // The quads were computed on the proxy, so they are first fitted to that surface; the mapping
    // can then carry the vertices from there to the input.
    if (!run_mesh_mapper(decimated, quads, num_projected_vertices, num_2d_iterations, num_3d_iterations, 0.0,
                         interrupter, out))
        return false;
    RTK_CHECK(out.num_vertices() == quads.num_vertices(), "original_retopoed.num_vertices() == num_projected_vertices");

    const int n = std::min(num_projected_vertices, out.num_vertices());
    ConsoleProgress progress("Mapping quads to original full resolution mesh", n, 79);
    int counter = 0;
    map_vertices_to_full_resolution(out, mapping, decimated, counter, progress);
    progress.finish();
    // An interruption may leave some vertices on the proxy and others on the input, so the mixed
    // mesh is cleared rather than returned.
    if (is_interrupted(interrupter)) {
        out.clear();
        return false;
    }
    if (num_second_pass_iterations > 0 &&
        !second_pass(input, num_projected_vertices, num_second_pass_iterations, interrupter, out)) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace RetopologyProxy
} // namespace RTK
