// The work mesh, the operation pattern with its drop chain, and the feature edges the import marks.
#include "MeshFileCases.hh"
#include "MeshFixtures.hh"

#include "Verrix/Base/CLocaleFile.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/Base/Version.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/Export/ExportTriangleMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Import/TriangleSoupFile.hh"
#include "test_data.hh"

#include <unistd.h>
#include <OpenMesh/Core/IO/MeshIO.hh>
#include "Verrix/Map/MapData.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Verrix::Outcome;
using Verrix::WorkMesh;

// Runs a soup through the importer and hands the result to the caller as an owning pointer. A
// failed setup is recorded with its message but does not stop here, because EXPECT continues.
std::unique_ptr<WorkMesh> import(const fixtures::Soup& _soup)
{
    Verrix::Import::TriangleMesh imp;
    const Outcome outcome = imp.setup<double, int>(_soup.vertex_number(), 0, _soup.coords.data(),
                                                   _soup.triangle_number(), _soup.indices.data());
    EXPECT_TRUE(outcome.ok()) << outcome.error_message();
    // release() gives up the importer's hold on the mesh, so the unique_ptr becomes its owner. The
    // downcast is unchecked and relies on the importer having built a WorkMesh.
    return std::unique_ptr<WorkMesh>(static_cast<WorkMesh*>(imp.release()));
}

int feature_edges(const WorkMesh& _mesh)
{
    int count = 0;
    // feature() yields a bool, so each marked edge adds 1 to the count.
    for (auto eh : _mesh.mesh.edges())
        count += _mesh.mesh.status(eh).feature();
    return count;
}

TEST(WorkMesh, FrameFieldsFollowUnitAndRatio)
{
    // With unit 2 and ratio 1e-6, eps is 2 * 1e-6 = 2e-6. A length of 0.5 units is 0.5 * 2 = 1 in
    // input terms, and units() is the inverse. The working origin maps back to the given input
    // origin (1, 2, 3).
    WorkMesh mesh(Verrix::Vector3d {1, 2, 3}, 2.0, 1e-6);
    // A mesh built directly starts locked, whereas one that comes out of the importer starts
    // unlocked, as the next test asserts.
    EXPECT_TRUE(mesh.locked());
    EXPECT_DOUBLE_EQ(mesh.ratio(), 1e-6);
    EXPECT_DOUBLE_EQ(mesh.eps(), 2e-6);
    EXPECT_DOUBLE_EQ(mesh.tolerance, 1e-4);
    EXPECT_DOUBLE_EQ(mesh.length(0.5), 1.0);
    EXPECT_DOUBLE_EQ(mesh.units(1.0), 0.5);
    EXPECT_EQ(mesh.to_input(Verrix::TriMesh::Point(0, 0, 0)), (Verrix::Vector3d {1, 2, 3}));
}

TEST(WorkMesh, ChangesWithoutTheLockFailWith55)
{
    auto mesh = import(fixtures::grid(1, 1));
    ASSERT_FALSE(mesh->locked());
    // Each of these calls changes the mesh or its derived data, so each must refuse with error 55
    // while nobody holds the lock. A new mutating method belongs in this list.
    for (auto change : std::vector<std::function<void()>> {
             [&] { mesh->invalidate_map(); }, [&] { mesh->invalidate_cross_field(); },
             [&] { mesh->invalidate_curvature(); }, [&] { mesh->initialize_geometry(); },
             [&] { mesh->refine(); }, [&] { mesh->update_normals(); }}) {
        try {
            change();
            // Reached only when the change went through without throwing. ADD_FAILURE records this
            // and lets the loop go on to the remaining calls.
            ADD_FAILURE() << "no error";
        } catch (const Verrix::Error& error) {
            EXPECT_EQ(error.code, 55);
        }
    }
}

