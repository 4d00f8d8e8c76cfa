// The T-spline converter (internal): an extracted (optionally mirrored) quad mesh becomes a kernel surface
// that follows it. The constructor builds the surface from the quads (unweld repair, NURBS creases on the
// border and the feature edges, index compression, face alignment, extraction update with face origins);
// `approximate` then fits the border grips and the inner grips by weighted least squares over samples at
// vertices, edges and faces, and refines the faces with the largest gap until the tolerances or the
// iteration limits stop it.
//
// All coordinates are the engine's internal ones (one length unit of the work mesh measures 100); gaps are
// squared distances. Failures are thrown as Verrix::Error: 110 (fitting), 111 (building), 117 (tolerances
// on a mirrored quad mesh), 99/100 from the quad mesh, 1 for a bad vertex face, 2 on abort.
#pragma once

#include "Verrix/Base/Vector3T.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Export/KernelHelpers.hh"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Verrix::Export::TSplineUtils {

using Point3 = Vector3T<double>;

// Largest squared gap per element of one kind, in two rows: 0 interior, 1 border.
struct GapEntry
{
    double gap;
    int32_t element;
};

struct GapRecord
{
    double max[2] = {0.0, 0.0};
    std::map<int32_t, double> worst[2];
    std::vector<GapEntry> sorted[2];

    // Records one sample: the squared distance of the comb's point to the target (ignored below 1e-12) in row
    // 1 for class flag 1, else row 0.
    void accumulate(const kurvant::Surface& _surface, const kurvant_Comb* _comb, const Point3& _target, int _class,
                    int32_t _element);
};

// The gap cache: per row the largest squared gap since the surface last changed (-1: not measured), and
// the records of vertices, edges and faces.
class Dist
{
public:
    virtual ~Dist() = default;
    virtual double cached_gap(int _row) const { return cache[_row]; }
    void reset();
    // The k-th largest entry of a record's row (equal gaps: larger element first); false past the end.
    bool worst_entry(int _record, int _row, size_t _k, int32_t& _element, double& _gap);

    double cache[2] = {-1.0, -1.0};
    GapRecord records[3]; // vertices, edges, faces
};

// Receives the samples of the generators.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    virtual void vertex(const kurvant::Surface& _surface, const kurvant_Comb* _comb, const Point3& _target,
                        int _class, uint32_t _vertex) = 0;
    // The sample of an edge at distance t from the start of the chosen link.
    virtual void edge(const kurvant::Surface& _surface, const kurvant_Comb* _comb, const Point3& _target,
                      uint32_t _link, double _t, bool _border, uint32_t _edge) = 0;
    virtual void face(const kurvant::Surface& _surface, const kurvant_Comb* _comb, const Point3& _target, int _flag,
                      uint32_t _face) = 0;
};

class QuadMeshToTSpline
{
public:
    // Builds the surface from the extracted quads of `_quad_mesh` (mirrored when it has a mirror build).
    QuadMeshToTSpline(const QuadMesh::Impl& _quad_mesh, int _edge_sample_number, kurvant::VersionTag _version);
    ~QuadMeshToTSpline();
    QuadMeshToTSpline(const QuadMeshToTSpline&) = delete;
    QuadMeshToTSpline& operator=(const QuadMeshToTSpline&) = delete;

    class Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class QuadMeshToTSpline::Impl
{
public:
    explicit Impl(const QuadMesh::Impl& _quad_mesh, int _edge_sample_number);

    const QuadMesh::Impl* quad_mesh;
    const QuadMesh::SymmetryBuild* symmetry_build;
    int32_t divisions;
    kurvant::Surface surface;
    std::vector<uint32_t> crease_vertices;
    Dist dist;
    std::map<uint32_t, kurvant::FaceOrigin> face_origins;

    // ---- Building ----
    void build_surface(kurvant::VersionTag _version);
    void finalize_surface();
    void update_recording_face_origins();
    void record_face_origins(kurvant::UpdateHistory& _history);
    void subdivide_faces(std::vector<kurvant::TopologyRef>& _faces);
    // Re-keys face origins through the topology map of the history's last edit of `surface`.
    void rekey_face_origins(kurvant::UpdateHistory& _history, int _failure);

    // ---- Sampling ----
    Point3 evaluate_quad_mesh(uint32_t _face, double _u, double _v) const;
    // Mode 0: all elements, 1: border elements only, 2: inner elements only.
    void sample_vertices(SampleSink& _sink, int _mode);
    void sample_edges(SampleSink& _sink, int _mode);
    void sample_faces(SampleSink& _sink, int _mode);
    void collect_edge_faces(uint32_t _edge, std::set<uint32_t>& _faces) const;
    void collect_vertex_faces(uint32_t _vertex, std::set<uint32_t>& _faces) const;

    // ---- Fitting and refinement ----
    bool fit_boundary();
    void fit_interior();
    double max_squared_gap(int _row);
    void measure(int _row);
    bool refine(double _interior_tolerance, double _boundary_tolerance);
};

// The kernel position on the link's edge at distance t from the start of the link.
kurvant::SurfPos edge_position(const kurvant::Surface& _surface, uint32_t _link, double _t);

// The area of the parameter domain that a sample stands for, integrated over a strip beside a link: the
// integral of min(t, A) for t < G and of A beyond, from `low` to `high` (see the weights).
struct FaceRange
{
    double u_min, u_max, v_min, v_max;
};
double strip_weight(uint32_t _side, const FaceRange& _range, std::pair<double, double> _uv, double _x, double _a,
                    int _m);
double face_area(const kurvant::Surface& _surface, uint32_t _face);
// The weight of an edge sample at distance t along the link (both faces beside it), and of a vertex sample
// (every face around it); m is twice the divisions.
double edge_weight(const kurvant::Surface& _surface, uint32_t _link, double _t, int _m);
double vertex_weight(const kurvant::Surface& _surface, uint32_t _vertex, int _m);

// The approximation: builds the converter, runs the boundary and interior loops and returns the surface.
// Tolerances in the work mesh's length unit (negative: not set); iteration numbers at least 1.
kurvant::Surface approximate(const QuadMesh::Impl& _quad_mesh, double _interior_tolerance, int _interior_iterations,
                             double _boundary_tolerance, int _boundary_iterations, int _edge_sample_number,
                             kurvant::VersionTag _version);

// The boundary and interior loops on a built converter (the approximation without its construction).
kurvant::Surface fit_loops(QuadMeshToTSpline::Impl& _converter, double _interior_tolerance, int _interior_iterations,
                           double _boundary_tolerance, int _boundary_iterations);

// Counters of the approximation for tests and the benchmark (fits made, refinements, faces subdivided).
struct ApproximationStats
{
    int boundary_fits = 0;
    int interior_fits = 0;
    int refinements = 0;
    int subdivided_faces = 0;
    int measurements = 0;
    std::vector<double> interior_residuals; // weighted sum of squared residuals before each interior solve
    std::vector<double> boundary_gaps;      // the squared gaps the loops measured
    std::vector<double> interior_gaps;
};
// The statistics of the calling thread's last `approximate` (reset at its start; `fit_loops` adds to them).
ApproximationStats& approximation_stats();

} // namespace Verrix::Export::TSplineUtils
