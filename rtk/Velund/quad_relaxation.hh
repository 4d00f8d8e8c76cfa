// Relaxation of the extracted quad vertices over the input surface: every quad half-edge is pulled
// towards a target vector in ten rounds of (reference-vertex tracking, completion of missing targets,
// one sparse least-squares solve in the tangent planes); the last round smooths irregular vertices.
// A round does not turn a quad over: the corners of a quad its solve turned against the input go back.
#pragma once

#include <Eigen/Core>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velcore {

// Inputs of the relaxation. The input surface is level 0 of the hierarchy (one column per vertex).
// Quad half-edge h = 4 f + c runs from corner c to corner (c + 1) mod 4 of quad f.
struct QuadRelaxInput
{
    const Eigen::MatrixXi& triangles;
    const Eigen::MatrixXd& positions;
    const Eigen::MatrixXd& normals;
    const Eigen::MatrixXd& orientation_field;
    const std::vector<std::vector<int>>& quad_vertex_sets;   // member input vertices, never empty
    std::vector<Eigen::Vector3d>& quad_positions;             // read and written
    const std::vector<Eigen::Vector4i>& quads;
    const std::vector<int>& quad_vertex_halfedge;              // one leaving half-edge or -1
    const std::vector<int>& quad_opposite_halfedge;            // -1 on the boundary
    std::vector<Eigen::Vector3d>& targets;                    // per half-edge, read and written
    std::vector<int>& target_status;                          // 0 unknown, otherwise known
    const std::map<std::pair<int, int>, int>& halfedge_map;   // (start, end) -> half-edge
    const std::vector<int>& keep;                             // non-zero: never smoothed
    // Quad vertex -> (point, direction): the second unknown is pinned; with a direction shorter than
    // 0.5 both are.
    const std::map<int, std::pair<Eigen::Vector3d, Eigen::Vector3d>>& constraints;
};

// The working state of one relaxation, kept across its rounds.
class QuadRelaxation
{
public:
    explicit QuadRelaxation(QuadRelaxInput input);

    // Runs the ten rounds.
    void run();

    // Moves each quad vertex's reference to the closest nearby input vertex (turning the targets of its
    // half-edges with the surface); a vertex without reference takes its closest member and is
    // projected onto that member's tangent plane.
    void track_closest_vertices();
    // Interpolates unknown targets between known neighbours around each vertex with two or more known
    // leaving half-edges, until a pass completes nothing.
    void fill_missing_edge_targets();
    // One least-squares solve of the quad positions; with smooth, five smoothing passes follow.
    void solve_positions(bool smooth);
    // Length of the longest known target vector (0 without any).
    double longest_target() const;
    // True when p lies within the mean known target length of one of the input vertices quad vertex i
    // stands for (always true without known targets).
    bool near_members(int i, const Eigen::Vector3d& p) const;
    void mark_small_pieces();
    // Whether quad f's Newell normal points against the sum of its corners' reference normals.
    bool faces_against_references(int f) const;
    // After a round's solve from positions `before`: every vertex of a quad that the solve turned over
    // against its corners' reference normals goes back to where it was, until no quad facing the input
    // before faces against it. Returns the number of vertices taken back.
    int keep_quads_facing(const std::vector<Eigen::Vector3d>& before);

    const std::vector<int>& reference_vertices() const { return reference_; }
    const std::vector<std::vector<int>>& leaving_halfedges() const { return leaving_; }

private:
    QuadRelaxInput in_;
    std::vector<std::vector<int>> followers_;   // per input vertex, the vertices after it in its triangles
    std::vector<int> reference_;
    std::vector<std::vector<int>> neighbours_;  // per quad vertex, in rotation order
    std::vector<std::vector<int>> leaving_;     // matching leaving half-edges
    std::set<int> irregular_touch_;
    std::vector<char> small_piece_; // per quad vertex: its piece of the quad mesh has at most 8 quads
    double reach_ = 0;              // mean length of the known targets at the start
};

