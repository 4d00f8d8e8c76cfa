/*
 * Refines a triangle mesh by midpoint splits until the integer vectors along its edges are short,
 * keeping connectivity, per-vertex fields and the edge graph in step. The constructor turns each
 * stored edge difference into one vector per half-edge, in the triangle's own frame, and queues
 * the long edges. run then pops the longest, and split rewrites the one or two triangles at that
 * edge, stores the new vectors back as edge differences and queues what is still long. run must
 * finish before validate, since it also trims the arrays that splitting grew in advance.
 */
#include "Velund/edge_diff_subdivision.hh"

#include "Velund/field_math.hh"

#include <cstdio>
#include <cstdlib>
#include <queue>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace velcore {

namespace {

// The frame a triangle's half-edge vectors are expressed in: a base rotation w, per position a rotation
// relative to w, and the orientation and normal of the reference vertex.
struct FaceFrame
{
    int w = 0;
    int r[3] = {0, 0, 0};
    // Copies rather than a vertex index: a split puts the new vertex in corner 0, while the
    // vectors stay in the frame of the old corner.
    Eigen::Vector3d q = Eigen::Vector3d::Zero();
    Eigen::Vector3d n = Eigen::Vector3d::Zero();
};

struct SplitRecord
{
    int halfedge;
    double squared_length;
    int x, y;
};

struct SplitOrder
{
    bool operator()(const SplitRecord& a, const SplitRecord& b) const
    {
        // priority_queue puts the greatest element on top, so this less-than on the larger
        // absolute component yields the longest vector first: (3, 0) comes before (2, 2).
        return std::max(std::abs(a.x), std::abs(a.y)) < std::max(std::abs(b.x), std::abs(b.y));
    }
};

int mod4(int v) { return ((v % 4) + 4) % 4; }

bool exceeds(const Vector2i& v, int limit) { return std::abs(v.x()) > limit || std::abs(v.y()) > limit; }

[[noreturn]] void fail_subdivision()
{
    throw std::runtime_error("subdivide_edgeDiff error: edge diff should be lower than 1\n");
}

class Subdivider
{
public:
    Subdivider(EdgeDiffMesh& m, int limit) : m_(m), limit_(limit)
    {
        face_count_ = static_cast<int>(m_.faces.cols());
        vertex_count_ = static_cast<int>(m_.vertices.cols());
        has_scale_ = m_.scale_field.cols() > 0;
        vectors_.resize(3 * face_count_);
        frames_.resize(face_count_);
        // Rotating the edge's one stored difference by the side's rotation gives the vector as
        // this triangle sees it, so both neighbours can start from the same edge_diff entry.
        for (int f = 0; f < face_count_; ++f)
            for (int j = 0; j < 3; ++j)
                vectors_[3 * f + j] = rotate_int_quarter_turns(m_.edge_diff[m_.face_edge_ids[f][j]],
                                                               m_.face_edge_rotations[f][j]);
        for (int f = 0; f < face_count_; ++f)
            set_up_frame(f);
        splits_left_ = split_budget(m_.edge_diff, limit_);
        for (int h = 0; h < 3 * face_count_; ++h) {
            const int f = h / 3;
            const int v0 = m_.faces(h % 3, f), v1 = m_.faces((h + 1) % 3, f);
            if (m_.non_manifold[v0] || m_.non_manifold[v1])
                continue;
            const int opposite = m_.opposite_halfedge[h];
            // An inner edge is queued once, from its lower half-edge; a boundary edge has no
            // opposite and is taken as it is.
            if (exceeds(vectors_[h], limit_) && (opposite == -1 || h < opposite))
                queue_.push({h, squared_length(v0, v1), vectors_[h].x(), vectors_[h].y()});
        }
    }

