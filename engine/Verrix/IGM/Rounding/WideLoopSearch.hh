// Best-first search for a wide loop of a quad layout: a closed strip of patches that a beam crosses from one
// side to the opposite side of each patch, starting and ending at one T-mesh halfedge (or, from a boundary
// start, an open strip from boundary to boundary). A beam piece covers an interval of a halfedge (parameters
// 0 at its start to 1 at its end); crossing a patch it spreads by a fixed angle over the crossing length and
// falls apart over the halfedges of the opposite side. Pieces are expanded widest and shortest first (key
// length_width_tradeoff_factor * width - cost). The wide-loop insertion of the quantization (types 3 and 4)
// runs many such searches and adds one unit along every loop they find.
//
// Positions are intervals computed with outward rounding (Boost.Interval): the processor rounds upward while
// a crossing's intervals are computed and the caller's rounding mode comes back afterwards, also when an
// operation throws; the plain values (lengths, widths, costs) are computed in the caller's mode. An
// empty interval (a negative spread, a reversed intersection) or a division by a zero length throws
// std::runtime_error "boost::interval: empty interval created". An empty front, a piece that travelled more
// than 10000 units and a crossing at a boundary halfedge throw IGM::Error 1. Progress checkpoints raise
// Base::Error 2 on an abort request.
//
// Nothing marks visited halfedges: a halfedge may be reached many times, the cost limit ends a search that
// keeps expanding and the run's piece budget (Context) bounds the memory of all searches together. A run
// may instead drop dominated pieces (Context::drop_dominated): a piece bound for the front is dropped when
// an earlier piece of the same search went onto the front at the same halfedge with an interval holding the
// new one, a width at least as large and a cost no larger. Crossing a patch is monotone in all three (a
// sub-interval spreads to a sub-interval and overlaps the same halfedges no wider; widths only shrink and
// costs grow by the same crossing length), so every continuation of a dropped piece is matched by one of
// the earlier piece over the same halfedges with a key no smaller: the search still finds its best loop
// first (up to exact ties of the key), and a front whose beams only circle over covered ground empties
// instead of growing until the cost limit. What it gives up are the later, dominated detours, which the
// plain search also returns as loops.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace IGM {

class TMesh;
struct WideLoopCrossings;

// One piece of a beam.
struct WideLoopElement
{
    int halfedge = -1;
    // The covered part of the halfedge, 0 at its start and 1 at its end.
    double lower = 0.0, upper = 1.0;
    // The narrowest real width of the beam on its way so far.
    double width = 0.0;
    // The real length travelled so far.
    double cost = 0.0;
    // The piece this one came from; empty for the start piece.
    std::shared_ptr<WideLoopElement> parent;
};

// Whether `_a` is expanded after `_b`: smaller key F * width - cost (F the option
// length_width_tradeoff_factor), then smaller halfedge, smaller lower end, smaller upper end.
struct WideLoopElementOrder
{
    bool operator()(const std::shared_ptr<WideLoopElement>& _a, const std::shared_ptr<WideLoopElement>& _b) const;
};

class WideLoopSearch
{
public:
    // Shared by every search of one insertion run. It counts the beam pieces that the run's searches have
    // created: past `element_limit` the next advance raises IGM::Error 1, since without `drop_dominated`
    // nothing else bounds the fronts of searches that split their beams at every T-junction before the cost
    // limit ends them. `outgrown` is set when a search of the run raised at the cost limit or the budget.
    struct Context
    {
        Context(const TMesh& _t, int _value) : t_mesh(_t), value(_value) {}
        const TMesh& t_mesh;
        int value;
        std::size_t elements = 0;
        std::size_t element_limit = 4000000;
        bool outgrown = false;
        // Whether the run's searches drop dominated pieces (above).
        bool drop_dominated = false;
        // What a crossing of each halfedge's patch needs apart from the beam (side lengths, the opposite
        // side's halfedges and their places), filled on first use by the run's searches. The layout and
        // its real lengths must not change while the context lives.
        std::shared_ptr<WideLoopCrossings> crossings;
    };

    // A search from halfedge `_start` of `_t` (not owned; it and `_context` must outlive the search) with the
    // spread angle `_angle` in degrees; the start piece covers the whole halfedge with the width of its edge.
    WideLoopSearch(const TMesh& _t, int _start, double _angle, Context& _context);

    // Expands the best piece of the front; true when this step found at least one loop.
    bool advance();
    // The edges of the oldest found loop, which leaves the found list: the last piece's edge and its
    // ancestors' up to the start (listed once); the start's edge last for an open loop from a boundary
    // start. Empty when nothing was found.
    std::vector<int> take_loop();
    // The width of the best front piece, 0 with an empty front.
    double score() const;

    int start() const { return start_; }
    const std::vector<std::shared_ptr<WideLoopElement>>& front() const { return front_; }
    const std::vector<std::shared_ptr<WideLoopElement>>& found() const { return found_; }
    // Every piece created, oldest first.
    const std::vector<std::shared_ptr<WideLoopElement>>& elements() const { return elements_; }

    // The pieces that a beam entering the patch of `_c.halfedge` across that halfedge (interval and width as
    // in `_c`) leaves on the opposite side, without parents. IGM::Error 1 at a boundary halfedge.
    std::vector<WideLoopElement> expand(const WideLoopElement& _c) const;

private:
    // expand() of `_c` into `_out`, or with `_mirror` of the crossing element of `_c` (its opposite halfedge,
    // the mirrored interval, its width and cost), mirrored with the other interval operations.
    void cross(const WideLoopElement& _c, bool _mirror, std::vector<WideLoopElement>& _out) const;
    // Scratch space of cross(), kept between crossings.
    struct Overlap
    {
        bool any = false;
        double lower = 0.0, upper = 0.0, from = 0.0, to = 0.0;
    };
    mutable std::vector<Overlap> overlaps_;
    std::vector<WideLoopElement> crossed_;
    // Whether `_p` (bound for the front) is dominated by a piece that went onto the front before it at the
    // same halfedge; when not, `_p` is recorded and the records it dominates are dropped. Used with
    // Context::drop_dominated.
    bool dominated(const WideLoopElement& _p);
    struct Reach
    {
        double lower, upper, width, cost;
    };
    // Per halfedge, the pieces that went onto the front there and that no later one dominates.
    std::unordered_map<int, std::vector<Reach>> reached_;

    const TMesh& t_mesh_;
    int start_;
    std::vector<std::shared_ptr<WideLoopElement>> front_; // a heap under WideLoopElementOrder
    WideLoopElementOrder order_;
    double angle_;
    std::vector<std::shared_ptr<WideLoopElement>> found_;
    Context& context_;
    std::vector<std::shared_ptr<WideLoopElement>> elements_;
};

} // namespace IGM
