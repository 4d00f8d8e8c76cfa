// The behaviour version tag as replay programs write it: kurvant::VersionTag(major, minor, patch).
#include <kurvant/api.h>

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_same_v<kurvant::VersionTag, kurvant_VersionTag>);
static_assert(sizeof(kurvant_VersionTag) == 4 && std::is_standard_layout_v<kurvant_VersionTag>);
static_assert(sizeof(kurvant_PlaneFrame) == 17 * sizeof(double));

TEST(VersionTag, ComposesInUnsigned32BitArithmetic)
{
    const struct
    {
        uint32_t major, minor, patch, value;
        bool valid;
    } cases[] = {
        {12, 4, 0, 12004000u, true}, // the current version
        {12, 3, 0, 12003000u, true},
        {2, 5, 7, 2005007u, true},
        {0, 1, 2, 1002u, false},      // refused by the kernel
        {12, 4, 1, 12004001u, false}, // newer than the current one
        {4294, 0, 0, 4294000000u, false},
        {4295, 0, 0, 32704u, true}, // 4295000000 wraps modulo 2^32, as the journal's arithmetic does
    };
    for (const auto& k : cases) {
        const kurvant::VersionTag tag(k.major, k.minor, k.patch);
        EXPECT_EQ(tag.value, k.value) << k.major << "." << k.minor << "." << k.patch;
        EXPECT_EQ(kurvant_Version_isValid(&tag), k.valid) << k.value;
    }
    EXPECT_EQ(kurvant::VersionTag().value, 0u);
    EXPECT_EQ(kurvant::VersionTag(1002u).value, 1002u);
    kurvant::VersionTag current;
    kurvant_currentBehaviorVersion(&current);
    EXPECT_EQ(current.value, kurvant::VersionTag(12, 4, 0).value);
}
