/*
 * Measures the quality of a UV map: compares its directions with those of a reference map, counts
 * bad triangles and wrong cone angles, and condenses edge flags into a checksum text. The validity
 * test combines the triangle and cone counts; the cone count passes over vertices with a negative
 * corner angle, whose flipped triangles the other count picks up. The deviation report uses face
 * properties as working storage as well as output, so the directions of both maps must be written
 * before the angles are taken.
 */
#include "Verrix/IGM/Param/UVQualityChecks.hh"

#include "Verrix/IGM/Core/UVJacobians.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace IGM {

namespace {

// The vector must not be zero, or the division gives NaN components.
Vec3 normalized(Vec3 _v) { return _v / _v.norm(); }

template <typename T> OpenMesh::FPropHandleT<T> face_property(TriMesh& _mesh, const char* _name)
{
    OpenMesh::FPropHandleT<T> h;
    get_or_add_property(_mesh, h, _name);
    // OpenMesh stores only persistent properties when it saves a mesh in its own OM format.
    _mesh.property(h).set_persistent(true);
    return h;
}

} // namespace

void write_parameter_directions(UVMeshAccessor& _uv, OpenMesh::FPropHandleT<Vec3> _dir_u,
                                OpenMesh::FPropHandleT<Vec3> _dir_v)
{
    TriMesh& mesh = _uv.mesh();
    for (FH f : mesh.all_faces()) {
        if (skipped(mesh, f))
            continue;
        const std::array<double, 6> j = face_uv_jacobian(_uv, f);
        mesh.property(_dir_u, f) = normalized(Vec3(j[0], j[1], j[2]));
        mesh.property(_dir_v, f) = normalized(Vec3(j[3], j[4], j[5]));
    }
}

void uv_angle_deviation_report(TriMesh& _mesh)
{
    auto dev_u = face_property<double>(_mesh, "angle deviation u");
    auto dev_v = face_property<double>(_mesh, "angle deviation v");
    auto dev_max = face_property<double>(_mesh, "angle deviation max");
    auto dev_min = face_property<double>(_mesh, "angle deviation min");
    auto dev_avg = face_property<double>(_mesh, "angle deviation avg");
    auto gu = face_property<Vec3>(_mesh, "grad dir u");
    auto gv = face_property<Vec3>(_mesh, "grad dir v");
    auto gui = face_property<Vec3>(_mesh, "grad dir u input");
    auto gvi = face_property<Vec3>(_mesh, "grad dir v input");
    UVAccessor uv(_mesh, "IGM:uv");
    UVAccessor uv2(_mesh, "IGM:uv2");
    write_parameter_directions(uv, gu, gv);
    write_parameter_directions(uv2, gui, gvi);
    const double pi = 3.141592653589793;
    for (FH f : _mesh.all_faces()) {
        if (skipped(_mesh, f))
            continue;
        const Vec3 u = normalized(_mesh.property(gu, f)), v = normalized(_mesh.property(gv, f));
        const Vec3 ui = normalized(_mesh.property(gui, f)), vi = normalized(_mesh.property(gvi, f));
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives
        // NaN. Direction signs count: opposite directions give 180 degrees, and a map turned by a
        // quarter gives 90 for both u and v, not 0.
        const double cu = std::clamp(ui | u, -1.0, 1.0);
        const double cv = std::clamp(v | vi, -1.0, 1.0);
        const double du = std::acos(cu) / pi * 180.0, dv = std::acos(cv) / pi * 180.0;
        _mesh.property(dev_u, f) = du;
        _mesh.property(dev_v, f) = dv;
        _mesh.property(dev_max, f) = std::max(dv, du);
        _mesh.property(dev_min, f) = std::min(dv, du);
        _mesh.property(dev_avg, f) = (dv + du) * 0.5;
    }
}

