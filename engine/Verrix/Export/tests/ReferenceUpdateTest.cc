// The updaters of tracked lists after kernel edits.
#include "KernelFixtures.hh"

#include "Verrix/Export/ReferenceUpdate.hh"

namespace {

using namespace kurvant;
using kurvant_test::KernelTest;
using kurvant_test::delete_faces;
using kurvant_test::indices;

// Checks how lists of element references, typed references, iso segments and surface positions are
// rewritten when their surface is edited. A test fills the lists on one version and hands them to
// a ReferenceTracker; single_surface_edit or compress_indices then changes the surface and
// rewrites the lists in place. Deletion leaves gaps in the numbering and compression closes them,
// so several tests run the two in that order, with a new tracker for each step. Two tests also
// call the updaters directly with hand-made replacement records.
class ReferenceUpdateTest : public KernelTest {};

// Makes an edit that deletes nothing itself but gives the operation a prepared index map and
// returns 1, so the updaters run on exactly that map. The vector is moved into the lambda, which
// keeps it alive until the edit runs.
SingleSurfaceEdit set_map(std::vector<int32_t> _map)
{
    SingleSurfaceEdit e;
    e.call = [map = std::move(_map)](EditLock& _e, int&) -> uint8_t {
        kurvant_test_setTopoMap(_e.op, map.data(), static_cast<uint32_t>(map.size()));
        return 1;
    };
    return e;
}

// The spoke defaults to -1, the same value a position gets when its spoke is reset after
// renumbering.
SurfPos position(const Surface& _s, double _u, double _v, uint32_t _element, int32_t _spoke = -1)
{
    SurfPos p;
    p.u = _u;
    p.v = _v;
    p.element = _element;
    p.spoke = _spoke;
    p.surface = _s;
    return p;
}

TEST_F(ReferenceUpdateTest, DeletionThenCompressionRenumbersKeepsOrderAndDropsTheDeleted)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(4, 1));
    // Deliberately unsorted, so that an updater which sorted the list or rebuilt it in index order
    // would be noticed.
    std::vector<ElementRef> faces = {{s, 3}, {s, 1}, {s, 0}, {s, 2}};
    std::vector<TopologyRef> typed = {TopologyRef(s, 3, FACE), TopologyRef(s, 4, VERTEX), TopologyRef(s, 1, FACE)};
    EXPECT_EQ(single_surface_edit(s,
                                  ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces),
                                                    TrackedReference::of(typed)}),
                                  delete_faces({1}))
                  .code,
              1);
    // The entry for face 1 is dropped and the others close up in the list, still with their old
    // numbers.
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{3, 0, 2}));
    ASSERT_EQ(typed.size(), 2u);
    Outcome o;
    compress_indices(o,
                     s,
                     ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces),
                                       TrackedReference::of(typed)}));
    EXPECT_EQ(o.code, 1);
    // With face 1 gone, 0 stays 0, 2 becomes 1 and 3 becomes 2, so the list 3, 0, 2 turns into 2,
    // 0, 1.
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{2, 0, 1}));
    for (const ElementRef& f : faces)
        EXPECT_EQ(f.surface, s);
    EXPECT_EQ(typed[0].index, 2u);
    EXPECT_EQ(typed[0].surface, s);
    const ChainLock lock(s);
    // The end lies one past the highest face index, so 3 means that faces 0 to 2 are numbered
    // without a gap.
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), FACE), 3u);
    // Nothing left to compress: 3, the surface mapped onto itself.
    const Surface before = s;
    compress_indices(o, s, ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces)}));
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(s, before);
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{2, 0, 1}));
}

TEST_F(ReferenceUpdateTest, RealMeshFaceAndVertexListsFollowDeletionAndCompression)
{
    for (const char* name : {"torus_quad", "cross_quad"}) {
        const kurvant_test::QuadMesh m = kurvant_test::split_quads(kurvant_test::read_off(name), 8);
        Surface s = kurvant_test::make_surface(m);
        std::vector<ElementRef> faces = kurvant_test::all_elements(s, FACE);
        std::vector<ElementRef> vertices = kurvant_test::all_elements(s, VERTEX);
        std::vector<uint32_t> deleted;
        // Removes faces 3, 8, 13 and so on, which spreads gaps over the whole index range.
        for (uint32_t f = 3; f < m.faces.size(); f += 5)
            deleted.push_back(f);
        // Each edit gets a tracker of its own, while both trackers refer to the same two lists, so
        // the second edit starts from what the first one left.
        auto track = [&] {
            return ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces),
                                     TrackedReference::of(vertices, TrackedReference::vertices)});
        };
        ASSERT_EQ(single_surface_edit(s, track(), delete_faces(deleted)).code, 1) << name;
        ASSERT_EQ(faces.size(), m.faces.size() - deleted.size()) << name;
        const std::vector<uint32_t> kept = indices(faces);
        // Taken after the deletion, which may already have dropped vertices; compression must only
        // renumber those that are left.
        const size_t live_vertices = vertices.size();
        Outcome o;
        compress_indices(o, s, track());
        ASSERT_EQ(o.code, 1) << name;
        const ChainLock lock(s);
        // Renumbered without gaps, in their old order, all on the new version and valid there.
        for (size_t i = 0; i < faces.size(); ++i) {
            // The list is in ascending order, so without gaps each index equals its place: 0, 1,
            // 2, 4 becomes 0, 1, 2, 3.
            ASSERT_EQ(faces[i].index, i) << name;
            ASSERT_EQ(faces[i].surface, s) << name;
            ASSERT_TRUE(kurvant_Face_exists(lock.surface(), faces[i].index)) << name;
        }
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << name;
        EXPECT_EQ(vertices.size(), live_vertices) << name;
        for (const ElementRef& v : vertices)
            ASSERT_TRUE(kurvant_Vert_exists(lock.surface(), v.index)) << name;
        EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), FACE), faces.size()) << name;
    }
}

