#pragma once
// Calendar helpers.
namespace Morvex::Time {

// Gregorian: divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int year);
// Days of a month counted from 0 (January) to 11. Another month is a
// programming error (asserted; 0 in builds without assertions).
int DaysOfMonth(int month, int year);

} // namespace Morvex::Time
