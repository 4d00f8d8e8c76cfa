/*
 * Turns the input mesh into level 0 of the hierarchy and later writes the constraints there.
 * Normalisation comes first, and its scale and offset are kept so that constraint positions can be
 * mapped the same way. The set-up then measures, subdivides, connects, marks creases and computes
 * normals and areas before it moves the arrays away, so the constraint step reads the mesh from
 * the hierarchy. Half-edge h belongs to face h / 3 and starts at corner h % 3; an opposite of -1
 * means that no partner is across it.
 */
#include "Velund/solver.hh"

#include "Velund/connectivity.hh"
#include "Velund/field_math.hh"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velcore {

namespace {

constexpr double tiny = 2.938735877055719e-39; // 2^-128

// Has to run before the first lookup of a vertex through a face, since the later steps index
// columns without a range check of their own.
void check_vertex_references(const Eigen::MatrixXi& faces, Eigen::Index vertex_count)
{
    for (Eigen::Index i = 0; i < faces.size(); ++i)
        if (faces.data()[i] < 0 || faces.data()[i] >= vertex_count)
            throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
}

// The result is not normalised: its length is twice the triangle's area, and zero for a triangle
// without area. Callers divide by the length themselves and choose what a zero length gives.
Eigen::Vector3d unit_face_normal(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::Index f)
{
    const Eigen::Vector3d a = V.col(F(0, f)), b = V.col(F(1, f)), c = V.col(F(2, f));
    return (b - a).cross(c - a);
}

} // namespace

void build_half_edges(Solver& solver)
{
    build_triangle_connectivity(solver.vertices, solver.faces, solver.vertex_halfedge, solver.opposite_halfedge,
                                solver.boundary, solver.non_manifold);
}

void Solver::normalize_to_unit_box()
{
    if (vertices.cols() == 0)
        throw std::runtime_error("Mesh has no vertices!");
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = Eigen::Vector3d::Constant(-1e30);
    for (Eigen::Index i = 0; i < vertices.cols(); ++i) {
        lo = lo.cwiseMin(vertices.col(i));
        hi = hi.cwiseMax(vertices.col(i));
    }
    const double half = (hi - lo).maxCoeff() / 2;
    // A zero (or non-finite) extent would divide by zero below.
    if (!(half > 0) || !std::isfinite(half))
        throw std::runtime_error("Mesh has a bounding box of zero extent!");
    // A box from (0, 0, 0) to (4, 2, 0) has half = 2 and centre (2, 1, 0), so the corner (4, 2, 0)
    // lands on (1, 0.5, 0). One divisor for all axes keeps the proportions.
    const Eigen::Vector3d centre = (lo + hi) / 2;
    for (Eigen::Index i = 0; i < vertices.cols(); ++i)
        vertices.col(i) = (vertices.col(i) - centre) / half;
    normalize_scale = half;
    normalize_offset = centre;
}

