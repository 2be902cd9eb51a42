#pragma once
// Removes every path a list names with "/bin/rm" "-rf", run with the
// administrator rights of one authorization. Removals are started, not
// waited for.
#include "platform/security/Authorization.h"

#include <string>

class CListRemover {
public:
    explicit CListRemover(AuthorizationRef authorization) : mAuthorization(authorization) {}

    // Lines of the list at `listPath` (a macOS path); with `expandHome`, a
    // leading "~" names the home folder. Unsafe lines are logged and skipped.
    void RemoveListed(const std::string& listPath, bool expandHome);

private:
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
};
