/*
 * Builds up and tears down the state that engine operations keep on a locked triangle mesh. An
 * import ends in finish_import; initialize_geometry then stores face indices, refines and computes
 * normals, in that order, and takes existing normals as the sign that this is done. The invalidate
 * methods go back the other way, and the strongest one also removes the normals, so a later
 * initialize_geometry starts again. The mesh owns its data slots as raw pointers: drop() empties a
 * slot while the mesh lives on, and the destructor deletes what is left.
 */
#include "Verrix/Base/WorkMesh.hh"

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/IGM/ConstraintRefinement.hh"
#include "Verrix/Journal/Record.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <cmath>

namespace Verrix {

IWorkMesh::~IWorkMesh() = default;

// The holder owns its mesh. ~WorkMesh overrides the interface's destructor, so deleting through
// the IWorkMesh pointer also frees the data slots.
WorkMeshPtr::~WorkMeshPtr() { delete mesh_; }

void WorkMeshPtr::reset(IWorkMesh* _mesh)
{
    delete mesh_;
    mesh_ = _mesh;
}

namespace {

// OpenMesh keeps deleted elements in its arrays until garbage collection and all_faces() and
// all_edges() visit them, so loops test these bits themselves.
constexpr unsigned SKIPPED = OpenMesh::Attributes::DELETED | OpenMesh::Attributes::HIDDEN;

// The data object takes its own properties off the mesh before it goes. The slot is cleared before
// the delete, so code run by the destructor finds it empty and not half destroyed. An empty slot
// is left alone, which lets the invalidate methods be called repeatedly.
template <typename DataT> void drop(DataT*& _slot)
{
    if (_slot == nullptr)
        return;
    _slot->release_properties();
    DataT* data = _slot;
    _slot = nullptr;
    delete data;
}

} // namespace

// With unit 50 and ratio 0.001 the base class gets eps 0.05, the tolerance is 0.1 and the scale 2.
// The status requests must come first of all, since the loops below read the deleted, hidden and
// feature bits.
WorkMesh::WorkMesh(const Vector3T<double>& _origin, double _unit, double _ratio)
    : IWorkMesh(_unit, _unit * _ratio), tolerance(_ratio * 100.0), origin(_origin), scale(100.0 / _unit)
{
    mesh.request_vertex_status();
    mesh.request_edge_status();
    mesh.request_halfedge_status();
    mesh.request_face_status();
}

WorkMesh::~WorkMesh()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include("Verrix/Base/IWorkMesh.hh");
        _stream.destroy("Verrix::WorkMesh::~WorkMesh", Journal::key_of(static_cast<IWorkMesh*>(this)));
    });
    // The mesh member is destroyed after this body, so the data objects still have a live mesh
    // while they are deleted. Map data goes first and the data it was built on later.
    delete map_data;
    delete cross_field_data;
    delete curvature_data;
    delete curve_data;
    delete symmetry_data;
}

void WorkMesh::check_locked() const
{
    if (!locked())
        throw Error(55);
}

// With scale 2 and origin.x 10, an input x of 35 becomes 50, and to_input() gives 50 / 2 + 10 = 35
// again.
TriMesh::Point WorkMesh::to_internal(const Vector3T<double>& _p) const
{
    return TriMesh::Point((_p.x - origin.x) * scale, (_p.y - origin.y) * scale, (_p.z - origin.z) * scale);
}

Vector3T<double> WorkMesh::to_input(const TriMesh::Point& _q) const
{
    return Vector3T<double> {_q[0] / scale + origin.x, _q[1] / scale + origin.y, _q[2] / scale + origin.z};
}

void WorkMesh::finish_import(std::vector<int>&& _input_vertices)
{
    Progress::tick("Verrix::WorkMesh::finish_import");
    check_locked();
    input_vertices = std::move(_input_vertices);

    // Three vertex indices are stored per kept face, in halfedge order. The triple at 3k belongs
    // to the k-th face that was not skipped, which is face k only while no earlier face was
    // skipped.
    imported_triangles.clear();
    imported_triangles.reserve(3 * mesh.n_faces());
    for (auto fh : mesh.all_faces()) {
        if (mesh.status(fh).bits() & SKIPPED)
            continue;
        const auto h0 = mesh.halfedge_handle(fh);
        auto h = h0;
        do {
            imported_triangles.push_back(mesh.to_vertex_handle(h).idx());
            h = mesh.next_halfedge_handle(h);
        } while (h != h0);
    }

    for (auto eh : mesh.all_edges()) {
        if (mesh.status(eh).bits() & SKIPPED)
            continue;
        if (mesh.is_boundary(eh))
            mesh.status(eh).set_feature(true);
    }

    // The new object is built before the old one is deleted, so a throwing constructor leaves the
    // slot as it was.
    Curve::Data* curves = new Curve::Data(*this);
    delete curve_data;
    curve_data = curves;
    Progress::tick("Verrix::WorkMesh::finish_import");
}

