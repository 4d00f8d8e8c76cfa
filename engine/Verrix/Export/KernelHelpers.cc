/*
 * Answers small queries on a locked surface and wraps a few edits between engine code and the
 * kernel's C functions. Many of the queries test for a null surface or a missing element first and
 * answer with INVALID_INDEX, 0, false or an empty list. References built here from a lock borrow
 * its original handle. Routines that can fail for a stated cause report an Outcome, through a
 * parameter or, in create_chain, by throwing it. The default chain group and the empty comb are
 * process-wide and are released at exit.
 */
#include "Verrix/Export/KernelHelpers.hh"

#include "Verrix/Export/ReferenceUpdate.hh"

#include <cstdlib>
#include <mutex>
#include <numeric>

namespace kurvant {

namespace {

// The kernel is given the address of this pointer as the group's parent, so it has to live at
// namespace scope for the whole run.
kurvant_ChainGroup* default_group_holder = nullptr;

// If the kernel's default group is still the one held, the pointer is only dropped, because the
// kernel keeps that group. A different held group is destroyed here.
void release_default_chain_group()
{
    if (default_group_holder == kurvant_getDefaultChainGroup())
        default_group_holder = nullptr;
    else
        kurvant_destroyChainGroup(default_group_holder, 0);
}

// The empty comb is made while the library loads and destroyed at exit.
struct EmptyComb
{
    EmptyComb() : handle(kurvant_createComb(-1, 0.0)) {}
    ~EmptyComb() { kurvant_destroyComb(handle); }
    kurvant_Comb* handle;
};

// A function-local static is built on first use, so another static initialiser that asks for the
// empty comb early still gets a finished one.
const EmptyComb& the_empty_comb()
{
    static const EmptyComb comb;
    return comb;
}

// Never read; its initialiser forces the comb to be made at load time.
[[maybe_unused]] const kurvant_Comb* const empty_comb_at_load = empty_comb();

// A lock without a surface turns any index into INVALID_INDEX, while the borrowed surface handle
// is kept.
ElementRef reference(const ChainLock& _lock, uint32_t _index)
{
    return {Surface::borrow(_lock.original()), _lock.surface() ? _index : INVALID_INDEX};
}

} // namespace

kurvant_ChainGroup** default_chain_group()
{
    // Runs once, so that the exit handler is registered a single time and cannot release the group
    // twice.
    static std::once_flag once;
    std::call_once(once, [] {
        default_group_holder = kurvant_getDefaultChainGroup();
        std::atexit(&release_default_chain_group);
    });
    // Repeated on each call, outside the once block, so that whichever group is the default now
    // has the holder as its parent.
    kurvant_setChainGroupParent(kurvant_getDefaultChainGroup(), &default_group_holder);
    return &default_group_holder;
}

// Shared by all callers, who must not destroy it. comb_at_position compares against it to
// recognise an empty result.
const kurvant_Comb* empty_comb() { return the_empty_comb().handle; }

// A missing link still gives a reference with surface and kind filled in, so callers have to test
// the index.
TopologyRef link_edge_ref(const ChainLock& _lock, uint32_t _link)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    const bool ok = s && kurvant_Link_exists(s, _link);
    return {Surface::borrow(_lock.original()), ok ? kurvant_Link_edge(s, _link) : INVALID_INDEX, EDGE};
}

TopologyRef link_face_ref(const ChainLock& _lock, uint32_t _link)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    const bool ok = s && kurvant_Link_exists(s, _link);
    return {Surface::borrow(_lock.original()), ok ? kurvant_Link_face(s, _link) : INVALID_INDEX, FACE};
}

TopologyRef vertex_wedge_grip_ref(const ChainLock& _lock, uint32_t _vertex, int _wedge, int _s, int _t)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    const bool ok = s && kurvant_Vert_exists(s, _vertex);
    return {Surface::borrow(_lock.original()),
            ok ? kurvant_FnGrip_getGripI_VertI_wedge(s, _vertex, _wedge, _s, _t) : INVALID_INDEX, GRIP};
}

// Yields 0 for a missing surface or vertex, so a loop over the wedge's grips simply does not run.
int vertex_wedge_grip_count(const ChainLock& _lock, uint32_t _vertex, int _wedge)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    return s && kurvant_Vert_exists(s, _vertex) ? kurvant_FnGrip_getSDim(s, _vertex, _wedge) : 0;
}

