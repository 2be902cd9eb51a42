/*
 * Gives the length of a calendar month, with February settled by the leap-year rule: 29 days in
 * 2000, 28 in 1900.
 */
#include "framework/threading/Time.h"

#include <cassert>

namespace Morvex::Time {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysOfMonth(int month, int year)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    assert(month >= 0 && month < 12);
    // Keeps a bad month from indexing outside the table where the assertion is compiled out.
    if (month < 0 || month >= 12)
        return 0;
    return month == 1 && IsLeapYear(year) ? 29 : kDays[month];
}

} // namespace Morvex::Time
