// RTK::CurveEditor: guide curves drawn on the editor's input mesh. Each curve is a chain of control
// vertices that a smoothing task turns into a polyline and a surface path on the mesh; curves with usage
// bit 1 guide the cross field, with bit 2 the retopology. Everything runs on the editor's thread except
// the smoothing tasks (on the task manager given to step).
#pragma once

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <array>
#include <utility>
#include <vector>

namespace RTK {

class SmoothCurveTask;
class TaskManager;

class CurveEditor
{
public:
    using SurfacePath = std::vector<TriangleInterpolant>;

    struct Vertex
    {
        GePoint3<float> position;
        bool selected = false;
    };

    // The settings of a curve that its creator chooses.
    struct Settings
    {
        bool closed = false;
        bool geodesic_mode = false;  // join the control points by geodesic edge paths instead of smoothing
        double parameter = 0.0;      // the geodesic routine's angle limit
        int usage = 1;               // 1 guides the cross field, 2 the retopology
        int side = 0;                // retopology curves: which side of a closed curve is the region
        std::array<double, 2> scale_pair{1.0, 1.0}; // retopology curves: the region's face scale pair
    };

    struct Curve
    {
        bool needs_smoothing = true;
        bool selected = false;
        bool closed = false;
        bool geodesic_mode = false;
        double parameter = 0.0;
        int usage = 1;
        int side = 0;
        std::array<double, 2> scale_pair{1.0, 1.0};
        SmoothCurveTask* task = nullptr; // owned by the task manager while it exists
        std::vector<int> control_indices;
        std::vector<GePoint3<float>> polyline;
        SurfacePath surface_path;
        std::vector<int> control_samples; // per control vertex, its point in polyline
    };

    CurveEditor() = default;
    // Aborts the smoothing tasks still held, waiting for each.
    ~CurveEditor();
    CurveEditor(const CurveEditor&) = delete;
    CurveEditor& operator=(const CurveEditor&) = delete;

    void set_mesh(const MeshTopology* mesh) { _mesh = mesh; }
    void set_sampling_length(double length) { _sampling_length = length; }
    double sampling_length() const { return _sampling_length; }

    // ---- building curves
    // New control vertices at the points and a curve through them in order; returns the curve's index.
    int add_curve(const std::vector<GePoint3<float>>& control_points, const Settings& settings);
    // Appends a new control vertex to the curve's chain.
    void add_control_point(int curve, const GePoint3<float>& point);
    // Moves a control vertex; every curve through it needs smoothing again.
    void move_vertex(int vertex, const GePoint3<float>& point);
    // Replaces the curve's settings; it needs smoothing again.
    void set_settings(int curve, const Settings& settings);

    // Aborts the curve's task (waiting), erases it, compacts the vertices and clears the selection.
    void remove_curve(int index);
    // Removes the last curve until none is left: bit 1 when a cross-field curve went, bit 2 a retopology one.
    int remove_all_curves();
    void select(int vertex, int curve);

    // Collects finished smoothing and starts new tasks. Bits: 1 cross-field curves changed, 2 retopology
    // curves changed, 4 a cross-field curve is being smoothed, 8 a retopology curve is.
    int step(TaskManager& task_manager);
    // Steps until no curve has a task, sleeping 10 ms after each pass.
    void finish_smoothing(TaskManager& task_manager);
    bool is_idle() const;

    void collect_cross_field_curves(std::vector<std::vector<GePoint3<float>>>& polylines,
                                    std::vector<SurfacePath>& paths, std::vector<bool>& closed) const;
    void collect_retopology_curves(std::vector<std::vector<GePoint3<float>>>& polylines,
                                   std::vector<SurfacePath>& paths, std::vector<bool>& closed,
                                   std::vector<bool>& side_is_zero, std::vector<std::pair<float, float>>& scales) const;

    int num_vertices() const { return int(_vertices.size()); }
    const Vertex& vertex(int index) const { return _vertices[std::size_t(index)]; }
    int num_curves() const { return int(_curves.size()); }
    const Curve& curve(int index) const { return _curves[std::size_t(index)]; }
    int selected_vertex() const { return _selected_vertex; }
    int selected_curve() const { return _selected_curve; }

    // The points of control_samples for a polyline and the control positions (exposed for tests): the
    // first control vertex maps to point 0; the last one of an open curve to the last point; every other
    // one to the closest point at or after the previous one's (the earlier one on a tie).
    static std::vector<int> compute_control_samples(const std::vector<GePoint3<float>>& polyline,
                                                    const std::vector<GePoint3<float>>& controls, bool closed);

private:
    bool step_curve(Curve& curve, TaskManager& task_manager);
    void compact_vertices();

    const MeshTopology* _mesh = nullptr;
    std::vector<Vertex> _vertices;
    std::vector<Curve> _curves;
    bool _cross_field_curves_changed = false;
    bool _retopology_curves_changed = false;
    double _sampling_length = 0.1;
    int _selected_vertex = -1;
    int _selected_curve = -1;
};

} // namespace RTK
