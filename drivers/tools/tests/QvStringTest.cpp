/*
 * Checks the string class: buffer growth, editing, tokens, number parsing, formatting and the
 * length-prefixed form. Most tests run a table of inputs through one operation and compare text,
 * length or capacity. Many operations either change the string itself and return it, so calls can
 * be chained, or write their result to a destination string passed in. Null pointers, negative
 * counts and positions past the end are expected to give defined results, and the tables pin these
 * down.
 */
#include "drivers/tools/QvString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(QvString, ConstructionGivesTextLengthAndCapacity)
{
    struct Case {
        QvString s;
        const char* text;
        int capacity;
    };
    // Capacity is the text length plus 33, so "hello" gives 38. A null pointer or a negative count
    // gives an empty string.
    Case cases[] = {
        {QvString(), "", 33},
        {QvString(static_cast<const char*>(nullptr)), "", 33},
        {QvString("abc"), "abc", 36},
        {QvString('x', 3), "xxx", 36},
        {QvString('x', -2), "", 33},
        {QvString(QvString("hello")), "hello", 38},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(c.s, c.text);
        EXPECT_EQ(c.s.getLength(), std::strlen(c.text));
        EXPECT_EQ(c.s.getCapacity(), c.capacity) << c.text;
    }
    // Filling with zero characters still leaves an empty string, whatever the count.
    EXPECT_EQ(QvString('\0', 4).getLength(), 0u);
}

TEST(QvString, AppendingGrowsTheBuffer)
{
    QvString s;
    for (int i = 0; i < 32; ++i)
        s += char('a' + i % 26);
    // 32 characters and the terminator fill the 33 bytes exactly. The next character forces growth
    // by 32, to 65.
    EXPECT_EQ(s.getCapacity(), 33);
    s += 'z';
    EXPECT_EQ(s.getCapacity(), 65);
    EXPECT_EQ(s.getLength(), 33u);

    QvString t("ab");
    t += static_cast<const char*>(nullptr);
    EXPECT_STREQ(t, "ab");
    t += std::string(40, 'c').c_str();
    EXPECT_EQ(t.getLength(), 42u);
    EXPECT_GE(t.getCapacity(), 43);
    t.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(t.isEmpty());

    // Appending a string's own text, or replacing with it, reads it intact.
    QvString self(std::string(30, 's').c_str());
    // The argument points into the string's own buffer. The first character copied lands on the
    // terminator of the source, so a copy that ran until it met a zero would not find the end.
    self += self.getCharPointer();
    EXPECT_EQ(std::string(self), std::string(60, 's'));
    QvString mirror("ab");
    // The replacement is the string itself, "ab": the 'a' becomes "ab" and the old 'b' follows,
    // giving "abb".
    mirror.replace("a", mirror.getCharPointer());
    EXPECT_STREQ(mirror, "abb");
}

