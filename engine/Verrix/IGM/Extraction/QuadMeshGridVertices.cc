// The grid vertices of a simple extraction: five generators, each testing a different kind of place with
// exact predicates, so that every point is found exactly once: strictly inside a triangle, strictly inside
// an edge, at a mesh vertex, and on free boundaries where an integer iso-line crosses a boundary edge or
// passes through a boundary vertex.
#include "Verrix/IGM/Extraction/QuadMeshSimpleExtractorImpl.hh"
#include "Verrix/Progress/Context.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>

namespace IGM::QuadMesh {

namespace {

// Leaves the ports empty; each generator fills them with its own make_*_ports call before storing
// the vertex. `_halfedge` depends on the kind: the face's first halfedge, the edge's halfedge that
// has a face, or the halfedge ending at the mesh vertex. The port linking relies on that choice.
GridVertex make_grid_vertex(int _kind, int _halfedge, const Vec2& _p, const Vec3& _position)
{
    GridVertex g;
    g.kind = _kind;
    g.halfedge = _halfedge;
    g.u = _p[0];
    g.v = _p[1];
    g.position = _position;
    return g;
}

} // namespace

// The two index tables must be filled first, because the edge, vertex and boundary generators look
// up their halfedges in them. The boundary edge generator must also run after the edge generator,
// which resets `edge_valid`.
void SimpleExtractor::Impl::generate_grid_vertices()
{
    Progress::checkpoint();
    grid_vertices.clear();
    grid_vertices.reserve(32000);
    Progress::checkpoint();

    // One halfedge ending at each vertex, or -1 for an isolated vertex. OpenMesh keeps the
    // outgoing halfedge of a boundary vertex on the boundary, so its opposite is the one with a
    // face and with parameters.
    incoming.assign(mesh->n_vertices(), -1);
    for (VH v : mesh->vertices()) {
        const HH h = mesh->halfedge_handle(v);
        if (h.is_valid())
            incoming[std::size_t(v.idx())] = mesh->opposite_halfedge_handle(h).idx();
    }
    // For each edge a halfedge that has a face, halfedge 0 being preferred, or -1 if neither side
    // has one. The edge generators read their chart coordinates through it.
    interior.assign(mesh->n_edges(), -1);
    for (EH e : mesh->edges()) {
        const HH h0 = mesh->halfedge_handle(e, 0), h1 = mesh->halfedge_handle(e, 1);
        interior[std::size_t(e.idx())] = has_face(h0) ? h0.idx() : has_face(h1) ? h1.idx() : -1;
    }

    // The map points of the grid vertices are evaluated together at the end. A failure of the generators
    // comes after every evaluation asked for before it, so a failing evaluation among those goes first.
    pending_points.clear();
    try {
        add_face_grid_vertices();
        add_edge_grid_vertices();
        add_vertex_grid_vertices();
        add_boundary_edge_crossings();
        add_boundary_vertex_crossings();
    } catch (...) {
        evaluate_pending_points();
        throw;
    }
    evaluate_pending_points();
    Progress::checkpoint();
}

// `_grid_vertex` is the index the vertex is about to get, so the call must come before its
// push_back with nothing stored in between. `_u` and `_v` are coordinates in the chart of `_f`.
void SimpleExtractor::Impl::ask_map_point(int _grid_vertex, FH _f, double _u, double _v)
{
    pending_points.push_back(PendingPoint {_grid_vertex, _f.idx(), _u, _v});
}

void SimpleExtractor::Impl::evaluate_pending_points()
{
    // Evaluations are independent reads of the map: in parallel, each into its own grid vertex. The
    // failure reported is the one of the earliest evaluation asked for, as in an evaluation one by one.
    std::mutex mutex;
    // Larger than any index, so the first failure caught is always recorded.
    std::size_t first = SIZE_MAX;
    std::exception_ptr error;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pending_points.size(), 32),
                      [&](const tbb::blocked_range<std::size_t>& _range) {
                          for (std::size_t i = _range.begin(); i != _range.end(); ++i) {
                              const PendingPoint& p = pending_points[i];
                              try {
                                  const Vec3 x = map->map_point(FH(p.face), p.u, p.v);
                                  // (A generator that failed after asking made no grid vertex.)
                                  if (std::size_t(p.grid_vertex) < grid_vertices.size())
                                      grid_vertices[std::size_t(p.grid_vertex)].position = x;
                              } catch (...) {
                                  // The lock covers only `first` and `error`. The positions need
                                  // none, since each request was made for a different grid vertex
                                  // index.
                                  const std::lock_guard<std::mutex> lock(mutex);
                                  if (i < first) {
                                      first = i;
                                      error = std::current_exception();
                                  }
                                  // The rest of this range has larger indices and cannot hold an
                                  // earlier failure. The exception stays inside the body because
                                  // an escaping one would cancel the loop, and a range with
                                  // smaller indices might then never run.
                                  break;
                              }
                          }
                      });
    // Cleared before the rethrow, so no request survives a failure.
    pending_points.clear();
    if (error)
        std::rethrow_exception(error);
}

