/*
 * Provides the identity fill and plane transform of Matrix4, and a separate null-vector solver
 * that pivots by permuting row and column indices instead of moving entries.
 */
#include "Foundation/Math/matrix.hh"

#include "Foundation/message.hh"

#include <cmath>
#include <utility>

namespace RTK {

void Matrix4::set_identity()
{
    // The diagonal lies at indices 0, 5, 10 and 15.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void Matrix4::transform_2d(const double in[2], double out[2]) const
{
    // Both inputs are read before any write, so in and out may be the same array.
    const double x = in[0], y = in[1];
    out[0] = m[0] * x + m[1] * y + m[3];
    out[1] = m[4] * x + m[5] * y + m[7];
}

bool null_vector_4x4(const double m[16], double x[4])
{
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = m[i * 4 + j];
    int row[4] = {0, 1, 2, 3};
    int col[4] = {0, 1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        double max_val = 0.0;
        int best_r = k, best_c = k;
        for (int r = k; r < 4; ++r)
            for (int c = k; c < 4; ++c) {
                const double v = std::abs(a[row[r]][col[c]]);
                if (v > max_val) {
                    max_val = v;
                    best_r = r;
                    best_c = c;
                }
            }
        if (max_val == 0.0)
            return false;
        std::swap(row[k], row[best_r]);
        std::swap(col[k], col[best_c]);
        const double main_factor = a[row[k]][col[k]];
        RTK_CHECK(std::abs(main_factor) == max_val, "std::abs(mainFactor) == maxVal");
        // Clears the rows above the pivot as well as below, so no back substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == k)
                continue;
            const double f = a[row[r]][col[k]] / main_factor;
            a[row[r]][col[k]] = 0.0;
            for (int c = k + 1; c < 4; ++c)
                a[row[r]][col[c]] -= f * a[row[k]][col[c]];
        }
    }
    // col[3] is the unknown left without a pivot. Each pivot row now reads p * x[col[i]] + q *
    // x[col[3]] = 0, so p = 2 and q = -6 give x[col[i]] = 3.
    x[col[3]] = 1.0;
    for (int i = 0; i < 3; ++i)
        x[col[i]] = -a[row[i]][col[3]] / a[row[i]][col[i]];
    return true;
}

} // namespace RTK
