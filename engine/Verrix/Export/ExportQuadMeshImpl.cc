/*
 * Turns a work mesh's map into a quad mesh and answers queries about the result. The extract call
 * builds the integer-grid map and the fine mesh in build_map, passes them to the fine-mesh stages,
 * refines along curves when asked, and records checksums. The quad mesh doubles as the flag for a
 * finished extraction: queries test it, and a second extract call returns at once when it is set.
 * Changing a level drops the result through reset, so levels have to be set before extracting.
 * Errors are raised as exceptions by fail.
 */
#include "Verrix/Export/ExportQuadMeshImpl.hh"

#include "Verrix/Curve/FeatureGraph.hh"
#include "Verrix/Export/ExportSampling.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Verrix::Export {

namespace {

// Asks the work mesh for its map data on each call, so a map computed later is seen. The other two
// methods dereference that pointer, so has_map must be tested first, as build_map does.
class WorkMeshMapSource : public MapSource
{
public:
    explicit WorkMeshMapSource(const WorkMesh& _mesh) : mesh_(&_mesh) {}
    bool has_map() const override { return mesh_->map_data != nullptr; }
    double parametric_area() const override { return mesh_->map_data->parametric_area(); }
    IGM::Map* make_map(int _factor) const override { return mesh_->map_data->make_map(_factor); }

private:
    const WorkMesh* mesh_;
};

void fail(Outcome::ErrorIndex _code) { throw Error(int(_code)); }

// Writes a copy of `_mesh` with its points in the caller's frame; Verrix::Error 1 when the writer fails.
void write_mesh(const WorkMesh& _work, const PolyMesh& _mesh, const std::string& _path)
{
    // The points are converted in a copy, because the mesh in memory has to stay in the work-mesh
    // frame for the queries.
    PolyMesh copy(_mesh);
    for (auto v : copy.vertices()) {
        const Vector3T<double> p = _work.to_input(TriMesh::Point(copy.point(v)[0], copy.point(v)[1], copy.point(v)[2]));
        copy.set_point(v, PolyMesh::Point(p.x, p.y, p.z));
    }
    if (!OpenMesh::IO::write_mesh(copy, _path, OpenMesh::IO::Options::Custom, 6))
        fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
}

} // namespace

MapSource::~MapSource() = default;
FineMeshStages::~FineMeshStages() = default;

std::unique_ptr<MapSource> work_mesh_map_source(const WorkMesh& _work_mesh)
{
    return std::make_unique<WorkMeshMapSource>(_work_mesh);
}

std::unique_ptr<FineMeshStages> make_fine_mesh_stages(const WorkMesh&) { return std::make_unique<SmoothAndSample>(); }

// The count grows with the square of the level product: an area of 100 at levels 1 and 2 gives 100
// * 2 * 2 = 400. Two int levels cannot overflow the 64-bit product.
double density_estimate(double _parametric_area, int _refinement_level, int _sample_level)
{
    const double factor = double(std::int64_t(_refinement_level) * std::int64_t(_sample_level));
    return _parametric_area * factor * factor;
}

QuadMesh::Impl::Impl(const WorkMesh& _work_mesh)
    : work_mesh_(&_work_mesh), map_source(work_mesh_map_source(_work_mesh)), stages(make_fine_mesh_stages(_work_mesh))
{
}

QuadMesh::Impl::~Impl() { reset(); }

void QuadMesh::Impl::reset()
{
    // The extractor's records point into the map's clone and the quad mesh; drop them first.
    mirror.reset();
    extractor.reset();
    map.reset();
    quad_mesh.reset();
    sample_mesh.reset();
    params_handle = -1;
    // A handle of -1 tells the readers of sample grids that there are none.
    sample_grid_handle = -1;
    fixed_vertices.clear();
    fixed_vertices_by_quad_vertex.clear();
    symmetry_cut_edges_.clear();
    dense_faces.clear();
    source_origins.clear();
}

void QuadMesh::Impl::set_refinement_level(int _level)
{
    if (_level == refinement_level)
        return;
    // The check comes before reset, so a bad level leaves the last result in place; an unchanged
    // level does too.
    if (_level < 1)
        fail(Outcome::EXPORT_QUAD_MESH_REFINEMENT_LEVEL_INVALID);
    reset();
    refinement_level = _level;
}

void QuadMesh::Impl::set_sample_level(int _level)
{
    if (_level == sample_level)
        return;
    reset();
    if (_level < 2)
        fail(Outcome::EXPORT_QUAD_MESH_SAMPLING_LEVEL_INVALID);
    sample_level = _level;
}

void QuadMesh::Impl::set_curve_density_level(int _level)
{
    if (_level == curve_density_level)
        return;
    reset();
    if (_level < 0)
        fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    curve_density_level = _level;
    // Levels 0 and 1 sample at 2, level 3 at 6. When the sample level is already right the call
    // returns early, which is harmless since the result was dropped above.
    set_sample_level(_level <= 1 ? 2 : 2 * _level);
}

