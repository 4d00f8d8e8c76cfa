// Stream and container bridges.
#include "KernelFixtures.hh"

#include "Verrix/Export/KernelStreams.hh"

#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using kurvant::EditSeekStreamWrapper;
using kurvant_test::KernelTest;

class KernelStreamsTest : public KernelTest {};

TEST_F(KernelStreamsTest, ReadBytesSetsEndOfFileAndFailOnlyWhenShort)
{
    struct Case
    {
        int64_t count;
        bool eof, fail;
        int64_t cursor;
    };
    // A cursor that lands exactly on the end already counts as end of file: reading 3 of the 3
    // bytes gives eof without fail, where a plain std::istream read would leave eof unset. Reading
    // 4 delivers 3 bytes and sets both flags.
    for (const Case& c : {Case{3, true, false, 3}, Case{4, true, true, 3}, Case{2, false, false, 2}}) {
        std::stringstream s("abc");
        EditSeekStreamWrapper w(s);
        char buffer[8] = {};
        w.readBytes(buffer, c.count);
        EXPECT_EQ(w.eof(), c.eof) << c.count;
        EXPECT_EQ(w.fail(), c.fail) << c.count;
        // The failure has to be cleared first, because a failed stream answers 0 for its cursor;
        // the short read would then show 0 instead of 3.
        w.clearError();
        EXPECT_EQ(w.cursorPosition(), c.cursor) << c.count;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::min<int64_t>(c.count, 3))),
                  std::string("abc").substr(0, static_cast<size_t>(std::min<int64_t>(c.count, 3))));
    }
}

TEST_F(KernelStreamsTest, ReadByteAtTheEndFailsAndKeepsTheCursor)
{
    std::stringstream s("ab");
    EditSeekStreamWrapper w(s);
    EXPECT_EQ(w.readByte(), 'a');
    EXPECT_EQ(w.readByte(), 'b');
    // A stored zero byte gives the same result, so a caller must ask fail() to tell the end from
    // data.
    EXPECT_EQ(w.readByte(), 0);
    EXPECT_TRUE(w.eof());
    EXPECT_TRUE(w.fail());
    w.clearError();
    EXPECT_EQ(w.cursorPosition(), 2);
}

TEST_F(KernelStreamsTest, SizeKeepsTheCursorAndWritesOverwriteAfterSeek)
{
    std::stringstream s("abcde");
    EditSeekStreamWrapper w(s);
    w.seekInternal(1);
    EXPECT_EQ(w.size(), 5);
    EXPECT_EQ(w.cursorPosition(), 1);
    w.seekInternal(2);
    // From offset 2, XY replaces c and d and leaves the cursor at 4, so the Z that follows
    // replaces e and the length stays 5.
    w.writeBytes("XY", 2);
    EXPECT_EQ(s.str(), "abXYe");
    w.writeByte('Z');
    EXPECT_EQ(s.str(), "abXYZ");
    // A null buffer with a positive count is accepted by both calls and leaves the text as it was.
    w.writeBytes(nullptr, 3);
    w.readBytes(nullptr, 3);
    EXPECT_EQ(s.str(), "abXYZ");
}

TEST_F(KernelStreamsTest, CursorOfAFailedStreamIsZeroAndClearsTheFailure)
{
    std::stringstream s("abc");
    EditSeekStreamWrapper w(s);
    s.setstate(std::ios::failbit);
    EXPECT_EQ(w.cursorPosition(), 0);
    EXPECT_FALSE(w.fail());
}

