#include "platform/security/AccessControl.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/xattr.h>

namespace platform::security {
namespace {

// The host's POSIX access list as its extended attribute holds it: a 4-byte
// version (2), then 8-byte entries: tag (16 bits), permissions (16 bits),
// the user or group it names (32 bits), all little-endian.
constexpr uint32_t kListVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
enum Tag : uint16_t {
    kOwner = 0x01,
    kNamedUser = 0x02,
    kOwningGroup = 0x04,
    kNamedGroup = 0x08,
    kMask = 0x10,
    kOthers = 0x20,
};
constexpr uint16_t kWrite = 0x02;

struct Entry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};

uint32_t Little(const unsigned char* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

enum class Read { None, Entries, Unreadable };

// Reads the list `name` of the open file; None when it has none (or the
// volume keeps none).
Read ReadList(int descriptor, const char* name, std::vector<Entry>& entries)
{
    std::string bytes;
    for (;;) {
        const ssize_t size = ::fgetxattr(descriptor, name, nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == ENOTSUP ? Read::None : Read::Unreadable;
        bytes.resize(size_t(size));
        const ssize_t got = ::fgetxattr(descriptor, name, bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) // grown in between: ask again
            return errno == ENODATA ? Read::None : Read::Unreadable;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kHeaderSize || (bytes.size() - kHeaderSize) % kEntrySize != 0 ||
        Little(data, 4) != kListVersion)
        return Read::Unreadable;
    for (size_t at = kHeaderSize; at < bytes.size(); at += kEntrySize)
        entries.push_back({uint16_t(Little(data + at, 2)), uint16_t(Little(data + at + 2, 2)),
                           Little(data + at + 4, 4)});
    return Read::Entries;
}

// The writers one list grants: each entry that grants writing, named users,
// named groups and the owning group only as far as the mask lets them.
bool AddWriters(const std::vector<Entry>& entries, std::vector<Writer>& writers)
{
    uint16_t mask = 0xFFFF;
    for (const Entry& e : entries)
        if (e.tag == kMask)
            mask = e.permissions;
    for (const Entry& e : entries) {
        const bool writes = (e.permissions & kWrite) != 0;
        switch (e.tag) {
        case kOwner:
        case kMask:
            break;
        case kNamedUser:
            if (writes && (mask & kWrite))
                writers.push_back({Writer::Kind::User, e.id, true});
            break;
        case kNamedGroup:
            if (writes && (mask & kWrite))
                writers.push_back({Writer::Kind::Group, e.id, true});
            break;
        case kOwningGroup:
            if (writes && (mask & kWrite))
                writers.push_back({Writer::Kind::OwningGroup, 0, true});
            break;
        case kOthers:
            if (writes)
                writers.push_back({Writer::Kind::Anyone, 0, true});
            break;
        default: // an entry this reading does not know: who it lets write is unknown
            return false;
        }
    }
    return true;
}

} // namespace

bool WritersBesidesTheOwner(int descriptor, const struct stat& st, std::vector<Writer>& writers)
{
    writers.clear();
    std::vector<Entry> access;
    const Read read = ReadList(descriptor, "system.posix_acl_access", access);
    if (read == Read::Unreadable)
        return false;
    if (read == Read::Entries) {
        if (!AddWriters(access, writers))
            return false;
    } else {
        if (st.st_mode & S_IWGRP)
            writers.push_back({Writer::Kind::OwningGroup, 0, false});
        if (st.st_mode & S_IWOTH)
            writers.push_back({Writer::Kind::Anyone, 0, false});
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    std::vector<Entry> inherited;
    switch (ReadList(descriptor, "system.posix_acl_default", inherited)) {
    case Read::None:
        return true;
    case Read::Unreadable:
        return false;
    case Read::Entries:
        break;
    }
    // What a folder's new entries inherit is taken as granted on the folder
    // itself: refusing more, never less.
    return AddWriters(inherited, writers);
}

} // namespace platform::security
