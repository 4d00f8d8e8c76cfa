// RTK::MeshTopology: the face-box tree and its descents, closest point, closest vertex and box queries,
// vertex normals, face triangulations and measures.
#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Geometry/triangulator.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace RTK {

namespace {

// The largest finite float, held as a double so that its square, about 1.2e77, does not overflow.
// find_closest_point uses it as the search limit when the caller gives no usable one.
const double kFltMax = 3.4028234663852886e38;

// Serves as a lower bound for the whole subtree: each box has to enclose everything below its
// node, or descend_nearest would skip a subtree that holds the answer.
double node_distance2(const BVH::Node* node, const GePoint3<float>& p)
{
    return GeomUtils::point_box_distance2(p, GePoint3<float>(node->min[0], node->min[1], node->min[2]),
                                          GePoint3<float>(node->max[0], node->max[1], node->max[2]));
}

// Nearer child first (left on ties); a child is entered only while its box is strictly closer than the
// best squared distance so far. `visit` tests the primitives of a leaf.
template <class Visit>
void descend_nearest(const BVH::Node* node, const GePoint3<float>& p, double& best2, Visit& visit)
{
    // Only the nearer child is entered by recursion. The farther one is taken by looping, which
    // saves stack depth, and a null root ends the loop at once.
    while (node) {
        if (node->is_leaf()) {
            for (int i = 0; i < node->count; ++i)
                visit(node->indices[i]);
            return;
        }
        RTK_CHECK(node->right != nullptr, "node->right != 0");
        if (!node->right)
            return;
        const double dl = node_distance2(node->left, p);
        const double dr = node_distance2(node->right, p);
        const BVH::Node* first = node->left;
        const BVH::Node* second = node->right;
        double d_first = dl, d_second = dr;
        if (dr < dl) {
            std::swap(first, second);
            std::swap(d_first, d_second);
        }
        // `best2` is shared with `visit`, so it may shrink during this call, and the test for the
        // second child below must come after it. With box distances 1 and 4 and a best of 9, the
        // first child is entered; if it lowers the best to 2, the second child is skipped because
        // 2 > 4 is false.
        if (best2 > d_first)
            descend_nearest(first, p, best2, visit);
        if (best2 > d_second)
            node = second;
        else
            return;
    }
}

// Appends to `result` without clearing it, so that both recursive calls collect into one list.
// Faces come out in the order of the leaves, which need not be ascending.
void descend_box(const MeshTopology& mesh, const BVH::Node* node, const GePoint3<float>& min,
                 const GePoint3<float>& max, std::vector<int>& result)
{
    if (!node)
        return;
    // The difference is the length of the overlap on one axis; a negative value on a single axis
    // separates the boxes. Boxes that merely touch give 0 and are kept, in agreement with
    // face_overlaps_box.
    for (int k = 0; k < 3; ++k)
        if (std::min(node->max[k], max[k]) - std::max(node->min[k], min[k]) < 0)
            return;
    // A leaf's box covers its faces together, so each face is still tested against the query on
    // its own.
    if (node->is_leaf()) {
        for (int i = 0; i < node->count; ++i)
            if (mesh.face_overlaps_box(node->indices[i], min, max))
                result.push_back(node->indices[i]);
        return;
    }
    RTK_CHECK(node->right != nullptr, "node->right != 0");
    descend_box(mesh, node->left, min, max, result);
    descend_box(mesh, node->right, min, max, result);
}

} // namespace

// Box f belongs to face f, empty faces included. This keeps the primitive numbers stored in the
// tree's leaves equal to face numbers, which the descents pass straight to the face methods.
void MeshTopology::face_bounding_boxes(std::vector<GePoint3<float>>& mins, std::vector<GePoint3<float>>& maxs) const
{
    const int nf = num_faces();
    mins.resize(nf);
    maxs.resize(nf);
    for (int f = 0; f < nf; ++f) {
        const std::vector<int>& face = _faces[f];
        if (face.empty()) {
            // An emptied face gets an inverted box that meets nothing.
            const float big = std::numeric_limits<float>::max();
            mins[f] = GePoint3<float>(big, big, big);
            maxs[f] = GePoint3<float>(-big, -big, -big);
            continue;
        }
        GePoint3<float> mn = vertex(face[0]), mx = mn;
        for (size_t i = 1; i < face.size(); ++i) {
            const GePoint3<float>& q = vertex(face[i]);
            for (int k = 0; k < 3; ++k) {
                if (q[k] < mn[k])
                    mn[k] = q[k];
                if (q[k] > mx[k])
                    mx[k] = q[k];
            }
        }
        mins[f] = mn;
        maxs[f] = mx;
    }
}

