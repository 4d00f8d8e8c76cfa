// The library routes on real meshes, checked against the input with CGAL's AABB tree (the shared reference
// library). The mesh-repair
// route on fandisk with its patches as smoothing groups and its sharp edges flagged, as the plug-in sets
// the input up, three passes to 0.4 of the mean edge length: group borders lie on the sharp edges and the
// result stays within 0.5% of the diagonal both ways. The preprocessing route to 2000 faces: closed shells
// of the input's characteristic within 2% that the engine imports.
#include "RemeshCgalReference.h"
#include "RemeshInterface.h"
#include "RouteCgalSurface.h"
#include "RouteMeshSummary.h"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "ZendaSDK/Util.h"
#include "Foundation/message.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace remesh_reference;

namespace {

const bool kAll[7] = {true, true, true, true, true, true, true};

// Largest distance from a vertex of `from` to the surface `to`.
double OneSidedDistance(const MNMesh& from, const SurfaceMesh& to)
{
    const std::vector<cgal_ref::Point> points = to.points();
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    for (const cgal_ref::Polygon& face : to.faces())
        if (face.size() == 3)
            triangles.push_back({points[face[0]], points[face[1]], points[face[2]]});
    const cgal_ref::TriangleTree tree(triangles);
    double d = 0.0;
    for (int v = 0; v < from.VNum(); ++v) {
        const Point3& p = from.P(v);
        d = std::max(d, std::sqrt(tree.squared_distance({p.x, p.y, p.z})));
    }
    return d;
}

// The engine's import of each shell of the mesh's triangles on its own: the error indices (0 when
// accepted), one per shell.
std::vector<int> EngineImportShells(const MNMesh& mesh)
{
    std::vector<int> parent(static_cast<std::size_t>(mesh.VNum()));
    for (std::size_t v = 0; v < parent.size(); ++v)
        parent[v] = int(v);
    auto find = [&](int x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)];
        return x;
    };
    for (int j = 0; j < mesh.FNum(); ++j)
        for (int k = 1; k < 3; ++k)
            parent[static_cast<std::size_t>(find(mesh.f[j].vtx[k]))] = find(mesh.f[j].vtx[0]);
    std::vector<int> errors;
    for (int root = 0; root < mesh.VNum(); ++root) {
        if (find(root) != root)
            continue;
        std::vector<int> index(static_cast<std::size_t>(mesh.VNum()), -1);
        std::vector<float> positions;
        std::vector<int> indices;
        for (int j = 0; j < mesh.FNum(); ++j) {
            if (find(mesh.f[j].vtx[0]) != root)
                continue;
            for (int k = 0; k < 3; ++k) {
                const int v = mesh.f[j].vtx[k];
                int& mapped = index[static_cast<std::size_t>(v)];
                if (mapped < 0) {
                    mapped = int(positions.size() / 3);
                    positions.insert(positions.end(), {mesh.P(v).x, mesh.P(v).y, mesh.P(v).z});
                }
                indices.push_back(mapped);
            }
        }
        if (indices.empty())
            continue;
        Verrix::Import::TriangleMesh import;
        const Verrix::Outcome outcome = import.setup<float, int>(int(positions.size() / 3), 0, positions.data(),
                                                                 int(indices.size() / 3), indices.data());
        Verrix::WorkMeshPtr work(import.release());
        errors.push_back(outcome.error_index());
    }
    return errors;
}

} // namespace

TEST(RemeshRoutePreprocess, ClosedShellsOfTheInputsCharacteristicThatTheEngineImports)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    struct Case {
        const char* name;
        int shells;
        bool closed; // blobby_3cc's three pieces are open
    };
    for (const Case& c : {Case{"bunny00", 1, true}, Case{"fandisk", 1, true}, Case{"elephant", 1, true},
                          Case{"blobby_3cc", 3, false}}) {
        SCOPED_TRACE(c.name);
        MNMesh input;
        SurfaceMesh sm;
        LoadBoth(c.name, input, sm);
        const auto in = route_summary::Summarise(input);
        RemeshInterface ri;
        ri.SetInputMesh(&input, nullptr, 0x10000, 0, true, true);
        MNMesh out;
        ASSERT_EQ(ri.ComputeVerrixPreprocessRemesh(
                      out, VerrixPreprocessInputParameters(true, 1, 0.0f, 0, false, kAll, false, 2000), true),
                  RemeshInterface::Success);
        const auto s = route_summary::Summarise(out);
        EXPECT_EQ(s.shells, c.shells);
        EXPECT_EQ(EngineImportShells(out), std::vector<int>(static_cast<std::size_t>(c.shells), 0));
        if (!c.closed)
            continue;
        EXPECT_TRUE(s.ClosedManifold());
        EXPECT_EQ(s.EulerCharacteristic(), in.EulerCharacteristic());
        const double diagonal = sm.diagonal();
        const double hausdorff = std::max(OneSidedDistance(out, sm), OneSidedDistance(input, route_cgal::ToSurface(out)));
        EXPECT_LE(hausdorff, 0.02 * diagonal);
        std::printf("%s through the preprocessing route: %d -> %d triangles, distance %.3f%% of the diagonal\n",
                    c.name, input.FNum(), out.FNum(), 100.0 * hausdorff / diagonal);
    }
    RTK::Message::set_print_callback({});
}

