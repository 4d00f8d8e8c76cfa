// geo::span: a view of contiguous elements (pointer and count), as the host's geometry helpers take them.
#pragma once

#include <span>

namespace geo {
template <class T>
using span = std::span<T>;
}