// Replaces an existing tree with one built from the present vertex positions, and returns its node
// count.
int MeshTopology::build_bvh(int max_leaf_size)
{
    std::vector<GePoint3<float>> mins, maxs;
    face_bounding_boxes(mins, maxs);
    _bvh = std::make_unique<BVH>(num_faces(), mins.data(), maxs.data(), max_leaf_size);
    return _bvh->num_nodes();
}

// An existing tree is kept as it is: it is not compared with the mesh, and `max_leaf_size` then
// has no effect. Call build_bvh to get boxes for changed positions.
int MeshTopology::ensure_bvh(int max_leaf_size)
{
    if (!_bvh)
        return build_bvh(max_leaf_size);
    return _bvh->num_nodes();
}

// Tests the n - 2 triangles of one face and writes the outputs only when a triangle is strictly
// closer than `best2`. The caller can therefore run it over many faces with the same variables,
// and on a tie the earlier triangle stays. A face with fewer than three corners has no triangles
// and changes nothing.
void MeshTopology::face_closest_point(const GePoint3<float>& p, int face, const std::vector<FaceTriangle>& triangulation,
                                      double& best2, GePoint3<float>& normal, int& face_out, int& sub_out,
                                      GePoint3<float>& point) const
{
    const std::vector<int>& f = _faces[face];
    const int n = int(f.size());
    // A list too short for the face is ignored as a whole in favour of a fan around corner 0. For
    // a quad the fan is (0, 1, 2) and (0, 2, 3).
    const bool use_list = int(triangulation.size()) >= n - 2;
    for (int k = 0; k <= n - 3; ++k) {
        const FaceTriangle tri = use_list ? triangulation[k] : FaceTriangle{0, k + 1, k + 2};
        const GePoint3<float>& a = vertex(f[tri[0]]);
        const GePoint3<float>& b = vertex(f[tri[1]]);
        const GePoint3<float>& c = vertex(f[tri[2]]);
        float gap2 = 0;
        // Sums the squared distance from p to the triangle's bounding box, a cheap lower bound
        // that spares most of the exact tests far from the answer. With p at 5 on an axis where
        // the triangle spans 1 to 3, the gap is 2 and adds 4; inside the span it adds 0.
        for (int axis = 0; axis < 3; ++axis) {
            const float lo = std::min({a[axis], b[axis], c[axis]});
            const float hi = std::max({a[axis], b[axis], c[axis]});
            float gap = 0;
            if (lo > p[axis])
                gap = lo - p[axis];
            else if (p[axis] > hi)
                gap = p[axis] - hi;
            gap2 += gap * gap;
        }
        if (double(gap2) >= best2)
            continue;
        GePoint3<float> q;
        const double d2 = GeomUtils::point_triangle_distance2(p, a, b, c, q);
        if (best2 > d2) {
            best2 = d2;
            GeomUtils::triangle_normal(normal, a, b, c);
            face_out = face;
            // `k` counts triangles in the list or the fan, whichever was used here;
            // find_closest_point must make the same choice to turn it back into corners.
            sub_out = k;
            point = q;
        }
    }
}

// Like face_closest_point, this writes only on a strict improvement, so `best2` and `vertex_out`
// carry over from face to face. A vertex shared by several faces is tested again for each, without
// effect on the result.
void MeshTopology::face_closest_vertex(const GePoint3<float>& p, int face, double& best2, int& vertex_out) const
{
    for (int v : _faces[face]) {
        const double d2 = double((vertex(v) - p).length2());
        if (best2 > d2) {
            best2 = d2;
            vertex_out = v;
        }
    }
}

