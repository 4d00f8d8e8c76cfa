// The surface-bound T-mesh and its progenitors: paths and edge points, splits, node lists, direction
// derivation through chart transitions, and a real layout of fandisk's feature curves with its patch
// partition.
#include "Layouts.hh"
#include "Shapes.hh"

#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>

namespace IGM {
namespace {

// A progenitor records which kind of mesh element a point comes from: kind 0 is empty, 1 a vertex,
// 2 an edge. Asking for the coordinate of another kind, or for the position of an empty one, must
// throw rather than return a stale value.
TEST(MappedProgenitor, KindsAndPositions)
{
    TriMesh mesh = test::make_grid(3, 3);
    const MappedProgenitor v = MappedProgenitor::from_vertex(7, &mesh);
    EXPECT_EQ(v.position(), mesh.point(VH(7)));
    EXPECT_THROW(v.edge_coordinate(), Error);
    EXPECT_THROW(v.face_coordinate(), Error);
    EXPECT_THROW(MappedProgenitor().position(), Error);

    const HH h = mesh.find_halfedge(VH(5), VH(6));
    // The parameter is measured along the halfedge that is passed with it. With 1/4 on the
    // halfedge from vertex 5 to vertex 6, the point is 3/4 of vertex 5 plus 1/4 of vertex 6.
    MappedProgenitor e = MappedProgenitor::from_edge(h.idx() >> 1, ExactNumber {CGAL::Gmpq(1, 4)}, h.idx(), &mesh);
    EXPECT_EQ(e.kind, 2);
    EXPECT_LT((e.position() - (0.75 * mesh.point(VH(5)) + 0.25 * mesh.point(VH(6)))).norm(), 1e-15);
    MappedProgenitor copy;
    copy = e;
    // Seen from the opposite halfedge the parameter is 1 - 1/4 = 3/4. The numbers are rational, so
    // the comparison is exact and needs no tolerance.
    EXPECT_EQ(copy.edge_coordinate().parameter(h.idx() ^ 1).value, CGAL::Gmpq(3, 4));
    // Turning an edge point into a vertex point replaces its kind, so the edge coordinate that was
    // valid a moment ago may no longer be read.
    e.set_vertex(9);
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.position(), mesh.point(VH(9)));
    EXPECT_THROW(e.edge_coordinate(), Error);

    const FH f(0);
    const MappedProgenitor p = MappedProgenitor::from_face(0, {0.2, 0.3, 0.5}, mesh.halfedge_handle(f).idx(), &mesh);
    EXPECT_EQ(p.index(), 0);
    EXPECT_EQ(p.face_coordinate().b1, 0.3);

