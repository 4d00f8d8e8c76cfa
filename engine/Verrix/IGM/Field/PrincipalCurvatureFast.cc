#include "Verrix/IGM/Field/PrincipalCurvatureFast.hh"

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
#include <memory>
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

// A fixed-size array whose elements start unset: every loop that fills one writes each element it will
// read, and the filling loops run in parallel, so the pages are first touched by many threads at once
// instead of being zeroed by one.
template <typename T> class Array
{
public:
    explicit Array(std::size_t _n) : data_(new T[_n]), size_(_n) {}
    T& operator[](std::size_t _i) { return data_[_i]; }
    const T& operator[](std::size_t _i) const { return data_[_i]; }
    std::size_t size() const { return size_; }
    void release()
    {
        data_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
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
        if (mark.size() != _proxies || walk > UINT32_MAX - 4) {
            mark.assign(_proxies, 0);
            walk = 0;
        }
        walk += 2;
    }
};

// Runs _body(i) for i in [0, _n) on the task arena's threads; every i writes only its own results.
template <typename Body> void for_each_index(std::size_t _n, const Body& _body)
{
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, _n, 1024), [&](const tbb::blocked_range<std::size_t>& _r) {
        for (std::size_t i = _r.begin(); i != _r.end(); ++i)
            _body(i);
    });
}

// Interleaves the low 21 bits of three coordinates (z-order), for a storage order that keeps proxies
// close in space close in memory.
std::uint64_t spread_bits(std::uint64_t _x)
{
    _x &= 0x1fffff;
    _x = (_x | (_x << 32)) & 0x1f00000000ffffull;
    _x = (_x | (_x << 16)) & 0x1f0000ff0000ffull;
    _x = (_x | (_x << 8)) & 0x100f00f00f00f00full;
    _x = (_x | (_x << 4)) & 0x10c30c30c30c30c3ull;
    _x = (_x | (_x << 2)) & 0x1249249249249249ull;
    return _x;
}

class Adaptive
{
public:
    Adaptive(TriMesh& _mesh, double _angle, double _sigma)
        : mesh(_mesh), gauss_factor(-1.0 / (2.0 * _sigma * _sigma)),
          cutoff_sq(9.210340371976184 / (-gauss_factor)), proxy_cos(std::cos(_angle / 8.0)),
          neighbour_cos(std::cos(7.0 * _angle / 8.0)), proxy_radius_sq(cutoff_sq / 16.0),
          neighbour_radius_sq(9.0 * cutoff_sq / 16.0), vertex_area(_mesh.n_vertices()),
          vertex_tensor(_mesh.n_vertices()), vertex_normal(_mesh.n_vertices()),
          vertex_proxy(_mesh.n_vertices(), -1), face_tensor(_mesh.n_faces())
    {
        for (VH v : mesh.vertices())
            vertices.push_back(v);
        for (FH f : mesh.faces())
            faces.push_back(f);
    }

    void compute_vertex_data();
    void make_proxies();
    void smooth_to_faces();
    // Frees everything but the face tensors (before the result properties are allocated, so that they
    // do not land between the estimate's working arrays).
    void release_working_data();

    TriMesh& mesh;
    const double gauss_factor;
    const double cutoff_sq;
    const double proxy_cos;
    const double neighbour_cos;
    const double proxy_radius_sq;
    const double neighbour_radius_sq;
    // The vertices and faces that are neither deleted nor hidden, in index order.
    std::vector<VH> vertices;
    std::vector<FH> faces;
    // Per vertex (0 for the deleted and hidden ones).
    Array<double> vertex_area;
    Array<Tensor> vertex_tensor;
    Array<Vec3> vertex_normal;
    // Proxy of each vertex, in the order the proxies were made (-1 for none).
    std::vector<std::int64_t> vertex_proxy;

    // The proxies as the smoothing reads them, stored in a spatial order (slot): shape, mass and the
    // proxy graph, whose neighbour lists keep the ascending order of the proxies' own numbers (the order
    // the walks take them in); the neighbours of slot s are neighbour[neighbour_start[s] ..
    // neighbour_start[s + 1]).
    std::vector<ProxyShape> proxy_shape;
    std::vector<ProxyMass> proxy_mass;
    std::vector<std::size_t> neighbour_start;
    std::vector<std::int32_t> neighbour;
    // The vertices grouped by the slot of their proxy, in vertex order within a proxy: the order the
    // smoothing walks them in, so that neighbouring walks read neighbouring memory.
    std::vector<VH> walk_order;
    std::vector<std::int32_t> vertex_slot;

