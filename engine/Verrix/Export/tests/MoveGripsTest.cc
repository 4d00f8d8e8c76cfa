// The grip-move edit.
#include "KernelFixtures.hh"

#include "Verrix/Export/MoveGrips.hh"

#include <atomic>
#include <thread>

namespace {

using namespace kurvant;
using kurvant_test::KernelTest;

// Runs move_grips on small grids and on meshes read from files, and checks the outcome code
// together with what became of the references handed to the ReferenceTracker. An edit gives a
// surface a new version: a tracked Surface is switched to it, while an untracked copy taken
// beforehand still stands for the old one, so comparing the two tells whether an edit took place.
// Grip coordinates are read through a ChainLock, which stays on the version it was made from
// unless it is tracked as well. Outcomes that change nothing must leave tracked references equal
// to their earlier copies.
class MoveGripsTest : public KernelTest {};

// Scales the three coordinates and passes the fourth component through, so (1, 1, 0, 1) at scale 2
// becomes (2, 2, 0, 1). At the default scale the result is exactly the stored grip, which the
// no-change test depends on.
HomogeneousPoint at(const ChainLock& _lock, uint32_t _grip, double _scale = 1.0)
{
    const auto g = grip_point(_lock, _grip);
    return {g[0] * _scale, g[1] * _scale, g[2] * _scale, g[3]};
}

TEST_F(MoveGripsTest, NoReferencesYield24AndEditNothing)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface before = s;
    kurvant_test_Counts a{}, b{};
    // Counted after the surface is built, so that its own version does not enter the difference.
    kurvant_test_counts(&a);
    Outcome o;
    TopologyRefList none;
    move_grips(o, none.view(), {}, ReferenceTracker(s));
    kurvant_test_counts(&b);
    EXPECT_EQ(o.code, 24);
    EXPECT_EQ(s, before);
    EXPECT_EQ(a.versions, b.versions);
}

TEST_F(MoveGripsTest, GripsOfOneSurfaceMoveInOneEditEvenOutOfOrder)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const Surface old = s;
    // Made on the old version and left out of the tracker, so it must still read the old grip 4
    // after the edit.
    const ChainLock reader(old);
    UpdateHistory history(kurvant_createUpdateHistory());
    TopologyRefList refs;
    // Position i belongs to reference i, not to the i-th lowest grip: grip 4 takes (9, 9, 9, 1)
    // and grip 1 takes (2, 4, 6, 2).
    refs.items = {TopologyRef(s, 4, GRIP), TopologyRef(s, 1, GRIP)};
    const std::vector<HomogeneousPoint> to = {{9, 9, 9, 1}, {2, 4, 6, 2}};
    Outcome o;
    move_grips(o, refs.view(), to, ReferenceTracker({TrackedReference::of(s), TrackedReference::of(history)}));
    EXPECT_EQ(o.code, 1);
    // On success the outcome carries the version that was replaced, not the new one.
    EXPECT_EQ(o.chain, old);
    EXPECT_NE(s, old);
    const ChainLock lock(s);
    EXPECT_EQ(grip_point(lock, 4), (std::array<double, 4>{9, 9, 9, 1}));
    EXPECT_EQ(grip_point(lock, 1), (std::array<double, 4>{2, 4, 6, 2}));
    // grid(2, 1) has three points per row, so index 4 is the middle point of the second row, at
    // (1, 1, 0).
    EXPECT_EQ(grip_point(reader, 4), (std::array<double, 4>{1, 1, 0, 1}));
    // One replacement pair {old, new}: the history of the new version comes from the old.
    EXPECT_NE(kurvant_UpdateHistory_history(history.handle, s.handle()), nullptr);
}

TEST_F(MoveGripsTest, MoveToTheSamePlaceYields3AndKeepsTheSurface)
{
    Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface before = s;
    const ChainLock lock(s);
    TopologyRefList refs = all_grip_references(lock);
    std::vector<HomogeneousPoint> same;
    for (const TopologyRef& r : refs.items)
        same.push_back(at(lock, r.index));
    Outcome o;
    move_grips(o, refs.view(), same, ReferenceTracker(s));
    EXPECT_EQ(o.code, 3);
    // With no version replaced there is no old chain to hand back.
    EXPECT_TRUE(o.chain.is_null());
    EXPECT_EQ(s, before);
}