    void run()
    {
        while (!queue_.empty()) {
            const SplitRecord top = queue_.top();
            queue_.pop();
            const int h = top.halfedge;
            const int v0 = m_.faces(h % 3, h / 3), v1 = m_.faces((h + 1) % 3, h / 3);
            const Vector2i& z = vectors_[h];
            // An entry is outdated once another split has rewritten its half-edge slot; the exact
            // comparison works because unchanged end points give the same length again. Vectors
            // with both components below 2 are left alone, as halving 1 gives 0 and leaves the
            // other half as long as before.
            if (squared_length(v0, v1) != top.squared_length || (std::abs(z.x()) < 2 && std::abs(z.y()) < 2))
                continue;
            // Splits that do not converge (around a triangle whose vectors do not close, or a flat integer
            // triangle whose long side cannot be split) would go on without end: past the budget the
            // remaining long edges are left for the validation to report.
            if (splits_left_ == 0)
                break;
            --splits_left_;
            split(h);
        }
        // The arrays were grown by doubling, so the spare columns and entries past the counts are
        // cut off here. edge_diff and edge_vertices grow one entry at a time and need no trimming.
        m_.faces.conservativeResize(3, face_count_);
        shrink_vertices(vertex_count_);
        m_.opposite_halfedge.conservativeResize(3 * face_count_);
        m_.sharp_halfedges.resize(3 * face_count_);
        m_.face_edge_ids.resize(face_count_);
        m_.face_edge_rotations.resize(face_count_);
    }

    void validate() const
    {
        for (int j = 0; j < face_count_; ++j)
            for (int k = 0; k < 3; ++k) {
                const int e = m_.face_edge_ids[j][k];
                if (exceeds(m_.edge_diff[e], 1)) {
                    std::printf("wrong init %d %d!\n", e, 3 * j + k);
                    fail_subdivision();
                }
            }
        for (const Vector2i& d : m_.edge_diff)
            if (exceeds(d, 1)) {
                std::printf("wrong...\n");
                fail_subdivision();
            }
    }

private:
    double squared_length(int a, int b) const { return (m_.vertices.col(b) - m_.vertices.col(a)).squaredNorm(); }

    Eigen::Vector3d q_of(int v) const { return m_.orientation_field.col(v); }
    Eigen::Vector3d n_of(int v) const { return m_.normals.col(v); }

    void set_up_frame(int f)
    {
        const int v = m_.faces(0, f);
        int value[3];
        for (int k = 0; k < 3; ++k) {
            const int e = m_.face_edge_ids[f][k];
            const int a = m_.edge_vertices[e].x(), b = m_.edge_vertices[e].y();
            // The difference of the two matching indices is used as the quarter turns between the
            // frame of the edge's first vertex and that of corner 0.
            const auto [i0, i1] = orientation_match_index(q_of(a), n_of(a), q_of(v), n_of(v));
            int t = mod4(i1 - i0);
            // The stored difference runs from a to b; a side that starts at b runs the other way,
            // which is another half turn.
            if (b == m_.faces(k, f))
                t = (t + 2) % 4;
            value[k] = mod4(m_.face_edge_rotations[f][k] - t);
        }
        FaceFrame& frame = frames_[f];
        // Two sides that agree set the base, or 0 if all three differ: values 1, 3, 3 give w = 3
        // and r = 2, 0, 0.
        frame.w = (value[0] == value[1] || value[0] == value[2]) ? value[0] : (value[1] == value[2] ? value[1] : 0);
        for (int k = 0; k < 3; ++k)
            frame.r[k] = mod4(value[k] - frame.w);
        frame.q = q_of(v);
        frame.n = n_of(v);
    }

    void shrink_vertices(int n)
    {
        m_.vertices.conservativeResize(3, n);
        m_.normals.conservativeResize(3, n);
        m_.orientation_field.conservativeResize(3, n);
        m_.position_field.conservativeResize(3, n);
        if (has_scale_)
            m_.scale_field.conservativeResize(m_.scale_field.rows(), n);
        m_.vertex_halfedge.conservativeResize(n);
        m_.boundary.conservativeResize(n);
        m_.non_manifold.conservativeResize(n);
    }

    int new_vertex(int v0, int v1, bool on_boundary)
    {
        if (vertex_count_ >= m_.vertices.cols())
            shrink_vertices(std::max<int>(1, 2 * static_cast<int>(m_.vertices.cols())));
        const int vn = vertex_count_++;
        m_.vertices.col(vn) = 0.5 * (m_.vertices.col(v0) + m_.vertices.col(v1));
        m_.position_field.col(vn) = 0.5 * (m_.position_field.col(v0) + m_.position_field.col(v1));
        // Normal, orientation and scale are copied from v0 rather than averaged, so the new vertex
        // has the same frame as v0.
        m_.normals.col(vn) = m_.normals.col(v0);
        m_.orientation_field.col(vn) = m_.orientation_field.col(v0);
        if (has_scale_)
            m_.scale_field.col(vn) = m_.scale_field.col(v0);
        m_.non_manifold[vn] = 0;
        m_.boundary[vn] = on_boundary ? 1 : 0;
        m_.vertex_halfedge[vn] = -1;
        return vn;
    }