// The ten rounds over the given inputs.
void relax_quad_positions(QuadRelaxInput input);

// The relaxation solves each vertex in the tangent plane of the input vertex it follows, and that
// vertex cannot follow it across a crease: a vertex pulled over a crease or a rim, or one the valence
// repair placed inside two quads' outline, can be left standing off the surface. Each quad vertex that
// is not held (non-zero in held, which may be shorter than the vertices) and lies farther than
// off_surface_share edge lengths from the input surface moves to the nearest point of the surface.
// Returns the number of vertices moved.
constexpr double off_surface_share = 0.25;
int pull_onto_input(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                    std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                    const std::vector<int>& held, double edge_length);

// A part thinner than a quad (a horn, a finger, the tip of a tail) can be collapsed by the extraction into
// the quad vertex where it starts, which then stands for the input vertices out to the tip while every quad
// ends short of them. Each quad vertex that is not held and stands for input vertices lying far_lengths
// edge lengths or more from every used quad vertex, the farthest of them gap_lengths edge lengths or more
// from the quads around it, moves to that farthest one, or one of the other corners of its quads (not
// held) does: a move counts when the farthest of those vertices and of the input vertices it and its
// neighbours stand for ends nearer to the quads around
// it than before (a neighbour's vertex lying farther from those quads than the farthest one and
// far_lengths edge lengths or more from every corner of them, which other quads cover, need only end no
// farther), no more of the moved vertex's quads face against the input's
// normals (one column per input vertex; for a corner other than the collapsed vertex, nor against the
// surface's normals nearest to the quads' corners), and those quads' centroids and the midpoints of their edges at it stay within an edge
// length of the input surface (the triangles), or no farther than before, and the larger of that
// farthest distance and the farthest the quads around the vertex and its neighbours stand off the input
// surface (a grid over the two triangles of each quad, split at its corners 0 and 2) ends no higher than
// before, so that a quad stretched across the part's side cuts under the surface no farther than the part
// stood out. Where the tip is out of such reach (a long part, whose quads would stand across its open
// side), the far vertices standing nearest to three quarters and half of the tip's distance from the
// quads are tried after it, under the same checks, when the corner's way there passes within half an edge
// length of the input. Of the moves that count, the one ending nearest is made, the vertex's own on a tie.
// The vertices are taken in order, in two rounds: in the first a move must also keep every point of the
// moved corner's quads (the same grid) within an edge length of the input surface, or no farther off than
// the quads around the vertex and its neighbours stood before; the second takes the vertices whose moves
// the first refused, with those of their input vertices still that far from every quad vertex, without
// that check. Returns the number of vertices moved.
// A second call with bump_lengths and bump_gap_lengths, after the thin tips have had their moves, reaches
// the top of a bump or a fold narrower than the lattice (an ear, a knuckle): the quads' vertices lie on the
// surface, but the quads cut across the top about an edge length under it. The gap keeps it off the input
// vertices that only lie inside a large quad, near its plane. With a gap, every corner's quads are judged
// by the surface's normals too, none of them may face against those after the move, and none may stand up
// from the surface beyond bump_lean_cosine (the cosine to the normals at its corners) or the steepest
// before (cow at 1000: a quad left standing on edge, 86 degrees, turned over as the output was rounded),
// and, where the move brings only the vertices left after the far ones are set apart nearer, no more of
// them than before may bend back over themselves at the moved corner or cross themselves (two corners
// turning against the quad's normal; bull and man at 1000: such a move, gaining a few thousandths of an
// edge length, left a quad facing away once untangled).
// The bump call takes one round, without the check on every point of the moved corner's quads.
constexpr double thin_tip_lengths = 1.5;
constexpr double bump_lengths = 0.8;
constexpr double bump_gap_lengths = 0.5;
constexpr double bump_lean_cosine = 0.3;
int reach_thin_tips(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions, const Eigen::MatrixXd& normals,
                    const std::vector<std::vector<int>>& quad_vertex_sets,
                    std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                    const std::vector<int>& held, double edge_length, double far_lengths = thin_tip_lengths,
                    double gap_lengths = 0.0);