bool element_exists(const ChainLock& _lock, uint32_t _index, uint32_t _kind)
{
    return kurvant_TSplineSurface_exists(_lock.surface(), _index, _kind);
}

IVertSpokes vertex_spokes(const ChainLock& _lock, uint32_t _vertex) { return IVertSpokes(_lock, _vertex); }

IVertEdges vertex_edge_range(const ChainLock& _lock, uint32_t _vertex) { return IVertEdges(_lock, _vertex); }

// Takes the first valid face around the vertex and rotates its positions until the first link
// starts at that vertex. Without such a face the result is empty.
IFacePos vertex_face_position(const ChainLock& _lock, uint32_t _vertex)
{
    const IVertFaces faces(_lock, _vertex);
    for (uint32_t f : faces)
        if (f != INVALID_INDEX) {
            IFacePos positions(_lock, f);
            positions.rotate_to(link_starts_at{_lock.surface(), _vertex});
            return positions;
        }
    return IFacePos();
}

IFacePos edge_face_position(const ChainLock& _lock, uint32_t _edge, uint32_t& _link)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s)
        return IFacePos();
    // Up to 16 links need no heap. When the first call returns false, count is taken as the size
    // required: with 20 links the vector gets 20 entries and the second call fills them.
    uint32_t local[16];
    uint32_t count = 0;
    std::vector<uint32_t> heap;
    const uint32_t* links = local;
    if (!kurvant_getEdgeLinks(s, _edge, local, 16, &count)) {
        heap.assign(count, INVALID_INDEX);
        kurvant_getEdgeLinks(s, _edge, heap.data(), count, &count);
        links = heap.data();
    }
    // The first link that has a face wins, and the positions are rotated so that this link comes
    // first. _link is written only then; on an empty result it keeps the caller's value.
    for (uint32_t i = 0; i < count; ++i)
        if (kurvant_Link_face(s, links[i]) != INVALID_INDEX) {
            _link = links[i];
            IFacePos positions(_lock, link_face_ref(_lock, _link).index);
            positions.rotate_to(link_is{_link});
            return positions;
        }
    return IFacePos();
}

// Expects positions already rotated so that the first entry is the edge in question, as
// edge_face_position leaves them. _x is measured from _vertex along that edge.
std::pair<double, double> position_in_face(const IFacePos& _positions, uint32_t _vertex, double _x)
{
    if (_positions.empty())
        return {0.0, 0.0};
    const kurvant_TSplineSurface* s = _positions.lock().surface();
    const FacePos& first = _positions[0];
    if (kurvant_Link_vert(s, first.link) == _vertex)
        return _positions.position_along(first, _x);
    // The vertex is the far end of the first link, so the distance is turned round: with an
    // interval of 2 and _x of 0.5, the position lies 1.5 from the link's start. A vertex at
    // neither end gives (0, 0), as empty positions do.
    if (kurvant_Link_vert(s, kurvant_Link_next(s, first.link)) == _vertex)
        return _positions.position_along(first, kurvant_Edge_interval(s, kurvant_Link_edge(s, first.link)) - _x);
    return {0.0, 0.0};
}

// Yields 0 without border edges (also for a vertex with no edges), 1 with border edges and exactly
// one inner edge, and 2 otherwise. Two border edges and one inner edge give 1; two border edges
// and none or two inner ones give 2.
int vertex_class(const Surface& _surface, uint32_t _vertex)
{
    const ChainLock lock(_surface);
    const IVertEdges edges = vertex_edge_range(lock, _vertex);
    int border = 0, inner = 0;
    for (uint32_t e : edges)
        (kurvant_Edge_isOnBorder(lock.surface(), e) ? border : inner) += 1;
    if (border == 0)
        return 0;
    return inner == 1 ? 1 : 2;
}

