// RTK::MeshTopology: the toolkit's polygon mesh (faces of any corner count) with per-vertex neighbour
// fans, hard edges, optional normals and texture coordinates with per-corner index lists, optional
// per-face smoothing groups, groups and objects, and an owned bounding-volume tree.
//
// -1 marks a missing index everywhere (no face, no normal or uv index, no attribute, nothing found).
// Edits keep every face and vertex index stable until compact(): a deleted face stays as an empty corner
// list and a removed vertex as an inactive record. One thread at a time may change a mesh; reading
// operations may run side by side.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Mesh/bvh.hh"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace RTK {

// Three corner positions (0-based, within one face's vertex list) of one triangle of a face.
using FaceTriangle = std::array<int, 3>;

class MeshTopology
{
public:
    enum NeighbourKind : std::uint8_t
    {
        FAN_INNER = 1,        // an entry followed by a face
        FAN_BOUNDARY_END = 2, // the last neighbour of an open fan (face -1)
        FAN_CLOSED_END = 3    // the last entry of a closed fan; its face leads back to the fan's first entry
    };

    // One fan entry: a neighbour, the face between it and the next entry's neighbour (or -1), the kind.
    struct NeighbourInfo
    {
        int vertex = -1;
        int face = -1;
        std::uint8_t kind = FAN_INNER;
        bool operator==(const NeighbourInfo& o) const { return vertex == o.vertex && face == o.face && kind == o.kind; }
    };

    struct Vertex
    {
        bool active = true;
        GePoint3<float> position;
        int num_open_fans = 0;
        int num_closed_fans = 0;
        std::vector<NeighbourInfo> neighbours;
        std::vector<int> hard_edge_neighbours; // fan positions (not vertex indices), ascending
    };

    // A corner of a face at a vertex: the face's vertex after it, the one before it, the face.
    struct FaceCorner
    {
        int next = -1;
        int prev = -1;
        int face = -1;
    };

    // A text line of an OBJ source kept as it was, standing before face `face`.
    struct PassThroughLine
    {
        std::string text;
        int face = 0;
    };

    using EdgeSet = std::set<std::pair<int, int>>;
    using Triangulations = std::vector<std::vector<FaceTriangle>>;

    MeshTopology();
    MeshTopology(const MeshTopology& other);
    MeshTopology& operator=(const MeshTopology& other);
    ~MeshTopology();
    void copy_from(const MeshTopology& other);
    // copy_from without the vertex normals, the uvs, their per-corner index lists and the face-neighbour
    // table (a copy of itself drops them): for a copy that is read for positions, faces, fans, hard edges,
    // per-face attributes and the tree only, at about half the memory of a full copy of a prepared mesh.
    void copy_shape_from(const MeshTopology& other);
    // Empties geometry, faces, index lists, face neighbours and hard edges and drops the tree; keeps the
    // maintenance flag, the group and object names, the per-face attribute lists and the deleted-face count.
    void clear();

    // ---- vertices, normals, uvs
    void resize_vertices(int n);
    int add_vertex(const GePoint3<float>& p);
    int add_normal(const GePoint3<float>& n);
    int add_uv(const GePoint2<float>& uv);
    int num_vertices() const { return int(_vertices.size()); }
    const GePoint3<float>& vertex(int v) const { return _vertices[v].position; }
    GePoint3<float>& vertex(int v) { return _vertices[v].position; }
    const Vertex& vertex_record(int v) const { return _vertices[v]; }
    bool vertex_active(int v) const { return _vertices[v].active; }
    int num_normals() const { return int(_normals.size()); }
    int num_uvs() const { return int(_uvs.size()); }
    const GePoint3<float>& normal(int i) const { return _normals[i]; }
    const GePoint2<float>& uv(int i) const { return _uvs[i]; }
    const std::vector<NeighbourInfo>& vertex_neighbours(int v) const { return _vertices[v].neighbours; }
    int num_open_fans(int v) const { return _vertices[v].num_open_fans; }
    int num_closed_fans(int v) const { return _vertices[v].num_closed_fans; }
    bool vertex_neighbours_up_to_date() const { return _vertex_neighbours_up_to_date; }
    bool maintain_vertex_neighbours() const { return _maintain_vertex_neighbours; }
    bool has_bvh() const { return _bvh != nullptr; }
    const BVH* bvh() const { return _bvh.get(); }