TEST_F(MoveGripsTest, FailuresLeaveEveryTrackedReferenceOnItsVersion)
{
    Surface a = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    Surface b = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface a0 = a, b0 = b;
    struct Case
    {
        const char* name;
        std::vector<TopologyRef> refs;
        size_t positions;
        bool refuse_ops;
        uint8_t code;
    };
    // The references are built once, before the loop, and stay usable because each case must leave
    // a and b on their first versions. In the second and third cases a valid grip comes first, so
    // a partial edit would show up as a changed a.
    const Case cases[] = {
        {"count mismatch", {TopologyRef(a, 0, GRIP)}, 2, false, 27},
        {"grip of a, then a missing grip of b", {TopologyRef(a, 0, GRIP), TopologyRef(b, 9, GRIP)}, 2, false, 14},
        {"not a grip", {TopologyRef(a, 0, GRIP), TopologyRef(a, 0, VERTEX)}, 2, false, 26},
        {"no operation", {TopologyRef(a, 0, GRIP)}, 1, true, 28},
    };
    for (const Case& c : cases) {
        TopologyRefList refs;
        refs.items = c.refs;
        // (5, 5, 5) lies off the 1 x 1 grid, so a case cannot end with code 3 for an unchanged
        // position.
        std::vector<HomogeneousPoint> to(c.positions, HomogeneousPoint{5, 5, 5, 1});
        std::vector<ElementRef> grips = kurvant_test::all_elements(a, GRIP);
        kurvant_test_refuseOps(c.refuse_ops);
        Outcome o;
        std::vector<TrackedReference> tracked = {TrackedReference::of(a),
                                                 TrackedReference::of(grips, TrackedReference::grips)};
        if (std::any_of(c.refs.begin(), c.refs.end(), [&](const TopologyRef& _r) { return _r.surface == b; }))
            tracked.push_back(TrackedReference::of(b)); // a tracked surface the edit does not touch is refused
        move_grips(o, refs.view(), to, ReferenceTracker(std::move(tracked)));
        // Switched back before the checks, so that the edits after this one run with operations
        // allowed again.
        kurvant_test_refuseOps(false);
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_EQ(a, a0) << c.name;
        EXPECT_EQ(b, b0) << c.name;
        for (const ElementRef& g : grips)
            EXPECT_EQ(g.surface, a0) << c.name;
        // A failed edit must not keep the mutex. The question is put from another thread because a
        // lock held by this one would block it there.
        EXPECT_TRUE(kurvant_test::mutex_free_for_another_thread()) << c.name;
    }
    Outcome o;
    TopologyRefList none;
    // The same empty list gives 24 when a surface is tracked, so the missing tracker is reported
    // ahead of the missing references.
    move_grips(o, none.view(), {}, ReferenceTracker()); // nothing tracked
    EXPECT_EQ(o.code, 41);
    // References without surface: only an empty tracked surface passes validation, then the run has no surface.
    Surface empty;
    TopologyRefList nowhere;
    nowhere.items = {TopologyRef(Surface(), 0, GRIP)};
    move_grips(o, nowhere.view(), {HomogeneousPoint{}}, ReferenceTracker(empty));
    EXPECT_EQ(o.code, 21);
    // The same references now meet a tracked surface that they do not name, and that is reported
    // before the lack of a surface.
    move_grips(o, nowhere.view(), {HomogeneousPoint{}}, ReferenceTracker(a));
    EXPECT_EQ(o.code, 30);
    EXPECT_EQ(a, a0);
}

TEST_F(MoveGripsTest, TwoSurfacesMoveChainByChain)
{
    Surface a = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    Surface b = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    const Surface a0 = a, b0 = b;
    TopologyRefList refs;
    // The references to b are split by one to a, so grouping by surface has to carry each position
    // along: b gets 7 and 9, a gets 8.
    refs.items = {TopologyRef(b, 0, GRIP), TopologyRef(a, 0, GRIP), TopologyRef(b, 3, GRIP)};
    const std::vector<HomogeneousPoint> to = {{7, 0, 0, 1}, {8, 0, 0, 1}, {9, 0, 0, 1}};
    Outcome o;
    move_grips(o, refs.view(), to, ReferenceTracker({TrackedReference::of(a), TrackedReference::of(b)}));
    EXPECT_EQ(o.code, 1);
    // One child outcome per surface, not one per reference, which would make three.
    EXPECT_EQ(kurvant_ExtOutcome_childOutcomeCount(o.ext_handle()), 2u);
    EXPECT_NE(a, a0);
    EXPECT_NE(b, b0);
    EXPECT_EQ(grip_point(ChainLock(a), 0)[0], 8);
    EXPECT_EQ(grip_point(ChainLock(b), 0)[0], 7);
    EXPECT_EQ(grip_point(ChainLock(b), 3)[0], 9);
}

