// Harmonic region parametrization with fold-driven re-weighting.
#include "Verrix/IGM/Layout/PatchParametrizer.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>
#include <limits>
#include <set>

namespace IGM {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;

// Solves A x = b for both right-hand sides with one factorization; IGM::Error 1 when the factorization or
// a solve fails or leaves a non-finite value.
template <typename Solver> void solve_both(Solver& _solver, const SparseMatrix& _a, const Eigen::VectorXd& _bu,
                                           const Eigen::VectorXd& _bv, Eigen::VectorXd& _xu, Eigen::VectorXd& _xv)
{
    // LDLT and LU share the compute/info/solve interface, which is why one template serves both.
    _solver.compute(_a);
    if (_solver.info() != Eigen::Success)
        throw Error(1);
    _xu = _solver.solve(_bu);
    if (_solver.info() != Eigen::Success)
        throw Error(1);
    _xv = _solver.solve(_bv);
    // Finiteness is tested separately because a solver can report success and still hand back
    // infinities or NaN.
    if (_solver.info() != Eigen::Success || !_xu.allFinite() || !_xv.allFinite())
        throw Error(1);
}

// Degenerate triangles count as flipped.
bool flipped(const Vec2& _p, const Vec2& _q, const Vec2& _r)
{
    // Twice the signed area, positive for counter-clockwise corners: (0,0), (1,0), (0,1) gives 1,
    // and swapping the last two gives -1.
    return (_q[0] - _p[0]) * (_r[1] - _p[1]) - (_r[0] - _p[0]) * (_q[1] - _p[1]) <= 0.0;
}

} // namespace

PatchParametrizer::PatchParametrizer(const TriMesh& _mesh) : mesh_(_mesh) {}

Vec2 PatchParametrizer::boundary_uv(int _h, const std::vector<BoundaryUV>& _boundary) const
{
    // Indexes the records for a single query, at a cost linear in their number; parametrize()
    // keeps one index and calls the other overload. Of two records on the same halfedge the later
    // one wins.
    RecordIndex records;
    for (int i = 0; i < int(_boundary.size()); ++i)
        records[_boundary[i].halfedge] = i;
    return boundary_uv(_h, _boundary, records);
}

Vec2 PatchParametrizer::boundary_uv(int _h, const std::vector<BoundaryUV>& _boundary, const RecordIndex& _records) const
{
    HH h(_h);
    const HH start = h;
    do {
        // Each step crosses the edge of h into the triangle on its other side, so the record found
        // bounds the sector that _h lies in. A vertex the loop passes twice can therefore give
        // different UVs to halfedges in different sectors.
        const auto it = _records.find(h.idx());
        if (it != _records.end())
            return Vec2(_boundary[it->second].u, _boundary[it->second].v);
        h = mesh_.prev_halfedge_handle(mesh_.opposite_halfedge_handle(h));
    } while (h != start);
    return Vec2(-1.0, -1.0);
}

FoldTestMesh PatchParametrizer::build_fold_test_mesh(const std::vector<int>& _inner, const std::vector<BoundaryUV>& _boundary,
                                                     const std::vector<Vec2>& _uvs, std::vector<int>& _face_map) const
{
    RowIndex rows;
    for (int i = 0; i < int(_inner.size()); ++i)
        rows[_inner[i]] = i;
    RecordIndex records;
    for (int i = 0; i < int(_boundary.size()); ++i)
        records[_boundary[i].halfedge] = i;
    return fold_test_mesh(_inner, rows, _boundary, records, _uvs, _face_map);
}

