// Traversal stack of tree node indices for the surface queries: 64 entries in place, growing on the
// heap only when a deep tree needs more, so a query never overflows and rarely allocates.
#pragma once

#include <cstdint>
#include <vector>

namespace Ostara {

class NodeStack
{
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    void push(std::uint32_t k)
    {
        if (size_ < kInline)
            inline_[size_] = k;
        else
            spill_.push_back(k);
        ++size_;
    }

    std::uint32_t pop()
    {
        --size_;
        if (size_ < kInline)
            return inline_[size_];
        const std::uint32_t k = spill_.back();
        spill_.pop_back();
        return k;
    }

private:
    static constexpr std::size_t kInline = 64;
    std::uint32_t inline_[kInline];
    std::vector<std::uint32_t> spill_;
    std::size_t size_ = 0;
};

} // namespace Ostara
