// The converter's construction: the kernel surface made from the quads, repaired, creased, compressed,
// aligned with the quads and brought up to date, with the origins of the faces that edits make.
#include "Verrix/Export/ConverterEdits.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/TSplineConverter.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <algorithm>
#include <string>

namespace Verrix::Export::TSplineUtils {

namespace {

using kurvant::ChainLock;
using kurvant::Outcome;
using kurvant::ReferenceTracker;
using kurvant::Surface;
using kurvant::TopologyRef;

// Thrown when making, repairing, creasing or compressing the surface fails; FIT_FAILED below
// reports that the origins of new faces could not be read or the surface not brought up to date
// with them.
constexpr int BUILD_FAILED = 111;
constexpr int FIT_FAILED = 110;

// Called between the long kernel steps, so that progress handling gets a turn there.
void tick() { Progress::checkpoint(); }

// Turns a failing kernel outcome into an exception, which lets the construction below read as a
// plain sequence of steps.
void require(const Outcome& _outcome, int _code)
{
    if (!_outcome.is_success())
        throw Error(_code);
}

// A lock without a surface counts as not extractable, so the kernel test is never called with
// null.
bool extractable(const Surface& _surface)
{
    const ChainLock lock(_surface);
    return lock.surface() && kurvant_FnGuarantee_isExtractable(lock.surface());
}

// The edges of a vertex of two edges (up to the first border edge) are cut open.
void unweld_repair(Surface& _surface)
{
    const ChainLock a(_surface);
    kurvant::TopologyRefList cut;
    {
        // The inner block ends the lock used for the walk before the unweld edit begins. The edges
        // are gathered first and cut in one call, so the topology does not change under the loop.
        ChainLock it;
        kurvant::relock_chain(it, a);
        const kurvant_TSplineSurface* s = it.surface();
        const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX);
        for (uint32_t v = 0; v < end; ++v) {
            // Indices up to the end value can have gaps, so each one is tested before it is
            // queried; the edge, link and face loops below do the same.
            if (!kurvant_TSplineSurface_exists(s, v, kurvant::VERTEX))
                continue;
            if (kurvant_Vert_valence(s, v) != 2 || kurvant_Vert_functionalValence(s, v) != 2)
                continue;
            for (uint32_t e : kurvant::vertex_edge_range(it, v)) {
                if (kurvant_Edge_isOnBorder(s, e))
                    break;
                cut.items.emplace_back(_surface, e, kurvant::EDGE);
            }
        }
    }
    tick();
    require(kurvant::weld_unweld_sym(cut.view(), ReferenceTracker(_surface)), BUILD_FAILED);
    // One repair is tried. If the surface is still not extractable afterwards, the construction
    // gives up.
    if (!extractable(_surface))
        throw Error(BUILD_FAILED);
    tick();
}

uint64_t count_creases(const Surface& _surface, bool _nurbs)
{
    tick();
    const ChainLock lock(_surface);
    ChainLock it;
    kurvant::relock_chain(it, lock);
    const kurvant_TSplineSurface* s = it.surface();
    // Counts creased edges of one sort only, so the two calls split the creased edges between
    // them: with 10 creased edges of which 4 are NURBS creases, false gives 6 and true gives 4.
    uint64_t n = 0;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::EDGE);
    for (uint32_t e = 0; e < end; ++e)
        if (kurvant_TSplineSurface_exists(s, e, kurvant::EDGE) && kurvant_FnCrease_isCreased_EdgeI(s, e) &&
            kurvant_FnCrease_isNurbsCrease_EdgeI(s, e) == _nurbs)
            ++n;
    tick();
    return n;
}

const ::Test::Checksum::Object* checksum(const char* _name)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    // An unregistered name gives null, which the callers test before they ask for the level.
    return it == registry.end() ? nullptr : it->second;
}

// The topology map of the history's last edit of the surface (a kind, pairs, -1; repeated).
std::vector<int32_t> topology_map(kurvant::UpdateHistory& _history, const Surface& _surface)
{
    const kurvant_FnHistory* h = kurvant_UpdateHistory_history(_history.handle, _surface.handle());
    std::vector<int32_t> map(16, -1);
    uint32_t count = 0;
    if (!h)
        return {};
    // Tries with room for 16 numbers first; if that is too small, `count` holds the needed length
    // for the second call. The resize then cuts off unused filler, and no history gives an empty
    // map.
    if (!kurvant_FnHistory_getTopoTopoMap(h, map.data(), 16, &count)) {
        map.assign(count, -1);
        kurvant_FnHistory_getTopoTopoMap(h, map.data(), count, &count);
    }
    map.resize(std::min<size_t>(count, map.size()));
    return map;
}