// The order of the steps is fixed by what each one reads: sharp marks need the half-edges, normals
// need the sharp marks, and the inverse frames need the face normals.
void Solver::initialize_for_face_count(int target_faces)
{
    if (faces.cols() == 0)
        throw std::runtime_error("Mesh has no faces!");
    check_vertex_references(faces, vertices.cols());
    measure_mesh();
    // Written as a negated comparison so that a NaN area is rejected too.
    if (!(surface_area > 0))
        throw std::runtime_error("Mesh has no surface area!");
    vertex_density.setOnes(vertices.cols());
    const double n = target_faces > 0 ? target_faces : static_cast<double>(vertices.cols());
    // The side of a square holding an equal share of the surface: an area of 4 over 100 faces
    // gives 0.2.
    scale = std::sqrt(surface_area / n);
    const double limit = std::min(2 * average_edge_length, 0.5 * scale);
    // With an average edge of 0.15 and a scale of 0.2 the limit is min(0.3, 0.1) = 0.1. No edge is
    // longer than the limit when it reaches the longest edge, and a limit tiny beside that edge
    // would ask for a huge number of splits, so both cases skip the subdivision.
    if (limit > 1e-6 * max_edge_length && limit < max_edge_length) {
        build_half_edges(*this);
        subdivide_long_edges(faces, vertices, vertex_density, vertex_halfedge, opposite_halfedge, boundary,
                             non_manifold, limit);
    }
    // Runs with or without a subdivision, so that all later steps see half-edges that match the
    // final faces.
    build_half_edges(*this);
    build_uniform_adjacency(faces, vertex_halfedge, opposite_halfedge, non_manifold, adjacency);
    // Each pass lets a vertex take the smallest density among itself and its neighbours. Writing
    // to a copy means a value travels one link per pass, so a low density reaches at most five
    // links out.
    for (int pass = 0; pass < 5; ++pass) {
        Eigen::VectorXd next = vertex_density;
        for (Eigen::Index i = 0; i < next.size(); ++i)
            for (const Link& link : adjacency[i])
                next[i] = std::min(next[i], vertex_density[link.id]);
        vertex_density.swap(next);
    }
    mark_sharp_halfedges();
    compute_normals();
    compute_vertex_areas();
    if (adaptive_scale)
        compute_face_inverse_frames();

    // From here the mesh lives in the hierarchy. The moved members are then resized to a definite
    // empty state, while face_normals stays in the solver for the slope estimate. The hierarchy is
    // initialised last because level 0 has to be filled by then.
    hierarchy.areas[0] = std::move(vertex_area);
    hierarchy.neighbours[0] = std::move(adjacency);
    hierarchy.normals[0] = std::move(normals);
    hierarchy.positions[0] = std::move(vertices);
    hierarchy.opposite_half_edge = std::move(opposite_halfedge);
    hierarchy.triangles = std::move(faces);
    vertex_area.resize(0);
    adjacency.clear();
    normals.resize(3, 0);
    vertices.resize(3, 0);
    opposite_halfedge.resize(0);
    faces.resize(3, 0);
    hierarchy.initialize(scale, adaptive_scale);
}

// Goes triangle by triangle, so an edge shared by two triangles enters the average twice and a
// boundary edge once.
void Solver::measure_mesh()
{
    surface_area = average_edge_length = max_edge_length = 0;
    double sum = 0;
    for (Eigen::Index f = 0; f < faces.cols(); ++f) {
        const Eigen::Vector3d a = vertices.col(faces(0, f)), b = vertices.col(faces(1, f)),
                              c = vertices.col(faces(2, f));
        surface_area += (b - a).cross(c - a).norm() / 2;
        for (const double len : {(b - a).norm(), (c - b).norm(), (a - c).norm()}) {
            sum += len;
            max_edge_length = std::max(max_edge_length, len);
        }
    }
    average_edge_length = faces.cols() > 0 ? sum / (3.0 * static_cast<double>(faces.cols())) : 0.0;
}

// The two options work independently: boundary half-edges are marked only by preserve_boundary,
// and preserve_sharp looks only at edges with a face on both sides.
void Solver::mark_sharp_halfedges()
{
    const Eigen::Index nF = faces.cols();
    sharp_halfedges.assign(static_cast<size_t>(3 * nF), 0);
    if (preserve_boundary)
        for (Eigen::Index h = 0; h < 3 * nF; ++h)
            if (opposite_halfedge[h] == -1)
                sharp_halfedges[h] = 1;
    if (!preserve_sharp)
        return;
    Eigen::MatrixXd fn(3, nF);
    for (Eigen::Index f = 0; f < nF; ++f) {
        Eigen::Vector3d n = unit_face_normal(vertices, faces, f);
        const double len = n.norm();
        // A face without area keeps a zero vector; its dot product with any neighbour is 0, below
        // the threshold, so its inner edges count as sharp.
        fn.col(f) = len > 0 ? Eigen::Vector3d(n / len) : n;
    }
    // The angle is about 60 degrees, so the threshold is about 0.5: faces meeting at a right angle
    // have a dot product of 0 and are marked, coplanar ones have 1 and are not.
    const double threshold = std::cos(1.0471975513333334);
    for (Eigen::Index e = 0; e < 3 * nF; ++e) {
        const int o = opposite_halfedge[e];
        if (o != -1 && fn.col(e / 3).dot(fn.col(o / 3)) < threshold)
            sharp_halfedges[e] = 1;
    }
}

