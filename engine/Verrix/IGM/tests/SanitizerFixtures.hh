// The steps of the rounding's core that come before the UV sanitizer, as the map computation runs them on
// the decimated mesh after the relaxed stage: integer transitions off, one anchor vertex per feature-edge
// component (or one interior anchor on a mesh without singularities and curves), the rounding's UV accessor
// and a sanitizer around it, the split of edges between feature vertices, the feature paths collected
// from the accessor (then the working paths that start and end at feature vertices) and the cut flags
// recomputed from the accessor's seams. The motorcycle graph is not built.
#pragma once

#include "Verrix/IGM/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/CutGraphFloods.hh"
#include "Verrix/IGM/DifferentialRounding.hh"
#include "Verrix/IGM/FeaturePath.hh"
#include "Verrix/IGM/IGMError.hh"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace IGM::test {

// The feature-edge components of `_m` (edges joined at their shared vertices), each as its edges in
// increasing index.
inline std::vector<std::vector<EH>> feature_edge_components(const TriMesh& _m)
{
    std::vector<int> component(_m.n_edges(), -1);
    std::vector<std::vector<EH>> out;
    for (EH e : _m.edges()) {
        if (!is_feature(_m, e) || component[std::size_t(e.idx())] >= 0)
            continue;
        const int id = int(out.size());
        out.emplace_back();
        std::vector<EH> stack {e};
        component[std::size_t(e.idx())] = id;
        while (!stack.empty()) {
            const EH x = stack.back();
            stack.pop_back();
            out.back().push_back(x);
            for (int side = 0; side < 2; ++side)
                for (EH y : _m.ve_range(_m.to_vertex_handle(_m.halfedge_handle(x, side))))
                    if (is_feature(_m, y) && !skipped(_m, y) && component[std::size_t(y.idx())] < 0) {
                        component[std::size_t(y.idx())] = id;
                        stack.push_back(y);
                    }
        }
        std::sort(out.back().begin(), out.back().end());
    }
    return out;
}

// Gives one vertex per feature-edge component the FEATURE bit: on the first edge (in index order) with an
// end that stands for an input vertex, that end (the even halfedge's target first). With no singularity
// (`_singularities` 0) and no component, the first vertex with a face gets it unless some FEATURE vertex
// has a face already. Returns the anchors; IGM::Error 1 for a component without such an end.
inline std::vector<int> anchor_feature_curves(DifferentialRounding& _r, int _singularities)
{
    TriMesh& d = _r.decimated_mesh();
    std::vector<int> anchors;
    const auto components = feature_edge_components(d);
    for (const auto& component : components) {
        VH anchor;
        for (EH e : component) {
            for (int side = 0; side < 2 && !anchor.is_valid(); ++side) {
                const VH v = d.to_vertex_handle(d.halfedge_handle(e, side));
                if (d.property(_r.orig_vertex, v) != -1)
                    anchor = v;
            }
            if (anchor.is_valid())
                break;
        }
        if (!anchor.is_valid())
            throw Error(1);
        d.status(anchor).set_feature(true);
        anchors.push_back(anchor.idx());
    }
    if (_singularities == 0 && components.empty()) {
        bool anchored = false;
        for (VH v : d.vertices())
            if (is_feature(d, v))
                for (HH h : d.voh_range(v))
                    anchored = anchored || d.face_handle(h).is_valid();
        if (!anchored) {
            VH first(0);
            for (VH v : d.vertices())
                if (is_interior(d, v)) {
                    first = v;
                    break;
                }
            d.status(first).set_feature(true);
            anchors.push_back(first.idx());
        }
    }
    return anchors;
}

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
    anchor_feature_curves(_r, _singularities);
    SanitizerRun run;
    run.accessor = std::make_unique<RoundingUVAccessor>(_r);
    run.sanitizer = std::make_unique<ContinuousUVSanitizer>(*run.accessor);
    _r.split_feature_edges();
    collect_feature_paths(*run.accessor, run.paths);
    const TriMesh& d = _r.decimated_mesh();
    for (const FeaturePath& p : _r.working_feature_paths)
        if (is_feature(d, d.to_vertex_handle(HH(p.start))) && is_feature(d, d.to_vertex_handle(HH(p.end))))
            run.paths.push_back(p);
    mark_seam_edges(*run.accessor, _r.cutpaths);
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
