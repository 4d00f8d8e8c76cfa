// Repairs of a quantized layout after its simplification: very short cycles are lengthened, and unit edges
// that would let two boundary pieces touch which must stay apart are lengthened. Both add one unit along
// whole loops of the loop search graph, so opposite patch sides stay equal.
#include "Verrix/IGM/Rounding/Quantization.hh"

#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/Progress/Context.hh"

#include <OpenMesh/Core/Utils/PropertyManager.hh>

#include <algorithm>
#include <array>

namespace IGM {

namespace {

// Check mode 4 (every state counts as valid) for the scope's duration; the saved mode comes back on every
// exit, errors included.
class CheckModeFour
{
public:
    explicit CheckModeFour(TMesh& _t) : t_(_t), saved_(_t.check_mode()) { _t.set_check_mode(4); }
    ~CheckModeFour() { t_.set_check_mode(saved_); }
    CheckModeFour(const CheckModeFour&) = delete;
    CheckModeFour& operator=(const CheckModeFour&) = delete;

private:
    TMesh& t_;
    int saved_;
};

void add_along(TMesh& _t, const std::vector<int>& _loop, int _w)
{
    for (int e : _loop)
        _t.set_integer_length(e, _t.integer_length(e) + _w);
}

} // namespace

double Quantization::length_penalty(int _e, int _step, bool _strong) const
{
    return IGM::length_penalty(t_mesh->length(_e) - (t_mesh->integer_length(_e) + _step), _strong ? 1000.0 : 1.0);
}

bool Quantization::lengthen_first_valid(LoopGraph& _graph, const std::vector<int>& _edges)
{
    TMesh& T = *t_mesh;
    std::vector<std::pair<double, int>> order;
    for (int e : _edges)
        order.push_back({length_penalty(e, 1, true) - length_penalty(e, 0, true), e});
    std::sort(order.begin(), order.end());
    std::vector<int> loop;
    for (const auto& [cost, e] : order) {
        (void)cost;
        Progress::checkpoint();
        _graph.find_cycle(e, false, loop);
        if (loop.empty())
            throw Error(1);
        add_along(T, loop, 1);
        if (T.is_valid(loop, _graph.quantization_graph()))
            return true;
        add_along(T, loop, -1);
    }
    return false;
}

void Quantization::remove_short_cycles()
{
    TMesh& T = *t_mesh;
    Progress::checkpoint();
    LoopGraph graph(T);
    const CheckModeFour mode(T);
    // The real length raised for the pair repair goes back down on every exit.
    struct Raised
    {
        TMesh& t;
        int edge = -1;
        ~Raised()
        {
            if (edge >= 0)
                t.set_length(edge, t.length(edge) - 1.0);
        }
    };
    int budget = 100000;
    std::vector<int> cycle, loop;
    while (T.find_short_cycle(cycle)) {
        long total_before = 0;
        for (int e = 0; e < T.n_edges(); ++e)
            total_before += T.integer_length(e);
        if (cycle.size() == 1) {
            Progress::checkpoint();
            graph.find_cycle(cycle[0], false, loop);
            if (loop.empty())
                throw Error(1);
            add_along(T, loop, 1);
            if (!T.is_valid(loop, graph.quantization_graph()))
                add_along(T, loop, -1);
        } else if (cycle.size() == 2) {
            const int a = cycle[0], b = cycle[1];
            bool kept = false;
            {
                Raised raised {T, b};
                T.set_length(b, T.length(b) + 1.0);
                kept = lengthen_first_valid(graph, {a});
            }
            if (kept && T.integer_length(b) == 1)
                lengthen_first_valid(graph, {b});
        }
        // Lengths only grow here, so an unchanged total means an unchanged round: it would repeat until
        // the budget ran out.
        long total_after = 0;
        for (int e = 0; e < T.n_edges(); ++e)
            total_after += T.integer_length(e);
        if (total_after == total_before)
            throw Error(1);
        if (--budget < 0)
            throw Error(1);
    }
}

void Quantization::repulse_boundaries(const IRepulseBoundaries& _callback)
{
    TMesh& T = *t_mesh;
    Progress::checkpoint();
    const CheckModeFour mode(T);
    auto progenitor = OpenMesh::getProperty<OpenMesh::EdgeHandle, Progenitor>(*surface_mesh, "EdgeProgenitor");
    std::vector<std::array<int, 3>> triples;
    T.unit_edges_between_boundaries(triples);
    if (triples.empty())
        return;
    LoopGraph graph(T);
    auto input_edge = [&](int _boundary_edge) {
        const std::vector<int>& path = T.path(2 * _boundary_edge);
        if (path.empty())
            throw Error(1);
        return progenitor[surface_mesh->edge_handle(HH(path.front()))].index();
    };
    for (const auto& [first, second, unit] : triples) {
        if (T.integer_length(unit) != 1)
            continue;
        const int from_second = input_edge(second), from_first = input_edge(first);
        if (_callback.repulse(from_second, from_first))
            graph.lengthen_cheapest({unit});
    }
}

} // namespace IGM
