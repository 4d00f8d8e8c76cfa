// The preprocessing of real meshes as a new user would run it: through the runner, to 2000 quads, each
// result a closed manifold shell of the input's Euler characteristic close to the input, which the engine
// imports. Links the engine library and the module's library, as the plug-in does.
#include "Foundation/message.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "pfsdk_test_support.hh"
#include "preprocess_runner.hh"
#include "sdk/pf_base/index_mesh_output.h"
#include "sdk/pf_base/query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using pfsdk_test::Soup;
using pfsdk_test::SoupView;

int euler(const PFG::MESH& mesh)
{
    return int(mesh.get_vertex_count()) - int(mesh.get_edge_count()) + int(mesh.get_triangle_count());
}

double diagonal(const PFG::MESH& mesh)
{
    float lo[3], hi[3];
    if (!mesh.bounding_box(lo, hi))
        return 0.0;
    return std::hypot(double(hi[0] - lo[0]), double(hi[1] - lo[1]), double(hi[2] - lo[2]));
}

// The largest distance from a vertex of `from` to the surface of `to`.
double one_sided(const PFG::MESH& from, const PFG::MESH& to)
{
    double largest = 0.0;
    for (PFG::VERTEX_ID v : from.get_vertex_ids()) {
        float p[3], nearest[3], squared = 0.0f;
        PFG::TRIANGLE_ID t = PFG::INVALID_ID;
        from.get_vertex(v, p);
        to.find_nearest(p, nearest, t, squared);
        largest = std::max(largest, std::sqrt(double(squared)));
    }
    return largest;
}

// Every side of the mesh is shared by exactly two triangles passing it in opposite directions.
bool closed_oriented_manifold(const PFG::MESH& mesh)
{
    std::set<std::pair<PFG::VERTEX_ID, PFG::VERTEX_ID>> sides;
    for (PFG::TRIANGLE_ID t : mesh.get_triangle_ids()) {
        PFG::VERTEX_ID c[3];
        mesh.get_triangle(t, c);
        for (int k = 0; k < 3; ++k)
            if (!sides.insert({c[k], c[(k + 1) % 3]}).second)
                return false;
    }
    for (const auto& [a, b] : sides)
        if (sides.count({b, a}) == 0)
            return false;
    return true;
}

int engine_import(const PFG::MESH& mesh)
{
    PFG::INDEX_MESH_OUTPUT view(&mesh);
    std::vector<float> positions(3 * view.get_vertex_count());
    std::vector<int> indices(3 * view.get_triangle_count());
    for (unsigned int i = 0; i < view.get_vertex_count(); ++i)
        view.get_vertex(i, &positions[3 * i]);
    for (unsigned int i = 0; i < view.get_triangle_count(); ++i) {
        unsigned int c[3];
        view.get_triangle(i, c);
        for (int k = 0; k < 3; ++k)
            indices[3 * i + k] = int(c[k]);
    }
    Verrix::Import::TriangleMesh import;
    const Verrix::Outcome outcome = import.setup<float, int>(int(view.get_vertex_count()), 0, positions.data(),
                                                             int(view.get_triangle_count()), indices.data());
    Verrix::WorkMeshPtr work(import.release());
    return outcome.error_index();
}

TEST(PreprocessRealMeshes, ClosedShellsOfTheInputsCharacteristicThatTheEngineImports)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    struct Case
    {
        const char* name;
        std::size_t shells;
        // A closed input gives closed shells of its characteristic within 2% of its diagonal; blobby_3cc's
        // three open pieces are only required to stay three pieces that the engine imports.
        bool closed;
    };
    for (const Case& c : {Case{"bunny00.off", 1, true}, Case{"fandisk.off", 1, true}, Case{"elephant.off", 1, true},
                          Case{"blobby_3cc.off", 3, false}}) {
        const Soup soup = pfsdk_test::read_off(c.name);
        PFG::CONTEXT context;
        PFG::MESH* input = nullptr;
        ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), input).ok()) << c.name;
        PFG::CONTEXT reference_context;
        PFG::MESH* reference = nullptr;
        ASSERT_TRUE(PFG::MODIFY::make_mesh(&reference_context, SoupView(soup), reference).ok());
        const int input_euler = euler(*reference);

        std::vector<PFG::MESH*> meshes;
        std::vector<std::uint64_t> targets;
        const RTK::Outcome outcome = RTK::run_verrix_preprocess(&context, 2000, meshes, targets, nullptr);
        ASSERT_EQ(outcome.code, 0) << c.name << ": " << outcome.message;
        ASSERT_EQ(meshes.size(), c.shells) << c.name;
        const double limit = 0.02 * diagonal(*reference);
        std::uint64_t quads = 0;
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            const PFG::MESH& mesh = *meshes[i];
            quads += targets[i];
            EXPECT_EQ(engine_import(mesh), 0) << c.name << " shell " << i;
            if (!c.closed)
                continue;
            EXPECT_TRUE(closed_oriented_manifold(mesh)) << c.name << " shell " << i;
            EXPECT_EQ(euler(mesh), input_euler) << c.name << " shell " << i;
            EXPECT_LE(one_sided(mesh, *reference), limit) << c.name << " shell " << i;
        }
        EXPECT_GE(quads, 2000u) << c.name;
        // Every input vertex lies near one of the shells.
        double farthest = 0.0;
        for (PFG::VERTEX_ID v : reference->get_vertex_ids()) {
            float p[3];
            reference->get_vertex(v, p);
            double nearest = 1e300;
            for (PFG::MESH* mesh : meshes) {
                float q[3], squared = 0.0f;
                PFG::TRIANGLE_ID t = PFG::INVALID_ID;
                if (mesh->find_nearest(p, q, t, squared).ok())
                    nearest = std::min(nearest, std::sqrt(double(squared)));
            }
            farthest = std::max(farthest, nearest);
        }
        if (c.closed) {
            EXPECT_LE(farthest, limit) << c.name;
        }
        std::printf("%s: %zu shell(s), Hausdorff to the input %.3f%% of the diagonal\n", c.name, meshes.size(),
                    100.0 * std::max(farthest, one_sided(*meshes[0], *reference)) / diagonal(*reference));
    }
    RTK::Message::set_print_callback({});
}

} // namespace
