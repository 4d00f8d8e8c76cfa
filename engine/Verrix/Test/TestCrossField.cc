/*
 * Edits the cross field of a work mesh and checks that mesh and field stay in step. Singularity
 * edits go to the mesh's cross-field data, while splits and collapses go through frame-field
 * operators built on the basic mesh ones, so that field values follow the connectivity. Frame
 * fields are set up on a mesh for the length of one call, and their values live in properties of
 * that mesh. Expected conditions are handed to the Bridge through record, whereas the exact
 * comparisons made after undoing collapses throw on the first mismatch. Bad indices and missing
 * data also end a call with an exception.
 */
#include "Verrix/Test/TestCrossField.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/Error.hh"

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Test::CrossField {

namespace {

using ::IGM::EH;
using ::IGM::FH;
using ::IGM::HH;
using ::IGM::TriMesh;
using ::IGM::Vec3;
using ::IGM::VH;

// Fixed path given with the recorded conditions in place of __FILE__, so the location does not
// vary with the build folder.
constexpr const char* SOURCE_FILE = "Test\\TestCrossField.cc";
// Set on both sides before vertex status is compared, so a difference in this bit alone does not
// count: 0 and 32 both become 32.
constexpr unsigned int TAGGED = 32;

void tick() { ::Progress::tick("Test::CrossField"); }

void record(const char* _function, int _line, const char* _text, bool _value)
{
    Bridge::record_condition(_text, Base::CodeLink {_function, SOURCE_FILE, _line}, _value);
}

::Verrix::WorkMesh& work_mesh(::Verrix::IWorkMesh& _mesh) { return ::Verrix::work_mesh_of(_mesh); }
// The checks build a frame field, which adds its properties to the mesh when they are missing.
TriMesh& field_mesh(const ::Verrix::IWorkMesh& _mesh) { return const_cast<::Verrix::WorkMesh&>(::Verrix::work_mesh_of(_mesh)).mesh; }

// The mesh vertex of an imported vertex index; Verrix::Error 51 when there is none.
int mesh_vertex(const ::Verrix::WorkMesh& _mesh, int _index)
{
    // The table holds a negative entry for an imported vertex that has no mesh vertex, so both the
    // position and the entry found there are checked.
    if (_index < 0 || std::size_t(_index) >= _mesh.input_vertices.size() || _mesh.input_vertices[std::size_t(_index)] < 0)
        throw ::Verrix::Error(51);
    return _mesh.input_vertices[std::size_t(_index)];
}

::Verrix::CrossField::Data& cross_field_data(::Verrix::WorkMesh& _mesh)
{
    if (_mesh.cross_field_data == nullptr)
        throw ::Verrix::Error(87);
    return *_mesh.cross_field_data;
}

// Without a status property there are no bits to read, and no halfedge counts as skipped.
bool skipped(const TriMesh& _m, HH _h) { return _m.has_halfedge_status() && (_m.status(_h).bits() & ::IGM::STATUS_SKIP); }

void record_collapse_number(int _count)
{
    const auto& checksum = ::Test::Checksum::collapse_number();
    if (checksum.active())
        checksum.record(0, _count);
}

// ---- Comparison messages: "<prefix><element>: <first> vs <second>".

std::string text(double _v) { return Base::format_double(_v); }
std::string text(unsigned int _v) { return Base::format_integer(std::int64_t(_v)); }
std::string text(VH _h) { return "v" + std::to_string(_h.idx()); }
std::string text(HH _h) { return "h" + std::to_string(_h.idx()); }
std::string text(EH _h) { return "e" + std::to_string(_h.idx()); }
std::string text(FH _h) { return "f" + std::to_string(_h.idx()); }
std::string text(const Vec3& _v) { return "[ " + text(_v[0]) + " " + text(_v[1]) + " " + text(_v[2]) + " ]"; }
std::string text(const std::array<double, 4>& _v)
{
    return "[ " + text(_v[0]) + " " + text(_v[1]) + " " + text(_v[2]) + " " + text(_v[3]) + " ]";
}
std::string text(const std::pair<Vec3, Vec3>& _v) { return "(" + text(_v.first) + ", " + text(_v.second) + ")"; }

bool equal(double _a, double _b) { return _a == _b; }
template <typename H> bool equal(H _a, H _b) { return _a == _b; }
bool equal(unsigned int _a, unsigned int _b) { return _a == _b; }
bool equal(const Vec3& _a, const Vec3& _b) { return _a[0] == _b[0] && _a[1] == _b[1] && _a[2] == _b[2]; }
bool equal(const std::array<double, 4>& _a, const std::array<double, 4>& _b)
{
    return _a[0] == _b[0] && _a[1] == _b[1] && _a[2] == _b[2] && _a[3] == _b[3];
}
bool equal(const std::pair<Vec3, Vec3>& _a, const std::pair<Vec3, Vec3>& _b)
{
    return equal(_a.first, _b.first) && equal(_a.second, _b.second);
}

template <typename E, typename T> void compare(const char* _prefix, E _element, const T& _first, const T& _second)
{
    // Throws rather than returning false, so the first mismatch ends the whole comparison with a
    // message naming the element, such as "to_vertex_handle(heh) is different for h4: v2 vs v7".
    if (!equal(_first, _second))
        throw std::runtime_error(std::string(_prefix) + text(_element) + ": " + text(_first) + " vs " + text(_second));
}

void compare_count(const char* _prefix, std::size_t _first, std::size_t _second)
{
    if (_first != _second)
        throw std::runtime_error(std::string(_prefix) + std::to_string(_first) + " vs " + std::to_string(_second));
}

// Connectivity, points and status of two meshes, over every element index (deleted ones included).
bool compare_meshes(const TriMesh& _m1, const TriMesh& _m2)
{
    // Counts come first, because the loops below run over the first mesh's indices and use them on
    // the second mesh too.
    compare_count("n_vertices() is different: ", _m1.n_vertices(), _m2.n_vertices());
    compare_count("n_edges() is different: ", _m1.n_edges(), _m2.n_edges());
    compare_count("n_faces() is different: ", _m1.n_faces(), _m2.n_faces());
    // Status bits are compared when both meshes carry them; a property present on one side only is
    // not reported as a mismatch.
    const bool vertex_status = _m1.has_vertex_status() && _m2.has_vertex_status();
    for (std::size_t i = 0; i < _m1.n_vertices(); ++i) {
        const VH v {int(i)};
        compare("point(vh) is different for ", v, Vec3(_m1.point(v)), Vec3(_m2.point(v)));
        compare("halfedge_handle(vh) is different for ", v, _m1.halfedge_handle(v), _m2.halfedge_handle(v));
        if (vertex_status)
            compare("status(vh).bits() | OpenMesh::Attributes::TAGGED is different for ", v,
                    _m1.status(v).bits() | TAGGED, _m2.status(v).bits() | TAGGED);
    }
    const bool halfedge_status = _m1.has_halfedge_status() && _m2.has_halfedge_status();
    for (std::size_t i = 0; i < _m1.n_halfedges(); ++i) {
        const HH h {int(i)};
        compare("next_halfedge_handle(heh) is different for ", h, _m1.next_halfedge_handle(h), _m2.next_halfedge_handle(h));
        compare("prev_halfedge_handle(heh) is different for ", h, _m1.prev_halfedge_handle(h), _m2.prev_halfedge_handle(h));
        compare("to_vertex_handle(heh) is different for ", h, _m1.to_vertex_handle(h), _m2.to_vertex_handle(h));
        compare("from_vertex_handle(heh) is different for ", h, _m1.from_vertex_handle(h), _m2.from_vertex_handle(h));
        compare("face_handle(heh) is different for ", h, _m1.face_handle(h), _m2.face_handle(h));
        if (halfedge_status)
            compare("status(heh).bits() is different for ", h, _m1.status(h).bits(), _m2.status(h).bits());
    }
    if (_m1.has_edge_status() && _m2.has_edge_status())
        for (std::size_t i = 0; i < _m1.n_edges(); ++i)
            compare("status(eh).bits() is different for ", EH(int(i)), _m1.status(EH(int(i))).bits(), _m2.status(EH(int(i))).bits());
    const bool face_status = _m1.has_face_status() && _m2.has_face_status();
    for (std::size_t i = 0; i < _m1.n_faces(); ++i) {
        const FH f {int(i)};
        compare("halfedge_handle(fh) is different for ", f, _m1.halfedge_handle(f), _m2.halfedge_handle(f));
        if (face_status)
            compare("status(fh).bits() is different for ", f, _m1.status(f).bits(), _m2.status(f).bits());
    }
    return true;
}

// The derived face quantities of a frame field.
struct FaceFrame
{
    const ::IGM::FrameField& field;
    FH f;

    double alpha() const { return field.theta(f); }
    double sigma() const { return field.skew(f); }
    // Skew turns the two axes by the same amount in opposite senses, leaving them 90 degrees - 2
    // sigma apart. With sigma = 15 degrees, u lies at alpha + 15 and v at alpha + 75, so 60
    // degrees lie between them.
    double angle_u() const { return alpha() + sigma(); }
    double angle_v() const { return alpha() + M_PI_2 - sigma(); }
    std::array<double, 4> angles() const { return {angle_u(), angle_v(), angle_u() + M_PI, angle_v() + M_PI}; }
    Vec3 direction_u() const { return field.direction(f, angle_u()); }
    Vec3 direction_v() const { return field.direction(f, angle_v()); }
    std::pair<Vec3, Vec3> directions_uv() const { return {direction_u(), direction_v()}; }
    Vec3 vector_u() const { return field.length_u(f) * direction_u(); }
    Vec3 vector_v() const { return field.length_v(f) * direction_v(); }
    std::pair<Vec3, Vec3> vectors_uv() const { return {vector_u(), vector_v()}; }
    // The gradient axes form the dual pair: angle_v - angle_grad_u = 90 degrees, so grad u is
    // perpendicular to v, and angle_grad_v - angle_u = 90 degrees does the same for grad v and u.
    double angle_grad_u() const { return alpha() - sigma(); }
    double angle_grad_v() const { return alpha() + M_PI_2 + sigma(); }
    // Equals cos(2 sigma), the cosine of the angle between u and grad u; dividing by it and by the
    // length makes the two vectors' dot product 1. It is 1 without skew, about 0.866 at 15
    // degrees, and nears 0 at 45 degrees, where u and v fall together and the sizes below grow
    // without bound.
    double skew_factor() const { return 2.0 * std::pow(std::cos(sigma()), 2) - 1.0; }
    double relative_size_grad_u() const { return 1.0 / (skew_factor() * field.length_u(f)); }
    double relative_size_grad_v() const { return 1.0 / (skew_factor() * field.length_v(f)); }
    Vec3 vector_grad_u() const { return relative_size_grad_u() * field.direction(f, angle_grad_u()); }
    Vec3 vector_grad_v() const { return relative_size_grad_v() * field.direction(f, angle_grad_v()); }
    HH reference_heh() const { return field.mesh().halfedge_handle(f); }
};

// Every stored and derived value of two frame fields, exactly, over the live elements of the first's mesh.
bool compare_frame_fields(const ::IGM::FrameField& _f1, const ::IGM::FrameField& _f2)
{
    // The first field's mesh alone decides which elements are live, so both meshes must already
    // have matching elements; collapse_uncollapse calls compare_meshes beforehand.
    const TriMesh& m = _f1.mesh();
    for (VH v : m.all_vertices()) {
        if (::IGM::skipped(m, v))
            continue;
        compare("cached_index is different for ", v, _f1.stored_index(v), _f2.stored_index(v));
        compare("cached_gauss_curvature is different for ", v, _f1.curvature(v), _f2.curvature(v));
    }
    for (EH e : m.all_edges()) {
        if (::IGM::skipped(m, e))
            continue;
        compare("pjump is different for ", e, _f1.edge_pjump(e), _f2.edge_pjump(e));
        compare("ref_transform is different for ", e, _f1.edge_refangle(e), _f2.edge_refangle(e));
    }
    for (FH f : m.all_faces()) {
        if (::IGM::skipped(m, f))
            continue;
        compare("angle is different for ", f, _f1.theta(f), _f2.theta(f));
        compare("skew_angle is different for ", f, _f1.skew(f), _f2.skew(f));
        compare("relative_size_u is different for ", f, _f1.length_u(f), _f2.length_u(f));
        compare("relative_size_v is different for ", f, _f1.length_v(f), _f2.length_v(f));
        compare("cached_direction_u is different for ", f, _f1.dir_u(f), _f2.dir_u(f));
        compare("cached_direction_v is different for ", f, _f1.dir_v(f), _f2.dir_v(f));
    }
    // Derived values get a second pass, so that a differing stored value on any face is reported
    // under its own name before the quantities computed from it.
    for (FH f : m.all_faces()) {
        if (::IGM::skipped(m, f))
            continue;
        const FaceFrame a {_f1, f}, b {_f2, f};
        compare("angle_u is different for ", f, a.angle_u(), b.angle_u());
        compare("angle_v is different for ", f, a.angle_v(), b.angle_v());
        compare("angles is different for ", f, a.angles(), b.angles());
        compare("direction_u is different for ", f, a.direction_u(), b.direction_u());
        compare("direction_v is different for ", f, a.direction_v(), b.direction_v());
        compare("directions_uv is different for ", f, a.directions_uv(), b.directions_uv());
        compare("vector_u is different for ", f, a.vector_u(), b.vector_u());
        compare("vector_v is different for ", f, a.vector_v(), b.vector_v());
        compare("vectors_uv is different for ", f, a.vectors_uv(), b.vectors_uv());
        compare("angle_grad_u is different for ", f, a.angle_grad_u(), b.angle_grad_u());
        compare("angle_grad_v is different for ", f, a.angle_grad_v(), b.angle_grad_v());
        compare("relative_size_grad_u is different for ", f, a.relative_size_grad_u(), b.relative_size_grad_u());
        compare("relative_size_grad_v is different for ", f, a.relative_size_grad_v(), b.relative_size_grad_v());
        compare("vector_grad_u is different for ", f, a.vector_grad_u(), b.vector_grad_u());
        compare("vector_grad_v is different for ", f, a.vector_grad_v(), b.vector_grad_v());
        compare("reference_heh is different for ", f, a.reference_heh(), b.reference_heh());
    }
    return true;
}

// Splits through the frame-field splitter so that the field follows.
struct FieldSplitter
{
    // Members are initialised in declaration order, so field and basic must stay declared before
    // splitter, which is constructed from them.
    explicit FieldSplitter(TriMesh& _mesh) : field(_mesh), basic(_mesh), splitter(field, basic) {}
    ::IGM::FrameField field;
    ::IGM::BasicSplitter basic;
    ::IGM::FrameField::Splitter splitter;
};

void split_face_at(TriMesh& _mesh, int _face, double _a, double _b)
{
    if (_face < 0 || std::size_t(_face) >= _mesh.n_faces())
        throw std::runtime_error("Face " + std::to_string(_face) + " does not exist: the mesh has " +
                                 std::to_string(_mesh.n_faces()) + " faces");
    FieldSplitter s(_mesh);
    // The third weight is what is left of 1: _a = 0.5 and _b = 0.25 give 0.25. The weights are
    // given relative to the face's own halfedge.
    const ::IGM::BarycentricFaceCoordinate c(_a, _b, 1.0 - _a - _b, _mesh.halfedge_handle(FH(_face)).idx(), &_mesh, false);
    VH created;
    s.splitter.split_face(created, c);
}

} // namespace

void add_singularity_pair(::Verrix::IWorkMesh& _mesh, int _a, int _b)
{
    ::Verrix::WorkMesh& m = work_mesh(_mesh);
    // Both indices are translated before the cross-field data is fetched, so a bad index gives
    // error 51 even on a mesh without that data, which would give 87.
    const int a = mesh_vertex(m, _a);
    const int b = mesh_vertex(m, _b);
    cross_field_data(m).add_singularity_pair(a, b);
}

void erase_singularity(::Verrix::IWorkMesh& _mesh, int _vertex)
{
    ::Verrix::WorkMesh& m = work_mesh(_mesh);
    const int v = mesh_vertex(m, _vertex);
    cross_field_data(m).erase_singularity(v);
}

void place_singularity(::Verrix::IWorkMesh& _mesh, int _vertex, int _valence)
{
    ::Verrix::WorkMesh& m = work_mesh(_mesh);
    const int v = mesh_vertex(m, _vertex);
    cross_field_data(m).place_singularity(v, _valence);
}

void clear_regularity_constraints(::Verrix::IWorkMesh& _mesh) { cross_field_data(work_mesh(_mesh)).clear_regularity_constraints(); }

namespace Generate {

// Starts from zero angles, no skew and unit lengths, then carries the angle from a start face to
// its neighbours so that crossing an edge needs no extra turn. Where a neighbour was already
// reached by another way, the disagreement is stored as the edge's jump, in quarter turns.
void constant(::Verrix::IWorkMesh& _mesh)
{
    static constexpr const char* FUNCTION = "Test::CrossField::Generate::constant";
    ::Verrix::WorkMesh& wm = work_mesh(_mesh);
    if (wm.locked())
        throw ::Verrix::Error(50);
    // The lock covers only initialize_geometry and is released on both ways out; if an exception
    // left it held, the next call would fail with error 50.
    wm.lock();
    try {
        wm.initialize_geometry();
    } catch (...) {
        wm.unlock();
        throw;
    }
    wm.unlock();

    TriMesh& m = wm.mesh;
    ::IGM::FrameField field(m);
    const auto counts = [&m](HH _h) {
        return !m.face_handle(m.opposite_halfedge_handle(_h)).is_valid() || ::IGM::is_feature(m, m.edge_handle(_h));
    };
    int seed = -1;
    for (FH f : m.all_faces()) {
        if (::IGM::skipped(m, f))
            continue;
        bool found = false;
        for (HH h : m.fh_range(f)) {
            if (!counts(h))
                continue;
            // A face has one reference halfedge, so two such edges on the same face cannot both be
            // honoured and the call is refused.
            if (found)
                throw std::runtime_error("More than a single boundary or feature edge in f" + std::to_string(f.idx()));
            found = true;
            m.set_halfedge_handle(f, h);
            // The last face found with such an edge becomes the start of the traversal.
            seed = f.idx();
        }
        field.theta(f) = 0.0;
        field.skew(f) = 0.0;
        field.length_u(f) = 1.0;
        field.length_v(f) = 1.0;
    }
    for (EH e : m.all_edges())
        if (!::IGM::skipped(m, e))
            field.edge_pjump(e) = 0.0;
    // Has to follow the loop that may change the faces' halfedges, and to come before
    // edge_refangle is read in the traversal.
    field.update_reference_angles();

    // A closed mesh without feature edges has no such face and starts at face 0; on a mesh without
    // faces the next check skips the traversal.
    if (seed < 0)
        seed = 0;
    if (std::size_t(seed) < m.n_faces()) {
        std::vector<char> visited(m.n_faces(), 0);
        std::vector<int> stack {seed};
        visited[std::size_t(seed)] = 1;
        while (!stack.empty()) {
            const FH f(stack.back());
            stack.pop_back();
            for (HH h : m.fh_range(f)) {
                const FH g = m.face_handle(m.opposite_halfedge_handle(h));
                if (!g.is_valid())
                    continue;
                const EH e = m.edge_handle(h);
                // Halfedges 2e and 2e + 1 belong to edge e, which stores one angle, signed for the
                // even one. Crossing from the odd side reverses the sign.
                const double s = (h.idx() & 1) ? -1.0 : 1.0;
                const double w = field.theta(f) + s * field.edge_refangle(e);
                // Suppose f has angle 0, the reference angle is 0.3 and g already has 0.3 + pi/2.
                // From the even side w = 0.3 and the jump is (pi/2) / (pi/2) = 1; from the odd
                // side w = pi/2 and -((0 - pi/2) / (pi/2)) is 1 as well, so it does not matter
                // which face is handled last. On the edge through which g was first reached, the
                // way back gives 0 up to rounding.
                if (visited[std::size_t(g.idx())])
                    field.edge_pjump(e) = s * ((field.theta(g) - w) / M_PI_2);
                else {
                    field.theta(g) = w;
                    visited[std::size_t(g.idx())] = 1;
                    // Faces are marked when pushed, not when popped, so each enters the stack at
                    // most once.
                    stack.push_back(g.idx());
                }
            }
        }
    }
    // Curvature and indices are refreshed after angles and jumps are final, so the check below
    // does not work on outdated values.
    field.update_gauss_curvature();
    field.update_indices();
    record(FUNCTION, __LINE__, "ff.check_consistency()", field.is_consistent());
}

} // namespace Generate

namespace Check {

void consistent(const ::Verrix::IWorkMesh& _mesh)
{
    tick();
    const ::IGM::FrameField ff(field_mesh(_mesh));
    record("Test::CrossField::Check::consistent", __LINE__, "ff.check_consistency()", ff.is_consistent());
}

void constant(const ::Verrix::IWorkMesh& _mesh)
{
    tick();
    const ::IGM::FrameField ff(field_mesh(_mesh));
    const TriMesh& m = ff.mesh();
    int nz_cnct_angl_nmbr = 0;
    for (EH e : m.all_edges()) {
        if (::IGM::skipped(m, e))
            continue;
        // The field counts as constant when the rotation across each live edge vanishes up to
        // rounding: 1e-12 passes, 1e-9 is counted. The absolute value makes turns of either sign
        // count.
        if (std::fabs(ff.edge_rotation(m.halfedge_handle(e, 0))) > 1e-10) {
            ++nz_cnct_angl_nmbr;
            tick();
        }
    }
    tick();
    record("Test::CrossField::Check::constant", __LINE__, "nz_cnct_angl_nmbr == 0", nz_cnct_angl_nmbr == 0);
}

} // namespace Check

void split_all_edges(::Verrix::IWorkMesh& _mesh)
{
    TriMesh& m = work_mesh(_mesh).mesh;
    FieldSplitter s(m);
    std::size_t expc_face_nmbr = m.n_faces();
    // Fixed before the loop, because splitting appends edges; with a moving end the new edges
    // would be split in turn and the loop would not finish.
    const std::size_t end = m.n_edges();
    for (std::size_t i = 0; i < end; ++i) {
        const EH e {int(i)};
        if (::IGM::skipped(m, e))
            continue;
        // Read before the split changes the edge. An interior edge cuts two triangles in half and
        // a boundary edge one, so a lone triangle with three boundary edges goes from 1 face to 1
        // + 3 = 4.
        const std::size_t c = m.is_boundary(e) ? 1 : 2;
        VH created;
        s.splitter.split_edge(created, ::IGM::BarycentricEdgeCoordinate(0.5, 2 * int(i), &m));
        expc_face_nmbr += c;
    }
    record("Test::CrossField::split_all_edges", __LINE__, "mesh.n_faces() == expc_face_nmbr", m.n_faces() == expc_face_nmbr);
}

void split_all_faces(::Verrix::IWorkMesh& _mesh)
{
    TriMesh& m = work_mesh(_mesh).mesh;
    FieldSplitter s(m);
    std::size_t expc_face_nmbr = m.n_faces();
    const std::size_t end = m.n_faces();
    const double third = 1.0 / 3.0;
    for (std::size_t i = 0; i < end; ++i) {
        const FH f {int(i)};
        if (::IGM::skipped(m, f))
            continue;
        VH created;
        s.splitter.split_face(created, ::IGM::BarycentricFaceCoordinate(third, third, third, m.halfedge_handle(f).idx(), &m, false));
        // One triangle becomes three, a gain of 2: a mesh of 4 live faces ends with 4 + 8 = 12.
        // The new faces lie beyond end and are not split again.
        expc_face_nmbr += 2;
    }
    record("Test::CrossField::split_all_faces", __LINE__, "mesh.n_faces() == expc_face_nmbr", m.n_faces() == expc_face_nmbr);
}

void split_edge(::Verrix::IWorkMesh& _mesh, RelativeIndex _which, double _t)
{
    TriMesh& m = work_mesh(_mesh).mesh;
    const std::uint32_t n = std::uint32_t(m.n_edges());
    std::uint32_t edge = 0;
    switch (_which) {
    case FIRST:
        edge = 0;
        break;
    case MIDDLE:
        edge = n / 2;
        break;
    case LAST:
        // On a mesh without edges this wraps to the largest unsigned value, so the one check after
        // the switch catches each of the three choices. With 7 edges, MIDDLE is 3 and LAST is 6.
        edge = n - 1;
        break;
    default:
        throw std::runtime_error("Unhandled enum value for RelativeIndex");
    }
    if (edge >= n)
        throw std::runtime_error("Edge " + std::to_string(edge) + " does not exist: the mesh has " + std::to_string(n) + " edges");
    const ::IGM::BarycentricEdgeCoordinate c(_t, int(2 * edge), &m);
    FieldSplitter s(m);
    VH created;
    s.splitter.split_edge(created, c);
}

// Equal weights put the new vertex at the centroid of the face.
void split_face(::Verrix::IWorkMesh& _mesh, int _face) { split_face(_mesh, _face, 1.0 / 3.0, 1.0 / 3.0); }

void split_face(::Verrix::IWorkMesh& _mesh, int _face, double _a, double _b)
{
    split_face_at(work_mesh(_mesh).mesh, _face, _a, _b);
}

namespace Collapse {

void random_edges(::Verrix::IWorkMesh& _mesh, int _k)
{
    static constexpr const char* FUNCTION = "Test::CrossField::Collapse::random_edges";
    // Rejected up front because _k is the divisor of the stride below.
    if (_k == 0)
        throw ::Test::Error(1);
    tick();
    TriMesh& m = work_mesh(_mesh).mesh;
    ::IGM::BasicCollapser basic(m);
    ::IGM::FrameField ff(m);
    ::IGM::FrameField::Collapser collapser(ff, basic);
    ff.update_indices();
    ff.update_gauss_curvature();
    const long long n = (long long)m.n_halfedges();
    // Halfedges are picked at a regular stride, so the choice repeats from run to run. With 30
    // halfedges and _k = 4 the stride is 7 and the tries are 0, 7, 14, 21 and 28: five, so _k is a
    // guide and not a limit. A _k that is negative or above the halfedge count gives less than 1,
    // which is raised to 1 so that the loop advances.
    long long stride = n / _k;
    if (stride < 1)
        stride = 1;
    int count = 0;
    for (long long h = 0; h < n; h += stride) {
        const HH heh {int(h)};
        // An earlier collapse may have deleted this halfedge.
        if (m.has_halfedge_status() && m.status(heh).deleted())
            continue;
        tick();
        if (collapser.is_collapse_ok(heh)) {
            collapser.collapse(heh);
            ++count;
        } else
            tick();
        // Stops as soon as the field is found inconsistent, so the recorded number tells how far
        // the run got and the final check records the failure.
        if (!ff.is_consistent())
            break;
    }
    record_collapse_number(count);
    record(FUNCTION, __LINE__, "ff.check_consistency()", ff.is_consistent());
}

} // namespace Collapse

bool collapse_uncollapse(const ::Verrix::IWorkMesh& _mesh)
{
    static constexpr const char* FUNCTION = "Test::CrossField::collapse_uncollapse";
    tick();
    const TriMesh& own = ::Verrix::work_mesh_of(_mesh).mesh;
    // Works on copies, so the caller's mesh is only read. The first copy keeps the starting field;
    // the second is taken from it after the directions are refreshed, so both begin with the same
    // values.
    TriMesh a = own;
    ::IGM::FrameField field_a(a);
    field_a.update_directions();
    TriMesh b = a;
    ::IGM::BasicCollapser basic(b);
    ::IGM::FrameField field_b(b);
    ::IGM::FrameField::Collapser collapser(field_b, basic);
    int clps_nmbr = 0;
    const std::size_t end = b.n_halfedges();
    for (std::size_t i = 0; i < end; ++i) {
        const HH h {int(i)};
        if (skipped(b, h))
            continue;
        if (collapser.is_collapse_ok(h)) {
            collapser.collapse(h);
            ++clps_nmbr;
        }
    }
    record_collapse_number(clps_nmbr);
    int uncl_nmbr = 0;
    // Each successful undo takes back one collapse and the loop ends when undo reports false, so
    // the two counts must agree.
    while (collapser.undo())
        ++uncl_nmbr;
    record(FUNCTION, __LINE__, "clps_nmbr == uncl_nmbr", clps_nmbr == uncl_nmbr);
    // The mesh is compared with the untouched original and the field with the copy that saw no
    // collapses. Both comparisons throw on a mismatch, so the call either returns true or ends
    // with an exception that names the differing element.
    return compare_meshes(own, b) && compare_frame_fields(field_a, field_b);
}

} // namespace Test::CrossField