TEST_F(KernelStreamsTest, CallbacksAreRegisteredOnceAndTheKernelStreamRunsOnTheWrapper)
{
    std::stringstream s;
    {
        EditSeekStreamWrapper first(s);
        EditSeekStreamWrapper second(s);
        // The count is not per wrapper: with two of them alive it is still 1.
        EXPECT_EQ(kurvant::stream_callback_registrations(), 1);
    }
    auto* wrapper = new EditSeekStreamWrapper(s);
    {
        kurvant::CallbackStream stream(wrapper, true);
        kurvant_Stream* k = stream.stream();
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(stream.stream(), k);
        EXPECT_EQ(kurvant_test_streamWrite(k, "hello", 5), 5);
        // The write left the cursor at 5. Rewinding through the wrapper makes the kernel stream
        // read from the start, so both work on one position.
        wrapper->seekInternal(0);
        char back[5] = {};
        EXPECT_EQ(kurvant_test_streamRead(k, back, 5), 5);
        EXPECT_EQ(std::string(back, 5), "hello");
        EXPECT_FALSE(kurvant_isStreamBad(k));
    }
    EXPECT_EQ(s.str(), "hello");
}

TEST_F(KernelStreamsTest, FileStreamsAreReleasedOnce)
{
    // The process id keeps test runs that go on side by side from sharing one file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("kurvant_file_stream_test_" + std::to_string(::getpid()) + ".kvf");
    kurvant_Stream* out = kurvant_createFileStream(file.c_str(), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kurvant_test_streamWrite(out, "surface", 7), 7);
    kurvant::release_kernel_stream(out);
    EXPECT_EQ(out, nullptr);
    kurvant::release_kernel_stream(out); // nothing held: nothing destroyed
    kurvant_Stream* in = kurvant_createFileStream(file.c_str(), 0);
    char back[8] = {};
    EXPECT_EQ(kurvant_test_streamRead(in, back, 7), 7);
    EXPECT_EQ(std::string(back), "surface");
    kurvant::release_kernel_stream(in);
    std::filesystem::remove(file);
    EXPECT_EQ(kurvant_createFileStream((file / "missing").c_str(), 0), nullptr);
}

TEST_F(KernelStreamsTest, StreamThatCannotBeMadeThrows16)
{
    // Construction accepts the null wrapper; the kernel stream is made on request, so the
    // exception comes from stream().
    kurvant::CallbackStream stream(nullptr, false);
    try {
        stream.stream();
        FAIL() << "no exception";
    } catch (const kurvant::Outcome& _o) {
        EXPECT_EQ(_o.code, 16);
    }
}

TEST_F(KernelStreamsTest, DebugBufferHandsFlushedTextToItsCallbackOnly)
{
    // The callback is a lambda without captures, so it can reach its results only through statics.
    // They outlive one run of the test and are therefore reset before use.
    static std::string received;
    static int calls = 0;
    received.clear();
    calls = 0;
    kurvant::debug::DebugStream d([](const char* _t) {
        received += _t;
        ++calls;
    });
    d.flush();
    EXPECT_EQ(calls, 0);
    d << "line " << 7;
    EXPECT_EQ(calls, 0);
    d.flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, "line 7");
}

TEST_F(KernelStreamsTest, ContainerTablesFollowTheVectorAndItsCounts)
{
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    std::vector<kurvant::IsoSegment> segs;
    const auto h = kurvant::hold_container(segs);
    kurvant_ContCallbacks* t = h.pair.callbacks;
    EXPECT_EQ(t, kurvant::container_table<kurvant::IsoSegment>()); // one table per element type
    kurvant::IsoSegment one;
    one.surface = s;
    one.index = 7;
    // The counts are taken after `one` holds the surface, so the difference shows the container
    // alone: the added copy takes one reference, the two elements made by the resize have a null
    // surface and take none, and clearing gives the one back.
    kurvant_test_Counts a{}, b{};
    kurvant_test_counts(&a);
    kurvant_Container_add(t, &segs, &one);
    kurvant_Container_resize(t, &segs, 3);
    kurvant_test_counts(&b);
    EXPECT_EQ(b.chain_counts, a.chain_counts + 1);
    ASSERT_EQ(kurvant_Container_size(t, &segs), 3u);
    EXPECT_EQ(segs[1].index, kurvant::INVALID_INDEX);
    EXPECT_TRUE(segs[2].surface.is_null());
    kurvant_Container_clear(t, &segs);
    kurvant_test_counts(&b);
    EXPECT_EQ(b.chain_counts, a.chain_counts);
    EXPECT_TRUE(segs.empty());
}

} // namespace