    // Stored by value in a mesh property; the copy keeps the exact parameter.
    OpenMesh::VPropHandleT<MappedProgenitor> stored;
    mesh.add_property(stored);
    mesh.property(stored, VH(3)) = MappedProgenitor::from_edge(h.idx() >> 1, ExactNumber {CGAL::Gmpq(1, 3)}, h.idx(), &mesh);
    const MappedProgenitor back = mesh.property(stored, VH(3));
    EXPECT_EQ(back.edge_coordinate().parameter(h.idx()).value, CGAL::Gmpq(1, 3));
    // Vertex 0 was never written, so the property holds a default-constructed progenitor there,
    // which has kind 0.
    EXPECT_EQ(mesh.property(stored, VH(0)).kind, 0);
    mesh.remove_property(stored);
}

TEST(MappedTMesh, OneProgenitorPerNodeAndPathBookkeeping)
{
    TriMesh mesh = test::make_grid(4, 1);
    MappedTMesh t(mesh);
    // The free node comes first, so the node indices do not coincide with the order of the vertex
    // nodes; with three nodes in total, index 5 below is out of range.
    const int free_node = t.add_free_node();
    const int a = t.add_vertex_node(0);
    const int b = t.add_vertex_node(4);
    EXPECT_EQ(t.node_progenitor(free_node).kind, 0);
    EXPECT_EQ(t.node_progenitor(a).kind, 1);
    EXPECT_EQ(t.node_progenitor(a).index(), 0);
    EXPECT_THROW(t.node_progenitor(5), Error);
    EXPECT_EQ(t.vertex_nodes(4), (std::vector<int> {b}));
    EXPECT_TRUE(t.vertex_nodes(2).empty());

    const int e = t.add_edge(a, b, -1);
    // Without a path the polyline is just the two end nodes. The path set below has four mesh
    // halfedges and thus three inner vertices, which makes five points.
    EXPECT_EQ(t.edge_polyline(e).size(), 2u);
    // Path 4 -> 3 -> 2 -> 1 -> 0 on the odd halfedge (from b to a).
    std::vector<int> path;
    for (int i = 4; i > 0; --i)
        path.push_back(mesh.find_halfedge(VH(i), VH(i - 1)).idx());
    // The expected result is built from a copy made before the call, so it does not depend on what
    // set_halfedge_path leaves in its argument.
    const std::vector<int> given = path;
    t.set_halfedge_path(2 * e + 1, path);
    std::vector<int> reversed;
    // The two halfedges of an edge have indices that differ in the lowest bit, so the path of the
    // other side is the same list backwards with that bit flipped in each entry.
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        reversed.push_back(*it ^ 1);
    EXPECT_EQ(t.path(2 * e), reversed);
    // The end nodes are not in the list. From a to b it reads 1, 2, 3, and the odd halfedge sees
    // the same points from the other end, starting with 3.
    ASSERT_EQ(t.edge_progenitors(e).size(), 3u);
    EXPECT_EQ(t.edge_progenitors(e)[0].index(), 1);
    EXPECT_EQ(t.halfedge_progenitors(2 * e + 1)[0].index(), 3);
    EXPECT_EQ(t.edge_polyline(e).size(), 5u);
    EXPECT_EQ(t.node_position(a), mesh.point(VH(0)));
    EXPECT_THROW(t.edge_progenitors(e + 1), Error);

    // Split the even halfedge after two mesh halfedges: the new node stands at vertex 2.
    t.set_integer_length(e, 4);
    t.subdivide_edge(2 * e, 2, 2);
    // The split appends the new node and the new edge, so both are found at the last index, while
    // e keeps the first part.
    const int n = t.n_nodes() - 1;
    EXPECT_EQ(t.vertex(n), 2);
    EXPECT_EQ(t.node_progenitor(n).kind, 1);
    EXPECT_EQ(t.node_progenitor(n).index(), 2);
    EXPECT_EQ(t.position(n)[0], mesh.point(VH(2))[0]);
    EXPECT_EQ(t.vertex_nodes(2), (std::vector<int> {n}));
    EXPECT_EQ(t.path(2 * (t.n_edges() - 1) + 1).size(), 2u); // the second part, seen backwards
    // The 5 is beyond both the two mesh halfedges left in the first part and the length of 4 the
    // edge had before the split, so the call must be refused.
    EXPECT_THROW(t.subdivide_edge(2 * e, 1, 5), Error);
}

// Appending to a halfedge's list is the same as setting the list grown by one, seen from either halfedge.
TEST(MappedTMesh, AppendedProgenitorsEndEitherHalfedgesList)
{
    TriMesh mesh = test::make_grid(4, 1);
    MappedTMesh t(mesh);
    // C++ does not fix which of the two arguments is evaluated first, so either node may get the
    // lower index; the checks below read only the lists of e and do not depend on it.
    const int e = t.add_edge(t.add_vertex_node(0), t.add_vertex_node(4), -1);
    t.append_halfedge_progenitor(2 * e, MappedProgenitor::from_vertex(1, &mesh));
    t.append_halfedge_progenitor(2 * e, MappedProgenitor::from_vertex(2, &mesh));
    t.append_halfedge_progenitor(2 * e + 1, MappedProgenitor::from_vertex(3, &mesh)); // ends the odd halfedge
    std::vector<int> forward, backward;
    for (const auto& p : t.halfedge_progenitors(2 * e))
        forward.push_back(p.index());
    for (const auto& p : t.halfedge_progenitors(2 * e + 1))
        backward.push_back(p.index());
    // Vertices 1 and 2 are appended to the even side. Appending 3 to the odd side puts it last
    // there, which is first on the even side: 3, 1, 2.
    EXPECT_EQ(forward, (std::vector<int> {3, 1, 2}));
    EXPECT_EQ(backward, (std::vector<int> {2, 1, 3}));
    // The layout has a single edge, so 2 * e + 2 is the first halfedge index past the end.
    EXPECT_THROW(t.append_halfedge_progenitor(2 * e + 2, MappedProgenitor::from_vertex(1, &mesh)), Error);
    EXPECT_THROW(t.append_halfedge_progenitor(-1, MappedProgenitor::from_vertex(1, &mesh)), Error);
}

TEST(MappedTMesh, EdgeNodesAndBoundaryWalk)
{
    TriMesh mesh = test::make_grid(3, 1); // boundary loop 0 1 2 3 7 6 5 4
    MappedTMesh t(mesh);
    const HH h12 = mesh.find_halfedge(VH(1), VH(2));
    const int a = t.add_vertex_node(0);
    // The node at 3/4 is added before the one at 1/4, so the lookups below can only succeed if
    // they go by parameter and not by order of insertion.
    const int c = t.add_edge_node(h12.idx(), ExactNumber {CGAL::Gmpq(3, 4)});
    const int b = t.add_edge_node(h12.idx(), ExactNumber {CGAL::Gmpq(1, 4)});
    EXPECT_EQ(t.edge_nodes(h12.idx() >> 1).size(), 2u);
    // The search returns the nearest node strictly beyond the given parameter. Starting at -1
    // takes in the whole edge, starting at 1/4 passes over b itself, and starting at 3/4 finds
    // nothing and gives -1.
    EXPECT_EQ(t.next_edge_node(h12.idx(), ExactNumber {CGAL::Gmpq(-1)}), b);
    EXPECT_EQ(t.next_edge_node(h12.idx(), ExactNumber {CGAL::Gmpq(1, 4)}), c);
    // Along the opposite halfedge c lies at 1/4 and b at 3/4, so the next node after 1/4 is b.
    EXPECT_EQ(t.next_edge_node(h12.idx() ^ 1, ExactNumber {CGAL::Gmpq(1, 4)}), b);
    EXPECT_EQ(t.next_edge_node(h12.idx(), ExactNumber {CGAL::Gmpq(3, 4)}), -1);
    std::vector<int> walked;
    EXPECT_EQ(t.next_boundary_node(a, false, walked), b);
    // The walk lists each mesh halfedge it enters, including the last one, on which b lies between
    // vertices 1 and 2.
    EXPECT_EQ(walked, (std::vector<int> {mesh.find_halfedge(VH(0), VH(1)).idx(), h12.idx()}));
    EXPECT_EQ(t.next_boundary_node(b, false, walked), c);
    const int free_node = t.add_free_node();
    // A free node has no place on the mesh, so there is no boundary to walk from.
    EXPECT_THROW(t.next_boundary_node(free_node, false, walked), Error);
}

TEST(MappedTMesh, UpdateDirectionsSkipsDeletedEdges)
{
    TriMesh mesh = test::make_grid(2, 1);
    UVAccessor uv(mesh, "IGM:uv");
    test::set_planar_uv(mesh, uv);
    MappedTMesh t(mesh);
    const int a = t.add_vertex_node(0), b = t.add_vertex_node(2);
    const int e = t.add_edge(a, b, -1);
    std::vector<int> path = {mesh.find_halfedge(VH(0), VH(1)).idx(), mesh.find_halfedge(VH(1), VH(2)).idx()};
    t.set_halfedge_path(2 * e, path);
    // The edge has its path and end nodes before it is deleted, so update_directions meets a fully
    // set up edge that it must leave alone; -1 means no direction.
    t.delete_edge(e);
    t.update_directions();
    EXPECT_EQ(t.direction(2 * e), -1);
    EXPECT_EQ(t.direction(2 * e + 1), -1);
}

// The mesh is declared before the layout built on it, so the layout is destroyed first.
struct FandiskLayout
{
    TriMesh mesh = test::load_mesh("fandisk");
    std::unique_ptr<MappedTMesh> layout;
    int dead_ends = 0;