    // Per face (set for the faces that are neither deleted nor hidden).
    Array<Tensor> face_tensor;
};

void Adaptive::compute_vertex_data()
{
    Array<Tensor> edge_tensor(mesh.n_edges());
    for_each_index(mesh.n_edges(), [&](std::size_t _i) {
        const EH e {int(_i)};
        edge_tensor[_i] = Tensor {};
        if (skipped(mesh, e) || !has_two_faces(mesh, e))
            return;
        const HH h = mesh.halfedge_handle(e, 0);
        // A hidden face is not part of the surface (and its stored normal is never brought up to date): an
        // edge beside one bends nothing, as on a boundary.
        if (skipped(mesh, mesh.face_handle(h)) || skipped(mesh, mesh.opposite_face_handle(h)))
            return;
        const Vec3 v = mesh.point(mesh.to_vertex_handle(h)) - mesh.point(mesh.from_vertex_handle(h));
        const double l = v.norm();
        if (l == 0.0)
            return;
        const Vec3& na = mesh.normal(mesh.face_handle(h));
        const Vec3& nb = mesh.normal(mesh.opposite_face_handle(h));
        const double y = OpenMesh::dot(OpenMesh::cross(na, nb), v) / l;
        const double x = OpenMesh::dot(na, nb);
        const double beta = (y == 0.0 && x == 0.0) ? 0.0 : std::atan2(y, x);
        edge_tensor[_i] = outer(v, beta / l);
    });

    Array<double> face_area(mesh.n_faces());
    for_each_index(mesh.n_faces(), [&](std::size_t _i) {
        const FH f {int(_i)};
        face_area[_i] = 0.0;
        if (skipped(mesh, f))
            return;
        const HH h = mesh.halfedge_handle(f);
        const Vec3 p0 = mesh.point(mesh.from_vertex_handle(h));
        const Vec3 a = mesh.point(mesh.to_vertex_handle(h)) - p0;
        const Vec3 b = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(h))) - p0;
        face_area[_i] = 0.5 * OpenMesh::cross(a, b).norm();
    });

    for_each_index(mesh.n_vertices(), [&](std::size_t _i) {
        const VH v {int(_i)};
        double area = 0.0;
        Tensor tensor {};
        Vec3 normal(0.0, 0.0, 0.0);
        if (!skipped(mesh, v)) {
            for (HH out : mesh.voh_range(v)) {
                const FH f = mesh.face_handle(out);
                if (!f.is_valid())
                    continue;
                area += face_area[std::size_t(f.idx())];
                add_scaled(tensor, edge_tensor[std::size_t(mesh.edge_handle(out).idx())], 0.5);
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
            area /= 3.0;
        }
        vertex_area[_i] = area;
        vertex_tensor[_i] = tensor;
        vertex_normal[_i] = normal;
    });
}