// Tests each integer point of the triangle's bounding box. For (0.5, 0.5), (3.2, 0.5), (0.5, 2.4)
// the box gives u = 1 to 3 and v = 1 to 2, six candidates, of which (1, 1), (1, 2) and (2, 1) are
// strictly inside.
void SimpleExtractor::Impl::add_face_grid_vertices()
{
    face_valid.assign(mesh->n_faces(), false);
    face_lists.assign(mesh->n_faces(), {});
    for (FH f : mesh->faces()) {
        if (skipped(*mesh, f))
            continue;
        const HH h0 = mesh->halfedge_handle(f), h1 = mesh->next_halfedge_handle(h0), h2 = mesh->next_halfedge_handle(h1);
        const Vec2 T[3] = {uv(h0), uv(h1), uv(h2)};
        // Triangles that are degenerate or turned the other way in the chart get no points and
        // keep `face_valid` false, which makes find_path stop with INVALID when a step enters
        // them.
        if (orientation(T[0], T[1], T[2]) != 1)
            continue;
        face_valid[std::size_t(f.idx())] = true;
        const double umin = std::min({T[0][0], T[1][0], T[2][0]}), umax = std::max({T[0][0], T[1][0], T[2][0]});
        const double vmin = std::min({T[0][1], T[1][1], T[2][1]}), vmax = std::max({T[0][1], T[1][1], T[2][1]});
        for (double u = std::ceil(umin); u <= std::floor(umax); u += 1.0)
            for (double v = std::ceil(vmin); v <= std::floor(vmax); v += 1.0) {
                const Vec2 p(u, v);
                if (!strictly_inside(p, T[0], T[1], T[2]))
                    continue;
                // The zero position is a placeholder that evaluate_pending_points overwrites.
                GridVertex g = make_grid_vertex(ON_FACE, h0.idx(), p, Vec3(0.0, 0.0, 0.0));
                ask_map_point(int(grid_vertices.size()), f, u, v);
                make_face_ports(g);
                face_lists[std::size_t(f.idx())].push_back(int(grid_vertices.size()));
                grid_vertices.push_back(std::move(g));
            }
    }
    // The lookup of a step's end depends on this order.
    for (auto& list : face_lists)
        std::sort(list.begin(), list.end(), [this](int _a, int _b) {
            // By u, then by v: the same comparison as the binary search in find_target, so the two
            // must change together.
            const GridVertex &a = grid_vertices[std::size_t(_a)], &b = grid_vertices[std::size_t(_b)];
            return a.u < b.u || (a.u == b.u && a.v < b.v);
        });
}

