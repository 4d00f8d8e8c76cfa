// A collapser that keeps a per-corner UV map consistent through collapses and their undos. A collapse
// carries the kept vertex's UV into every chart around the removed vertex; undo lets the delegate split the
// vertex again and places it inside its one-ring in parameter space so that no ring triangle flips (the
// mean of the ring, a slide along a feature or boundary line, a search over shrunken candidates, a bisector
// direction; optionally relaxed by the one-ring symmetric Dirichlet energy). Undo in reverse order of the
// collapses, with no other connectivity change in between.
// Options: ffhr_allow_role_reversed_uncollapses, ffhr_uncollapse_max_local_relaxation_iters.
// Failures: IGM::Error 1 when a slide toward a fixed point is not along an axis or meets the ring in a way
// that it cannot; undo answers false when nothing is left, the delegate cannot undo or no place is found
// (the vertex then stays where the delegate's split left it). Progress aborts pass through.
#pragma once

#include "Verrix/IGM/Core/Collapser.hh"

#include <deque>
#include <memory>
#include <vector>

namespace IGM {

class UVMeshAccessor;

class MapCollapser : public Collapser
{
public:
    // The ring of a vertex about to be split again: point 0 the kept vertex, then its future neighbours
    // counter-clockwise from the left side to the right side, all in the chart of the first face.
    struct SplitRing
    {
        bool left_closed = false;
        bool right_closed = false;
        std::vector<Vec2> points;
        int fixed = -1;

        // Every triangle (P, p_i, p_i+1) over the ring's edges is strictly counter-clockwise (exact).
        bool contains(const Vec2& _p) const;
        int edge_count() const;
        double mean_edge_length() const;
    };

    class UncollapsePlacer
    {
    public:
        explicit UncollapsePlacer(UVMeshAccessor& _uv) : uv_(&_uv) {}
        // Builds the ring(s) of the kept vertex `_k` before the delegate's undo.
        void prepare(int _k, int _l, int _r);
        // Places the removed vertex `_d` and writes the UVs around it; false when no place is found.
        bool place(int _d);

        const SplitRing& ring() const { return ring_; }
        bool two_rings() const { return two_rings_; }

    private:
        SplitRing build_ring(VH _v, int _left, int _right) const;
        void write_ring(const SplitRing& _ring, VH _x, VH _other, const Vec2& _position, bool _second) const;

        UVMeshAccessor* uv_;
        int vertex_ = -1;
        SplitRing ring_;
        bool two_rings_ = false;
        SplitRing second_;
    };

    MapCollapser(UVMeshAccessor& _uv, Collapser& _delegate);
    ~MapCollapser() override;

    void collapse(HH _h) override;
    // Refused into a FEATURE vertex when refuse_feature_vertices is set; then the UV collapse test and the
    // delegate's test.
    bool is_collapse_ok(HH _h) override;
    bool undo() override;
    // Called before each corner write of a collapse; a hook for subclasses.
    virtual void corner_changed(HH _h, const Vec2& _uv);

    bool refuse_feature_vertices = false;

private:
    struct Record
    {
        int d, k, l, r;
    };

    std::deque<Record> undo_;
    UVMeshAccessor* uv_;
    Collapser* delegate_;
    std::unique_ptr<UncollapsePlacer> placer_;
};

// Candidate placements of the placer, exposed for tests: each returns false when it finds no inside point.
bool slide_toward_fixed(const MapCollapser::SplitRing& _ring, Vec2& _p);
bool shrink_toward(const MapCollapser::SplitRing& _ring, const Vec2& _start, const Vec2& _target, Vec2& _p);
bool search_candidates(const MapCollapser::SplitRing& _ring, Vec2& _p);
bool bisector_placement(const MapCollapser::SplitRing& _ring, Vec2& _p);

} // namespace IGM
