// The kernel edit protocol: tracker, validation, change check, edit locks, mutex; reference updates.
#include "KernelFixtures.hh"

#include "Verrix/Export/ReferenceUpdate.hh"

#include <thread>

namespace {

using namespace kurvant;
using kurvant_test::KernelTest;
using kurvant_test::delete_faces;
using kurvant_test::indices;
using kurvant_test::mutex_free_for_another_thread;

// Runs small kernel edits under a ReferenceTracker and checks the outcome code, the edited surface
// and what became of the references handed to the tracker. Many cases go through
// single_surface_edit, which validates the tracked references, runs the edit's call and, if
// something changed, moves the surface and the references to the new version. Others call
// validation, refresh, EditLock or the chain update directly. A tracker holds a shared mutex until
// it is finished or destroyed, so several tests end by asking another thread whether it is free.
class ReferenceTrackerTest : public KernelTest {};

TEST_F(ReferenceTrackerTest, ChainReferencesFollowReplacementsInOrder)
{
    const Surface a = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface b = Surface::adopt(kurvant_ChainGroup_getInstance(a.handle()));
    const Surface c = Surface::adopt(kurvant_ChainGroup_getInstance(b.handle()));
    const Surface other = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    // Records are applied in list order, each to the result of the one before: a matches the first
    // and becomes b, then b matches the second and becomes c.
    const std::vector<SurfaceReplacement> r = {{a, b, -1}, {b, c, -1}, {other, other, -1}};
    struct Case
    {
        Surface in, out;
    };
    // A reference already at the last version, one mapped onto itself and a null one must come out
    // as they went in.
    for (const Case& k : {Case{a, c}, Case{b, c}, Case{c, c}, Case{other, other}, Case{Surface(), Surface()}}) {
        Surface x = k.in;
        update_chain_reference(x, r);
        EXPECT_EQ(x, k.out);
    }
    Surface dead = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    // The record is built while the chain is alive and does match the reference; killing the chain
    // afterwards is what keeps the reference from moving to a.
    const std::vector<SurfaceReplacement> from_dead = {{dead, a, -1}};
    kurvant_test_killChain(dead.handle());
    Surface x = dead;
    update_chain_reference(x, from_dead);
    EXPECT_EQ(x, dead);
}

TEST_F(ReferenceTrackerTest, EditWithoutChangeReturns3AndRecordsTheSurfaceOntoItself)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    const Surface before = s;
    UpdateHistory history(kurvant_createUpdateHistory());
    int raw = 0;
    const Outcome o = single_surface_edit(s, ReferenceTracker(history), delete_faces({}), &raw);
    EXPECT_EQ(o.code, 3);
    EXPECT_TRUE(o.chain.is_null());
    EXPECT_EQ(o.ext_handle(), nullptr);
    EXPECT_EQ(s, before);
    EXPECT_EQ(raw, 0);
    // The history took {pre, pre}: the surface's own history is there (and empty).
    EXPECT_NE(kurvant_UpdateHistory_history(history.handle, s.handle()), nullptr);
    EXPECT_TRUE(history_new_faces(history, s).empty());
}

TEST_F(ReferenceTrackerTest, ChangingEditMovesTrackedSurfacesAndLocksWhileOldReadersKeepTheirVersion)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(3, 1));
    const Surface old = s;
    // Not handed to the tracker, so this lock stays on the version before the edit, where face 1
    // still exists after the deletion.
    const ChainLock reader(old);
    ChainLock tracked_lock(s);
    Surface tracked_copy = s;
    std::vector<ElementRef> faces = kurvant_test::all_elements(s, FACE);
    int raw = 0;
    const Outcome o = single_surface_edit(
        s,
        ReferenceTracker({TrackedReference::of(tracked_lock), TrackedReference::of(tracked_copy),
                          TrackedReference::of(faces, TrackedReference::faces)}),
        delete_faces({1}), &raw);
    EXPECT_EQ(o.code, 1);
    // The outcome hands back the version before the edit, while the new one is in s.
    EXPECT_EQ(o.chain, old);
    EXPECT_EQ(raw, 1);
    EXPECT_NE(s, old);
    EXPECT_EQ(tracked_copy, s);
    ASSERT_TRUE(tracked_lock);
    EXPECT_EQ(tracked_lock.chain_data(), s.handle());
    EXPECT_FALSE(kurvant_Face_exists(tracked_lock.surface(), 1));
    EXPECT_TRUE(kurvant_Face_exists(reader.surface(), 1));
    // The deleted face's entry leaves the list but the others keep their numbers, so 0, 1, 2
    // becomes 0, 2 with a gap.
    EXPECT_EQ(indices(faces), (std::vector<uint32_t>{0, 2}));
    for (const ElementRef& f : faces)
        EXPECT_EQ(f.surface, s);
}

