/*
 * Estimates principal curvatures and their directions for each face of a triangle mesh and stores
 * them as named mesh properties. Bending across edges is gathered into symmetric tensors at the
 * vertices, vertices are grouped into small clusters (proxies), and each vertex then takes a
 * Gaussian-weighted average over the proxies it can reach. The averages go to the faces, where an
 * eigen decomposition yields values and directions. The three steps of Adaptive share its arrays
 * and must run in the order vertex data, proxies, smoothing, since each reads what the one before
 * filled.
 */
#include "Verrix/IGM/PrincipalCurvatureFast.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/Eigenvalues>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace IGM {

namespace {

// Symmetric tensor: xx, xy, xz, yy, yz, zz.
using Tensor = std::array<double, 6>;

void add_scaled(Tensor& _t, const Tensor& _s, double _w)
{
    for (int i = 0; i < 6; ++i)
        _t[i] += _w * _s[i];
}

Tensor outer(const Vec3& _v, double _w)
{
    return {_w * _v[0] * _v[0], _w * _v[0] * _v[1], _w * _v[0] * _v[2],
            _w * _v[1] * _v[1], _w * _v[1] * _v[2], _w * _v[2] * _v[2]};
}

// A set of marks whose set bits are remembered, so that clearing costs only what was set.
class Marks
{
public:
    explicit Marks(std::size_t _n) : bits_(_n, 0) {}
    bool test(std::size_t _i) const { return bits_[_i] != 0; }
    void set(std::size_t _i)
    {
        // Only the first set of an index is recorded, so set_ holds no repeats and stays as long
        // as the number of set bits.
        if (!bits_[_i]) {
            bits_[_i] = 1;
            set_.push_back(_i);
        }
    }
    void clear()
    {
        for (std::size_t i : set_)
            bits_[i] = 0;
        set_.clear();
    }

private:
    std::vector<char> bits_;
    std::vector<std::size_t> set_;
};

// What the smoothing walk reads of a proxy it only looks at (cone and radius tests), and of one it takes.
struct ProxyShape
{
    Vec3 position {0.0, 0.0, 0.0};
    Vec3 normal {0.0, 0.0, 0.0};
};
struct ProxyMass
{
    Tensor tensor {};
    double area = 0.0;
};

// The walk of one vertex over the proxy graph marks proxies visited or far. A mark is the walk's number
// (visited) or that number + 1 (far), so that a new walk starts with no marks without clearing any.
struct Walker
{
    std::vector<std::uint32_t> mark;
    std::uint32_t walk = 0;
    std::vector<std::int32_t> stack;

    void start(std::size_t _proxies)
    {
        // A fresh Walker has an empty mark array, so its first start lands here too. Walk numbers
        // go 2, 4, 6 and so on, leaving 3, 5, 7 for the far marks and 0 for untouched proxies. The
        // reset comes before the counter could wrap and meet old marks again.
        if (mark.size() != _proxies || walk > UINT32_MAX - 4) {
            mark.assign(_proxies, 0);
            walk = 0;
        }
        walk += 2;
    }
};

class Adaptive
{
public:
    // The angle is in radians and sigma in mesh length units. At cutoff_sq the Gaussian weight has
    // dropped to about 0.0001. Proxy and neighbour limits split the totals: 1/8 and 7/8 of the
    // angle, 1/4 and 3/4 of the cutoff distance. With sigma 1, gauss_factor is -0.5, cutoff_sq
    // about 18.42, proxy_radius_sq about 1.15 and neighbour_radius_sq about 10.36.
    Adaptive(TriMesh& _mesh, double _angle, double _sigma)
        : mesh(_mesh), gauss_factor(-1.0 / (2.0 * _sigma * _sigma)),
          cutoff_sq(9.210340371976184 / (-gauss_factor)), proxy_cos(std::cos(_angle / 8.0)),
          neighbour_cos(std::cos(7.0 * _angle / 8.0)), proxy_radius_sq(cutoff_sq / 16.0),
          neighbour_radius_sq(9.0 * cutoff_sq / 16.0), vertex_area(_mesh.n_vertices(), 0.0),
          vertex_tensor(_mesh.n_vertices(), Tensor {}), vertex_normal(_mesh.n_vertices(), Vec3(0.0, 0.0, 0.0)),
          vertex_proxy(_mesh.n_vertices(), -1), face_tensor(_mesh.n_faces(), Tensor {})
    {
        for (VH v : mesh.vertices())
            vertices.push_back(v);
        for (FH f : mesh.faces())
            faces.push_back(f);
    }

