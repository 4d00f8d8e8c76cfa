// The layout editing operations that the simplification passes share: walking and splitting patch sides,
// the mesh loop around a patch, region-restricted paths between nodes, cutting a patch by a new edge, the
// unit-square parametrization of a patch and the insertion of mesh vertices at points of that square.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"
#include "Verrix/IGM/Core/UVTracer.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Environment.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

namespace IGM {

namespace {

// Guards the walks along sides and loops of a layout that is not closed the way it should be.
constexpr int WALK_LIMIT = 100000;

} // namespace

// Moves _h forward along the loop until the point _k integer units from its start lies on it, and
// returns the offset left on that edge. An offset equal to the edge length stays at the edge's
// end: with lengths 3 and 2, _k = 3 returns 3 on the first edge and _k = 4 returns 1 on the
// second. _h is changed in place, so pass a copy if the start is still needed.
int TMeshSimplification::advance_along_side(int& _h, int _k) const
{
    for (int steps = 0; t_mesh_.integer_length(TMesh::edge_of(_h)) < _k; ++steps) {
        if (steps > WALK_LIMIT)
            throw Error(1);
        _k -= t_mesh_.integer_length(TMesh::edge_of(_h));
        _h = t_mesh_.next(_h);
    }
    return _k;
}

// Places a node _k integer units after the start of _h, reusing one that already lies there. The
// walk may pass several edges, so the result can be a later halfedge than the one passed in.
int TMeshSimplification::split_side_at_length(int _h, int _k)
{
    const int length = t_mesh_.integer_length(TMesh::edge_of(_h));
    if (length < _k) {
        _h = t_mesh_.next(_h);
        _k = advance_along_side(_h, _k - length);
    }
    // After the walk _k is at most this edge's length, so this catches the equal case: a node
    // already ends the edge there, and a split would leave a piece of length 0.
    if (_k >= t_mesh_.integer_length(TMesh::edge_of(_h)))
        return _h;
    subdivide_edge_at_prepared(_h, _k);
    return _h;
}

// Gathers the mesh halfedges round the patch, then _extra, and throws unless each ends where the
// next one starts, the last leading back to the first. _extra must therefore continue the loop in
// order. Some callers use it for this check alone.
std::vector<int> TMeshSimplification::patch_loop_path(int _h, const std::vector<int>& _extra) const
{
    std::vector<int> loop = t_mesh_.face_path(_h);
    loop.insert(loop.end(), _extra.begin(), _extra.end());
    for (size_t i = 0; i < loop.size(); ++i) {
        const HH a(loop[i]), b(loop[(i + 1) % loop.size()]);
        if (mesh_.to_vertex_handle(a) != mesh_.from_vertex_handle(b))
            throw Error(1);
    }
    return loop;
}

// Finds a mesh path inside the patch from the end of _a to the end of _b. It is not a pure query:
// when the first search fails, the mesh itself is split. The result is empty if both ends resolve
// to the same halfedge, or if the second search fails too.
std::vector<int> TMeshSimplification::region_path_between(int _a, int _b)
{
    // A layout halfedge with an empty path covers no mesh edge, so its end is the mesh vertex
    // where the nearest earlier nonempty path ends.
    auto with_path = [&](int _h) {
        for (int steps = 0; t_mesh_.path(_h).empty(); ++steps) {
            if (steps > WALK_LIMIT)
                throw Error(1);
            _h = t_mesh_.prev(_h);
        }
        return _h;
    };
    const int a = with_path(_a), b = with_path(_b);
    std::vector<int> path;
    if (a == b)
        return path;
    const int d = t_mesh_.path(a).back(), e = t_mesh_.path(b).back();
    const int f = mesh_.to_vertex_handle(HH(d)).idx(), g = mesh_.to_vertex_handle(HH(e)).idx();
    finder_.find_region_path(f, g, path, patch_loop_path(a, {}), d, e);
    if (path.empty()) {
        // A region without inner vertices: split its chords (or its one triangle) and search once more.
        split_loop_chords(patch_loop_path(a, {}), splitter_.vertex_tag(), splitter_);
        // The loop is collected afresh, since the split has just changed the mesh.
        finder_.find_region_path(f, g, path, patch_loop_path(a, {}), d, e);
    }
    return path;
}

// Cuts a patch in two by a new layout edge from the end node of _a to the end node of _b, and
// returns its halfedge that follows _a. It returns -1, with nothing changed, if the two are equal
// or not on the same loop.
int TMeshSimplification::connect_halfedges(int _a, int _b, bool _straight)
{
    Progress::checkpoint();
    if (_a == _b)
        return -1;
    int steps = 0;
    // Both halfedges must lie on one loop, because the relinking below would otherwise merge two
    // patches instead of dividing one.
    for (int x = t_mesh_.next(_a); x != _b; x = t_mesh_.next(x)) {
        if (x == _a || x < 0)
            return -1;
        if (++steps > WALK_LIMIT)
            throw Error(1);
    }
    // The new edge runs parallel to the side that follows a's side.
    int c = _a;
    // A corner flag marks the halfedge that ends a side, so c stops at the last one of a's side,
    // which may be _a itself. Cutting a 5 by 3 patch between its sides of length 5 gives the new
    // edge length 3.
    while (!t_mesh_.corner(c))
        c = t_mesh_.next(c);
    const int s = t_mesh_.next(c);
    const int integer_length = t_mesh_.side_integer_length(s);
    const double length = t_mesh_.side_length(s);

    std::vector<int> path;
    if (_straight) {
        if (t_mesh_.path(_a).empty() || t_mesh_.path(_b).empty())
            throw Error(1);
        path = uv_path_between(t_mesh_.path(_a).back(), t_mesh_.path(_b).back());
    } else {
        path = region_path_between(_a, _b);
    }

    // Read both successors before linking, as the first two link calls overwrite them. The loops
    // then run _a, h0, nb and onward back to _a, and _b, h1, na and onward back to _b.
    const int na = t_mesh_.next(_a), nb = t_mesh_.next(_b);
    const int e = t_mesh_.add_edge(t_mesh_.to_node(_a), t_mesh_.to_node(_b), -1);
    const int h0 = 2 * e, h1 = 2 * e + 1;
    t_mesh_.set_integer_length(e, integer_length);
    t_mesh_.set_length(e, length);
    t_mesh_.set_halfedge_path(h0, path);
    t_mesh_.link(_a, h0);
    t_mesh_.link(_b, h1);
    t_mesh_.link(h0, nb);
    t_mesh_.link(h1, na);
    // The new edge meets the old sides at a corner in both parts. A four-sided patch cut between
    // the insides of two opposite sides thus yields two four-sided patches.
    for (int h : {_a, _b, h0, h1})
        t_mesh_.set_corner(h, 1);
    t_mesh_.derive_edge_directions(e);
    return h0;
}

// Maps the patch onto the unit square, with the side starting at _h running from (0, 0) to (1, 0)
// and the others following in loop order. Side vertices are fixed in proportion to mesh edge
// length and the inner ones are solved for. _h must be the first halfedge of its side.
void TMeshSimplification::parametrize_patch_square(int _h)
{
    Progress::checkpoint();
    if (!t_mesh_.corner(t_mesh_.prev(_h)))
        throw Error(1);
    // Four sides make the square; any other count would leave the boundary records open.
    int corners = 0;
    for (int x : t_mesh_.face_loop(_h))
        corners += t_mesh_.corner(x) ? 1 : 0;
    if (corners != 4)
        throw Error(1);

    static const int directions[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<BoundaryUV> records;
    double u = 0.0, v = 0.0;
    int side = _h;
    for (int k = 0; k < 4; ++k) {
        const std::vector<int> mesh_path = t_mesh_.side_mesh_path(side);
        double total = 0.0;
        for (int g : mesh_path)
            total += mesh_.calc_edge_length(HH(g));
        // Each record holds the position of its halfedge's end vertex, so the origin is recorded
        // last, by the fourth side. Edges of length 1 and 3 on the first side give u = 0.25 and u
        // = 1.
        for (size_t i = 0; i < mesh_path.size(); ++i) {
            const double l = mesh_.calc_edge_length(HH(mesh_path[i]));
            u += directions[k][0] * l / total;
            v += directions[k][1] * l / total;
            // The side's end is a corner of the square exactly, whatever the sum of the fractions drifted to.
            if (i + 1 == mesh_path.size()) {
                u = round_int(u);
                v = round_int(v);
            }
            records.push_back({mesh_path[i], u, v});
        }
        side = t_mesh_.next_side(side);
    }

    const std::vector<int> loop = patch_loop_path(_h, {});
    // An inner edge joining two vertices of the same side would leave a triangle flat in the
    // square. Splitting comes before the inner vertices are collected, so that the added ones are
    // solved for as well.
    split_loop_chords(loop, splitter_.vertex_tag(), splitter_);
    std::vector<int> inside;
    {
        VertexTagger tag(mesh_, 1);
        vertices_inside_halfedge_loop(mesh_, loop, tag, inside);
    }
    TMeshPatchParametrizer parametrizer(mesh_, t_mesh_, splitter_, uvs_);
    parametrizer.mean_value = true;
    parametrizer.solve_region(inside, records);
    // The returned loop is ignored; the call throws if the patch boundary is no longer closed.
    patch_loop_path(_h, {});
}

// Marks the face where a trace began and, under a test, saves the mesh for inspection. File
// trouble is only reported or skipped, so the caller can still throw its own error.
void TMeshSimplification::write_failed_trace_mesh(int _face)
{
    if (_face >= 0)
        mesh_.status(FH(_face)).set_selected(true);
    // Only a test environment keeps the mesh: its working folder is the test's own output folder.
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string& test = ::Test::current_test_name();
    if (test.empty() || !fs::equivalent(fs::current_path(ec), ::Test::current_test_output_dir(), ec) || ec)
        return;
    // A copy carries the working UVs as "IGM:uv", so the caller's parametrization stays as it was.
    TriMesh copy = mesh_;
    OpenMesh::HPropHandleT<Vec2> uv;
    get_or_add_property(copy, uv, "IGM:uv");
    for (HH h : copy.all_halfedges())
        copy.property(uv, h) = uvs_.uv_value(h);
    uv.reset();
    fs::create_directories("Debug", ec);
    const std::string file = "Debug/failed_trace_mesh.om";
    // The status option stores the selection flags, which carry the marked face into the file.
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Status);
    if (!OpenMesh::IO::write_mesh(copy, file, options))
        std::cerr << "Failed writing " << file << "\n";
}

// Returns one mesh vertex per point, in the order given, with the points taken in the square that
// parametrize_patch_square lays out from _h. Later steps rely on distinct vertices strictly inside
// the patch, so a point landing on the boundary or on an already used vertex throws. The mesh and
// its UVs are changed even then.
std::vector<int> TMeshSimplification::insert_vertices_at_uvs(int _h, const std::vector<Vec2>& _points)
{
    std::vector<int> result;
    if (_points.empty())
        return result;
    Progress::checkpoint();
    if (!t_mesh_.corner(t_mesh_.prev(_h)) || t_mesh_.path(_h).empty())
        throw Error(1);
    parametrize_patch_square(_h);

    UVTracer tracer(&uvs_);
    for (const Vec2& point : _points) {
        Progress::checkpoint();
        // Looked up for each point, since inserting the previous one may have split this face.
        const int f0 = mesh_.face_handle(HH(t_mesh_.path(_h).front())).idx();
        int f = -1;
        TransitionFunction to_face;
        int status = -1;
        try {
            status = tracer.trace(f0, face_uv_centroid(f0), point, f, to_face);
        } catch (...) {
            status = -1;
        }
        if (status != UVTracer::ARRIVED || f < 0) {
            write_failed_trace_mesh(f0);
            throw Error(1);
        }
        double pu = point[0], pv = point[1];
        // The tracer's transition carries the point into the coordinates of the face it reached,
        // where the barycentric weights are taken.
        to_face.apply(pu, pv);
        const Vec2 p(pu, pv);
        const HH h0 = mesh_.halfedge_handle(FH(f));
        // Halfedge i ends at corner i, the order in which the weights are used below.
        const HH hs[3] = {h0, mesh_.next_halfedge_handle(h0), mesh_.prev_halfedge_handle(h0)};
        const BarycentricFaceCoordinate bary = BarycentricFaceCoordinate::from_point(p, h0.idx(), &mesh_, uvs_);
        const double c[3] = {bary.b0, bary.b1, bary.b2};

        VH g;
        int near_corner = -1, near_edge = -1;
        // Points very near a corner or edge snap to it, which avoids sliver triangles. Corners are
        // tested first: weights 0.995, 0.003, 0.002 also pass the edge test but must reuse corner
        // 0.
        for (int i = 0; i < 3 && near_corner < 0; ++i)
            if (c[i] > 0.99)
                near_corner = i;
        if (near_corner < 0)
            for (int i = 0; i < 3 && near_edge < 0; ++i)
                if (c[i] < 0.01)
                    near_edge = i;
        if (near_corner >= 0) {
            g = mesh_.to_vertex_handle(hs[near_corner]);
            std::vector<int> inside;
            {
                VertexTagger tag(mesh_, 1);
                vertices_inside_halfedge_loop(mesh_, patch_loop_path(_h, {}), tag, inside);
            }
            if (std::find(inside.begin(), inside.end(), g.idx()) == inside.end())
                throw Error(1);
            if (std::find(result.begin(), result.end(), g.idx()) != result.end()) {
                for (HH x : mesh_.voh_range(g)) {
                    mesh_.status(x).set_selected(true);
                    mesh_.status(mesh_.opposite_halfedge_handle(x)).set_selected(true);
                }
                throw Error(1);
            }
        } else if (near_edge >= 0) {
            // On the edge opposite the corner: from corner i + 1 to corner i + 2, at the point's share.
            const int i = near_edge;
            const HH edge = hs[(i + 2) % 3];
            std::set<int> loop_edges;
            for (int x : patch_loop_path(_h, {}))
                loop_edges.insert(mesh_.edge_handle(HH(x)).idx());
            // A point on the patch boundary is an error. The face is split here only to get a
            // vertex whose halfedges can be marked before the throw.
            if (loop_edges.count(mesh_.edge_handle(edge).idx())) {
                splitter_.split_face(g, BarycentricFaceCoordinate(c[0], c[1], c[2], h0.idx(), &mesh_, true));
                for (HH x : mesh_.vih_range(g))
                    mesh_.status(x).set_selected(true);
                throw Error(1);
            }
            // The small weight is dropped and the other two rescaled: 0.005, 0.4, 0.595 splits the
            // edge opposite corner 0 at 0.595 / 0.995, about 0.598.
            const double t = c[(i + 2) % 3] / (c[(i + 1) % 3] + c[(i + 2) % 3]);
            splitter_.split_edge(g, edge, t);
        } else {
            splitter_.split_face(g, BarycentricFaceCoordinate(c[0], c[1], c[2], h0.idx(), &mesh_));
        }
        // UVs are stored per face corner, on the halfedge ending there, so each face around the
        // vertex needs the value. A reused vertex moves to the requested point too.
        for (HH x : mesh_.vih_range(g))
            if (mesh_.face_handle(x).is_valid())
                uvs_.uv_ref(x) = p;
        result.push_back(g.idx());
    }
    // The patch was parametrized anew and split: its triangles are the ones this changed (after the chords
    // were split, each touches the loop from inside or an inner vertex).
    {
        const std::vector<int> loop = patch_loop_path(_h, {});
        std::vector<int> inside, faces;
        {
            VertexTagger tag(mesh_, 1);
            vertices_inside_halfedge_loop(mesh_, loop, tag, inside);
        }
        for (int x : loop)
            if (mesh_.face_handle(HH(x)).is_valid())
                faces.push_back(mesh_.face_handle(HH(x)).idx());
        for (int v : inside)
            append_vertex_faces(VH(v), faces);
        for (int v : result)
            append_vertex_faces(VH(v), faces);
        check_uv_orientation(faces);
    }
    for (int v : result)
        mesh_.status(VH(v)).set_feature(true);
    return result;
}

// Builds one mesh path from the end of _h's side path through the points, in order, to the end of
// _e. _h is a layout halfedge, while _e is a mesh halfedge. Without points the patch is not
// parametrized and the existing UVs are used.
std::vector<int> TMeshSimplification::uv_path_through(int _h, int _e, const std::vector<Vec2>& _points)
{
    if (t_mesh_.path(_h).empty())
        throw Error(1);
    const std::vector<int> inserted = insert_vertices_at_uvs(_h, _points);
    std::vector<int> path;
    // Read after the insertion, which may have split mesh edges.
    int from = t_mesh_.path(_h).back();
    for (int v : inserted) {
        // A vertex's own halfedge leaves it, so the opposite one ends there and can serve as the
        // target.
        const std::vector<int> piece = uv_path_between(from, mesh_.opposite_halfedge_handle(mesh_.halfedge_handle(VH(v))).idx());
        path.insert(path.end(), piece.begin(), piece.end());
        from = path.back();
    }
    const std::vector<int> last = uv_path_between(from, _e);
    path.insert(path.end(), last.begin(), last.end());
    return path;
}

} // namespace IGM