// Everything the converter keeps about a surface follows a move of all its grips.
TEST_F(MoveGripsTest, AllGripsOfRealMeshesMoveWithEverythingTracked)
{
    for (const char* name : {"torus_quad", "cross_quad", "cube_quad", "torus_quad x8"}) {
        // Cuts the name at the space: "torus_quad x8" reads torus_quad. Without a space find
        // returns npos and substr keeps the whole name.
        kurvant_test::QuadMesh m = kurvant_test::read_off(std::string(name).substr(0, std::string(name).find(' ')));
        if (std::string(name).find("x8") != std::string::npos)
            m = kurvant_test::split_quads(m, 8);
        Surface s = kurvant_test::make_surface(m);
        const Surface old = s;
        // Not tracked, unlike the lock below, so after the edit the two read the old and the new
        // version side by side.
        const ChainLock old_reader(old);
        ChainLock lock(s);
        std::vector<ElementRef> faces = kurvant_test::all_elements(s, FACE);
        std::vector<ElementRef> vertices = kurvant_test::all_elements(s, VERTEX);
        std::vector<ElementRef> grips = kurvant_test::all_elements(s, GRIP);
        std::vector<SurfPos> positions;
        // Samples every seventh face. The differing u and v let the later checks notice swapped
        // parameters.
        for (uint32_t f = 0; f < m.faces.size(); f += 7) {
            SurfPos p;
            p.u = 0.25;
            p.v = 0.5;
            p.element = f;
            p.surface = s;
            positions.push_back(p);
        }
        UpdateHistory history(kurvant_createUpdateHistory());
        TopologyRefList refs = all_grip_references(lock);
        std::vector<HomogeneousPoint> to;
        for (const TopologyRef& r : refs.items)
            to.push_back(at(lock, r.index, 2.0));
        Outcome o;
        move_grips(o, refs.view(), to,
                   ReferenceTracker({TrackedReference::of(s), TrackedReference::of(lock),
                                     TrackedReference::of(faces, TrackedReference::faces),
                                     TrackedReference::of(vertices, TrackedReference::vertices),
                                     TrackedReference::of(grips, TrackedReference::grips),
                                     TrackedReference::of(positions), TrackedReference::of(history)}));
        ASSERT_EQ(o.code, 1) << name;
        EXPECT_NE(s, old) << name;
        // The tracked lock must come out of the edit still held, since the grip reads at the end
        // of the loop go through it.
        ASSERT_TRUE(lock) << name;
        EXPECT_EQ(lock.chain_data(), s.handle()) << name;
        EXPECT_EQ(faces.size(), m.faces.size()) << name;
        EXPECT_EQ(vertices.size(), m.points.size()) << name;
        EXPECT_EQ(grips.size(), m.points.size()) << name;
        for (const auto* list : {&faces, &vertices, &grips})
            for (const ElementRef& r : *list)
                ASSERT_EQ(r.surface, s) << name;
        for (const SurfPos& p : positions) {
            ASSERT_EQ(p.surface, s) << name;
            ASSERT_EQ(p.u, 0.25) << name;
            ASSERT_EQ(p.v, 0.5) << name;
        }
        EXPECT_NE(kurvant_UpdateHistory_history(history.handle, s.handle()), nullptr) << name;
        // Grip v corresponds to mesh point v. Doubling is exact in binary floating point, so the
        // comparison needs no tolerance.
        for (uint32_t v = 0; v < m.points.size(); ++v) {
            const auto now = grip_point(lock, v), then = grip_point(old_reader, v);
            ASSERT_EQ(now[0], 2 * m.points[v][0]) << name;
            ASSERT_EQ(then[0], m.points[v][0]) << name;
        }
    }
}

TEST_F(MoveGripsTest, EightThreadsEditTheirOwnSurfacesWhileReadingAShared)
{
    const Surface shared = kurvant_test::make_surface(kurvant_test::grid(6, 6));
    // The workers only count failures. The test checks the total once, after they have finished.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Surface own = kurvant_test::make_surface(kurvant_test::grid(4, 4));
            for (int round = 0; round < 20; ++round) {
                const ChainLock read_shared(shared);
                // grid(6, 6) has 7 x 7 points, so 48 is the last one, at x = 6.
                if (grip_point(read_shared, 48)[0] != 6.0)
                    ++failures;
                // Taken anew each round, because the edit below moves own to a new version while
                // this untracked lock stays on the one before it.
                const ChainLock lock(own);
                TopologyRefList refs = all_grip_references(lock);
                std::vector<HomogeneousPoint> to;
                for (const TopologyRef& r : refs.items)
                    to.push_back(at(lock, r.index, 1.0 + (t + 1) * 1e-3));
                Outcome o;
                move_grips(o, refs.view(), to, ReferenceTracker(own));
                if (o.code != 1)
                    ++failures;
            }
        });
    // The threads use shared and failures by reference, so they must end before the total is read
    // and before those locals go away.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