    void reserve_faces(int needed)
    {
        if (needed <= m_.faces.cols())
            return;
        const int capacity = std::max(2 * static_cast<int>(m_.faces.cols()), needed);
        m_.faces.conservativeResize(3, capacity);
        m_.opposite_halfedge.conservativeResize(3 * capacity);
        vectors_.resize(3 * capacity);
        frames_.resize(capacity);
        m_.sharp_halfedges.resize(3 * capacity, 0);
        m_.face_edge_ids.resize(capacity);
        m_.face_edge_rotations.resize(capacity);
    }

    int add_edge(int a, int b)
    {
        m_.edge_vertices.emplace_back(std::min(a, b), std::max(a, b));
        m_.edge_diff.emplace_back(0, 0);
        return static_cast<int>(m_.edge_diff.size()) - 1;
    }

    void set_face(int f, int a, int b, int c, const Eigen::Vector3i& edges, const Vector2i (&vec)[3],
                  const int (&sharp)[3], const int (&rot)[3])
    {
        m_.faces.col(f) = Eigen::Vector3i(a, b, c);
        m_.face_edge_ids[f] = edges;
        for (int i = 0; i < 3; ++i) {
            vectors_[3 * f + i] = vec[i];
            m_.sharp_halfedges[3 * f + i] = sharp[i];
            frames_[f].r[i] = rot[i];
        }
    }

    void link(int a, int b)
    {
        m_.opposite_halfedge[a] = b;
        if (b != -1)
            m_.opposite_halfedge[b] = a;
    }

    // Edge rotations and differences of a rewritten triangle from its half-edge vectors and frame.
    void store_edge_graph(int f)
    {
        const FaceFrame& frame = frames_[f];
        for (int i = 0; i < 3; ++i) {
            const int a = m_.faces(i, f), b = m_.faces((i + 1) % 3, f);
            const int u = std::min(a, b);
            const auto [i0, i1] = orientation_match_index(q_of(u), n_of(u), frame.q, frame.n);
            const int g = u == a ? 2 : 0;
            // Inverse of set_up_frame: w + r[i] plus the turn between the frames, plus a half turn
            // when the side runs from the higher vertex to the lower. 6 - g is 4 or 6, that is 0
            // or 2 modulo 4.
            const int rotation = mod4(frame.w + frame.r[i] + i1 - i0 + 6 - g);
            m_.face_edge_rotations[f][i] = rotation;
            // Undoes the side rotation, so that turning the stored difference by rotation gives
            // the vector again: for rotation 1 the vector is turned by 3.
            m_.edge_diff[m_.face_edge_ids[f][i]] = rotate_int_quarter_turns(vectors_[3 * f + i], mod4(4 - rotation));
        }
    }

    // Where a shared edge's stored difference no longer matches this triangle's vector, re-derive the
    // side rotation that makes it match.
    void repair_rotations(int f)
    {
        for (int i = 0; i < 3; ++i) {
            const Vector2i& d = m_.edge_diff[m_.face_edge_ids[f][i]];
            const int old_rotation = m_.face_edge_rotations[f][i];
            if (rotate_int_quarter_turns(d, old_rotation) == vectors_[3 * f + i])
                continue;
            for (int k = 0; k < 4; ++k)
                if (rotate_int_quarter_turns(d, k) == vectors_[3 * f + i]) {
                    // The frame takes the same correction, which later splits of this triangle
                    // hand on to the new ones.
                    frames_[f].r[i] = mod4(frames_[f].r[i] + k - old_rotation);
                    m_.face_edge_rotations[f][i] = k;
                    break;
                }
        }
    }

