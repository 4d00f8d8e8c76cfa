/*
 * Checks pss::stable_merge_sort by sorting a copy of the same random items with std::stable_sort
 * and demanding an identical sequence. Items carry their input position, which the comparators
 * ignore but equality includes, so equal keys that change places make the comparison fail. One
 * test varies size and number of keys, the other the thread limit and the container.
 */
#include "Ostara/stable_sort.hh"

#include <gtest/gtest.h>
#include <tbb/concurrent_vector.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Item
{
    int key = 0;
    int order = 0; // input position, to observe stability
    bool operator==(const Item& other) const { return key == other.key && order == other.order; }
};

std::vector<Item> make_items(std::size_t n, int distinct_keys, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> key(0, distinct_keys - 1);
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i)
        items[i] = Item{key(rng), static_cast<int>(i)};
    return items;
}

} // namespace

TEST(StableMergeSort, MatchesStdStableSortAcrossCutoffs)
{
    const auto by_key_descending = [](const Item& a, const Item& b) { return a.key > b.key; };
    // Sizes around the serial sort cut-off (500) and the serial merge cut-off (2000), and large runs.
    for (std::size_t n : {0u, 1u, 2u, 499u, 500u, 501u, 2000u, 2001u, 4003u, 100000u}) {
        // With one key all items tie and the output must equal the input; a million keys make ties
        // rare.
        for (int keys : {1, 3, 1000000}) {
            std::vector<Item> items = make_items(n, keys, static_cast<unsigned>(n * 31 + keys));
            std::vector<Item> expected = items;
            std::stable_sort(expected.begin(), expected.end(), by_key_descending);
            pss::stable_merge_sort(items.begin(), items.end(), by_key_descending);
            ASSERT_EQ(items, expected) << "n=" << n << " keys=" << keys;
        }
    }
}

TEST(StableMergeSort, SameResultForAnyThreadCountAndOnConcurrentVectors)
{
    const auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::vector<Item> input = make_items(50000, 17, 7);
    std::vector<Item> expected = input;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    for (int threads : {1, 8}) {
        // The limit holds while control lives, which is one pass of the loop.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        // A concurrent_vector need not be contiguous, so the sort must work through its iterators.
        tbb::concurrent_vector<Item> items(input.begin(), input.end());
        pss::stable_merge_sort(items.begin(), items.end(), by_key);
        ASSERT_TRUE(std::equal(items.begin(), items.end(), expected.begin())) << threads;
    }
}