void Adaptive::make_proxies()
{
    Base::ScopeTimer timer("IGM::`anonymous-namespace'::Adaptive::make_proxies", 2);
    Progress::checkpoint();

    // Growth from seeds in vertex order; while a proxy grows its position and normal are its seed's.
    std::vector<Vec3> seed_position;
    {
        Marks visited(mesh.n_vertices()), rejected(mesh.n_vertices());
        std::vector<int> stack;
        for (VH seed : vertices) {
            if (vertex_proxy[seed.idx()] != -1)
                continue;
            const std::int64_t index = std::int64_t(seed_position.size());
            const Vec3 position = mesh.point(seed);
            const Vec3 normal = vertex_normal[std::size_t(seed.idx())];
            seed_position.push_back(position);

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
                    if (proxy_cos > OpenMesh::dot(vertex_normal[std::size_t(e.idx())], normal) || d > proxy_radius_sq) {
                        rejected.set(e.idx());
                        continue;
                    }
                    const std::int64_t q = vertex_proxy[e.idx()];
                    if (q != -1 && q != index && (mesh.point(e) - seed_position[std::size_t(q)]).sqrnorm() < d)
                        continue;
                    stack.push_back(e.idx());
                }
            }
        }
    }
    const std::size_t n = seed_position.size();
    std::vector<Vec3>().swap(seed_position);

    // Members of each proxy in vertex order (a stable counting sort of the vertices by proxy).
    std::vector<std::size_t> member_start(n + 1, 0);
    for (VH v : vertices)
        ++member_start[std::size_t(vertex_proxy[v.idx()]) + 1];
    for (std::size_t p = 0; p < n; ++p)
        member_start[p + 1] += member_start[p];
    std::vector<VH> members(vertices.size());
    {
        std::vector<std::size_t> next(member_start.begin(), member_start.end() - 1);
        for (VH v : vertices)
            members[next[std::size_t(vertex_proxy[v.idx()])]++] = v;
    }

    // Accumulation: each proxy sums its members in vertex order.
    std::vector<ProxyShape> shape(n);
    std::vector<ProxyMass> mass(n);
    for_each_index(n, [&](std::size_t _p) {
        ProxyShape& s = shape[_p];
        ProxyMass& m = mass[_p];
        for (std::size_t k = member_start[_p]; k < member_start[_p + 1]; ++k) {
            const std::size_t v = std::size_t(members[k].idx());
            m.area += vertex_area[v];
            s.position += mesh.point(members[k]);
            s.normal += vertex_normal[v];
            add_scaled(m.tensor, vertex_tensor[v], 1.0);
        }
        // A proxy whose members all went to later proxies has no members, no neighbours and no area:
        // no vertex reaches it, so it keeps a zero position.
        const std::size_t count = member_start[_p + 1] - member_start[_p];
        if (count > 0)
            s.position /= double(std::int64_t(count));
        const double ln = s.normal.norm();
        if (ln != 0.0)
            s.normal /= ln;
    });

    // The proxy graph: two proxies are neighbours when a mesh edge joins members of both. Mesh
    // adjacency is symmetric, so each proxy finds all its neighbours through its own members' one-rings.
    // Each list is gathered into room for all its members' one-rings, sorted and rid of repeats.
    std::vector<std::size_t> room(n + 1, 0);
    for_each_index(n, [&](std::size_t _p) {
        std::size_t r = 0;
        for (std::size_t k = member_start[_p]; k < member_start[_p + 1]; ++k)
            r += mesh.valence(members[k]);
        room[_p + 1] = r;
    });
    for (std::size_t p = 0; p < n; ++p)
        room[p + 1] += room[p];
    std::vector<std::int32_t> gathered(room[n]);
    std::vector<std::size_t> kept(n + 1, 0);
    for_each_index(n, [&](std::size_t _p) {
        std::int32_t* const first = gathered.data() + room[_p];
        std::int32_t* last = first;
        for (std::size_t k = member_start[_p]; k < member_start[_p + 1]; ++k)
            for (VH w : mesh.vv_range(members[k])) {
                const std::int64_t pw = vertex_proxy[w.idx()];
                if (pw != -1 && pw != std::int64_t(_p))
                    *last++ = std::int32_t(pw);
            }
        std::sort(first, last);
        kept[_p + 1] = std::size_t(std::unique(first, last) - first);
    });

    // Storage slots in z-order of the proxies' positions; the lists keep their order.
    Vec3 low(0.0, 0.0, 0.0), high(0.0, 0.0, 0.0);
    bool any = false;
    for (std::size_t p = 0; p < n; ++p) {
        if (member_start[p + 1] == member_start[p])
            continue;
        low = any ? low.minimize(shape[p].position) : shape[p].position;
        high = any ? high.maximize(shape[p].position) : shape[p].position;
        any = true;
    }
    std::vector<std::pair<std::uint64_t, std::int32_t>> order(n);
    for_each_index(n, [&](std::size_t _p) {
        std::uint64_t code = 0;
        for (int k = 0; k < 3; ++k) {
            const double extent = high[k] - low[k];
            double t = extent > 0.0 ? (shape[_p].position[k] - low[k]) / extent : 0.0;
            t = std::isfinite(t) ? std::min(std::max(t, 0.0), 1.0) : 0.0;
            code |= spread_bits(std::uint64_t(t * 2097151.0)) << k;
        }
        order[_p] = {code, std::int32_t(_p)};
    });
    std::sort(order.begin(), order.end());
    std::vector<std::int32_t> slot(n);
    for (std::size_t s = 0; s < n; ++s)
        slot[std::size_t(order[s].second)] = std::int32_t(s);

    proxy_shape.resize(n);
    proxy_mass.resize(n);
    neighbour_start.assign(n + 1, 0);
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t p = std::size_t(order[s].second);
        neighbour_start[s + 1] = neighbour_start[s] + kept[p + 1];
    }
    neighbour.resize(neighbour_start[n]);
    walk_order.resize(members.size());
    std::vector<std::size_t> walk_start(n + 1, 0);
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t p = std::size_t(order[s].second);
        walk_start[s + 1] = walk_start[s] + (member_start[p + 1] - member_start[p]);
    }
    vertex_slot.assign(mesh.n_vertices(), -1);
    for_each_index(n, [&](std::size_t _s) {
        const std::size_t p = std::size_t(order[_s].second);
        proxy_shape[_s] = shape[p];
        proxy_mass[_s] = mass[p];
        const std::int32_t* list = gathered.data() + room[p];
        for (std::size_t k = 0; k < kept[p + 1]; ++k)
            neighbour[neighbour_start[_s] + k] = slot[std::size_t(list[k])];
        for (std::size_t k = member_start[p]; k < member_start[p + 1]; ++k) {
            walk_order[walk_start[_s] + (k - member_start[p])] = members[k];
            vertex_slot[std::size_t(members[k].idx())] = std::int32_t(_s);
        }
    });
}

