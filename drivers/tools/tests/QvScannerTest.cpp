/*
 * Checks how text is split into tokens at a delimiter, with quotes and backslash escapes. The
 * scanner hands back the position to continue from, and null once the text is used up; the helper
 * loops on that until it has every token.
 */
#include "drivers/tools/QvScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> All(const char* text, char delimiter)
{
    QvScanner scanner;
    std::vector<std::string> tokens;
    QvString token;
    const char* p = text;
    // The last token arrives together with the null return, so it is stored before the test. Hence
    // "a," gives a second, empty token.
    do {
        p = scanner.scanNextToken(p, token, delimiter);
        tokens.emplace_back(token);
    } while (p);
    return tokens;
}

TEST(QvScanner, Tokens)
{
    struct Case {
        const char* text;
        char delimiter;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {" \"a,b\",c", ',', {"a,b", "c"}},
        {"c", ',', {"c"}},
        {"one two  three", ' ', {"one", "two", "three"}},
        {"x\\,y", ',', {"x\\", "y"}},                 // a comma is not escapable
        {"say \\\"hi\\\",(a\\)b)", ',', {"say \"hi\"", "(a)b)"}},
        {"\"open, never closed", ',', {"open, never close"}},
        {"\"", ',', {""}},
        {"a,", ',', {"a", ""}},
        {"", ',', {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(All(c.text, c.delimiter), c.tokens) << c.text;

    QvScanner scanner;
    QvString token("kept?");
    const char* text = " \"a,b\",c";
    const char* next = scanner.scanNextToken(text, token, ',');
    // Index 7 is the 'c': the space, the quoted part and the comma after it are all consumed.
    EXPECT_EQ(next, text + 7);
    // A null text empties the token, which still held "a,b", instead of leaving it alone.
    EXPECT_EQ(scanner.scanNextToken(nullptr, token, ','), nullptr);
    EXPECT_TRUE(token.isEmpty());
}

} // namespace