// Moves the reference to the newest version the history leads to; the history's code.
uint8_t update_to_newest(kurvant::UpdateHistory& _history, Surface& _surface)
{
    kurvant_ChainRefData* h = _surface.handle();
    // `_surface` keeps its own reference until the assignment below, so the raw handle needs a
    // count of its own for the update to work on and for adopt to take over.
    kurvant_ChainGroup_incRefCount(h);
    const uint8_t code = kurvant_UpdateHistory_update(_history.handle, &h);
    // The handle is taken back even when the code is a failure, which keeps the count balanced;
    // callers judge the code afterwards.
    _surface = Surface::adopt(h);
    return code;
}

} // namespace

// The mesh is kept by address and must outlive this object. Samples lie between the ends of an
// edge, so 3 samples make 4 divisions.
QuadMeshToTSpline::Impl::Impl(const QuadMesh::Impl& _quad_mesh, int _edge_sample_number)
    : quad_mesh(&_quad_mesh), symmetry_build(_quad_mesh.symmetry_build()), divisions(_edge_sample_number + 1)
{
    dist.reset();
}

QuadMeshToTSpline::QuadMeshToTSpline(const QuadMesh::Impl& _quad_mesh, int _edge_sample_number,
                                     kurvant::VersionTag _version)
    : impl_(std::make_unique<Impl>(_quad_mesh, _edge_sample_number))
{
    impl_->build_surface(_version);
}

QuadMeshToTSpline::~QuadMeshToTSpline() = default;