    void compute_vertex_data();
    void make_proxies();
    void smooth_to_faces();

    TriMesh& mesh;
    // These constants are initialized in declaration order, and cutoff_sq reads gauss_factor while
    // both radii read cutoff_sq, so their order here must stay.
    const double gauss_factor;
    const double cutoff_sq;
    const double proxy_cos;
    const double neighbour_cos;
    const double proxy_radius_sq;
    const double neighbour_radius_sq;
    // The vertices and faces that are neither deleted nor hidden, in index order.
    std::vector<VH> vertices;
    std::vector<FH> faces;
    std::vector<double> vertex_area;
    std::vector<Tensor> vertex_tensor;
    std::vector<Vec3> vertex_normal;
    // Proxies: shape and mass per proxy, and the proxy graph as sorted neighbour lists without repeats
    // (the neighbours of proxy p are neighbour[neighbour_start[p] .. neighbour_start[p + 1])).
    std::vector<ProxyShape> proxy_shape;
    std::vector<ProxyMass> proxy_mass;
    std::vector<std::size_t> neighbour_start;
    std::vector<std::int32_t> neighbour;
    std::vector<std::int64_t> vertex_proxy;
    std::vector<Tensor> face_tensor;
};

// Runs _body(i) for i in [0, _n) on the task arena's threads; every i writes only its own results.
template <typename Body> void for_each_index(std::size_t _n, const Body& _body)
{
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, _n, 1024), [&](const tbb::blocked_range<std::size_t>& _r) {
        for (std::size_t i = _r.begin(); i != _r.end(); ++i)
            _body(i);
    });
}

void Adaptive::compute_vertex_data()
{
    std::vector<Tensor> edge_tensor(mesh.n_edges(), Tensor {});
    for_each_index(mesh.n_edges(), [&](std::size_t _i) {
        const EH e {int(_i)};
        // An edge left out here keeps a zero tensor, so boundary edges add no bending to their
        // vertices.
        if (skipped(mesh, e) || !has_two_faces(mesh, e))
            return;
        const HH h = mesh.halfedge_handle(e, 0);
        const Vec3 v = mesh.point(mesh.to_vertex_handle(h)) - mesh.point(mesh.from_vertex_handle(h));
        const double l = v.norm();
        if (l == 0.0)
            return;
        const Vec3& na = mesh.normal(mesh.face_handle(h));
        const Vec3& nb = mesh.normal(mesh.opposite_face_handle(h));
        // The signed angle between the two face normals, measured about the edge: positive on a
        // convex edge, negative on a concave one. Taking the other halfedge flips both the edge
        // vector and the order of the normals, so the sign does not depend on the choice.
        const double y = OpenMesh::dot(OpenMesh::cross(na, nb), v) / l;
        const double x = OpenMesh::dot(na, nb);
        // The guard gives degenerate faces with zero normals an angle of 0, where atan2 could
        // return pi for a negative zero x.
        const double beta = (y == 0.0 && x == 0.0) ? 0.0 : std::atan2(y, x);
        // Since v is not normalized, dividing by l leaves angle times length along the edge
        // direction. An edge of length 2 along x with a right-angle bend gives xx = (pi/2) / 2 * 4
        // = pi.
        edge_tensor[_i] = outer(v, beta / l);
    });

    std::vector<double> face_area(mesh.n_faces(), 0.0);
    for_each_index(faces.size(), [&](std::size_t _i) {
        const FH f = faces[_i];
        const HH h = mesh.halfedge_handle(f);
        const Vec3 p0 = mesh.point(mesh.from_vertex_handle(h));
        const Vec3 a = mesh.point(mesh.to_vertex_handle(h)) - p0;
        const Vec3 b = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(h))) - p0;
        // Indexed by face handle, not by position in the faces list, so faces outside that list
        // keep area 0.
        face_area[f.idx()] = 0.5 * OpenMesh::cross(a, b).norm();
    });

    for_each_index(vertices.size(), [&](std::size_t _i) {
        const VH v = vertices[_i];
        double area = 0.0;
        Tensor tensor {};
        Vec3 normal(0.0, 0.0, 0.0);
        for (HH out : mesh.voh_range(v)) {
            const FH f = mesh.face_handle(out);
            if (!f.is_valid())
                continue;
            area += face_area[f.idx()];
            // Each end of an edge takes half of its tensor, just as each corner of a triangle
            // takes a third of its area below, so sums over a closed region count nothing twice.
            add_scaled(tensor, edge_tensor[mesh.edge_handle(out).idx()], 0.5);
        }
        for (HH in : mesh.vih_range(v)) {
            if (!mesh.face_handle(in).is_valid())
                continue;
            const Vec3& p = mesh.point(v);
            const Vec3 a = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(in))) - p;
            const Vec3 b = mesh.point(mesh.from_vertex_handle(in)) - p;
            const Vec3 c = OpenMesh::cross(a, b);
            const double lc = c.norm();
            if (lc == 0.0)
                continue;
            // The unit face normal weighted by the corner angle at v. Splitting a flat face
            // therefore leaves the result alone: a right angle cut into two 45 degree corners
            // contributes the same as before. Corners with a zero cross product have no normal and
            // are skipped above.
            normal += c * (std::atan2(lc, OpenMesh::dot(a, b)) / lc);
        }
        const double ln = normal.norm();
        if (ln != 0.0)
            normal /= ln;
        vertex_area[v.idx()] = area / 3.0;
        vertex_tensor[v.idx()] = tensor;
        vertex_normal[v.idx()] = normal;
    });
}

