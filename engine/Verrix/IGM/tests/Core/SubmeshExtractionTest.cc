/*
 * Checks two extractions: the star of one vertex as a small triangle mesh, and the coarse layout
 * of a quad mesh, whose faces are the regions between labelled edge lines. Star results go through
 * expect_star, which follows the origin properties back to the source and compares connectivity
 * element by element. Layout results are compared with known counts on small grids, and on larger
 * meshes with count_regions, which finds the regions by its own flood fill. Some layout tests also
 * compare the number of properties before and after, so that temporary ones left on the input are
 * noticed.
 */
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/SubmeshExtraction.hh"

#include "Shapes.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace IGM {
namespace {

// Target of one extraction. The three properties hold the source index of each star vertex, edge
// and face, and their handles are valid only for this mesh, so they are added in the constructor
// before any extraction.
struct Star
{
    TriMesh mesh;
    OpenMesh::VPropHandleT<int> v;
    OpenMesh::EPropHandleT<int> e;
    OpenMesh::FPropHandleT<int> f;
    Star()
    {
        make_status(mesh);
        mesh.add_property(v);
        mesh.add_property(e);
        mesh.add_property(f);
    }
};

// The star reproduces the source's star: every origin points back to an element of the star with the same
// end vertices, the centre is vertex 0, the faces have the source faces' corners in order, and the copy is
// a valid halfedge mesh (a disc, or a fan for a boundary centre).
void expect_star(const TriMesh& _src, VH _c)
{
    Star s;
    extract_vertex_star(_src, _c, s.mesh, s.v, s.e, s.f);
    const TriMesh& t = s.mesh;
    // With valence k the star has k + 1 vertices and k spokes, plus one outer edge per face.
    // Interior vertex 5 of the 3 x 3 grid has k = 6 and 6 faces, hence 7 vertices and 12 edges.
    // Boundary vertex 1 has k = 4 and 3 faces, hence 5 vertices and 7 edges.
    const size_t k = _src.valence(_c);
    ASSERT_EQ(t.n_vertices(), k + 1);
    size_t faces = 0;
    for (FH g : _src.vf_range(_c)) {
        (void)g;
        ++faces;
    }
    ASSERT_EQ(t.n_faces(), faces);
    ASSERT_EQ(t.n_edges(), k + faces);
    EXPECT_EQ(t.property(s.v, VH(0)), _c.idx());
    const auto src = [&](VH _x) { return VH(t.property(s.v, _x)); };
    for (EH e : t.edges()) {
        const EH o(t.property(s.e, e));
        // Halfedge 0 is compared with halfedge 0, so the copy must keep the direction of each edge
        // and not just its two ends.
        const HH h = t.halfedge_handle(e, 0), g = _src.halfedge_handle(o, 0);
        EXPECT_EQ(src(t.from_vertex_handle(h)), _src.from_vertex_handle(g));
        EXPECT_EQ(src(t.to_vertex_handle(h)), _src.to_vertex_handle(g));
        EXPECT_EQ(t.status(e).feature(), _src.status(o).feature());
    }
    for (FH f : t.faces()) {
        const FH o(t.property(s.f, f));
        // Both walks begin at the halfedge stored for their face, so the first corner has to agree
        // as well as the cyclic order.
        HH h = t.halfedge_handle(f), g = _src.halfedge_handle(o);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(src(t.to_vertex_handle(h)), _src.to_vertex_handle(g));
            h = t.next_halfedge_handle(h);
            g = _src.next_halfedge_handle(g);
        }
        // Three steps must lead back to the start, which shows that the copied face is a closed
        // triangle.
        EXPECT_EQ(h, t.halfedge_handle(f));
    }
    for (HH h : t.halfedges()) {
        EXPECT_EQ(t.prev_halfedge_handle(t.next_halfedge_handle(h)), h);
        EXPECT_EQ(t.from_vertex_handle(t.next_halfedge_handle(h)), t.to_vertex_handle(h));
    }
    EXPECT_EQ(t.is_boundary(VH(0)), _src.is_boundary(_c));
    for (VH x : t.vertices()) {
        if (x != VH(0)) {
            EXPECT_TRUE(t.is_boundary(x));
        }
    }
}

TEST(ExtractVertexStar, InteriorAndBoundaryVertices)
{
    TriMesh grid = test::make_grid(3, 3);
    // Edge 5 - 6 is a spoke in the star of vertex 5 and an outer edge in the star of vertex 1, so
    // the feature flag is checked in both roles.
    grid.status(grid.edge_handle(grid.find_halfedge(VH(5), VH(6)))).set_feature(true);
    for (int v : {5, 0, 1, 3})
        expect_star(grid, VH(v));
    // A boundary vertex gives a fan whose outer spokes are boundary edges.
    Star s;
    extract_vertex_star(grid, VH(1), s.mesh, s.v, s.e, s.f);
    int boundary_spokes = 0;
    for (HH h : s.mesh.voh_range(VH(0)))
        boundary_spokes += s.mesh.is_boundary(s.mesh.edge_handle(h));
    // These are the edges from vertex 1 to 0 and to 2. The spokes to 5 and 6 have a face on both
    // sides.
    EXPECT_EQ(boundary_spokes, 2);
}

