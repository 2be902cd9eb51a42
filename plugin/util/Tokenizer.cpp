/*
 * Scans the text once, gathering characters into a pending token that flush moves to the result
 * when it is not empty.
 */
#include "plugin/util/Tokenizer.h"

namespace {

bool isOneOf(char c, const std::string& set)
{
    return set.find(c) != std::string::npos;
}

void flush(std::string& token, std::vector<std::string>& tokens)
{
    if (!token.empty())
        tokens.push_back(token);
    token.clear();
}

} // namespace

void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& separators,
              const std::string& singles, const std::string& quotes, const std::string& escapes)
{
    tokens.clear();
    std::string token;
    char openQuote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Escapes are tested before quotes, so an escaped quote character neither opens nor closes
        // a quoted part.
        if (isOneOf(c, escapes)) {
            if (i + 1 < text.size())
                token += text[++i];
            continue;
        }
        if (openQuote) {
            // Closing a quote does not end the token: with a space as separator, a"b c"d gives the
            // one token ab cd.
            if (c == openQuote)
                openQuote = 0;
            else
                token += c;
            continue;
        }
        if (isOneOf(c, quotes)) {
            openQuote = c;
        } else if (isOneOf(c, separators)) {
            flush(token, tokens);
        } else if (isOneOf(c, singles)) {
            flush(token, tokens);
            tokens.emplace_back(1, c);
        } else {
            token += c;
        }
    }
    // The end of the text also ends the last token, even inside an unclosed quote.
    flush(token, tokens);
}