// A vertex normal is the sum of the surrounding face normals, each weighted by the face's angle at
// the vertex. Faces without area, and vertices that are non-manifold or have no half-edge, get (1,
// 0, 0) so that the result still has unit length.
void Solver::compute_normals()
{
    const Eigen::Index nF = faces.cols(), nV = vertices.cols();
    face_normals.resize(3, nF);
    for (Eigen::Index f = 0; f < nF; ++f) {
        const Eigen::Vector3d n = unit_face_normal(vertices, faces, f);
        const double len = n.norm();
        face_normals.col(f) = len < tiny ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(n / len);
    }
    auto sharp = [&](int h) { return sharp_halfedges[h] != 0; };
    normals.resize(3, nV);
    for (Eigen::Index i = 0; i < nV; ++i) {
        const int g = vertex_halfedge[i];
        if (non_manifold[i] || g == -1) {
            normals.col(i) = Eigen::Vector3d(1, 0, 0);
            continue;
        }
        // Find a sharp half-edge turning from g; the sector of faces summed is the one that follows it,
        // up to and including the face before the next sharp edge, so a crease vertex takes one side only.
        int start = g;
        // Without a sharp edge the search ends at a boundary or back at g, and the sum starts from
        // g itself.
        for (int cur = g;;) {
            if (sharp(cur)) {
                const int o = opposite_halfedge[cur];
                start = o == -1 ? cur : next_in_triangle(o);
                break;
            }
            const int o = opposite_halfedge[cur];
            if (o == -1)
                break;
            cur = next_in_triangle(o);
            if (cur == g)
                break;
        }
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        int l = start;
        while (true) {
            const int f = l / 3;
            const Eigen::Vector3d p = vertices.col(i);
            const Eigen::Vector3d d0 = vertices.col(faces((l + 1) % 3, f)) - p;
            const Eigen::Vector3d d1 = vertices.col(faces((l + 2) % 3, f)) - p;
            const double angle = fast_acos(d0.dot(d1) / std::sqrt(d0.squaredNorm() * d1.squaredNorm()));
            // An edge of zero length makes the quotient 0 / 0; a single NaN would spoil the whole
            // sum, so such a corner is left out.
            if (std::isfinite(angle))
                sum += angle * face_normals.col(f);
            const int o = opposite_halfedge[l];
            if (o == -1 || sharp(l))
                break;
            l = next_in_triangle(o);
            if (l == start)
                break;
        }
        const double len = sum.norm();
        normals.col(i) = len > tiny ? Eigen::Vector3d(sum / len) : Eigen::Vector3d(1, 0, 0);
    }
}

// Each triangle gives its corner the quadrilateral between the corner, two edge midpoints and the
// centroid, a third of its area. For the triangle (0, 0), (1, 0), (0, 1) that is two halves of
// 1/12 each, 1/6 out of 1/2. Vertices that are non-manifold or have no half-edge keep 0.
void Solver::compute_vertex_areas()
{
    const Eigen::Index nV = vertices.cols();
    vertex_area.setZero(nV);
    // A third rounded to single precision and then widened; a double 1.0 / 3.0 would change the
    // areas in their later digits.
    const double third = static_cast<double>(1.0f / 3.0f);
    for (Eigen::Index i = 0; i < nV; ++i) {
        const int first = vertex_halfedge[i];
        if (non_manifold[i] || first == -1)
            continue;
        double sum = 0;
        int e = first;
        while (true) {
            const int f = e / 3;
            const Eigen::Vector3d p0 = vertices.col(faces(e % 3, f));
            const Eigen::Vector3d p1 = vertices.col(faces((e + 1) % 3, f));
            const Eigen::Vector3d p2 = vertices.col(faces((e + 2) % 3, f));
            const Eigen::Vector3d c = (p0 + p1 + p2) * third, m01 = (p0 + p1) / 2, m02 = (p0 + p2) / 2;
            sum += ((p0 - m02).cross(p0 - c).norm() + (p0 - c).cross(p0 - m01).norm()) / 2;
            const int o = opposite_halfedge[e];
            // The walk turns one way only, so on a boundary vertex it covers the whole fan just
            // when vertex_halfedge holds the half-edge at which the fan begins.
            if (o == -1 || next_in_triangle(o) == first)
                break;
            e = next_in_triangle(o);
        }
        vertex_area[i] = sum;
    }
}

