#include "Ostara/retopologizer.hh"

#include "Ostara/bvh.hh"
#include "Ostara/close_surface.hh"
#include "Ostara/extract_faces.hh"
#include "Ostara/extract_graph.hh"
#include "Ostara/face_helpers.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/mesh_preparation.hh"
#include "Ostara/mesh_stats.hh"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

struct Retopologizer::Impl
{
    MatrixXf input_positions;
    MatrixXu input_faces;
    MeshStats stats;
    UpdateCallback* callback = nullptr;
    double scale = 0.0;
    int face_target = 0; // the face count the scale was derived from; 0: given as a scale or vertex count
    bool extrinsic = true;
    bool deterministic = false;
    bool align_to_boundaries = false;
    std::int32_t smoothing_iterations = 0;
    MultiResolutionHierarchy hierarchy;
    std::set<std::uint32_t> creases;
    std::unique_ptr<BVH> bvh;
    PositionSingularities position_singularities;
    MatrixXf output_positions;
    MatrixXu output_faces;
    MatrixXf output_normals;
};

Retopologizer::Retopologizer() : impl_(std::make_unique<Impl>())
{
    impl_->input_positions.resize(3, 0);
    impl_->input_faces.resize(3, 0);
}

Retopologizer::~Retopologizer() = default;

bool Retopologizer::set_vertex_count(int n)
{
    if (n < 1)
        return false;
    if (impl_->input_positions.cols() != n)
        impl_->input_positions.resize(3, n);
    return true;
}

bool Retopologizer::set_vertex(int i, double x, double y, double z)
{
    if (i < 0 || i >= impl_->input_positions.cols())
        return false;
    impl_->input_positions.col(i) = Vector3f(float(x), float(y), float(z));
    return true;
}

bool Retopologizer::set_face_count(int m)
{
    if (m < 1)
        return false;
    if (impl_->input_faces.cols() != m)
        impl_->input_faces.resize(3, m);
    return true;
}

bool Retopologizer::set_face(int j, int a, int b, int c)
{
    if (j < 0 || j >= impl_->input_faces.cols())
        return false;
    impl_->input_faces.col(j) = Eigen::Matrix<std::uint32_t, 3, 1>(std::uint32_t(a), std::uint32_t(b), std::uint32_t(c));
    return true;
}

bool Retopologizer::preprocess(double scale, int face_count, int vertex_count, double crease_angle, bool extrinsic,
                               bool align_to_boundaries, int smoothing_iterations, bool deterministic,
                               UpdateCallback* callback, std::vector<Vertex>& out_vertices,
                               std::vector<std::int32_t>& out_triangles)
{
    Impl& d = *impl_;
    d.extrinsic = extrinsic;
    d.deterministic = deterministic;
    d.align_to_boundaries = align_to_boundaries;
    d.smoothing_iterations = smoothing_iterations;
    d.callback = callback;
    d.face_target = !(scale > 0) && face_count > 0 ? face_count : 0;
    d.scale = compute_scale(d.input_positions, d.input_faces, deterministic, scale, face_count, vertex_count, d.stats);

    // The surface tree points into the hierarchy that preparation replaces, and the singularities name
    // faces of the previous prepared mesh: reading them against the new one would index past its faces.
    d.bvh.reset();
    d.position_singularities.clear();
    std::function<void(double)> update;
    if (callback)
        update = [callback](double value) { callback->update(value); };
    if (prepare_mesh(d.input_positions, d.input_faces, float(d.scale), float(crease_angle), deterministic, update,
                     d.stats, d.hierarchy, d.creases))
        copy_mesh_out(d.hierarchy.positions[0], d.hierarchy.faces, out_vertices, out_triangles);
    return true;
}

bool Retopologizer::compute_cross_field(const std::vector<RTK::FieldConstraint>& constraints)
{
    Impl& d = *impl_;
    return run_field_pipeline(d.hierarchy, d.extrinsic, d.align_to_boundaries, d.smoothing_iterations, d.callback,
                              d.stats, constraints, d.bvh, d.position_singularities);
}

