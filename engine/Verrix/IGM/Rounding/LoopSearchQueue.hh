// The queue of one front of the loop graph's search: entries (key, node, edge) popped in ascending order of
// key, then node, then edge. Keys are non-negative doubles (costs of partial loops), node is a graph node or
// -1 for the boundary, edge a T-mesh edge index (0 to 2^31 - 1). Each entry also carries the edge's slot
// (0 or 1) for arriving at the node, which the caller derives from edge and node: it rides along and never
// decides the order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace IGM {

// A 4-ary min-heap. Each entry is kept as one unsigned 128-bit number that orders as the triple does: the
// key's bits on top (the bit patterns of non-negative doubles order as their values), then node + 1 (the
// boundary's -1 first), then the edge, then the slot in the lowest bit. Entries are totally ordered (equal
// ones are the same entry), so the heap pops them in the one sorted order any correct heap gives; one
// integer comparison per pair lets a sift pick the smallest of four children with conditional moves
// instead of a branch per comparison.
class LoopSearchQueue
{
public:
    struct Entry
    {
        double key;
        int node;
        int edge;
        int slot;
    };

    bool empty() const { return a_.empty(); }
    std::size_t size() const { return a_.size(); }
    // The smallest entry; the queue must not be empty.
    Entry top() const { return unpack(a_.front()); }
    void clear() { a_.clear(); }
    void push(const Entry& _x)
    {
        const Packed x = pack(_x);
        std::size_t i = a_.size();
        a_.push_back(x);
        while (i > 0) {
            const std::size_t p = (i - 1) / 4;
            if (!(x < a_[p]))
                break;
            a_[i] = a_[p];
            i = p;
        }
        a_[i] = x;
    }
    // Removes the smallest entry; the queue must not be empty.
    void pop()
    {
        const Packed x = a_.back();
        a_.pop_back();
        const std::size_t n = a_.size();
        if (n == 0)
            return;
        std::size_t i = 0;
        for (;;) {
            const std::size_t c = 4 * i + 1;
            if (c >= n)
                break;
            std::size_t m = c;
            Packed least = a_[c];
            const std::size_t last = std::min(c + 4, n);
            for (std::size_t k = c + 1; k < last; ++k) {
                const Packed y = a_[k];
                const bool smaller = y < least;
                m = smaller ? k : m;
                least = smaller ? y : least;
            }
            if (!(least < x))
                break;
            a_[i] = least;
            i = m;
        }
        a_[i] = x;
    }

private:
    __extension__ using Packed = unsigned __int128;
    static Packed pack(const Entry& _x)
    {
        std::uint64_t k;
        std::memcpy(&k, &_x.key, sizeof k);
        const std::uint32_t edge_slot = std::uint32_t(_x.edge) << 1 | std::uint32_t(_x.slot & 1);
        return Packed(k) << 64 | Packed(std::uint64_t(std::uint32_t(_x.node + 1)) << 32 | edge_slot);
    }
    static Entry unpack(Packed _p)
    {
        const std::uint64_t k = std::uint64_t(_p >> 64);
        Entry x;
        std::memcpy(&x.key, &k, sizeof k);
        x.node = int(std::uint32_t(std::uint64_t(_p) >> 32)) - 1;
        x.edge = int(std::uint32_t(std::uint64_t(_p)) >> 1);
        x.slot = int(std::uint64_t(_p) & 1);
        return x;
    }
    std::vector<Packed> a_;
};

} // namespace IGM
