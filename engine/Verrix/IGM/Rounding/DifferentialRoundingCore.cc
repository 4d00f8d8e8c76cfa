// The rounding's core: anchors on the feature curves, sanitized UVs, the motorcycle graph's T-mesh and its
// integer edge lengths, the patch mesh that binds the layout to mesh vertices, and the test entry that runs
// every stage.
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/PMesh.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace IGM {

struct DifferentialRounding::Stages
{
    std::unique_ptr<RoundingUVAccessor> accessor;
    std::unique_ptr<ContinuousUVSanitizer> sanitizer;
    std::unique_ptr<MotorcycleGraphGenerator> generator;

    MappedTMesh& layout();
};

void DifferentialRounding::delete_stages(Stages* _s) { delete _s; }

MappedTMesh* DifferentialRounding::t_mesh() const
{
    return stages_ && stages_->generator ? &stages_->generator->tmesh() : nullptr;
}

MappedTMesh& DifferentialRounding::Stages::layout()
{
    if (!generator)
        throw Error(1);
    return generator->tmesh();
}

void DifferentialRounding::anchor_feature_curves(int _n_singularities)
{
    TriMesh& d = *decimated_;
    // Connected sets of FEATURE edges (joined at shared vertices), each listed in the order of its flood.
    std::vector<std::vector<EH>> components;
    std::vector<char> seen(d.n_edges(), 0);
    for (EH e : d.edges()) {
        if (seen[std::size_t(e.idx())] || !is_feature(d, e))
            continue;
        std::vector<EH> component {e};
        seen[std::size_t(e.idx())] = 1;
        for (std::size_t i = 0; i < component.size(); ++i)
            for (int s = 0; s < 2; ++s)
                for (EH f : d.ve_range(d.to_vertex_handle(d.halfedge_handle(component[i], s))))
                    if (!seen[std::size_t(f.idx())] && !d.status(f).deleted() && is_feature(d, f)) {
                        seen[std::size_t(f.idx())] = 1;
                        component.push_back(f);
                    }
        components.push_back(std::move(component));
    }
    for (const std::vector<EH>& component : components) {
        VH anchor;
        for (EH e : component) {
            for (int s = 0; s < 2 && !anchor.is_valid(); ++s) {
                const VH v = d.to_vertex_handle(d.halfedge_handle(e, s));
                if (d.property(orig_vertex, v) != -1)
                    anchor = v;
            }
            if (anchor.is_valid())
                break;
        }
        if (!anchor.is_valid())
            throw Error(1);
        // Only the flags set here are cleared after the quantization: a vertex already FEATURE (a
        // singularity on the curve) anchors it as it is and keeps its flag, so that the final decimation
        // cannot collapse the cone away (its seams would then differ by more than a grid translation).
        if (is_feature(d, anchor))
            continue;
        d.status(anchor).set_feature(true);
        anchor_vertices.push_back(anchor.idx());
    }
    if (_n_singularities != 0 || !components.empty())
        return;
    // Neither singularities nor feature curves: the motorcycle graph needs one start vertex.
    for (VH v : d.vertices())
        if (is_feature(d, v) && d.face_handle(d.halfedge_handle(v)).is_valid())
            return;
    VH start(0);
    for (VH v : d.vertices())
        if (d.face_handle(d.halfedge_handle(v)).is_valid()) {
            start = v;
            break;
        }
    d.status(start).set_feature(true);
    anchor_vertices.push_back(start.idx());
    Progress::tick("IGM::DifferentialRounding::anchor_feature_curves");
}

std::vector<FeaturePath> DifferentialRounding::sanitizer_paths(UVMeshAccessor& _uv)
{
    const TriMesh& d = *decimated_;
    std::vector<FeaturePath> paths;
    collect_feature_paths(_uv, paths);
    for (const FeaturePath& p : working_feature_paths)
        if (p.start >= 0 && p.end >= 0 && is_feature(d, d.to_vertex_handle(HH(p.start))) &&
            is_feature(d, d.to_vertex_handle(HH(p.end))))
            paths.push_back(p);
    mark_seam_edges(_uv, cutpaths);
    return paths;
}

void DifferentialRounding::quantize_core(int _n_singularities)
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::quantize_core", 2);
    Progress::tick("IGM::DifferentialRounding::quantize_core");
    TriMesh& d = *decimated_;
    integer_transitions = false;
    anchor_feature_curves(_n_singularities);

    // New accessor, sanitizer and generator (the generator owns the T-mesh).
    stages_.reset();
    stages_ = {new Stages, &delete_stages};
    Stages& st = *stages_;
    st.accessor = std::make_unique<RoundingUVAccessor>(*this);
    st.sanitizer = std::make_unique<ContinuousUVSanitizer>(*st.accessor);
    st.generator = std::make_unique<MotorcycleGraphGenerator>(*st.sanitizer);

    split_feature_edges();
    st.generator->extension_mode = quantization_type;
    st.generator->extension_angle = stop_angle / 180.0 * M_PI;

    st.sanitizer->sanitize(sanitizer_paths(*st.accessor));
    st.sanitizer->verify();
    if (!working_feature_paths.empty()) {
        working_feature_paths.clear();
        collect_feature_paths(*st.accessor, working_feature_paths);
    }

    std::vector<ConnectionPath> connections;
    for (const FeaturePath& p : working_feature_paths)
        connections.push_back(ConnectionPath {p.start, p.end, p.crossings});
    st.generator->generate_motorcycle_graph(connections, st.sanitizer->nudge_offset(), generator_vertices);
    st.generator->compute_halfedge_directions();
    // The generator, the sanitizer's only reader, is done: the T-mesh it made lives on its own.
    st.sanitizer->release();
    st.generator->release_boundary_nodes();
    MappedTMesh& t = st.layout();

    Splitter splitter(*this);
    TMeshSimplification simplification(d, t, splitter, true, chain_length > 0.0);
    if (quantization_type == 1) {
        // Type 1 collapses the zero-length edges of its coarse pass, which re-routes the mesh paths of the
        // layout: the patch mesh writes them first.
        build_patch_mesh();
        quantize_layout();
        simplification.remove_valence_two_nodes();
    } else if (quantization_type != 0 && quantization_type != 10) {
        quantize_layout();
        simplification.remove_valence_two_nodes();
        build_patch_mesh();
    } else {
        build_patch_mesh();
        simplification.simplify_boundary_patches();
        quantize_layout();
    }
    if (!t.check_paths(d, false))
        throw Error(1);
    const RoundingQuality q = quality_report();
    if (q.flipped > 0 || q.degenerate > 0)
        throw Error(1);

    clear_quantization_marks();
}