TEST(ExtractVertexStar, EveryVertexOfRealMeshes)
{
    for (const char* name : {"fandisk", "bunny00"}) {
        SCOPED_TRACE(name);
        TriMesh mesh = test::load_mesh(name);
        test::mark_sharp_edges(mesh, 60.0);
        for (VH v : mesh.vertices()) {
            expect_star(mesh, v);
            // A failed ASSERT inside expect_star leaves only that helper, so the loop has to stop
            // itself. Otherwise one fault could be reported again for thousands of vertices.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(ExtractVertexStar, CentreWithoutHalfedgeThrows)
{
    TriMesh grid = test::make_grid(1, 1);
    // A vertex added without a face has no outgoing halfedge, so there is nothing to circulate
    // around.
    const VH lone = grid.add_vertex(Vec3(5, 5, 0));
    Star s;
    EXPECT_THROW(extract_vertex_star(grid, lone, s.mesh, s.v, s.e, s.f), Error);
}

// Properties that exist (removed ones leave empty slots behind).
size_t live_properties(const PolyMesh& _m)
{
    // Sums vertex, edge and halfedge properties. Face properties are not part of the count.
    size_t n = 0;
    for (auto it = _m.vprops_begin(); it != _m.vprops_end(); ++it)
        n += *it != nullptr;
    for (auto it = _m.eprops_begin(); it != _m.eprops_end(); ++it)
        n += *it != nullptr;
    for (auto it = _m.hprops_begin(); it != _m.hprops_end(); ++it)
        n += *it != nullptr;
    return n;
}

PolyMesh quad_grid(int _n)
{
    PolyMesh m;
    for (int j = 0; j <= _n; ++j)
        for (int i = 0; i <= _n; ++i)
            m.add_vertex(PolyMesh::Point(i, j, 0));
    for (int j = 0; j < _n; ++j)
        for (int i = 0; i < _n; ++i) {
            // Corners run counter-clockwise from the lower left one: for _n = 4 the first face is
            // 0, 1, 6, 5.
            const int a = j * (_n + 1) + i;
            m.add_face({PolyMesh::VertexHandle(a), PolyMesh::VertexHandle(a + 1), PolyMesh::VertexHandle(a + _n + 2),
                        PolyMesh::VertexHandle(a + _n + 1)});
        }
    return m;
}

TEST(ExtractQuadLayout, RegularGridIsOnePatch)
{
    PolyMesh quads = quad_grid(4);
    const size_t props = live_properties(quads);
    PolyMesh layout;
    extract_quad_layout(quads, layout);
    EXPECT_EQ(layout.n_vertices(), 16u); // the boundary vertices, corners included
    EXPECT_EQ(layout.n_edges(), 16u);
    EXPECT_EQ(layout.n_faces(), 1u);
    EXPECT_EQ(layout.valence(layout.face_handle(0)), 16u);
    EXPECT_EQ(live_properties(quads), props); // the labels and the image maps are gone
}

TEST(ExtractQuadLayout, IrregularVertexSplitsThePatches)
{
    // A feature vertex in the middle of a 4 x 4 grid: four lines run from it to the boundary.
    PolyMesh quads = quad_grid(4);
    // The status property must exist before a feature flag can be set.
    quads.request_vertex_status();
    quads.status(PolyMesh::VertexHandle(12)).set_feature(true);
    PolyMesh layout;
    extract_quad_layout(quads, layout);
    EXPECT_EQ(layout.n_faces(), 4u);
    // Each line is two edges long and so has one vertex between the centre and the boundary. Each
    // patch is a block of 2 x 2 quads with 8 edges around it.
    EXPECT_EQ(layout.n_vertices(), 16u + 1u + 4u); // boundary, centre, and 4 interior line vertices
    for (auto f : layout.faces())
        EXPECT_EQ(layout.valence(f), 8u);
}

// An independent count on a quad mesh: the vertices on labelled edges, the labelled edges, and the regions
// of faces connected across unlabelled edges.
struct RegionCounts
{
    size_t vertices = 0, edges = 0, regions = 0;
};

RegionCounts count_regions(PolyMesh& _quads)
{
    // A label of 0 or more marks an edge as part of a line, and a negative one leaves its two
    // faces in the same region.
    const EdgeLineLabels labels(_quads);
    RegionCounts c;
    for (auto e : _quads.edges())
        c.edges += labels.label(e) >= 0;
    for (auto v : _quads.vertices()) {
        bool on = false;
        for (auto h : _quads.voh_range(v))
            on = on || labels.label(_quads.edge_handle(h)) >= 0;
        c.vertices += on;
    }
    std::vector<int> region(_quads.n_faces(), -1);
    for (auto f : _quads.faces()) {
        if (region[f.idx()] >= 0)
            continue;
        std::vector<OpenMesh::FaceHandle> stack {f};
        region[f.idx()] = int(c.regions);
        while (!stack.empty()) {
            const auto g = stack.back();
            stack.pop_back();
            for (auto h : _quads.fh_range(g)) {
                const auto n = _quads.face_handle(_quads.opposite_halfedge_handle(h));
                // Validity is tested first because a border edge has no neighbour and its index -1
                // must not reach the array. Faces are marked when pushed, so each one enters the
                // stack once.
                if (n.is_valid() && labels.label(_quads.edge_handle(h)) < 0 && region[n.idx()] < 0) {
                    region[n.idx()] = int(c.regions);
                    stack.push_back(n);
                }
            }
        }
        ++c.regions;
    }
    return c;
}

// The lower bound on regions keeps the comparison from passing on a trivial layout where both
// counts agree on none or one.
void expect_layout_counts(PolyMesh& _quads, size_t _min_regions)
{
    PolyMesh layout;
    extract_quad_layout(_quads, layout);
    const RegionCounts c = count_regions(_quads);
    EXPECT_EQ(layout.n_vertices(), c.vertices);
    EXPECT_EQ(layout.n_edges(), c.edges);
    EXPECT_EQ(layout.n_faces(), c.regions);
    EXPECT_GE(c.regions, _min_regions);
}

TEST(ExtractQuadLayout, CountsMatchTheRegionsOfARealQuadMesh)
{
    PolyMesh quads;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(quads, testdata::mesh_path("cube_quad").string()));
    ASSERT_EQ(quads.n_faces(), 6u);
    expect_layout_counts(quads, 2);
}

#ifdef RTK_REMESH_PROGRAM
// A quad remesh of fandisk made by the toolkit's Velund engine (rtk-remesh run as a child process, without a
// shell): its layout has one face per region between the lines out of its irregular vertices.
TEST(ExtractQuadLayout, CountsMatchTheRegionsOfAVelundRemeshOfFandisk)
{
    // The process id keeps test runs going on at the same time from writing to the same file.
    const std::string out = ::testing::TempDir() + "/layout_fandisk_" + std::to_string(getpid()) + ".obj";
    std::vector<std::string> args = {RTK_REMESH_PROGRAM, "--engine", "velund", "--faces", "4000", "--quiet",
                                     testdata::mesh_path("fandisk").string(), out};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, while its error output stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, RTK_REMESH_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait before the child has ended, so only that error is retried.
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    PolyMesh quads;
    const bool read = OpenMesh::IO::read_mesh(quads, out);
    // The file is removed before the result is asserted, so a failed read does not leave it
    // behind.
    std::remove(out.c_str());
    ASSERT_TRUE(read);
    ASSERT_GT(quads.n_faces(), 2000u);
    for (auto f : quads.faces())
        ASSERT_EQ(quads.valence(f), 4u);
    expect_layout_counts(quads, 10);
}
#endif

TEST(ExtractQuadLayout, TorusIsEmptyAndTrianglesThrow)
{
    PolyMesh torus;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(torus, testdata::mesh_path("torus_quad").string()));
    PolyMesh layout;
    // The layout starts with a vertex so that the zero counts below prove that old content is
    // cleared. The torus gives no lines at all, hence no layout faces.
    layout.add_vertex(PolyMesh::Point(0, 0, 0));
    extract_quad_layout(torus, layout);
    EXPECT_EQ(layout.n_vertices(), 0u);
    EXPECT_EQ(layout.n_faces(), 0u);

    PolyMesh mixed = quad_grid(2);
    // The triangle uses the free sides of the right border edges, 8 to 5 and 5 to 2. Its corners
    // lie on one line, but only the connectivity matters here.
    ASSERT_TRUE(mixed.add_face({PolyMesh::VertexHandle(8), PolyMesh::VertexHandle(5), PolyMesh::VertexHandle(2)}).is_valid());
    const size_t props = live_properties(mixed);
    EXPECT_THROW(extract_quad_layout(mixed, layout), Error);
    // The count must also be unchanged when the extraction ends by throwing.
    EXPECT_EQ(live_properties(mixed), props);
}

} // namespace
} // namespace IGM
