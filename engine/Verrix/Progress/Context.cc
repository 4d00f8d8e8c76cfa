/*
 * Keeps track of which pipeline stage is running, carries out abort requests and estimates how
 * many ticks a stage will take. Entering a stage makes it the current node and leaving it hands
 * control back to its parent, or to the phony sentinel when there is none; checkpoints count on
 * whichever node is current. The stage nodes are function-local statics linked by raw pointers, so
 * they are built once and nobody frees them. root_node() links them back to front and should run
 * before the single getters, because a node's sibling is fixed when it is first built.
 */
#include "Verrix/Progress/Context.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Base/OutputStream.hh"

#include <cmath>
#include <exception>

namespace Progress {

namespace detail {
// Constant initialisation makes the context usable from the start of the program, so checkpoint()
// can reach it directly, without a guard.
constinit Context the_context;
}

Context& context() { return detail::the_context; }

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

void Context::abort()
{
    // Throwing while another exception unwinds the stack could end the process, so the request
    // then stays at ABORT_REQUESTED and a later checkpoint tries again.
    if (in_call && std::uncaught_exceptions() == 0) {
        // Checkpoints react only to ABORT_REQUESTED, so after this store they no longer throw;
        // check_aborted() does from here on.
        state.store(ABORTED, relaxed);
        throw Base::Error(2);
    }
}

void Context::check_aborted() const
{
    if (state.load(relaxed) == ABORTED)
        throw Base::Error(2);
}

void Context::enter_node(Node* _node)
{
    // Counters restart at each entry, so a node can be run more than once.
    _node->ticks.store(0, relaxed);
    _node->index.store(0, relaxed);
    Node* cur = current.load(relaxed);
    // At the sentinel there is no enclosing stage: the node becomes the top and its parent stays
    // null, which exit_node() later uses to return to the sentinel.
    if (cur == &phony) {
        top.store(_node, relaxed);
    } else {
        _node->parent.store(cur, relaxed);
        int count = 0;
        // Finds the node's position among the children of the current node. Under Root, "Estimate
        // Directions" comes after three others, so Root's index becomes 3. A node that is not a
        // child gives the number of children.
        for (Node* child = cur->child; child != nullptr && child != _node; child = child->sibling)
            ++count;
        cur->index.store(count, relaxed);
    }
    current.store(_node, relaxed);
}

void Context::exit_node()
{
    Node* cur = current.load(relaxed);
    if (cur == &phony)
        return;
    Node* parent = cur->parent.load(relaxed);
    cur->parent.store(nullptr, relaxed);
    if (parent != nullptr) {
        // Moves the parent past the finished child, from 3 to 4 in the case of "Estimate
        // Directions".
        parent->index.store(parent->index.load(relaxed) + 1, relaxed);
        current.store(parent, relaxed);
    } else {
        current.store(&phony, relaxed);
    }
}

void tick(const char*) { checkpoint(); }

void leave_node_guard::run()
{
    if (node_ == nullptr)
        return;
    Context& c = context();
    Node* cur = c.current.load(relaxed);
    // Does nothing if the node was already left or never entered, so run_stage() can use the guard
    // even when the sentinel is current and no node was entered.
    if (cur == node_ && cur != &c.phony)
        c.exit_node();
}

std::uint64_t expected_ticks_from_model(double _model)
{
    // Also catches NaN: anything not above 1 counts as 1.
    if (!(_model >= 1.0))
        return 1;
    // Converting a double beyond the range of the integer type is undefined. The limit lies just
    // below 2^64, about 1.845e19, so every value that reaches the cast fits.
    if (_model >= 1.8e19)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(_model);
}

namespace {

template <typename T> void print_parameter(Base::IOutputStream& _os, const char* _name, T _value)
{
    _os << _name << ", " << _value << ", ";
}

} // namespace

void TriangleCountNode::print_parameters(Base::IOutputStream& _os) const
{
    print_parameter(_os, "trng_nmbr", trng_nmbr.load(relaxed));
}

void import_triangle_mesh_Node::print_parameters(Base::IOutputStream& _os) const
{
    print_parameter(_os, "trng_nmbr", static_cast<std::uint64_t>(trng_nmbr.load(relaxed)));
}

std::uint64_t direction_field_curvature_estimate_Node::expected_ticks() const
{
    // The factor is so small that even the largest int adds far less than one tick; any count from
    // 0 up gives 9.
    return expected_ticks_from_model(7.10503897852e-20 * trng_nmbr.load(relaxed) + 9.0);
}

std::uint64_t cross_field_compute_Node::expected_ticks() const
{
    return expected_ticks_from_model(1.84320850611 * trng_nmbr.load(relaxed) + 6791.88148972);
}

std::uint64_t map_compute_Node::expected_ticks() const
{
    return expected_ticks_from_model(0.634929760635 * trng_nmbr.load(relaxed) + 137809.09441);
}

std::uint64_t map_compute_relaxed_Node::expected_ticks() const
{
    return expected_ticks_from_model(0.000641691319504 * trng_nmbr.load(relaxed) + 330.424032691);
}

std::uint64_t map_compute_quantized_Node::expected_ticks() const
{
    // The constant is large and negative: with sngl_nmbr at 47 or less the model is below zero and
    // the estimate is 1. With 100 and 10000 triangles it gives 10950844.
    return expected_ticks_from_model(217541.903953 * sngl_nmbr.load(relaxed) -
                                     45.7271449343 * trng_nmbr.load(relaxed) - 10346074.5944);
}

void map_compute_quantized_Node::print_parameters(Base::IOutputStream& _os) const
{
    // The base class prints first and each pair ends in ", ", so the pairs of derived classes
    // simply follow on.
    TriangleCountNode::print_parameters(_os);
    print_parameter(_os, "sngl_nmbr", sngl_nmbr.load(relaxed));
}

std::uint64_t export_quad_mesh_Node::expected_ticks() const
{
    // With 10000 triangles and 1000 quads the model gives about 1740511.7, cut to 1740511.
    return expected_ticks_from_model(34.2208942222 * trng_nmbr.load(relaxed) +
                                     70.4662852797 * quad_nmbr.load(relaxed) + 1327836.47553);
}

void export_quad_mesh_Node::print_parameters(Base::IOutputStream& _os) const
{
    TriangleCountNode::print_parameters(_os);
    print_parameter(_os, "quad_nmbr", quad_nmbr.load(relaxed));
}

std::uint64_t export_t_spline_Node::expected_ticks() const
{
    return expected_ticks_from_model(2.39493458953 * trng_nmbr.load(relaxed) +
                                     345.204353489 * quad_nmbr.load(relaxed) +
                                     109110.036062 * bndr_tlrn.load(relaxed) +
                                     142873.310696 * intr_tlrn.load(relaxed) + 333764.011561);
}

void export_t_spline_Node::print_parameters(Base::IOutputStream& _os) const
{
    // Goes through both base classes, so the order is trng_nmbr, quad_nmbr, bndr_tlrn, intr_tlrn.
    export_quad_mesh_Node::print_parameters(_os);
    print_parameter(_os, "bndr_tlrn", bndr_tlrn.load(relaxed));
    print_parameter(_os, "intr_tlrn", intr_tlrn.load(relaxed));
}

import_triangle_mesh_Node* import_triangle_mesh_node(Node* _sibling)
{
    static import_triangle_mesh_Node node("Import Triangle Mesh", _sibling);
    return &node;
}

Node* add_curves_node(Node* _sibling)
{
    static Node node("Add Curves", _sibling);
    return &node;
}

Node* add_symmetry_cuts_node(Node* _sibling)
{
    static Node node("Add Symmetry Cuts", _sibling);
    return &node;
}

direction_field_curvature_estimate_Node* direction_field_curvature_estimate_node(Node* _sibling)
{
    static direction_field_curvature_estimate_Node node("Estimate Directions", _sibling);
    return &node;
}

direction_field_curvature_filter_Node* direction_field_curvature_filter_node(Node* _sibling)
{
    static direction_field_curvature_filter_Node node("Filter Directions", _sibling);
    return &node;
}

cross_field_compute_Node* cross_field_compute_node(Node* _sibling)
{
    static cross_field_compute_Node node("Compute Map Orientation", _sibling);
    return &node;
}

map_compute_quantized_Node* map_compute_quantized_node()
{
    static map_compute_quantized_Node node("Compute Quantized Map");
    return &node;
}

map_compute_relaxed_Node* map_compute_relaxed_node()
{
    // The quantized node is built first and becomes this node's sibling, so the map node has two
    // children: relaxed, then quantized.
    static map_compute_relaxed_Node node("Compute Relaxed Map", map_compute_quantized_node());
    return &node;
}

map_compute_Node* map_compute_node(Node* _sibling)
{
    static map_compute_Node node("Compute Map Parameters", _sibling, map_compute_relaxed_node());
    return &node;
}

export_quad_mesh_Node* export_quad_mesh_node(Node* _sibling)
{
    static export_quad_mesh_Node node("Export Quad Mesh", _sibling);
    return &node;
}

export_t_spline_Node* export_t_spline_node(Node* _sibling)
{
    static export_t_spline_Node node("Export T-Spline", _sibling);
    return &node;
}

Node* root_node()
{
    // The function runs once, inside the initialiser, and returns the first stage as Root's child.
    // It starts from the last stage because each constructor needs its next sibling to exist
    // already.
    static Node root("Root", nullptr, [] {
        Node* next = export_t_spline_node(nullptr);
        next = export_quad_mesh_node(next);
        next = map_compute_node(next);
        next = cross_field_compute_node(next);
        next = direction_field_curvature_filter_node(next);
        next = direction_field_curvature_estimate_node(next);
        next = add_symmetry_cuts_node(next);
        next = add_curves_node(next);
        return static_cast<Node*>(import_triangle_mesh_node(next));
    }());
    return &root;
}

} // namespace Progress