void Adaptive::release_working_data()
{
    vertex_area.release();
    vertex_tensor.release();
    vertex_normal.release();
    std::vector<std::int64_t>().swap(vertex_proxy);
    std::vector<ProxyShape>().swap(proxy_shape);
    std::vector<ProxyMass>().swap(proxy_mass);
    std::vector<std::size_t>().swap(neighbour_start);
    std::vector<std::int32_t>().swap(neighbour);
    std::vector<VH>().swap(walk_order);
    std::vector<std::int32_t>().swap(vertex_slot);
    std::vector<VH>().swap(vertices);
}

void Adaptive::smooth_to_faces()
{
    // Each vertex's walk is independent of every other, so the walks run in parallel; each sums in its
    // own walk order, which is the same whatever the thread count and whatever order the vertices are
    // taken in. The progress ticks (one per vertex) are passed on this thread, a block at a time,
    // before the block's walks run.
    Array<Tensor> smoothed(mesh.n_vertices());
    for_each_index(mesh.n_vertices(), [&](std::size_t _i) {
        if (vertex_slot[_i] == -1)
            smoothed[_i] = Tensor {};
    });
    const std::size_t n = proxy_shape.size();
    tbb::enumerable_thread_specific<Walker> walkers;
    constexpr std::size_t BLOCK = 8192;
    for (std::size_t first = 0; first < walk_order.size(); first += BLOCK) {
        const std::size_t last = std::min(walk_order.size(), first + BLOCK);
        for (std::size_t i = first; i < last; ++i)
            Progress::checkpoint();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 256), [&](const tbb::blocked_range<std::size_t>& _r) {
            Walker& walker = walkers.local();
            for (std::size_t i = _r.begin(); i != _r.end(); ++i) {
                const VH v = walk_order[i];
                walker.start(n);
                const std::uint32_t visited = walker.walk, far = walker.walk + 1;
                std::uint32_t* mark = walker.mark.data();
                std::vector<std::int32_t>& stack = walker.stack;
                stack.assign(1, vertex_slot[std::size_t(v.idx())]);
                const Vec3& pv = mesh.point(v);
                const Vec3& nv = vertex_normal[std::size_t(v.idx())];
                Tensor t {};
                double w_sum = 0.0;
                while (!stack.empty()) {
                    const std::size_t p = std::size_t(stack.back());
                    stack.pop_back();
                    if (mark[p] == visited)
                        continue;
                    mark[p] = visited;
                    const double w = std::exp(gauss_factor * (proxy_shape[p].position - pv).sqrnorm());
                    add_scaled(t, proxy_mass[p].tensor, w);
                    w_sum += w * proxy_mass[p].area;
                    for (std::size_t k = neighbour_start[p], end = neighbour_start[p + 1]; k != end; ++k) {
                        const std::size_t q = std::size_t(neighbour[k]);
                        if (mark[q] == visited || mark[q] == far)
                            continue;
                        if (neighbour_cos > OpenMesh::dot(proxy_shape[q].normal, nv) ||
                            (proxy_shape[q].position - pv).sqrnorm() > neighbour_radius_sq)
                            mark[q] = far;
                        else
                            stack.push_back(std::int32_t(q));
                    }
                }
                // Without any area in reach the vertex has no curvature density: its tensor stays zero.
                Tensor& out = smoothed[std::size_t(v.idx())];
                out = Tensor {};
                if (w_sum > 0.0)
                    add_scaled(out, t, 1.0 / w_sum);
            }
        });
    }
    for_each_index(faces.size(), [&](std::size_t _i) {
        const FH f = faces[_i];
        Tensor t {};
        for (VH v : mesh.fv_range(f))
            add_scaled(t, smoothed[std::size_t(v.idx())], 1.0 / 3.0);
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
        if (!mesh_.get_property_handle(_handle, _name))
            mesh_.add_property(_handle, _name);
    };
    find_or_add(min_curvature_, "PropMinSCurv");
    find_or_add(max_curvature_, "PropMaxSCurv");
    find_or_add(min_direction_, "PropMinCurv");
    find_or_add(max_direction_, "PropMaxCurv");
    find_or_add(saliency_, "CurvSaliency");
    registered_ = true;
}

