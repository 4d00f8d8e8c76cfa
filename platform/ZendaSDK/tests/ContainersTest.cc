// Value types, checked containers, exceptions and small services.
#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/CoreInterface.h"
#include "ZendaSDK/Exceptions.h"
#include "ZendaSDK/Matrix3.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Shape.h"
#include "ZendaSDK/SmallTab.h"
#include "ZendaSDK/Span.h"
#include "ZendaSDK/Tab.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/WStr.h"
#include "ZendaSDK/ZendaArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Walks a Tab through growth, insertion, copying, truncation and freeing, and after each change
// checks that the first index past the current count throws rather than reading old storage.
TEST(Containers, TabChecksEveryIndexAndThrowsItsOwnType)
{
    Tab<int> t;
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(TBInsertAt(t, i * 2), i);
    EXPECT_EQ(t.Count(), 25);
    EXPECT_EQ(t[24], 48);
    EXPECT_THROW(t[25], ZendaSDK::Util::TabOutOfRangeException);
    EXPECT_THROW(t[-1], ZendaSDK::Util::TabOutOfRangeException);
    // Inserting at 0 shifts the rest up, so the former first value 0 is found at index 1 and the
    // count becomes 26, which the two range checks at the end rely on.
    TBInsertAt(t, 7, 0);
    EXPECT_EQ(t[0], 7);
    EXPECT_EQ(t[1], 0);
    Tab<int> copy;
    TBCopy(copy, t);
    EXPECT_EQ(copy, t);
    TBSetCount(copy, 3);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_THROW(copy[3], ZendaSDK::Util::TabOutOfRangeException);
    zfree(copy);
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_THROW(copy[0], ZendaSDK::Util::TabOutOfRangeException);
    // With 26 elements, deleting 10 from index 20 would run to index 29, so the range is refused
    // even though its start is valid.
    EXPECT_THROW(t.Delete(20, 10), ZendaSDK::Util::TabOutOfRangeException);
    // Position 27 lies beyond 26, the append position. The source is a real element, added to the
    // emptied copy, so the position is the one bad argument.
    EXPECT_THROW(t.Insert(27, 1, &copy.Vector().emplace_back()), ZendaSDK::Util::TabOutOfRangeException);
}

// A table of `count` values made by `make`, its storage exactly full (no room for one more element).
template <class T, class Make>
Tab<T> FullTab(int count, Make make)
{
    Tab<T> t;
    for (int i = 0; i < count; ++i)
        t.Append(1, std::vector<T>{make(i)}.data());
    // Appending may leave spare capacity. Without this step an insertion could fit in place and
    // the moving-storage case would go untested, which is why callers assert that capacity equals
    // size.
    t.Shrink();
    return t;
}

