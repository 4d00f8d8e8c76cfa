// Internal to the solver library: the few engine-foundation services the solvers use (coded errors, progress
// checkpoints, timing scopes and the Newton convergence option), reached through this one header.
#pragma once

#if __has_include("Verrix/Tavis/TavisError.hh")
#include "Verrix/Tavis/TavisError.hh"
#define TAVIS_FOUNDATION_AVAILABLE 1
#else
// Until the foundation layer is present: the same classes with the codes and texts this library raises.
namespace Base {
class Error
{
public:
  explicit Error(int code) : code(code) {}
  virtual ~Error() = default;
  virtual const char* what() const;
  int code;
};
} // namespace Base
namespace TAVIS {
class Error : public Base::Error
{
public:
  explicit Error(int code) : Base::Error(code) {}
  const char* what() const override;
};
} // namespace TAVIS
#endif

namespace TAVIS::support {

// One progress checkpoint; raises "Progress aborted" when an abort request takes effect.
void tick(const char* function);

// Rethrows "Progress aborted" when an abort has already taken effect; otherwise does nothing.
void check_aborted();

// True while the tuning option `newton_convergence_test` is on.
bool newton_convergence_test();

// A named timing scope of the given level (name: static text).
class Scope
{
public:
  Scope(const char* name, int level);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

private:
  const char* name_;
  int level_;
};

} // namespace TAVIS::support

#define TAVIS_TICK() ::TAVIS::support::tick(__func__)
