#pragma once
// The configurable tokenizer of the plug-in core.
#include <string>
#include <vector>

// Cuts `text` into `tokens` (cleared first). Characters in `separators` end a
// token and are dropped; characters in `singles` end a token and become a
// token of their own; a character in `quotes` opens a quoted part that the
// same character closes (both dropped; inside, separators, singles and other
// quotes are ordinary); a character in `escapes` makes the next character
// literal (an escape at the very end is dropped). Empty tokens are not kept.
void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& separators,
              const std::string& singles, const std::string& quotes, const std::string& escapes);
