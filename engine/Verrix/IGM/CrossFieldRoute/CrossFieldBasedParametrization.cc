/*
 * Drives the cross-field route from the input mesh to finished corner UVs and manages the objects
 * it works on. compute() copies the input, then has the tracer, quantization, simplification and
 * patch parametrizer work on that copy in turn, with a new Splitter for each stage that needs one.
 * The copy is shared state: the frame field, UV accessor and t-mesh are made on it, so
 * copy_input_mesh() drops them together. Progenitors must exist before the first Splitter is made,
 * and the charts are re-cut before decimation because the layout's paths are not renumbered
 * afterwards.
 */
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"

#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedArcGraph.hh"
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedSplitter.hh"
#include "Verrix/IGM/CrossFieldRoute/DiscreteMotorcycleTracer.hh"
#include "Verrix/IGM/Core/FeatureEdgeComponents.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>

namespace IGM {

// Stores only the address, so the input mesh must outlive this object.
CrossFieldBasedParametrization::CrossFieldBasedParametrization(TriMesh& _mesh) : input_(&_mesh) {}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types.
CrossFieldBasedParametrization::~CrossFieldBasedParametrization() = default;

namespace {

int count_feature_vertices(const TriMesh& _m)
{
    int n = 0;
    for (VH v : _m.vertices())
        n += !skipped(_m, v) && _m.status(v).feature();
    return n;
}

// Hands the heap's free pages back to the system: the refined mesh leaves large holes that the steps after
// it fill only in part, and a hole stays resident until it is returned.
void return_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Copies the mesh onto itself with storage of exactly its size: the refinement grows every element array
// by doubling and the garbage collection after the decimation shrinks none of them.
void release_spare_capacity(TriMesh& _m)
{
    {
        // The copy is assigned back into the same object, so the references and pointers to the
        // mesh that the route's helpers hold stay good.
        const TriMesh compact(_m);
        _m.clean(); // frees the element arrays and every property's values
        _m = compact;
    }
    // The inner scope has already destroyed the temporary copy, so its memory can go back to the
    // system too.
    return_free_memory();
}

} // namespace

MappedTMesh& CrossFieldBasedParametrization::t_mesh() const
{
    if (t_mesh_ == nullptr)
        throw Error(1);
    return *t_mesh_;
}

namespace {

// Adds the seconds since the last lap to the step list under `_name`.
class StepClock
{
public:
    // Clearing the list here makes it cover one run. Time counts from construction, so the first
    // lap, "trace", also includes copying the mesh and setting up the progenitors.
    explicit StepClock(std::vector<std::pair<const char*, double>>& _out) : out_(_out) { out_.clear(); }
    void lap(const char* _name)
    {
        const auto now = std::chrono::steady_clock::now();
        out_.emplace_back(_name, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }

private:
    std::vector<std::pair<const char*, double>>& out_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

} // namespace

// Each stage reads what the previous one left in the mesh copy and the t-mesh, so the order is
// fixed. A throw leaves both as they stand, with uv_accessor still null.
void CrossFieldBasedParametrization::compute()
{
    StepClock clock(step_seconds);
    Progress::checkpoint();
    copy_input_mesh();
    TriMesh& m = *own_;
    uv_ = std::make_unique<UVAccessor>(m, "IGM:uv");
    t_mesh_ = std::make_unique<MappedTMesh>(m);
    // Counted before mark_feature_loop_starts() adds its own FEATURE bits, so the figure covers
    // the input's vertices alone.
    m.property(get_or_add_mesh_property("n_sings_input", m)) = count_feature_vertices(m);
    // Has to come before the first Splitter, whose constructor throws when a progenitor property
    // is missing.
    init_progenitors();
    mark_feature_loop_starts();
    Progress::checkpoint();
    Progress::checkpoint();
    MappedTMesh& t = *t_mesh_;
    t.clear();
    {
        Splitter splitter(*this);
        DiscreteMotorcycleTracer tracer(m, global_options().cross_field_angle, splitter);
        // The setting is in degrees and the tracer takes radians: the default 10 becomes about
        // 0.1745.
        tracer.crossing_max_angle = alignment_angle / 180.0 * M_PI;
        tracer.crossing_min_distance = relaxation;
        // With the default quantization_type of 0 the tracer's crossing stays off, whatever the
        // two values above are.
        tracer.crossing_enabled = quantization_type != 0;
        Progress::checkpoint();
        tracer.compute();
        clock.lap("trace");
        build_arc_graph(t, tracer);
        Progress::checkpoint();
    }
    // The traces live on as the t-mesh's paths: the tracer's and the arc graph's properties are read no
    // more, and every later split would carry them.
    remove_named_properties(m, {"Motorcycle index", "Motorcycle index (vertex)", "travel_direction",
                                "total_travel_distance", "edge_travel_distance", "trace order", "vp_original",
                                "ep_original", "Field Alignment", "Node", "new arc id", "new halfarcarc id"});
    t.set_frame_field(true);
    Progress::checkpoint();
    clock.lap("layout");
    {
        Quantization q(t, true);
        q.even_quantization = quantization_threshold;
        q.stop_angle = alignment_angle;
        // One setting, several uses: relaxation is the tracer's minimum crossing distance, the
        // chain length here and, when above 0, the switch for the relaxed simplification.
        q.chain_length = relaxation;
        q.length_offset = quantization_setting;
        q.target_face_number = target_face_number;
        q.target_face_number_tolerance = target_face_number_tolerance;
        if (Options::fft_use_alternative_separation_test)
            t.set_check_mode(3);
        Splitter splitter(*this);
        q.quantize(quantization_type, scale, quantization_limit, &splitter);
    }
    clock.lap("quantize");
    Progress::checkpoint();
    Progress::checkpoint();
    const bool relaxed = relaxation > 0.0;
    {
        Splitter splitter(*this);
        TMeshSimplification simplification(m, t, splitter, false, relaxed);
        simplification.new_collapse_zero_edges();
        Progress::checkpoint();
    }
    Progress::checkpoint();
    {
        Splitter splitter(*this);
        TMeshSimplification simplification(m, t, splitter, false, relaxed);
        simplification.trace_from_singular_nodes();
        Progress::checkpoint();
    }
    {
        Quantization q(t, true);
        q.remove_short_cycles();
        if (repulse != nullptr)
            q.repulse_boundaries(*repulse);
    }
    Progress::checkpoint();
    Progress::checkpoint();
    {
        Splitter splitter(*this);
        t.update_faces();
        TMeshSimplification simplification(m, t, splitter, false, relaxed);
        simplification.shorten_edge_paths();
        Progress::checkpoint();
    }
    clock.lap("simplify");
    // The simplification's working parametrization: the patches are parametrized into "IGM:uv".
    remove_named_properties(m, {"simplification uvs"});
    // Clears just the bits this route set; the input's own stay. The stored indices still fit
    // because the garbage collection that renumbers vertices comes later, with the decimation.
    for (int v : flagged_)
        m.status(VH(v)).set_feature(false);
    {
        Splitter splitter(*this);
        TMeshPatchParametrizer parametrizer(m, t, splitter);
        parametrizer.length_mode = 1;
        parametrizer.parametrize();
    }
    if (Options::ffr_improve_patches) {
        improve_bad_patches();
        remove_named_properties(m, {"simplification uvs"}); // set up afresh by the repair's simplification
    }
    clock.lap("parametrize");
    // Needs the t-mesh's paths to match the mesh's halfedges, hence its place before the
    // decimation.
    recut_charts();
    clock.lap("re-cut");
    if (global_options().cross_field_switch)
        decimate_with_progenitors();
    release_spare_capacity(m);
    clock.lap("decimate");
    m.property(get_or_add_mesh_property("n_sings_output", m)) = count_feature_vertices(m);
    // Published last: copy_input_mesh() set it to null, so a non-null pointer means the whole run
    // succeeded.
    uv_accessor = uv_.get();
}

// May be called before a run: the reset then does nothing and the null test skips the properties.
// After it t_mesh() throws until the next run.
void CrossFieldBasedParametrization::release_layout()
{
    t_mesh_.reset();
    if (own_ != nullptr)
        remove_named_properties(*own_, {"MappedTMesh::Boundary Nodes Vertices", "MappedTMesh::Boundary Nodes Edges",
                                        "MappedTMesh::Boundary Nodes Faces", "FProg id", "EProg id", "VProg id",
                                        "FProg type", "EProg type", "VProg type"});
    return_free_memory();
}

// The t-mesh, UV accessor and frame field were made on the old copy, so they are destroyed before
// it. Dropping that copy first also avoids holding two copies at once.
void CrossFieldBasedParametrization::copy_input_mesh()
{
    t_mesh_.reset();
    uv_.reset();
    field_.reset();
    uv_accessor = nullptr;
    own_.reset(); // the previous copy goes before the next is made
    own_ = std::make_unique<TriMesh>(*input_);
    remove_field_inputs(*own_); // no step of the route reads them
    make_status(*own_);
    field_ = std::make_unique<FrameField>(*own_);
    flagged_.clear();
    // These handles belonged to the old copy. init_progenitors() must set them again on the new
    // one.
    vertex_progenitor.reset();
    edge_progenitor.reset();
    face_progenitor.reset();
}

FrameField& CrossFieldBasedParametrization::frame_field() const
{
    if (field_ == nullptr)
        throw Error(1);
    return *field_;
}

// Relies on the fresh copy having the input's numbering, so an element's own index is also its
// index on the input: vertex 5 gets {1, 5}, edge 5 gets {2, 5} and face 5 gets {3, 5}. Run after a
// split or a collapse, it would record wrong origins.
void CrossFieldBasedParametrization::init_progenitors()
{
    TriMesh& m = mesh();
    get_or_add_property(m, vertex_progenitor, "VertexProgenitor");
    get_or_add_property(m, edge_progenitor, "EdgeProgenitor");
    get_or_add_property(m, face_progenitor, "FaceProgenitor");
    for (VH v : m.vertices())
        if (!skipped(m, v))
            m.property(vertex_progenitor, v) = Progenitor {1, v.idx()};
    for (EH e : m.edges())
        if (!skipped(m, e))
            m.property(edge_progenitor, e) = Progenitor {2, e.idx()};
    for (FH f : m.faces())
        if (!skipped(m, f))
            m.property(face_progenitor, f) = Progenitor {3, f.idx()};
}

void CrossFieldBasedParametrization::mark_feature_loop_starts()
{
    TriMesh& m = mesh();
    Progress::checkpoint();
    const std::vector<std::vector<int>> components = feature_edge_components(m);
    for (const std::vector<int>& c : components) {
        // Halfedge 0 of an edge is its even one: for edge 7 this is halfedge 14, and its target
        // becomes the start.
        const VH v = m.to_vertex_handle(m.halfedge_handle(EH(c.front()), 0));
        m.status(v).set_feature(true);
        flagged_.push_back(v.idx());
    }
    Progress::checkpoint();
    // With a component, a vertex has just been flagged, so no fallback is needed. An empty mesh
    // has no vertex 0 to flag.
    if (!components.empty() || m.n_vertices() == 0)
        return;
    for (VH v : m.vertices())
        if (!skipped(m, v) && m.status(v).feature())
            return;
    m.status(VH(0)).set_feature(true);
    flagged_.push_back(0);
    Progress::checkpoint();
}

} // namespace IGM