// Groups the vertices into proxies by flood fill, replaces each seed's shape by the average of its
// members, and then links proxies that touch. It needs the areas, tensors and normals from
// compute_vertex_data, and leaves every listed vertex with a valid proxy index.
void Adaptive::make_proxies()
{
    Base::ScopeTimer timer("IGM::`anonymous-namespace'::Adaptive::make_proxies", 2);
    Progress::checkpoint();

    // Growth from seeds in vertex order; while a proxy grows its position and normal are its seed's.
    Marks visited(mesh.n_vertices()), rejected(mesh.n_vertices());
    std::vector<int> stack;
    for (VH seed : vertices) {
        if (vertex_proxy[seed.idx()] != -1)
            continue;
        const std::int64_t index = std::int64_t(proxy_shape.size());
        const Vec3 position = mesh.point(seed);
        const Vec3 normal = vertex_normal[seed.idx()];
        proxy_shape.push_back({position, normal});

        visited.clear();
        rejected.clear();
        stack.assign(1, seed.idx());
        while (!stack.empty()) {
            const VH c(stack.back());
            stack.pop_back();
            // A vertex can be pushed from several neighbours before it is popped, so the repeat is
            // dropped here.
            if (visited.test(c.idx()))
                continue;
            visited.set(c.idx());
            vertex_proxy[c.idx()] = index;
            for (VH e : mesh.vv_range(c)) {
                if (skipped(mesh, e) || visited.test(e.idx()) || rejected.test(e.idx()))
                    continue;
                const double d = (mesh.point(e) - position).sqrnorm();
                // Both tests compare with the seed, which is fixed during growth, so a failed
                // vertex can be marked and not tested again for this proxy.
                if (proxy_cos > OpenMesh::dot(vertex_normal[e.idx()], normal) || d > proxy_radius_sq) {
                    rejected.set(e.idx());
                    continue;
                }
                const std::int64_t q = vertex_proxy[e.idx()];
                // A vertex owned by an earlier proxy changes hands unless it is strictly closer to
                // that proxy's seed, so a tie goes to the newer one. An earlier seed is at
                // distance 0 from itself and can be lost only to a seed at the same point.
                if (q != -1 && q != index && (mesh.point(e) - proxy_shape[std::size_t(q)].position).sqrnorm() < d)
                    continue;
                stack.push_back(e.idx());
            }
        }
    }
    const std::size_t n = proxy_shape.size();

    // Accumulation of the members in vertex order.
    proxy_mass.assign(n, ProxyMass {});
    std::vector<std::int64_t> count(n, 0);
    // Seed positions and normals were needed only for growth. They are cleared so that the sums
    // below start from zero and become the members' mean position and normalized mean normal.
    for (ProxyShape& p : proxy_shape)
        p = ProxyShape {};
    for (VH v : vertices) {
        const std::size_t p = std::size_t(vertex_proxy[v.idx()]);
        count[p] += 1;
        proxy_mass[p].area += vertex_area[v.idx()];
        proxy_shape[p].position += mesh.point(v);
        proxy_shape[p].normal += vertex_normal[v.idx()];
        add_scaled(proxy_mass[p].tensor, vertex_tensor[v.idx()], 1.0);
    }
    for (std::size_t p = 0; p < n; ++p) {
        // A proxy whose members all went to later proxies has no members, no neighbours and no area:
        // no vertex reaches it, so it keeps a zero position.
        if (count[p] > 0)
            proxy_shape[p].position /= double(count[p]);
        const double ln = proxy_shape[p].normal.norm();
        if (ln != 0.0)
            proxy_shape[p].normal /= ln;
    }

    // The proxy graph: two proxies are neighbours when a mesh edge joins members of both. Every
    // adjacent pair is listed from both ends, bucketed by its first proxy, then each list is sorted and
    // rid of repeats.
    neighbour_start.assign(n + 1, 0);
    auto for_each_pair = [&](auto&& _take) {
        for (VH v : vertices) {
            const std::int64_t pv = vertex_proxy[v.idx()];
            for (VH w : mesh.vv_range(v)) {
                const std::int64_t pw = vertex_proxy[w.idx()];
                // Skipped vertices still carry -1 and must not be used as an index.
                if (pw != -1 && pw != pv) {
                    _take(pv, pw);
                    _take(pw, pv);
                }
            }
        }
    };
    // Counts go one slot up so that the running sum turns them into start offsets. Lists of 2, 1
    // and 1 entries give 0, 2, 1, 1 and then 0, 2, 3, 4. The second run of for_each_pair must
    // visit the same pairs, or the fill would leave its buckets.
    for_each_pair([&](std::int64_t _a, std::int64_t) { ++neighbour_start[std::size_t(_a) + 1]; });
    for (std::size_t p = 0; p < n; ++p)
        neighbour_start[p + 1] += neighbour_start[p];
    std::vector<std::size_t> fill(neighbour_start.begin(), neighbour_start.end() - 1);
    neighbour.resize(neighbour_start[n]);
    for_each_pair([&](std::int64_t _a, std::int64_t _b) { neighbour[fill[std::size_t(_a)]++] = std::int32_t(_b); });
    std::size_t kept = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const auto first = neighbour.begin() + std::ptrdiff_t(neighbour_start[p]);
        const auto last = neighbour.begin() + std::ptrdiff_t(neighbour_start[p + 1]);
        std::sort(first, last);
        const auto end = std::unique(first, last);
        // Lists are packed towards the front in place. Overwriting start p is fine only now that
        // first and last have been read, and start p + 1 still holds its old offset for this round
        // and the next. Because kept never exceeds the old start, no unread list is overwritten.
        neighbour_start[p] = kept;
        kept = std::size_t(std::copy(first, end, neighbour.begin() + std::ptrdiff_t(kept)) - neighbour.begin());
    }
    neighbour_start[n] = kept;
    neighbour.resize(kept);
    neighbour.shrink_to_fit();
}