// Append and Insert whose source lies in the table itself, each on a table that is full, so that the
// insertion moves the storage the source points into; Insert also with room to spare, where the elements
// after the insertion point (the source among them) shift up in place. The values must be those the source
// held before the call.
template <class T, class Make>
void ExpectOwnElementsCopied(Make make)
{
    // Builds the expected contents from element ids with the same make function, independently of
    // the table under test, so values({0, 2}) holds make(0) and make(2).
    auto values = [&](std::initializer_list<int> ids) {
        std::vector<T> out;
        for (int i : ids)
            out.push_back(make(i));
        return out;
    };
    {
        Tab<T> t = FullTab<T>(4, make);
        ASSERT_EQ(t.Vector().capacity(), t.Vector().size());
        // The return value is the index of the first new element, here the old count 4. Elements 1
        // and 2 are then repeated at positions 4 and 5.
        EXPECT_EQ(t.Append(2, t.Addr(1)), 4);
        EXPECT_EQ(t.Vector(), values({0, 1, 2, 3, 1, 2}));
    }
    {
        Tab<T> t = FullTab<T>(3, make);
        ASSERT_EQ(t.Vector().capacity(), t.Vector().size());
        // The source is the whole table and the call also asks for 5 extra slots, so the
        // reallocation must keep the old contents readable until they are copied.
        t.Append(t.Count(), t.begin(), 5);
        EXPECT_EQ(t.Vector(), values({0, 1, 2, 0, 1, 2}));
    }
    {
        Tab<T> t = FullTab<T>(3, make);
        ASSERT_EQ(t.Vector().capacity(), t.Vector().size());
        // Without a position the element goes to the end, so the result is index 3. The argument
        // names an element of the full table that is about to move.
        EXPECT_EQ(TBInsertAt(t, t[2]), 3);
        EXPECT_EQ(t.Vector(), values({0, 1, 2, 2}));
    }
    {
        Tab<T> t = FullTab<T>(4, make);
        ASSERT_EQ(t.Vector().capacity(), t.Vector().size());
        // The source lies behind the insertion point and the storage moves as well: elements 2 and
        // 3 land in front, giving 2, 3, 0, 1, 2, 3.
        EXPECT_EQ(t.Insert(0, 2, t.Addr(2)), 0);
        EXPECT_EQ(t.Vector(), values({2, 3, 0, 1, 2, 3}));
    }
    {
        Tab<T> t = FullTab<T>(4, make);
        ASSERT_EQ(t.Vector().capacity(), t.Vector().size());
        EXPECT_EQ(TBInsertAt(t, t[3], 1), 1);
        EXPECT_EQ(t.Vector(), values({0, 3, 1, 2, 3}));
    }
    {
        Tab<T> t = FullTab<T>(4, make);
        // Four elements plus three inserted need 7 slots, so the reserved 16 keep the storage
        // where it is and force the in-place shift.
        t.Resize(16);
        ASSERT_GE(t.Vector().capacity(), 7u);
        // The source starts exactly at the insertion point, so all three of its elements shift
        // from positions 1 to 3 up to 4 to 6 during the call.
        t.Insert(1, 3, t.Addr(1));
        EXPECT_EQ(t.Vector(), values({0, 1, 2, 3, 1, 2, 3}));
    }
}

TEST(Containers, TabAppendAndInsertCopyTheTablesOwnElements)
{
    // The ids become the distinct values 1, 11, 21 and so on, so an element copied from the wrong
    // slot shows up as a wrong value.
    ExpectOwnElementsCopied<int>([](int i) { return 10 * i + 1; });
    // Long enough that every string owns heap storage: a stale source reads freed memory.
    ExpectOwnElementsCopied<std::string>([](int i) { return std::string(40, char('a' + i)); });
}

TEST(Containers, TabAppendingOneAtATimeMovesItsStorageLogarithmicallyOften)
{
    // Appending element by element (as mesh merges and TBInsertAt do) must not move the whole table each
    // time: with the storage at least doubling, 100000 appends move it at most about 17 times.
    for (int extra : {0, 10}) {
        Tab<int> tab;
        int moves = 0;
        const int* storage = nullptr;
        for (int i = 0; i < 100000; ++i) {
            // Growth must stay geometric whatever extra is asked for. Adding just the 10 extra
            // slots each time would move the storage about 9000 times over 100000 appends.
            tab.Append(1, &i, extra);
            // A changed address of element 0 means the storage has moved. The null start makes the
            // first allocation count as a move too, which the limit of 20 leaves room for.
            if (tab.Addr(0) != storage) {
                storage = tab.Addr(0);
                ++moves;
            }
        }
        EXPECT_LE(moves, 20) << "allocExtra " << extra;
        EXPECT_EQ(tab.Count(), 100000);
        EXPECT_EQ(tab[99999], 99999);
    }
}

