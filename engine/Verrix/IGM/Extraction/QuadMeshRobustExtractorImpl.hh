// The working state of IGM::QuadMesh::RobustExtractor: darts at the integer points of the map's triangles
// (QuadMeshRobustDarts.cc), their partner searches across charts (QuadMeshRobustLinks.cc), and the fold
// cancellation and assembly of the quad mesh (QuadMeshRobustAssembly.cc). Internal to the extractor:
// include only from its sources and tests.
//
// A dart is one corner of one quad sector at one integer point of one triangle's chart: the point, the
// unit direction of its edge and the neighbouring direction on whose side its face lies. alpha0 joins the
// two ends of a unit edge, alpha1 the two edges of a corner, alpha2 the two faces at an edge. Every
// geometric decision uses exact predicates.
#pragma once

#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace IGM::QuadMesh {

namespace robust {

// Orientation codes: 0 counter-clockwise, 1 collinear, 2 clockwise (exact predicate).
enum : int
{
    CCW = 0,
    COLLINEAR = 1,
    CW = 2
};
int orientation_code(const Vec2& _a, const Vec2& _b, const Vec2& _c);
// The unit vector of direction 0..3 ((1, 0), (0, 1), (-1, 0), (0, -1)); (0, 0) for -1.
Vec2 unit_direction(int _direction);
inline int mod4(int _x) { return ((_x % 4) + 4) % 4; }

// A searched or guiding record: a point with a direction and a side, in some face's chart.
struct Record
{
    Vec2 point;
    int direction = 0;
    int side = 1;

    void transform(const IntegerTransition& _t);
};

// (kind, index) of a dart's point or edge origin: 1 a mesh vertex, 2 a mesh edge, 3 a mesh face; 0 none.
struct Origin
{
    int kind = 0;
    int index = -1;
};

} // namespace robust

class RobustExtractor::Impl
{
public:
    struct Dart
    {
        int alpha0 = -1, alpha1 = -1, alpha2 = -1;
        int face = -1;
        robust::Origin point_origin;
        robust::Origin edge_origin;
        double u = 0.0, v = 0.0;
        int direction = 0;
        int side = 1;
        bool flipped = false;
        bool removed = false;

        int& link(int _k) { return _k == 0 ? alpha0 : _k == 1 ? alpha1 : alpha2; }
        int link(int _k) const { return _k == 0 ? alpha0 : _k == 1 ? alpha1 : alpha2; }
        Vec2 point() const { return Vec2(u, v); }
    };

    explicit Impl(const Map& _map) : map(&_map) {}

    // A whole run: darts, links, fold cancellation, assembly.
    void run(PolyMesh& _quad_mesh, int _parameter_property);

    // Darts (QuadMeshRobustDarts.cc).
    void create_darts();
    std::pair<robust::Origin, robust::Origin> wedge_origins(FH _f, const Vec2& _p, int _direction, int _side) const;
    int add_dart(const Dart& _dart);

    // Links (QuadMeshRobustLinks.cc).
    void link_darts();
    int find_partner(int _dart, int _kind) const;
    int alpha0_start_halfedge(const Dart& _d) const;
    int alpha1_start_halfedge(const Dart& _d) const;
    int alpha2_start_halfedge(const Dart& _d) const;
    // Whether the wedge of `_w` (the ray from its point in its direction, its side deciding where the ray
    // meets a corner) leaves the triangle of `_h` through `_h`; `_clockwise` reads the triangle as clockwise.
    bool wedge_leaves_through(HH _h, const robust::Record& _w, bool _clockwise) const;
    // The first dart of face `_f` at the record, -1 when there is none.
    int find_dart(int _f, const robust::Record& _r) const;

    // Fold cancellation and assembly (QuadMeshRobustAssembly.cc).
    void collapse_flipped_darts();
    void remove_pair(int _dart, int _kind);
    void assemble_quad_mesh(PolyMesh& _quad_mesh, int _parameter_property);
    void add_orbit_vertices(PolyMesh& _quad_mesh, int _parameter_property);
    void dissolve_three_vertex_faces();
    std::vector<int> vertex_orbit(int _dart) const;
    std::vector<int> face_orbit(int _dart) const;
    int add_orbit_face(PolyMesh& _quad_mesh, std::vector<int> _corners) const;
    void octagon_split(PolyMesh& _quad_mesh, const std::vector<int>& _corners) const;
    // Collapses the shared edges of needle pentagons (halfedges from the opposite corner to the tip; the
    // tip is removed unless rqme_reverse_collapse_directions is off) and deletes the vertices left alone.
    void collapse_needles(PolyMesh& _quad_mesh, const std::vector<int>& _halfedges) const;
    bool at_feature_vertex(const Dart& _d) const;
    Vec3 dart_point(const Dart& _d) const { return map->map_point(FH(_d.face), _d.u, _d.v); }

    // Mesh helpers.
    Vec2 uv(HH _h) const
    {
        Vec2 p;
        map->uv(p, _h);
        return p;
    }
    HH halfedge_to(FH _f, VH _v) const;
    HH halfedge_in_face(EH _e, FH _f) const;
    EH edge_between(FH _f, VH _a, VH _b) const;
    bool is_clockwise(FH _f) const { return face_code[std::size_t(_f.idx())] == robust::CW; }

    const Map* map;
    const TriMesh* mesh = nullptr;
    std::vector<Dart> darts;
    std::vector<std::vector<int>> face_darts;
    std::vector<int> dart_vertex;
    // Per run: the orientation code of every face's UV triangle (collinear for skipped faces).
    std::vector<int> face_code;

    // First dart per (face, u, v, direction, side).
    struct Key
    {
        int face;
        int direction;
        int side;
        std::int64_t u, v;
        bool operator==(const Key& _o) const
        {
            return face == _o.face && direction == _o.direction && side == _o.side && u == _o.u && v == _o.v;
        }
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& _k) const;
    };
    std::unordered_map<Key, int, KeyHash> dart_index;
};

} // namespace IGM::QuadMesh
