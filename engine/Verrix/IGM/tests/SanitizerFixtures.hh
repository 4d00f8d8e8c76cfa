// The steps of the rounding's core that come before the UV sanitizer, as the map computation runs them on
// the decimated mesh after the relaxed stage: integer transitions off, one anchor vertex per feature-edge
// component (or one interior anchor on a mesh without singularities and curves), the rounding's UV accessor
// and a sanitizer around it, the split of edges between feature vertices, the feature paths collected
// from the accessor (then the working paths that start and end at feature vertices) and the cut flags
// recomputed from the accessor's seams. The motorcycle graph is not built.
#pragma once

#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/IGMError.hh"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace IGM::test {

struct SanitizerRun
{
    std::unique_ptr<RoundingUVAccessor> accessor;
    std::unique_ptr<ContinuousUVSanitizer> sanitizer;
    std::vector<FeaturePath> paths; // what sanitize receives
};

// The core's steps up to the sanitizer on a rounding whose decimated mesh was just built; `_singularities`
// is the size of its singularity list. Errors of the steps pass through.
inline SanitizerRun prepare_sanitizer(DifferentialRounding& _r, int _singularities)
{
    _r.integer_transitions = false;
    _r.anchor_feature_curves(_singularities);
    SanitizerRun run;
    run.accessor = std::make_unique<RoundingUVAccessor>(_r);
    run.sanitizer = std::make_unique<ContinuousUVSanitizer>(*run.accessor);
    _r.split_feature_edges();
    run.paths = _r.sanitizer_paths(*run.accessor);
    return run;
}


// A rounding over a small input mesh whose "IGM:uv" corners are `_uv` (mesh, face, corner vertex) and whose cut
// flags are set on the edges between the listed vertex pairs, with its decimated copy built, the rounding's
// UV accessor and a sanitizer around it.
struct SanitizerFixture
{
    TriMesh mesh;
    std::unique_ptr<DifferentialRounding> rounding;
    std::unique_ptr<RoundingUVAccessor> accessor;
    std::unique_ptr<ContinuousUVSanitizer> sanitizer;

    TriMesh& decimated() const { return rounding->decimated_mesh(); }
};

inline std::unique_ptr<SanitizerFixture> sanitizer_fixture(TriMesh _mesh, const std::function<Vec2(const TriMesh&, FH, VH)>& _uv,
                                                           const std::vector<std::pair<int, int>>& _seams)
{
    auto f = std::make_unique<SanitizerFixture>();
    f->mesh = std::move(_mesh);
    TriMesh& m = f->mesh;
    OpenMesh::HPropHandleT<Vec2> uv;
    OpenMesh::EPropHandleT<int> cut;
    m.add_property(uv, "IGM:uv");
    m.add_property(cut, "ep_cutpaths");
    for (HH h : m.halfedges())
        m.property(uv, h) = m.face_handle(h).is_valid() ? _uv(m, m.face_handle(h), m.to_vertex_handle(h)) : Vec2(0, 0);
    for (EH e : m.edges())
        m.property(cut, e) = 0;
    for (const auto& [a, b] : _seams) {
        const HH h = m.find_halfedge(VH(a), VH(b));
        if (!h.is_valid())
            throw Error(1);
        m.property(cut, m.edge_handle(h)) = 1;
    }
    f->rounding = std::make_unique<DifferentialRounding>(m);
    f->rounding->build_decimated_mesh();
    f->accessor = std::make_unique<RoundingUVAccessor>(*f->rounding);
    f->sanitizer = std::make_unique<ContinuousUVSanitizer>(*f->accessor);
    return f;
}

} // namespace IGM::test