// The checks run from the lock to the chain to the element, and the first that fails decides the
// outcome. _comb is changed only when all three pass.
void comb_at_position(const ChainLock& _lock, Outcome& _outcome, SurfPos _position, Comb& _comb, int _mode)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s) {
        _outcome = Outcome(NO_CHAIN);
    } else if (_position.surface.handle() != _lock.original()) {
        _outcome = Outcome(WRONG_CHAIN);
    } else {
        const auto [element, kind] = surface_position_reference(_position);
        if (kind == INVALID_INDEX || !kurvant_TSplineSurface_exists(s, element, kind)) {
            _outcome = Outcome(MISSING_ELEMENT);
        } else {
            static_assert(sizeof(SurfPos) == sizeof(kurvant_SurfPos));
            kurvant_Comb* c =
                kurvant_CFnExtract_getSurfComb_SurfPos(s, reinterpret_cast<const kurvant_SurfPos*>(&_position), _mode);
            // The result is copied into the caller's comb, and the kernel's own one is then
            // destroyed here. An empty comb counts as FAILED even though the call returned.
            kurvant_Comb_operEqual(_comb.handle, c);
            kurvant_destroyComb(c);
            _outcome = Outcome(kurvant_Comb_operEqualEqual(_comb.handle, empty_comb()) ? FAILED : EDITED);
        }
    }
    // No branch returns early, so the position's surface is released for each of the outcomes
    // above.
    _position.surface.release();
}

// Makes the chain and, unless there is no surface or the caller opts out, runs the kernel's
// document preparation on it. When an Outcome is thrown, _out already holds the newly created
// chain.
void create_chain(kurvant_ChainGroup* _group, Surface& _out, kurvant_TSplineSurface* _surface, bool _skip_preparation)
{
    _out = Surface::adopt(kurvant_ChainGroup_createChain(_group, _surface));
    if (!_surface || _skip_preparation)
        return;
    const ChainLock read(_out);
    const Surface d = Surface::borrow(read.chain_data());
    if (!d.exists())
        throw Outcome(NO_CHAIN);
    // Declared after the read lock and so released before it.
    ChainLock write;
    write.reset(kurvant_acquireChainLock(d.handle(), 1));
    kurvant_TopologyManip* op = kurvant_ChainLock_getOp(write.handle(), 0);
    if (!op)
        throw Outcome(NO_OPERATION);
    kurvant_FnRepair_prepareForDocument(op);
    // The edit is finalized before the chain data is fetched, so _out refers to the state after
    // the preparation.
    kurvant_TopologyManip_finalize(op);
    _out = Surface::borrow(write.chain_data());
}

void add_face_origin(std::map<uint32_t, FaceOrigin>& _origins, uint32_t _face, const FaceOrigin& _origin)
{
    // emplace keeps an existing entry, so the first origin recorded for a face stands and later
    // ones are ignored.
    _origins.emplace(_face, _origin);
}

void collect_subdivision_iso_segments(Outcome& _outcome, TopologyRefSet _faces, int _level,
                                      ContainerHolder& _container)
{
    // Marks what the container held on entry. With 5 records before and 8 added when a later face
    // fails, the resize in the handler brings it back to 5.
    const size_t before = _container.size();
    try {
        // Stays NO_RESULT for an empty face set; otherwise it ends as the outcome of the last
        // face.
        Outcome overall(NO_RESULT);
        std::vector<uint32_t> order(_faces.count);
        std::iota(order.begin(), order.end(), 0u);
        size_t p = 0;
        while (p < order.size()) {
            const size_t end = next_chain_run(_faces.data, order, p);
            const ChainLock lock(_faces.data[p].surface);
            const kurvant_TSplineSurface* s = lock.surface();
            if (!s)
                throw Outcome(NO_CHAIN);
            // The whole run is checked before the kernel adds records for any of its faces.
            for (size_t q = p; q < end; ++q) {
                if (_faces.data[q].kind != FACE)
                    throw Outcome(WRONG_KIND);
                if (!kurvant_Face_exists(s, _faces.data[q].index))
                    throw Outcome(MISSING_ELEMENT);
            }
            for (size_t q = p; q < end; ++q) {
                const size_t first = _container.size();
                overall = Outcome(kurvant_FnTopology_getSubdivIsoSegs(s, _faces.data[q].index, _level, _container.get()));
                if (!overall.is_success())
                    throw overall;
                // Records the kernel leaves without a chain belong to the face's surface.
                if (_container.pair.callbacks == container_table<IsoSegment>()) {
                    // The table pointer proves the element type, which makes this cast valid. The
                    // data pointer is fetched after the kernel call, because growth may have moved
                    // the storage.
                    auto* records = static_cast<IsoSegment*>(_container.data());
                    // Starts at this face's first new record, so records of earlier faces and of
                    // the caller are not touched.
                    for (size_t i = first; records && i < _container.size(); ++i)
                        if (records[i].surface.is_null())
                            records[i].surface = _faces.data[q].surface;
                }
            }
            p = end;
        }
        _outcome = overall;
    } catch (const Outcome& _caught) {
        kurvant_Container_resize(_container.pair.callbacks, _container.pair.object, before);
        _outcome = _caught;
    }
    // An active container is destroyed after success and after a caught Outcome alike, so the
    // caller must not use it afterwards.
    if (_container.active)
        kurvant_Container_destroy(_container.pair.callbacks, _container.pair.object);
}