// Handles integer points between the ends of an edge, in the chart of the halfedge from
// `interior`. It also marks the edges that find_path may cross: those not skipped, with a face and
// with two different end points in the chart.
void SimpleExtractor::Impl::add_edge_grid_vertices()
{
    edge_valid.assign(mesh->n_edges(), false);
    edge_lists.assign(mesh->n_edges(), {});
    for (EH e : mesh->edges()) {
        if (skipped(*mesh, e))
            continue;
        const int d = interior[std::size_t(e.idx())];
        if (d < 0)
            continue;
        const HH dh(d);
        // uv (h) belongs to the vertex `h` points to, so A is the end of the halfedge and B, read
        // from the previous one, its start.
        const Vec2 A = uv(dh), B = uv(mesh->prev_halfedge_handle(dh));
        if (A == B)
            continue;
        edge_valid[std::size_t(e.idx())] = true;
        const double umin = std::min(A[0], B[0]), umax = std::max(A[0], B[0]);
        const double vmin = std::min(A[1], B[1]), vmax = std::max(A[1], B[1]);
        // One candidate per integer strictly between the ends along the longer axis.
        const int along = umax - umin >= vmax - vmin ? 0 : 1, across = 1 - along;
        const double lo = along == 0 ? umin : vmin, hi = along == 0 ? umax : vmax;
        const double clo = across == 0 ? umin : vmin, chi = across == 0 ? umax : vmax;
        // Starts at the first integer above `lo` even when `lo` is an integer itself: from 2 to 5
        // it visits 3 and 4. Integer end points are thereby left to the vertex generator.
        for (double x = std::floor(lo) + 1.0; x < hi; x += 1.0) {
            // The divisor cannot be zero, as A and B differ and this is the longer axis. The
            // rounded value only proposes a candidate; on_segment decides. From (0, 0) to (4, 2),
            // x = 2 proposes (2, 1), which is kept, while x = 1 gives 0.5 and no integer point.
            const double y_exact = A[across] + (B[across] - A[across]) * (x - A[along]) / (B[along] - A[along]);
            const double y = round_half_away(y_exact);
            if (y < std::ceil(clo) || y > std::floor(chi))
                continue;
            Vec2 p;
            p[along] = x;
            p[across] = y;
            if (!on_segment(p, A, B))
                continue;
            GridVertex g = make_grid_vertex(ON_EDGE, d, p, Vec3(0.0, 0.0, 0.0));
            ask_map_point(int(grid_vertices.size()), mesh->face_handle(dh), p[0], p[1]);
            make_edge_ports(g);
            edge_lists[std::size_t(e.idx())].push_back(int(grid_vertices.size()));
            grid_vertices.push_back(std::move(g));
        }
    }
}

// Makes at most one grid vertex per mesh vertex, using the coordinates of a single incident chart.
// next_boundary_grid_vertex throws if it ever finds more than one.
void SimpleExtractor::Impl::add_vertex_grid_vertices()
{
    vertex_lists.assign(mesh->n_vertices(), {});
    for (VH w : mesh->vertices()) {
        if (skipped(*mesh, w))
            continue;
        const int c = incoming[std::size_t(w.idx())];
        if (c < 0 || !has_face(HH(c)))
            continue;
        const Vec2 p = uv(HH(c));
        if (!integral(p[0]) || !integral(p[1]))
            continue;
        GridVertex g = make_grid_vertex(ON_VERTEX, c, p, Vec3(0.0, 0.0, 0.0));
        ask_map_point(int(grid_vertices.size()), mesh->face_handle(HH(c)), p[0], p[1]);
        make_vertex_ports(g);
        vertex_lists[std::size_t(w.idx())].push_back(int(grid_vertices.size()));
        grid_vertices.push_back(std::move(g));
    }
}