namespace {

// Forwards an abort but no progress: a second position run inside compute_quads must not send the
// progress of the extraction back.
class AbortForwarder : public UpdateCallback
{
public:
    explicit AbortForwarder(UpdateCallback* inner) : inner_(inner) {}
    void update(double) override {}
    bool is_aborted() override { return inner_ && inner_->is_aborted(); }

private:
    UpdateCallback* inner_;
};

// How far an output lies from the input's topology: pieces first, then the Euler characteristic.
std::pair<long, long> topology_gap(const SurfaceShape& output, const SurfaceShape& input)
{
    return {std::labs(long(output.pieces) - long(input.pieces)),
            output.euler && input.euler ? std::labs(*output.euler - *input.euler) : 0};
}

// Faces whose normal (across the diagonals of a quad, a triangle's own) points against the normal of the
// input triangle nearest to their centre; 0 without a triangle tree.
std::size_t faces_against_input(const MatrixXf& positions, const MatrixXu& faces, const BVH* tree)
{
    if (!tree || !tree->triangle_mode() || tree->nodes().empty())
        return 0;
    const auto& F = *tree->face_data();
    const MatrixXf& V = *tree->position_data();
    std::size_t against = 0;
    for (std::uint32_t f = 0; f < std::uint32_t(faces.cols()); ++f) {
        const std::vector<std::uint32_t> c = face_corners(faces, f);
        Vector3f centre = Vector3f::Zero();
        for (std::uint32_t v : c)
            centre += positions.col(v);
        centre /= float(c.size());
        const Vector3f p0 = positions.col(c[0]), p1 = positions.col(c[1]), p2 = positions.col(c[2]);
        const Vector3f normal = c.size() == 4 ? Vector3f((p2 - p0).cross(Vector3f(positions.col(c[3])) - p1))
                                              : Vector3f((p1 - p0).cross(p2 - p0));
        std::uint32_t t = 0;
        nearest_on_surface(*tree, centre, t);
        const Vector3f a = V.col(F(0, t)), b = V.col(F(1, t)), d = V.col(F(2, t));
        against += normal.dot((b - a).cross(d - a)) < 0.0f ? 1 : 0;
    }
    return against;
}

// The largest distance from a vertex of the prepared mesh to the output's faces (a quad taken as two
// triangles across its first diagonal).
float input_to_output_distance(const MatrixXf& input, const MatrixXf& positions, const MatrixXu& faces)
{
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (std::uint32_t f = 0; f < std::uint32_t(faces.cols()); ++f) {
        const std::vector<std::uint32_t> c = face_corners(faces, f);
        triangles.push_back({c[0], c[1], c[2]});
        if (c.size() == 4)
            triangles.push_back({c[0], c[2], c[3]});
    }
    if (triangles.empty() || input.cols() == 0)
        return 0.0f;
    MatrixXu T(3, triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            T(k, Eigen::Index(t)) = triangles[t][std::size_t(k)];
    const MatrixXf normals = MatrixXf::Zero(3, positions.cols());
    AABB box;
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::min(positions.row(a).minCoeff(), input.row(a).minCoeff());
        box.max[a] = std::max(positions.row(a).maxCoeff(), input.row(a).maxCoeff());
    }
    BVH tree(&T, &positions, &normals, box);
    tree.build();
    float largest = 0.0f;
    for (Eigen::Index v = 0; v < input.cols(); ++v) {
        std::uint32_t t = 0;
        const Vector3f p = input.col(v);
        largest = std::max(largest, (nearest_on_surface(tree, p, t) - p).norm());
    }
    return largest;
}

} // namespace