    FandiskLayout()
    {
        // The feature marks must be set before the layout of the feature curves is built;
        // feature_regions reads the same marks later for an independent count.
        test::mark_sharp_edges(mesh, 60.0);
        layout = test::feature_curve_layout(mesh, dead_ends);
    }
};

// The regions of the triangles flooded across non-feature edges: region index per face.
std::vector<int> feature_regions(const TriMesh& _mesh, int& _count)
{
    // A region of -1 means not visited yet. A face gets its region when it enters the queue, not
    // when it leaves it, so no face is queued twice.
    std::vector<int> region(_mesh.n_faces(), -1);
    _count = 0;
    for (FH f : _mesh.faces()) {
        if (region[f.idx()] >= 0)
            continue;
        std::deque<FH> queue {f};
        region[f.idx()] = _count;
        while (!queue.empty()) {
            const FH g = queue.front();
            queue.pop_front();
            for (HH h : _mesh.fh_range(g)) {
                const FH o = _mesh.face_handle(_mesh.opposite_halfedge_handle(h));
                // The validity test has to come first: across a mesh boundary there is no face,
                // and its index would be outside the region list.
                if (o.is_valid() && region[o.idx()] < 0 && !is_feature(_mesh, _mesh.edge_handle(h))) {
                    region[o.idx()] = _count;
                    queue.push_back(o);
                }
            }
        }
        ++_count;
    }
    return region;
}

TEST(MappedTMesh, FandiskFeatureLayoutAndPatchProperty)
{
    FandiskLayout f;
    MappedTMesh& t = *f.layout;
    EXPECT_EQ(t.n_nodes(), 24);
    EXPECT_EQ(f.dead_ends, 2);
    EXPECT_EQ(t.n_edges(), 34);
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_paths(f.mesh, false));
    EXPECT_TRUE(t.check_faces(true));
    t.update_faces();
    // The counts fit a closed surface of sphere type: 24 nodes - 34 edges + 12 faces = 2.
    EXPECT_EQ(t.n_faces(), 12);