void QuadMeshToTSpline::Impl::build_surface(kurvant::VersionTag _version)
{
    tick();
    // The quads and their points (the mirrored mesh when there is one).
    std::vector<kurvant::HomogeneousPoint> positions;
    std::vector<std::vector<uint32_t>> faces;
    std::vector<int> quads;
    if (symmetry_build) {
        // Points are flat triples and get weight 1. The loop condition ignores an incomplete
        // triple at the end.
        const std::vector<double>& p = symmetry_build->points();
        for (size_t i = 0; i + 2 < p.size(); i += 3)
            positions.push_back({p[i], p[i + 1], p[i + 2], 1.0});
        quads = symmetry_build->quads();
    } else {
        std::vector<Vector3T<double>> p;
        quad_mesh->vertex_positions(p);
        for (const auto& x : p)
            positions.push_back({x.x, x.y, x.z, 1.0});
        quad_mesh->quad_indices(quads);
    }
    // Four indices make a face, so 10 numbers give two faces and the last two are ignored. Adding
    // to `i` instead of subtracting from the unsigned size keeps the test right for short lists.
    for (size_t i = 0; i + 3 < quads.size(); i += 4)
        faces.push_back({uint32_t(quads[i]), uint32_t(quads[i + 1]), uint32_t(quads[i + 2]), uint32_t(quads[i + 3])});
    kurvant_ChainGroup** group = kurvant::default_chain_group();
    // The positions are moved away here and must not be used again. `faces` is kept, since the
    // alignment of the origin links needs each quad's first corner.
    require(kurvant::create_surface_from_faces(kurvant::hand_over_container(std::move(positions)), faces, group,
                                               surface, _version),
            BUILD_FAILED);
    if (surface.is_null())
        throw Error(BUILD_FAILED); // nothing to build from
    tick();
    if (!extractable(surface))
        unweld_repair(surface);

    // Creases: the border (a whole vertex where the border turns or is irregular) and the inner feature edges.
    const int n_quad_vertices = symmetry_build ? int(symmetry_build->points().size() / 3) : quad_mesh->vertex_number();
    // The surface can have vertices beyond the mesh's own points. Those count as no feature, which
    // also keeps the lookups in range.
    auto feature_vertex = [&](uint32_t _v) {
        if (_v >= uint32_t(n_quad_vertices))
            return false;
        return symmetry_build ? symmetry_build->is_marked_vertex(int(_v)) : quad_mesh->is_feature_vertex(int(_v));
    };
    auto feature_edge = [&](uint32_t _a, uint32_t _b) {
        if (_a >= uint32_t(n_quad_vertices) || _b >= uint32_t(n_quad_vertices))
            return false;
        return symmetry_build ? symmetry_build->is_feature_edge(int(_a), int(_b))
                              : quad_mesh->is_feature_edge(int(_a), int(_b));
    };
    const ChainLock c(surface);
    kurvant::TopologyRefList creases;
    {
        ChainLock it;
        kurvant::relock_chain(it, c);
        const kurvant_TSplineSurface* s = it.surface();
        const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::LINK);
        for (uint32_t l = 0; l < end; ++l) {
            if (!kurvant_TSplineSurface_exists(s, l, kurvant::LINK))
                continue;
            const uint32_t d = kurvant_Link_vert(s, l);
            if (kurvant_Link_isOnBorder(s, l)) {
                // A regular border vertex, with valence 3 and functional valence 4, needs only the
                // border edge itself. Anything else, including a feature vertex, creases all edges
                // around it.
                if (kurvant_Vert_functionalValence(s, d) == 4 && kurvant_Vert_valence(s, d) == 3 && !feature_vertex(d))
                    creases.items.emplace_back(surface, kurvant_Link_edge(s, l), kurvant::EDGE);
                else
                    for (uint32_t e : kurvant::vertex_edge_range(it, d))
                        creases.items.emplace_back(surface, e, kurvant::EDGE);
            } else {
                const uint32_t h = kurvant_Link_vert(s, kurvant_Link_opp(s, l));
                // Only inner feature edges add to `crease_vertices`; border creases leave no entry
                // there.
                if (feature_edge(d, h)) {
                    creases.items.emplace_back(surface, kurvant_Link_edge(s, l), kurvant::EDGE);
                    crease_vertices.push_back(d);
                    crease_vertices.push_back(h);
                }
            }
        }
    }
    // An edge can be reached through both of its links and neighbouring edges share ends, so
    // vertices are collected repeatedly. Sorting first is what lets unique remove them all.
    std::sort(crease_vertices.begin(), crease_vertices.end());
    crease_vertices.erase(std::unique(crease_vertices.begin(), crease_vertices.end()), crease_vertices.end());
    crease_vertices.shrink_to_fit();
    require(kurvant::crease_nurbs_crease_sym(creases.view(), ReferenceTracker(surface), true), BUILD_FAILED);
    creases.items.clear();

    tick();
    kurvant::repair_propagate_nurbs_creases(surface, ReferenceTracker());
    tick();
    {
        // A fresh history holds just this compression, so the map read by rekey_face_origins
        // describes only its renumbering.
        kurvant::UpdateHistory history(kurvant_createUpdateHistory());
        Outcome o;
        kurvant::compress_indices(o, surface, ReferenceTracker(history));
        require(o, BUILD_FAILED);
        // Faces without a recorded origin stand for the quad of their index. This call throws if
        // one of them got another index, and the origin alignment below relies on that when it
        // pairs face f with faces[f].
        rekey_face_origins(history, BUILD_FAILED);
    }

    using ::Test::Checksum::run_level;
    // The edges are counted only if the checksum is registered and the run level reaches it, so
    // ordinary runs skip the walk.
    if (const auto* k = checksum("Export::TSpline::subdivision-crease#"); k && run_level() >= k->level())
        ::Test::Checksum::record_count(*k, count_creases(surface, false), 1);
    if (const auto* k = checksum("Export::TSpline::NURBS-crease#"); k && run_level() >= k->level())
        ::Test::Checksum::record(*k, 0, std::to_string(count_creases(surface, true)));

    // Every face's origin link starts at the first corner of its quad.
    {
        const ChainLock lock(surface);
        ChainLock it;
        kurvant::relock_chain(it, lock);
        const kurvant_TSplineSurface* s = it.surface();
        const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::FACE);
        for (uint32_t f = 0; f < end && f < faces.size(); ++f) {
            if (!kurvant_TSplineSurface_exists(s, f, kurvant::FACE))
                continue;
            uint32_t l = kurvant_Face_originLink(s, f);
            int at = -1;
            // The walk is bounded and ends at the match, leaving `l` on the link to use. For a
            // quad 10, 11, 12, 13 whose links read 12, 13, 10 from the origin, `at` is 2 and the
            // third link becomes the origin; at 0 nothing has to change.
            for (int k = 0; k < 5 && l != kurvant::INVALID_INDEX; ++k, l = kurvant_Link_next(s, l))
                if (kurvant_Link_vert(s, l) == faces[f][0]) {
                    at = k;
                    break;
                }
            if (at < 0)
                break;
            if (at > 0)
                kurvant::topology_set_face_origin(surface, f, l, ReferenceTracker());
        }
    }
    finalize_surface();
}

