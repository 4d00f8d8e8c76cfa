// The editor's five tasks: each is created on the owner's thread with copies of what it needs (its own
// clone of the engine's parameter set) and references to the editor's meshes, computes in run() on a
// worker thread, and keeps its results until the owner collects them after the task has finished. A task
// never writes into the editor.
#pragma once

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEditor/task_manager.hh"
#include "RetopologyEngines/retopology_engine_base.hh"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RTK {

using SurfacePath = std::vector<TriangleInterpolant>;

// Job 0: the decimated proxy of the input mesh and its mapping, through the cache folder.
class DecimationTask : public TaskManager::Task
{
public:
    DecimationTask(StatusCallback* callback, const MeshTopology& input, int target, std::string cache_folder);
    void set_preserve_hard_edges(bool on) { _mapping.set_preserve_hard_edges(on); }
    Outcome run() override;

    MeshTopology& proxy_mesh() { return _proxy; }
    MeshDecimationMapping& proxy_mapping() { return _mapping; }
    bool from_cache() const { return _from_cache; }

private:
    const MeshTopology& _input;
    const int _target;
    const std::string _cache_folder;
    MeshTopology _proxy;
    MeshDecimationMapping _mapping;
    bool _from_cache = false;
};

// Job 1: a guide curve's control points made into a polyline and a surface path on the mesh.
class SmoothCurveTask : public TaskManager::Task
{
public:
    SmoothCurveTask(StatusCallback* callback, const MeshTopology& mesh, std::vector<GePoint3<float>> control_points,
                    bool closed, bool geodesic_mode, double parameter, double sampling_length);
    Outcome run() override;

    const std::vector<GePoint3<float>>& polyline() const { return _polyline; }
    const SurfacePath& surface_path() const { return _surface_path; }

private:
    const MeshTopology& _mesh;
    const std::vector<GePoint3<float>> _control_points;
    const bool _closed;
    const bool _geodesic_mode;
    const double _parameter;
    const double _sampling_length;
    std::vector<GePoint3<float>> _polyline;
    SurfacePath _surface_path;
};

// Job 2: the cross field and singularities through a fresh engine it owns until the editor takes it over.
class CrossFieldTask : public TaskManager::Task
{
public:
    struct Input
    {
        std::vector<SurfacePath> curves;
        std::vector<bool> closed;
        std::vector<std::vector<int>> symmetry_curves; // further constraint chains
        bool use_smoothing_group_curves = false;
        bool use_uv_seam_curves = false;
        std::vector<int> move_from;
        std::vector<int> move_to;
    };

    CrossFieldTask(StatusCallback* callback, std::unique_ptr<RetopologyEngineBase> engine,
                   std::unique_ptr<RetopologyEngineBase::Parameters> parameters, const MeshTopology& input,
                   bool decimation_used, const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                   bool proxy_switch, Input data);
    void set_use_hard_edges(bool on) { _use_hard_edges = on; }
    Outcome run() override;

    const std::vector<RetopologyEngineBase::FaceCross>& cross_field() const { return _cross_field; }
    // Hands the cross field over once (the collecting editor keeps it; one copy per face less).
    std::vector<RetopologyEngineBase::FaceCross> take_cross_field() { return std::move(_cross_field); }
    const std::vector<int>& subdivided_face_map() const { return _subdivided_face_map; }
    const std::vector<RetopologyEngineBase::Singularity>& singularities() const { return _singularities; }
    const std::vector<RetopologyEngineBase::SingularityMoveResult>& singularity_move_results() const;
    // Hands the engine over once; null afterwards.
    std::unique_ptr<RetopologyEngineBase> take_engine() { return std::move(_engine); }

private:
    std::unique_ptr<RetopologyEngineBase> _engine;
    const std::unique_ptr<RetopologyEngineBase::Parameters> _parameters;
    const MeshTopology& _input;
    const bool _decimation_used;
    const MeshTopology& _proxy;
    const MeshDecimationMapping& _mapping;
    const bool _proxy_switch;
    const Input _data;
    bool _use_hard_edges = false;
    std::vector<int> _subdivided_face_map;
    std::vector<RetopologyEngineBase::FaceCross> _cross_field;
    std::vector<RetopologyEngineBase::Singularity> _singularities;
};

// Job 3: the quad preview's field lines over the cross field.
class QuadPreviewTask : public TaskManager::Task
{
public:
    QuadPreviewTask(StatusCallback* callback, const MeshTopology& input, bool decimation_used,
                    const MeshTopology& proxy, std::vector<RetopologyEngineBase::FaceCross> cross_field,
                    std::vector<RetopologyEngineBase::Singularity> singularities, double line_spacing,
                    double singularity_radius);
    Outcome run() override;

    const std::vector<std::vector<GePoint3<float>>>& lines() const { return _lines; }

private:
    const MeshTopology& _input;
    const bool _decimation_used;
    const MeshTopology& _proxy;
    const std::vector<RetopologyEngineBase::FaceCross> _cross_field;
    const std::vector<RetopologyEngineBase::Singularity> _singularities;
    const double _line_spacing;
    const double _singularity_radius;
    std::vector<std::vector<GePoint3<float>>> _lines;
};

// Job 4: the quads from the editor's engine (not owned), carried back onto the input for Verrix15.
class RetopologyTask : public TaskManager::Task
{
public:
    struct Curves
    {
        std::vector<SurfacePath> paths;
        std::vector<bool> closed;
        std::vector<bool> side_is_zero;
        std::vector<std::pair<float, float>> scales;
    };

    RetopologyTask(StatusCallback* callback, RetopologyEngineBase& engine, const MeshTopology& input,
                   bool decimation_used, const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                   Curves curves, std::unique_ptr<RetopologyEngineBase::Parameters> parameters,
                   std::vector<int> subdivided_face_map, std::vector<std::pair<float, float>> face_scale_factors);
    Outcome run() override;

    MeshTopology& quad_mesh() { return _quads; }
    RetopologyEngineBase& engine() { return _engine; }

private:
    RetopologyEngineBase& _engine;
    const MeshTopology& _input;
    const bool _decimation_used;
    const MeshTopology& _proxy;
    const MeshDecimationMapping& _mapping;
    const Curves _curves;
    const std::unique_ptr<RetopologyEngineBase::Parameters> _parameters;
    const std::vector<int> _subdivided_face_map;
    const std::vector<std::pair<float, float>> _face_scale_factors;
    MeshTopology _quads;
};

} // namespace RTK
