// A one-line text progress bar written through the toolkit's message channel (level Info). Not safe for
// concurrent use: parallel callers hold a lock around their step counter and update().
#pragma once

namespace RTK {

class ConsoleProgress
{
public:
    // Prints the title; the bar gets width - length(title) columns (a line feed follows the title when
    // none are left).
    ConsoleProgress(const char* title, int n, int width);
    // Step p (1 <= p <= n, never below the last step; repeating the last step prints nothing). Draws the
    // columns up to columns * p / n; the last step prints the elapsed time and a line end.
    void update(int p);
    // Completes the bar when the last step has not been reported.
    void finish();

private:
    int current = 0;
    int n = 0;
    int drawn = 0;
    int columns = 0;
    double start = 0.0;
};

} // namespace RTK
