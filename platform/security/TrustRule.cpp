/*
 * Judges an open file by its owner, then by everyone else who may write to it, and gives a reason
 * to refuse or null.
 */
#include "platform/security/TrustRule.h"
#include "platform/security/AccessControl.h"

#include <vector>

namespace platform::security {

const char* WhyNotTrusted(int descriptor, const struct stat& st, const TrustedAccounts& accounts,
                          bool stickyMayBeShared)
{
    // Checked before any writer, since an owner can change the mode bits at will.
    if (st.st_uid != accounts.administrator && st.st_uid != accounts.authorizer)
        return "is owned by another user";
    std::vector<Writer> writers;
    if (!WritersBesidesTheOwner(descriptor, st, writers))
        return "has access-control entries that cannot be read";
    // Comes after the entries are read, so unreadable ones refuse even a sticky folder; mode 1777
    // passes here.
    if (stickyMayBeShared && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return nullptr;
    // The first writer that is not trusted, the widest first.
    const char* why = nullptr;
    for (const Writer& w : writers) {
        switch (w.kind) {
        case Writer::Kind::Anyone:
            // Overrides a narrower reason already kept in why.
            return "may be changed by any user";
        case Writer::Kind::OwningGroup:
            // Keeps the first reason but loops on, as Anyone may follow.
            if (st.st_gid != accounts.administrators && !why)
                why = "may be changed by its group";
            break;
        case Writer::Kind::User:
            if (w.id != accounts.administrator && w.id != accounts.authorizer && !why)
                why = "may be changed by another user through an access-control entry";
            break;
        case Writer::Kind::Group:
            if (w.id != accounts.administrators && !why)
                why = "may be changed by another group through an access-control entry";
            break;
        }
    }
    // Still null when there were no other writers.
    return why;
}

} // namespace platform::security
