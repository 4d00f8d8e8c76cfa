// RTK::MeshTopology: members, construction, copying and the elementary building and attribute operations.
#include "Foundation/Mesh/mesh_topology.hh"

#include "Foundation/message.hh"

#include <algorithm>
#include <cstring>

namespace RTK {

MeshTopology::MeshTopology() = default;

MeshTopology::MeshTopology(const MeshTopology& other) { copy_from(other); }

MeshTopology& MeshTopology::operator=(const MeshTopology& other)
{
    copy_from(other);
    return *this;
}

MeshTopology::~MeshTopology() = default;

void MeshTopology::copy_from(const MeshTopology& other)
{
    // Without this test a self-copy would lose its normals and uvs, because copy_shape_from
    // empties those lists even when source and target are the same mesh.
    if (this == &other)
        return;
    // Has to come before the assignments below, since it empties the very lists they fill.
    copy_shape_from(other);
    _normals = other._normals;
    _uvs = other._uvs;
    _normal_indices = other._normal_indices;
    _uv_indices = other._uv_indices;
    _face_neighbours = other._face_neighbours;
}

// Copies vertices, faces, groups, names and hard edges, and leaves the target without normals, uvs
// or face neighbours. Called on the mesh itself, it just strips those lists.
void MeshTopology::copy_shape_from(const MeshTopology& other)
{
    if (this != &other) {
        _vertices = other._vertices;
        _maintain_vertex_neighbours = other._maintain_vertex_neighbours;
        _vertex_neighbours_up_to_date = other._vertex_neighbours_up_to_date;
        _pass_through_lines = other._pass_through_lines;
        _group_names = other._group_names;
        _object_names = other._object_names;
        _faces = other._faces;
        _face_smoothing_groups = other._face_smoothing_groups;
        _face_groups = other._face_groups;
        _face_objects = other._face_objects;
        _num_deleted_faces = other._num_deleted_faces;
        _hard_edges = other._hard_edges;
        // Each mesh owns its tree, so the tree is cloned; the BVH copy constructor points the
        // leaves' slices at the clone's own order array.
        if (other._bvh)
            _bvh = std::make_unique<BVH>(*other._bvh);
        else
            _bvh.reset();
    }
    // Swapping with an empty vector also gives up the memory, which clear() would keep as
    // capacity.
    std::vector<GePoint3<float>>().swap(_normals);
    std::vector<GePoint2<float>>().swap(_uvs);
    std::vector<std::vector<int>>().swap(_normal_indices);
    std::vector<std::vector<int>>().swap(_uv_indices);
    std::vector<std::vector<int>>().swap(_face_neighbours);
}

void MeshTopology::clear()
{
    release_bvh();
    _vertices.clear();
    _normals.clear();
    _uvs.clear();
    _pass_through_lines.clear();
    _faces.clear();
    _normal_indices.clear();
    _uv_indices.clear();
    _face_neighbours.clear();
    _hard_edges.clear();
    // With no vertices left there are no neighbour lists that could be stale.
    _vertex_neighbours_up_to_date = true;
}

void MeshTopology::release_bvh() { _bvh.reset(); }

// Drops the box tree and marks the vertex neighbours stale, the same two steps that set_face and
// delete_face end with.
void MeshTopology::invalidate()
{
    release_bvh();
    _vertex_neighbours_up_to_date = false;
}

// Faces are not looked at, so after shrinking to n the caller must see to it that no face still
// uses a vertex index of n or more.
void MeshTopology::resize_vertices(int n) { _vertices.resize(std::max(n, 0)); }

int MeshTopology::add_vertex(const GePoint3<float>& p)
{
    Vertex record;
    record.position = p;
    _vertices.push_back(std::move(record));
    return int(_vertices.size()) - 1;
}

int MeshTopology::add_normal(const GePoint3<float>& n)
{
    _normals.push_back(n);
    return int(_normals.size()) - 1;
}

int MeshTopology::add_uv(const GePoint2<float>& uv)
{
    _uvs.push_back(uv);
    return int(_uvs.size()) - 1;
}

// An empty list stands for -1 on every face, so storing a negative value in one costs nothing. The
// first real value creates the list: value 7 for face 2 of 4 gives -1 -1 7 -1.
void MeshTopology::set_attribute(std::vector<int>& list, int num_faces, int face, int value)
{
    if (list.empty()) {
        if (value < 0)
            return;
        list.assign(num_faces, -1);
    }
    // A list left shorter by resize_faces is brought back to one entry per face.
    if (int(list.size()) != num_faces)
        list.resize(num_faces, -1);
    list[face] = value;
}

void MeshTopology::add_face(int count, const int* vertices, const int* normals, const int* uvs, int smoothing_group,
                            int group, int object)
{
    // The slot is added first because set_face accepts only existing faces.
    _faces.emplace_back();
    const size_t n = _faces.size();
    // The first face with normals creates the list for the whole mesh. Earlier faces get empty
    // entries, which face_normal_index reports as -1.
    if (normals || !_normal_indices.empty())
        _normal_indices.resize(n);
    if (uvs || !_uv_indices.empty())
        _uv_indices.resize(n);
    for (std::vector<int>* list : {&_face_smoothing_groups, &_face_groups, &_face_objects})
        if (!list->empty())
            list->resize(n, -1);
    set_face(int(n) - 1, count, vertices, normals, uvs, smoothing_group, group, object);
}

// Replaces everything stored for an existing face. Null normals or uvs mean the face has none;
// otherwise each array must hold count entries, one per corner.
void MeshTopology::set_face(int face, int count, const int* vertices, const int* normals, const int* uvs,
                            int smoothing_group, int group, int object)
{
    RTK_CHECK(face < num_faces(), "face < num_faces()");
    // Also rejects negative indices, which the check above lets through.
    if (face < 0 || face >= num_faces())
        return;
    count = std::max(count, 0);
    _faces[face].assign(vertices, vertices + count);
    const int nf = num_faces();
    if (normals || !_normal_indices.empty()) {
        if (int(_normal_indices.size()) != nf)
            _normal_indices.resize(nf);
        // If other faces have normals but this one does not, its corners are filled with -1, so
        // indices from its former contents cannot survive.
        if (normals)
            _normal_indices[face].assign(normals, normals + count);
        else
            _normal_indices[face].assign(count, -1);
    }
    if (uvs || !_uv_indices.empty()) {
        if (int(_uv_indices.size()) != nf)
            _uv_indices.resize(nf);
        if (uvs)
            _uv_indices[face].assign(uvs, uvs + count);
        else
            _uv_indices[face].assign(count, -1);
    }
    set_attribute(_face_smoothing_groups, nf, face, smoothing_group);
    set_attribute(_face_groups, nf, face, group);
    set_attribute(_face_objects, nf, face, object);
    // The old tree may hold this face's former box, and the neighbour lists its former corners, so
    // neither can be kept.
    release_bvh();
    _vertex_neighbours_up_to_date = false;
}

// Added faces are empty until set_face fills them. The smoothing, group and object lists keep
// their length here and are adjusted when a value is next written.
void MeshTopology::resize_faces(int n)
{
    n = std::max(n, 0);
    _faces.resize(n);
    if (!_normal_indices.empty())
        _normal_indices.resize(n);
    if (!_uv_indices.empty())
        _uv_indices.resize(n);
}

// The face stays as an empty slot, so the numbers of the other faces do not shift.
void MeshTopology::delete_face(int face)
{
    if (face < 0 || face >= num_faces())
        return;
    // Has to run before the corners are cleared, as they tell which vertices may have entries
    // naming this face.
    for (int v : _faces[face])
        for (NeighbourInfo& entry : _vertices[v].neighbours)
            if (entry.face == face)
                entry.face = -1;
    RTK_CHECK(!_faces[face].empty(), "! _faces[face].empty()");
    // An already empty face stops here, so deleting it twice does not raise the deleted count
    // again.
    if (_faces[face].empty())
        return;
    _faces[face].clear();
    release_bvh();
    ++_num_deleted_faces;
    _vertex_neighbours_up_to_date = false;
}

// Returns the first matching corner when the face repeats the vertex, and -1 when it does not use
// it.
int MeshTopology::lookup_face_vertex_index(int face, int vertex) const
{
    const std::vector<int>& f = _faces[face];
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] == vertex)
            return int(i);
    return -1;
}