void DifferentialRounding::clear_quantization_marks()
{
    TriMesh& d = *decimated_;
    for (const std::vector<int>* list : {&anchor_vertices, &generator_vertices})
        for (int v : *list)
            if (v >= 0 && v < int(d.n_vertices()))
                d.status(VH(v)).set_feature(false);
    anchor_vertices.clear();
    generator_vertices.clear();
}

void DifferentialRounding::quantize_layout()
{
    MappedTMesh& t = stages_ ? stages_->layout() : throw Error(1);
    t.set_check_mode(strict_paths ? 1 : hard_edges ? 0 : 2);
    Quantization q(t, false);
    q.even_quantization = even_quantization_value;
    q.stop_angle = stop_angle;
    q.chain_length = chain_length;
    q.length_offset = length_offset;
    q.target_face_number = target_face_number;
    q.target_face_number_tolerance = target_face_number_tolerance;
    q.probed = target_probed;
    Splitter splitter(*this);
    q.quantize(quantization_type, scale, double(FLT_MAX), &splitter);
    if (layout_quantized)
        layout_quantized(t);
    // Type 10 simplifies its layout in grid units. (Its quantization always ends in an error before this
    // point, since no integer-program solver is available.)
    if (quantization_type == 10) {
        TMeshSimplification simplification(*decimated_, t, splitter, true, chain_length > 0.0);
        const bool changed = simplification.simplify(scale);
        mark_seam_edges(*stages_->accessor, cutpaths);
        if (changed && mode == 1)
            mode = 0; // finalize refuses mode 0
    }
    if (target_face_number > 0) {
        TriMesh& d = *decimated_;
        for (HH h : d.halfedges())
            d.property(uv, h) *= q.scale;
    }
}

void DifferentialRounding::build_patch_mesh()
{
    MappedTMesh& t = stages_ ? stages_->layout() : throw Error(1);
    RoundingUVAccessor accessor(*this);
    Splitter splitter(*this);
    PMesh patch_mesh(*decimated_, t, accessor, splitter, face_progenitor, false);
    patch_mesh.initialize();
    (void)quality_report();
}

void DifferentialRounding::clear_decimated_loop_marks()
{
    if (loop_start_vertices.empty())
        return;
    TriMesh& d = *decimated_;
    for (VH v : d.vertices()) {
        if (!is_feature(d, v))
            continue;
        const int o = d.property(orig_vertex, v);
        if (o == -1)
            throw Error(1);
        if (std::find(loop_start_vertices.begin(), loop_start_vertices.end(), o) != loop_start_vertices.end())
            d.status(v).set_feature(false);
    }
}

TriMesh& DifferentialRounding::quantize()
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::quantize", 2);
    if (reinit)
        init();
    build_decimated_mesh();
    TriMesh& d = *decimated_;
    const std::vector<Vec2> singularities = collect_singularities();
    const auto record = [&d](const char* _name, int _value) { d.property(get_or_add_mesh_property(_name, d)) = _value; };
    record("n_sings_input", int(singularities.size()));
    quantize_core(int(singularities.size()));
    if (unmark) {
        clear_decimated_loop_marks();
        clear_loop_marks();
    }
    map_patches();
    finalize(singularities);
    record("n_sings_output", int(collect_singularities().size()));
    refine_large_faces(max_face_area);
    return d;
}

} // namespace IGM
