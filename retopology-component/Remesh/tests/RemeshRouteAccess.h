// The route steps of RemeshInterface reached by their tests and benchmark, and the attribute fixture they
// share: groups, materials, selection, flagged edges, vertex data, a map channel with seams and specified
// normals on a host mesh.
#pragma once

#include "RemeshHelpers.h"
#include "RemeshInterface.h"

#include "ZendaSDK/MNMesh.h"

#include <algorithm>
#include <set>
#include <vector>

struct RemeshInterfaceAccess {
    static float PassTarget(float meanLength, float finalLength, int passCount, int pass)
    {
        return RemeshInterface::PassTargetLength(meanLength, finalLength, passCount, pass);
    }
    static void SourceFlags(const PFKBaseInputParameters& parameters, bool* flags)
    {
        RemeshInterface::RouteSourceFlags(parameters, flags);
    }
    static PFG::MESH* HandOver(RemeshInterface& ri, PFG::CONTEXT& context, const bool* flags, int mapChannel,
                               bool carryVertexData = true, bool carrySelection = true, bool asEdgeAttributes = true)
    {
        Tab<int> kept;
        return ri.BuildPFKRemeshContext(context, kept, flags, mapChannel, carryVertexData, carrySelection,
                                        asEdgeAttributes);
    }
    static bool Rebuild(RemeshInterface& ri, MNMesh& out, const PFG::MESH& mesh, int mapChannel, int vdata)
    {
        return ri.BuildMeshFromPFK(out, mesh, mapChannel, vdata);
    }
    static void RelaxOutput(RemeshInterface& ri, MNMesh& out, const bool* flags, float strength, int iterations,
                            int mapChannel)
    {
        ri.RelaxOutputMesh(out, flags, strength, iterations, mapChannel);
    }
    static void Relax(MNMesh& mesh, const BitArray& fixed, float strength, int iterations, MNMap* map,
                      MNNormalSpec* normals)
    {
        Tab<int> corners, offsets;
        RemeshHelpers::BuildVertexFaceCornersLists(corners, offsets, mesh);
        RemeshInterface::RelaxMesh(mesh, corners, offsets, fixed, strength, iterations, map, normals);
    }
};

namespace remesh_fixtures {

// The edge flags the fixture puts on its flagged edges.
constexpr DWORD kFixtureEdgeFlags = 0x10001;

inline Point3 FaceCentre(const MNMesh& m, int j)
{
    Point3 c(0, 0, 0);
    for (int k = 0; k < m.f[j].deg; ++k)
        c += m.P(m.f[j].vtx[k]);
    return c / float(m.f[j].deg);
}

// Decorates `mesh`, its faces labelled by `patch`: smoothing group 1 << patch, material patch % 3, selection
// where the face centre has x > 0, flags kFixtureEdgeFlags on the listed edges, vertex data channel 0 = x,
// map channel 1 = (x, y) on faces whose normal has z >= 0 and (x + 10, y) on the others, specified normals =
// the normalised sum of the patch's face normals.
inline void Decorate(MNMesh& mesh, const std::vector<int>& patch, const std::set<int>& sharp)
{
    const int nv = mesh.VNum();
    for (int j = 0; j < mesh.FNum(); ++j) {
        mesh.f[j].smGroup = 1u << (patch[j] % 32);
        mesh.f[j].material = MtlID(patch[j] % 3);
        mesh.f[j].SetFlag(MN_SEL, FaceCentre(mesh, j).x > 0.0f);
    }
    for (int x : sharp)
        mesh.e[x].flags |= kFixtureEdgeFlags;
    mesh.setNumVData(1);
    mesh.setVDataSupport(0, true);
    for (int v = 0; v < nv; ++v)
        mesh.GetVD(0)->data[v] = mesh.P(v).x;

    mesh.SetMapNum(2);
    MNMap* map = mesh.M(1);
    map->ClearFlag(MN_DEAD);
    map->setNumVerts(2 * nv);
    for (int v = 0; v < nv; ++v) {
        map->v[v] = Point3(mesh.P(v).x, mesh.P(v).y, 0.0f);
        map->v[nv + v] = Point3(mesh.P(v).x + 10.0f, mesh.P(v).y, 0.0f);
    }
    map->setNumFaces(mesh.FNum());
    for (int j = 0; j < mesh.FNum(); ++j) {
        const bool up = mesh.GetFaceNormal(j).z >= 0.0f;
        std::vector<int> tv;
        for (int k = 0; k < mesh.f[j].deg; ++k)
            tv.push_back(mesh.f[j].vtx[k] + (up ? 0 : nv));
        map->f[j].MakePoly(mesh.f[j].deg, tv.data());
    }

    const int numPatches = *std::max_element(patch.begin(), patch.end()) + 1;
    std::vector<Point3> sum(static_cast<std::size_t>(numPatches), Point3(0, 0, 0));
    for (int j = 0; j < mesh.FNum(); ++j)
        sum[static_cast<std::size_t>(patch[j])] += mesh.GetFaceNormal(j);
    mesh.SpecifyNormals();
    MNNormalSpec* normals = mesh.GetSpecifiedNormals();
    for (const Point3& s : sum)
        normals->NewNormal(Normalize(s));
    normals->SetNumFaces(mesh.FNum());
    for (int j = 0; j < mesh.FNum(); ++j) {
        normals->Face(j).SetDegree(mesh.f[j].deg);
        for (int k = 0; k < mesh.f[j].deg; ++k)
            normals->Face(j).SpecifyNormalID(k, patch[j]);
    }
}

} // namespace remesh_fixtures
