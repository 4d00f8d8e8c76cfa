/*
 * Builds the full mesh of a symmetric model by mirroring one extracted quad mesh in a list of
 * planes. The constructor brings the planes into the work frame, then goes from the last plane to
 * the first and doubles points and quads at each one that has cut points, sharing those points
 * between the halves. Each new point remembers its parent, so feature queries walk back to the
 * original vertex and ask the Impl. A quad's index alone tells evaluate which reflections to
 * replay, so the doubling order and that decoding must change together.
 */
#include "Verrix/Export/ExportSymmetryBuild.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/ChecksumKinds.hh"
#include "Verrix/Test/ChecksumTable.hh"

#include <climits>
#include <cmath>

namespace Verrix::Export {

namespace {

void fail(Outcome::ErrorIndex _code) { throw Error(int(_code)); }

TriMesh::Point as_point(const Vector3T<double>& _v) { return TriMesh::Point(_v.x, _v.y, _v.z); }

bool finite(const Vector3T<double>& _v) { return std::isfinite(_v.x) && std::isfinite(_v.y) && std::isfinite(_v.z); }

// A plane point coordinate in the work frame, snapped to a grid of 1 / K (rounded half away from zero).
double snapped(double _x, double _origin, double _scale)
{
    constexpr double K = 19999999.999999996;
    const double scaled = (_x - _origin) * _scale * K;
    // Values beyond the 64-bit range (or not finite) are kept as they are; such a plane is refused when
    // it is used.
    if (!(std::fabs(scaled) < 9.0e18))
        return (_x - _origin) * _scale;
    // Only values below 9.0e18 in size get here, because llround has no defined result outside the
    // 64-bit range.
    return double(std::llround(scaled)) / K;
}

} // namespace

// Needs a unit normal, else the step has the wrong length. With point (1, 0, 0) and normal (1, 0,
// 0), (3, 5, 0) has distance 2 and goes to (-1, 5, 0).
TriMesh::Point reflect(const TriMesh::Point& _p, const Plane& _plane)
{
    const TriMesh::Point o = as_point(_plane.point), n = as_point(_plane.normal);
    return _p - 2.0 * OpenMesh::dot(_p - o, n) * n;
}

// `_cuts` and `_planes` must hold `_count` entries each. Only a pointer to `_impl` is kept, and
// later queries use it, so the Impl must outlive this object.
QuadMesh::SymmetryBuild::SymmetryBuild(const Impl& _impl, int _count, const int* _cuts, const Plane* _planes) : impl_(&_impl)
{
    _impl.check_extracted();
    const WorkMesh& work = _impl.work_mesh();
    quads_per_copy_ = _impl.quad_number();
    planes_.assign(_planes, _planes + _count);
    mirrored_.assign(std::size_t(_count), false);
    Progress::tick("Verrix::Export::QuadMesh::SymmetryBuild::build");
    for (Plane& plane : planes_) {
        plane.point = Vector3T<double> {snapped(plane.point.x, work.origin.x, work.scale), snapped(plane.point.y, work.origin.y, work.scale),
                                        snapped(plane.point.z, work.origin.z, work.scale)};
        // The T-spline export reads unit normals.
        const double length = std::sqrt(plane.normal.x * plane.normal.x + plane.normal.y * plane.normal.y + plane.normal.z * plane.normal.z);
        // A zero normal stays zero instead of turning into NaN, and the check below refuses it if
        // the plane's cut has points.
        if (length > 0.0 && std::isfinite(length))
            plane.normal = Vector3T<double> {plane.normal.x / length, plane.normal.y / length, plane.normal.z / length};
    }

    std::vector<Vector3T<double>> positions;
    _impl.vertex_positions(positions);
    _impl.quad_indices(quads_);
    points_.reserve(3 * positions.size());
    for (const auto& p : positions) {
        points_.push_back(p.x);
        points_.push_back(p.y);
        points_.push_back(p.z);
    }

    // One membership flag per point for every plane's cut.
    std::vector<std::vector<char>> cut_sets(std::size_t(_count), std::vector<char>(positions.size(), 0));
    // A cut of -1 leaves the plane's flags empty. Repeated vertices in a cut's list do no harm,
    // since they only set the same flag again.
    for (int j = 0; j < _count; ++j) {
        const int cut = _cuts[j];
        if (cut == -1)
            continue;
        if (cut < 0 || cut >= _impl.symmetry_cut_number())
            fail(Outcome::SYMMETRY_CUT_INDEX_INVALID);
        if (positions.size() > std::size_t(INT_MAX))
            fail(Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
        std::vector<int> edges;
        _impl.symmetry_cut_edges(cut, edges);
        for (int v : edges)
            cut_sets[std::size_t(j)][std::size_t(v)] = 1;
    }
    // Parent point and mirror plane of each point; -1 marks an original, which is where root
    // stops.
    sources_.assign(positions.size(), {-1, -1});

    // A plane that would be mirrored must be a plane: reflecting by anything else corrupts the mesh.
    for (int j = 0; j < _count; ++j) {
        bool used = false;
        for (char c : cut_sets[std::size_t(j)])
            used = used || c;
        const Plane& plane = planes_[std::size_t(j)];
        const double n2 = plane.normal.x * plane.normal.x + plane.normal.y * plane.normal.y + plane.normal.z * plane.normal.z;
        if (used && (!finite(plane.point) || !finite(plane.normal) || !(n2 > 0.0)))
            fail(Outcome::SYMMETRY_CUT_PLANES_INVALID);
    }

    // Plane pairs: which earlier cut sets receive the images made by each doubling.
    std::vector<std::pair<int, int>> pairs;
    // Starts from {0, 0} and {0, 1}. A plane perpendicular to either member of the last pair
    // repeats that pair; otherwise it replaces the member with which its normal has a positive dot
    // product, and the other product must be negative. Products of 0.6 and -0.6 with planes 0 and
    // 1 turn {0, 1} into {2, 1}.
    for (int i = 0; i < _count; ++i) {
        if (i < 2) {
            pairs.push_back({0, i});
            continue;
        }
        const auto [a, f] = pairs.back();
        const TriMesh::Point n = as_point(planes_[std::size_t(i)].normal);
        const double e = OpenMesh::dot(n, as_point(planes_[std::size_t(a)].normal));
        const double b = OpenMesh::dot(n, as_point(planes_[std::size_t(f)].normal));
        if (std::fabs(e) <= 1e-12 || std::fabs(b) <= 1e-12)
            pairs.push_back(pairs.back());
        else if (e > 1e-12 && b < -1e-12)
            pairs.push_back({i, f});
        else if (e < -1e-12 && b > 1e-12)
            pairs.push_back({a, i});
        else
            fail(Outcome::SYMMETRY_CUT_PLANES_INVALID);
    }

    // With 100 quads and two mirrored planes, quads 100 to 199 are the images in plane 1 and 200
    // to 399 the images of the first 200 in plane 0.
    for (int g = _count - 1; g >= 0; --g) {
        std::vector<char>& set = cut_sets[std::size_t(g)];
        std::size_t shared = 0;
        for (char c : set)
            shared += c ? 1 : 0;
        // Counted only now because doublings by later planes may have added points to this set.
        mirrored_[std::size_t(g)] = shared > 0;
        if (shared == 0)
            continue;
        const Plane& plane = planes_[std::size_t(g)];
        // Fixed before the loop, which appends to `sources_`; images must not be mirrored again in
        // the same pass.
        const int m_count = int(sources_.size());
        std::vector<int> image(std::size_t(m_count), -1);
        for (int m = 0; m < m_count; ++m) {
            const TriMesh::Point p = point(m);
            if (set[std::size_t(m)]) {
                const TriMesh::Point n = as_point(plane.normal);
                // Moved exactly onto the plane, the point is its own image, so both halves use one
                // vertex and no seam opens.
                set_point(m, p - OpenMesh::dot(p - as_point(plane.point), n) * n);
                image[std::size_t(m)] = m;
                continue;
            }
            const TriMesh::Point r = reflect(p, plane);
            image[std::size_t(m)] = int(sources_.size());
            points_.push_back(r[0]);
            points_.push_back(r[1]);
            points_.push_back(r[2]);
            sources_.push_back({m, g});
        }
        // The sets must cover the new points before add_images flags any of them.
        for (auto& s : cut_sets)
            s.resize(sources_.size(), 0);
        if (g > 0) {
            auto add_images = [&](int _from, int _to) {
                std::vector<char>& to = cut_sets[std::size_t(_to)];
                const std::vector<char> from = cut_sets[std::size_t(_from)];
                for (int m = 0; m < m_count; ++m)
                    if (from[std::size_t(m)])
                        to[std::size_t(image[std::size_t(m)])] = 1;
            };
            if (pairs[std::size_t(g)] == pairs[std::size_t(g - 1)]) {
                for (int j = 0; j < g; ++j)
                    add_images(j, j);
            } else if (pairs[std::size_t(g)].first == g) {
                // With pairs {0, 1} and then {2, 1}, the images of plane 1's cut points join the
                // set of plane 0, so plane 0's doubling shares them instead of duplicating them.
                add_images(pairs[std::size_t(g)].second, pairs[std::size_t(g - 1)].first);
            } else {
                add_images(pairs[std::size_t(g)].first, pairs[std::size_t(g - 1)].second);
            }
        }
        const std::size_t quad_values = quads_.size();
        // The bound is taken beforehand because the loop appends to `quads_`. Mirroring flips the
        // winding, and the corner exchange flips it back, so all copies face consistently.
        for (std::size_t q = 0; q < quad_values; q += 4) {
            const int a = image[std::size_t(quads_[q])], b = image[std::size_t(quads_[q + 1])],
                      c = image[std::size_t(quads_[q + 2])], d = image[std::size_t(quads_[q + 3])];
            // Reversed: the second and fourth corners exchanged.
            quads_.insert(quads_.end(), {a, d, c, b});
        }
        Progress::tick("Verrix::Export::QuadMesh::SymmetryBuild::build");
        const auto& registry = ::Test::Checksum::registry();
        const auto it = registry.find("Export::QuadMesh::SymmetryBuild-failures");
        // The count evaluates every corner of every quad, so it is made only for an active
        // checksum.
        if (it != registry.end() && it->second->active())
            if (const auto* checksum = dynamic_cast<const ::Test::Checksum::IssueNumber*>(it->second))
                checksum->record(std::uint64_t(failure_count()), 0);
    }
}

TriMesh::Point QuadMesh::SymmetryBuild::point(int _p) const
{
    const std::size_t k = 3 * std::size_t(_p);
    return TriMesh::Point(points_[k], points_[k + 1], points_[k + 2]);
}

void QuadMesh::SymmetryBuild::set_point(int _p, const TriMesh::Point& _x)
{
    const std::size_t k = 3 * std::size_t(_p);
    points_[k] = _x[0];
    points_[k + 1] = _x[1];
    points_[k + 2] = _x[2];
}

// Ends because a parent always has a smaller index than its image. An index out of range comes
// back unchanged.
int QuadMesh::SymmetryBuild::root(int _point) const
{
    while (_point >= 0 && std::size_t(_point) < sources_.size() && sources_[std::size_t(_point)].first >= 0)
        _point = sources_[std::size_t(_point)].first;
    return _point;
}

Vector3T<double> QuadMesh::SymmetryBuild::evaluate(int _quad, double _u, double _v) const
{
    const int total = int(quads_.size() / 4);
    if (_quad < 0 || _quad >= total || quads_per_copy_ <= 0)
        fail(Outcome::EXPORT_QUAD_MESH_FACE_EVALUATION_FAILED);
    // The copy number holds one bit per mirrored plane, the last plane lowest. With 100 quads per
    // copy and two mirrored planes, quad 250 is quad 50 of copy 2: bit 0 is clear, so plane 1 is
    // passed over, and bit 1 reflects in plane 0. An odd number of reflections leaves the second
    // and fourth corners exchanged, which swapping u and v matches.
    unsigned c = unsigned(_quad / quads_per_copy_);
    const bool odd = __builtin_popcount(c) % 2 == 1;
    const Vector3T<double> e = odd ? impl_->evaluate(_quad % quads_per_copy_, _v, _u) : impl_->evaluate(_quad % quads_per_copy_, _u, _v);
    TriMesh::Point p = as_point(e);
    for (int g = int(planes_.size()) - 1; g >= 0 && c > 0; --g) {
        // A plane that made no doubling has no bit in the copy number.
        if (!mirrored_[std::size_t(g)])
            continue;
        if (c & 1u)
            p = reflect(p, planes_[std::size_t(g)]);
        c >>= 1;
    }
    return Vector3T<double> {p[0], p[1], p[2]};
}

bool QuadMesh::SymmetryBuild::is_feature_edge(int _a, int _b) const
{
    const int n = int(sources_.size());
    if (_a < 0 || _b < 0 || _a >= n || _b >= n)
        return false;
    return impl_->is_feature_edge(root(_a), root(_b));
}

// False as well when the original vertex has no fixed-vertex entry or the work mesh carries no map
// data.
bool QuadMesh::SymmetryBuild::is_marked_vertex(int _point) const
{
    if (_point < 0 || std::size_t(_point) >= sources_.size())
        return false;
    const int r = root(_point);
    if (!impl_->is_feature_vertex(r))
        return false;
    const auto it = impl_->fixed_vertices_by_quad_vertex.find(r);
    const Verrix::Map::Data* data = impl_->work_mesh().map_data;
    if (it == impl_->fixed_vertices_by_quad_vertex.end() || !data)
        return false;
    return data->is_feature_corner(it->second) || data->is_fixed(it->second);
}

// Counts quad corners, not quads, whose evaluated point is at least the limit away from the stored
// one. Points near a plane, or with an ancestor near one, get 10000 times the tolerance (0.01 for
// 1e-6), because the constructor moves cut points onto their plane while evaluate returns the
// surface without that move.
int QuadMesh::SymmetryBuild::failure_count() const
{
    const double x = impl_->work_mesh().tolerance;
    const int n = int(sources_.size());
    std::vector<char> marked(std::size_t(n), 0);
    for (int p = 0; p < n; ++p)
        for (int s = p; s >= 0 && !marked[std::size_t(p)]; s = sources_[std::size_t(s)].first)
            for (const Plane& plane : planes_)
                if (std::fabs(OpenMesh::dot(point(s) - as_point(plane.point), as_point(plane.normal))) < x)
                    marked[std::size_t(p)] = 1;
    static const double CORNERS[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int failures = 0;
    for (std::size_t q = 0; 4 * q < quads_.size(); ++q)
        for (int k = 0; k < 4; ++k) {
            const int p = quads_[4 * q + std::size_t(k)];
            const Vector3T<double> e = evaluate(int(q), CORNERS[k][0], CORNERS[k][1]);
            const double limit = marked[std::size_t(p)] ? x * 10000.0 : x;
            if ((as_point(e) - point(p)).sqrnorm() >= limit * limit)
                ++failures;
        }
    return failures;
}

} // namespace Verrix::Export