FoldTestMesh PatchParametrizer::fold_test_mesh(const std::vector<int>& _inner, const RowIndex& _rows,
                                               const std::vector<BoundaryUV>& _boundary, const RecordIndex& _records,
                                               const std::vector<Vec2>& _uvs, std::vector<int>& _face_map) const
{
    Progress::checkpoint();
    FoldTestMesh fold;
    fold.request_vertex_colors();
    OpenMesh::HPropHandleT<Vec2> uvs;
    OpenMesh::FPropHandleT<bool> flipped_faces;
    // The handles are local, but the property names travel with the returned mesh: parametrize()
    // looks "flipped" up again by name.
    fold.add_property(uvs, "uvs");
    fold.add_property(flipped_faces, "flipped");
    _face_map.assign(mesh_.n_faces(), -1);

    std::unordered_map<int, FoldTestMesh::VertexHandle> vertex_of;
    const auto add_vertex = [&](VH _v) {
        // A boundary vertex can stand on several records; one shared vertex keeps the triangles
        // around it connected.
        if (vertex_of.count(_v.idx()))
            return;
        const auto w = fold.add_vertex(mesh_.point(_v));
        fold.set_color(w, OpenMesh::Vec4f(0.f, 0.f, 0.f, 1.f));
        vertex_of.emplace(_v.idx(), w);
    };
    for (int v : _inner)
        add_vertex(VH(v));
    for (const BoundaryUV& r : _boundary)
        add_vertex(mesh_.to_vertex_handle(HH(r.halfedge)));

    // Both signs of failure matter to parametrize(): the map is all -1 and the returned mesh has
    // no "flipped" property, and either one makes its fold_face throw.
    const auto fail = [&]() {
        _face_map.assign(mesh_.n_faces(), -1);
        return FoldTestMesh();
    };
    for (int v : _inner) {
        for (auto vf = mesh_.cvf_iter(VH(v)); vf.is_valid(); ++vf) {
            const FH f = *vf;
            // A triangle with two or three inner corners is met from each of them but must be
            // added once.
            if (_face_map[f.idx()] != -1)
                continue;
            // Corners in the triangle's halfedge order, each with its UV as this triangle sees it.
            FoldTestMesh::VertexHandle corners[3];
            Vec2 corner_uv[3];
            HH h = mesh_.halfedge_handle(f);
            for (int c = 0; c < 3; ++c, h = mesh_.next_halfedge_handle(h)) {
                const VH x = mesh_.to_vertex_handle(h);
                const auto it = vertex_of.find(x.idx());
                if (it == vertex_of.end())
                    return fail();
                corners[c] = it->second;
                const auto row = _rows.find(x.idx());
                // An inner vertex has one UV, while a boundary vertex takes the UV of the sector
                // this triangle lies in. That is why UVs are stored per halfedge and not per
                // vertex.
                corner_uv[c] = row != _rows.end() ? _uvs[row->second] : boundary_uv(h.idx(), _boundary, _records);
            }
            const auto g = fold.add_face(corners[0], corners[1], corners[2]);
            if (!g.is_valid())
                continue; // no face: the tested halfedges next to it fail
            // The new face's first halfedge need not point to corners[0], so UVs are matched by
            // target vertex and not by position.
            for (auto gh = fold.fh_iter(g); gh.is_valid(); ++gh) {
                const auto x = fold.to_vertex_handle(*gh);
                for (int c = 0; c < 3; ++c)
                    if (corners[c] == x)
                        fold.property(uvs, *gh) = corner_uv[c];
            }
            // Walking the face's own halfedges keeps the cyclic corner order, on which the sign of
            // the area depends.
            const auto g0 = fold.halfedge_handle(g);
            const auto g1 = fold.next_halfedge_handle(g0);
            const auto g2 = fold.next_halfedge_handle(g1);
            fold.property(flipped_faces, g) = flipped(fold.property(uvs, g0), fold.property(uvs, g1), fold.property(uvs, g2));
            _face_map[f.idx()] = g.idx();
        }
    }
    return fold;
}

void PatchParametrizer::snap_uvs(std::vector<Vec2>& _uvs) const
{
    for (Vec2& uv : _uvs)
        for (int i = 0; i < 2; ++i) {
            const double c = uv[i];
            // Adding a large number drops the low bits. With snap at 100000 and small c the grid
            // step is 2^-36, about 1.5e-11, so 1e-12 becomes 0. Adding with the sign of c makes c
            // and -c round alike. A compiler mode that reorders floating-point sums would cancel
            // the rounding.
            uv[i] = c >= 0.0 ? (c + snap) - snap : (c - snap) + snap;
        }
}