    t.build_patch_property(f.mesh);
    OpenMesh::FPropHandleT<int> patch_id;
    OpenMesh::FPropHandleT<PatchHandle> patch;
    ASSERT_TRUE(f.mesh.get_property_handle(patch_id, "Patch id"));
    ASSERT_TRUE(f.mesh.get_property_handle(patch, "Patch"));
    int regions = 0;
    const std::vector<int> region = feature_regions(f.mesh, regions);
    EXPECT_EQ(regions, 12);
    // Both directions are collected because one alone is not enough: a patch that covers two
    // regions would still give each of them a single patch. Only together do the checks show a
    // one-to-one match.
    std::map<int, std::set<int>> patches_of_region, regions_of_patch;
    for (FH face : f.mesh.faces()) {
        const int p = f.mesh.property(patch_id, face);
        EXPECT_EQ(f.mesh.property(patch, face).idx(), p);
        patches_of_region[region[face.idx()]].insert(p);
        regions_of_patch[p].insert(region[face.idx()]);
    }
    EXPECT_EQ(patches_of_region.size(), 12u);
    for (const auto& [r, ps] : patches_of_region)
        EXPECT_EQ(ps.size(), 1u) << "region " << r;
    for (const auto& [p, rs] : regions_of_patch)
        EXPECT_EQ(rs.size(), 1u) << "patch " << p;
}

TEST(MappedTMesh, PatchPropertyRejectsBrokenPaths)
{
    FandiskLayout f;
    MappedTMesh& t = *f.layout;
    std::vector<int> path = t.path(0);
    // Without its last mesh halfedge the path stops one vertex short of its end node. check_paths
    // only reports this, while build_patch_property must throw.
    path.pop_back();
    t.set_halfedge_path(0, path);
    EXPECT_FALSE(t.check_paths(f.mesh, false));
    EXPECT_THROW(t.build_patch_property(f.mesh), Error);
}

// A torus of n x m vertices with the flat-torus map: each face's chart holds its corners' grid
// coordinates unwrapped, so charts differ by integer translations across the two seams.
TriMesh make_torus(int _n, int _m)
{
    TriMesh mesh;
    make_status(mesh);
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i) {
            const double a = 2 * M_PI * i / _n, b = 2 * M_PI * j / _m;
            mesh.add_vertex(Vec3((3 + std::cos(b)) * std::cos(a), (3 + std::cos(b)) * std::sin(a), std::sin(b)));
        }
    // Indices wrap around here, so the corner (_n, j) is the same vertex as (0, j).
    auto v = [&](int i, int j) { return VH((j % _m) * _n + (i % _n)); };
    UVAccessor uv(mesh, "IGM:uv");
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i) {
            // The corners stay unwrapped: in the last column i + 1 is _n, not 0. Its triangles
            // therefore get u = _n where their neighbours across the seam have u = 0, which gives
            // a translation by _n.
            const int corners[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}}, {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
            for (const auto& tri : corners) {
                const FH f = mesh.add_face(v(tri[0][0], tri[0][1]), v(tri[1][0], tri[1][1]), v(tri[2][0], tri[2][1]));
                for (HH h : mesh.fh_range(f))
                    for (const auto& c : tri)
                        if (mesh.to_vertex_handle(h) == v(c[0], c[1]))
                            uv.uv_ref(h) = Vec2(c[0], c[1]);
            }
        }
    return mesh;
}

