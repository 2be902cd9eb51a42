#include "plugin/util/Tokenizer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Tokenizer, Rules)
{
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a, b", {"a", ",", "b"}},            // comma is a single, blank a separator
        {"\"x y\" z", {"x y", "z"}},          // quoted part stays one token
        {"'a \"b' c", {"a \"b", "c"}},        // other quote inside is ordinary
        {"\"a,b\"", {"a,b"}},                 // singles inside quotes are ordinary
        {"a\\ b", {"a b"}},                   // escaped separator is literal
        {"a\\,b", {"a,b"}},                   // escaped single is literal
        {"ab\\", {"ab"}},                     // trailing escape dropped
        {"  ", {}},                           // empty tokens are not kept
        {",,", {",", ","}},
        {"\"\"", {}},
        {"\"open", {"open"}},                 // unterminated quote ends with the text
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens {"stale"};
        tokenize(c.text, tokens, " ", ",", "\"'", "\\");
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}