bool Retopologizer::compute_quads(bool pure_quad, UpdateCallback* callback, std::vector<Vertex>& out_positions,
                                  std::vector<std::int32_t>& out_indices)
{
    Impl& d = *impl_;
    // Before any preprocessing there is no mesh to extract from.
    if (d.hierarchy.positions.empty() || d.hierarchy.positions[0].cols() == 0 || d.hierarchy.faces.cols() == 0)
        return false;
    if (callback)
        callback->update(0.0);
    const SurfaceShape input_shape =
        measure_surface_shape(d.hierarchy.faces, std::size_t(d.hierarchy.positions[0].cols()));
    auto extract = [&](bool report) {
        ExtractionGraph adjacency;
        MatrixXf normals;
        std::set<std::uint32_t> creases;
        extract_graph(d.hierarchy, d.extrinsic, 4, 4, adjacency, d.output_positions, normals, d.creases, creases,
                      d.deterministic, true, true, true);
        if (callback) {
            if (report)
                callback->update(0.5);
            if (callback->is_aborted())
                return false;
        }
        extract_mesh_faces(adjacency, d.output_positions, normals, d.output_normals, d.output_faces, 4,
                           d.hierarchy.scale, creases, true, pure_quad, d.bvh.get(), d.smoothing_iterations,
                           input_shape);
        return true;
    };
    bool aborted = !extract(true);

    // The scale comes from the surface's area, but parts thinner than a cell (blades, fins) get cells on
    // both sides and round their rims, so the lattice can hold more cells than the area has room for. When
    // the faces miss the count the scale was derived from by more than a tenth (a pure-quad face is a
    // quarter cell), the position field is run again with the scale corrected by the square root of the
    // latest run's miss, up to twice, then up to twice more while the kept run still misses by more than a
    // tenth and the latest run lay within it. A run replaces the kept one only when it lies nearer the
    // count, no farther from the input's pieces and Euler characteristic, turns no more faces against the
    // input and leaves no vertex of the input farther from its faces. Whether a lattice keeps a thin tip
    // hangs on the scale's last digits (cow at 250 cells: scales 0.0616 and 0.0618 leave an input vertex
    // 0.068 and 0.109 from the quads, and scales within 5% give 12 to 29 faces against the input), so a
    // run refused with its count in the band does not end the correction: the scale is right there and
    // only that lattice is wrong, and the next step from its count lands on another lattice. Where the
    // count still swings across the band (a cube's sides taking whole rows: 1154, 864, 1176, 864 quads),
    // further steps give the same lattices again.
    if (!aborted && d.face_target > 0) {
        const double cells_per_face = pure_quad ? 0.25 : 1.0;
        auto miss = [&](Eigen::Index faces) { return std::abs(double(faces) * cells_per_face / d.face_target - 1.0); };
        auto gap = [&] {
            return topology_gap(measure_surface_shape(d.output_faces, std::size_t(d.output_positions.cols())),
                                input_shape);
        };
        struct Kept
        {
            float scale;
            std::vector<MatrixXf> position_field;
            PositionSingularities singularities;
            MatrixXf positions, normals;
            MatrixXu faces;
        };
        auto keep = [&] {
            return Kept{d.hierarchy.scale, d.hierarchy.position_field, d.position_singularities,
                        d.output_positions, d.output_normals, d.output_faces};
        };
        double kept_miss = miss(d.output_faces.cols());
        // Measured only where a rerun is due: a run inside the band pays nothing.
        std::pair<long, long> kept_gap;
        std::size_t kept_against = 0;
        float kept_distance = 0.0f;
        if (kept_miss > 0.1) {
            kept_gap = gap();
            kept_against = faces_against_input(d.output_positions, d.output_faces, d.bvh.get());
            kept_distance = input_to_output_distance(d.hierarchy.positions[0], d.output_positions, d.output_faces);
        }
        std::optional<Kept> kept;
        AbortForwarder forwarder(callback);
        constexpr int kCountReruns = 4;
        bool latest_in_band = false;
        for (int run = 0; run < kCountReruns && kept_miss > 0.1 && !aborted && (run < 2 || latest_in_band);
             ++run) {
            if (!kept)
                kept = keep();
            const double cells = double(d.output_faces.cols()) * cells_per_face;
            d.hierarchy.scale = float(double(d.hierarchy.scale) * std::sqrt(cells / d.face_target));
            aborted = !rerun_position_field(d.hierarchy, d.extrinsic, callback ? &forwarder : nullptr,
                                            d.position_singularities) ||
                      !extract(false);
            if (aborted)
                break;
            const double run_miss = miss(d.output_faces.cols());
            latest_in_band = run_miss <= 0.1;
            const std::pair<long, long> run_gap = gap();
            const std::size_t run_against = faces_against_input(d.output_positions, d.output_faces, d.bvh.get());
            const float run_distance =
                input_to_output_distance(d.hierarchy.positions[0], d.output_positions, d.output_faces);
            if (run_miss < kept_miss && run_gap <= kept_gap && run_against <= kept_against &&
                run_distance <= kept_distance) {
                kept_distance = run_distance;
                kept_miss = run_miss;
                kept_gap = run_gap;
                kept_against = run_against;
                kept = keep();
            }
        }
        if (kept && !aborted) {
            d.hierarchy.scale = kept->scale;
            d.hierarchy.position_field = std::move(kept->position_field);
            d.position_singularities = std::move(kept->singularities);
            d.output_positions = std::move(kept->positions);
            d.output_normals = std::move(kept->normals);
            d.output_faces = std::move(kept->faces);
        }
    }
    d.bvh.reset();
    if (callback)
        callback->update(1.0);
    if (aborted) {
        // Graph vertices without faces are no result: hand out nothing rather than a mixed mesh.
        d.output_positions.resize(3, 0);
        d.output_faces.resize(4, 0);
        d.output_normals.resize(3, 0);
        out_positions.clear();
        out_indices.clear();
        return false;
    }
    copy_mesh_out(d.output_positions, d.output_faces, out_positions, out_indices);
    return true;
}

bool Retopologizer::get_singularities(std::vector<Singularity>& out) const
{
    const Impl& d = *impl_;
    out.resize(d.position_singularities.size());
    std::size_t k = 0;
    for (const auto& [face, jump] : d.position_singularities) {
        Vector3f c = Vector3f::Zero();
        for (int i = 0; i < 3; ++i)
            c += d.hierarchy.positions[0].col(d.hierarchy.faces(i, face));
        c /= 3.0f;
        const int valence = (std::abs(jump.x()) > 1 || std::abs(jump.y()) > 1) ? 5 : 3;
        out[k++] = Singularity{c.x(), c.y(), c.z(), valence};
    }
    return true;
}

} // namespace Ostara