// A cube whose every side has its own chart: (c[a], c[b]) of the side's in-plane axes.
TriMesh make_charted_cube(int _n)
{
    TriMesh mesh = test::make_cube(_n);
    UVAccessor uv(mesh, "IGM:uv");
    for (FH f : mesh.faces()) {
        const Vec3 nrm = mesh.calc_face_normal(f);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(nrm[k]) > std::fabs(nrm[axis]))
                axis = k;
        // The two axes are swapped on sides with a negative normal so that no chart is mirrored
        // when seen from outside. The side z = 2 gets (x, y), the side z = 0 gets (y, x).
        const int a = nrm[axis] > 0 ? (axis + 1) % 3 : (axis + 2) % 3;
        const int b = nrm[axis] > 0 ? (axis + 2) % 3 : (axis + 1) % 3;
        for (HH h : mesh.fh_range(f)) {
            const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
            uv.uv_ref(h) = Vec2(p[a], p[b]);
        }
    }
    return mesh;
}

// The axis of a mesh halfedge's UV edge in its triangle's chart.
int uv_axis(const TriMesh& _mesh, int _h)
{
    ConstUVAccessor uv(_mesh, "IGM:uv");
    // The UV of a halfedge is that of its end vertex, so the previous halfedge in the triangle
    // supplies the start. The result counts quarter turns: 0 is +u, 1 is +v, 2 is -u and 3 is -v.
    // The halfedge must have a triangle on its left.
    const Vec2 d = uv.uv_value(HH(_h)) - uv.uv_value(_mesh.prev_halfedge_handle(HH(_h)));
    if (std::fabs(d[0]) > std::fabs(d[1]))
        return d[0] > 0 ? 0 : 2;
    return d[1] > 0 ? 1 : 3;
}

// A layout along straight grid lines from nodes at the given vertices: from every node every mesh edge
// whose UV edge runs along an axis starts an arc that goes straight on (same UV direction in the chart of
// the triangle on its left) until it reaches a node.
std::unique_ptr<MappedTMesh> straight_line_layout(TriMesh& _mesh, const std::vector<int>& _nodes)
{
    auto t = std::make_unique<MappedTMesh>(_mesh);
    std::map<int, int> node_of;
    for (int v : _nodes)
        node_of[v] = t->add_vertex_node(v);
    ConstUVAccessor uv(_mesh, "IGM:uv");
    auto axis_aligned = [&](HH h) {
        const Vec2 d = uv.uv_value(h) - uv.uv_value(_mesh.prev_halfedge_handle(h));
        return std::fabs(d[0]) < 1e-12 || std::fabs(d[1]) < 1e-12;
    };
    // Both halfedges of every mesh edge walked are kept here, so an arc is not traced a second
    // time from its far end.
    std::set<int> used;
    for (const auto& [v, n] : node_of)
        for (HH h : _mesh.voh_range(VH(v))) {
            if (!axis_aligned(h) || used.count(h.idx()))
                continue;
            std::vector<int> path;
            HH g = h;
            // The walk ends only at a node, so the caller must choose nodes such that every grid
            // line leaving one of them runs into another or back into the same one.
            for (;;) {
                path.push_back(g.idx());
                used.insert(g.idx());
                used.insert(g.idx() ^ 1);
                const VH w = _mesh.to_vertex_handle(g);
                if (node_of.count(w.idx()))
                    break;
                // Straight on: the outgoing halfedge opposite to the incoming one, two axis steps away on both
                // sides (a regular grid vertex has its aligned edges at quarter turns).
                int aligned_seen = 0;
                HH k = _mesh.opposite_halfedge_handle(g);
                do {
                    // Taking the opposite and then the next halfedge turns to the neighbouring
                    // outgoing halfedge of the same vertex. Diagonals are not counted, so the
                    // first aligned edge is the quarter turn and the second is the way straight
                    // on.
                    k = _mesh.next_halfedge_handle(_mesh.opposite_halfedge_handle(k));
                    if (axis_aligned(k))
                        ++aligned_seen;
                } while (aligned_seen < 2);
                g = k;
            }
            const int e = t->add_edge(n, node_of.at(_mesh.to_vertex_handle(g).idx()), -1);
            t->set_halfedge_path(2 * e, path);
        }
    // Linking goes by the order of the arcs around each node, so it has to wait until all arcs
    // have their paths.
    test::link_by_mesh_rotation(*t, _mesh);
    return t;
}

