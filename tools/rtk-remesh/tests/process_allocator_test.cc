// The drivers' allocator setting: a large block comes from the heap and its memory is reused after release.
#include "process_allocator.hh"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

TEST(ProcessAllocator, LargeBlocksComeFromTheHeapAndStayForReuse)
{
    if (!kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    ASSERT_TRUE(remesh::keep_freed_memory());
    // 64 MB: twice the C library's largest default mapping threshold, like the solver's workspace.
    constexpr std::size_t kBlock = std::size_t(64) << 20;
    const auto before = mallinfo2();
    char* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    const auto held = mallinfo2();
    EXPECT_EQ(held.hblkhd, before.hblkhd) << "the block was mapped on its own";
    EXPECT_GE(held.arena, before.arena + kBlock);
    std::free(block);
    const auto released = mallinfo2();
    EXPECT_EQ(released.arena, held.arena) << "the heap was trimmed on release";
    EXPECT_GE(released.fordblks, kBlock);
}

} // namespace