// Compares the bounding box of the face, not its surface, with the query box. A slanted face can
// thus be reported although its polygon passes beside the box. Touching counts as overlap.
bool MeshTopology::face_overlaps_box(int face, const GePoint3<float>& min, const GePoint3<float>& max) const
{
    const std::vector<int>& f = _faces[face];
    if (f.empty())
        return false;
    GePoint3<float> mn = vertex(f[0]), mx = mn;
    for (size_t i = 1; i < f.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::min(mn[k], vertex(f[i])[k]);
            mx[k] = std::max(mx[k], vertex(f[i])[k]);
        }
    // Written as a negated conjunction so that a NaN bound, whose comparisons are false, rejects
    // the face.
    for (int k = 0; k < 3; ++k)
        if (!(mx[k] >= min[k] && mn[k] <= max[k]))
            return false;
    return true;
}

// Returns the distance to the closest point, or -1 with `face` and `sub_triangle` at -1 when
// nothing lies within the limit. In that case `point`, `normal` and `barycentric` are left as the
// caller passed them. Works with or without a tree; the scan over all faces is just slower.
double MeshTopology::find_closest_point(const GePoint3<float>& p, double max_distance, int& face, int& sub_triangle,
                                        GePoint3<float>& point, GePoint3<float>& normal, float barycentric[2],
                                        const Triangulations& triangulations) const
{
    // Zero, negative, NaN and too large limits all fall back to kFltMax, meaning an unlimited
    // search.
    const double limit = (max_distance > 0 && max_distance <= kFltMax) ? max_distance : kFltMax;
    face = sub_triangle = -1;
    // Starting at the squared limit lets the descent prune by distance from the first node. Since
    // improvements are strict, the limit itself is excluded: with max_distance 2 the start is 4,
    // and a face at exactly 2 is not found.
    double best2 = limit * limit;
    GePoint3<float> found_point, found_normal;
    // The lambda below returns a reference, so the empty list it hands out for faces without a
    // triangulation has to outlive the call.
    static const std::vector<FaceTriangle> no_triangles;
    auto triangulation_of = [&](int f) -> const std::vector<FaceTriangle>& {
        return triangulations.empty() || f >= int(triangulations.size()) ? no_triangles : triangulations[f];
    };
    auto visit = [&](int f) { face_closest_point(p, f, triangulation_of(f), best2, found_normal, face, sub_triangle, found_point); };
    if (_bvh)
        descend_nearest(_bvh->root, p, best2, visit);
    else
        for (int f = 0; f < num_faces(); ++f)
            visit(f);
    if (!(best2 < limit * limit) || face < 0) {
        face = sub_triangle = -1;
        return -1;
    }
    point = found_point;
    normal = found_normal;
    const std::vector<FaceTriangle>& list = triangulation_of(face);
    // Repeats the rule of face_closest_point for choosing between list and fan. If the two
    // differed, `sub_triangle` would name another triangle and the barycentric coordinates would
    // belong to the wrong corners.
    const FaceTriangle tri = int(list.size()) >= face_size(face) - 2 ? list[sub_triangle]
                                                                      : FaceTriangle{0, sub_triangle + 1, sub_triangle + 2};
    const std::vector<int>& f = _faces[face];
    double s, t;
    // The point is already known; this call serves to get its two parameters on the winning
    // triangle.
    GeomUtils::closest_point_on_triangle(vertex(f[tri[0]]), vertex(f[tri[1]]), vertex(f[tri[2]]), point, s, t);
    barycentric[0] = float(s);
    barycentric[1] = float(t);
    return std::sqrt(best2);
}

// With a tree the candidates are the corners of faces, reached through the face boxes; without one
// every vertex of the mesh is scanned. On equal distances the vertex visited first wins, so the
// two ways may name different vertices.
int MeshTopology::find_closest_vertex(const GePoint3<float>& p) const
{
    int closest_vertex = -1;
    if (_bvh) {
        double best2 = std::numeric_limits<double>::infinity();
        auto visit = [&](int f) { face_closest_vertex(p, f, best2, closest_vertex); };
        descend_nearest(_bvh->root, p, best2, visit);
    } else {
        double best2 = 1e30;
        for (int v = 0; v < num_vertices(); ++v) {
            const double d2 = double((vertex(v) - p).length2());
            if (best2 > d2) {
                best2 = d2;
                closest_vertex = v;
            }
        }
    }
    RTK_CHECK(num_vertices() == 0 || closest_vertex >= 0, "num_vertices() == 0 || closest_vertex >= 0");
    return closest_vertex;
}

