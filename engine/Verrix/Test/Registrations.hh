// Load-time registrations of the engine library, run once while the library loads, in this order:
// the tuning options (in table order), the progress pipeline, the journal switches from the environment.
#pragma once

namespace Test {

// Registers every tuning option of Options:: with Test::Args, in table order.
void register_options();

} // namespace Test