TEST(Containers, SmallTabAppendAndInsertCopyTheTablesOwnElements)
{
    // Full inline storage, then full heap storage: every call below must grow the table.
    SmallTab<int, 4> t;
    for (int i = 0; i < 4; ++i)
        t.Append(1, &i);
    // The table holds 0, 1, 2, 3 in its four inline slots, so this append has to go to the heap
    // while its source is still inline. It leaves 0, 1, 2, 3, 1, 2, 3.
    EXPECT_EQ(t.Append(3, t.Addr(1)), 4);
    t.Append(1, t.Addr(0)); // the heap storage (capacity 8) is full now
    // Elements 6 and 7 are 3 and 0 at this point. They must come first, followed by the eight old
    // elements, which makes the ten values expected below.
    EXPECT_EQ(t.Insert(0, 2, t.Addr(6)), 0);
    const int expected[] = {3, 0, 0, 1, 2, 3, 1, 2, 3, 0};
    ASSERT_EQ(t.Count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(t[i], expected[i]) << i;
    // With room to spare the source shifts with the elements after the insertion point.
    SmallTab<int, 8> s;
    for (int i = 0; i < 4; ++i)
        s.Append(1, &i);
    // Shifting by two turns 0, 1, 2, 3 into 0, 1, 2, 1, 2, 3, so reading the old source address
    // afterwards would insert 2, 1 where 2, 3 is wanted.
    s.Insert(1, 2, s.Addr(2));
    const int shifted[] = {0, 2, 3, 1, 2, 3};
    ASSERT_EQ(s.Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s[i], shifted[i]) << i;
}

TEST(Containers, ArrayAndBitArrayThrowTheOutOfRangeExceptionWithItsText)
{
    ZendaSDK::Array<int> a{1, 2, 3};
    EXPECT_EQ(a[2], 3);
    try {
        (void)a[3];
        // FAIL also returns from the test, so reaching this point cannot be mistaken for a pass.
        FAIL() << "no exception";
    } catch (const ZendaSDK::Util::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Argument index out of bounds, passed into a ZendaSDK::Array::operator[]");
    }
    // Caught as a standard exception too (the host's catch-all handlers).
    EXPECT_THROW((void)a[100], std::out_of_range);

    BitArray b;
    // 70 bits do not fit in one 64-bit word, so bit 69 and the later cut to 65 exercise storage
    // beyond the first word.
    b.SetSize(70);
    EXPECT_EQ(b.NumberSet(), 0);
    b.Set(69);
    b.Set(3);
    EXPECT_TRUE(b[69]);
    EXPECT_EQ(b.NumberSet(), 2);
    EXPECT_THROW(b.Set(70), ZendaSDK::Util::OutOfRangeException);
    EXPECT_THROW((void)b[-1], ZendaSDK::Util::OutOfRangeException);
    b.SetAll();
    EXPECT_EQ(b.NumberSet(), 70);
    // Passing true keeps the bits that still fit: all 70 were set, so 65 remain.
    b.SetSize(65, true);
    EXPECT_EQ(b.NumberSet(), 65);
    // Without the second argument a resize clears. The ten bits still in range were set before, so
    // a count of 0 cannot come from the shorter length alone.
    b.SetSize(10);
    EXPECT_EQ(b.NumberSet(), 0);
    b.ClearAll();
    // Empty means that no bit is set; the array still has its size of 10.
    EXPECT_TRUE(b.IsEmpty());
}

TEST(Containers, ZendaExceptionKeepsMessageAndCode)
{
    try {
        throw ZENDAException(L"'node' argument cannot be null", 0);
    } catch (const ZENDAException& e) {
        EXPECT_EQ(std::wstring(e.message()), L"'node' argument cannot be null");
        EXPECT_EQ(e.code(), 0);
        // The wide message must also be readable as narrow text through what(), for handlers that
        // know just the standard exception interface.
        EXPECT_STREQ(e.what(), "'node' argument cannot be null");
    }
}

TEST(ValueTypes, Point3ArithmeticAndNormalizeOfZeroStaysZero)
{
    Point3 a(1.0f, 2.0f, 3.0f), b(4.0f, 5.0f, 6.0f);
    EXPECT_EQ(a + b, Point3(5.0f, 7.0f, 9.0f));
    EXPECT_EQ(b - a, Point3(3.0f, 3.0f, 3.0f));
    EXPECT_EQ(CrossProd(Point3(1, 0, 0), Point3(0, 1, 0)), Point3(0, 0, 1));
    EXPECT_FLOAT_EQ(Point3(3.0f, 4.0f, 0.0f).Length(), 5.0f);
    // Dividing by the zero length would give NaN, which compares unequal even to itself, so this
    // check fails unless the zero vector is handled separately.
    EXPECT_EQ(Point3(0.0f, 0.0f, 0.0f).Normalize(), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(Point3(0.0f, 0.0f, 2.0f).Normalize().z, 1.0f);
    Point3 c(2.0f, 4.0f, 6.0f);
    c /= 2.0f;
    EXPECT_EQ(c, a);
}

TEST(ValueTypes, Box3StartsEmptyAndGrows)
{
    Box3 box;
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_FALSE(box.Contains(Point3(0, 0, 0)));
    box += Point3(0, 0, 0);
    box += Point3(1, 2, 3);
    // The z value 3 lies exactly on the upper face, so the bounds are inclusive.
    EXPECT_TRUE(box.Contains(Point3(0.5f, 1.0f, 3.0f)));
    EXPECT_FALSE(box.Contains(Point3(0.5f, 1.0f, 3.5f)));
    Box3 other;
    other += Point3(-1, -1, -1);
    box += other;
    EXPECT_TRUE(box.Contains(Point3(-1, -1, -1)));
    // An empty box counts as contained, although the same kind of box contains no point itself.
    EXPECT_TRUE(box.Contains(Box3()));
}

TEST(ValueTypes, Matrix3TransformsPointsAndTracksIdentityFlags)
{
    Matrix3 id;
    EXPECT_EQ(id.GetIdentFlags(), DWORD(MAT_IDENT));
    // Points multiply from the left, so the left matrix acts first: (1, 1, 1) scales to (2, 2, 2)
    // and then moves to (3, 2, 2). The opposite order would give (4, 2, 2).
    Matrix3 m = ScaleMatrix(Point3(2, 2, 2)) * TransMatrix(Point3(1, 0, 0));
    EXPECT_EQ(m.PointTransform(Point3(1, 1, 1)), Point3(3, 2, 2));
    EXPECT_EQ(Point3(1, 1, 1) * m, Point3(3, 2, 2));
    EXPECT_EQ(m.GetIdentFlags() & SCL_IDENT, 0u);
    EXPECT_EQ(m.GetIdentFlags() & POS_IDENT, 0u);
    Matrix3 t = TransMatrix(Point3(0, 5, 0));
    // A pure translation must lose just the position flag; rotation and scale remain marked as
    // identity.
    EXPECT_EQ(t.GetIdentFlags(), DWORD(ROT_IDENT | SCL_IDENT));
}

TEST(Services, WStrPrintfFormatsInTheCLocale)
{
    WStr s;
    s.printf(L"FindSelfIntersections took %f ms\n", 12.5);
    EXPECT_EQ(s.str(), L"FindSelfIntersections took 12.500000 ms\n");
    WStr big;
    std::wstring longArg(5000, L'x');
    // The result counts the characters written, 5000 plus the exclamation mark, so long output
    // must be neither cut off nor reported as an error.
    EXPECT_EQ(big.printf(L"%ls!", longArg.c_str()), 5001);
}

TEST(Services, DebugPrintReachesTheInstalledSink)
{
    std::wstring got;
    DebugSink old = SetDebugSink([&](const std::wstring& t) { got += t; });
    DebugPrint(L"srcFaceNormalID invalid for face: %d\n", 7);
    DebugPrint("%s %d\n", "narrow", 3);
    // The sink holds a reference to the local string, so the previous sink must be back in place
    // before this test returns. The narrow message arrives as wide text in the same sink.
    SetDebugSink(old);
    EXPECT_EQ(got, L"srcFaceNormalID invalid for face: 7\nnarrow 3\n");
}

TEST(Services, TimerCountsMilliseconds)
{
    ZendaSDK::PerformanceTools::Timer timer;
    timer.StartTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double ms = timer.EndTimer();
    EXPECT_GE(ms, 19.0); // a lower bound only: sleeping guarantees at least this long
}

TEST(Services, BailOutAnswersFromTheNthQueryOnAcrossThreads)
{
    // Zero switches bailing out off, so none of the ten queries below may answer true.
    ZendaSDK::Util::SetBailOutFromQuery(0);
    {
        ZendaSDK::Util::BailOutManager bail;
        for (int i = 0; i < 10; ++i)
            EXPECT_FALSE(bail.ShouldBail());
    }
    // Setting a new threshold starts a fresh count: the ten queries made above are not part of the
    // 2000 checked at the end.
    ZendaSDK::Util::SetBailOutFromQuery(1000);
    std::atomic<int> yes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads of 500 queries share one counter. Which thread gets a true answer
            // varies between runs, but the total does not, provided no query is lost or counted
            // twice.
            for (int i = 0; i < 500; ++i)
                if (ZendaSDK::Util::GetBailOutManager().ShouldBail())
                    ++yes;
        });
    for (auto& th : threads)
        th.join();
    // Queries 1000..2000 answer true: exactly 1001 of the 2000.
    EXPECT_EQ(yes.load(), 1001);
    EXPECT_EQ(ZendaSDK::Util::BailOutQueryCount(), 2000);
    // The threshold is shared by the whole process, so it is switched off again for the tests that
    // follow.
    ZendaSDK::Util::SetBailOutFromQuery(0);
}