TEST(QvString, EditingOperations)
{
    struct Case {
        const char* what;
        // Returns a std::string because the QvString in each case is a temporary that is gone when
        // the call ends.
        std::string (*run)();
        const char* expected;
    };
    // Replaced text is not searched again, or replacing "a" by "aa" would never end; three become
    // six. An empty search text changes nothing. setLength pads with spaces, and substring empties
    // the destination when it starts at or past the end, so no old "x" remains.
    const Case cases[] = {
        {"setLength -5", [] { return std::string(QvString("abc").setLength(-5)); }, ""},
        {"setLength 10", [] { return std::string(QvString("abc").setLength(10)); }, "abc       "},
        {"setLength 1", [] { return std::string(QvString("abc").setLength(1)); }, "a"},
        {"substring at end", [] { QvString d("x"); QvString("abc").substring(d, 3, 2); return std::string(d); }, ""},
        {"substring middle", [] { QvString d; QvString("abcdef").substring(d, 2, 3); return std::string(d); }, "cde"},
        {"substring past end", [] { QvString d("x"); QvString("abc").substring(d, 4, 1); return std::string(d); }, ""},
        {"left", [] { QvString d; QvString("abc").left(d, 2); return std::string(d); }, "ab"},
        {"right 5", [] { QvString d; QvString("abc").right(d, 5); return std::string(d); }, "abc"},
        {"right 2", [] { QvString d; QvString("abc").right(d, 2); return std::string(d); }, "bc"},
        {"replace a by aa", [] { return std::string(QvString("aaa").replace("a", "aa")); }, "aaaaaa"},
        {"replace empty find", [] { return std::string(QvString("aaa").replace("", "b")); }, "aaa"},
        {"replace in empty", [] { return std::string(QvString().replace("a", "b")); }, ""},
        {"replace to nothing", [] { return std::string(QvString("a-b-c").replace("-", "")); }, "abc"},
        {"trim", [] { return std::string(QvString(" \t x y \n").trimLeft().trimRight()); }, "x y"},
        {"trim 0xA0", [] { return std::string(QvString("\xA0z\x85").trimLeft().trimRight()); }, "z"},
        {"toString int", [] { return std::string(QvString().toString(-42)); }, "-42"},
        {"toString short", [] { return std::string(QvString().toString(short(7))); }, "7"},
        {"hex", [] { QvString d; QvString("A\xFF").toHexString(d); return std::string(d); }, "41FF"},
        {"printf", [] { return std::string(QvString().printf("%s-%d", "n", 5)); }, "n-5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(QvString, TokensFollowStrtokRules)
{
    struct Case {
        const char* text;
        bool found;
        const char* token;
        const char* rest;
    };
    // Leading delimiters are skipped, and the one that ends the token is consumed: "ab,cd,ef"
    // leaves "cd,ef". When only delimiters are found the string stays as it was, but the token
    // loses its old text.
    const Case cases[] = {
        {",,a,b", true, "a", "b"},
        {"a", true, "a", ""},
        {",,,", false, "", ",,,"},
        {"", false, "", ""},
        {"ab,cd,ef", true, "ab", "cd,ef"},
    };
    for (const auto& c : cases) {
        QvString s(c.text);
        QvString token("old");
        EXPECT_EQ(s.getToken(QvString(","), token), c.found) << c.text;
        EXPECT_STREQ(token, c.token) << c.text;
        EXPECT_STREQ(s, c.rest) << c.text;
    }
}

TEST(QvString, NumbersFromText)
{
    struct Case {
        const char* text;
        double value;
    };
    // M and T scale by a million and a thousand, and lower-case 't' works too. A 'k' is no
    // multiplier, so "1.5k" stays 1.5; other trailing text is ignored.
    const Case cases[] = {
        {"2M", 2000000}, {"3t", 3000}, {"-4.5e2", -450}, {"1.5k", 1.5}, {"abc", 0}, {"12 dB", 12},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(QvString(c.text).asNumeric(), c.value) << c.text;

    // Every 'T' adds two characters: a long text stays within the work area.
    QvString many("1");
    many += QvString('T', 300).getCharPointer();
    EXPECT_DOUBLE_EQ(many.asNumeric(), 1000); // "1E3E3...": atof stops at the second 'E'
    EXPECT_EQ(QvString("x").scanInt(), 0);
    EXPECT_EQ(QvString(" 17 apples").scanInt(), 17);
}

TEST(QvString, PrintfIsCutToItsWorkArea)
{
    std::string big(5000, 'q');
    QvString s;
    s.printf("%s", big.c_str());
    // One byte of the work area goes to the terminator; longer output is cut, not refused.
    EXPECT_EQ(s.getLength(), unsigned(QvString::kPrintfArea - 1));
}

TEST(QvString, LengthPrefixedFormRoundTrips)
{
    struct Case {
        std::string text;
        unsigned countByte;
        std::string back;
    };
    // Byte 0 holds the count and the text starts at byte 1. At most 253 characters fit, which puts
    // the terminator at byte 254, so 300 characters come back as 253.
    const Case cases[] = {
        {"", 0, ""},
        {"hello", 5, "hello"},
        {std::string(253, 'a'), 253, std::string(253, 'a')},
        {std::string(300, 'b'), 253, std::string(253, 'b')},
    };
    for (const auto& c : cases) {
        unsigned char form[256];
        // A non-zero fill shows which bytes are written: byte 254 must become zero even for short
        // texts.
        std::memset(form, 0xEE, sizeof form);
        QvString(c.text.c_str()).toStr255(form);
        EXPECT_EQ(form[0], c.countByte);
        EXPECT_EQ(form[254], 0);
        EXPECT_EQ(form[255], 0xEE); // never written
        QvString back;
        back.asString(form);
        EXPECT_EQ(std::string(back), c.back);
    }
    // The count says 10, but reading stops at the zero after two characters.
    unsigned char early[256] = {10, 'a', 'b', 0};
    EXPECT_STREQ(QvString().asString(early), "ab");
}

TEST(QvString, CompareAndCopies)
{
    EXPECT_EQ(QvString("a").compare(QvString("b")), -1);
    EXPECT_EQ(QvString("b").compare(QvString("a")), 1);
    EXPECT_TRUE(QvString("same") == QvString("same"));
    EXPECT_EQ(QvString("abc").stricmp("ABC"), 0);
    EXPECT_NE(QvString("abc").stricmp("ABCD"), 0);
    EXPECT_EQ(QvString("hello").match("ll"), 2);
    EXPECT_EQ(QvString("hello").match("x"), -1);

    // The copy is a new array that the caller owns and must release with delete[].
    char* copy = QvString("text").copyString();
    EXPECT_STREQ(copy, "text");
    delete[] copy;
    char dst[8];
    EXPECT_STREQ(QvString("abcdef").copyString(dst, 3), "abc");
    // A negative count copies the whole text: six characters and the terminator take seven of the
    // eight bytes.
    EXPECT_STREQ(QvString("abcdef").copyString(dst, -1), "abcdef");
    EXPECT_EQ(QvString("x").copyString(nullptr, 3), nullptr);
}

#if defined(TALVO_BUILD_SERVER)
TEST(QvString, CaseConversionOfTheServerBuild)
{
    EXPECT_STREQ(QvString("Talvo zn-2").uppercase(), "TALVO ZN-2");
    EXPECT_STREQ(QvString("Talvo ZN-2").lowercase(), "talvo zn-2");
}
#endif

} // namespace