TEST_F(ReferenceTrackerTest, RefusedValidationEditsNothingAndClearsHistories)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    Surface other = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const Surface s_before = s, other_before = other;
    std::vector<ElementRef> empty_faces;
    std::vector<ElementRef> foreign_faces = kurvant_test::all_elements(other, FACE);
    struct Case
    {
        const char* name;
        // A function, so that the offending reference is built only when its case runs.
        std::function<TrackedReference()> extra;
    };
    const Case cases[] = {
        {"surface of another chain", [&] { return TrackedReference::of(other); }},
        {"empty face list", [&] { return TrackedReference::of(empty_faces, TrackedReference::faces); }},
        {"faces of another chain", [&] { return TrackedReference::of(foreign_faces, TrackedReference::faces); }},
    };
    for (const Case& c : cases) {
        UpdateHistory history(kurvant_createUpdateHistory());
        {
            // Give the history something to forget.
            std::vector<SurfaceReplacement> r = {{s, s, -1}};
            const ContainerHolder h = hold_container(r);
            kurvant_UpdateHistory_setUpdates(history.handle, h.get());
        }
        // Without this check the null expected after the edit would prove nothing, since the
        // history might never have held an entry for s.
        ASSERT_NE(kurvant_UpdateHistory_history(history.handle, s.handle()), nullptr);
        int calls = 0;
        // The history comes first and is acceptable by itself; one bad reference after it is
        // enough to refuse the whole edit and clear the history too.
        const Outcome o = single_surface_edit(
            s, ReferenceTracker({TrackedReference::of(history), c.extra()}), delete_faces({0}, &calls));
        EXPECT_EQ(o.code, 30) << c.name;
        // Refusal comes before the edit's call is run, so there is no change to undo.
        EXPECT_EQ(calls, 0) << c.name;
        EXPECT_EQ(s, s_before) << c.name;
        EXPECT_EQ(other, other_before) << c.name;
        EXPECT_EQ(kurvant_UpdateHistory_history(history.handle, s.handle()), nullptr) << c.name;
        EXPECT_TRUE(mutex_free_for_another_thread()) << c.name;
    }
}

TEST_F(ReferenceTrackerTest, EmptyTrackedSurfaceIsAcceptedOnlyForAnEmptyEditedSurface)
{
    Surface empty;
    const Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const TrackedReference r = TrackedReference::of(empty);
    EXPECT_NO_THROW(ReferenceTracker::validate_reference(&empty_surface(), 1, r));
    // Validation reports refusal by throwing an Outcome. FAIL() returns from the test, so reaching
    // it means that nothing was thrown.
    try {
        ReferenceTracker::validate_reference(&s, 1, r);
        FAIL() << "accepted";
    } catch (const Outcome& _o) {
        EXPECT_EQ(_o.code, 30);
    }
    Surface same = s;
    EXPECT_NO_THROW(ReferenceTracker::validate_reference(&s, 1, TrackedReference::of(same)));
}

TEST_F(ReferenceTrackerTest, TrackerWithNothingTrackedRefreshesWith41)
{
    // refresh throws its Outcome instead of returning a code, so a caller outside
    // single_surface_edit has to catch it.
    ReferenceTracker t;
    try {
        t.refresh();
        FAIL() << "no exception";
    } catch (const Outcome& _o) {
        EXPECT_EQ(_o.code, 41);
    }
}

