// RTK::VerrixEngine: the engine adapter over the Verrix15 engine library, through its exported interface
// only. The input mesh becomes a work mesh (the library welds coincident vertices, so the adapter keeps an
// InputMapping between the two); curves, symmetry cuts and singularity moves become the library's
// transactions; the cross field, its singularities and the quads are read back in the toolkit's types;
// progress and the user's cancel travel through a progress report installed on the library; every
// library failure becomes an RTK::Outcome (errors 4 to 18).
//
// The library's progress report and abort state are process-wide: every operation of every VerrixEngine
// that calls the library holds one process-wide mutex for the whole call, with its report installed, and
// uninstalls the report on every path. An interrupt of one engine therefore ends only that engine's call.
#pragma once

#include "RetopologyEngines/retopology_engine_base.hh"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Verrix {
class IWorkMesh;
class Outcome;
} // namespace Verrix

namespace RTK {

class VerrixEngine : public RetopologyEngineBase
{
public:
    struct Parameters : RetopologyEngineBase::Parameters
    {
        double regularity = 0.5;              // curvature setup
        bool use_curvature_filter = false;    // estimate and filter directions instead of the setup
        double curvature_magnitude_min = 1.0; // filter
        double curvature_anisotropy = 0.9;    // filter
        double curve_singularity_separation = 0.0; // only with the filter
        double adaptivity = 1.0;
        double anisotropy = 0.75;
        bool use_target_face_number = false;
        int target_face_number = 1000;        // before refinement
        int refinement_level = 1;             // only with the face target
        bool use_target_face_number_tolerance = false;
        double target_face_number_tolerance_percent = 10.0;
        int edge_length_mode = 0;             // 0 deviation, 1 length, 2 number
        double target_edge_deviation = 0.3;
        double target_edge_length = 0.7071;
        int target_edge_number = 4;
        // Per input face, the target edge length scales; empty for none.
        std::vector<std::pair<float, float>> face_scale_factors;

        std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override
        {
            return std::make_unique<Parameters>(*this);
        }
    };

    // Correspondence between the work mesh and the input mesh; all empty means identity (same vertices
    // and faces in the same order).
    struct InputMapping
    {
        std::vector<int> work_to_input_vertex;  // per work vertex, the input vertex at its place, or -1
        std::vector<int> input_to_work_vertex;  // per input vertex, the work vertex, or -1
        std::vector<float> work_face_area;      // per work face
        std::vector<int> work_to_input_face;    // per work face, the input face containing it, or -1

        bool present() const { return !work_to_input_vertex.empty(); }
    };

    VerrixEngine();
    ~VerrixEngine() override;

    int engine_type() const override { return Verrix; }
    Outcome engine_set_input_mesh(const MeshTopology& mesh) override;
    Outcome engine_set_curves(const Polylines& curves) override;
    Outcome engine_set_symmetry_curves(const Polylines& curves) override;
    Outcome engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology& proxy,
                                               RetopologyEngineBase::Parameters& parameters) override;
    Outcome engine_compute_cross_field(const RetopologyEngineBase::Parameters& parameters) override;
    Outcome engine_get_cross_field(std::vector<FaceCross>& out) override;
    Outcome engine_get_singularities(std::vector<Singularity>& out) override;
    Outcome engine_compute_quads(const RetopologyEngineBase::Parameters& parameters,
                                 const std::vector<int>& subdivided_face_map, MeshTopology& out) override;
    // Mirrors the given quad mesh (its positions) across the plane of the cut chain; the cut vertices are
    // those of the last engine_compute_quads extraction, which must have as many vertices (else error 43).
    Outcome engine_mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain, MeshTopology& out) override;

    // One more library operation on the work mesh (a curve file, a T-spline export), run as the adapter's
    // own operations run: under the process-wide mutex, with the progress report installed, the library's
    // outcome converted. Error 9's conversion applies when there is no work mesh yet.
    Outcome run_work_mesh_operation(const std::function<Verrix::Outcome(Verrix::IWorkMesh&)>& operation);

    const InputMapping& input_mapping() const;

    // The read-back onto the input mesh. A work face's cross: first then second direction (x, y, z each).
    using WorkCross = std::array<double, 6>;
    struct WorkSingularity
    {
        int vertex; // work vertex
        int valence;
        bool boundary;
    };
    // Per input face, the area-weighted mean of the crosses of the work faces inside it (zero where no work
    // face lies); the identity mapping copies face by face.
    static std::vector<FaceCross> crosses_on_input(const InputMapping& mapping, const std::vector<WorkCross>& work,
                                                   int input_faces);
    // The singularities on input vertices, in work order; one on a work vertex without an input vertex is
    // dropped.
    static std::vector<Singularity> singularities_on_input(const InputMapping& mapping,
                                                           const std::vector<WorkSingularity>& work,
                                                           const MeshTopology& input);

    // The mutex every library call of the adapters holds.
    static std::mutex& engine_mutex();

    struct State;