void WorkMesh::store_face_indices()
{
    check_locked();
    if (!face_index.is_valid())
        mesh.add_property(face_index);
    for (auto fh : mesh.all_faces())
        if (!(mesh.status(fh).bits() & SKIPPED))
            mesh.property(face_index, fh) = fh.idx();
}

int WorkMesh::refine()
{
    Progress::tick("Verrix::WorkMesh::refine");
    check_locked();
    const std::size_t vertex_count = mesh.n_vertices();
    const std::size_t edge_count = mesh.n_edges();
    const int splits = IGM::split_constrained_elements(mesh);
    if (mesh.n_vertices() > vertex_count) {
        const std::size_t first = input_vertices.size();
        // Vertices made by a split get their own mesh index as their entry. If the mesh grows from
        // 100 to 103 vertices, the values 100, 101 and 102 are appended.
        input_vertices.resize(first + (mesh.n_vertices() - vertex_count), -1);
        for (std::size_t i = 0; i < mesh.n_vertices() - vertex_count; ++i)
            input_vertices[first + i] = static_cast<int>(vertex_count + i);
    }
    if (mesh.n_edges() > edge_count) {
        if (curve_data == nullptr)
            throw Error(75);
        // New edges are numbered from the old edge count on, so that count tells the curve data
        // where the unset segments start.
        curve_data->init_segments(static_cast<int>(edge_count));
    }
    Progress::tick("Verrix::WorkMesh::refine");
    return splits;
}

void WorkMesh::compute_normals()
{
    for (auto fh : mesh.all_faces()) {
        if (mesh.status(fh).bits() & SKIPPED)
            continue;
        const auto h = mesh.halfedge_handle(fh);
        const auto& a = mesh.point(mesh.to_vertex_handle(h));
        const auto& b = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(h)));
        const auto& c = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(mesh.next_halfedge_handle(h))));
        // For corners a, b, c in counterclockwise order, (c - b) x (a - b) points towards the
        // viewer: (0,0), (1,0), (0,1) gives +z. A face without area gets a zero normal instead of
        // a division by zero.
        TriMesh::Normal n = OpenMesh::cross(c - b, a - b);
        const double length = n.norm();
        mesh.set_normal(fh, length > 0.0 ? TriMesh::Normal(n / length) : TriMesh::Normal(0.0, 0.0, 0.0));
    }
    for (auto vh : mesh.all_vertices()) {
        // The face normals have unit length, so the sum weights faces equally whatever their area.
        // A vertex without faces keeps the zero vector.
        TriMesh::Normal sum(0.0, 0.0, 0.0);
        for (auto fh : mesh.vf_range(vh))
            sum += mesh.normal(fh);
        const double length = sum.norm();
        mesh.set_normal(vh, length > 0.0 ? TriMesh::Normal(sum / length) : sum);
    }
}

bool WorkMesh::initialize_geometry()
{
    check_locked();
    if (mesh.has_vertex_normals() || mesh.has_face_normals())
        return false;
    // The indices are written before refine() may split faces, so they record the numbering from
    // before the refinement.
    store_face_indices();
    const bool refined = refine() > 0;
    try {
        mesh.request_face_normals();
        mesh.request_vertex_normals();
        check_locked();
        compute_normals();
    } catch (...) {
        invalidate_curvature();
        Progress::context().check_aborted();
    }
    return refined;
}

void WorkMesh::update_normals()
{
    check_locked();
    compute_normals();
}

void WorkMesh::store_reference_positions()
{
    check_locked();
    if (!reference_positions.is_valid())
        mesh.add_property(reference_positions, "v:reference_positions");
    for (auto vh : mesh.all_vertices())
        mesh.property(reference_positions, vh) = mesh.point(vh);
    if (mesh.has_face_normals() && mesh.has_vertex_normals())
        compute_normals();
}

int WorkMesh::feature_valence(int _vertex) const
{
    int valence = 0;
    for (auto eh : mesh.ve_range(TriMesh::VertexHandle(_vertex)))
        if (mesh.status(eh).feature())
            ++valence;
    return valence;
}

void WorkMesh::invalidate_map()
{
    check_locked();
    drop(map_data);
}

void WorkMesh::invalidate_cross_field()
{
    check_locked();
    drop(map_data);
    drop(cross_field_data);
}

void WorkMesh::invalidate_curvature()
{
    check_locked();
    drop(map_data);
    drop(cross_field_data);
    drop(curvature_data);
    // OpenMesh counts requests for normals, and one release only lowers the count. Looping until
    // they are gone is what lets initialize_geometry() run again.
    while (mesh.has_vertex_normals())
        mesh.release_vertex_normals();
    while (mesh.has_face_normals())
        mesh.release_face_normals();
    if (face_index.is_valid())
        mesh.remove_property(face_index);
    // store_face_indices() adds the property only while this handle is invalid.
    face_index.reset();
}

} // namespace Verrix

namespace Verrix {
IModify::~IModify() = default;
IData::~IData() = default;
} // namespace Verrix
