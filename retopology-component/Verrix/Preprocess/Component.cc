// Component processing: the remesh, repair and singularity stages, the viability check and its retries.
#include "Verrix/Preprocess/Component.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Preprocess/DebugLog.hh"
#include "Verrix/Preprocess/LibraryCall.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/pfo_discard.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/pfo_selector.h"
#include "sdk/pf_base/pfo_separate_nm.h"
#include "sdk/pf_base/pfo_smooth.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <cmath>
#include <cstdint>

namespace Verrix {
namespace Preprocess {
namespace Impl {

namespace {

// Brings one mesh component into shape by remeshing, repair and evening out of strongly curved
// spots, then judges the result against a copy of the input. Control enters at try_compute, which
// runs compute, asks is_viable, and starts again from the copy with shorter edges while the answer
// is no. The stages inside compute edit the same mesh in place, so their order matters: curvature
// is measured only after a first repair, and non-manifold places are split before small pieces are
// thrown away. Failures travel as exceptions; aborts leave try_compute, while other outcomes end
// there as false.
constexpr double PI = 3.14159265358979323846;

// Removes a mesh from the context when the scope ends (the backup of try_compute), outcome not examined.
struct ScopedMesh
{
    PFG::CONTEXT* context;
    PFG::MESH* mesh = nullptr;
    ~ScopedMesh()
    {
        if (mesh != nullptr)
            PFG::MODIFY::remove_mesh(context, mesh);
    }
};

} // namespace

void ComponentDeleter::operator()(Component* component) const
{
    // After a failed copy in try_compute the component has a null mesh, which is skipped here. The
    // removal comes before the delete because it still reads the component's context pointer.
    if (component != nullptr && component->mesh != nullptr)
        PFG::MODIFY::remove_mesh(component->context, component->mesh);
    delete component;
}

PropagateAbort::~PropagateAbort() = default;

void PropagateAbort::notify(PFG::PROGRESS_MONITOR& monitor)
{
    try {
        checkpoint();
    }
    catch (const Base::Error& error) {
        // Only the abort code becomes a cancel request. The notification then returns normally,
        // and the abort surfaces later as the outcome of the running operation.
        if (error.code != 2)
            throw;
        monitor.request_cancel();
        progress_context().state.store(::Progress::RUNNING);
    }
}

bool Component::try_compute(float x)
{
    // Declared outside the try block, so the copy is removed on every way out, rethrown aborts
    // included.
    ScopedMesh backup{context};
    may(PFG::MODIFY::copy_mesh(context, mesh, backup.mesh));
    try {
        if (backup.mesh == nullptr)
            raise_outcome(Outcome::PFK_ERROR);
        compute(x, true, true);
        // The loop judges the first pass and the first retry; the second retry is judged by the
        // return statement below. Starting from 1.0, the edge lengths tried are 1.0, 0.75 and
        // 0.5625.
        for (int retry = 0; retry < 2 && !is_viable(*backup.mesh); ++retry) {
            if (!PFG::MODIFY::remove_mesh(context, mesh).ok())
                raise_outcome(Outcome::UNDEFINED);
            checkpoint();
            mesh = nullptr;
            // A retry works on a fresh copy of the backup, never on the rejected result, so damage
            // from one pass does not carry over to the next.
            may(PFG::MODIFY::copy_mesh(context, backup.mesh, mesh));
            if (mesh == nullptr)
                raise_outcome(Outcome::PFK_ERROR);
            x = float(double(x) * 0.75);
            compute(x, true, true);
        }
        return is_viable(*backup.mesh);
    }
    catch (const Base::Error&) {
        // Has to be caught before the catch-all handler, which would turn an abort into a plain
        // false.
        throw;
    }
    catch (const Outcome& outcome) {
        if (outcome.code() == Outcome::ABORTED)
            throw;
        VERRIX_PREPROCESS_REPORT_ERROR(outcome.message());
        return false;
    }
    catch (...) {
        VERRIX_PREPROCESS_REPORT_ERROR("Unknown failure while processing component");
        return false;
    }
}

bool Component::is_viable(const PFG::MESH& backup) const
{
    // Vertices exist only while a triangle uses them, so every vertex counts.
    const std::int32_t v = std::int32_t(mesh->get_vertex_count());
    const std::int32_t e = std::int32_t(mesh->get_edge_count());
    const std::int32_t t = std::int32_t(mesh->get_triangle_count());
    // Euler's formula v - e + t = 2 - 2g solved for g. A closed sphere-like mesh gives 0 and needs
    // more than 8 vertices; a torus gives 1 and needs more than 16. A tetrahedron (v 4, e 6, t 4)
    // gives 0 and fails with its 4 vertices. A border loop adds 1 before the halving, so an open
    // disc still gives 0.
    const std::int32_t genus = (e - t - v + 2) / 2;
    if (!(v > 8 * genus + 8))
        return false;

    float d = 0.0f;
    for (PFG::VERTEX_ID id : backup.get_vertex_ids()) {
        float p[3], nearest[3], squared = 0.0f;
        PFG::TRIANGLE_ID triangle = PFG::INVALID_ID;
        backup.get_vertex(id, p);
        mesh->find_nearest(p, nearest, triangle, squared);
        // Keeps the largest squared distance, so a single stray input vertex decides the test. The
        // distance runs from input to result only; parts of the result far from the input do not
        // show up here.
        d = std::max(d, squared);
    }
    float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
    backup.bounding_box(lo, hi);
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal2 = dx * dx + dy * dy + dz * dz;
    // A box of zero size makes the quotient NaN or infinite, and both fail this comparison, so the
    // result counts as not viable.
    return double(d / diagonal2) < 0.01;
}

void Component::compute(float x, bool remesh, bool singular)
{
    if (remesh) {
        ScopedSelection all(context, mesh);
        must(PFG::MODIFY::select_all_triangles(all));
        PropagateAbort observer;
        PFG::PROGRESS_MONITOR monitor(&observer);
        PFG::PFO_REMESH remesher(context);
        must(remesher.set_type(3));
        must(remesher.set_boundary_mode(0));
        must(remesher.set_smooth(0.1f));
        must(remesher.set_target_edge_length(x));
        must(remesher.set_normal_threshold(2.5f));
        must(remesher.set_selection(all));
        must(remesher.compute(&monitor));
        all.remove();
        checkpoint();
    }
    repair_mesh(x);
    checkpoint();
    // With fewer than 5 triangles, a tetrahedron for instance, nothing beyond the basic repair is
    // tried.
    if (mesh->get_triangle_count() >= 5) {
        if (singular) {
            reduce_singularities(6.5f, 1.0f, x);
            repair_mesh(x);
            checkpoint();
        }
        // Splitting is done on both sides of the repair, so that non-manifold places still there
        // after it no longer join pieces when these are measured. The result of the discard is not
        // used, so several large pieces may remain.
        separate_non_manifold();
        repair_mesh(x);
        separate_non_manifold();
        discard_small_pieces(x);
        checkpoint();
    }
}

void Component::separate_non_manifold()
{
    PFG::PFO_SEPARATE_NM separate(context);
    must(separate.set_target(mesh));
    must(separate.compute(false, 0, true));
}

bool Component::discard_small_pieces(float size)
{
    PFG::COMPONENT_INFO info;
    may(PFG::QUERY::get_mesh_component_info(mesh, info));
    unsigned int remaining = 0;
    for (unsigned int k = 0; k < info.get_component_count(); ++k) {
        TriangleIds triangles;
        must(info.get_component(k, triangles));
        ScopedSelection piece(context, mesh);
        must(PFG::MODIFY::modify_selection_set(piece, triangles, PFG::MODIFY::SELECTION_ADD));
        float lo[3], hi[3];
        if (!piece.get()->get_bounding_box(lo, hi))
            raise_outcome(Outcome::UNDEFINED);
        // One long direction is enough to keep a piece: with size 1, a sliver of 2 by 0.1 by 0.1
        // stays.
        if (all_extents_below(lo, hi, double(size))) {
            PFG::PFO_DISCARD discard(context);
            must(discard.set_selection(piece));
            must(discard.compute());
        }
        else {
            ++remaining;
        }
    }
    // False both when several pieces remain and when every piece was small and has been deleted.
    // The refill code relies on this to reject a change.
    return remaining == 1;
}

void Component::add_curvature_attribute()
{
    // A curvature of an earlier pass on this mesh is replaced.
    PFG::MODIFY::remove_vertex_attribute(context, mesh, CURVATURE_ATTRIBUTE);
    PFG::PFO_ADD_ATTRIBUTE add(context);
    must(add.set_mesh(mesh));
    PFG::VERTEX_ATTRIBUTE_F* curvature = nullptr;
    must(add.create_new_vertex_attribute_f(CURVATURE_ATTRIBUTE, curvature));
    for (PFG::VERTEX_ID v : mesh->get_vertex_ids()) {
        double sum = 0.0;
        for (PFG::TRIANGLE_ID t : mesh->get_vertex_triangles(v))
            sum += double(corner_angle(t, v));
        // Flat surroundings give 0, since the angles add up to 2 pi. A cube's corner has three
        // right angles and gives 2 pi - 1.5 pi, about 1.57; a saddle comes out negative.
        curvature->set(v, float((mesh->is_boundary_vertex(v) ? PI : 2.0 * PI) - sum));
    }
    must(add.commit());
}

float Component::corner_angle(PFG::TRIANGLE_ID t, PFG::VERTEX_ID v) const
{
    PFG::VERTEX_ID corners[3] = {PFG::INVALID_ID, PFG::INVALID_ID, PFG::INVALID_ID};
    mesh->get_triangle(t, corners);
    int k = 0;
    while (k < 3 && corners[k] != v)
        ++k;
    if (k == 3)
        raise_outcome(Outcome::VERTEX_NOT_IN_TRIANGLE);
    float p0[3], p1[3], p2[3];
    mesh->get_vertex(corners[k], p0);
    mesh->get_vertex(corners[(k + 1) % 3], p1);
    mesh->get_vertex(corners[(k + 2) % 3], p2);
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const float cosine = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    // An edge of zero length leaves both terms 0, and the corner then counts as angle 0. Otherwise
    // atan2 needs no normalised edges and covers the whole range from 0 to pi.
    if (sine == 0.0f && cosine == 0.0f)
        return 0.0f;
    return std::atan2(sine, cosine);
}

void Component::reduce_singularities(float high, float low, float x)
{
    add_curvature_attribute();
    ScopedSelection selection(context, mesh);
    PFG::PFO_SELECTOR selector(context);
    must(selector.initialize(mesh, selection));
    // Indexed by triangle id, not by position, so ids without a live triangle keep 0 and stay
    // below both limits.
    std::vector<float> accumulated(mesh->get_max_triangle_id(), 0.0f);
    const PFG::VERTEX_ATTRIBUTE_F* curvature = mesh->get_vertex_attribute_f(CURVATURE_ATTRIBUTE);

    for (PFG::VERTEX_ID v : mesh->get_vertex_ids()) {
        float value = 0.0f;
        curvature->get(v, value);
        // Saddles weigh as much as peaks, because only the size of the deficit counts.
        const float e = std::abs(value);
        const TriangleIds own = mesh->get_vertex_triangles(v);
        must(PFG::MODIFY::modify_selection_set(selection, own, PFG::MODIFY::SELECTION_SET));
        for (PFG::TRIANGLE_ID t : own)
            accumulated[t] += e;
        must(selector.expand_rings(1));
        // Taking the vertex's own triangles out again leaves just the ring around them. With a
        // deficit of 1.57, own triangles gain 1.57 and ring triangles about 0.47.
        must(PFG::MODIFY::modify_selection_set(selection, own, PFG::MODIFY::SELECTION_REMOVE));
        for (PFG::TRIANGLE_ID t : selection.get()->get_triangle_ids())
            accumulated[t] += 0.3f * e;
    }
    TriangleIds high_list, low_list;
    for (PFG::TRIANGLE_ID t = 0; t < accumulated.size(); ++t) {
        if (accumulated[t] > high)
            high_list.push_back(t);
        // Both lists come from the same sums, taken before any change. As compute passes 6.5 and
        // 1.0, a triangle above the high limit is in both lists and may be smoothed first and
        // refilled afterwards.
        if (accumulated[t] > low)
            low_list.push_back(t);
    }

    if (!low_list.empty()) {
        must(PFG::MODIFY::modify_selection_set(selection, low_list, PFG::MODIFY::SELECTION_SET));
        must(selector.expand_rings(1));
        float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
        selection.get()->get_bounding_box(lo, hi);
        // The box spans all selected spots together, so smoothing runs as soon as they reach 10 x
        // in at least one direction, even if each spot is small.
        if (!all_extents_below(lo, hi, 10.0 * double(x))) {
            PFG::PFO_SMOOTH smooth(context);
            must(smooth.set_selection(selection));
            must(smooth.set_smooth(0.1f));
            must(smooth.compute());
        }
    }
    if (!high_list.empty()) {
        // Records the borders that exist before any cutting. The refill closes holes by these
        // marks and needs them to tell a fresh cut from a border that should stay open.
        mark_boundary_loops();
        must(PFG::MODIFY::modify_selection_set(selection, high_list, PFG::MODIFY::SELECTION_SET));
        PFG::COMPONENT_INFO pieces;
        must(PFG::QUERY::get_selection_component_info(selection, pieces));
        for (unsigned int k = 0; k < pieces.get_component_count(); ++k) {
            TriangleIds piece;
            must(pieces.get_component(k, piece));
            // The result is ignored: a piece whose refill is refused stays as it was, and the next
            // one is tried.
            replace_fill_with_tolerance(piece, x, 1);
        }
    }
}

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