void Adaptive::smooth_to_faces()
{
    // Each vertex's walk is independent of every other, so the walks run in parallel; each sums in its
    // own walk order, which is the same whatever the thread count. The progress ticks (one per vertex)
    // are passed on this thread, a block at a time, before the block's walks run.
    std::vector<Tensor> smoothed(mesh.n_vertices(), Tensor {});
    const std::size_t n = proxy_shape.size();
    tbb::enumerable_thread_specific<Walker> walkers;
    constexpr std::size_t BLOCK = 8192;
    for (std::size_t first = 0; first < vertices.size(); first += BLOCK) {
        const std::size_t last = std::min(vertices.size(), first + BLOCK);
        for (std::size_t i = first; i < last; ++i)
            Progress::checkpoint();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 256), [&](const tbb::blocked_range<std::size_t>& _r) {
            Walker& walker = walkers.local();
            for (std::size_t i = _r.begin(); i != _r.end(); ++i) {
                const VH v = vertices[i];
                if (vertex_proxy[v.idx()] == -1)
                    continue;
                walker.start(n);
                const std::uint32_t visited = walker.walk, far = walker.walk + 1;
                std::uint32_t* mark = walker.mark.data();
                std::vector<std::int32_t>& stack = walker.stack;
                // The walk begins at the vertex's own proxy, which is taken without the cone and
                // radius tests.
                stack.assign(1, std::int32_t(vertex_proxy[v.idx()]));
                const Vec3& pv = mesh.point(v);
                const Vec3& nv = vertex_normal[v.idx()];
                Tensor t {};
                double w_sum = 0.0;
                while (!stack.empty()) {
                    const std::size_t p = std::size_t(stack.back());
                    stack.pop_back();
                    if (mark[p] == visited)
                        continue;
                    mark[p] = visited;
                    // The weight depends on the distance from the vertex to the proxy's mean
                    // position. With sigma 1 it is about 0.61 at distance 1 and about 0.0056 at
                    // the neighbour radius.
                    const double w = std::exp(gauss_factor * (proxy_shape[p].position - pv).sqrnorm());
                    add_scaled(t, proxy_mass[p].tensor, w);
                    w_sum += w * proxy_mass[p].area;
                    for (std::size_t k = neighbour_start[p], end = neighbour_start[p + 1]; k != end; ++k) {
                        const std::size_t q = std::size_t(neighbour[k]);
                        if (mark[q] == visited || mark[q] == far)
                            continue;
                        // Tests are made against the vertex, not against proxy p, so the verdict
                        // holds for the whole walk and can be marked. Far proxies are not
                        // expanded, so a proxy that lies within range but only behind far ones is
                        // not reached.
                        if (neighbour_cos > OpenMesh::dot(proxy_shape[q].normal, nv) ||
                            (proxy_shape[q].position - pv).sqrnorm() > neighbour_radius_sq)
                            mark[q] = far;
                        else
                            stack.push_back(std::int32_t(q));
                    }
                }
                // Without any area in reach the vertex has no curvature density: its tensor stays zero.
                if (w_sum > 0.0)
                    add_scaled(smoothed[v.idx()], t, 1.0 / w_sum);
            }
        });
    }
    for_each_index(faces.size(), [&](std::size_t _i) {
        const FH f = faces[_i];
        Tensor t {};
        for (VH v : mesh.fv_range(f))
            add_scaled(t, smoothed[v.idx()], 1.0 / 3.0);
        face_tensor[std::size_t(f.idx())] = t;
    });
}

} // namespace

