/*
 * Runs the polygon checks in a fixed order, once to report and once to repair. ValidatePolyMesh
 * passes detectOnly to the checks that take it and gathers their records. RepairPolyMesh orders
 * its steps so that later ones get a mesh already mended by earlier ones, then drops dead elements
 * and rebuilds edges and normals. Both clear the caller's list first and return true whatever was
 * found, so the outcome must be read from the records.
 */
#include "Sanitar/PolyMeshDrivers.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshNonManifold.h"
#include "Sanitar/PolyMeshUVChecks.h"
#include "Sanitar/SelfIntersections.h"

#include <cstdint>
#include <unordered_map>

namespace {
// FillInMesh builds the edges anew; the flags of the live edges (selection, marks other plug-ins read)
// are carried over by vertex pair.
void FillInKeepingEdgeFlags(MNMesh& mesh)
{
    // Keyed by vertex pair because edge indices do not survive the rebuild. If two live edges
    // share a pair, the first one's flags are kept.
    std::unordered_map<std::uint64_t, DWORD> flags;
    for (int e = 0; e < mesh.ENum(); ++e) {
        const MNEdge& edge = mesh.e[e];
        if (!edge.GetFlag(MN_DEAD) && (edge.flags & ~static_cast<DWORD>(MN_EDGE_INVIS)) != 0)
            flags.emplace(EdgePairKey(edge.v1, edge.v2), edge.flags & ~static_cast<DWORD>(MN_EDGE_INVIS | MN_DEAD));
    }
    mesh.FillInMesh();
    if (flags.empty())
        return;
    for (int e = 0; e < mesh.ENum(); ++e) {
        auto it = flags.find(EdgePairKey(mesh.e[e].v1, mesh.e[e].v2));
        // The flags are added with OR, so those set by the rebuild stay. The invisible bit was
        // masked out above and is left to the rebuild.
        if (it != flags.end())
            mesh.e[e].flags |= it->second;
    }
}
} // namespace

bool ValidatePolyMesh(const ValidationOptions& options, MNMesh& mesh, MeshValidationResultList& results)
{
    results.clear();
    const float angle = options.NonPlanarAngle();
    CheckPolyMeshMapChannels(mesh, true, results);
    CheckPolyMeshVertexPositions(mesh, true, results);
    const int illegal = CheckPolyMeshIllegalFaces(mesh, true, results);
    CheckPolyMeshZeroAreaUVFaces(mesh, true, results, angle);
    const int nullEdges = CheckPolyMeshNullEdges(mesh, results);
    // The manifold search runs only when no illegal faces or null edges were counted, as it relies
    // on sound faces and edges.
    if (options.checkIfManifold && illegal == 0 && nullEdges == 0)
        FindAndSplitNonManifoldVerticesAndEdges(mesh, true, results);
    if (options.checkCoincidentFaceVertices)
        CheckPolyMeshCoincidentEdges(mesh, true, static_cast<float>(options.coincidentOverlapThreshold), results);
    if (options.checkNonPlanarFaces)
        CheckPolyMeshNonPlanarFaces(mesh, angle, results);
    if (options.checkSelfIntersections)
        FindPolyMeshSelfIntersections(mesh, options.selfIntersectionCoplanarityRelTol, options.selfIntersectionRelTol,
                                      options.selfIntersectionFlag, results);
    CheckPolyMeshSpecifiedNormals(mesh, true, results);
    if (options.checkIsolatedVertices)
        CheckPolyMeshIsolatedVertices(mesh, true, results, nullptr);
    return true;
}

bool RepairPolyMesh(const ValidationOptions& options, MNMesh& mesh, MeshValidationResultList& results)
{
    results.clear();
    const float angle = options.NonPlanarAngle();
    // The vertices isolated before the repair.
    BitArray keep;
    // The set is indexed by vertex number, so it has to be used before dead vertices are collapsed
    // at the end.
    keep.SetSize(std::max(mesh.VNum(), 0));
    {
        MeshValidationResultList scratch;
        CheckPolyMeshIsolatedVertices(mesh, true, scratch, nullptr);
        for (const MeshValidationResult& r : scratch)
            if (r.vertexIndex >= 0 && r.vertexIndex < keep.GetSize())
                keep.Set(r.vertexIndex);
    }
    CheckPolyMeshMapChannels(mesh, false, results);
    results.clear(); // the map-channel repair is not reported
    CheckPolyMeshVertexPositions(mesh, false, results);
    CheckPolyMeshIllegalFaces(mesh, false, results);
    if (options.repairZeroAreaUVs)
        CheckPolyMeshZeroAreaUVFaces(mesh, false, results, angle);
    int remainingNullEdges = 0;
    if (mesh.GetFlag(MN_MESH_FILLED_IN)) {
        MeshValidationResultList before, after;
        // The repair itself returns no records, so the defects are listed before and after it and
        // compared.
        CheckPolyMeshNullEdges(mesh, before);
        mesh.EliminateNullEdges();
        remainingNullEdges = CheckPolyMeshNullEdges(mesh, after);
        for (const MeshValidationResult& r : before) {
            bool still = false;
            // A defect counts as remaining when type and face both match. With faces 4 and 9
            // before and only 9 after, just face 4 is reported as repaired.
            for (const MeshValidationResult& x : after)
                still = still || (x.errorType == r.errorType && x.faceIndex == r.faceIndex);
            if (!still)
                results.push_back(r);
        }
    } else {
        MeshValidationResultList scratch;
        // Without filled-in edges nothing is eliminated; the count is still needed to decide on
        // the manifold step.
        remainingNullEdges = CheckPolyMeshNullEdges(mesh, scratch);
    }
    if (options.checkIfManifold && remainingNullEdges == 0)
        FindAndSplitNonManifoldVerticesAndEdges(mesh, false, results);
    if (options.checkNonPlanarFaces && mesh.GetFlag(MN_MESH_FILLED_IN))
        MakePolyMeshFacesPlanar(mesh, angle, results);
    if (options.checkCoincidentFaceVertices)
        CheckPolyMeshCoincidentEdges(mesh, false, static_cast<float>(options.coincidentOverlapThreshold), results);
    CheckPolyMeshSpecifiedNormals(mesh, false, results);
    // With the option on, the set is emptied and no vertex is exempt. With it off, vertices
    // isolated from the start are passed as exempt, so the step deals with those the repair itself
    // left behind.
    if (options.checkIsolatedVertices)
        keep.ClearAll();
    CheckPolyMeshIsolatedVertices(mesh, false, results, &keep);

    // Collapsing comes before the edge rebuild because the saved edge flags are matched by vertex
    // number, which must not change between saving and restoring.
    mesh.CollapseDeadStructs();
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopoCache(false);
    // The repairs changed the topology, so the mesh must no longer count as filled in when the
    // rebuild starts.
    mesh.ClearFlag(MN_MESH_FILLED_IN);
    FillInKeepingEdgeFlags(mesh);
    if (MNNormalSpec* spec = mesh.GetSpecifiedNormals()) {
        // Clearing both flags marks the old normals as out of date before CheckNormals runs on the
        // repaired mesh.
        spec->ClearFlag(MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED);
        if (spec->GetNumFaces() > 0)
            spec->CheckNormals();
    }
    return true;
}
