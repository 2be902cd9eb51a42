/*
 * Checks that a FixedString cuts what does not fit, keeps its terminator and zeroes the bytes
 * behind the text when assigning or appending. Scribble first fills the storage with visible
 * bytes, the operation under test runs, and ZeroFilledAfterText then looks for leftovers. Without
 * the scribbling, storage that happened to be zero could hide a missing fill.
 */
#include "framework/text/FixedString.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using Morvex::Char::FixedString;

// The size must equal N exactly: a length field or padding would shift whatever follows the string
// in a record.
static_assert(sizeof(FixedString<12>) == 12);
static_assert(sizeof(FixedString<255>) == 255);
static_assert(sizeof(FixedString<2048>) == 2048);

namespace {

// True when every byte from the terminator to the end of the storage is zero.
template <std::size_t N>
bool ZeroFilledAfterText(const FixedString<N>& s)
{
    const char* bytes = s;
    for (std::size_t i = std::strlen(bytes); i < N; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

template <std::size_t N>
void Scribble(FixedString<N>& s)
{
    std::memset(static_cast<char*>(s), 'Z', N - 1);
    // The last byte stays zero, so the scribbled storage is still a terminated text of N-1
    // characters.
    static_cast<char*>(s)[N - 1] = 0;
}

} // namespace

TEST(FixedString, LongTextIsCutAndAppendingToAFullStringChangesNothing)
{
    // Of 20 characters, 11 fit beside the terminator.
    FixedString<12> s("abcdefghijklmnopqrst");
    EXPECT_STREQ(s, "abcdefghijk");
    EXPECT_EQ(s.size(), 11u);
    s += "xyz";
    s += 'q';
    s += 42;
    EXPECT_STREQ(s, "abcdefghijk");
}

TEST(FixedString, AppendingCutsSoTheTerminatorStays)
{
    FixedString<12> s("abcdefghi");
    // Nine characters are used, so two more fit: "xy".
    s += "xyz";
    EXPECT_STREQ(s, "abcdefghixy");
    EXPECT_TRUE(ZeroFilledAfterText(s));
}

TEST(FixedString, AssignAndAppendZeroEveryByteAfterTheText)
{
    FixedString<40> s;
    Scribble(s);
    s = "abc";
    EXPECT_STREQ(s, "abc");
    EXPECT_TRUE(ZeroFilledAfterText(s));

    Scribble(s);
    // The Z bytes from position 4 on are stale, and appending has to clear those that "de" does
    // not overwrite.
    static_cast<char*>(s)[3] = 0; // "ZZZ" followed by scribbled bytes
    s += "de";
    EXPECT_STREQ(s, "ZZZde");
    EXPECT_TRUE(ZeroFilledAfterText(s));

    Scribble(s);
    s = std::string(100, 'q');
    EXPECT_EQ(s.size(), 39u);
    EXPECT_TRUE(ZeroFilledAfterText(s));
}

TEST(FixedString, EmptyClearAndCharacters)
{
    FixedString<8> s;
    EXPECT_TRUE(s.IsEmpty());
    s += 'a';
    s += '\0'; // appends nothing
    s << "b" << "c";
    EXPECT_STREQ(s, "abc");
    EXPECT_FALSE(s.IsEmpty());
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.size(), 0u);
    // A null text assigns as an empty one.
    s = nullptr;
    EXPECT_TRUE(s.IsEmpty());
}

TEST(FixedString, AppendsDecimalTextOfNumbers)
{
    struct Case {
        long value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-10, "-10"},
        {LONG_MAX, "9223372036854775807"},
        {LONG_MIN, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        FixedString<64> s("n=");
        s += c.value;
        EXPECT_STREQ(s, (std::string("n=") + c.text).c_str()) << c.text;
    }

    FixedString<64> s;
    s += INT_MIN;
    s += ' ';
    // The unsigned value wraps to 2^64 - 5, which reads back as -5.
    s += static_cast<unsigned long>(-5L); // read as signed
    s += ' ';
    s << 100;
    EXPECT_STREQ(s, "-2147483648 -5 100");

    FixedString<6> cut("abc");
    // Two places are left, so the number loses its last four digits.
    cut += 123456L; // cut like any other text
    EXPECT_STREQ(cut, "abc12");
}

TEST(FixedString, AppendsAnotherFixedString)
{
    FixedString<34> id("0123456789ABCDEF0123456789ABCDEF");
    FixedString<255> name("/tmp/server-");
    name << id;
    EXPECT_STREQ(name, "/tmp/server-0123456789ABCDEF0123456789ABCDEF");
}