void PrincipalCurvatureFast::request_properties()
{
    if (registered_)
        return;
    mesh_.request_face_normals();
    mesh_.request_vertex_normals();
    mesh_.update_normals();
    auto find_or_add = [&](auto& _handle, const char* _name) {
        // A property of that name already on the mesh is reused, so existing data under it is
        // overwritten by the next computation instead of being duplicated.
        if (!mesh_.get_property_handle(_handle, _name))
            mesh_.add_property(_handle, _name);
    };
    find_or_add(min_curvature_, "PropMinSCurv");
    find_or_add(max_curvature_, "PropMaxSCurv");
    find_or_add(gauss_curvature_, "GaussCurv");
    find_or_add(min_direction_, "PropMinCurv");
    find_or_add(max_direction_, "PropMaxCurv");
    find_or_add(saliency_, "CurvSaliency");
    registered_ = true;
}

// Removes the properties from the mesh along with their values, including those that
// request_properties found rather than added. Resetting the handles and the flag makes a later
// request look them up or add them again.
void PrincipalCurvatureFast::release_properties()
{
    auto remove = [&](auto& _handle) {
        if (_handle.is_valid())
            mesh_.remove_property(_handle);
        _handle.reset();
    };
    remove(min_curvature_);
    remove(max_curvature_);
    remove(gauss_curvature_);
    remove(min_direction_);
    remove(max_direction_);
    remove(saliency_);
    registered_ = false;
}

