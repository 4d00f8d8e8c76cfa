/*
 * Cuts the feature edges of a work mesh into arcs and tells where mesh vertices and quad edges lie
 * on them. build() grows a chain from each edge not yet visited, turns it into a Path and then
 * fills the per-edge records that vertex_location() reads. arc_span() turns a list of such
 * locations into path parameters, and PathSpan maps these back to intervals, halfedges and points.
 * A PathSpan holds a bare pointer to a Path of the graph, so it must not be used after the graph
 * is rebuilt or destroyed.
 */
#include "Verrix/Curve/FeatureGraph.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Verrix::Curve {

using HH = TriMesh::HalfedgeHandle;
using VH = TriMesh::VertexHandle;
using EH = TriMesh::EdgeHandle;

namespace {

using ArcCount = ::Test::Checksum::NumberT<std::uint64_t, ::Test::Checksum::Number::Change::Absolute,
                                           ::Test::Checksum::Number::Negligible::None,
                                           ::Test::Checksum::Number::Qualify::None>;

// Does nothing unless a checksum of this name is registered, active and of the expected type.
void record_arc_number(std::size_t _count)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find("FeatureGraph::build()-arc#");
    if (it == registry.end() || !it->second->active())
        return;
    if (const auto* checksum = dynamic_cast<const ArcCount*>(it->second))
        checksum->record(0, std::uint64_t(_count));
}

// The has_..._status() test must come first: a mesh without status data has no bits to read and
// counts as having no features.
bool is_feature(const TriMesh& _m, EH _e) { return _m.has_edge_status() && _m.status(_e).feature(); }
bool is_feature(const TriMesh& _m, VH _v) { return _m.has_vertex_status() && _m.status(_v).feature(); }

