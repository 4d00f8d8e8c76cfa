/*
 * Remeshes the selected triangles of a mesh toward a target edge length. Setters store settings
 * and answer at once whether a value is acceptable; compute checks again, refuses a target that
 * would give too many triangles, and builds the new storage, attribute values and selection in
 * locals. Only when all of these exist and no cancel is pending are they swapped into the mesh and
 * the selection, so a failed or cancelled run leaves both untouched.
 */
#include "sdk/pf_base/pfo_remesh.h"

#include "access.hh"
#include "attribute_carry.hh"
#include "mesh_change.hh"
#include "remesh_cgal.hh"
#include "sdk/pf_base/progress_monitor.h"

#include <cmath>
#include <new>

namespace PFG {

namespace {

bool finite_in(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

bool valid_target(float length) { return std::isfinite(length) && length > 0.0f; }

bool valid_type(int type) { return type == 3; }
bool valid_boundary_mode(int mode) { return mode == 0 || mode == 2; }
bool valid_group_mode(int mode) { return mode == 0 || mode == 2; }
bool valid_smooth(float smooth) { return finite_in(smooth, 0.0f, 1.0f); }
bool valid_normal_threshold(float threshold) { return std::isfinite(threshold) && threshold >= 0.0f; }
bool valid_density_ratio(float ratio) { return std::isfinite(ratio) && ratio > 0.0f && ratio <= 1.0f; }
bool valid_transition_width(float width) { return std::isfinite(width) && width >= 0.0f; }
bool valid_sharp_threshold(float degrees) { return finite_in(degrees, 0.0f, 180.0f); }

// `code` counts only when `valid` is false; the target length passes its own.
OUTCOME check(bool valid, int code = ERROR_INVALID_ARGUMENT) { return valid ? OUTCOME() : OUTCOME(code); }

// Area of the selected triangles, in double.
double selected_area(const detail::MeshData& d, const std::vector<TRIANGLE_ID>& selection)
{
    double area = 0.0;
    for (TRIANGLE_ID t : selection) {
        if (!d.is_triangle(t))
            continue;
        const auto& a = d.positions[d.triangles[t][0]];
        const auto& b = d.positions[d.triangles[t][1]];
        const auto& c = d.positions[d.triangles[t][2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // Half the length of the cross product: legs of 3 and 4 along x and y give n = (0, 0, 12)
        // and an area of 6.
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// Reports to the caller's monitor (or to nobody).
class MonitorProgress final : public detail::RemeshProgress
{
public:
    explicit MonitorProgress(PROGRESS_MONITOR* monitor) : m_monitor(monitor) {}
    // Without a monitor the work goes on: report answers true and cancelled false.
    bool report(float fraction) override { return m_monitor == nullptr || m_monitor->report(fraction); }
    bool cancelled() const override { return m_monitor != nullptr && m_monitor->is_cancel_requested(); }

private:
    // Not owned; it has to outlive the compute call that passed it in.
    PROGRESS_MONITOR* m_monitor;
};

} // namespace

struct PFO_REMESH::Impl
{
    CONTEXT* context = nullptr;
    int type = 3;
    int boundary_mode = 0;
    int group_mode = 0;
    // Not a number means no target was set; valid_target refuses it, so compute cannot run without
    // one.
    float target = std::nanf("");
    float smooth = 0.1f;
    float normal_threshold = 0.0f;
    float density_ratio = 0.01f;
    float transition_width = 0.0f;
    bool preserve_sharp = false;
    float sharp_degrees = 30.0f;
    SELECTION* selection = nullptr;
};

PFO_REMESH::PFO_REMESH(CONTEXT* context) : m_impl(std::make_unique<Impl>()) { m_impl->context = context; }

PFO_REMESH::~PFO_REMESH() = default;

// Like the other setters of numbers, stores the value before judging it: a refused one stays in
// place and makes compute fail until an acceptable one is set.
OUTCOME PFO_REMESH::set_type(int type)
{
    m_impl->type = type;
    return check(valid_type(type));
}

OUTCOME PFO_REMESH::set_boundary_mode(int mode)
{
    m_impl->boundary_mode = mode;
    return check(valid_boundary_mode(mode));
}

OUTCOME PFO_REMESH::set_face_group_mode(int mode)
{
    m_impl->group_mode = mode;
    return check(valid_group_mode(mode));
}

OUTCOME PFO_REMESH::set_target_edge_length(float length)
{
    m_impl->target = length;
    return check(valid_target(length), ERROR_TARGET_EDGE_LENGTH);
}

OUTCOME PFO_REMESH::set_smooth(float smooth)
{
    m_impl->smooth = smooth;
    return check(valid_smooth(smooth));
}

OUTCOME PFO_REMESH::set_normal_threshold(float threshold)
{
    m_impl->normal_threshold = threshold;
    return check(valid_normal_threshold(threshold));
}

OUTCOME PFO_REMESH::set_variable_density_accuracy_ratio(float ratio)
{
    m_impl->density_ratio = ratio;
    return check(valid_density_ratio(ratio));
}

OUTCOME PFO_REMESH::set_transition_width(float width)
{
    m_impl->transition_width = width;
    return check(valid_transition_width(width));
}

OUTCOME PFO_REMESH::set_preserve_sharp_edges(bool preserve)
{
    m_impl->preserve_sharp = preserve;
    return OUTCOME();
}

OUTCOME PFO_REMESH::set_sharp_threshold(float degrees)
{
    m_impl->sharp_degrees = degrees;
    return check(valid_sharp_threshold(degrees));
}

// Unlike the numeric settings, a refused selection is not stored and the earlier one stays.
OUTCOME PFO_REMESH::set_selection(SELECTION* selection)
{
    if (m_impl->context == nullptr || !m_impl->context->owns_selection(selection))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_impl->selection = selection;
    return OUTCOME();
}

OUTCOME PFO_REMESH::compute(PROGRESS_MONITOR* monitor)
{
    const Impl& p = *m_impl;
    // Ownership of the selection is tested before its mesh is asked for, since the pointer is null
    // until a selection is set.
    if (p.context == nullptr || !p.context->owns_selection(p.selection) ||
        !p.context->owns_mesh(p.selection->get_mesh()))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    if (!valid_type(p.type) || !valid_boundary_mode(p.boundary_mode) || !valid_group_mode(p.group_mode) ||
        !valid_smooth(p.smooth) || !valid_normal_threshold(p.normal_threshold) ||
        !valid_density_ratio(p.density_ratio) || !valid_transition_width(p.transition_width) ||
        !valid_sharp_threshold(p.sharp_degrees))
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    if (!valid_target(p.target))
        return OUTCOME(ERROR_TARGET_EDGE_LENGTH);

    MESH& mesh = *p.selection->get_mesh();
    const detail::MeshData& data = detail::MeshAccess::data(mesh);
    const double length = double(p.target);
    // Estimates the result as the selected area over that of an equilateral triangle with the
    // target side: area 100 and length 2 give 100 / 1.732, about 58 triangles.
    const double triangles = selected_area(data, p.selection->get_triangle_ids()) / (std::sqrt(3.0) / 4.0 * length * length);
    // Negated so that a value that is not a number is refused as well.
    if (!(triangles <= MAX_TARGET_TRIANGLES))
        return OUTCOME(ERROR_TARGET_EDGE_LENGTH);

    try {
        // One flag per triangle id of the old storage; dead ids stay 0.
        std::vector<std::uint8_t> selected(data.triangles.size(), 0);
        for (TRIANGLE_ID t : p.selection->get_triangle_ids())
            if (data.is_triangle(t))
                selected[t] = 1;

        detail::RemeshSettings settings;
        settings.target_edge_length = length;
        settings.keep_group_borders = p.group_mode == 2;
        settings.preserve_sharp_edges = p.preserve_sharp;
        settings.sharp_degrees = double(p.sharp_degrees);
        settings.iterations = ITERATION_COUNT;
        // The copies serve twice: the hard edges found in them constrain the remeshing, and
        // carry_attributes later takes them over to the result. The mesh's own values stay
        // untouched until the install.
        std::vector<detail::AttributeData> carried = detail::attribute_copies(mesh);
        settings.constrained_edges = detail::hard_edge_constraints(carried);

        MonitorProgress progress(monitor);
        detail::MeshData result;
        std::vector<TRIANGLE_ID> selection;
        detail::MovedLines moved;
        const int code = detail::remesh_isotropic(data, selected, settings, progress, result, selection, moved);
        if (code != ERROR_NONE)
            return OUTCOME(code);
        detail::carry_attributes(data, result, carried, &moved);
        // The last point at which a cancel counts; past it the change is installed.
        if (monitor != nullptr && monitor->is_cancel_requested())
            return OUTCOME(ERROR_OPERATION_CANCELLED);
        // Neither the swap nor install_mesh_change throws, so mesh and selection change together.
        std::swap(detail::SelectionAccess::triangles(*p.selection), selection);
        detail::install_mesh_change(mesh, result, carried);
        return OUTCOME();
    }
    catch (...) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

} // namespace PFG