std::uint64_t PrincipalCurvatureFast::mesh_digest() const
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a over the bytes
    auto add = [&](const void* _p, std::size_t _n) {
        const auto* b = static_cast<const unsigned char*>(_p);
        for (std::size_t i = 0; i < _n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    for (VH v : mesh_.all_vertices())
        add(mesh_.point(v).data(), 3 * sizeof(double));
    for (FH f : mesh_.all_faces())
        for (VH v : mesh_.fv_range(f)) {
            const int i = v.idx();
            add(&i, sizeof i);
        }
    return h;
}

bool PrincipalCurvatureFast::none_skipped() const
{
    return !any_skipped<VH>(mesh_, mesh_.n_vertices()) && !any_skipped<EH>(mesh_, mesh_.n_edges()) &&
           !any_skipped<FH>(mesh_, mesh_.n_faces());
}

bool PrincipalCurvatureFast::release_results()
{
    if (released_ || !registered_ || !computed_ || !mesh_.has_face_normals() || !none_skipped() ||
        mesh_digest() != computed_digest_)
        return false;
    for (FH f : mesh_.faces())
        if (!same_bits(mesh_.normal(f), mesh_.calc_face_normal(f)))
            return false;
    free_property_values(mesh_.property(min_curvature_));
    free_property_values(mesh_.property(max_curvature_));
    free_property_values(mesh_.property(min_direction_));
    free_property_values(mesh_.property(max_direction_));
    released_ = true;
    return true;
}

void PrincipalCurvatureFast::resize_released()
{
    if (!released_)
        return;
    const std::size_t n = mesh_.n_faces();
    mesh_.property(min_curvature_).data_vector().resize(n);
    mesh_.property(max_curvature_).data_vector().resize(n);
    mesh_.property(min_direction_).data_vector().resize(n);
    mesh_.property(max_direction_).data_vector().resize(n);
}

void PrincipalCurvatureFast::rebuild_results()
{
    if (released_)
        compute_adaptive_clusters(computed_angle_, computed_sigma_);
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
    remove(min_direction_);
    remove(max_direction_);
    remove(saliency_);
    registered_ = false;
    released_ = false;
    computed_ = false;
}

void PrincipalCurvatureFast::compute_adaptive_clusters(double _angle, double _sigma)
{
    Base::ScopeTimer timer("IGM::PrincipalCurvatureFast::compute_adaptive_clusters", 2);
    resize_released();
    computed_ = false;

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
    adaptive.release_working_data();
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
            mesh_.property(min_direction_, f) = Vec3(0.0, 0.0, 0.0);
            mesh_.property(max_direction_, f) = Vec3(0.0, 0.0, 0.0);
            return;
        }
        const Eigen::Vector3d& lambda = solver.eigenvalues();
        std::array<std::pair<double, int>, 3> order {{{std::fabs(lambda[0]), 0}, {std::fabs(lambda[1]), 1},
                                                      {std::fabs(lambda[2]), 2}}};
        std::sort(order.begin(), order.end());
        const int k = order[2].second, l = order[1].second;
        mesh_.property(max_curvature_, f) = lambda[k];
        mesh_.property(min_curvature_, f) = lambda[l];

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
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), 1024), [&](const tbb::blocked_range<std::size_t>& _r) {
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
        for (std::size_t i = _r.begin(); i != _r.end(); ++i)
            decompose(faces[i], adaptive.face_tensor[std::size_t(faces[i].idx())], solver);
    });
    // Of the status bits the estimate reads only the skipped ones: a mesh without any is told by its digest.
    // Only a finished estimate gives freed results back: one that an abort ended can run again.
    released_ = false;
    computed_ = none_skipped();
    computed_angle_ = _angle;
    computed_sigma_ = _sigma;
    computed_digest_ = mesh_digest();
}

} // namespace IGM
