/*
 * Holds the control vertices and curves of the editor and keeps each curve's polyline in step with
 * its control points. Edits only change the stored data and set needs_smoothing; the work happens
 * when step or finish_smoothing passes the curves to step_curve, which takes in a finished task
 * and starts the next one. Curves refer to vertices by index into one shared array, so removing a
 * curve compacts that array and renumbers the indices. The two changed flags carry removals over
 * to the next step, because a removed curve can no longer report for itself.
 */
#include "RetopologyEditor/curve_editor.hh"

#include "Foundation/message.hh"
#include "RetopologyEditor/tasks.hh"

#include <chrono>
#include <thread>

namespace RTK {

CurveEditor::~CurveEditor()
{
    for (Curve& curve : _curves)
        if (curve.task) {
            // The task manager owns the task, so the pointer is dropped here and not deleted.
            curve.task->abort(false);
            curve.task = nullptr;
        }
}

int CurveEditor::add_curve(const std::vector<GePoint3<float>>& control_points, const Settings& settings)
{
    Curve curve;
    for (const GePoint3<float>& point : control_points) {
        // The index is taken before the push, so it equals the position the new vertex is about to
        // get.
        curve.control_indices.push_back(int(_vertices.size()));
        _vertices.push_back(Vertex{point, false});
    }
    _curves.push_back(std::move(curve));
    // Runs after the push because set_settings looks the curve up by index.
    set_settings(int(_curves.size()) - 1, settings);
    return int(_curves.size()) - 1;
}

void CurveEditor::add_control_point(int index, const GePoint3<float>& point)
{
    RTK_CHECK(0 <= index && index < int(_curves.size()), "0 <= curve_index && curve_index < num_curves");
    Curve& curve = _curves[std::size_t(index)];
    curve.control_indices.push_back(int(_vertices.size()));
    _vertices.push_back(Vertex{point, false});
    curve.needs_smoothing = true;
}

void CurveEditor::move_vertex(int vertex, const GePoint3<float>& point)
{
    RTK_CHECK(0 <= vertex && vertex < int(_vertices.size()), "0 <= vertex_index && vertex_index < num_vertices");
    _vertices[std::size_t(vertex)].position = point;
    for (Curve& curve : _curves)
        for (int v : curve.control_indices)
            if (v == vertex) {
                curve.needs_smoothing = true;
                // Leaves only the inner loop: one hit is enough for this curve, but the remaining
                // curves are still searched.
                break;
            }
}

void CurveEditor::set_settings(int index, const Settings& settings)
{
    RTK_CHECK(0 <= index && index < int(_curves.size()), "0 <= curve_index && curve_index < num_curves");
    Curve& curve = _curves[std::size_t(index)];
    curve.closed = settings.closed;
    curve.geodesic_mode = settings.geodesic_mode;
    curve.parameter = settings.parameter;
    curve.usage = settings.usage;
    curve.side = settings.side;
    curve.scale_pair = settings.scale_pair;
    curve.needs_smoothing = true;
}

void CurveEditor::remove_curve(int index)
{
    RTK_CHECK(0 <= index && index < int(_curves.size()), "0 <= curve_index && curve_index < num_curves");
    Curve& curve = _curves[std::size_t(index)];
    // The kind is read before the erase. A curve with usage 3 counts as a retopology curve here,
    // as it does in step.
    if (curve.usage & 2)
        _retopology_curves_changed = true;
    else
        _cross_field_curves_changed = true;
    if (curve.task) {
        curve.task->abort(false);
        curve.task = nullptr;
    }
    _curves.erase(_curves.begin() + index);
    // Must follow the erase, so that the removed curve's vertices no longer count as used.
    compact_vertices();
    // Needed even when compact_vertices returns early, since the erase shifts the indices of later
    // curves.
    select(-1, -1);
}

int CurveEditor::remove_all_curves()
{
    int kinds = 0;
    while (!_curves.empty()) {
        kinds |= (_curves.back().usage & 2) ? 2 : 1;
        remove_curve(int(_curves.size()) - 1);
    }
    return kinds;
}

// Passing -1 matches no index and so clears that selection.
void CurveEditor::select(int vertex, int curve)
{
    _selected_vertex = vertex;
    _selected_curve = curve;
    for (std::size_t v = 0; v < _vertices.size(); ++v)
        _vertices[v].selected = int(v) == vertex;
    for (std::size_t c = 0; c < _curves.size(); ++c)
        _curves[c].selected = int(c) == curve;
}

// Drops vertices that no curve uses and closes the gaps, keeping the order. With uses {1, 0, 2},
// renumber becomes {0, -1, 1} and next is 2, so vertex 2 moves to slot 1.
void CurveEditor::compact_vertices()
{
    const int num_vertices = int(_vertices.size());
    std::vector<int> uses(_vertices.size(), 0);
    for (const Curve& curve : _curves)
        for (int vertex_index : curve.control_indices) {
            RTK_CHECK(0 <= vertex_index && vertex_index < num_vertices,
                      "0 <= vertex_index && vertex_index < num_vertices");
            if (0 <= vertex_index && vertex_index < num_vertices)
                ++uses[std::size_t(vertex_index)];
        }
    std::vector<int> renumber(_vertices.size(), -1);
    int next = 0;
    for (std::size_t v = 0; v < _vertices.size(); ++v)
        if (uses[v] > 0)
            renumber[v] = next++;
    if (next == num_vertices)
        return;
    // Copying in ascending order works in place: renumber[v] is at most v, so no vertex is
    // overwritten before it has been moved.
    for (std::size_t v = 0; v < _vertices.size(); ++v)
        if (renumber[v] >= 0)
            _vertices[std::size_t(renumber[v])] = _vertices[v];
    _vertices.resize(std::size_t(next));
    for (Curve& curve : _curves)
        for (int& vertex_index : curve.control_indices)
            vertex_index = renumber[std::size_t(vertex_index)];
    select(-1, -1);
}

std::vector<int> CurveEditor::compute_control_samples(const std::vector<GePoint3<float>>& polyline,
                                                      const std::vector<GePoint3<float>>& controls, bool closed)
{
    std::vector<int> samples;
    if (controls.empty())
        return samples;
    samples.push_back(0);
    const int num_points = int(polyline.size());
    for (std::size_t k = 1; k < controls.size(); ++k) {
        // Only an open curve ends at its last control point; a closed one runs on back to the
        // start, so its last control is searched for like the others.
        if (!closed && k + 1 == controls.size()) {
            samples.push_back(num_points - 1);
            continue;
        }
        int closest_index = -1;
        double best = 0.0;
        // Starting at the previous sample keeps the samples in non-decreasing order, even where
        // the curve passes close to itself. For points at x = 0, 1, 2, 3 and open controls at 0,
        // 1.5, 3 the result is {0, 1, 3}: points 1 and 2 tie, and the strict comparison keeps the
        // first.
        for (int i = samples.back(); i < num_points; ++i) {
            const double d = double((polyline[std::size_t(i)] - controls[k]).length2());
            if (closest_index < 0 || d < best) {
                best = d;
                closest_index = i;
            }
        }
        RTK_CHECK(closest_index >= 0, "closest_index >= 0");
        samples.push_back(closest_index);
    }
    return samples;
}

bool CurveEditor::step_curve(Curve& curve, TaskManager& task_manager)
{
    bool new_result = false;
    if (curve.task && curve.task->is_finished()) {
        // After any other status the previous polyline, path and samples stay, though the curve is
        // still reported as changed.
        if (curve.task->status() == TaskManager::Task::CompletedSuccessfully) {
            curve.polyline = curve.task->polyline();
            curve.surface_path = curve.task->surface_path();
            std::vector<GePoint3<float>> controls;
            for (int v : curve.control_indices)
                controls.push_back(_vertices[std::size_t(v)].position);
            curve.control_samples = compute_control_samples(curve.polyline, controls, curve.closed);
        }
        // The results are read out above, before the task is given up.
        curve.task->remove();
        curve.task = nullptr;
        new_result = true;
    }
    // One task at a time per curve. An edit during a run leaves needs_smoothing set, so the call
    // that collects the outdated result also starts the next task.
    if (curve.task || !curve.needs_smoothing)
        return new_result;
    const int n = int(curve.control_indices.size());
    RTK_CHECK(n > 0, "n > 0");
    // A single point gives no smoothed curve, so old results are cleared at once without a task.
    // In geodesic mode one point still goes to a task.
    if (n == 1 && !curve.geodesic_mode) {
        curve.polyline.clear();
        curve.surface_path.clear();
        curve.control_samples.clear();
        curve.needs_smoothing = false;
        return true;
    }
    // The request is dropped rather than kept pending, so is_idle does not stay false for a curve
    // that cannot be smoothed.
    if (n == 0 || _mesh == nullptr) {
        curve.needs_smoothing = false;
        return new_result;
    }
    // The task gets its own copy of the positions, so vertices can move while it runs.
    std::vector<GePoint3<float>> points;
    points.reserve(std::size_t(n));
    for (int v : curve.control_indices)
        points.push_back(_vertices[std::size_t(v)].position);
    auto* task = new SmoothCurveTask(&TaskManager::Task::StatusCallback::ignore(), *_mesh, std::move(points),
                                     curve.closed, curve.geodesic_mode, curve.parameter, _sampling_length);
    task_manager.add_task(task);
    curve.task = task;
    // Cleared at the start of the task, not at its end, so that later edits can set it again.
    curve.needs_smoothing = false;
    return new_result;
}

int CurveEditor::step(TaskManager& task_manager)
{
    int bits = (_cross_field_curves_changed ? 1 : 0) | (_retopology_curves_changed ? 2 : 0);
    _cross_field_curves_changed = false;
    _retopology_curves_changed = false;
    for (Curve& curve : _curves) {
        const bool retopology = (curve.usage & 2) != 0;
        if (step_curve(curve, task_manager))
            bits |= retopology ? 2 : 1;
        // Tested after step_curve, so a task started in this pass counts. A retopology curve that
        // delivers a result and restarts at once gives 2 | 8 = 10.
        if (curve.task)
            bits |= retopology ? 8 : 4;
    }
    return bits;
}

void CurveEditor::finish_smoothing(TaskManager& task_manager)
{
    for (;;) {
        _cross_field_curves_changed = false;
        _retopology_curves_changed = false;
        bool any_task = false;
        for (Curve& curve : _curves) {
            step_curve(curve, task_manager);
            any_task = any_task || curve.task != nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // step_curve starts a task for each pending curve it can smooth, so a pass that ends with
        // no task leaves nothing waiting.
        if (!any_task)
            return;
    }
}

bool CurveEditor::is_idle() const
{
    for (const Curve& curve : _curves)
        if (curve.task || curve.needs_smoothing)
            return false;
    return true;
}

void CurveEditor::collect_cross_field_curves(std::vector<std::vector<GePoint3<float>>>& polylines,
                                             std::vector<SurfacePath>& paths, std::vector<bool>& closed) const
{
    // The lists are parallel: entry i of each belongs to the same curve. A curve without a result
    // yet adds an empty polyline and path.
    polylines.clear();
    paths.clear();
    closed.clear();
    for (const Curve& curve : _curves)
        if (curve.usage & 1) {
            polylines.push_back(curve.polyline);
            paths.push_back(curve.surface_path);
            closed.push_back(curve.closed);
        }
}

void CurveEditor::collect_retopology_curves(std::vector<std::vector<GePoint3<float>>>& polylines,
                                            std::vector<SurfacePath>& paths, std::vector<bool>& closed,
                                            std::vector<bool>& side_is_zero,
                                            std::vector<std::pair<float, float>>& scales) const
{
    polylines.clear();
    paths.clear();
    closed.clear();
    side_is_zero.clear();
    scales.clear();
    // Curve order matters to apply_curve_face_scale_factors: where the regions of closed curves
    // overlap, the later curve's scale pair wins.
    for (const Curve& curve : _curves)
        if (curve.usage & 2) {
            polylines.push_back(curve.polyline);
            paths.push_back(curve.surface_path);
            closed.push_back(curve.closed);
            side_is_zero.push_back(curve.side == 0);
            scales.emplace_back(float(curve.scale_pair[0]), float(curve.scale_pair[1]));
        }
}

} // namespace RTK
