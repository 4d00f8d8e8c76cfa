#include "Verrix/IGM/PrincipalCurvatureFast.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <array>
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

struct Proxy
{
    int seed = -1;
    std::int64_t count = 0;
    double area = 0.0;
    Vec3 position {0.0, 0.0, 0.0};
    Vec3 normal {0.0, 0.0, 0.0};
    Tensor tensor {};
    std::vector<std::int64_t> neighbours;
};

class Adaptive
{
public:
    Adaptive(TriMesh& _mesh, double _angle, double _sigma)
        : mesh(_mesh), gauss_factor(-1.0 / (2.0 * _sigma * _sigma)),
          cutoff_sq(9.210340371976184 / (-gauss_factor)), proxy_cos(std::cos(_angle / 8.0)),
          neighbour_cos(std::cos(7.0 * _angle / 8.0)), proxy_radius_sq(cutoff_sq / 16.0),
          neighbour_radius_sq(9.0 * cutoff_sq / 16.0), vertex_area(_mesh.n_vertices(), 0.0),
          vertex_tensor(_mesh.n_vertices(), Tensor {}), vertex_normal(_mesh.n_vertices(), Vec3(0.0, 0.0, 0.0)),
          vertex_proxy(_mesh.n_vertices(), -1), face_tensor(_mesh.n_faces(), Tensor {})
    {
    }

    void compute_vertex_data();
    void make_proxies();
    void smooth_to_faces();

    TriMesh& mesh;
    const double gauss_factor;
    const double cutoff_sq;
    const double proxy_cos;
    const double neighbour_cos;
    const double proxy_radius_sq;
    const double neighbour_radius_sq;
    std::vector<double> vertex_area;
    std::vector<Tensor> vertex_tensor;
    std::vector<Vec3> vertex_normal;
    std::vector<Proxy> proxies;
    std::vector<std::int64_t> vertex_proxy;
    std::vector<Tensor> face_tensor;
};

void Adaptive::compute_vertex_data()
{
    std::vector<Tensor> edge_tensor(mesh.n_edges(), Tensor {});
    for (EH e : mesh.edges()) {
        if (skipped(mesh, e) || !has_two_faces(mesh, e))
            continue;
        const HH h = mesh.halfedge_handle(e, 0);
        const Vec3 v = mesh.point(mesh.to_vertex_handle(h)) - mesh.point(mesh.from_vertex_handle(h));
        const double l = v.norm();
        if (l == 0.0)
            continue;
        const Vec3& na = mesh.normal(mesh.face_handle(h));
        const Vec3& nb = mesh.normal(mesh.opposite_face_handle(h));
        const double y = OpenMesh::dot(OpenMesh::cross(na, nb), v) / l;
        const double x = OpenMesh::dot(na, nb);
        const double beta = (y == 0.0 && x == 0.0) ? 0.0 : std::atan2(y, x);
        edge_tensor[e.idx()] = outer(v, beta / l);
    }

    std::vector<double> face_area(mesh.n_faces(), 0.0);
    for (FH f : mesh.faces()) {
        if (skipped(mesh, f))
            continue;
        const HH h = mesh.halfedge_handle(f);
        const Vec3 p0 = mesh.point(mesh.from_vertex_handle(h));
        const Vec3 a = mesh.point(mesh.to_vertex_handle(h)) - p0;
        const Vec3 b = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(h))) - p0;
        face_area[f.idx()] = 0.5 * OpenMesh::cross(a, b).norm();
    }

    for (VH v : mesh.vertices()) {
        if (skipped(mesh, v))
            continue;
        double area = 0.0;
        Tensor tensor {};
        Vec3 normal(0.0, 0.0, 0.0);
        for (HH out : mesh.voh_range(v)) {
            const FH f = mesh.face_handle(out);
            if (!f.is_valid())
                continue;
            area += face_area[f.idx()];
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
            normal += c * (std::atan2(lc, OpenMesh::dot(a, b)) / lc);
        }
        const double ln = normal.norm();
        if (ln != 0.0)
            normal /= ln;
        vertex_area[v.idx()] = area / 3.0;
        vertex_tensor[v.idx()] = tensor;
        vertex_normal[v.idx()] = normal;
    }
}

