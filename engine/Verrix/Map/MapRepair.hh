// The map computation's repair of a failed solver stage: what the cross field's constraint update is given.
#pragma once

#include <utility>
#include <vector>

namespace TAVIS {
class Error;
}

namespace Verrix::Map::detail {

// With the cross-field route on (option map_fft), the singular pairs that a quantization error 42 carries;
// null otherwise (the update then gets none).
const std::vector<std::pair<int, int>>* collapsed_pairs(const TAVIS::Error& _e);

} // namespace Verrix::Map::detail

namespace Verrix::Map {

// Keeps the step times of the route's last run for Test::route_step_*.
void record_route_steps(const std::vector<std::pair<const char*, double>>& _steps);

} // namespace Verrix::Map::detail