    // ---- faces
    // Appends a face; normal/uv index lists are created for all faces on first use (earlier faces get
    // empty lists, later faces without indices get -1 entries). Attributes -1 store nothing on a mesh
    // without that attribute.
    void add_face(int count, const int* vertices, const int* normals = nullptr, const int* uvs = nullptr,
                  int smoothing_group = -1, int group = -1, int object = -1);
    void set_face(int face, int count, const int* vertices, const int* normals = nullptr, const int* uvs = nullptr,
                  int smoothing_group = -1, int group = -1, int object = -1);
    // Sets the face count (new faces empty); per-face attribute lists, flags and tree are left alone.
    void resize_faces(int n);
    // Empties a face in place (its fan entries get face -1); compact() removes it.
    void delete_face(int face);
    // Drops the tree and marks the fans stale.
    void invalidate();
    int num_faces() const { return int(_faces.size()); }
    int num_live_faces() const { return int(_faces.size()) - _num_deleted_faces; }
    int num_deleted_faces() const { return _num_deleted_faces; }
    int face_size(int face) const { return int(_faces[face].size()); }
    const std::vector<int>& face(int face) const { return _faces[face]; }
    int face_vertex_index(int face, int corner) const { return _faces[face][corner]; }
    int lookup_face_vertex_index(int face, int vertex) const;
    int face_normal_index(int face, int corner) const;
    int face_uv_index(int face, int corner) const;
    bool has_normal_indices() const { return !_normal_indices.empty(); }
    bool has_uv_indices() const { return !_uv_indices.empty(); }
    // Copies the corners to the front of `out` (grown, never shrunk); returns the corner count.
    int face_vertices(int face, std::vector<int>& out) const;
    bool is_triangle_mesh() const;
    // Every face edge once as (smaller, larger).
    EdgeSet edges() const;
    EdgeSet edge_set() const { return edges(); }

    // ---- per-face attributes and names
    int face_smoothing_group(int face) const { return _face_smoothing_groups.empty() ? -1 : _face_smoothing_groups[face]; }
    int face_group(int face) const { return _face_groups.empty() ? -1 : _face_groups[face]; }
    int face_object(int face) const { return _face_objects.empty() ? -1 : _face_objects[face]; }
    bool has_smoothing_groups() const { return !_face_smoothing_groups.empty(); }
    bool has_groups() const { return !_face_groups.empty(); }
    bool has_objects() const { return !_face_objects.empty(); }
    int add_group_name(const char* name);
    int add_object_name(const std::string& name);
    int group_index(const char* name);
    int object_index(const char* name);
    const std::vector<std::string>& group_names() const { return _group_names; }
    const std::vector<std::string>& object_names() const { return _object_names; }
    void add_pass_through_line(const char* text, int face);
    const std::vector<PassThroughLine>& pass_through_lines() const { return _pass_through_lines; }

    // ---- hard edges
    EdgeSet& hard_edges() { return _hard_edges; }
    const EdgeSet& hard_edges() const { return _hard_edges; }
    void add_hard_edge(const std::pair<int, int>& edge);
    void clear_hard_edges();

    // ---- face neighbours (filled by the editor's update_face_neighbours)
    std::vector<std::vector<int>>& face_neighbours() { return _face_neighbours; }
    const std::vector<std::vector<int>>& face_neighbours() const { return _face_neighbours; }

    // ---- neighbour fans and adjacency
    void set_maintain_vertex_neighbours(bool on);
    // Rebuilds every fan when maintenance is on and the fans are stale.
    void update_vertex_neighbours();
    static int build_vertex_fan(const std::vector<FaceCorner>& corners, std::vector<NeighbourInfo>& fan,
                                int& num_closed_fans, std::vector<int>* scratch = nullptr);
    static int build_vertex_fan(const FaceCorner* corners, int m, std::vector<NeighbourInfo>& fan, int& num_closed_fans,
                                std::vector<int>* scratch = nullptr);
    static int link_face_corners(const std::vector<FaceCorner>& corners, int* next_order, int* prev_order,
                                 int* predecessor, int* successor);
    static int link_face_corners(const FaceCorner* corners, int m, int* next_order, int* prev_order, int* predecessor,
                                 int* successor);
    void rebuild_vertex_fans(const std::vector<int>& vertices, const std::map<int, std::vector<FaceCorner>>& corners);
    std::vector<FaceCorner> vertex_face_corners(int v) const;
    void update_hard_edges();
    void update_vertex_hard_edges(int vertex);
    const std::vector<int>& vertex_hard_edge_neighbours(int v) const;
    bool get_edge_neighbours(int p, int q, int& right, int& left) const;
    int edge_faces(int p, int q, int* out, int max) const;
    int find_face(int v, int a, int b) const;
    int opposite_face(int face, int corner) const;
    int vertex_face(int v, int& corner) const;
    // Checks every fan against the faces (entry kinds, counts, face/neighbour consistency). Returns an
    // empty string when the fans are consistent, else a description of the first problem found.
    std::string check_vertex_fans() const;