TEST_F(ReferenceUpdateTest, FirstListedIndexWinsAndUnlistedIndicesStay)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(4, 1));
    std::vector<ElementRef> faces = {{s, 0}, {s, 3}};
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces)}),
                                  set_map({1, 0, 2, 0, 1, -1}))
                  .code,
              1);
    // Face 0 becomes 2, the first of its listed targets, and keeps its place in the list. Face 3
    // does not occur in the map and stays 3, so a missing entry does not count as a deletion.
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{2, 3}));
}

TEST_F(ReferenceUpdateTest, OtherAndDeadChainsAreLeftAsTheyWere)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const Surface other = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const Surface dead = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    kurvant_test_killChain(dead.handle());
    // A list that mixes chains passes validation here because it also holds a face of s. The
    // foreign entries stand around that face to show that they keep their places too.
    std::vector<ElementRef> faces = {{other, 1}, {s, 0}, {dead, 1}, {other, 0}};
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker({TrackedReference::of(faces, TrackedReference::faces)}),
                                  delete_faces({1}))
                  .code,
              1);
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(faces[0].surface, other);
    EXPECT_EQ(faces[1].surface, s);
    EXPECT_EQ(faces[2].surface, dead);
    EXPECT_EQ(faces[3].surface, other);
    // Index 1 of the other chains survives although face 1 of s was deleted, because the map is
    // applied only to references on the edited chain.
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST_F(ReferenceUpdateTest, IsoSegmentsOfUnmentionedChainsAreDroppedAndOthersRebound)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const Surface other = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    std::vector<IsoSegment> segs(3);
    segs[0].surface = s;
    segs[0].on_face = 1;
    segs[0].index = 1;
    segs[1].surface = other;
    segs[2].surface = s;
    segs[2].index = 0;
    Outcome o;
    // There is nothing to compress, so s is mapped onto itself. Even that rewrites the list:
    // segments survive only if their chain appears in the replacements, unlike element references,
    // which are left alone on other chains.
    compress_indices(o, s, ReferenceTracker({TrackedReference::of(segs)}));
    EXPECT_EQ(o.code, 3);
    ASSERT_EQ(segs.size(), 2u); // the record of the unmentioned chain is gone
    EXPECT_EQ(segs[0].surface, s);
    // The third segment has moved up into the place of the dropped one.
    EXPECT_EQ(segs[1].index, 0u);
}

TEST_F(ReferenceUpdateTest, SurfacePositionsKeepTheirParametersOnTheirNewElements)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(3, 1));
    // Used to look up the edge index before the edit. It is not tracked, so a second lock is
    // needed to read the new version.
    const ChainLock lock(s);
    // Face 2, an edge of face 2 (its origin link's edge) and a vertex of face 2 (its top right corner).
    const uint32_t link = kurvant_Face_originLink(lock.surface(), 2);
    const uint32_t edge = kurvant_Link_edge(lock.surface(), link);
    // The parameters decide what the element index means: both given for a face, only u for an
    // edge, neither for a vertex. The spoke is 5 throughout, so that a reset to -1 can be told
    // from a value that was kept.
    std::vector<SurfPos> positions = {position(s, 0.25, 0.75, 2, 5), position(s, 0.5, NOT_APPLICABLE, edge, 5),
                                      position(s, NOT_APPLICABLE, NOT_APPLICABLE, 7, 5),
                                      position(s, 0.1, 0.1, 0, 5), position(s, 0.5, 0.5, 1, 5)};
    // The same positions tracked as oriented, so that the two ways of handling the spoke can be
    // compared after identical edits.
    std::vector<SurfPos> oriented = positions;
    auto track = [&] {
        return ReferenceTracker({TrackedReference::of(positions),
                                 TrackedReference::of(oriented, TrackedReference::oriented_positions)});
    };
    EXPECT_EQ(single_surface_edit(s, track(), delete_faces({1})).code, 1);
    ASSERT_EQ(positions.size(), 4u); // the position in the deleted face is gone
    ASSERT_EQ(oriented.size(), 4u);
    Outcome o;
    compress_indices(o, s, track());
    ASSERT_EQ(o.code, 1);
    ASSERT_EQ(positions.size(), 4u);
    const ChainLock after(s);
    EXPECT_EQ(positions[0].element, 1u); // face 2 became face 1
    EXPECT_EQ(positions[0].u, 0.25);
    EXPECT_EQ(positions[0].v, 0.75);
    // A plain position whose element got a new number loses its spoke, so 5 becomes -1 here, while
    // the parameters are carried over unchanged.
    EXPECT_EQ(positions[0].spoke, -1);
    EXPECT_EQ(positions[1].u, 0.5);
    EXPECT_EQ(positions[1].v, NOT_APPLICABLE);
    EXPECT_TRUE(kurvant_Edge_exists(after.surface(), positions[1].element));
    EXPECT_EQ(positions[2].u, NOT_APPLICABLE);
    EXPECT_EQ(positions[2].v, NOT_APPLICABLE);
    EXPECT_EQ(positions[3].element, 0u); // face 0 keeps its index and its spoke
    EXPECT_EQ(positions[3].spoke, 5);
    for (const SurfPos& p : positions)
        EXPECT_EQ(p.surface, s);
    // Oriented positions carry their spoke over to the new element.
    ASSERT_EQ(oriented.size(), 4u);
    EXPECT_EQ(oriented[0].element, 1u);
    EXPECT_EQ(oriented[0].spoke, 5);
    EXPECT_EQ(oriented[0].surface, s);
}