struct Remesher : BaseInterface {
    Interface_ID GetID() override { return Interface_ID(0x198b0c3e, 0x6a1b6f15); }
};

TEST(Services, CoreInterfaceRegistryFindsByIdAndForgets)
{
    Remesher r;
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x198b0c3e, 0x6a1b6f15)), nullptr);
    RegisterCOREInterface(&r);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x198b0c3e, 0x6a1b6f15)), &r);
    // Both halves of the id must match; sharing the first one is not enough.
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x198b0c3e, 0)), nullptr);
    EXPECT_EQ(r.GetInterface(Interface_ID(0x198b0c3e, 0x6a1b6f15)), &r);
    // The registry hands back the address of this local object, so it has to be removed before the
    // object goes out of scope.
    UnRegisterCOREInterface(&r);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x198b0c3e, 0x6a1b6f15)), nullptr);
}

// The host's loader: asked only for ids nobody registered, once per such request; what it registers is found.
Remesher gLoadedRemesher;
// Records the ids in the order the loader receives them. It sits outside the test because the
// loader is a plain function and cannot capture a local.
std::vector<Interface_ID> gLoaderRequests;

// Runs inside a lookup and registers its object there, so the lookup has to search again after the
// loader returns. Other ids are just recorded, and their lookup yields null.
void LoadRemesherOnRequest(Interface_ID id)
{
    gLoaderRequests.push_back(id);
    if (id == Interface_ID(0x198b0c3e, 0x6a1b6f15))
        RegisterCOREInterface(&gLoadedRemesher);
}