    void queue_face(int f)
    {
        for (int i = 0; i < 3; ++i) {
            const int h = 3 * f + i;
            if (exceeds(vectors_[h], limit_))
                queue_.push({h, squared_length(m_.faces(i, f), m_.faces((i + 1) % 3, f)), vectors_[h].x(),
                             vectors_[h].y()});
        }
    }

    // h runs from v0 to v1 and v2 is the third corner; across the edge lies f1 with v1, v0, v3.
    // The result is f0 = (vn, v2, v0), f2 = (vn, v1, v2) and, for an inner edge, f1 = (vn, v0, v3)
    // and f3 = (vn, v3, v1), each with the new vertex in corner 0.
    void split(int h)
    {
        const int f0 = h / 3, c = h % 3;
        const int v0 = m_.faces(c, f0), v1 = m_.faces((c + 1) % 3, f0), v2 = m_.faces((c + 2) % 3, f0);
        const int h1 = m_.opposite_halfedge[h];
        const bool inner = h1 != -1;
        const int f1 = inner ? h1 / 3 : -1;
        const int c1 = inner ? h1 % 3 : 0;
        const int v3 = inner ? m_.faces((c1 + 2) % 3, f1) : -1;

        const int vn = new_vertex(v0, v1, !inner);
        const int f3 = inner ? face_count_ : -1;
        const int f2 = inner ? face_count_ + 1 : face_count_;
        reserve_faces(face_count_ + (inner ? 2 : 1));
        face_count_ += inner ? 2 : 1;

        // Old state of the triangles about to be rewritten.
        const int hn = 3 * f0 + (c + 1) % 3, hp = 3 * f0 + (c + 2) % 3;
        const Vector2i Z = vectors_[h], P = vectors_[hn], R = vectors_[hp];
        // Integer division truncates towards zero, so an odd component splits unevenly: Z = (3, 0)
        // gives H = (1, 0) and leaves Z - H = (2, 0), which with limit 1 is queued again.
        const Vector2i H(Z.x() / 2, Z.y() / 2);
        const int e = m_.face_edge_ids[f0][c], en = m_.face_edge_ids[f0][(c + 1) % 3],
                  ep = m_.face_edge_ids[f0][(c + 2) % 3];
        const int s = m_.sharp_halfedges[h], s_n = m_.sharp_halfedges[hn], s_p = m_.sharp_halfedges[hp];
        const int r_h = frames_[f0].r[c], r_n = frames_[f0].r[(c + 1) % 3], r_p = frames_[f0].r[(c + 2) % 3];
        const int opp_n = m_.opposite_halfedge[hn], opp_p = m_.opposite_halfedge[hp];

        Vector2i C(0, 0), A(0, 0), B(0, 0), Hp(0, 0);
        int eq = -1, er = -1, s_q = 0, s_r = 0, r_h1 = 0, r_q = 0, r_r = 0, opp_q = -1, opp_r = -1;
        if (inner) {
            const int hq = 3 * f1 + (c1 + 1) % 3, hr = 3 * f1 + (c1 + 2) % 3;
            C = vectors_[h1];
            A = vectors_[hq];
            B = vectors_[hr];
            // The turn that maps Z onto the opposite vector C also maps H into f1's frame, where
            // it runs from vn to v0. If Z = (3, 0) and C = (-3, 0), m is 2 and Hp = (-1, 0). The
            // half turn is the fallback when no k matches.
            int m = 2;
            for (int k = 0; k < 4; ++k)
                if (rotate_int_quarter_turns(Z, k) == C) {
                    m = k;
                    break;
                }
            Hp = rotate_int_quarter_turns(H, m);
            eq = m_.face_edge_ids[f1][(c1 + 1) % 3];
            er = m_.face_edge_ids[f1][(c1 + 2) % 3];
            s_q = m_.sharp_halfedges[hq];
            s_r = m_.sharp_halfedges[hr];
            r_h1 = frames_[f1].r[c1];
            r_q = frames_[f1].r[(c1 + 1) % 3];
            r_r = frames_[f1].r[(c1 + 2) % 3];
            opp_q = m_.opposite_halfedge[hq];
            opp_r = m_.opposite_halfedge[hr];
        }

        m_.edge_vertices[e] = Vector2i(std::min(v0, vn), std::max(v0, vn));
        const int ea = add_edge(vn, v1);
        const int eb = add_edge(vn, v2);
        const int ec = inner ? add_edge(vn, v3) : -1;

        // The new triangle takes over the parent's w, q and n, because its vectors stay in the
        // parent's frame; set_face then replaces r.
        frames_[f2] = frames_[f0];
        // Each new vector is a sum of old ones: vn to v2 is Z - H + P, and the same edge seen from
        // f2 is H - Z - P. Both halves inherit the sharp flag s and rotation r_h; edges inside the
        // old triangle get 0.
        set_face(f0, vn, v2, v0, Eigen::Vector3i(eb, ep, e), {Z - H + P, R, H}, {0, s_p, s}, {0, r_p, r_h});
        set_face(f2, vn, v1, v2, Eigen::Vector3i(ea, en, eb), {Z - H, P, H - Z - P}, {s, s_n, 0}, {r_h, r_n, 0});
        if (inner) {
            frames_[f3] = frames_[f1];
            set_face(f1, vn, v0, v3, Eigen::Vector3i(e, eq, ec), {Hp, A, B + C - Hp}, {s, s_q, 0}, {r_h1, r_q, 0});
            set_face(f3, vn, v3, v1, Eigen::Vector3i(ec, er, ea), {Hp - B - C, B, C - Hp}, {0, s_r, s},
                     {0, r_r, r_h1});
        }

        // Two passes are needed: a shared edge's difference is written by both of its triangles
        // and the later one wins, so rotations can be compared with it only after all are stored.
        const int order[4] = {f0, f1, f3, f2};
        for (int f : order)
            if (f != -1)
                store_edge_graph(f);
        for (int f : order)
            if (f != -1)
                repair_rotations(f);

        // With vn in corner 0, half-edge 3f leaves vn, 3f + 1 is an old outer side and 3f + 2
        // returns to vn.
        link(3 * f0, 3 * f2 + 2);
        link(3 * f0 + 1, opp_p);
        link(3 * f2 + 1, opp_n);
        if (inner) {
            link(3 * f0 + 2, 3 * f1);
            link(3 * f1 + 2, 3 * f3);
            link(3 * f2, 3 * f3 + 2);
            link(3 * f1 + 1, opp_q);
            link(3 * f3 + 1, opp_r);
        } else {
            m_.opposite_halfedge[3 * f0 + 2] = -1;
            m_.opposite_halfedge[3 * f2] = -1;
        }

        m_.vertex_halfedge[v0] = 3 * f0 + 2;
        m_.vertex_halfedge[vn] = 3 * f0;
        m_.vertex_halfedge[v1] = 3 * f2 + 1;
        m_.vertex_halfedge[v2] = 3 * f0 + 1;
        if (inner)
            m_.vertex_halfedge[v3] = 3 * f1 + 2;

        queue_face(f0);
        if (inner) {
            queue_face(f3);
            queue_face(f1);
        }
        queue_face(f2);
    }

