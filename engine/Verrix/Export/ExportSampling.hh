// Sampling of the smoothed fine quad mesh into the output quad mesh (internal). Every s-th grid line of
// the fine mesh is kept: fine vertices whose rounded integer coordinates are both multiples of s become
// output vertices and every s-by-s block of fine quads one output quad. The block's (s+1)-by-(s+1) fine
// points stay with the quad as its SampleGrid, which is the quad's surface for `evaluate`, together with
// the fine vertices' surface locations (corner origins, the quad's work-mesh face) and the feature-arc
// spans its sides follow.
//
// Grid orientation: a quad's corners in `quad_indices` order are the grid points (0, 0), (n-1, 0),
// (n-1, n-1), (0, n-1) (column, row); its halfedge k (from the first one, which ends at corner 0) lies on
// side [0, 2, 1, 3][k]. Side 0 is column 0 and side 1 column n-1 (both by row), side 2 row 0 and side 3
// row n-1 (both by column).
#pragma once

#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Curve/FeatureGraph.hh"

#include <memory>
#include <vector>

namespace Verrix::Export {

struct SampleGrid
{
    struct Side
    {
        std::vector<Curve::FeatureLocation> locations;
        std::unique_ptr<Curve::PathSpan> piece; // the feature arc the side follows, or null
    };

    int n = 0;
    std::vector<TriMesh::Point> points; // point (c, r) at c + r * n
    std::vector<Curve::FeatureLocation> locations; // surface location of point (c, r) at c + r * n
    Side sides[4];
    int curve_sides = 0;
    int face_origin = -1; // work-mesh face of the last face location met while filling

    SampleGrid() = default;
    SampleGrid(const SampleGrid& _o);
    SampleGrid& operator=(const SampleGrid& _o);
    SampleGrid(SampleGrid&&) = default;
    SampleGrid& operator=(SampleGrid&&) = default;

    const TriMesh::Point& point(int _c, int _r) const { return points[std::size_t(_c + _r * n)]; }
    // The bilinear point of the grid at (u, v) in [0, 1]^2.
    TriMesh::Point bilinear(double _u, double _v) const;
    // The bilinear point corrected along the sides that follow feature arcs.
    TriMesh::Point evaluate(double _u, double _v) const;
};

// The side of a quad that its halfedge k (0..3 from the first halfedge) lies on.
constexpr int SIDE_OF_HALFEDGE[4] = {0, 2, 1, 3};

// Samples the Impl's (fine) quad mesh with one surface location per fine vertex: replaces the quad mesh
// by the output mesh, keeps the fine mesh as the sample mesh, sets the sample-grid handle, both
// fixed-vertex maps and the symmetry cut edges, and marks the output edges on feature arcs. `_partial`:
// the extractor reported errors, so blocks that cannot be walked are dropped (else Verrix::Error 1) and
// quads the mesh refuses are skipped (else 104). Verrix::Error 105 when the result is not one component.
void sample(QuadMesh::Impl& _impl, const std::vector<Curve::FeatureLocation>& _locations,
            const Curve::FeatureGraph& _graph, bool _partial);

// The sample grid of an output quad of a sampled Impl.
const SampleGrid& sample_grid(const QuadMesh::Impl& _impl, int _quad);

// The input triangle of work-mesh face `_face` and the coordinates of `_p` in it (least squares in its
// plane).
template <typename T> QuadMesh::QuadPointMapT<T> surface_record(const WorkMesh& _work, int _face, const TriMesh::Point& _p);
// A work-mesh face at a grid location of kind vertex, edge or face; -1 for other kinds.
int location_face(const WorkMesh& _work, const Curve::FeatureLocation& _l);

// The input-surface points of the output quads' corners (`_out` sized 4 per quad; corners without a
// surface location are left as they are).
template <typename T>
void corner_origins(const QuadMesh::Impl& _impl, std::vector<QuadMesh::QuadPointMapT<T>>& _out);

// The fine-mesh stages of the engine: smoothing onto the work mesh, then sampling.
class SmoothAndSample : public FineMeshStages
{
public:
    void smooth_and_sample(QuadMesh::Impl& _impl, bool _partial) override;
    int face_origin(int _quad) const override;
    Vector3T<double> evaluate(int _quad, double _u, double _v) const override;
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>& _out) const override;
    void corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>& _out) const override;

private:
    const QuadMesh::Impl* impl_ = nullptr;
};

} // namespace Verrix::Export