TEST(Services, CoreInterfaceLoaderRunsForUnregisteredIdsOnly)
{
    gLoaderRequests.clear();
    SetCOREInterfaceLoader(&LoadRemesherOnRequest);
    const Interface_ID remesher(0x198b0c3e, 0x6a1b6f15), unknown(0x198b0c3e, 0);
    EXPECT_EQ(GetCOREInterface(unknown), nullptr);
    EXPECT_EQ(GetCOREInterface(remesher), &gLoadedRemesher);
    EXPECT_EQ(GetCOREInterface(remesher), &gLoadedRemesher); // registered now: the loader is not asked again
    ASSERT_EQ(gLoaderRequests.size(), 2u);
    EXPECT_TRUE(gLoaderRequests[0] == unknown);
    EXPECT_TRUE(gLoaderRequests[1] == remesher);
    // The loader goes first. Were it still installed, the last lookup below would call it,
    // register the object again and add a third request.
    SetCOREInterfaceLoader(nullptr);
    UnRegisterCOREInterface(&gLoadedRemesher);
    EXPECT_EQ(GetCOREInterface(remesher), nullptr);
    EXPECT_EQ(gLoaderRequests.size(), 2u);
}

TEST(Shapes, PolyLineSegmentsCountOpenAndClosedLines)
{
    LinearShape shape;
    shape.shape.SetNumLines(2);
    // Both lines exist before references to them are taken, and the number of lines is not changed
    // while the references are in use.
    PolyLine& open = shape.shape[0];
    open.SetNumPts(4);
    EXPECT_EQ(open.Segments(), 3);
    PolyLine& closed = shape.shape[1];
    closed.SetNumPts(4);
    closed.Close();
    // Closing adds the segment from the last point back to the first, so 4 points give 4 segments
    // instead of 3.
    EXPECT_EQ(closed.Segments(), 4);
    EXPECT_THROW(shape.shape[2], ZendaSDK::Util::TabOutOfRangeException);
    int values[3] = {1, 2, 3};
    geo::span<const int> s(values, 3);
    EXPECT_EQ(s.size(), 3u);
}

} // namespace