    // ---- spatial queries and measures
    int ensure_bvh(int max_leaf_size);
    int build_bvh(int max_leaf_size);
    // Drops the tree, for a caller that moved vertices through vertex(v) (the tree's boxes no longer
    // hold them); queries then scan every face until a tree is built again.
    void release_bvh();
    // Closest surface point within max_distance (<= 0: no limit). Returns the distance or -1 (outputs then
    // untouched, face and sub_triangle -1). Read-only.
    double find_closest_point(const GePoint3<float>& p, double max_distance, int& face, int& sub_triangle,
                              GePoint3<float>& point, GePoint3<float>& normal, float barycentric[2],
                              const Triangulations& triangulations = Triangulations()) const;
    int find_closest_vertex(const GePoint3<float>& p) const;
    // Faces whose boxes meet the box (touching counts); needs the tree.
    std::vector<int> find_faces_in_box(const GePoint3<float>& min, const GePoint3<float>& max) const;
    void compute_vertex_normals();
    Triangulations compute_face_triangulations() const;
    void bounding_box(GePoint3<float>& min, GePoint3<float>& max) const;
    double average_edge_length() const;
    double total_area() const;
    void face_closest_point(const GePoint3<float>& p, int face, const std::vector<FaceTriangle>& triangulation,
                            double& best2, GePoint3<float>& normal, int& face_out, int& sub_out,
                            GePoint3<float>& point) const;
    void face_closest_vertex(const GePoint3<float>& p, int face, double& best2, int& vertex) const;
    bool face_overlaps_box(int face, const GePoint3<float>& min, const GePoint3<float>& max) const;
    void face_bounding_boxes(std::vector<GePoint3<float>>& mins, std::vector<GePoint3<float>>& maxs) const;
    // Maps the first `count` triangles' corners to vertices and inserts their edges (smaller, larger).
    void add_triangle_edges(int face, int count, const FaceTriangle* triangles, EdgeSet& edges) const;

    // ---- editing (local fan repair; indices stay stable until compact)
    void split_edge(int new_vertex, int p, int q);
    void split_triangle(int new_vertex, int face);
    void remove_vertex(int delete_vertex, const std::vector<std::array<int, 3>>& triangulation,
                       const std::vector<std::array<int, 3>>& normal_indices,
                       const std::vector<std::array<int, 3>>& uv_indices, const int* smoothing_groups,
                       const int* groups, const int* objects);
    // Drops emptied faces and unreferenced vertices, normals and uvs; returns faces + vertices removed.
    int compact();

    // ---- derived meshes and files
    MeshTopology subdivide(int num_segments) const;
    MeshTopology triangulated() const;
    MeshTopology extract_faces(int count, const int* faces, std::vector<int>* vertex_map = nullptr) const;
    void add_sphere(const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                    bool triangles_only);
    // Reads an OBJ file (true when the whole file was read). Faces whose vertex, uv or normal numbers do
    // not name an element read before them stop the read with an error message and false.
    bool read_obj(const char* path);
    // Writes an OBJ file; false (with a message) when the file cannot be opened or a write fails.
    bool write_obj(const char* path, bool with_normals, int precision) const;
    void add_triangle(int v0, int v1, int v2, int n0 = -1, int n1 = -1, int n2 = -1, int uv0 = -1, int uv1 = -1,
                      int uv2 = -1, int smoothing_group = -1, int group = -1, int object = -1);

private:
    struct EditScratch;
    void append_new_face(const std::vector<int>& vertices, const int* normals, const int* uvs, int smoothing_group,
                         int group, int object, bool has_attribute_values,
                         std::map<int, std::vector<FaceCorner>>& info);
    void extend_face_neighbours(int first_new_face);
    static void set_attribute(std::vector<int>& list, int num_faces, int face, int value);

    std::vector<Vertex> _vertices;
    bool _maintain_vertex_neighbours = true;
    bool _vertex_neighbours_up_to_date = true;
    std::vector<GePoint3<float>> _normals;
    std::vector<GePoint2<float>> _uvs;
    std::vector<PassThroughLine> _pass_through_lines;
    std::vector<std::string> _group_names;
    std::vector<std::string> _object_names;
    std::vector<std::vector<int>> _faces;
    std::vector<std::vector<int>> _normal_indices;
    std::vector<std::vector<int>> _uv_indices;
    std::vector<int> _face_smoothing_groups;
    std::vector<int> _face_groups;
    std::vector<int> _face_objects;
    std::vector<std::vector<int>> _face_neighbours;
    EdgeSet _hard_edges;
    int _num_deleted_faces = 0;
    std::unique_ptr<BVH> _bvh;
};

} // namespace RTK
