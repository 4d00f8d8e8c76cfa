// Refinement of the quad strips along interior feature curves: the quads beside a curve edge are cut in
// half across the curve, the cut carried through the whole strip on both sides, once per curve density
// level. Every face remembers the sampled quad it lies in (its source) and the parameters of its corners in
// the source's unit square; new vertices are evaluated on the source's sample grid.
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSampling.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Verrix::Export {

namespace {

using PVH = PolyMesh::VertexHandle;
using PHH = PolyMesh::HalfedgeHandle;
using PEH = PolyMesh::EdgeHandle;
using PFH = PolyMesh::FaceHandle;
using Param = OpenMesh::Vec2d;

void fail(Outcome::ErrorIndex _code) { throw Error(int(_code)); }

// Works on a copy of the quad mesh, so impl still holds the unrefined quads while samples are read
// from it. The side arrays are indexed by handle numbers and have to be resized with grow after a
// change that adds elements.
struct Densifier
{
    const QuadMesh::Impl& impl;
    PolyMesh mesh;
    // Kept per halfedge rather than per vertex because a vertex shared by several source quads has
    // different parameters in each of them.
    std::vector<Param> param;  // per halfedge: its end vertex in the face's source square
    std::vector<int> source;   // per face
    std::vector<int> midpoint; // per edge, -1 when none
    std::vector<char> fresh;   // per vertex: made in this pass
    std::vector<std::vector<int>> cuts;

    // The k-th halfedge of a face ends at corner k, so the first gets (0, 0) and the third (1, 1).
    // Every face starts as its own source, and join hands that index on to the pieces.
    explicit Densifier(const QuadMesh::Impl& _impl) : impl(_impl), mesh(*_impl.quad_mesh), cuts(_impl.symmetry_cut_edges_)
    {
        mesh.request_vertex_status();
        source.resize(mesh.n_faces());
        param.resize(mesh.n_halfedges());
        static const Param CORNERS[4] = {Param(0, 0), Param(1, 0), Param(1, 1), Param(0, 1)};
        for (auto f : mesh.faces()) {
            source[std::size_t(f.idx())] = f.idx();
            PHH h = mesh.halfedge_handle(f);
            for (int k = 0; k < 4; ++k, h = mesh.next_halfedge_handle(h))
                param[std::size_t(h.idx())] = CORNERS[k];
        }
    }

    // Existing elements keep their numbers when others are added, so the stored values stay valid
    // and just the new slots are filled. Indexing with a new handle before this call would run
    // past the end.
    void grow()
    {
        param.resize(mesh.n_halfedges());
        source.resize(mesh.n_faces(), -1);
        midpoint.resize(mesh.n_edges(), -1);
        fresh.resize(mesh.n_vertices(), 0);
    }

    PolyMesh::Point evaluate(int _source, const Param& _p) const
    {
        const Vector3T<double> e = impl.evaluate(_source, std::clamp(_p[0], 0.0, 1.0), std::clamp(_p[1], 0.0, 1.0));
        return PolyMesh::Point(e.x, e.y, e.z);
    }

    // Queues both sides of the edge so that the strip is followed in both directions. The vertex
    // stays unconnected until split_edges, which also moves it from this provisional place,
    // halfway along the straight edge, to the sampled surface.
    void mark(PHH _h, std::vector<PHH>& _work)
    {
        _work.push_back(_h);
        _work.push_back(mesh.opposite_halfedge_handle(_h));
        const std::size_t e = std::size_t(mesh.edge_handle(_h).idx());
        if (midpoint[e] >= 0)
            return;
        const PVH v = mesh.add_vertex(0.5 * (mesh.point(mesh.from_vertex_handle(_h)) + mesh.point(mesh.to_vertex_handle(_h))));
        grow();
        midpoint[e] = v.idx();
        fresh[std::size_t(v.idx())] = 1;
    }

    void split_edges()
    {
        // Taken before the loop because split_edge appends one half of each cut edge; those halves
        // must not be visited.
        const std::size_t edges = mesh.n_edges();
        for (std::size_t e = 0; e < edges; ++e) {
            if (midpoint[e] < 0)
                continue;
            const PEH edge = PEH(int(e));
            const PVH m(midpoint[e]);
            // These values must be read before split_edge, which relinks the halfedges and changes
            // their end vertices.
            const PHH h0 = mesh.halfedge_handle(edge, 0), h1 = mesh.halfedge_handle(edge, 1);
            const PVH a = mesh.from_vertex_handle(h0), b = mesh.to_vertex_handle(h0);
            const PFH f0 = mesh.face_handle(h0), f1 = mesh.face_handle(h1);
            const Param p0 = param[std::size_t(h0.idx())], p1 = param[std::size_t(h1.idx())];
            const bool feature = mesh.status(edge).feature();
            mesh.split_edge(edge, m);
            grow();
            // The halfedges that still end at a and b keep their parameters; the new edge takes the old
            // one's curve and symmetry-cut membership.
            for (PHH h : mesh.voh_range(m)) {
                if (mesh.to_vertex_handle(h) == b && mesh.face_handle(h) == f0)
                    param[std::size_t(h.idx())] = p0;
                if (mesh.to_vertex_handle(h) == a && mesh.face_handle(h) == f1)
                    param[std::size_t(h.idx())] = p1;
                const PEH part = mesh.edge_handle(h);
                // The half that kept the number e already has its feature flag and its place in
                // the cut lists; the appended half needs both.
                if (std::size_t(part.idx()) >= edges) {
                    mesh.status(part).set_feature(feature);
                    for (auto& list : cuts)
                        if (std::find(list.begin(), list.end(), int(e)) != list.end())
                            list.push_back(part.idx());
                }
                midpoint[std::size_t(part.idx())] = -1;
            }
            PHH last;
            // Runs after the loop above because it averages the parameters at both ends: between
            // (0, 0) and (1, 0) the new vertex gets (0.5, 0). Each adjoining face gets the value
            // in its own source square, but the position is evaluated from one of them.
            for (auto it = mesh.vih_cwiter(m); it.is_valid(); ++it) {
                const PHH h = *it;
                if (!mesh.face_handle(h).is_valid())
                    continue;
                param[std::size_t(h.idx())] =
                    0.5 * (param[std::size_t(mesh.prev_halfedge_handle(h).idx())] + param[std::size_t(mesh.next_halfedge_handle(h).idx())]);
                last = h;
            }
            if (last.is_valid())
                mesh.set_point(m, evaluate(source[std::size_t(mesh.face_handle(last).idx())], param[std::size_t(last.idx())]));
        }
    }

    // Joins the face's corners ending `_from` and starting after `_to` by a new edge; the new face takes the
    // source of the old one.
    PHH join(PHH _from, PHH _to)
    {
        // Read before insert_edge, which moves the corners on one side to a new face whose source
        // is not set yet.
        const int src = source[std::size_t(mesh.face_handle(_from).idx())];
        const Param pf = param[std::size_t(_from.idx())], pt = param[std::size_t(_to.idx())];
        const PHH g = mesh.insert_edge(_from, mesh.next_halfedge_handle(_to));
        grow();
        // The new halfedge g runs from the end of _from to the end of _to, so it takes the
        // parameter of the latter and its opposite that of the former.
        param[std::size_t(g.idx())] = pt;
        param[std::size_t(mesh.opposite_halfedge_handle(g).idx())] = pf;
        source[std::size_t(mesh.face_handle(g).idx())] = src;
        source[std::size_t(mesh.face_handle(mesh.opposite_halfedge_handle(g)).idx())] = src;
        return g;
    }

    // Restores the quads that pass relies on. A strip crosses a quad through opposite edges, so a
    // face has no, two or four midpoints and thus 4, 6 or 8 corners; marked lists the midpoints in
    // order around the face.
    void split_faces()
    {
        const std::size_t faces = mesh.n_faces();
        for (std::size_t i = 0; i < faces; ++i) {
            const PFH f = PFH(int(i));
            std::vector<PHH> marked;
            int count = 0;
            for (PHH h : mesh.fh_range(f)) {
                ++count;
                if (fresh[std::size_t(mesh.to_vertex_handle(h).idx())])
                    marked.push_back(h);
            }
            if (count == 4)
                continue;
            // With corners a, m, b, c, n, d and midpoints m and n, the edge m-n leaves the quads
            // m, b, c, n and n, d, a, m.
            if (count == 6 && marked.size() == 2) {
                join(marked[0], marked[1]);
                continue;
            }
            if (count != 8 || marked.size() != 4)
                fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
            const int src = source[i];
            // Two cuts cross in this quad. In a whole source square the midpoints (0.5, 0), (1,
            // 0.5), (0.5, 1) and (0, 0.5) average to (0.5, 0.5).
            Param centre(0, 0);
            for (PHH h : marked)
                centre += 0.25 * param[std::size_t(h.idx())];
            const PVH c = mesh.add_vertex(evaluate(src, centre));
            grow();
            fresh[std::size_t(c.idx())] = 1;
            // Across from the first to the third marked vertex, the centre on that edge, then the centre to
            // the second and the fourth.
            const PHH g = join(marked[0], marked[2]);
            mesh.split_edge(mesh.edge_handle(g), c);
            grow();
            for (PHH h : mesh.vih_range(c))
                if (mesh.face_handle(h).is_valid())
                    param[std::size_t(h.idx())] = centre;
            for (PHH h : mesh.voh_range(c)) {
                if (mesh.to_vertex_handle(h) == mesh.to_vertex_handle(marked[0]))
                    param[std::size_t(h.idx())] = param[std::size_t(marked[0].idx())];
                if (mesh.to_vertex_handle(h) == mesh.to_vertex_handle(marked[2]))
                    param[std::size_t(h.idx())] = param[std::size_t(marked[2].idx())];
            }
            // The first join left these two midpoints in different halves, each a hexagon with c
            // among its corners. Joining the halfedge that enters c to the midpoint makes two
            // quads of each half.
            for (PHH m : {marked[1], marked[3]}) {
                PHH in;
                for (PHH h : mesh.fh_range(mesh.face_handle(m)))
                    if (mesh.to_vertex_handle(h) == c)
                        in = h;
                if (!in.is_valid())
                    fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
                join(in, m);
            }
        }
    }

    // Needs a mesh of quads, since the opposite edge is found by two steps of next. Feature flags
    // survive the splits, so a later pass cuts the quads beside the curve again: with the curve at
    // 0, the rows at 0 and 1 become 0, 0.5, 1 and then 0, 0.25, 0.5, 1.
    void pass()
    {
        grow();
        // Vertices made by an earlier pass are ordinary corners now; a leftover flag would make
        // split_faces count them as midpoints.
        std::fill(fresh.begin(), fresh.end(), 0);
        std::fill(midpoint.begin(), midpoint.end(), -1);
        std::vector<PHH> work;
        for (auto e : mesh.edges()) {
            if (!mesh.status(e).feature() || mesh.is_boundary(e))
                continue;
            // The quad edges before and after h meet the curve at its two ends; halving them lets
            // split_faces lay a new edge alongside the curve.
            for (int k = 0; k < 2; ++k) {
                const PHH h = mesh.halfedge_handle(e, k);
                mark(mesh.prev_halfedge_handle(h), work);
                mark(mesh.next_halfedge_handle(h), work);
            }
        }
        // Carries the cut from each queued edge to the opposite one. It stops at the boundary or
        // at an edge that already has a midpoint, so strips that close on themselves also come to
        // an end.
        while (!work.empty()) {
            const PHH j = work.back();
            work.pop_back();
            if (!mesh.face_handle(j).is_valid())
                continue;
            const PHH l = mesh.next_halfedge_handle(mesh.next_halfedge_handle(j));
            if (midpoint[std::size_t(mesh.edge_handle(l).idx())] < 0)
                mark(l, work);
        }
        split_edges();
        split_faces();
        Progress::tick("Verrix::Export::QuadMesh::Impl::densify_curves");
    }
};

} // namespace

// The members are assigned after the passes and the face check, so a throw before that leaves the
// old mesh and its records in place. With level 0 no pass runs and each face describes its own
// whole quad.
void QuadMesh::Impl::densify_curves()
{
    Progress::tick("Verrix::Export::QuadMesh::Impl::densify_curves");
    check_extracted();
    std::vector<QuadMesh::QuadPointMapT<double>> origins;
    // Fetched while quad_mesh still holds the unrefined quads, because the lookup later goes by 4
    // * source + corner.
    quad_corner_progenitors(origins);
    Densifier d(*this);
    for (int level = 0; level < curve_density_level; ++level)
        d.pass();
    std::vector<DenseFace> faces(d.mesh.n_faces());
    for (auto f : d.mesh.faces()) {
        DenseFace& r = faces[std::size_t(f.idx())];
        r.source = d.source[std::size_t(f.idx())];
        PHH h = d.mesh.halfedge_handle(f);
        for (int k = 0; k < 4; ++k, h = d.mesh.next_halfedge_handle(h)) {
            r.u[k] = d.param[std::size_t(h.idx())][0];
            r.v[k] = d.param[std::size_t(h.idx())][1];
        }
        if (d.mesh.valence(f) != 4 || r.source < 0)
            fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    }
    d.mesh.release_vertex_status();
    *quad_mesh = std::move(d.mesh);
    symmetry_cut_edges_ = std::move(d.cuts);
    dense_faces = std::move(faces);
    source_origins = std::move(origins);
}

// Expects _out to hold 4 * dense_faces.size() records already. An entry keeps what the caller put
// there when the source has no usable sample grid or no candidate face is found.
template <typename T> void QuadMesh::Impl::dense_corner_origins(std::vector<QuadMesh::QuadPointMapT<T>>& _out) const
{
    const WorkMesh& work = work_mesh();
    auto from_double = [](const QuadMesh::QuadPointMapT<double>& _r) {
        return QuadMesh::QuadPointMapT<T>(_r.triangle_index(), T(_r.u()), T(_r.v()));
    };
    std::vector<int> indices;
    quad_indices(indices);
    for (std::size_t q = 0; q < dense_faces.size(); ++q) {
        const DenseFace& d = dense_faces[q];
        for (int k = 0; k < 4; ++k) {
            // Exact comparison works because parameters arise from 0 and 1 by averaging, which
            // leaves the original corners untouched and puts new vertices strictly between in at
            // least one direction.
            const double u = d.u[k], v = d.v[k];
            // A corner of the source quad: that corner's origin.
            const int corner = u == 0.0 && v == 0.0 ? 0 : u == 1.0 && v == 0.0 ? 1 : u == 1.0 && v == 1.0 ? 2 : u == 0.0 && v == 1.0 ? 3 : -1;
            if (corner >= 0) {
                _out[4 * q + std::size_t(k)] = from_double(source_origins[4 * std::size_t(d.source) + std::size_t(corner)]);
                continue;
            }
            const auto& p = quad_mesh->point(OpenMesh::VertexHandle(indices[4 * q + std::size_t(k)]));
            const TriMesh::Point P(p[0], p[1], p[2]);
            if (sample_grid_handle < 0)
                continue;
            const SampleGrid& g = sample_grid(*this, d.source);
            if (g.n < 2 || g.locations.size() != std::size_t(g.n * g.n))
                continue;
            // Seed faces from the grid points around the parameter and their neighbours (a grid point on a
            // feature curve names no face, and a new corner on a curve has only such points on its side);
            // the nearest point on the input triangles of the seeds and of the faces around their corners.
            const double x = u * (g.n - 1), y = v * (g.n - 1);
            std::vector<int> seeds;
            // With n = 5, u = 0.5 and v = 0, columns 1 to 3 and rows -1 to 1 are tried; the range
            // test drops row -1, which leaves six grid points.
            for (int c = int(std::floor(x)) - 1; c <= int(std::ceil(x)) + 1; ++c)
                for (int r = int(std::floor(y)) - 1; r <= int(std::ceil(y)) + 1; ++r)
                    if (c >= 0 && r >= 0 && c < g.n && r < g.n) {
                        const int face = location_face(work, g.locations[std::size_t(c + r * g.n)]);
                        if (face >= 0)
                            seeds.push_back(face);
                    }
            const TriMesh& m = work.mesh;
            std::vector<int> faces = seeds;
            for (int f : seeds)
                for (auto fv : m.fv_range(TriMesh::FaceHandle(f)))
                    for (auto vf : m.vf_range(fv))
                        faces.push_back(vf.idx());
            // Neighbouring seeds share faces, and each needs measuring just once. The sorted order
            // also settles ties: the strict comparison below keeps the lowest face number.
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
            double best = std::numeric_limits<double>::infinity();
            for (int face : faces) {
                const QuadMesh::QuadPointMapT<double> r = surface_record<double>(work, face, P);
                // The record's point, clamped into its triangle, and its distance to P.
                TriMesh::Point c[3];
                // The weights refer to the corner order of the imported triangle, so its stored
                // corners are used; without a usable triangle number the mesh face supplies them
                // in halfedge order.
                const std::size_t first = 3 * std::size_t(r.triangle_index());
                if (r.triangle_index() >= 0 && first + 2 < work.imported_triangles.size()) {
                    for (std::size_t j = 0; j < 3; ++j)
                        c[j] = m.point(TriMesh::VertexHandle(work.imported_triangles[first + j]));
                } else {
                    auto h = m.halfedge_handle(TriMesh::FaceHandle(face));
                    for (int j = 0; j < 3; ++j, h = m.next_halfedge_handle(h))
                        c[j] = m.point(m.to_vertex_handle(h));
                }
                double a = std::max(0.0, r.u()), b = std::max(0.0, r.v());
                // Negative weights are 0 by now. A sum above 1 is scaled back to 1: 0.9 and 0.6
                // become 0.6 and 0.4.
                if (a + b > 1.0) {
                    a /= a + b;
                    b = 1.0 - a;
                }
                const double distance = (c[0] + a * (c[1] - c[0]) + b * (c[2] - c[0]) - P).norm();
                if (distance < best) {
                    best = distance;
                    // Stores the clamped weights, so the record names the very point whose
                    // distance was measured.
                    _out[4 * q + std::size_t(k)] = QuadMesh::QuadPointMapT<T>(r.triangle_index(), T(a), T(b));
                }
            }
        }
    }
}

template void QuadMesh::Impl::dense_corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>&) const;
template void QuadMesh::Impl::dense_corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>&) const;

} // namespace Verrix::Export