// A quad vertex can be left under the input surface, so that the input above it stands out of the quads:
// the relaxation and the moves after it leave some (hand at 1000), and the untangling, which moves
// corners within their tangent planes and back onto the input, leaves one whose quads stay flipped or
// which it moved several times (elk at 1000). Each quad vertex that is not held, has no open or
// non-manifold quad edge, and lies sunken_share edge lengths or more under the input surface (along the
// normal at its nearest point, at most sunken_reach edge lengths from it) moves to that nearest point,
// when the sum of its quads' normals faces the way of that normal (else the nearest surface is another
// sheet: the far side of a thin part), no other sheet comes nearer than clearance_share edge lengths to the
// point that far over it (a sheet within about an edge length over it: a tube inside a tunnel narrower
// than a quad), its quads stand no farther off the input than before (over a 5 x 5 grid of their points, or
// over both diagonal splits of a quad with a side longer than long_quad_lengths edge lengths),
// no more of its quads face against the surface
// afterwards, none turns over or loses its area, and none stands up from the surface beyond
// bump_lean_cosine or the steepest before. With stretched_lengths above zero, a corner of a quad with a
// side longer than that many edge lengths stays too. The vertices are taken in order; returns the number
// moved.
constexpr double sunken_share = 0.1;
constexpr double sunken_reach = 1.0;
constexpr double clearance_share = 0.5;
constexpr double stretched_quad_lengths = 2.0;
constexpr double long_quad_lengths = 4.0;
constexpr int long_quad_steps = 32;
int lift_sunken_corners(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                        std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                        const std::vector<int>& held, double edge_length, double stretched_lengths = 0);

// Quads that cut across a sharp edge or corner of the input (sides whose triangles' normals lie more than
// sharp_feature_degrees apart) stand off it by up to half a quad. Each quad vertex that is not held, lies
// within snap_reach_share edge lengths of a sharp side but on none, and whose quads and its neighbours'
// pass snap_gain_share edge lengths or more from some point of the sides within an edge length of it,
// tries these places: the nearest corner within that reach where three or more such sides meet, and the
// nearest points of the sides within it, the nearest first and then those half an edge length or more
// from the places listed, up to snap_side_places. The error of a place is the farthest, from the quads
// around the vertex and its neighbours, of the sides' points and the input vertices within an edge length
// of any corner of the vertex's quads, of the input vertices the vertex and its neighbours stand for
// (quad_vertex_sets) and of the surface's points under the vertex's quads, or, from the surface, of its
// quads' centroids and edge midpoints. A place gains when its error is lower, or when it is no higher and
// the points standing more than snap_gain_share edge lengths from the quads come a twentieth of an edge
// length nearer in sum; the lowest error gaining is taken (on a tie the lower sum), when none of those
// points but the centroids and midpoints ends farther from the quads than before (unless within
// snap_gain_share edge lengths of them), no more of the vertex's quads face against the surface's normals
// at their corners (or over their area where those cancel), none leans further than snap_lean_cosine from
// the surface under its centroid (or further than before), and no other corner of its quads lies within a
// quarter of an edge length of it. Vertices are taken in order, each on the places the earlier ones took.
// Returns the number moved.
constexpr double sharp_feature_degrees = 60.0;
constexpr double snap_reach_share = 1.5;
constexpr double snap_lean_cosine = 0.5;
constexpr double snap_gain_share = 0.2;
constexpr int snap_side_places = 3;
int snap_to_sharp_features(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                           const std::vector<std::vector<int>>& quad_vertex_sets,
                           std::vector<Eigen::Vector3d>& quad_positions, const std::vector<Eigen::Vector4i>& quads,
                           const std::vector<int>& held, double edge_length);

} // namespace velcore
