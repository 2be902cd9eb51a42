/*
 * Fills the table by calling Tap, which weights a sinc with a window.
 */
#include "plugin/devicelink/InterpolationFilter.h"

#include <cmath>
#include <numbers>

namespace InterpolationFilter {
namespace {

struct Rows {
    Row rows[kRows];

    Rows()
    {
        for (int r = 0; r < kRows; ++r) {
            const double f = double(r) / kPhases;
            for (int j = 0; j < kTaps; ++j)
                rows[r][j] = Tap(j, f);
            rows[r][kTaps] = rows[r][0];
        }
    }
};

} // namespace

float Tap(int j, double f)
{
    constexpr double pi = std::numbers::pi;
    const float t = float((j - f - 3) * pi);
    // The centre tap, such as j = 3 at f = 0, would otherwise divide 0 by 0.
    const float sinc = t == 0.0f ? 1.0f : std::sin(t) / t;
    // At that tap the cosine is -1, so the window peaks on the sinc's centre.
    const float window = 0.54f - 0.46f * std::cos(float((j - f - 7) * 2 * pi / kTaps));
    return sinc * window;
}

const Row* Table()
{
    static const Rows table;
    return table.rows;
}

} // namespace InterpolationFilter