TEST_F(ReferenceUpdateTest, FailedPoolUpdateDropsTheGroupAndEmptyListsStayEmpty)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    std::vector<SurfPos> positions = {position(s, 0.5, 0.5, 0)};
    kurvant_test_failPoolUpdates(true);
    // The edit itself still succeeds with 1. Face 0 was not deleted, yet its position is dropped,
    // because without the pool update there is no new place to give it.
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker({TrackedReference::of(positions)}), delete_faces({1})).code, 1);
    kurvant_test_failPoolUpdates(false);
    EXPECT_TRUE(positions.empty());
    // An empty list is refused by validation and left alone by the updater.
    std::vector<SurfPos> empty;
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker({TrackedReference::of(empty)}), delete_faces({0})).code, 30);
    const Replacements r = {{s, s, -1}};
    // Calls the updater directly, since validation would turn the empty list away before it got
    // there.
    update_surface_positions(r, hold_container(empty));
    EXPECT_TRUE(empty.empty());
}

TEST_F(ReferenceUpdateTest, AppendedPartShiftsIndicesWithoutPoolUpdate)
{
    const Surface from = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    const Surface to = Surface::adopt(kurvant_ChainGroup_getInstance(from.handle()));
    // These offsets move face indices up by 2 and vertex indices up by 1.
    const uint32_t offsets[] = {0, 2, 0, 1, 1};
    kurvant_test_setAppendOffsets(to.handle(), offsets, 5);
    // The last member is 0 instead of the -1 used for ordinary replacements, which makes the
    // updaters shift indices by the offsets set on the new version.
    const Replacements r = {{from, to, 0}};
    std::vector<ElementRef> faces = {{from, 1}, {from, 3}};
    // Face 1 becomes 1 + 2 = 3, the last of the four faces. Face 3 would become 5, so its entry is
    // emptied but stays in the array, which the updater gets as a pointer and a count and cannot
    // shorten.
    update_face_references(r, faces.data(), faces.size());
    EXPECT_EQ(faces[0].index, 3u);
    EXPECT_EQ(faces[0].surface, to);
    EXPECT_TRUE(faces[1].is_empty()); // face 5 does not exist
    std::vector<SurfPos> positions = {position(from, NOT_APPLICABLE, NOT_APPLICABLE, 2)};
    // A failing pool update would drop the position, so its survival shows that this path does not
    // use the pool. Vertex 2 becomes 2 + 1 = 3.
    kurvant_test_failPoolUpdates(true);
    update_surface_positions(r, hold_container(positions));
    kurvant_test_failPoolUpdates(false);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].element, 3u);
    EXPECT_EQ(positions[0].surface, to);
}

TEST_F(ReferenceUpdateTest, MergeStepOutcome)
{
    struct Case
    {
        uint8_t group, step, out;
    };
    // The group's code so far is merged with that of the next step. A change followed by a step
    // without one stays 1, so the change is not forgotten, but 16 replaces an earlier 1. The
    // result can also be neither input, as 21 and 14 give 16. The codes are cast to int for the
    // message because uint8_t would print as a character.
    for (const Case& c : {Case{24, 16, 16}, Case{1, 24, 1}, Case{3, 3, 3}, Case{1, 3, 1}, Case{1, 16, 16},
                          Case{21, 14, 16}})
        EXPECT_EQ(merge_step_outcome(c.group, c.step), c.out) << int(c.group) << "+" << int(c.step);
}

} // namespace