int count_wrong_cone_angles(const ConstUVMeshAccessor& _uv, OpenMesh::VPropHandleT<double> _index)
{
    const TriMesh& mesh = _uv.mesh();
    int wrong = 0;
    for (VH v : mesh.all_vertices()) {
        Progress::checkpoint();
        if (skipped(mesh, v) || !is_interior(mesh, v))
            continue;
        const double s = _uv.uv_angle_sum(v), a = _uv.uv_abs_angle_sum(v);
        // The signed and absolute sums differ once a corner angle is negative, and the total then
        // says nothing reliable about the cone.
        if (s != a)
            continue;
        const double k = mesh.property(_index, v);
        // For k = 1 the target is 3 pi / 2, about 4.71, so sums from about 4.40 to 5.03 pass. The
        // tolerance is well below a quarter turn, so the angle of a neighbouring index is counted
        // as wrong.
        if (std::fabs(s - (6.283185307179586 - k * 1.5707963267948966)) > 0.3141592653589793)
            ++wrong;
    }
    return wrong;
}

void count_uv_triangle_defects(const ConstUVMeshAccessor& _uv, int& _degenerate, int& _flipped)
{
    const TriMesh& mesh = _uv.mesh();
    // Both counts start afresh, so values left in the caller's variables do not carry over.
    _degenerate = _flipped = 0;
    for (FH f : mesh.all_faces()) {
        Progress::checkpoint();
        if (skipped(mesh, f))
            continue;
        Vec2 t[3];
        _uv.face_uvs(t, mesh.halfedge_handle(f));
        const int o = uv_orientation(t[0], t[1], t[2]);
        if (o == 0)
            ++_degenerate;
        else if (o < 0)
            ++_flipped;
    }
}

bool is_valid_uv(const ConstUVMeshAccessor& _uv, OpenMesh::VPropHandleT<double> _index)
{
    int degenerate = 0, flipped = 0;
    count_uv_triangle_defects(_uv, degenerate, flipped);
    const int wrong = count_wrong_cone_angles(_uv, _index);
    return degenerate == 0 && flipped == 0 && wrong == 0;
}

int vertex_cone_index(const ConstUVMeshAccessor& _uv, VH _v)
{
    // A flat interior vertex has the sum 2 pi and gives 4 - 4 = 0; a sum of 3 pi / 2 gives 1. On
    // the boundary a straight angle pi gives 2 - 2 = 0 and a corner of pi / 2 gives 1.
    const int base = is_interior(_uv.mesh(), _v) ? 4 : 2;
    return base - round_int(_uv.uv_angle_sum(_v) / 1.5707963267948966);
}

std::uint64_t edge_flags_hash(const TriMesh& _mesh, OpenMesh::EPropHandleT<int> _flags)
{
    std::vector<std::uint32_t> words;
    size_t bit = 0;
    for (EH e : _mesh.all_edges()) {
        if (skipped(_mesh, e))
            continue;
        // The bit position advances only for edges that are not skipped, so gaps in the edge
        // indices do not change the hash. Flags 1, 0, 1 give the word 5, and the 33rd such edge
        // opens a second word.
        if (bit % 32 == 0)
            words.push_back(0u);
        if (_mesh.property(_flags, e) != 0)
            words.back() |= std::uint32_t(1) << (bit % 32);
        ++bit;
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Shifting takes the bytes from the lowest up, so the result does not depend on the byte order
    // of the machine. Without any words the hash keeps its start value.
    for (std::uint32_t w : words)
        for (int b = 0; b < 4; ++b) {
            hash ^= (w >> (8 * b)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    return hash;
}

std::string edge_flags_checksum_text(const TriMesh& _mesh, OpenMesh::EPropHandleT<int> _flags)
{
    char buffer[32];
    // A 64-bit value needs at most 16 digits and the terminator, which fit in the buffer. Leading
    // zeros are not printed, so the length of the text varies.
    std::snprintf(buffer, sizeof buffer, "%s%llx", "", static_cast<unsigned long long>(edge_flags_hash(_mesh, _flags)));
    return std::string("Hash: ") + buffer;
}

void record_edge_flags_checksum(const Test::Checksum::Object& _checksum, const TriMesh& _mesh,
                                OpenMesh::EPropHandleT<int> _flags)
{
    Progress::checkpoint();
    Test::Checksum::record(_checksum, 0, edge_flags_checksum_text(_mesh, _flags));
}

const Test::Checksum::Object* spanning_tree_checksum()
{
    const auto& registry = Test::Checksum::registry();
    // A lookup with find adds no entry for an absent name; callers have to test the result for
    // null.
    const auto it = registry.find("DifferentialRounding::spanning-tree");
    return it == registry.end() ? nullptr : it->second;
}

} // namespace IGM