TEST_F(ReferenceTrackerTest, NoOperationReturns28AndLeavesTrackedLocksEmpty)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface before = s;
    ChainLock lock(s);
    kurvant_test_refuseOps(true);
    const Outcome o = single_surface_edit(s, ReferenceTracker({TrackedReference::of(lock)}), delete_faces({0}));
    kurvant_test_refuseOps(false);
    EXPECT_EQ(o.code, 28);
    // Although s is unchanged, the tracked lock does not come back on the old version; after code
    // 28 a caller needs a new lock before reading through it.
    EXPECT_FALSE(lock);
    EXPECT_EQ(s, before);
}

TEST_F(ReferenceTrackerTest, MissingSurfaceReturns21)
{
    Surface s;
    // A null surface is answered with an outcome code, not with an exception.
    const Outcome o = single_surface_edit(s, ReferenceTracker(), delete_faces({0}));
    EXPECT_EQ(o.code, 21);
}

TEST_F(ReferenceTrackerTest, TrackersNestOnOneThreadAndSerialiseThreads)
{
    {
        ReferenceTracker outer;
        ReferenceTracker inner; // the same thread does not block
        // Another thread has to ask, because this one already holds the mutex and would simply get
        // it again.
        EXPECT_FALSE(mutex_free_for_another_thread());
        // Finishing the inner tracker gives up only its own hold; the outer one still keeps other
        // threads out until the block ends.
        inner.finish();
        EXPECT_FALSE(mutex_free_for_another_thread());
    }
    EXPECT_TRUE(mutex_free_for_another_thread());
    // Two edits in a row lock and unlock once each.
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    // If either edit left one lock too many behind, the mutex would still be held at the last
    // check.
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker(), delete_faces({})).code, 3);
    EXPECT_EQ(single_surface_edit(s, ReferenceTracker(), delete_faces({})).code, 3);
    EXPECT_TRUE(mutex_free_for_another_thread());
}

TEST_F(ReferenceTrackerTest, SecondBeginOnAnEditedChainEditsTheSameVersion)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    Surface tracked = s;
    kurvant_test_Counts a{}, b{};
    {
        // Declared outside both blocks because each EditLock points to it and its replacements
        // must last from the first edit to the second.
        ReferenceTracker tracker({TrackedReference::of(tracked)});
        Surface first, second;
        {
            EditLock e{ChainLock(s), nullptr, &tracker};
            e.begin(first, 0);
            ASSERT_NE(e.op, nullptr);
            const uint32_t face = 0;
            ASSERT_TRUE(kurvant_test_deleteFaces(e.op, &face, 1));
            // Added by hand, since the EditLock is driven directly here; the second begin needs
            // this record to move tracked from s to first.
            tracker.replacements.push_back({s, first, -1});
        }
        // Counted after the first edit, so an equal count after the second begin shows that no
        // further version was made.
        kurvant_test_counts(&a);
        {
            EditLock e{ChainLock(first), nullptr, &tracker};
            e.begin(second, 0);
            EXPECT_EQ(second, first); // no new instance
            EXPECT_EQ(tracked, first); // references brought to it before the next change
            kurvant_test_counts(&b);
            EXPECT_EQ(b.versions, a.versions);
        }
    }
    EXPECT_NE(tracked, s);
}

TEST_F(ReferenceTrackerTest, AnotherExceptionStillFinishesTheTracker)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    SingleSurfaceEdit e;
    // An exception that is not an Outcome must reach the caller with its type intact, and the
    // mutex must still be released on the way, or edits on other threads would block.
    e.call = [](EditLock&, int&) -> uint8_t { throw std::runtime_error("kernel call failed"); };
    EXPECT_THROW(single_surface_edit(s, ReferenceTracker(), e), std::runtime_error);
    EXPECT_TRUE(mutex_free_for_another_thread());
}

} // namespace