protected:
    // The import reads the input's positions and triangles, and the adapter reads the copy only to map the
    // work mesh back when the import dropped vertices or faces, for the proxy and for singularity positions.
    bool engine_keeps_compact_input() const override { return true; }

private:
    // The cross field of the stored field parameters, weighed for `target` quads (0: no target), with the
    // singularity moves; the caller holds the engine call.
    Outcome solve_cross_field(int target);
    // The map for the parameters and its quads at the refinement level into `out`; the caller holds the
    // engine call.
    Outcome map_and_extract(const Parameters& parameters, int level, MeshTopology& out);
    // Reads the work mesh back and fills the mapping (identity when the counts match the input's).
    void build_input_mapping();

    std::unique_ptr<State> _state;
};

// The RTK::Outcome of a library outcome: 0 success, 2 error 18 (not logged), the rows of the library codes
// with their own error, anything else error 4 with the code and the library's text. Every failure but 2 is
// logged first as "Verrix failure (code=C):\n     <text>\n".
Outcome convert_outcome(const Verrix::Outcome& outcome);

// The remaining seconds of a computation from the library's progress records, as the adapter logs them.
// The library counts a stage's work against an expected amount and, once a stage has done more than that,
// doubles the expectation (its fraction falls back); from then on the stage cannot tell how much is left,
// and neither can the whole: after a record whose stage fraction fell back within the same stage, no
// estimate is given until the next stage starts. Nor is one given before any work is counted (pipeline
// fraction 0). Otherwise the estimate is elapsed / pipeline fraction - elapsed, truncated.
class VerrixRemainingTime
{
public:
    // -1 for "unknown". `stage` may be null (no stage).
    int estimate(const char* stage, double stage_fraction, double pipeline_fraction, long long elapsed_seconds);

private:
    std::string _stage;
    double _fraction = 0.0;
    bool _unknown = false;
};

// The library's call journal: on or off, and its base path (reopened in the new folder when it is on).
void set_verrix_journal_on(bool on);
void set_verrix_journal_base_path(const char* path);

// Mirrors a quad mesh (positions P, quads Q, four indices each) across the plane (point c, unit normal n):
// vertices in `cut` are moved onto the plane and map to -1, every other vertex i gets a mirror copy
// appended (map[i] = its index); every quad gets a mirrored copy appended, (a, b, c, d) -> (a', d', c', b').
void mirror_quad_mesh(std::vector<std::array<double, 3>>& positions, std::vector<int>& quads,
                      const std::vector<char>& on_cut, const std::array<double, 3>& point,
                      const std::array<double, 3>& normal, std::map<int, int>& map);

// The plane through a cut chain: centroid of its entries and the normal of the largest cross product of
// consecutive distinct entries; asserts that it spans a plane and that every chain vertex lies within eps.
void fit_symmetry_plane(const std::vector<std::array<double, 3>>& positions, const std::vector<int>& chain, double eps,
                        std::array<double, 3>& point, std::array<double, 3>& normal);

} // namespace RTK