// -1 covers three cases: the mesh has no normal indices, this face has none, or the corner itself
// stores -1. The corner is not range checked.
int MeshTopology::face_normal_index(int face, int corner) const
{
    if (_normal_indices.empty() || _normal_indices[face].empty())
        return -1;
    return _normal_indices[face][corner];
}

int MeshTopology::face_uv_index(int face, int corner) const
{
    if (_uv_indices.empty() || _uv_indices[face].empty())
        return -1;
    return _uv_indices[face][corner];
}

// out only grows, so read just the returned number of entries: a buffer of 5 reused for a triangle
// keeps 5 entries, the last two stale.
int MeshTopology::face_vertices(int face, std::vector<int>& out) const
{
    const std::vector<int>& f = _faces[face];
    if (out.size() < f.size())
        out.resize(f.size());
    std::copy(f.begin(), f.end(), out.begin());
    return int(f.size());
}

// True for a mesh without faces; a deleted face has size 0 and makes it false.
bool MeshTopology::is_triangle_mesh() const
{
    for (const std::vector<int>& f : _faces)
        if (f.size() != 3)
            return false;
    return true;
}

MeshTopology::EdgeSet MeshTopology::edges() const
{
    EdgeSet result;
    for (const std::vector<int>& f : _faces) {
        const size_t n = f.size();
        for (size_t k = 0; k < n; ++k) {
            // The modulo closes the face from its last corner to its first. Ordering the pair
            // merges both directions: neighbours walking 3 to 8 and 8 to 3 yield one entry (3, 8).
            const int a = f[k], b = f[(k + 1) % n];
            result.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return result;
}

// Appends even if the name is already present; group_index is the call that reuses an existing
// entry.
int MeshTopology::add_group_name(const char* name)
{
    _group_names.emplace_back(name ? name : "");
    return int(_group_names.size()) - 1;
}

int MeshTopology::add_object_name(const std::string& name)
{
    _object_names.push_back(name);
    return int(_object_names.size()) - 1;
}

// Finds a name or appends it, so the result is always a valid index. Among duplicates the lowest
// index wins.
static int index_of_name(std::vector<std::string>& names, const char* name)
{
    // std::string must not be built from a null pointer, hence the test.
    const std::string key = name ? name : "";
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == key)
            return int(i);
    names.push_back(key);
    return int(names.size()) - 1;
}

int MeshTopology::group_index(const char* name) { return index_of_name(_group_names, name); }
int MeshTopology::object_index(const char* name) { return index_of_name(_object_names, name); }

void MeshTopology::add_pass_through_line(const char* text, int face)
{
    _pass_through_lines.push_back(PassThroughLine{text ? text : "", face});
}

// The pair is inserted in the order given, without the smaller-first ordering that edges()
// applies.
void MeshTopology::add_hard_edge(const std::pair<int, int>& edge) { _hard_edges.insert(edge); }

void MeshTopology::clear_hard_edges()
{
    _hard_edges.clear();
    // The vertices hold hard-edge lists of their own, which would outlive the set if they were not
    // cleared too.
    for (Vertex& v : _vertices)
        v.hard_edge_neighbours.clear();
}

void MeshTopology::set_maintain_vertex_neighbours(bool on)
{
    const bool was = _maintain_vertex_neighbours;
    _maintain_vertex_neighbours = on;
    // Only the change from off to on updates the neighbours; repeating the same setting does no
    // work, and switching off leaves the existing lists in place.
    if (on && !was)
        update_vertex_neighbours();
}

} // namespace RTK
