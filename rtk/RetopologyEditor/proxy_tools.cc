/*
 * Fits a mesh onto a surface through MeshMapper, or moves its vertices through a decimation
 * mapping in parallel and in place.
 */
#include "RetopologyEditor/proxy_tools.hh"

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"
#include "MeshMapping/map_mesh.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/spin_mutex.h>

namespace RTK {

bool run_mesh_mapper(const MeshTopology& surface, const MeshTopology& mesh_to_map, int num_constrained,
                     int num_2d_iterations, int num_3d_iterations, double scale, Interrupter* interrupter,
                     MeshTopology& output)
{
    const MeshMapper mapper(mesh_to_map, surface, false, num_2d_iterations, num_3d_iterations, num_constrained, scale,
                            interrupter, false);
    // The constructor takes the interrupter too, so an interruption raised by now ends the call
    // before apply can touch the output.
    if (interrupter != nullptr && interrupter->is_interrupted())
        return false;
    return mapper.apply(output);
}

void map_vertices_to_full_resolution(MeshTopology& mesh, const MeshDecimationMapping& mapping,
                                     const MeshTopology& decimated, int& counter, ConsoleProgress& progress)
{
    tbb::spin_mutex mutex;
    tbb::parallel_for(tbb::blocked_range<int>(0, mesh.num_vertices()), [&](const tbb::blocked_range<int>& range) {
        for (int v = range.begin(); v != range.end(); ++v) {
            // Each iteration writes a different vertex, so this write needs no lock; the lock
            // below guards just the shared counter and progress bar.
            mesh.vertex(v) = mapping.map_point(decimated, mesh.vertex(v));
            tbb::spin_mutex::scoped_lock lock(mutex);
            progress.update(++counter);
        }
    });
    // The tree's boxes were made for the old positions.
    mesh.release_bvh();
}

} // namespace RTK
