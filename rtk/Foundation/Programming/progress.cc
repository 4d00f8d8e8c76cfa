/*
 * Draws a text bar that grows on one line by printing just the columns not yet drawn. The
 * constructor fixes the remaining width and the start time, update() advances the step and the
 * drawn width, and finish() reports the last step if it is still due.
 */
#include "Foundation/Programming/progress.hh"

#include "Foundation/message.hh"

#include <algorithm>
#include <cstring>
#include <string>

namespace RTK {

ConsoleProgress::ConsoleProgress(const char* title, int n_steps, int width)
    : current(0), n(n_steps), drawn(0), columns(width)
{
    Message::info("%s", title);
    columns -= static_cast<int>(std::strlen(title));
    if (columns <= 0)
        Message::info("\n");
    Message::flush();
    start = seconds_now();
}

void ConsoleProgress::update(int p)
{
    RTK_CHECK(1 <= p && p <= n, "1 <= p && p <= n");
    if (p == current)
        return;
    RTK_CHECK(p > current, "p > current");
    current = p;
    // With 40 columns and n = 8, step 3 gives 15. A width of zero or less never exceeds drawn, so
    // no bar appears.
    const int target = n > 0 ? static_cast<int>(static_cast<double>(columns) * std::min(std::max(p, 1), n) / n) : 0;
    if (target > drawn) {
        std::string bar;
        for (int i = drawn; i < target; ++i)
            bar += (i < columns - 1) ? '.' : '|';
        Message::info("%s", bar.c_str());
        Message::flush();
        drawn = target;
    }
    if (p >= n) {
        const double e = seconds_now() - start;
        if (e < 1.0)
            Message::info(" %.0f ms", e * 1000.0);
        else
            Message::info(" %.1f sec", e);
        Message::info(" \n");
    }
}

void ConsoleProgress::finish()
{
    if (current < n)
        update(n);
}

} // namespace RTK