// Needs a tree from build_bvh or ensure_bvh; without one the check reports it and the result is
// empty. The hits are decided by face bounding boxes, as in face_overlaps_box.
std::vector<int> MeshTopology::find_faces_in_box(const GePoint3<float>& min, const GePoint3<float>& max) const
{
    RTK_CHECK(has_bvh(), "has_bvh()");
    std::vector<int> result;
    if (_bvh)
        descend_box(*this, _bvh->root, min, max, result);
    return result;
}

// Gives each vertex one unit normal, summed from the corners that use it. A corner adds the unit
// normal of its two edges times the squared sine of the angle between them, so edge lengths do not
// matter and nearly straight corners count little.
void MeshTopology::compute_vertex_normals()
{
    const int nv = num_vertices();
    const int nf = num_faces();
    _normals.assign(nv, GePoint3<float>(0, 0, 0));
    // There is exactly one normal per vertex, so the normal indices of a face are its vertex
    // indices.
    _normal_indices.resize(nf);
    for (int f = 0; f < nf; ++f)
        _normal_indices[f] = _faces[f];
    // Each corner's weighted normal is computed in parallel into its own slot; each vertex then adds the
    // slots of its corners in face order. The sums thus do not depend on how the faces were shared out
    // among threads: the same mesh gives the same bits for any thread count and from run to run.
    std::vector<std::size_t> first_corner(std::size_t(nf) + 1, 0);
    // Running sums give each face its own range of slots. Faces with 3 and 4 corners give 0, 3, 7,
    // so corner 2 of face 1 owns slot 5 and no two threads write the same one.
    for (int f = 0; f < nf; ++f)
        first_corner[std::size_t(f) + 1] = first_corner[std::size_t(f)] + _faces[f].size();
    const std::size_t corners = first_corner.back();
    std::vector<GePoint3<float>> contribution(corners, GePoint3<float>(0, 0, 0));
    tbb::enumerable_thread_specific<std::vector<GePoint3<float>>> scratch;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, nf, 1),
        [&](const tbb::blocked_range<int>& range) {
            std::vector<GePoint3<float>>& pos = scratch.local();
            for (int f = range.begin(); f != range.end(); ++f) {
                const std::vector<int>& face = _faces[f];
                const int n = int(face.size());
                // The per-thread buffer only grows; entries past `n` may be left from a larger
                // face and are not read.
                if (int(pos.size()) < n)
                    pos.resize(n);
                for (int k = 0; k < n; ++k)
                    pos[k] = vertex(face[k]);
                for (int k = 0; k < n; ++k) {
                    const GePoint3<float>& c = pos[k];
                    // Adding n before the modulo keeps the index of the previous corner from going
                    // negative at k = 0.
                    const GePoint3<float> af = pos[(k + n - 1) % n] - c;
                    const GePoint3<float> bf = pos[(k + 1) % n] - c;
                    const GePoint3<double> a(af), b(bf);
                    const GePoint3<double> N = b.cross(a);
                    const double len = N.length();
                    const double h = a.length2() * b.length2();
                    // Covers coinciding points and straight corners. With a zero-length edge both
                    // sides are 0, and `<=` skips the corner before the division 0 / 0; its slot
                    // stays zero.
                    if (len <= 1e-30 * h)
                        continue;
                    // N has length |a||b| sin, so N * w has length sin squared. Edges of 2 and 3
                    // at a right angle give len 6, h 36, w 1/6 and a contribution of length 1; a
                    // 60 degree corner gives 0.75.
                    const double w = len / h;
                    contribution[first_corner[std::size_t(f)] + std::size_t(k)] =
                        GePoint3<float>(float(N.x * w), float(N.y * w), float(N.z * w));
                }
            }
        },
        tbb::auto_partitioner());
    // The corners of every vertex, in face order (a counting sort by vertex).
    std::vector<std::size_t> first_of_vertex(std::size_t(nv) + 1, 0);
    // Counts are stored one place ahead so that the running sum turns them into start positions.
    // Vertices used 2, 1 and 3 times give 0, 2, 1, 3 and then 0, 2, 3, 6.
    for (int f = 0; f < nf; ++f)
        for (const int i : _faces[f])
            ++first_of_vertex[std::size_t(i) + 1];
    for (int v = 0; v < nv; ++v)
        first_of_vertex[std::size_t(v) + 1] += first_of_vertex[std::size_t(v)];
    std::vector<std::size_t> corners_of_vertex(first_of_vertex.back());
    {
        // A copy serves as write cursors, because first_of_vertex is still needed as the range
        // bounds in the summing loop. Filling in face order is what fixes the order of the
        // additions.
        std::vector<std::size_t> next(first_of_vertex.begin(), first_of_vertex.end() - 1);
        for (int f = 0; f < nf; ++f)
            for (std::size_t k = 0; k < _faces[f].size(); ++k)
                corners_of_vertex[next[std::size_t(_faces[f][k])]++] = first_corner[std::size_t(f)] + k;
    }
    tbb::parallel_for(
        tbb::blocked_range<int>(0, nv, 1),
        [&](const tbb::blocked_range<int>& range) {
            for (int v = range.begin(); v != range.end(); ++v) {
                GePoint3<float>& n = _normals[v];
                for (std::size_t c = first_of_vertex[std::size_t(v)]; c < first_of_vertex[std::size_t(v) + 1]; ++c) {
                    const GePoint3<float>& add = contribution[corners_of_vertex[c]];
                    n.x += add.x;
                    n.y += add.y;
                    n.z += add.z;
                }
                const float len = n.length();
                if (len != 0)
                    n = n / len;
                // After the division the length is about 1 or the sum was zero. The threshold
                // catches the zero case, such as a vertex in no face or with cancelling corners,
                // and gives it a fixed unit normal.
                if (n.length2() < 1e-4f)
                    n = GePoint3<float>(0, 0, 1);
            }
        },
        tbb::auto_partitioner());
}