// A direction means something only in the chart of its reference halfedge, so both are checked
// together against the UVs. One seed must reach every halfedge, which needs a connected layout.
// The ASSERT leaves only this function, not the calling test.
void expect_directions_follow_charts(MappedTMesh& _t, const TriMesh& _mesh)
{
    // Seed one halfedge, derive the rest.
    const int seed = 0;
    _t.set_direction(seed, uv_axis(_mesh, _t.path(seed).front()));
    _t.set_reference_halfedge(seed, _t.path(seed).front());
    _t.update_directions();
    for (int h = 0; h < _t.n_halfedges(); ++h) {
        ASSERT_NE(_t.direction(h), -1) << "halfedge " << h;
        EXPECT_EQ(_t.reference_halfedge(h), _t.path(h).front());
        EXPECT_EQ(_t.direction(h), uv_axis(_mesh, _t.reference_halfedge(h))) << "halfedge " << h;
    }
}

TEST(MappedTMesh, DirectionsOnAFlatTorus)
{
    TriMesh mesh = make_torus(8, 6);
    // Nodes at the four crossings of the grid lines u = 0, 4 and v = 0, 3: eight arcs, four patches.
    auto t = straight_line_layout(mesh, {0, 4, 3 * 8, 3 * 8 + 4});
    // Four nodes - 8 arcs + 4 patches = 0, as it must be on a torus.
    EXPECT_EQ(t->n_edges(), 8);
    EXPECT_TRUE(t->check_links());
    EXPECT_TRUE(t->check_paths(mesh, false));
    EXPECT_TRUE(t->check_faces(false));
    t->update_faces();
    EXPECT_EQ(t->n_faces(), 4);
    expect_directions_follow_charts(*t, mesh);
}

TEST(MappedTMesh, DirectionsOnACubeWithPerSideCharts)
{
    TriMesh mesh = make_charted_cube(2);
    std::vector<int> corners;
    for (VH v : mesh.vertices()) {
        const Vec3 p = mesh.point(v);
        // The cube's coordinates are whole numbers from 0 to 2, so the exact comparison picks out
        // just the eight corners.
        if ((p[0] == 0 || p[0] == 2) && (p[1] == 0 || p[1] == 2) && (p[2] == 0 || p[2] == 2))
            corners.push_back(v.idx());
    }
    ASSERT_EQ(corners.size(), 8u);
    auto t = straight_line_layout(mesh, corners);
    EXPECT_EQ(t->n_edges(), 12);
    EXPECT_TRUE(t->check_faces(true));
    t->update_faces();
    EXPECT_EQ(t->n_faces(), 6);
    expect_directions_follow_charts(*t, mesh);

    // The same with the transitions taken from a frame field whose period jumps match the charts.
    auto f = straight_line_layout(mesh, corners);
    f->set_frame_field(true);
    ConstUVAccessor uv(mesh, "IGM:uv");
    for (EH e : mesh.edges()) {
        TransitionFunction tr;
        uv.transition(tr, mesh.halfedge_handle(e, 0));
        // The period jump has the opposite sign of the chart rotation across the edge's halfedge
        // 0. With the other sign, the quarter turns between the cube's sides would go the wrong
        // way.
        f->frame_field()->edge_pjump(e) = -tr.rotation;
    }
    expect_directions_follow_charts(*f, mesh);
}

