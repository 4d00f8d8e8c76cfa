/*
 * Holds the settings and vertex tags of a map computation on one work mesh, turns the sizing
 * settings into target edge lengths per face, and drives the rounding that yields the map. The
 * vertex tags work together with the mesh's own FEATURE bit: corners and fixed vertices set it,
 * and the tags record who still needs it. Sizing starts from length 1, takes curvature, then curve
 * edges, then the caller's face scales, and writes into the frame field of the shared
 * parametrization. Rounding runs on that same parametrization as a fixed sequence of stages. The
 * result is then read through make_map and parametric_area, which pick the differential rounding
 * or the cross-field route by result_route.
 */
#include "Verrix/Map/MapData.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldMap.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Rounding/RoundingMap.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>

namespace Verrix::Map {

namespace {

using VH = TriMesh::VertexHandle;
using FH = TriMesh::FaceHandle;
using EH = TriMesh::EdgeHandle;

constexpr unsigned SKIPPED = OpenMesh::Attributes::DELETED | OpenMesh::Attributes::HIDDEN;

template <typename H> bool live(const TriMesh& _m, H _h) { return !(_m.status(_h).bits() & SKIPPED); }

// Symmetry cut edges must not be drawn together by the rounding: two edges repulse when they lie on the
// same cut.
class SymmetryCutRepulse : public IGM::IRepulseBoundaries
{
public:
    // Only a reference is kept, so the symmetry data must outlive this object.
    explicit SymmetryCutRepulse(const Symmetry::Data& _symmetry) : symmetry_(_symmetry) {}
    bool repulse(int _edge_a, int _edge_b) const override
    {
        const auto& cuts = symmetry_.edge_cuts();
        const auto a = cuts.find(_edge_a);
        // An id of -1 counts as lying on no cut. Without this test two edges that both carry -1
        // would compare equal below and repulse each other.
        if (a == cuts.end() || a->second == -1)
            return false;
        const auto b = cuts.find(_edge_b);
        return b != cuts.end() && b->second == a->second;
    }

private:
    const Symmetry::Data& symmetry_;
};

} // namespace

void set_rounding_mode_from_options(IGM::DifferentialRounding& _rounding)
{
    // The conflict is tested first, so the throw leaves the rounding's mode as it was.
    if (Options::map_ffr && Options::map_ffhr)
        throw Error(1);
    if (Options::map_ffr)
        _rounding.mode = 2;
    else if (Options::map_ffhr)
        _rounding.mode = 3;
}

// The scale table takes its size from the face count at this moment; apply_settings passes over
// faces with an index beyond it.
Data::Data(WorkMesh& _mesh)
    : face_edge_length_scales(_mesh.mesh.n_faces()),
      mesh_(&_mesh),
      parametrization_(std::make_unique<IGM::Parametrization>(_mesh.mesh))
{
    feature_corner_ = std::make_unique<TriMesh::VertexStatusSet>(_mesh.mesh);
    symmetry_corner_ = std::make_unique<TriMesh::VertexStatusSet>(_mesh.mesh);
    fixed_ = std::make_unique<TriMesh::VertexStatusSet>(_mesh.mesh);
    // Needs all three tag sets, so it comes after they are created.
    tag_feature_vertices();
}

Data::~Data()
{
    // The tags go with the data; the bits return to the mesh's pool in reverse order of their request.
    fixed_->clear();
    symmetry_corner_->clear();
    feature_corner_->clear();
    fixed_.reset();
    symmetry_corner_.reset();
    feature_corner_.reset();
}

void Data::tag_feature_vertices()
{
    TriMesh& m = mesh_->mesh;
    for (VH v : m.all_vertices()) {
        if (!live(m, v))
            continue;
        int features = 0;
        for (EH e : m.ve_range(v))
            features += m.status(e).feature();
        if (features >= 3) {
            feature_corner_->insert(v);
            m.status(v).set_feature(true);
        } else {
            feature_corner_->erase(v);
        }
        // Tested apart from the feature count, because a vertex may be both kinds of corner;
        // set_fixed asks for both tags before it drops the FEATURE bit.
        if (mesh_->symmetry_data != nullptr && mesh_->symmetry_data->is_cut_corner(v.idx())) {
            symmetry_corner_->insert(v);
            m.status(v).set_feature(true);
        } else {
            symmetry_corner_->erase(v);
        }
        // Only the tag goes here, the FEATURE bit is not touched. A caller's fixed vertices have
        // to be set again after a new tagging.
        fixed_->erase(v);
    }
}

bool Data::is_feature_corner(int _vertex) const { return feature_corner_->is_in(VH(_vertex)); }
bool Data::is_symmetry_corner(int _vertex) const { return symmetry_corner_->is_in(VH(_vertex)); }
bool Data::is_fixed(int _vertex) const { return fixed_->is_in(VH(_vertex)); }

void Data::set_fixed(int _vertex, bool _fixed)
{
    TriMesh& m = mesh_->mesh;
    const VH v(_vertex);
    if (_fixed) {
        fixed_->insert(v);
        m.status(v).set_feature(true);
        return;
    }
    fixed_->erase(v);
    if (!is_feature_corner(_vertex) && !is_symmetry_corner(_vertex))
        m.status(v).set_feature(false);
}

// With d = 1 - cos(a) this is sin(a), and the number below is pi / a. The default d of about
// 0.2929 gives a = pi / 4, so length 0.7071 and number 4; d = 1 gives length 1 and number 2.
double Data::target_edge_length() const
{
    const double d = target_edge_deviation;
    return std::sqrt((2.0 - d) * d);
}

double Data::target_edge_number() const { return M_PI / std::acos(1.0 - target_edge_deviation); }

void Data::release_properties() { parametrization_->release_properties(); }

// ---------------------------------------------------------------------------------------------------------
// Per-face target edge lengths

void Data::apply_settings()
{
    Progress::checkpoint();
    TriMesh& m = mesh_->mesh;
    IGM::FrameField& field = parametrization_->field();
    // Starting again from 1 keeps repeated calls from multiplying the face scales onto earlier
    // results.
    for (FH f : m.faces())
        if (live(m, f))
            field.length_u(f) = field.length_v(f) = 1.0;
    // The order matters: curvature sizing overwrites the lengths, curve-edge sizing only lowers
    // them, and the face scales multiply what is left. A length capped at 5 with a scale of 2
    // therefore ends at 10.
    const bool curvature = apply_curvature_sizing();
    const bool curve_edges = apply_curve_edge_sizing();
    bool scaled = false;
    for (FH f : m.faces()) {
        if (!live(m, f) || std::size_t(f.idx()) >= face_edge_length_scales.size())
            continue;
        const auto [u, v] = face_edge_length_scales[std::size_t(f.idx())];
        if (u != 1.0) {
            field.length_u(f) *= u;
            scaled = true;
        }
        if (v != 1.0) {
            field.length_v(f) *= v;
            scaled = true;
        }
    }
    if (curvature || curve_edges || scaled) {
        non_uniform_sizing = true;
        parametrization_->size_weighting = 1;
    }
}

std::pair<double, double> Data::face_curvature_metric(int _face) const
{
    double k1 = 0.0, k2 = 0.0;
    TriMesh::Point e1, e2;
    mesh_->curvature_data->face_curvature(_face, k1, k2, e1, e2);
    auto normalised = [](TriMesh::Point _e) {
        const double l = _e.norm();
        return l > 0.0 ? TriMesh::Point(_e / l) : _e;
    };
    e1 = normalised(e1);
    e2 = normalised(e2);
    const double a = adaptivity;
    // Adaptivity blends each principal curvature with the constant 0.02: at 1 the curvature stands
    // alone, at 0.5 a curvature of 0.1 becomes 0.06.
    const double b1 = a * k1 + (1.0 - a) * 0.02, b2 = a * k2 + (1.0 - a) * 0.02;
    const TriMesh::Point u = parametrization_->field().dir_u(FH(_face));
    const double c1 = (u | e1), c2 = (u | e2);
    // NaN needs its own test, since std::min(NaN, 10.0) would return the NaN.
    auto capped = [](double _x) { return std::isnan(_x) ? 10.0 : std::min(_x, 10.0); };
    // Squared cosines weight the two blended curvatures along dir_u; swapping the weights gives
    // the direction a quarter turn away. At 45 degrees to both axes the two results are equal. The
    // absolute value makes convex and concave bending count alike.
    double along = capped(std::fabs(c1 * c1 * b1 + c2 * c2 * b2));
    double across = capped(std::fabs(c1 * c1 * b2 + c2 * c2 * b1));
    const double larger = std::max(along, across);
    // The larger value stays and the smaller is pulled towards it. With anisotropy 0.75, values
    // 0.1 and 0.02 become 0.1 and 0.25 * 0.1 + 0.75 * 0.02 = 0.04; anisotropy 0 makes both equal.
    auto blended = [&](double _x) { return _x == larger ? _x : (1.0 - anisotropy) * larger + anisotropy * _x; };
    along = blended(along);
    across = blended(across);
    return {along, across};
}

bool Data::apply_curvature_sizing()
{
    if (adaptivity == 0.0 || mesh_->curvature_data == nullptr)
        return false;
    Progress::checkpoint();
    TriMesh& m = mesh_->mesh;
    std::vector<std::pair<double, double>> metric(m.n_faces(), {0.0, 0.0});
    double m_min = 0.0, m_max = 0.0;
    for (FH f : m.faces()) {
        if (!live(m, f))
            continue;
        metric[std::size_t(f.idx())] = face_curvature_metric(f.idx());
        const auto [mu, mv] = metric[std::size_t(f.idx())];
        // Despite its name, m_min is the largest over the faces of each face's smaller value, and
        // m_max the largest of the larger ones. So m_min <= m_max, and below gs >= gl when both
        // are nonzero.
        m_min = std::max(m_min, std::min(mu, mv));
        m_max = std::max(m_max, std::max(mu, mv));
    }
    const double d = target_edge_deviation;
    const double gs = m_min != 0.0 ? d / m_min : 0.0;
    const double gl = m_max != 0.0 ? d / m_max : 0.0;
    for (int i = 0; i < 5; ++i)
        Progress::checkpoint();
    const double b = mesh_->tolerance;
    // Chord of a circle of radius 1 / _m whose arc rises _s above it. For _m = 0.1 and _s = 2.929
    // it is 2 * sqrt(17.071 * 2.929), about 14.14. Flat directions and a negative radicand (NaN)
    // get 100, and the mesh tolerance is the lower bound, applied last.
    auto length = [&](double _m, double _s) {
        double l = _m <= 0.0 ? 100.0 : 2.0 * std::sqrt((2.0 / _m - _s) * _s);
        l = std::isnan(l) ? 100.0 : std::min(l, 100.0);
        return std::max(l, b);
    };
    IGM::FrameField& field = parametrization_->field();
    for (FH f : m.faces()) {
        if (!live(m, f))
            continue;
        const auto [mu, mv] = metric[std::size_t(f.idx())];
        const double larger = std::max(mu, mv), smaller = std::min(mu, mv);
        double su = gl, sv = gl;
        // The direction with the larger metric keeps gl; the other moves towards gs as the two
        // differ more. Metrics 0.1 and 0.025 give r = 0.75, so a quarter of gl plus three quarters
        // of gs. Unequal non-negative values also mean that larger is not zero in the division.
        if (mu != mv) {
            const double r = (larger - smaller) / larger;
            (mu < mv ? su : sv) = (1.0 - r) * gl + r * gs;
        }
        field.length_u(f) = length(mu, su);
        field.length_v(f) = length(mv, sv);
    }
    return true;
}

bool Data::apply_curve_edge_sizing()
{
    Progress::checkpoint();
    if (target_edge_length_across_curve_edges == -1.0)
        return false;
    // The setting is a fraction of 100 units, brought to the parametrization's scale: 0.05 at
    // scale 2 gives a cap of 2.5.
    const double cap = target_edge_length_across_curve_edges * 100.0 / parametrization_->scale;
    TriMesh& m = mesh_->mesh;
    IGM::FrameField& field = parametrization_->field();
    bool any = false;
    for (VH v : m.vertices()) {
        if (!live(m, v))
            continue;
        TriMesh::Point sum(0.0, 0.0, 0.0);
        int count = 0;
        for (EH e : m.ve_range(v)) {
            if (!m.status(e).feature() || m.is_boundary(e))
                continue;
            const auto h = m.halfedge_handle(e, 0);
            TriMesh::Point dir = m.point(m.to_vertex_handle(h)) - m.point(m.from_vertex_handle(h));
            const double l = dir.norm();
            dir = l > 0.0 ? TriMesh::Point(dir / l) : TriMesh::Point(0.0, 0.0, 0.0);
            // Halfedge 0 may point either way along the curve. Flipping the second edge keeps
            // (1,0,0) and (-1,0,0) from cancelling, so their sum is (2,0,0).
            if (count > 0 && (dir | sum) < 0.0)
                dir = -dir;
            sum += dir;
            ++count;
        }
        // One edge is a curve's end and two are its course; with none or with three or more there
        // is no single curve direction to size across.
        if (count != 1 && count != 2)
            continue;
        any = true;
        const double l = sum.norm();
        const TriMesh::Point dir = l > 0.0 ? TriMesh::Point(sum / l) : sum;
        for (FH f : m.vf_range(v)) {
            // The field direction closer to the curve keeps its length and the other, running
            // across, is capped. On a tie, or with a zero direction from degenerate edges, v is
            // capped. Taking the minimum makes the order of the vertices irrelevant.
            if (std::fabs(field.dir_v(f) | dir) > std::fabs(field.dir_u(f) | dir))
                field.length_u(f) = std::min(field.length_u(f), cap);
            else
                field.length_v(f) = std::min(field.length_v(f), cap);
        }
    }
    return any;
}

std::pair<double, double> Data::metric(int _face) const
{
    const IGM::FrameField& field = parametrization_->field();
    return {field.length_u(FH(_face)), field.length_v(FH(_face))};
}

// ---------------------------------------------------------------------------------------------------------
// Rounding stage

std::unique_ptr<IGM::IRepulseBoundaries> Data::symmetry_repulse() const
{
    if (mesh_->symmetry_data == nullptr || mesh_->symmetry_data->cuts().empty())
        return nullptr;
    return std::make_unique<SymmetryCutRepulse>(*mesh_->symmetry_data);
}

double Data::quantize()
{
    Base::ScopeTimer timer("Verrix::Map::Data::quantize", 2);
    IGM::Parametrization& p = *parametrization_;
    p.configure_rounding();
    IGM::DifferentialRounding& rounding = p.rounding();
    const std::unique_ptr<IGM::IRepulseBoundaries> repulse = symmetry_repulse();
    rounding.repulse = repulse.get();
    struct ClearRepulse
    {
        // Declared after repulse and so destroyed before it: the rounding's pointer is reset while
        // its target still exists, also when a stage below throws.
        IGM::DifferentialRounding& r;
        ~ClearRepulse() { r.repulse = nullptr; }
    } clear_repulse {rounding};

    set_rounding_mode_from_options(rounding);
    rounding.init();
    rounding.build_decimated_mesh();
    // Collected once the decimated mesh is built; the core needs only their number, while finalize
    // takes the same list after the patches are mapped.
    const std::vector<IGM::Vec2> singularities = rounding.collect_singularities();
    rounding.quantize_core(int(singularities.size()));
    rounding.clear_decimated_loop_marks();
    rounding.clear_loop_marks();
    rounding.map_patches();
    rounding.finalize(singularities);
    return rounding.uv_area();
}

IGM::Map* Data::make_map(int _factor) const
{
    IGM::Parametrization& p = *parametrization_;
    if (p.result_route == 2)
        return IGM::make_cross_field_map(p.cross_field_route(), _factor);
    return IGM::make_rounding_map(p.rounding(), _factor);
}

double Data::parametric_area() const
{
    IGM::Parametrization& p = *parametrization_;
    if (p.result_route != 2)
        return p.rounding().uv_area();
    // The cross-field route's map: the UV area of its own mesh.
    const IGM::CrossFieldBasedParametrization& route = p.cross_field_route();
    // Without UVs on the route there is nothing to measure, and the area is 0.
    if (route.uv_accessor == nullptr)
        return 0.0;
    const IGM::TriMesh& m = route.mesh();
    double area = 0.0;
    for (IGM::FH f : m.faces())
        if (!IGM::skipped(m, f))
            area += route.uv_accessor->uv_face_area(f);
    return area;
}

} // namespace Verrix::Map