    // A converging subdivision takes about one split per step that an edge's difference exceeds the
    // limit by (the new inner edges are no longer than the triangle's other sides); the budget allows
    // four times that, and a few more.
    static long long split_budget(const EdgePairs& edge_diff, int limit)
    {
        long long excess = 0;
        for (const Vector2i& d : edge_diff)
            excess += std::max(0, std::max(std::abs(d.x()), std::abs(d.y())) - std::max(limit, 1));
        // A difference of (5, -2) with limit 1 counts as 4 and allows 80 splits when it is the
        // only long one.
        return 4 * excess + 64;
    }

    EdgeDiffMesh& m_;
    int limit_;
    long long splits_left_ = 0;
    int face_count_ = 0;
    int vertex_count_ = 0;
    bool has_scale_ = false;
    std::vector<Vector2i> vectors_;
    std::vector<FaceFrame> frames_;
    std::priority_queue<SplitRecord, std::vector<SplitRecord>, SplitOrder> queue_;
};

} // namespace

void subdivide_edgeDiff(EdgeDiffMesh mesh, const std::map<int, int>& /*singularities*/, int limit)
{
    // mesh is passed by value but holds references, so the splits change the caller's arrays, also
    // when validate throws.
    Subdivider subdivider(mesh, limit);
    subdivider.run();
    subdivider.validate();
}

} // namespace velcore