// Calls `_visit` with every outgoing halfedge of `_v`, from the vertex's own halfedge on, stepping to
// next(opposite(h)); stops early when `_visit` returns false.
template <typename VisitT> void for_outgoing(const TriMesh& _m, VH _v, VisitT&& _visit)
{
    const HH start = _m.halfedge_handle(_v);
    if (!start.is_valid())
        return;
    HH h = start;
    do {
        if (!_visit(h))
            return;
        // The opposite of h points into the vertex, so its successor leaves it again; the walk
        // turns round the vertex until it is back at the start.
        h = _m.next_halfedge_handle(_m.opposite_halfedge_handle(h));
    } while (h != start && h.is_valid());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// PathSpan

std::pair<double, double> PathSpan::interval(int _j) const
{
    double p = parameters[std::size_t(_j)], q = parameters[std::size_t(_j) + 1];
    // Takes the short way across the seam of a loop. With n = 10, p = 9 and q = 1 the window is 4
    // to 14, so q becomes 11; with p = 1 and q = 9 it becomes -1. The returned q can therefore lie
    // outside 0 to n.
    if (path->kind() == Path::LOOP) {
        const double n = double(path->halfedge_number());
        const double lo = p - 0.5 * n, hi = p + 0.5 * n;
        if (q < lo)
            q += std::ceil((lo - q) / n) * n;
        else if (q > hi)
            q -= std::ceil((q - hi) / n) * n;
    }
    return {p, q};
}

std::pair<int, double> PathSpan::position(double _x) const
{
    // k counts the intervals, so at least two samples are needed. With 5 samples, x = 0.5 gives kx
    // = 2 and hence (2, 0): an inner sample belongs to the interval that starts there.
    const int k = int(parameters.size()) - 1;
    const double x = std::clamp(_x, 0.0, 1.0);
    if (x == 1.0)
        return {k - 1, 1.0};
    const double kx = double(k) * x;
    const int j = std::min(int(std::floor(kx)), k - 1);
    return {j, kx - double(j)};
}

int PathSpan::halfedge_at(double _x) const
{
    const auto [j, f] = position(_x);
    const auto [p, q] = interval(j);
    const int h = path->halfedge_at((1.0 - f) * p + f * q);
    // Falling parameters mean that the quad edge runs against the path. The two halfedges of an
    // edge differ in the lowest bit only, so the flip gives the opposite one.
    return p > q ? (h ^ 1) : h;
}

TriMesh::Point PathSpan::point(double _x) const
{
    if (std::clamp(_x, 0.0, 1.0) == 1.0)
        return path->evaluate(parameters.back());
    auto [j, f] = position(_x);
    auto [p, q] = interval(j);
    // The path is sampled over a rising range, so a falling interval is swapped and its fraction
    // mirrored: p = 3, q = 1, f = 0.25 becomes the range 1 to 3 with f = 0.75.
    if (q < p) {
        std::swap(p, q);
        f = 1.0 - f;
    }
    // Two samples at one parameter: the point there (sampling an empty interval has no piece to walk).
    if (p == q)
        return path->evaluate(p);
    TriMesh::Point result;
    path->sample_range(p, q, 1, &f, &result, nullptr);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// FeatureGraph

FeatureGraph::FeatureGraph(const WorkMesh& _mesh) : mesh_(&_mesh), edges_(_mesh.mesh.n_edges()) { build(); }

FeatureGraph::~FeatureGraph() = default;

const Path* FeatureGraph::arc(int _index) const
{
    return _index >= 0 && _index < arc_number() ? arcs_[std::size_t(_index)].get() : nullptr;
}

FeatureGraph::EdgeRecord FeatureGraph::edge_record(int _edge) const
{
    return _edge >= 0 && std::size_t(_edge) < edges_.size() ? edges_[std::size_t(_edge)] : EdgeRecord {};
}

// Grows the chain at the head of its last halfedge, marking each added edge as visited. Returns
// true when it stops at a terminal vertex and false when the only way on is an edge already
// visited, which is how a loop closes.
bool FeatureGraph::extend(std::vector<int>& _chain, std::vector<bool>& _visited) const
{
    const TriMesh& m = mesh_->mesh;
    const CrossField::Data* field = mesh_->cross_field_data;
    for (;;) {
        ::Progress::checkpoint();
        const HH h(_chain.back());
        const VH v = m.to_vertex_handle(h);
        if (is_feature(m, v))
            return true;
        if (field != nullptr && field->sharp_vertices.count(v.idx()) != 0)
            return true;
        // The edge just walked is left out of the count. Exactly one other feature edge continues
        // the chain; none is a dangling end, and a second one is a branching, where the visit can
        // stop.
        const EH own = m.edge_handle(h);
        HH found;
        bool branching = false;
        for_outgoing(m, v, [&](HH _g) {
            const EH e = m.edge_handle(_g);
            if (e == own || !is_feature(m, e))
                return true;
            if (found.is_valid()) {
                branching = true;
                return false;
            }
            found = _g;
            return true;
        });
        if (branching || !found.is_valid())
            return true;
        const std::size_t e = std::size_t(m.edge_handle(found).idx());
        if (_visited[e])
            return false;
        _chain.push_back(found.idx());
        _visited[e] = true;
    }
}

void FeatureGraph::build()
{
    const TriMesh& m = mesh_->mesh;
    arcs_.clear();
    edges_.assign(m.n_edges(), EdgeRecord {});
    std::vector<bool> visited(m.n_edges(), false);
    for (EH e : m.all_edges()) {
        // Deleted and hidden edges must not start an arc, even if their feature bit is still set.
        if (m.has_edge_status() && (m.status(e).deleted() || m.status(e).hidden()))
            continue;
        if (!is_feature(m, e) || visited[std::size_t(e.idx())])
            continue;
        std::vector<int> chain {2 * e.idx()};
        visited[std::size_t(e.idx())] = true;
        const bool terminal = extend(chain, visited);
        auto first_vertex = [&] { return m.from_vertex_handle(HH(chain.front())); };
        auto last_vertex = [&] { return m.to_vertex_handle(HH(chain.back())); };
        // The first edge may lie in the middle of an arc, so the other end has to grow too.
        // Reversing the order and flipping each halfedge turns the chain round, {4, 8} into {9,
        // 5}, and extend() then continues from the old start.
        if (last_vertex() != first_vertex()) {
            std::reverse(chain.begin(), chain.end());
            for (int& h : chain)
                h ^= 1;
            extend(chain, visited);
        }
        // A closed chain whose first pass stopped at a terminal vertex begins and ends there. A
        // loop has no such vertex and begins at the edge the scan met first.
        const int kind = last_vertex() == first_vertex() ? (terminal ? Path::CLOSED_AT_TERMINAL : Path::LOOP)
                                                         : Path::OPEN;
        arcs_.push_back(std::make_unique<Path>(*this, std::move(chain), kind));
    }
    // The chains were moved into the paths, so the positions are read back from there.
    for (std::size_t a = 0; a < arcs_.size(); ++a) {
        const Path& path = *arcs_[a];
        for (int j = 0; j < path.halfedge_number(); ++j)
            edges_[std::size_t(path.edge(j))] = EdgeRecord {int(a), j};
    }
    record_arc_number(arcs_.size());
}

FeatureLocation FeatureGraph::vertex_location(int _vertex) const
{
    const TriMesh& m = mesh_->mesh;
    const VH v(_vertex);
    const FeatureLocation node {FeatureLocation::FEATURE_VERTEX, _vertex, 0.0, 0.0};
    if (is_feature(m, v))
        return node;
    FeatureLocation location {FeatureLocation::VERTEX, _vertex, 0.0, 0.0};
    int found_arc = -1;
    bool at_node = false;
    for_outgoing(m, v, [&](HH _h) {
        const EdgeRecord record = edge_record(m.edge_handle(_h).idx());
        if (record.arc < 0)
            return true;
        const Path& path = *arcs_[std::size_t(record.arc)];
        const int n = path.halfedge_number();
        // Sharp vertices and dangling ends are not tested for directly: arcs end at them, so they
        // are caught here as the first or last vertex of an arc. A loop has no ends, so its seam
        // vertex stays an ordinary arc point.
        if ((found_arc >= 0 && found_arc != record.arc) ||
            (path.kind() != Path::LOOP && (_vertex == path.start_vertex(0) || _vertex == path.end_vertex(n - 1)))) {
            at_node = true;
            return false;
        }
        found_arc = record.arc;
        const int j = record.position;
        // Halfedge j covers the parameters j to j + 1. Inside an arc both edges at the vertex give
        // the same value; at the seam of a loop of 5 edges it is 0 or 5, depending on which edge
        // is visited last.
        location = FeatureLocation {FeatureLocation::ARC, record.arc,
                                    _vertex == path.start_vertex(j) ? double(j) : double(j + 1), 0.0};
        return true;
    });
    return at_node ? node : location;
}

std::unique_ptr<PathSpan> FeatureGraph::arc_span(const std::vector<FeatureLocation>& _samples) const
{
    ::Progress::checkpoint();
    const std::size_t m = _samples.size();
    std::vector<double> parameters(m, 0.0);
    int r = -1;
    for (std::size_t i = 0; i < m; ++i) {
        const FeatureLocation& l = _samples[i];
        if (l.kind == FeatureLocation::ARC) {
            if ((r >= 0 && l.index != r) || arc(l.index) == nullptr)
                return nullptr;
            r = l.index;
            parameters[i] = l.parameter;
        } else if (l.kind == FeatureLocation::FEATURE_VERTEX) {
            // A feature vertex in front cannot be placed before later samples have named the arc,
            // so it is left until after the loop.
            if (i == 0)
                continue;
            if (i != m - 1 || r < 0)
                return nullptr;
            const Path& path = *arcs_[std::size_t(r)];
            const double n = double(path.halfedge_number());
            if (path.kind() == Path::OPEN) {
                parameters[i] = l.index == path.start_vertex(0) ? 0.0 : n;
            } else if (path.kind() == Path::CLOSED_AT_TERMINAL) {
                // On a closed arc the terminal vertex is both 0 and n, so the direction of the two
                // samples before it decides: 6 then 8.5 is rising and gives n. Both must be arc
                // samples, as a leading feature vertex still holds a placeholder 0 here.
                if (i < 2 || _samples[i - 1].kind == FeatureLocation::FEATURE_VERTEX ||
                    _samples[i - 2].kind == FeatureLocation::FEATURE_VERTEX)
                    return nullptr;
                parameters[i] = parameters[i - 1] > parameters[i - 2] ? n : 0.0;
            } else {
                return nullptr;
            }
        } else {
            return nullptr;
        }
    }
    // Also stops an empty list before its first sample is read below.
    if (r < 0)
        return nullptr;
    const Path& path = *arcs_[std::size_t(r)];
    if (_samples[0].kind == FeatureLocation::FEATURE_VERTEX) {
        const double n = double(path.halfedge_number());
        if (path.kind() == Path::OPEN) {
            parameters[0] = _samples[0].index != path.start_vertex(0) ? n : 0.0;
        } else if (path.kind() == Path::CLOSED_AT_TERMINAL) {
            if (m < 3)
                return nullptr;
            // The mirror case of the last sample: the two parameters after the vertex rise when
            // the edge leaves from 0 and fall when it leaves from n.
            parameters[0] = parameters[2] > parameters[1] ? 0.0 : n;
        } else {
            return nullptr;
        }
    }
    auto span = std::make_unique<PathSpan>();
    span->path = &path;
    span->parameters = std::move(parameters);
    return span;
}

} // namespace Verrix::Curve
