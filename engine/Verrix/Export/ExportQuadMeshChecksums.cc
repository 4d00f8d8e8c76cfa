// The test checksums of an extracted quad mesh: the spiral count, hashes of the vertex points and quad
// indices, and valence histograms of interior and boundary vertices.
#include "Verrix/Export/ExportQuadMeshImpl.hh"

#include "Verrix/Test/ChecksumKinds.hh"
#include "Verrix/Test/ChecksumTable.hh"

#include <array>
#include <set>

namespace Verrix::Export {

namespace {

using IntCount = ::Test::Checksum::NumberT<int, ::Test::Checksum::Number::Change::Absolute,
                                           ::Test::Checksum::Number::Negligible::None,
                                           ::Test::Checksum::Number::Qualify::None>;

// Looks a checksum up by name and gives null when the name is not registered, when the checksum is
// switched off, or, through the dynamic_cast, when it is not a T. Callers test the pointer first,
// so the data for an inactive checksum is not even computed.
template <typename T> const T* active_checksum(const char* _name)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    if (it == registry.end() || !it->second->active())
        return nullptr;
    return dynamic_cast<const T*>(it->second);
}

// The bins 2..8 and "-other" of a histogram, registered on first use.
struct HistogramBins
{
    explicit HistogramBins(const std::string& _name)
    {
        // Valence v goes to slot v - 2, so 2 lands in slot 0 and 8 in slot 6; slot 7 takes the
        // rest. record_histogram uses the same mapping, so the two must change together.
        for (int v = 2; v <= 8; ++v)
            bins[std::size_t(v - 2)] = std::make_unique<IntCount>(_name + "-" + std::to_string(v), 3);
        bins[7] = std::make_unique<IntCount>(_name + "-other", 3);
    }
    std::array<std::unique_ptr<IntCount>, 8> bins;
};

void record_histogram(const char* _name, const PolyMesh& _mesh, bool _interior)
{
    if (!active_checksum<::Test::Checksum::ValenceHistogram>(_name))
        return;
    static HistogramBins interior("Export::QuadMesh::extract()-valence-histogram-interior");
    static HistogramBins boundary("Export::QuadMesh::extract()-valence-histogram-boundary");
    std::array<int, 8> counts {};
    for (auto v : _mesh.vertices()) {
        const auto h = _mesh.halfedge_handle(v);
        // OpenMesh keeps a boundary halfedge as the outgoing halfedge of a boundary vertex, so a
        // face on it means an interior vertex. An isolated vertex has no halfedge and is counted
        // with the boundary ones, in the last slot.
        if ((h.is_valid() && _mesh.face_handle(h).is_valid()) != _interior)
            continue;
        const int valence = int(_mesh.valence(v));
        ++counts[valence >= 2 && valence <= 8 ? std::size_t(valence - 2) : 7];
    }
    const HistogramBins& bins = _interior ? interior : boundary;
    for (std::size_t k = 0; k < 8; ++k)
        if (bins.bins[k]->active())
            bins.bins[k]->record(0, counts[k]);
}

} // namespace

// Follows straight lines of edges through regular vertices and counts those that have two of their
// edges on opposite sides of one quad. Marking edges as visited puts an edge into one path at most
// and ends the walk on closed loops.
int spiral_number(const PolyMesh& _m)
{
    using HH = OpenMesh::HalfedgeHandle;
    std::vector<bool> visited(_m.n_edges(), false);
    auto edge = [&](HH _h) { return std::size_t(_m.edge_handle(_h).idx()); };
    auto extend = [&](std::vector<HH>& _path) {
        for (;;) {
            const auto v = _m.to_vertex_handle(_path.back());
            if (_m.is_boundary(v) || _m.valence(v) != 4)
                return;
            // At a valence-4 vertex, turning past one neighbouring edge leads to the edge opposite
            // the arriving one.
            const HH next = _m.next_halfedge_handle(_m.opposite_halfedge_handle(_m.next_halfedge_handle(_path.back())));
            if (visited[edge(next)])
                return;
            visited[edge(next)] = true;
            _path.push_back(next);
        }
    };
    int spirals = 0;
    for (auto e : _m.edges()) {
        if (visited[std::size_t(e.idx())] || _m.is_boundary(e))
            continue;
        std::vector<HH> path {_m.halfedge_handle(e, 0)};
        visited[std::size_t(e.idx())] = true;
        extend(path);
        // An open path was followed in one direction only. Reversing it, both the order and the
        // halfedges, puts the starting edge at the end, where extend can carry on the other way.
        if (_m.to_vertex_handle(path.back()) != _m.from_vertex_handle(path.front())) {
            std::vector<HH> reversed;
            for (auto it = path.rbegin(); it != path.rend(); ++it)
                reversed.push_back(_m.opposite_halfedge_handle(*it));
            path.swap(reversed);
            extend(path);
        }
        std::set<std::size_t> edges;
        for (HH h : path)
            edges.insert(edge(h));
        // Two next steps reach the opposite side of the quad; one hit is enough, and a path counts
        // once however often it touches itself.
        for (HH h : path)
            if (_m.face_handle(h).is_valid() && edges.count(edge(_m.next_halfedge_handle(_m.next_halfedge_handle(h))))) {
                ++spirals;
                break;
            }
    }
    return spirals;
}

void QuadMesh::Impl::record_checksums() const
{
    if (!quad_mesh)
        return;
    if (const auto* c = active_checksum<::Test::Checksum::SpiralNumber>("Export::QuadMesh::extract()-spiral#"))
        c->record(std::uint64_t(spiral_number(*quad_mesh)), 0);
    if (const auto* c = active_checksum<::Test::Checksum::VertexCoordinates>("Export::QuadMesh::extract()-output-vertex-hash")) {
        std::vector<double> points;
        for (auto v : quad_mesh->vertices())
            for (int k = 0; k < 3; ++k)
                points.push_back(quad_mesh->point(v)[k]);
        c->record(int(quad_mesh->n_vertices()), 0, points.data());
    }
    if (const auto* c = active_checksum<::Test::Checksum::QuadIndices>("Export::QuadMesh::extract()-output-face-hash")) {
        std::vector<int> indices;
        // The test at the top has ruled out the error quad_indices throws without a mesh.
        quad_indices(indices);
        c->record(unsigned(quad_number()), indices.data());
    }
    record_histogram("Export::QuadMesh::extract()-valence-histogram-interior", *quad_mesh, true);
    record_histogram("Export::QuadMesh::extract()-valence-histogram-boundary", *quad_mesh, false);
}

} // namespace Verrix::Export
