#pragma once
// Splits a text into tokens at a delimiter. A double quote toggles quoting
// (the delimiter does not end a quoted token); a backslash escapes a double
// quote, a backslash or a parenthesis.
#include "drivers/tools/QvString.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvScanner {
public:
    QvScanner() = default;
    virtual ~QvScanner();

    // The next token into token; returns where the following token starts,
    // or null when this was the last one (or text is null).
    const char* scanNextToken(const char* text, QvString& token, char delimiter);
};

TALVO_DRIVER_END
