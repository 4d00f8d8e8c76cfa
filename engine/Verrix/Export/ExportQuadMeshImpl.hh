// The state and pipeline behind Verrix::Export::QuadMesh (internal). An extraction makes an integer-grid map
// at factor r * s (refinement level times sample level), extracts the fine quad mesh from it, and hands it
// to the fine-mesh stages (smoothing onto the work mesh, sampling down into the output quad mesh with its
// sample grids), then records the test checksums. The map comes through a MapSource (the work mesh's map
// data in the engine; tests give their own), the fine-mesh stages through FineMeshStages.
#pragma once

#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Plane.hh"
#include "Verrix/Base/Vector3T.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Verrix {
class IWorkMesh;
class WorkMesh;
}
namespace Verrix::Curve {
class FeatureGraph;
}

namespace Verrix::Export {

using IGM::PolyMesh;

// Where the map of an extraction comes from.
class MapSource
{
public:
    virtual ~MapSource();
    // False when there is no computed map (the extraction then fails with 98).
    virtual bool has_map() const = 0;
    // The UV area of the map at factor 1.
    virtual double parametric_area() const = 0;
    // A new map at the factor, owned by the caller.
    virtual IGM::Map* make_map(int _factor) const = 0;
};

// The work mesh's Verrix::Map::Data.
std::unique_ptr<MapSource> work_mesh_map_source(const WorkMesh& _work_mesh);

// The stages that turn the fine extracted mesh into the output quad mesh.
class FineMeshStages
{
public:
    virtual ~FineMeshStages();
    // Smooths the Impl's quad mesh (the fine mesh, "params" in its params handle) onto the work mesh and
    // samples it down: replaces the Impl's quad mesh by the output mesh, keeps the fine one as its sample
    // mesh, fills the fixed-vertex maps and the symmetry cut edges. `_partial`: the extractor reported
    // errors, so blocks that cannot be sampled may be dropped.
    virtual void smooth_and_sample(QuadMesh::Impl& _impl, bool _partial) = 0;
    // The work-mesh face recorded as origin of an output quad, -1 when none.
    virtual int face_origin(int _quad) const = 0;
    // The surface point of output quad `_quad` at (u, v), both in [0, 1] (checked by the caller), work-mesh
    // frame.
    virtual Vector3T<double> evaluate(int _quad, double _u, double _v) const = 0;
    // The input-surface points of the output quads' corners, `_out` sized to 4 per quad by the caller;
    // corners without a surface location are left as they are.
    virtual void corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>& _out) const = 0;
    virtual void corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>& _out) const = 0;
};

// The fine-mesh stages of the engine: smoothing onto the work mesh, then sampling.
std::unique_ptr<FineMeshStages> make_fine_mesh_stages(const WorkMesh& _work_mesh);

class QuadMesh::Impl
{
public:
    static constexpr std::int64_t MAX_FINE_QUADS = 2000000;

    explicit Impl(const WorkMesh& _work_mesh);
    static std::unique_ptr<Impl> create(const WorkMesh& _work_mesh) { return std::make_unique<Impl>(_work_mesh); }
    ~Impl();

    void set_refinement_level(int _level);
    void set_sample_level(int _level);
    void set_curve_density_level(int _level);
    void extract();
    // Drops the result of the last extraction (levels and feature curves stay).
    void reset();

    int error_number() const;
    int quad_number() const { return quad_mesh ? int(quad_mesh->n_faces()) : 0; }
    int vertex_number() const { return quad_mesh ? int(quad_mesh->n_vertices()) : 0; }