int QuadMesh::Impl::error_number() const { return extractor ? int(extractor->errors().size()) : 0; }

void QuadMesh::Impl::extract()
{
    auto* node = Progress::export_quad_mesh_node();
    node->trng_nmbr = int(work_mesh_->mesh.n_faces());
    Progress::run_stage(node, [&] {
        Progress::tick("Verrix::Export::QuadMesh::Impl::extract");
        if (quad_mesh)
            return;
        try {
            build_map();
            if (quad_mesh->n_faces() == 0 || quad_mesh->n_vertices() == 0)
                fail(Outcome::IGM_CANNOT_GENERATE_QUAD_MESH);
            // Extraction errors do not stop the run; they switch the stages to partial mode, where
            // blocks that cannot be sampled are dropped.
            const int errors = error_number();
            if (!stages)
                fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
            stages->smooth_and_sample(*this, errors > 0);
            if (curve_density_level > 0)
                densify_curves();
            // Recorded last, so the checksums describe the mesh after curve refinement.
            record_checksums();
        } catch (...) {
            // A failed extraction leaves nothing behind: the next call runs again.
            reset();
            throw;
        }
    });
}

void QuadMesh::Impl::build_map()
{
    if (!map_source || !map_source->has_map())
        fail(Outcome::MAP_DATA_MISSING);
    const std::int64_t factor = std::int64_t(refinement_level) * std::int64_t(sample_level);
    const double estimate = density_estimate(map_source->parametric_area(), refinement_level, sample_level);
    // Written as a negated comparison so that an estimate that is not a number is refused as well.
    // With an area of 5000, a factor of 20 gives exactly 2000000 and passes, while 21 gives
    // 2205000 and fails. The test also has to precede the narrowing casts to int below.
    if (!(estimate <= double(MAX_FINE_QUADS)) || factor > INT_MAX)
        fail(Outcome::EXPORT_QUAD_MESH_TOO_DENSE);
    Progress::export_quad_mesh_node()->quad_nmbr = int(IGM::round_int(estimate));
    feature_graph = std::make_unique<Curve::FeatureGraph>(*work_mesh_);
    map.reset(map_source->make_map(int(factor)));
    quad_mesh = std::make_unique<PolyMesh>();
    OpenMesh::VPropHandleT<IGM::QuadMesh::Extractor::Parameter> params;
    quad_mesh->add_property(params, "params");
    params_handle = params.idx();
    extractor.reset();
    extractor = IGM::create_quad_extractor(*map);
    extractor->extract(*quad_mesh, params_handle);
}

void QuadMesh::Impl::quad_indices(std::vector<int>& _out) const
{
    check_extracted();
    _out.clear();
    _out.reserve(4 * quad_mesh->n_faces());
    for (auto f : quad_mesh->faces()) {
        // Corner k is the end vertex of the k-th halfedge, counted from the face's own halfedge.
        // corner_origins and DenseFace rely on this order.
        auto h = quad_mesh->halfedge_handle(f);
        for (int k = 0; k < 4; ++k, h = quad_mesh->next_halfedge_handle(h))
            _out.push_back(quad_mesh->to_vertex_handle(h).idx());
    }
}

void QuadMesh::Impl::vertex_positions(std::vector<Vector3T<double>>& _out) const
{
    check_extracted();
    _out.clear();
    _out.reserve(quad_mesh->n_vertices());
    for (auto v : quad_mesh->vertices()) {
        const auto& p = quad_mesh->point(v);
        _out.push_back(Vector3T<double> {p[0], p[1], p[2]});
    }
}

void QuadMesh::Impl::curve_edges(std::vector<int>& _out) const
{
    check_extracted();
    _out.clear();
    // Sampling requests the edge status; on a mesh without it the flags must not be read, so the
    // list stays empty.
    if (!quad_mesh->has_edge_status())
        return;
    for (auto e : quad_mesh->edges())
        if (quad_mesh->status(e).feature()) {
            const auto h = quad_mesh->halfedge_handle(e, 0);
            _out.push_back(quad_mesh->from_vertex_handle(h).idx());
            _out.push_back(quad_mesh->to_vertex_handle(h).idx());
        }
}

void QuadMesh::Impl::symmetry_cut_edges(int _cut, std::vector<int>& _out) const
{
    // Without an extraction the cut list is empty, so any index fails here and no separate test
    // for the mesh is needed.
    if (_cut < 0 || _cut >= symmetry_cut_number())
        fail(Outcome::SYMMETRY_CUT_INDEX_INVALID);
    _out.clear();
    for (int e : symmetry_cut_edges_[std::size_t(_cut)]) {
        const auto h = quad_mesh->halfedge_handle(OpenMesh::EdgeHandle(e), 0);
        _out.push_back(quad_mesh->to_vertex_handle(h).idx());
        _out.push_back(quad_mesh->from_vertex_handle(h).idx());
    }
}