std::vector<FaceInverseFrame> face_inverse_frames_of(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                                                    const Eigen::MatrixXd& face_normals)
{
    std::vector<FaceInverseFrame> frames(static_cast<size_t>(faces.cols()));
    for (Eigen::Index f = 0; f < faces.cols(); ++f) {
        const Eigen::Vector3d a = vertices.col(faces(0, f)), b = vertices.col(faces(1, f)),
                              c = vertices.col(faces(2, f));
        Eigen::Matrix3d m;
        m.col(0) = b - a;
        m.col(1) = c - a;
        m.col(2) = face_normals.col(f);
        const Eigen::Matrix3d inverse = m.inverse();
        // The dropped third row would give the height above the face. A point at a + 0.25 (b - a)
        // + 0.5 (c - a) maps to (0.25, 0.5).
        frames[static_cast<size_t>(f)] = inverse.topRows<2>();
    }
    return frames;
}

// Must run while vertices and faces are still in the solver and after compute_normals has filled
// face_normals.
void Solver::compute_face_inverse_frames()
{
    if (!adaptive_scale)
        return;
    face_inverse_frames = face_inverse_frames_of(vertices, faces, face_normals);
}

// Boundary edges are written first and the caller's records second, so a record replaces the
// boundary direction at its vertex. With neither source the constraint arrays are left as they
// were.
bool Solver::set_up_constraints(const std::vector<RTK::FieldConstraint>& constraints)
{
    Hierarchy& h = hierarchy;
    bool touched = false;
    if (preserve_boundary) {
        touched = true;
        h.clear_constraints();
        const Eigen::MatrixXd& V = h.positions[0];
        const Eigen::MatrixXi& F = h.triangles;
        for (Eigen::Index e = 0; e < h.opposite_half_edge.size(); ++e) {
            if (h.opposite_half_edge[e] != -1)
                continue;
            const int a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
            Eigen::Vector3d d = V.col(b) - V.col(a);
            // An edge without length has no direction to normalise; the negated test also skips
            // NaN coordinates.
            if (!(d.squaredNorm() > 0))
                continue;
            d.normalize();
            h.position_constraints[0].col(a) = V.col(a);
            h.position_constraints[0].col(b) = V.col(b);
            // A vertex on two boundary edges is written twice, and the edge with the higher
            // half-edge number decides its direction.
            h.direction_constraints[0].col(b) = d;
            h.direction_constraints[0].col(a) = d;
            h.position_weights[0][a] = h.position_weights[0][b] = 1;
            h.direction_weights[0][a] = h.direction_weights[0][b] = 1;
        }
    }
    if (!constraints.empty()) {
        // Clearing again after the boundary step would erase the constraints it has just written.
        if (!touched)
            h.clear_constraints();
        touched = true;
        const Eigen::Index n = h.positions[0].cols();
        for (const RTK::FieldConstraint& record : constraints) {
            // A record naming no vertex of the mesh is skipped.
            if (record.vertex < 0 || record.vertex >= n)
                continue;
            const int v = record.vertex;
            h.direction_constraints[0].col(v) =
                Eigen::Vector3d(record.direction[0], record.direction[1], record.direction[2]);
            h.direction_weights[0][v] = 1;
            // A record that fixes only the direction leaves a boundary position and its weight at
            // this vertex in force.
            if (record.fixes_position()) {
                const Eigen::Vector3d p(record.position[0], record.position[1], record.position[2]);
                // Boundary positions came from the normalised mesh, but a record is in the
                // caller's frame: with offset 2 and scale 2, a coordinate of 4 becomes 1.
                h.position_constraints[0].col(v) = (p - normalize_offset) / normalize_scale;
                h.position_weights[0][v] = 1;
            }
        }
    }
    // Comes after both sources because the coarser levels are derived from the finished level 0.
    if (touched)
        h.coarsen_constraints();
    return touched;
}

} // namespace velcore
