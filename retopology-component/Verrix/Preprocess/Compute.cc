/*
 * Runs mesh preprocessing from loaded meshes to finished components and answers queries about the
 * result. The public run and component calls write a journal record, then work inside public_call,
 * which turns exceptions into outcomes. A run fills a list from the context, splits it into
 * connected pieces, derives an edge length from the area, drops small pieces, processes the rest
 * and splits again, then moves the survivors to the output vector. total_area and
 * target_edge_length are shared by these steps, so their order matters: the component query
 * divides by the total that the run left behind.
 */
#include "Verrix/Preprocess/Compute.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Preprocess/ComputeImpl.hh"
#include "Verrix/Preprocess/DebugLog.hh"
#include "Verrix/Preprocess/JournalRecord.hh"
#include "Verrix/Preprocess/LibraryCall.hh"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/query.h"

#include <cmath>
#include <string>

namespace Verrix {
namespace Preprocess {

namespace Impl {

// 0 turns the hook off. Set to 3, it lets two must() calls pass and fails the third.
std::atomic<long> failing_library_call{0};

namespace {

// The frame of the public calls: the in-call flag is set while the implementation runs (so that an abort
// takes effect), and every exception becomes an outcome.
template <typename BodyT> Outcome public_call(BodyT&& body)
{
    ::Progress::Context& c = progress_context();
    // The earlier value is put back on each way out, so a call nested in another leaves the outer
    // call's flag set.
    const bool saved = c.in_call;
    c.in_call = true;
    try {
        body();
        c.in_call = saved;
        return Outcome();
    }
    catch (const Base::Error& error) {
        c.in_call = saved;
        // After an abort the state still says aborted; storing running keeps the next call from
        // starting in that state.
        c.state.store(::Progress::RUNNING);
        return Outcome(error.code);
    }
    catch (const Outcome& outcome) {
        c.in_call = saved;
        return outcome;
    }
    catch (...) {
        c.in_call = saved;
        return Outcome(Outcome::UNKNOWN);
    }
}

} // namespace

void Compute::run()
{
    ::Progress::Context& c = progress_context();
    ::Progress::Node* node = compute_node();
    // With the phony root as current node no progress tree is open, so the run neither enters nor
    // leaves a node.
    const bool entered = c.current.load() != &c.phony;
    if (entered)
        c.enter_node(node);
    // Its destructor does the clean-up on a normal return and on an exception alike. It goes
    // through both containers because a run that stops early leaves components in the list, while
    // a finished one has moved them to the output.
    struct Cleanup
    {
        Compute& self;
        ::Progress::Context& c;
        ::Progress::Node* node;
        bool entered;
        ~Cleanup()
        {
            // The work attributes never outlive a run.
            const auto strip = [&](const ComponentPtr& component) {
                // An abort in the middle of the transfer leaves moved-out, null holders in the
                // list.
                if (component == nullptr || component->mesh == nullptr)
                    return;
                PFG::MODIFY::remove_vertex_attribute(self.context, component->mesh, CURVATURE_ATTRIBUTE);
                PFG::MODIFY::remove_triangle_attribute(self.context, component->mesh, BOUNDARY_ATTRIBUTE);
            };
            for (const ComponentPtr& component : self.components)
                strip(component);
            for (const ComponentPtr& component : self.output)
                strip(component);
            // The node is left only if it is still the current one, as the tracker may have closed
            // it meanwhile.
            if (entered && c.current.load() == node)
                c.exit_node();
        }
    } cleanup{*this, c, node, entered};

    load_meshes();
    remove_non_manifold();
    split_components();
    set_target_edge_length();
    discard_small_components();

    const std::size_t count = components.size();
    std::size_t succeeded = 0;
    // Failed components are kept here until the loop ends, then released together with their
    // meshes before the second split.
    std::vector<ComponentPtr> failed;
    for (auto it = components.begin(); it != components.end();) {
        checkpoint();
        if ((*it)->try_compute(float(target_edge_length))) {
            ++succeeded;
            ++it;
        }
        else {
            failed.push_back(std::move(*it));
            it = components.erase(it);
        }
    }
    failed.clear();

    split_components();
    const std::size_t final_count = components.size();
    // The total is failures plus final pieces, not the count before processing: with 5 components,
    // 1 failure and 4 successes that end as 5 pieces, the text says "1 out of 6".
    if (succeeded < count) {
        const std::size_t failures = count - succeeded;
        const std::string text = std::to_string(failures) + " out of " + std::to_string(failures + final_count) +
                                 " components did not process correctly";
        VERRIX_PREPROCESS_REPORT_ERROR(text.c_str());
    }
    // Dropped and remeshed components have changed the area, so the total is taken again;
    // otherwise the quad shares would refer to surface that is not in the output.
    set_target_edge_length();
    transfer_components_to_vector();
}

void Compute::load_meshes()
{
    checkpoint();
    for (PFG::MESH* mesh : context->get_meshes())
        components.emplace_back(new Component(context, mesh));
    checkpoint();
}

void Compute::remove_non_manifold()
{
    for (const ComponentPtr& component : components) {
        checkpoint();
        component->separate_non_manifold();
    }
}

// Replaces each entry of several connected pieces by one entry per piece. Inserting into a
// std::list keeps the iterator valid, and new pieces go before it, so they are not visited again.
// With 3 pieces, two are inserted and the third takes over the entry, so the list grows by 2. The
// whole mesh has to stay until then, because every selection is made on it.
void Compute::split_components()
{
    for (auto it = components.begin(); it != components.end(); ++it) {
        checkpoint();
        PFG::COMPONENT_INFO info;
        may(PFG::QUERY::get_mesh_component_info((*it)->mesh, info));
        const unsigned int n = info.get_component_count();
        if (n <= 1)
            continue;
        for (unsigned int k = 0; k < n; ++k) {
            TriangleIds triangles;
            must(info.get_component(k, triangles));
            ScopedSelection selection(context, (*it)->mesh);
            must(PFG::MODIFY::modify_selection_set(selection, triangles, PFG::MODIFY::SELECTION_ADD));
            std::vector<PFG::MESH*> copies;
            must(PFG::MODIFY::copy_selection(context, selection, copies));
            selection.remove();
            for (std::size_t i = 0; i < copies.size(); ++i) {
                ComponentPtr piece(new Component(context, copies[i]));
                if (k + 1 < n || i + 1 < copies.size()) {
                    components.insert(it, std::move(piece));
                    continue;
                }
                // The last piece takes the entry's place; the whole mesh leaves the context.
                PFG::MESH* whole = (*it)->mesh;
                (*it)->mesh = piece->mesh;
                // The entry now owns this mesh; without the reset the piece's holder would remove
                // it at the end of the scope.
                piece->mesh = nullptr;
                if (!PFG::MODIFY::remove_mesh(context, whole).ok())
                    raise_outcome(Outcome::UNDEFINED);
                checkpoint();
            }
        }
    }
}

void Compute::set_target_edge_length()
{
    total_area = 0.0;
    for (const ComponentPtr& component : components) {
        double area = 0.0;
        must(PFG::QUERY::get_mesh_area(component->mesh, area));
        total_area += area;
    }
    // The side of a square quad when the area is shared evenly: area 400 and 100 quads give
    // sqrt(4) = 2.
    target_edge_length = std::sqrt(total_area / double(target_quad_count));
}

void Compute::discard_small_components()
{
    // At an edge length of 2 the limit is 3. The edge length itself is not recomputed after the
    // drop, so processing uses the value from the full area.
    const double limit = 1.5 * target_edge_length;
    std::vector<ComponentPtr> small;
    for (auto it = components.begin(); it != components.end();) {
        checkpoint();
        float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
        (*it)->mesh->bounding_box(lo, hi);
        if (all_extents_below(lo, hi, limit)) {
            small.push_back(std::move(*it));
            it = components.erase(it);
        }
        else {
            ++it;
        }
    }
}

void Compute::transfer_components_to_vector()
{
    output.reserve(components.size());
    for (ComponentPtr& component : components) {
        checkpoint();
        output.push_back(std::move(component));
    }
    components.clear();
}

// Before a run the output is empty, so any index raises the outcome. Both results are written
// after the area query has succeeded, which leaves them untouched on failure.
void Compute::component(std::uint64_t index, PFG::MESH*& mesh, std::uint64_t& target_quad_number) const
{
    if (index >= output.size())
        raise_outcome(Outcome::UNDEFINED);
    PFG::MESH* found = output[index]->mesh;
    double area = 0.0;
    must(PFG::QUERY::get_mesh_area(found, area));
    // Rounds up past the exact share: two components of equal area and a count of 100 get
    // ceil(50.5) = 51 each, so the shares can add up to more than the count. A component without
    // area still gets 1.
    const double share = std::ceil(area / total_area * double(target_quad_count) + 0.5);
    // A total area of 0 gives no share to convert: one quad.
    target_quad_number = total_area > 0.0 && std::isfinite(share) ? std::uint64_t(share) : 1;
    mesh = found;
}

} // namespace Impl

Compute::Compute(PFG::CONTEXT* context, std::uint64_t target_quad_count)
    : impl_(new Impl::Compute(context, target_quad_count))
{
    // The module has run in this process: its debug log now exists (it closes with the process after a report).
    Impl::DebugLog::instance();
    Journal::record_construction(this, context, target_quad_count);
}

Compute::~Compute()
{
    Journal::record_destruction(this);
    delete impl_;
}

Outcome Compute::run()
{
    Journal::record_run(this);
    return Impl::public_call([&] { impl_->run(); });
}

std::uint64_t Compute::component_number()
{
    // Gives 0 until a run has moved components to the output.
    Journal::record_component_number(this);
    return impl_->output.size();
}

Outcome Compute::component(std::uint64_t index, PFG::MESH*& mesh, std::uint64_t& target_quad_number)
{
    Journal::record_component(this, index, mesh, target_quad_number);
    return Impl::public_call([&] { impl_->component(index, mesh, target_quad_number); });
}

} // namespace Preprocess
} // namespace Verrix