bool QuadMesh::Impl::is_feature_edge(int _a, int _b) const
{
    if (!quad_mesh || _a < 0 || _b < 0 || _a >= vertex_number() || _b >= vertex_number() || !quad_mesh->has_edge_status())
        return false;
    const auto h = quad_mesh->find_halfedge(OpenMesh::VertexHandle(_a), OpenMesh::VertexHandle(_b));
    return h.is_valid() && quad_mesh->status(quad_mesh->edge_handle(h)).feature() && !quad_mesh->is_boundary(quad_mesh->edge_handle(h));
}

bool QuadMesh::Impl::is_feature_vertex(int _v) const
{
    return quad_mesh && _v >= 0 && _v < vertex_number() && quad_mesh->has_vertex_status() &&
           quad_mesh->status(OpenMesh::VertexHandle(_v)).feature();
}

int QuadMesh::Impl::quad_progenitor_any(int _quad) const
{
    if (_quad < 0 || !quad_mesh || _quad >= quad_number() || !stages)
        return -1;
    // A refined face has no grid of its own, so the question goes to the quad it was cut from.
    const int face = stages->face_origin(dense_faces.empty() ? _quad : dense_faces[std::size_t(_quad)].source);
    if (face < 0 || face >= int(work_mesh_->mesh.n_faces()))
        return -1;
    return work_mesh_->face_index.is_valid() ? work_mesh_->mesh.property(work_mesh_->face_index, TriMesh::FaceHandle(face))
                                             : face;
}

void QuadMesh::Impl::check_extracted() const
{
    if (!quad_mesh)
        fail(Outcome::EXPORT_QUAD_MESH_NOT_EXTRACTED);
}

Vector3T<double> QuadMesh::Impl::evaluate(int _quad, double _u, double _v) const
{
    check_extracted();
    // A parameter that is not a number fails the range test too.
    if (_quad < 0 || _quad >= quad_number() || !(_u >= 0.0 && _u <= 1.0) || !(_v >= 0.0 && _v <= 1.0) || !stages)
        fail(Outcome::EXPORT_QUAD_MESH_FACE_EVALUATION_FAILED);
    if (!dense_faces.empty()) {
        // The source quad at the bilinear mix of the face's corner parameters.
        const DenseFace& d = dense_faces[std::size_t(_quad)];
        // Weights of the corners (0,0), (1,0), (1,1) and (0,1) in that order. For a face covering
        // the left half of its source, u = {0, 0.5, 0.5, 0}, the call (1, 0) puts the whole weight
        // on corner 1 and asks the source at u = 0.5.
        const double w[4] = {(1 - _u) * (1 - _v), _u * (1 - _v), _u * _v, (1 - _u) * _v};
        double u = 0.0, v = 0.0;
        for (int k = 0; k < 4; ++k) {
            u += w[k] * d.u[k];
            v += w[k] * d.v[k];
        }
        return stages->evaluate(d.source, std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0));
    }
    return stages->evaluate(_quad, _u, _v);
}

void QuadMesh::Impl::set_mirror_symmetry(int _count, const int* _cuts, const Plane* _planes)
{
    check_extracted();
    if (_count <= 0)
        fail(Outcome::SYMMETRY_PLANE_NUMBER_INVALID);
    if (!_cuts)
        fail(Outcome::SYMMETRY_CUT_INDICES_MISSING);
    if (!_planes)
        fail(Outcome::SYMMETRY_PLANES_MISSING);
    // Built aside: a failure leaves the previous build in place.
    auto build = std::make_unique<SymmetryBuild>(*this, _count, _cuts, _planes);
    mirror = std::move(build);
}

void QuadMesh::Impl::save(const std::string& _name, bool _samples) const
{
    Progress::tick("Verrix::Export::QuadMesh::Impl::save");
    check_extracted();
    // The extension belongs to the last path component only.
    const std::size_t slash = _name.find_last_of('/');
    const std::size_t component = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = _name.find_last_of('.');
    std::string name = _name;
    // A dot before the last slash belongs to a directory. For out.v2/mesh the dot is at 3 and the
    // component starts at 7, so .obj is added and dot becomes 11; mesh.off keeps its extension,
    // and its samples go to mesh-samples.obj.
    if (dot == std::string::npos || dot < component) {
        dot = name.size();
        name += ".obj";
    }
    write_mesh(*work_mesh_, *quad_mesh, name);
    if (_samples && sample_mesh)
        write_mesh(*work_mesh_, *sample_mesh, name.substr(0, dot) + "-samples.obj");
}

} // namespace Verrix::Export