void QuadMeshToTSpline::Impl::finalize_surface()
{
    // Origins are recorded before the compression because new faces get their entries under the
    // uncompressed indices, which rekey_face_origins then translates.
    update_recording_face_origins();
    kurvant::UpdateHistory history(kurvant_createUpdateHistory());
    Outcome o;
    kurvant::compress_indices(o, surface, ReferenceTracker(history));
    require(o, BUILD_FAILED);
    // Must come before update_to_newest: the map is looked up by the handle `surface` has now, and
    // the update may replace it.
    rekey_face_origins(history, BUILD_FAILED);
    if (!kurvant_Outcome_isSuccess(update_to_newest(history, surface)))
        throw Error(BUILD_FAILED);
}

void QuadMeshToTSpline::Impl::update_recording_face_origins()
{
    kurvant::UpdateHistory history(kurvant_createUpdateHistory());
    tick();
    // The extraction works on a copy of the reference, so `surface` still names the version from
    // which record_face_origins questions the history.
    Surface copy = surface;
    tick();
    require(kurvant::extract_update_extraction(copy, ReferenceTracker(history)), BUILD_FAILED);
    record_face_origins(history);
}

void QuadMeshToTSpline::Impl::record_face_origins(kurvant::UpdateHistory& _history)
{
    // Each new face is stored under its own index with the face it came from and the du and dv the
    // history reports. `surface` moves to the newest version only after the loop, since these
    // queries use its present handle.
    for (const int32_t f : kurvant::history_new_faces(_history, surface)) {
        kurvant::FaceOrigin origin;
        const uint8_t code = kurvant_UpdateHistory_getFaceMapping(_history.handle, surface.handle(), uint32_t(f),
                                                                  &origin.face, &origin.du, &origin.dv, nullptr,
                                                                  nullptr);
        if (!kurvant_Outcome_isSuccess(code))
            throw Error(FIT_FAILED);
        kurvant::add_face_origin(face_origins, uint32_t(f), origin);
    }
    if (!kurvant_Outcome_isSuccess(update_to_newest(_history, surface)))
        throw Error(FIT_FAILED);
}

void QuadMeshToTSpline::Impl::rekey_face_origins(kurvant::UpdateHistory& _history, int _failure)
{
    const std::vector<int32_t> map = topology_map(_history, surface);
    std::map<uint32_t, uint32_t> renumbered; // faces only
    for (size_t i = 0; i < map.size();) {
        const int32_t kind = map[i++];
        while (i < map.size() && map[i] != -1) {
            // A missing partner at the end of the map reads as -1, which becomes INVALID_INDEX and
            // so means that the face is gone.
            const int32_t from = map[i], to = i + 1 < map.size() ? map[i + 1] : -1;
            i += 2;
            // Identical pairs are left out, so an empty result means that no face moved and
            // nothing has to be rewritten.
            if (kind == int32_t(kurvant::FACE) && from != -1 && from != to)
                renumbered[uint32_t(from)] = uint32_t(to);
        }
        ++i; // the group's end mark
    }
    if (renumbered.empty())
        return;
    std::map<uint32_t, kurvant::FaceOrigin> rekeyed;
    // An origin names a face too, so the stored values are renumbered as well as the keys. An
    // origin whose face is gone then holds INVALID_INDEX.
    for (auto& [face, origin] : face_origins) {
        auto r = renumbered.find(origin.face);
        if (r != renumbered.end())
            origin.face = r->second;
    }
    for (const auto& [from, to] : renumbered) {
        auto it = face_origins.find(from);
        if (it == face_origins.end()) {
            // A face without origin is the quad of its index: it must not move.
            if (to != kurvant::INVALID_INDEX)
                throw Error(_failure);
            continue;
        }
        const kurvant::FaceOrigin origin = it->second;
        // Entries are taken out first and put back after the loop, because moves can overlap. With
        // 5 -> 6 and 6 -> 7, inserting at once would find key 6 still taken, and emplace would
        // drop the entry from 5.
        face_origins.erase(it);
        // The entry of a removed face is erased and not added again.
        if (to != kurvant::INVALID_INDEX)
            rekeyed.emplace(to, origin);
    }
    for (const auto& [face, origin] : rekeyed)
        face_origins.emplace(face, origin);
}

} // namespace Verrix::Export::TSplineUtils