void PrincipalCurvatureFast::compute_adaptive_clusters(double _angle, double _sigma)
{
    Base::ScopeTimer timer("IGM::PrincipalCurvatureFast::compute_adaptive_clusters", 2);

    // The edge tensors read the stored face normals: make sure they exist and are current.
    if (!mesh_.has_face_normals())
        mesh_.request_face_normals();
    mesh_.update_face_normals();

    Adaptive adaptive(mesh_, _angle, _sigma);
    Progress::checkpoint();
    Progress::checkpoint();
    adaptive.compute_vertex_data();
    adaptive.make_proxies();
    adaptive.smooth_to_faces();
    // Must come before the parallel loop: adding properties changes the mesh's storage, and the
    // loop needs valid handles to write through.
    request_properties();

    // Each face's decomposition is its own: the faces are shared out among the threads.
    const std::vector<FH>& faces = adaptive.faces;
    auto decompose = [&](FH f, const Tensor& t, Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>& solver) {
        Eigen::Matrix3d m;
        m << t[0], t[1], t[2], t[1], t[3], t[4], t[2], t[4], t[5];
        solver.compute(m);
        if (solver.info() != Eigen::Success) {
            mesh_.property(min_curvature_, f) = 0.0;
            mesh_.property(max_curvature_, f) = 0.0;
            mesh_.property(gauss_curvature_, f) = 0.0;
            mesh_.property(min_direction_, f) = Vec3(0.0, 0.0, 0.0);
            mesh_.property(max_direction_, f) = Vec3(0.0, 0.0, 0.0);
            return;
        }
        const Eigen::Vector3d& lambda = solver.eigenvalues();
        // Eigenvalues are ranked by magnitude and the smallest is dropped, as the edge tensors
        // have little extent along the surface normal. For -3, 0.1 and 2, max becomes -3, min
        // becomes 2 and Gauss -6, so the stored max can be below the stored min.
        std::array<std::pair<double, int>, 3> order {{{std::fabs(lambda[0]), 0}, {std::fabs(lambda[1]), 1},
                                                      {std::fabs(lambda[2]), 2}}};
        std::sort(order.begin(), order.end());
        const int k = order[2].second, l = order[1].second;
        mesh_.property(max_curvature_, f) = lambda[k];
        mesh_.property(min_curvature_, f) = lambda[l];
        mesh_.property(gauss_curvature_, f) = lambda[l] * lambda[k];

        const Eigen::Vector3d ek = solver.eigenvectors().col(k);
        const Eigen::Vector3d el = solver.eigenvectors().col(l);
        // The directions are crossed over on purpose of the tensor's layout: it is large along a
        // bent edge, while the surface bends across it. On a cylinder the largest eigenvalue
        // belongs to the axis, which is the direction of least bending, so its eigenvector becomes
        // the min direction.
        Vec3 d(ek[0], ek[1], ek[2]);
        const Vec3& n = mesh_.normal(f);
        // An eigenvector exactly parallel to the face normal cannot give a tangent direction, so
        // the second one takes its place.
        if (OpenMesh::cross(n, d).sqrnorm() == 0.0)
            d = Vec3(el[0], el[1], el[2]);
        // This is the face normal with its part along d removed. Crossing its unit form with d
        // gives a max direction perpendicular to d, or zero if the normal itself is zero.
        Vec3 m_dir = OpenMesh::cross(d, OpenMesh::cross(n, d));
        const double lm = m_dir.norm();
        if (lm != 0.0)
            m_dir /= lm;
        mesh_.property(min_direction_, f) = d;
        mesh_.property(max_direction_, f) = OpenMesh::cross(m_dir, d);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), 1024), [&](const tbb::blocked_range<std::size_t>& _r) {
        // One solver per range, because compute overwrites its stored result and threads must not
        // share it.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
        for (std::size_t i = _r.begin(); i != _r.end(); ++i)
            decompose(faces[i], adaptive.face_tensor[std::size_t(faces[i].idx())], solver);
    });
}

} // namespace IGM