TEST(ComposeTransitions, WalkAroundAVertexCarriesItsUV)
{
    std::vector<TriMesh> meshes;
    meshes.push_back(make_torus(6, 5));
    meshes.push_back(make_charted_cube(2));
    for (const TriMesh& mesh : meshes) {
        ConstUVAccessor uv(mesh, "IGM:uv");
        for (VH v : mesh.vertices()) {
            // At a cube corner three right angles meet, which gives 270 degrees instead of 360, so
            // these vertices are left out.
            if (std::fabs(uv.uv_angle_sum(v) - 2 * M_PI) > 1e-9)
                continue; // a cone: the full turn is not the identity
            const HH g0 = mesh.halfedge_handle(v);
            std::vector<int> walk;
            HH g = g0;
            // The halfedges of the walk leave v, so the one before each of them in its triangle
            // points to v and holds the UV of v in that triangle's chart.
            const Vec2 start = uv.uv_value(mesh.prev_halfedge_handle(g0));
            do {
                walk.push_back(g.idx());
                g = mesh.next_halfedge_handle(mesh.opposite_halfedge_handle(g));
                // The walk lists the halfedges crossed so far, so the composed transition carries
                // the first triangle's chart into the chart of the triangle g has just reached.
                const TransitionFunction t = compose_transitions(uv, walk);
                double u = start[0], w = start[1];
                t.apply(u, w);
                const Vec2 there = uv.uv_value(mesh.prev_halfedge_handle(g));
                EXPECT_NEAR(u, there[0], 1e-9);
                EXPECT_NEAR(w, there[1], 1e-9);
            } while (g != g0);
            // After a full turn the walk is back in its first chart, so rotation and translation
            // must both cancel out.
            const TransitionFunction full = compose_transitions(uv, walk);
            EXPECT_EQ(full.rotation, 0);
            EXPECT_NEAR(full.tu, 0.0, 1e-9);
            EXPECT_NEAR(full.tv, 0.0, 1e-9);
        }
    }
}

} // namespace
} // namespace IGM

namespace IGM {
namespace {

TEST(MappedTMesh, PathsMayNotShareAnInnerVertex)
{
    TriMesh mesh = test::make_grid(3, 3); // vertex (i, j) = 4 j + i
    MappedTMesh t(mesh);
    auto arc = [&](std::vector<int> _vertices) {
        const int a = t.add_vertex_node(_vertices.front()), b = t.add_vertex_node(_vertices.back());
        const int e = t.add_edge(a, b, -1);
        std::vector<int> path;
        for (size_t k = 0; k + 1 < _vertices.size(); ++k)
            path.push_back(mesh.find_halfedge(VH(_vertices[k]), VH(_vertices[k + 1])).idx());
        t.set_halfedge_path(2 * e, path);
    };
    arc({4, 5, 6, 7});
    // The first arc passes on its own, so the failure after the second arc can only come from the
    // vertex they share.
    EXPECT_TRUE(t.check_paths(mesh, false));
    arc({1, 5, 9, 13}); // crosses the first arc inside, at vertex 5
    EXPECT_FALSE(t.check_paths(mesh, false));
}

TEST(MappedTMesh, RetracingFaceAddsNoTriangles)
{
    TriMesh mesh = test::make_grid(3, 3);
    MappedTMesh t(mesh);
    // One loop edge along the whole boundary (the mesh on its left), and an isolated arc 5 -> 6 inside,
    // whose face runs out along the arc and back.
    const int corner = t.add_vertex_node(0);
    const int loop = t.add_edge(corner, corner, -1);
    std::vector<int> ring = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4, 0};
    std::vector<int> path;
    for (size_t k = 0; k + 1 < ring.size(); ++k)
        path.push_back(mesh.find_halfedge(VH(ring[k]), VH(ring[k + 1])).idx());
    // The loop must run with the mesh on its left; in the other direction its even halfedge would
    // lie on the outside.
    ASSERT_TRUE(mesh.face_handle(HH(path[0])).is_valid());
    t.set_halfedge_path(2 * loop, path);
    // Each side of the loop is its own successor, so the inner side forms one face by itself, and
    // the outer side is marked as boundary and gets none.
    t.link(2 * loop, 2 * loop);
    t.link(2 * loop + 1, 2 * loop + 1);
    t.set_boundary(2 * loop + 1, true);
    const int a = t.add_vertex_node(5), b = t.add_vertex_node(6);
    const int arc = t.add_edge(a, b, -1);
    std::vector<int> inner = {mesh.find_halfedge(VH(5), VH(6)).idx()};
    t.set_halfedge_path(2 * arc, inner);
    // The two sides of the arc follow each other, so their face goes from 5 to 6 and back and
    // encloses nothing. It still counts as the second face, though no triangle may carry its
    // index.
    t.link(2 * arc, 2 * arc + 1);
    t.link(2 * arc + 1, 2 * arc);
    t.set_out_halfedge(b, 2 * arc + 1);
    EXPECT_TRUE(t.check_paths(mesh, false));
    t.build_patch_property(mesh);
    ASSERT_EQ(t.n_faces(), 2);
    OpenMesh::FPropHandleT<int> patch_id;
    ASSERT_TRUE(mesh.get_property_handle(patch_id, "Patch id"));
    for (FH f : mesh.faces())
        EXPECT_EQ(mesh.property(patch_id, f), t.face(2 * loop));
    EXPECT_NE(t.face(2 * arc), t.face(2 * loop));

