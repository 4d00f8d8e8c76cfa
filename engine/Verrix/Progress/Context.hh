// The progress tracker: a process-wide context, a fixed tree of named stage nodes, and the checkpoint
// that long computations pass. A checkpoint counts one tick on the current node and, when the host has
// asked for an abort, ends the running exported call with Base::Error code 2 ("Progress aborted").
//
// The engine thread passes checkpoints, enters and leaves nodes; the progress worker reads the tree and
// sets the state from 0 to 1 without a lock. Shared fields are therefore relaxed atomics (single loads and
// stores, never a read-modify-write on the checkpoint path).
#pragma once

#include <atomic>
#include <cstdint>

namespace Base {
class IOutputStream;
}

namespace Progress {

class Node
{
public:
    constexpr explicit Node(const char* _name, Node* _sibling = nullptr, Node* _child = nullptr)
        : name(_name), sibling(_sibling), child(_child)
    {
    }
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Share of the node in the whole pipeline.
    virtual int weight() const { return 1; }
    // Estimate of the ticks one run of the node takes (at least 1).
    virtual std::uint64_t expected_ticks() const { return 1; }
    // Prints the node's model parameters as "name, value, " pairs.
    virtual void print_parameters(Base::IOutputStream&) const {}

    const char* name;
    Node* sibling;
    Node* child;
    std::atomic<Node*> parent {nullptr};
    std::atomic<std::uint64_t> ticks {0};
    std::atomic<int> index {0};
};

enum State : int
{
    RUNNING = 0,
    ABORT_REQUESTED = 1,
    ABORTED = 2
};

class Context
{
public:
    constexpr Context() : phony("phony"), top(&phony), current(&phony) {}

    // Throws Base::Error(2) and sets the state to ABORTED when an exported call's body runs and no
    // exception is in flight; otherwise leaves the request pending.
    void abort();
    // Throws Base::Error(2) when the state is ABORTED. Handlers that would turn a failure into another
    // result call it first.
    void check_aborted() const;

    void enter_node(Node* _node);
    void exit_node();

    std::atomic<int> state {RUNNING};
    bool in_call = false;
    Node phony;
    std::atomic<Node*> top;
    std::atomic<Node*> current;
};

// The process-wide context.
Context& context();

namespace detail {
extern Context the_context;
}

// The checkpoint: one tick on the current node and one test of the state.
inline void checkpoint()
{
    Context& c = detail::the_context;
    Node* node = c.current.load(std::memory_order_relaxed);
    node->ticks.store(node->ticks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (c.state.load(std::memory_order_relaxed) == ABORT_REQUESTED)
        c.abort();
}

// The checkpoint out of line; `_function` names the caller and is not used.
void tick(const char* _function);

// Leaves `node` when it runs while the node is current (and not the sentinel). Stage operations arm it
// around their body so that an exception leaves their node.
class leave_node_guard
{
public:
    explicit leave_node_guard(Node* _node) : node_(_node) {}
    ~leave_node_guard() { run(); }
    leave_node_guard(const leave_node_guard&) = delete;
    leave_node_guard& operator=(const leave_node_guard&) = delete;

    void run();
    void disarm() { node_ = nullptr; }

private:
    Node* node_;
};

// Stage nodes with their model parameters. The expected tick count is the model's value truncated to an
// unsigned count and at least 1 (a negative model value gives 1).
std::uint64_t expected_ticks_from_model(double _model);

// A stage node whose model reads the work mesh's triangle count.
class TriangleCountNode : public Node
{
public:
    using Node::Node;
    // Prints "trng_nmbr, <t>, ".
    void print_parameters(Base::IOutputStream& _os) const override;
    std::atomic<int> trng_nmbr {0};
};

class import_triangle_mesh_Node : public Node
{
public:
    using Node::Node;
    void print_parameters(Base::IOutputStream& _os) const override;
    std::atomic<std::uint32_t> trng_nmbr {0};
};

class direction_field_curvature_estimate_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 10; }
    std::uint64_t expected_ticks() const override;
};

class direction_field_curvature_filter_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
};

class cross_field_compute_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 1110; }
    std::uint64_t expected_ticks() const override;
};

class map_compute_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 75; }
    std::uint64_t expected_ticks() const override;
};

class map_compute_relaxed_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 5298; }
    std::uint64_t expected_ticks() const override;
};

class map_compute_quantized_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 1359; }
    std::uint64_t expected_ticks() const override;
    void print_parameters(Base::IOutputStream& _os) const override;
    std::atomic<int> sngl_nmbr {0};
};

class export_quad_mesh_Node : public TriangleCountNode
{
public:
    using TriangleCountNode::TriangleCountNode;
    int weight() const override { return 808; }
    std::uint64_t expected_ticks() const override;
    void print_parameters(Base::IOutputStream& _os) const override;
    std::atomic<int> quad_nmbr {0};
};

class export_t_spline_Node : public export_quad_mesh_Node
{
public:
    using export_quad_mesh_Node::export_quad_mesh_Node;
    int weight() const override { return 1201; }
    std::uint64_t expected_ticks() const override;
    void print_parameters(Base::IOutputStream& _os) const override;
    std::atomic<double> bndr_tlrn {0.0};
    std::atomic<double> intr_tlrn {0.0};
};

// Stage-node getters: each returns its stage's static node, built on the first call with `_sibling` as
// its next sibling (later arguments are ignored). The map node also builds its two children.
import_triangle_mesh_Node* import_triangle_mesh_node(Node* _sibling = nullptr);
Node* add_curves_node(Node* _sibling = nullptr);
Node* add_symmetry_cuts_node(Node* _sibling = nullptr);
direction_field_curvature_estimate_Node* direction_field_curvature_estimate_node(Node* _sibling = nullptr);
direction_field_curvature_filter_Node* direction_field_curvature_filter_node(Node* _sibling = nullptr);
cross_field_compute_Node* cross_field_compute_node(Node* _sibling = nullptr);
map_compute_Node* map_compute_node(Node* _sibling = nullptr);
map_compute_relaxed_Node* map_compute_relaxed_node();
map_compute_quantized_Node* map_compute_quantized_node();
export_quad_mesh_Node* export_quad_mesh_node(Node* _sibling = nullptr);
export_t_spline_Node* export_t_spline_node(Node* _sibling = nullptr);

// The "Root" node with the stage nodes linked below it in pipeline order (built on first call).
Node* root_node();

// Runs a stage: enters `_node` when a reporter is installed (the current node is not the sentinel), runs
// `_body` and leaves the node again, also when `_body` throws.
template <typename BodyT> void run_stage(Node* _node, BodyT&& _body)
{
    Context& c = context();
    if (c.current.load(std::memory_order_relaxed) != &c.phony)
        c.enter_node(_node);
    leave_node_guard guard(_node);
    _body();
    guard.run();
    guard.disarm();
}

} // namespace Progress