// Runs through the faces in order with one growing edge set: the triangulator sees the mesh edges
// plus the diagonals of the faces before it. The result therefore depends on face order, and the
// loop cannot simply be made parallel. The lists can be passed to find_closest_point.
MeshTopology::Triangulations MeshTopology::compute_face_triangulations() const
{
    Triangulations result(num_faces());
    EdgeSet edge_set = edges();
    Triangulator triangulator;
    std::vector<FaceTriangle> scratch;
    for (int f = 0; f < num_faces(); ++f) {
        const int n = triangulator.triangulate_face(*this, f, edge_set, scratch);
        add_triangle_edges(f, n, scratch.data(), edge_set);
        // Only the first n entries of `scratch` belong to this face.
        result[f].assign(scratch.begin(), scratch.begin() + n);
    }
    return result;
}

// The triangles hold corner positions within the face, which `f` maps to vertex numbers. Each edge
// is stored smaller vertex first, so 7-3 and 3-7 give the same entry (3, 7).
void MeshTopology::add_triangle_edges(int face, int count, const FaceTriangle* triangles, EdgeSet& edge_set) const
{
    const std::vector<int>& f = _faces[face];
    for (int t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = f[triangles[t][k]], b = f[triangles[t][(k + 1) % 3]];
            edge_set.insert({std::min(a, b), std::max(a, b)});
        }
}

// Leaves `min` and `max` untouched for a mesh without vertices; otherwise the first vertex
// replaces whatever they held.
void MeshTopology::bounding_box(GePoint3<float>& min, GePoint3<float>& max) const
{
    for (int v = 0; v < num_vertices(); ++v) {
        const GePoint3<float>& p = vertex(v);
        if (v == 0) {
            min = max = p;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
}

// Walks the outline of each face, so an edge shared by two faces enters the average twice and a
// border edge once.
double MeshTopology::average_edge_length() const
{
    double sum = 0;
    long long corners = 0;
    for (const std::vector<int>& f : _faces) {
        const size_t n = f.size();
        for (size_t k = 0; k < n; ++k) {
            const GePoint3<float> d = vertex(f[(k + 1) % n]) - vertex(f[k]);
            sum += double(std::sqrt(d.length2()));
        }
        corners += static_cast<long long>(n);
    }
    return sum / double(corners);
}

double MeshTopology::total_area() const
{
    double sum = 0;
    std::vector<GePoint3<float>> pos;
    for (const std::vector<int>& f : _faces) {
        if (f.empty())
            continue;
        // The buffer is reused and only grows, so the corner count is passed along with it to keep
        // old entries out of the area.
        if (pos.size() < f.size())
            pos.resize(f.size());
        for (size_t k = 0; k < f.size(); ++k)
            pos[k] = vertex(f[k]);
        sum += GeomUtils::polygon_area(int(f.size()), pos.data());
    }
    return sum;
}

} // namespace RTK