// No curve is assigned after an import: no segment is stored and every edge reads as a straight one.
void expect_straight_segments(const Verrix::WorkMesh& _mesh)
{
    // ASSERT returns from this helper only, not from the calling test, which is also why the
    // helper has to be void. It still keeps the dereferences below from running on a null pointer.
    ASSERT_NE(_mesh.curve_data, nullptr);
    EXPECT_TRUE(_mesh.curve_data->segments().empty());
    for (int e = 0; e < int(_mesh.mesh.n_edges()); ++e) {
        const Verrix::Curve::Segment s = _mesh.curve_data->segment(e);
        // OpenMesh numbers the two halfedges of edge e as 2e and 2e + 1, so the default segment
        // refers to the first of them.
        EXPECT_EQ(s.halfedge, 2 * e);
        EXPECT_EQ(s.definition, nullptr);
    }
}

TEST(WorkMesh, ImportMarksBoundaryAndStitchedSeamsAsFeatures)
{
    // Separately given triangles along a coincident side: 4 boundary edges plus the stitched seam.
    auto stitched = import(fixtures::split_square());
    // Six vertices go in. The copies of (1, 0, 0) and (0, 1, 0) coincide exactly and are merged,
    // which leaves 6 - 2 = 4.
    EXPECT_EQ(stitched->vertex_number(), 4u);
    EXPECT_EQ(feature_edges(*stitched), 5);
    // Triangles that share their input vertices: the interior edge is no seam.
    auto shared = import(fixtures::Soup {{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2}});
    EXPECT_EQ(feature_edges(*shared), 4);
    // Nothing is merged here, so each mesh vertex maps to the input vertex of the same index.
    EXPECT_EQ(shared->input_vertices, (std::vector<int> {0, 1, 2, 3}));
    // The imported triangles are kept as a flat index list: 2 triangles * 3 corners = 6.
    EXPECT_EQ(shared->imported_triangles.size(), 6u);
    ASSERT_NE(shared->curve_data, nullptr);
    expect_straight_segments(*shared);
}