bool PatchParametrizer::parametrize(const std::vector<int>& _inner, const std::vector<BoundaryUV>& _boundary,
                                    std::vector<Vec2>& _out, bool _mean_value)
{
    Progress::checkpoint();
    const int n = int(_inner.size());
    RowIndex rows;
    for (int i = 0; i < n; ++i)
        rows[_inner[i]] = i;
    RecordIndex records;
    for (int i = 0; i < int(_boundary.size()); ++i)
        records[_boundary[i].halfedge] = i;
    // Weights belong to directed halfedges leaving inner vertices. An edge between two inner
    // vertices thus has two entries, an edge to the boundary one.
    std::set<int> tested;
    std::unordered_map<int, double> weight;
    for (int v : _inner)
        for (auto voh = mesh_.cvoh_iter(VH(v)); voh.is_valid(); ++voh) {
            tested.insert(voh->idx());
            weight[voh->idx()] = 1.0;
        }

    if (_mean_value)
        for (int v : _inner) {
            std::vector<HH> out;
            for (auto voh = mesh_.cvoh_iter(VH(v)); voh.is_valid(); ++voh)
                out.push_back(*voh);
            const int k = int(out.size());
            const Vec3 x = mesh_.point(VH(v));
            std::vector<Vec3> d(k);
            std::vector<double> t(k);
            for (int m = 0; m < k; ++m)
                d[m] = mesh_.point(mesh_.to_vertex_handle(out[m])) - x;
            for (int m = 0; m < k; ++m) {
                const Vec3& a = d[m];
                const Vec3& b = d[(m + 1) % k];
                // This is tan(angle / 2) for the angle between neighbouring spokes, from sin / (1
                // + cos) scaled by both lengths. It relies on the iterator visiting the spokes in
                // order around the vertex.
                t[m] = OpenMesh::cross(a, b).norm() / (a.norm() * b.norm() + OpenMesh::dot(a, b));
            }
            // Combines the angles on both sides of spoke m. With spokes of length 1 at right
            // angles each t is 1 and the weight is 2. The two directions of an edge generally get
            // different weights.
            for (int m = 0; m < k; ++m)
                weight[out[m].idx()] = (t[m] + t[(m + k - 1) % k]) / d[m].norm();
        }

    std::vector<Eigen::Triplet<double>> entries;
    const double largest = std::numeric_limits<double>::max();
    for (int iteration = 0; iteration < 10000; ++iteration) {
        entries.clear();
        entries.reserve(7 * std::size_t(n) + 100);
        Eigen::VectorXd bu = Eigen::VectorXd::Zero(n), bv = Eigen::VectorXd::Zero(n);
        for (int i = 0; i < n; ++i) {
            const int r = rows[_inner[i]];
            if (r != i)
                continue; // listed again later: that position holds the row
            // The row states that the vertex is the weighted mean of its neighbours: the weight
            // sum on the diagonal, -w for inner neighbours, known UVs on the right. With six unit
            // weights and two boundary neighbours at u = 0 and u = 3, the diagonal is 6 and bu is
            // 3.
            double sum = 0.0;
            for (auto voh = mesh_.cvoh_iter(VH(_inner[i])); voh.is_valid(); ++voh) {
                const double w = weight.at(voh->idx());
                // Written as a negation so that NaN, for instance from a zero-length edge, is
                // rejected too.
                if (!(w > 0.0))
                    throw Error(1);
                const auto c = rows.find(mesh_.to_vertex_handle(*voh).idx());
                if (c != rows.end())
                    entries.emplace_back(r, c->second, -w);
                else {
                    const Vec2 b = boundary_uv(voh->idx(), _boundary, records);
                    bu[r] += w * b[0];
                    bv[r] += w * b[1];
                }
                sum += w;
            }
            entries.emplace_back(r, r, sum);
        }

        _out.assign(n, Vec2(0.0, 0.0));
        // With no inner vertex there is nothing to solve or test, and the first pass returns true
        // with an empty _out.
        if (n > 0) {
            SparseMatrix a(n, n);
            a.setFromTriplets(entries.begin(), entries.end());
            a.makeCompressed();
            Eigen::VectorXd xu, xv;
            // LDLT needs a symmetric matrix. Uniform weights start equal in both directions of an
            // edge, and the update below changes both alike; mean-value weights are not symmetric,
            // hence LU.
            if (_mean_value) {
                Eigen::SparseLU<SparseMatrix> solver;
                solve_both(solver, a, bu, bv, xu, xv);
            } else {
                Eigen::SimplicialLDLT<SparseMatrix> solver;
                solve_both(solver, a, bu, bv, xu, xv);
            }
            for (int i = 0; i < n; ++i) {
                const int r = rows[_inner[i]];
                _out[i] = Vec2(xu[r], xv[r]);
            }
        }
        // Snapping comes before the fold test, so the UVs tested are exactly those returned;
        // rounding afterwards could fold a thin triangle unnoticed.
        snap_uvs(_out);

        std::vector<int> face_map;
        FoldTestMesh fold = fold_test_mesh(_inner, rows, _boundary, records, _out, face_map);
        OpenMesh::FPropHandleT<bool> flipped_faces;
        const bool has_flags = fold.get_property_handle(flipped_faces, "flipped");
        const auto fold_face = [&](HH _h) {
            const FH f = mesh_.face_handle(_h);
            const int g = f.is_valid() ? face_map[f.idx()] : -1;
            if (g < 0 || !has_flags)
                throw Error(1);
            return FoldTestMesh::FaceHandle(g);
        };
        bool failed = false;
        // An edge between two inner vertices is visited from both sides and each visit changes
        // both weights, so they go from 1 to 0.25 or 4 in one pass. An edge to the boundary goes
        // to 0.5 or 2.
        for (int h : tested) {
            const HH hh(h);
            const auto fa = fold_face(hh);
            const auto fb = fold_face(mesh_.opposite_halfedge_handle(hh));
            const int o = mesh_.opposite_halfedge_handle(hh).idx();
            const auto wo = weight.find(o);
            double& w = weight.at(h);
            if (fold.property(flipped_faces, fa) || fold.property(flipped_faces, fb)) {
                failed = true;
                // The guards here and below stop a weight before it underflows to 0, which the
                // next assembly would reject, or overflows to infinity.
                if (w / 2.0 > 0.0)
                    w /= 2.0;
                if (wo != weight.end() && wo->second / 2.0 > 0.0)
                    wo->second /= 2.0;
            } else {
                if (w * 2.0 <= largest)
                    w *= 2.0;
                if (wo != weight.end() && wo->second * 2.0 <= largest)
                    wo->second *= 2.0;
            }
        }
        if (!failed) {
            Progress::checkpoint();
            return true;
        }
    }
    Progress::checkpoint();
    return false;
}

} // namespace IGM