    // Queries; Verrix::Error 99 without a quad mesh.
    void quad_indices(std::vector<int>& _out) const;
    // Work-mesh frame.
    void vertex_positions(std::vector<Vector3T<double>>& _out) const;
    void curve_edges(std::vector<int>& _out) const;
    // Verrix::Error 69 for a bad index.
    void symmetry_cut_edges(int _cut, std::vector<int>& _out) const;
    int symmetry_cut_number() const { return int(symmetry_cut_edges_.size()); }
    bool is_feature_edge(int _a, int _b) const;
    bool is_feature_vertex(int _v) const;
    int quad_progenitor_any(int _quad) const;
    // Verrix::Error 99 without a quad mesh, 100 for a bad quad or parameter.
    Vector3T<double> evaluate(int _quad, double _u, double _v) const;
    // Verrix::Error 99 without a quad mesh.
    template <typename T> void quad_corner_progenitors(std::vector<QuadMesh::QuadPointMapT<T>>& _out) const
    {
        check_extracted();
        _out.assign(4 * std::size_t(quad_number()), QuadMesh::QuadPointMapT<T>());
        if (!dense_faces.empty())
            dense_corner_origins(_out);
        else if (stages)
            stages->corner_origins(_out);
    }
    void check_extracted() const;
    // Verrix::Error 99 without quad mesh, 1 when a file cannot be written.
    void save(const std::string& _name, bool _samples) const;
    // Mirrors the quad mesh across `_count` planes (input frame), one symmetry cut index per plane (-1 for
    // none): Verrix::Error 99 without quad mesh, 114 for a count below 1, 115 without cut indices, 116
    // without planes, else the build's codes (QuadMesh::SymmetryBuild). A failure keeps the previous build.
    void set_mirror_symmetry(int _count, const int* _cuts, const Plane* _planes);
    // The mirror build, null when none was set since the last extraction.
    const QuadMesh::SymmetryBuild* symmetry_build() const { return mirror.get(); }
    const WorkMesh& work_mesh() const { return *work_mesh_; }

    const WorkMesh* work_mesh_;
    int refinement_level = 1;
    int sample_level = 2;
    int curve_density_level = 0;
    std::unique_ptr<MapSource> map_source;
    std::unique_ptr<FineMeshStages> stages;
    // The work mesh's feature arcs, made with the map; the sample grids point into it.
    std::unique_ptr<Curve::FeatureGraph> feature_graph;
    std::unique_ptr<IGM::Map> map;
    std::unique_ptr<IGM::QuadMesh::Extractor> extractor;
    std::unique_ptr<PolyMesh> quad_mesh;
    std::unique_ptr<PolyMesh> sample_mesh;
    int params_handle = -1;
    int sample_grid_handle = -1;
    std::map<int, int> fixed_vertices;
    std::map<int, int> fixed_vertices_by_quad_vertex;
    std::vector<std::vector<int>> symmetry_cut_edges_;
    std::unique_ptr<QuadMesh::SymmetryBuild> mirror;

    // Refinement along feature curves (curve density level above 0): every face of the refined quad mesh
    // lies in a quad of the sampled mesh, its source, with its corners at parameters in the source's unit
    // square (corner k at (u[k], v[k]), k in quad_indices order). Empty without refinement.
    struct DenseFace
    {
        int source = -1;
        double u[4] = {0, 0, 0, 0};
        double v[4] = {0, 0, 0, 0};
    };
    std::vector<DenseFace> dense_faces;
    // The corner origins of the sampled quads, four per source quad.
    std::vector<QuadMesh::QuadPointMapT<double>> source_origins;
    // Halves the quad strips along interior feature curves once per curve density level; Verrix::Error 1
    // for a face that cannot be split into quads, the evaluation's codes.
    void densify_curves();
    template <typename T> void dense_corner_origins(std::vector<QuadMesh::QuadPointMapT<T>>& _out) const;

private:
    void build_map();
    void record_checksums() const;
};

// The implementation object of an exported quad mesh, for the engine's own tests.
struct QuadMeshInternals
{
    static QuadMesh::Impl& impl(QuadMesh& _quad_mesh) { return *_quad_mesh.impl_; }
};

// The number of edge loops of a quad mesh that run into themselves sideways (spirals).
int spiral_number(const PolyMesh& _mesh);
// The estimated fine quad count of a map area at a level product, in 64 bits.
double density_estimate(double _parametric_area, int _refinement_level, int _sample_level);

} // namespace Verrix::Export

namespace Verrix::Export {
// Writes a map as the OBJ text of Verrix::Export::Map::save; Verrix::Error 1 when the file cannot be opened
// or written.
void write_map_obj(const IGM::Map& _map, const char* _name);
}