void compress_indices(Outcome& _outcome, Surface& _surface, ReferenceTracker _tracker)
{
    SingleSurfaceEdit edit;
    // The kernel reports only true or false; the lambda turns that into raw result 1 with EDITED
    // or 0 with FAILED, and single_surface_edit, which takes over the tracker, does the rest.
    edit.call = [](EditLock& _e, int& _raw) -> uint8_t {
        const bool done = kurvant_FnRemap_compressIndices(_e.op);
        _raw = done ? 1 : 0;
        return done ? EDITED : FAILED;
    };
    _outcome = single_surface_edit(_surface, std::move(_tracker), edit);
}

std::pair<uint32_t, uint32_t> surface_position_reference(const SurfPos& _position)
{
    // position_kind_index gives the kind first, whereas this function returns the index first. The
    // two have the same type, so a mix-up would compile.
    const auto [kind, index] = position_kind_index(_position.u, _position.v, _position.element);
    return {index, kind};
}

bool vertex_grip_is_compound(const ChainLock& _lock, uint32_t _vertex)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    // False also covers a missing surface or vertex, not only a grip that is not compound.
    return s && kurvant_Vert_exists(s, _vertex) && kurvant_FnGrip_isCompound(s, _vertex);
}

bool edge_is_on_border(const ChainLock& _lock, uint32_t _edge)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    return s && kurvant_Edge_exists(s, _edge) && kurvant_Edge_isOnBorder(s, _edge);
}

ElementRef spoke_link_reference(const IVertSpokes& _spokes, size_t _position)
{
    // The range test comes before the element access. A spoke with a nonzero flag is answered like
    // a missing one: surface kept, index invalid.
    if (_spokes.empty() || _position >= _spokes.size() || _spokes[_position].flag != 0)
        return {Surface::borrow(_spokes.lock().original()), INVALID_INDEX};
    return reference(_spokes.lock(), _spokes[_position].link);
}

ElementRef opposite_link_reference(const ChainLock& _lock, uint32_t _link)
{
    return reference(_lock, kurvant_Link_opp(_lock.surface(), _link));
}

ElementRef central_grip_reference(const ChainLock& _lock, uint32_t _vertex)
{
    return reference(_lock, kurvant_FnGrip_getCentralGripI(_lock.surface(), _vertex));
}

ElementRef link_vertex_reference(const ChainLock& _lock, uint32_t _link)
{
    // Unlike spoke_link_reference, a missing link gives a default reference that does not carry
    // the lock's surface.
    if (!kurvant_Link_exists(_lock.surface(), _link))
        return {};
    return reference(_lock, kurvant_Link_vert(_lock.surface(), _link));
}

std::vector<int32_t> history_new_faces(UpdateHistory& _history, Surface& _surface)
{
    const kurvant_FnHistory* h = kurvant_UpdateHistory_history(_history.handle, _surface.handle());
    if (!h)
        return {};
    std::vector<int32_t> faces(16, -1);
    uint32_t count = 0;
    // Tries 16 entries first and repeats with the reported count if the call returns false.
    if (!kurvant_FnHistory_getNewFaces(h, faces.data(), 16, &count)) {
        faces.assign(count, -1);
        kurvant_FnHistory_getNewFaces(h, faces.data(), count, &count);
    }
    // Cuts the unused filler: 3 new faces leave 3 entries of the 16. The minimum keeps the resize
    // from ever lengthening the list.
    faces.resize(std::min<size_t>(count, faces.size()));
    return faces;
}

} // namespace kurvant