TEST(WorkMesh, SingleTriangleIsSplitAtItsCentroid)
{
    auto mesh = import(fixtures::Soup {{0, 0, 0, 3, 0, 0, 0, 3, 0}, {0, 1, 2}});
    // initialize_geometry() may change the mesh and fails with error 55 without the lock.
    mesh->lock();
    // The return value tells whether the mesh was refined. All three sides are boundary features
    // here, so the triangle is split: one new vertex gives 3 + 1 = 4 vertices and 3 faces.
    EXPECT_TRUE(mesh->initialize_geometry());
    EXPECT_EQ(mesh->vertex_number(), 4u);
    EXPECT_EQ(mesh->face_number(), 3u);
    // The table grows with the mesh: the new vertex 3 gets an entry of its own after the three
    // imported ones.
    EXPECT_EQ(mesh->input_vertices, (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(feature_edges(*mesh), 3) << "the new interior edges are not features";
    expect_straight_segments(*mesh);
    // Each of the three new faces still refers to imported triangle 0, so results on refined faces
    // can be traced back to the input.
    for (auto fh : mesh->mesh.faces())
        EXPECT_EQ(mesh->mesh.property(mesh->face_index, fh), 0);
    EXPECT_FALSE(mesh->initialize_geometry()) << "second call changes nothing";
    EXPECT_EQ(mesh->vertex_number(), 4u);

    // The export gives the refined triangles, and the imported ones unchanged; normals now exist.
    Verrix::Export::TriangleMesh exp(*mesh);
    Verrix::ArrayT<int> current, imported;
    ASSERT_TRUE(exp.triangle_indices(current).ok());
    ASSERT_TRUE(exp.imported_triangle_indices(imported).ok());
    // The current mesh has 3 faces * 3 corners = 9 indices, while the imported list stays at 3.
    EXPECT_EQ(current.size(), 9u);
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(std::vector<int>(imported.begin(), imported.end()), (std::vector<int> {0, 1, 2}));
    Verrix::ArrayT<Verrix::Vector3f> normals;
    ASSERT_TRUE(exp.vertex_normals(normals).ok());
    // Vertex 3 is the one added by the split. The triangle runs counterclockwise in the plane z =
    // 0, so the normal there points along +z.
    EXPECT_FLOAT_EQ(normals[3].z, 1.0f);
}

TEST(WorkMesh, ClosedMeshWithoutFeaturesIsNotRefined)
{
    // An octahedron.
    auto mesh = import(fixtures::Soup {{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1},
                                       {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5}});
    mesh->lock();
    const auto edges = mesh->mesh.n_edges();
    // All 12 edges are interior and the input vertices are shared, so there is neither a boundary
    // nor a seam to refine. False means no refinement; the normals are created all the same, as
    // the checks below show.
    EXPECT_FALSE(mesh->initialize_geometry());
    EXPECT_EQ(mesh->mesh.n_edges(), edges);
    EXPECT_EQ(mesh->input_vertices.size(), 6u);
    ASSERT_TRUE(mesh->mesh.has_vertex_normals());
    // Vertex 4 is the apex (0, 0, 1). Its four faces lie symmetrically around the z axis, so the
    // sideways parts of their normals cancel and +z remains.
    const auto n = mesh->mesh.normal(Verrix::TriMesh::VertexHandle(4));
    EXPECT_NEAR(n[2], 1.0, 1e-12);
}

TEST(WorkMesh, BandWithTwoConstrainedSidesIsSplitAcross)
{
    // A 1 x 1 grid: the diagonal joins two boundary vertices through the interior and is split.
    auto mesh = import(fixtures::grid(1, 1));
    mesh->lock();
    EXPECT_TRUE(mesh->initialize_geometry());
    EXPECT_GT(mesh->vertex_number(), 4u);
    // Vertices added by the split also get entries in input_vertices, so the two sizes stay equal.
    EXPECT_EQ(mesh->input_vertices.size(), mesh->vertex_number());
    // Splitting must neither lose the feature mark on a piece of the boundary nor put one on an
    // interior edge.
    for (auto eh : mesh->mesh.edges())
        EXPECT_EQ(mesh->mesh.status(eh).feature(), mesh->mesh.is_boundary(eh));
}

// A test operation over the cross-field data, as an exported operation wraps its implementation.
class FieldOperation
{
public:
    // Commit reaches compute() through the base class, which also handles the lock and takes the
    // cross-field data from the mesh and puts it back.
    struct Impl : Verrix::Modify::ImplT<Verrix::CrossField::Data>
    {
        using ImplT::ImplT;
        void compute() override
        {
            // Thrown before the map is dropped, so a failing run leaves the map data alone. The
            // commit reports code 86 as CROSS_FIELD_COMPUTATION_FAILED.
            if (fail)
                throw Verrix::Error(86);
            // Needs the mesh lock, which prepare() took and which is still held while compute()
            // runs.
            mesh.invalidate_map();
        }
        bool fail = false;
    };

    explicit FieldOperation(Verrix::IWorkMesh& _mesh) : impl_(std::make_unique<Impl>(_mesh)) {}
    Outcome prepare()
    {
        Outcome result;
        // guarded_call turns an Error thrown inside the lambda into the returned Outcome, so the
        // tests compare outcomes instead of catching exceptions.
        return Verrix::guarded_call(result, [&] { impl_->prepare(); }, "impl_->prepare()");
    }
    Outcome commit()
    {
        Outcome result;
        return Verrix::guarded_call(result, [&] { impl_->commit(); }, "impl_->commit()");
    }
    // Not wrapped in guarded_call, unlike prepare() and commit(), so there is no Outcome to look
    // at.
    void cancel() { impl_->cancel(); }
    bool active() const { return impl_->active(); }
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

TEST(OperationPattern, Transaction)
{
    auto mesh = import(fixtures::grid(2, 2));
    {
        FieldOperation op(*mesh);
        // Constructing an operation does not activate it; a commit without a preceding prepare is
        // refused.
        EXPECT_EQ(op.commit(), Outcome::OPERATION_INACTIVE);
        ASSERT_TRUE(op.prepare().ok());
        EXPECT_TRUE(mesh->locked());
        // The mesh is already locked, by this very operation. The second prepare fails but must
        // not disturb the running transaction, so the operation stays active.
        EXPECT_EQ(op.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
        EXPECT_TRUE(op.active());
        op.cancel();
        EXPECT_EQ(mesh->cross_field_data, nullptr) << "new data is deleted by cancel";
        EXPECT_FALSE(mesh->locked());

        ASSERT_TRUE(op.prepare().ok());
        // The mesh had no cross-field data, because the cancel above deleted it, so prepare made a
        // new object. Commit then leaves that object on the mesh and releases the lock.
        EXPECT_TRUE(op.impl().created);
        ASSERT_TRUE(op.commit().ok());
        EXPECT_NE(mesh->cross_field_data, nullptr);
        EXPECT_FALSE(mesh->locked());
    }
    // Kept to compare identity: the later cancel and the destructor must return this same object,
    // not an equal copy.
    Verrix::CrossField::Data* committed = mesh->cross_field_data;
    {
        FieldOperation op(*mesh);
        ASSERT_TRUE(op.prepare().ok());
        EXPECT_FALSE(op.impl().created);
        // Existing data is taken off the mesh for the duration of the operation, so the mesh's
        // pointer is null until commit or cancel.
        EXPECT_EQ(mesh->cross_field_data, nullptr) << "checked out while active";
        op.cancel();
        EXPECT_EQ(mesh->cross_field_data, committed) << "the same object is back";
    }
    {
        FieldOperation op(*mesh);
        ASSERT_TRUE(op.prepare().ok());
        op.impl().fail = true;
        EXPECT_EQ(op.commit(), Outcome::CROSS_FIELD_COMPUTATION_FAILED);
        EXPECT_TRUE(op.active()) << "a failed compute leaves the operation active";
        // The lock outlives the failed commit, so the caller has to cancel, retry or destroy the
        // operation before others can prepare.
        EXPECT_TRUE(mesh->locked());
    } // destroyed while active
    // Destroying an active operation acts like cancel: the checked-out data returns to the mesh
    // and the lock is released.
    EXPECT_EQ(mesh->cross_field_data, committed);
    EXPECT_FALSE(mesh->locked());
}

TEST(OperationPattern, OnlyTheOperationThatLockedTheMeshUnlocksIt)
{
    auto mesh = import(fixtures::grid(2, 2));
    FieldOperation holder(*mesh);
    ASSERT_TRUE(holder.prepare().ok());
    {
        FieldOperation other(*mesh);
        EXPECT_EQ(other.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
        // The failed prepare left this operation idle, so cancelling it must not release the lock
        // that the holder owns.
        other.cancel();
        EXPECT_TRUE(mesh->locked());
    }
    EXPECT_TRUE(mesh->locked()) << "destroying an idle operation keeps the holder's lock";
    EXPECT_TRUE(holder.commit().ok());
    EXPECT_FALSE(mesh->locked());
}

TEST(OperationPattern, DropChain)
{
    auto mesh = import(fixtures::grid(2, 2));
    mesh->lock();
    mesh->initialize_geometry();
    // Puts data at every stage, so that each invalidation below has something to drop. Symmetry
    // data is created only if missing, since overwriting the pointer would lose the existing
    // object.
    const auto fill = [&] {
        if (!mesh->symmetry_data)
            mesh->symmetry_data = new Verrix::Symmetry::Data(*mesh);
        mesh->curvature_data = new Verrix::DirectionField::Curvature::Data(*mesh);
        mesh->cross_field_data = new Verrix::CrossField::Data(*mesh);
        mesh->map_data = new Verrix::Map::Data(*mesh);
    };
    fill();
    // The map data's parametrization keeps its corner UVs on the mesh.
    OpenMesh::HPropHandleT<OpenMesh::Vec2d> map_property;
    // The lookup goes by name and value type. Finding the property first proves that the failed
    // lookup after the drop is a real change.
    ASSERT_TRUE(mesh->mesh.get_property_handle(map_property, "IGM:uv"));
    mesh->invalidate_map();
    EXPECT_EQ(mesh->map_data, nullptr);
    EXPECT_FALSE(mesh->mesh.get_property_handle(map_property, "IGM:uv")) << "release_properties ran";
    EXPECT_NE(mesh->cross_field_data, nullptr);
    // Dropping works from the end of the chain towards its start: map, cross field, curvature.
    // Each call here leaves the stage before it in place.
    mesh->invalidate_cross_field();
    EXPECT_EQ(mesh->cross_field_data, nullptr);
    EXPECT_NE(mesh->curvature_data, nullptr);
    mesh->invalidate_curvature();
    EXPECT_EQ(mesh->curvature_data, nullptr);
    // Normals and the face index go together with the curvature data, while curve and symmetry
    // data are outside the chain and survive.
    EXPECT_FALSE(mesh->mesh.has_vertex_normals());
    EXPECT_FALSE(mesh->mesh.has_face_normals());
    EXPECT_FALSE(mesh->face_index.is_valid());
    EXPECT_NE(mesh->curve_data, nullptr);
    EXPECT_NE(mesh->symmetry_data, nullptr);
    // The next preparation recreates the geometry.
    EXPECT_FALSE(mesh->initialize_geometry());
    EXPECT_TRUE(mesh->mesh.has_vertex_normals());
}

TEST(Version, Compatibility)
{
    struct Case
    {
        int major, minor, patch;
        const char* pre;
        bool expected;
    };
    // Only the major number has to match: 15.7.9 passes against the 15.0.2 reported below. A
    // different major, a negative minor, a null pre or "beta" is refused.
    for (const Case& c : {Case {15, 0, 0, "", true}, Case {15, 7, 9, "", true}, Case {14, 0, 2, "", false},
                          Case {15, -1, 2, "", false}, Case {15, 0, 2, nullptr, false},
                          Case {15, 0, 2, "beta", false}})
        EXPECT_EQ(Verrix::Version::RunTime::compatible(c.major, c.minor, c.patch, c.pre), c.expected)
            << c.major << "." << c.minor << "." << c.patch;
    EXPECT_STREQ(Verrix::Version::RunTime::text(), "15.0.2");
    // The request has no effect here: the console stays off.
    Verrix::Config::Debug::set_console(true);
    EXPECT_FALSE(Verrix::Config::Debug::console());
}

TEST(CLocaleFile, ReadsNumbersAndNeverOverrunsItsBuffer)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::path(::testing::TempDir()) / ("numbers_" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path) << "3.5 -7 42 LONGWORD\n";
    Verrix::CLocaleFile file(path.c_str(), "r");
    EXPECT_EQ(file.read_double(), 3.5);
    EXPECT_EQ(file.read_int(), -7);
    EXPECT_EQ(file.read_unsigned(), 42u);
    char buffer[6];
    std::memset(buffer, 'x', sizeof(buffer));
    char guard = 'g';
    // The length counts the terminator: 4 bytes hold "LON" and a zero, so buffer[4] keeps its 'x'.
    // The rest of the word stays in the stream, and the next read gets "GWORD", which with its
    // terminator fills all 6 bytes.
    EXPECT_EQ(file.read_string(buffer, 4), "LON");
    EXPECT_EQ(buffer[4], 'x') << "nothing written past the given length";
    EXPECT_EQ(guard, 'g');
    EXPECT_EQ(file.read_string(buffer, 6), "GWORD");
    try {
        file.read_int();
        ADD_FAILURE() << "read past the end";
    } catch (const Verrix::Error& error) {
        EXPECT_EQ(error.code, 1);
    }
    // Opening a missing file does not throw; the stream is null and the first read throws instead.
    Verrix::CLocaleFile missing("/nonexistent/file", "r");
    EXPECT_EQ(missing.stream(), nullptr);
    EXPECT_THROW(missing.read_double(), Verrix::Error);
}

} // namespace

namespace {

// The checking soup reader gives the triangles OpenMesh's reader gives, in the same order (polygons as
// fans from their first corner), on the files OpenMesh reads whole.
TEST(TriangleSoupFile, GivesOpenMeshsTrianglesInOpenMeshsOrder)
{
    // Three quads with shared corners. The fan rule turns "f 1 2 5 6" into the zero-based
    // triangles (0, 1, 4) and (0, 4, 5).
    const std::string polygons = ::testing::TempDir() + "/soup_polygons_" + std::to_string(::getpid()) + ".obj";
    std::ofstream(polygons) << "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\n"
                               "f 1 2 5 6\nf 2 3 4 5\nf 6 5 4 7\n";
    for (const std::string& path : {testdata::mesh_path("sphere.ply").string(), testdata::mesh_path("sphere.stl").string(),
                                   testdata::mesh_path("pig.stl").string(), testdata::mesh_path("cube_quad").string(),
                                   testdata::mesh_path("torus_quad").string(), testdata::mesh_path("elephant").string(),
                                   polygons}) {
        SCOPED_TRACE(path);
        std::vector<double> coords;
        std::vector<unsigned> indices;
        const Verrix::Tools::SoupVerdict verdict = Verrix::Tools::read_triangle_soup(path.c_str(), coords, indices);
        ASSERT_TRUE(verdict.ok()) << verdict.message;
        Verrix::TriMesh mesh;
        ASSERT_TRUE(OpenMesh::IO::read_mesh(mesh, path));
        // Vertex counts must agree first, since the loop below pairs vertices by index.
        ASSERT_EQ(coords.size(), 3 * mesh.n_vertices());
        for (auto vh : mesh.vertices())
            for (int c = 0; c < 3; ++c)
                ASSERT_FLOAT_EQ(float(coords[3 * std::size_t(vh.idx()) + std::size_t(c)]), float(mesh.point(vh)[c]));
        ASSERT_EQ(indices.size(), 3 * mesh.n_faces());
        for (auto fh : mesh.faces()) {
            // The walk takes the vertex that the face's first halfedge points to as corner 0, then
            // follows the face around. This checks the starting corner as well as the orientation.
            auto h = mesh.halfedge_handle(fh);
            for (int c = 0; c < 3; ++c, h = mesh.next_halfedge_handle(h))
                ASSERT_EQ(indices[3 * std::size_t(fh.idx()) + std::size_t(c)], unsigned(mesh.to_vertex_handle(h).idx()));
        }
    }
}

} // namespace

namespace {

TEST(TriangleSoupFile, PlyVertexListsDoNotShiftTheCoordinates)
{
    const std::string path = ::testing::TempDir() + "/soup_vertex_list_" + std::to_string(::getpid()) + ".ply";
    // Binary mode writes the bytes unchanged, without newline translation.
    std::ofstream(path, std::ios::binary) << mesh_files::tetra_ply_with_vertex_list();
    std::vector<double> coords;
    std::vector<unsigned> indices;
    ASSERT_TRUE(Verrix::Tools::read_triangle_soup(path.c_str(), coords, indices).ok());
    // A tetrahedron: 4 vertices * 3 coordinates. If values of the vertex list were taken for
    // coordinates, or skipped by the wrong amount, the numbers after them would shift.
    EXPECT_EQ(coords, (std::vector<double> {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(indices, (std::vector<unsigned> {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
}

} // namespace
