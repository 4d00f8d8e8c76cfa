// Progress and cancellation of long toolkit work. The owner may call interrupt() from any thread; the
// work stores its progress (a fraction 0..1, stored unchecked) and polls is_interrupted(). Every
// operation takes the object's own mutex for one read or one write.
#pragma once

#include <mutex>

namespace RTK {

class Interrupter
{
public:
    Interrupter() = default;
    virtual ~Interrupter() = default;
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // A subclass that overrides this stores the value through the base operation first.
    virtual void set_progress(double value);
    virtual double progress();
    // Sets the flag for good (there is no reset).
    virtual void interrupt();
    virtual bool is_interrupted();

private:
    std::mutex _mutex;
    double _progress = 0.0;
    bool _interrupted = false;
};

} // namespace RTK