// Finds where the lines u = integer (k = 0) and v = integer (k = 1) cross a boundary edge between
// its ends. The vertices are of kind ON_EDGE but go to `crossing_lists`, so find_edge_target does
// not see them.
void SimpleExtractor::Impl::add_boundary_edge_crossings()
{
    crossing_lists.assign(mesh->n_edges(), {});
    for (EH e : mesh->edges()) {
        if (skipped(*mesh, e) || !is_boundary_edge(e))
            continue;
        const int ei = interior[std::size_t(e.idx())];
        if (ei < 0)
            continue;
        const HH eh(ei);
        const Vec2 A = uv(eh), B = uv(mesh->prev_halfedge_handle(eh));
        const Vec3 PA = mesh->point(mesh->to_vertex_handle(eh)), PB = mesh->point(mesh->from_vertex_handle(eh));
        if (A == B) {
            edge_valid[std::size_t(e.idx())] = false;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            const double lo = std::min(A[k], B[k]), hi = std::max(A[k], B[k]);
            // An edge that is constant in coordinate k gives no pass here, so the division by hi -
            // lo is never by zero.
            for (double t = std::floor(lo) + 1.0; t < hi; t += 1.0) {
                // The fraction is measured from the smaller end and then turned to run from A to
                // B. With A[k] = 3.5, B[k] = 1 and t = 2 it is 0.4, turned to 0.6, and 3.5 - 0.6 *
                // 2.5 is 2 again.
                double s = (t - lo) / (hi - lo);
                if (A[k] > B[k])
                    s = 1.0 - s;
                Vec2 P = A + s * (B - A);
                // Removes the rounding error of the interpolation: find_boundary_target compares
                // this coordinate with ==.
                P[k] = t;
                // An integer point on the edge is the edge generator's.
                if (on_segment(Vec2(round_half_away(P[0]), round_half_away(P[1])), A, B))
                    continue;
                // A boundary edge is straight in 3D, so the same fraction gives the position and
                // no map evaluation is asked for.
                GridVertex g = make_grid_vertex(ON_EDGE, ei, P, (1.0 - s) * PA + s * PB);
                make_crossing_ports(g);
                crossing_lists[std::size_t(e.idx())].push_back(int(grid_vertices.size()));
                grid_vertices.push_back(std::move(g));
            }
        }
    }
}

void SimpleExtractor::Impl::add_boundary_vertex_crossings()
{
    boundary_vertex_lists.assign(mesh->n_vertices(), {});
    for (VH w : mesh->vertices()) {
        if (skipped(*mesh, w) || !is_boundary_vertex(w))
            continue;
        const int c = incoming[std::size_t(w.idx())];
        if (c < 0 || !has_face(HH(c)))
            continue;
        const HH ch(c);
        // p and F are the vertex and the far end of one boundary edge, q and G those of the other
        // boundary edge. Each pair is in the chart of its own face, so p and q may differ.
        const Vec2 p = uv(ch), F = uv(mesh->prev_halfedge_handle(ch));
        const HH b = mesh->opposite_halfedge_handle(ch); // outgoing boundary halfedge
        const HH o = mesh->opposite_halfedge_handle(mesh->prev_halfedge_handle(b));
        if (!has_face(o))
            continue;
        const Vec2 q = uv(mesh->prev_halfedge_handle(o)), G = uv(o);
        // Two integral coordinates are the vertex generator's case, and with none no iso-line
        // passes through. Only exactly one goes on.
        if (integral(p[0]) == integral(p[1]))
            continue;
        // Inside a boundary run along its iso-line: every integral coordinate kept by both boundary edges.
        bool inside_run = true;
        // With p = q = (2, 0.5), F = (2, 1.7) and G = (2, -1) the boundary follows u = 2 on both
        // sides and no vertex is made. With G = (2.8, -1) the run ends here and one is made.
        if (integral(p[0]) && p[0] != F[0])
            inside_run = false;
        if (integral(p[1]) && p[1] != F[1])
            inside_run = false;
        if (integral(q[0]) && q[0] != G[0])
            inside_run = false;
        if (integral(q[1]) && q[1] != G[1])
            inside_run = false;
        if (inside_run)
            continue;
        GridVertex g = make_grid_vertex(ON_VERTEX, c, p, mesh->point(w));
        make_boundary_vertex_ports(g);
        boundary_vertex_lists[std::size_t(w.idx())].push_back(int(grid_vertices.size()));
        grid_vertices.push_back(std::move(g));
    }
}

} // namespace IGM::QuadMesh