TEST(RemeshRouteFandisk, ThreePassesKeepGroupBordersOnTheSharpEdgesAndTheShape)
{
    Reference r = Fandisk();
    for (int x : r.sharpEdges)
        r.mesh.e[x].flags |= 0x10000;
    RemeshInterface ri;
    ri.SetInputMesh(&r.mesh, nullptr, 0x10000, 0, true, true);
    const float mean = ri.GetInputLengthScale();
    const PFKInputParameters request(0.4f * mean, true, 1, 0.5f, 3, false, kAll, false, 3, 0.1f, 0.0f, true, 40.0f,
                                     0.1f, 3, 0.0f);

    // A bail-out first: Cancelled, output untouched, nothing recorded.
    MNMesh out;
    {
        ZendaSDK::Util::SetBailOutFromQuery(1);
        EXPECT_EQ(ri.ComputePFKRemesh(out, request, true), RemeshInterface::Cancelled);
        ZendaSDK::Util::SetBailOutFromQuery(0);
    }
    EXPECT_EQ(out.FNum(), 0);
    EXPECT_EQ(out.VNum(), 0);
    EXPECT_EQ(ri.GetLastParameters(), nullptr);

    ASSERT_EQ(ri.ComputePFKRemesh(out, request, true), RemeshInterface::Success);
    const auto summary = route_summary::Summarise(out);
    EXPECT_TRUE(summary.ClosedManifold());
    EXPECT_EQ(summary.shells, 1);
    EXPECT_EQ(summary.EulerCharacteristic(), 2);
    // 0.4 of the edge length: several times the triangles.
    EXPECT_GT(out.FNum(), 4 * r.mesh.FNum());

    // Every edge between two faces that share no group lies on a sharp input edge.
    std::vector<std::pair<Point3, Point3>> sharp;
    for (int x : r.sharpEdges)
        sharp.emplace_back(r.mesh.P(r.mesh.e[x].v1), r.mesh.P(r.mesh.e[x].v2));
    auto onSharp = [&](const Point3& p) {
        for (const auto& [a, b] : sharp) {
            const Point3 d = b - a;
            const float t = std::clamp(((p - a) % d) / (d % d), 0.0f, 1.0f);
            if ((p - (a + d * t)).Length() < 1e-3f * mean)
                return true;
        }
        return false;
    };
    int borders = 0, off = 0;
    for (int x = 0; x < out.ENum(); ++x) {
        const MNEdge& e = out.e[x];
        if (e.GetFlag(MN_DEAD) || e.f2 < 0 || (out.f[e.f1].smGroup & out.f[e.f2].smGroup) != 0)
            continue;
        ++borders;
        if (!onSharp(out.P(e.v1)) || !onSharp(out.P(e.v2)))
            ++off;
    }
    EXPECT_GT(borders, int(r.sharpEdges.size()));
    EXPECT_EQ(off, 0) << "of " << borders << " group-border edges";

    // Symmetric distance within 0.5% of the diagonal.
    const double diagonal = r.sm.diagonal();
    const double hausdorff = std::max(OneSidedDistance(out, r.sm), OneSidedDistance(r.mesh, route_cgal::ToSurface(out)));
    EXPECT_LE(hausdorff, 0.005 * diagonal);
    std::printf("fandisk, 3 passes to 0.4 of the mean edge: %d -> %d triangles, %d group-border edges, "
                "distance %.3f%% of the diagonal\n",
                r.mesh.FNum(), out.FNum(), borders, 100.0 * hausdorff / diagonal);

    const MNMesh first = out;
    EXPECT_EQ(ri.ComputePFKRemesh(out, request, true), RemeshInterface::NothingToDo);
    EXPECT_EQ(out.FNum(), first.FNum());
}