void Adaptive::make_proxies()
{
    Base::ScopeTimer timer("IGM::`anonymous-namespace'::Adaptive::make_proxies", 2);
    Progress::checkpoint();

    // Growth from seeds in vertex order.
    Marks visited(mesh.n_vertices()), rejected(mesh.n_vertices());
    std::vector<int> stack;
    for (VH seed : mesh.vertices()) {
        if (skipped(mesh, seed) || vertex_proxy[seed.idx()] != -1)
            continue;
        const std::int64_t index = std::int64_t(proxies.size());
        Proxy proxy;
        proxy.seed = seed.idx();
        proxy.position = mesh.point(seed);
        proxy.normal = vertex_normal[seed.idx()];
        proxies.push_back(std::move(proxy));
        const Vec3 position = proxies.back().position;
        const Vec3 normal = proxies.back().normal;

        visited.clear();
        rejected.clear();
        stack.assign(1, seed.idx());
        while (!stack.empty()) {
            const VH c(stack.back());
            stack.pop_back();
            if (visited.test(c.idx()))
                continue;
            visited.set(c.idx());
            vertex_proxy[c.idx()] = index;
            for (VH e : mesh.vv_range(c)) {
                if (skipped(mesh, e) || visited.test(e.idx()) || rejected.test(e.idx()))
                    continue;
                const double d = (mesh.point(e) - position).sqrnorm();
                if (proxy_cos > OpenMesh::dot(vertex_normal[e.idx()], normal) || d > proxy_radius_sq) {
                    rejected.set(e.idx());
                    continue;
                }
                const std::int64_t q = vertex_proxy[e.idx()];
                if (q != -1 && q != index && (mesh.point(e) - proxies[q].position).sqrnorm() < d)
                    continue;
                stack.push_back(e.idx());
            }
        }
    }

    // Accumulation of the members and the proxy graph.
    for (Proxy& p : proxies) {
        p.position = Vec3(0.0, 0.0, 0.0);
        p.normal = Vec3(0.0, 0.0, 0.0);
    }
    for (VH v : mesh.vertices()) {
        const std::int64_t pv = vertex_proxy[v.idx()];
        if (pv == -1)
            continue;
        for (VH w : mesh.vv_range(v)) {
            const std::int64_t pw = vertex_proxy[w.idx()];
            if (pw != -1 && pw != pv) {
                proxies[pv].neighbours.push_back(pw);
                proxies[pw].neighbours.push_back(pv);
            }
        }
        Proxy& p = proxies[pv];
        p.count += 1;
        p.area += vertex_area[v.idx()];
        p.position += mesh.point(v);
        p.normal += vertex_normal[v.idx()];
        add_scaled(p.tensor, vertex_tensor[v.idx()], 1.0);
    }
    for (Proxy& p : proxies) {
        // A proxy whose members all went to later proxies has no members, no neighbours and no area:
        // no vertex reaches it, so it keeps a zero position.
        if (p.count > 0)
            p.position /= double(p.count);
        const double ln = p.normal.norm();
        if (ln != 0.0)
            p.normal /= ln;
        std::sort(p.neighbours.begin(), p.neighbours.end());
        p.neighbours.erase(std::unique(p.neighbours.begin(), p.neighbours.end()), p.neighbours.end());
    }
}

void Adaptive::smooth_to_faces()
{
    std::vector<Tensor> smoothed(mesh.n_vertices(), Tensor {});
    Marks visited(proxies.size()), far(proxies.size());
    std::vector<std::int64_t> stack;
    for (VH v : mesh.vertices()) {
        Progress::checkpoint();
        if (vertex_proxy[v.idx()] == -1)
            continue;
        visited.clear();
        far.clear();
        stack.assign(1, vertex_proxy[v.idx()]);
        const Vec3& pv = mesh.point(v);
        const Vec3& nv = vertex_normal[v.idx()];
        Tensor t {};
        double w_sum = 0.0;
        while (!stack.empty()) {
            const std::int64_t p = stack.back();
            stack.pop_back();
            if (visited.test(std::size_t(p)))
                continue;
            visited.set(std::size_t(p));
            const Proxy& proxy = proxies[p];
            const double w = std::exp(gauss_factor * (proxy.position - pv).sqrnorm());
            add_scaled(t, proxy.tensor, w);
            w_sum += w * proxy.area;
            for (std::int64_t q : proxy.neighbours) {
                if (visited.test(std::size_t(q)) || far.test(std::size_t(q)))
                    continue;
                if (neighbour_cos > OpenMesh::dot(proxies[q].normal, nv) ||
                    (proxies[q].position - pv).sqrnorm() > neighbour_radius_sq)
                    far.set(std::size_t(q));
                else
                    stack.push_back(q);
            }
        }
        // Without any area in reach the vertex has no curvature density: its tensor stays zero.
        if (w_sum > 0.0)
            add_scaled(smoothed[v.idx()], t, 1.0 / w_sum);
    }
    for (FH f : mesh.faces()) {
        Tensor t {};
        for (VH v : mesh.fv_range(f))
            add_scaled(t, smoothed[v.idx()], 1.0 / 3.0);
        face_tensor[f.idx()] = t;
    }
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
    request_properties();

    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    for (FH f : mesh_.faces()) {
        const auto& t = adaptive.face_tensor[f.idx()];
        Eigen::Matrix3d m;
        m << t[0], t[1], t[2], t[1], t[3], t[4], t[2], t[4], t[5];
        solver.compute(m);
        if (solver.info() != Eigen::Success) {
            mesh_.property(min_curvature_, f) = 0.0;
            mesh_.property(max_curvature_, f) = 0.0;
            mesh_.property(gauss_curvature_, f) = 0.0;
            mesh_.property(min_direction_, f) = Vec3(0.0, 0.0, 0.0);
            mesh_.property(max_direction_, f) = Vec3(0.0, 0.0, 0.0);
            continue;
        }
        const Eigen::Vector3d& lambda = solver.eigenvalues();
        std::array<std::pair<double, int>, 3> order {{{std::fabs(lambda[0]), 0}, {std::fabs(lambda[1]), 1},
                                                      {std::fabs(lambda[2]), 2}}};
        std::sort(order.begin(), order.end());
        const int k = order[2].second, l = order[1].second;
        mesh_.property(max_curvature_, f) = lambda[k];
        mesh_.property(min_curvature_, f) = lambda[l];
        mesh_.property(gauss_curvature_, f) = lambda[l] * lambda[k];

        const Eigen::Vector3d ek = solver.eigenvectors().col(k);
        const Eigen::Vector3d el = solver.eigenvectors().col(l);
        Vec3 d(ek[0], ek[1], ek[2]);
        const Vec3& n = mesh_.normal(f);
        if (OpenMesh::cross(n, d).sqrnorm() == 0.0)
            d = Vec3(el[0], el[1], el[2]);
        Vec3 m_dir = OpenMesh::cross(d, OpenMesh::cross(n, d));
        const double lm = m_dir.norm();
        if (lm != 0.0)
            m_dir /= lm;
        mesh_.property(min_direction_, f) = d;
        mesh_.property(max_direction_, f) = OpenMesh::cross(m_dir, d);
    }
}

} // namespace IGM