    // Without the boundary loop no patch covers the triangles.
    t.delete_edge(loop);
    EXPECT_THROW(t.build_patch_property(mesh), Error);
}

} // namespace
} // namespace IGM

namespace IGM {
namespace {

TEST(MappedTMesh, DirectionFromTheOppositeHalfedgeAcrossAChartSeam)
{
    TriMesh mesh = make_charted_cube(2);
    // Exact comparison works because the cube's vertices have whole coordinates; a point that is
    // no vertex gives an invalid handle.
    auto vertex_at = [&](double x, double y, double z) {
        for (VH v : mesh.vertices())
            if (mesh.point(v) == Vec3(x, y, z))
                return v;
        return VH();
    };
    // Straight lines over the folds between the side z = 0 and the sides x = 2 (charts that differ by a
    // translation) and y = 0 (charts that differ by a quarter turn), seeded from either end: unlinked
    // edges, so only the rule from the opposite halfedge applies.
    const std::vector<std::vector<VH>> lines = {
        {vertex_at(1, 1, 0), vertex_at(2, 1, 0), vertex_at(2, 1, 1), vertex_at(2, 1, 2)},
        {vertex_at(1, 1, 0), vertex_at(1, 0, 0), vertex_at(1, 0, 1), vertex_at(1, 0, 2)}};
    TransitionFunction fold;
    ConstUVAccessor(mesh, "IGM:uv").transition(fold, mesh.find_halfedge(vertex_at(1, 0, 0), vertex_at(0, 0, 0)));
    // This makes sure the fold at y = 0 really turns the chart; otherwise the second line would
    // test nothing beyond the first.
    EXPECT_NE(fold.rotation, 0);
    // Runs 0 and 1 take the first line, runs 2 and 3 the second, and the odd runs seed the far
    // end.
    for (int run = 0; run < 4; ++run) {
        const std::vector<VH>& line = lines[run / 2];
        const bool reverse = run % 2;
        MappedTMesh t(mesh);
        const int a = t.add_vertex_node(line.front().idx()), b = t.add_vertex_node(line.back().idx());
        const int e = t.add_edge(a, b, -1);
        std::vector<int> path;
        for (size_t k = 0; k + 1 < line.size(); ++k)
            path.push_back(mesh.find_halfedge(line[k], line[k + 1]).idx());
        t.set_halfedge_path(2 * e, path);
        const int seed = reverse ? 2 * e + 1 : 2 * e;
        t.set_direction(seed, uv_axis(mesh, t.path(seed).front()));
        t.set_reference_halfedge(seed, t.path(seed).front());
        t.update_directions();
        const int other = seed ^ 1;
        ASSERT_NE(t.direction(other), -1);
        EXPECT_EQ(t.reference_halfedge(other), t.path(other).front());
        // On the second line the even halfedge starts towards -y in the chart (y, x), direction 2.
        // The odd one starts towards -z in the chart (x, z), direction 3. Merely reversing 2 would
        // give 0, so the turn at the fold must be included.
        EXPECT_EQ(t.direction(other), uv_axis(mesh, t.path(other).front())) << reverse;
    }
}

} // namespace
} // namespace IGM
