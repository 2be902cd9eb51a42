#include "plugin/usbtree/USBDeviceTree.h"

#include "platform/iokit/user/IOKitLib.h"

namespace Morvex::USB {

namespace {

constexpr size_t kNameLimit = 137;
constexpr size_t kCutLineLength = 152;
// USB allows five hub tiers below a controller; a deeper plane is not a
// USB tree, and the walk stops there instead of running on.
constexpr int kMaxDepth = 32;

int SpeedOf(io_registry_entry_t entry)
{
    CFTypeRef value = IORegistryEntryCreateCFProperty(entry, CFSTR("Device Speed"), nullptr, 0);
    if (!value)
        return -1;
    SInt32 speed = -1;
    if (CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &speed))
        speed = -1;
    CFRelease(value);
    return speed;
}

// Gives back a reference the walk holds: refused only for a name that is no
// object, past undoing where the walk lets go.
void Release(io_object_t object) { (void)IOObjectRelease(object); }

void AddEntries(io_iterator_t iterator, int depth, std::vector<std::string>& lines)
{
    while (io_registry_entry_t entry = IOIteratorNext(iterator)) {
        io_name_t name = {};
        (void)IORegistryEntryGetName(entry, name); // an entry without a name is listed unnamed
        lines.push_back(FormatTreeLine(depth, name, SpeedOf(entry)));
        if (depth + 1 < kMaxDepth && IORegistryIteratorEnterEntry(iterator) == kIOReturnSuccess) {
            AddEntries(iterator, depth + 1, lines);
            (void)IORegistryIteratorExitEntry(iterator); // entered just above: never refused
        }
        Release(entry);
    }
}

} // namespace

std::string FormatTreeLine(int depth, const std::string& name, int speed)
{
    static const char* const kSpeeds[] = {" /Low Speed", " /Full Speed", " /High Speed", " /Super Speed"};
    const size_t indent = 2 * size_t(depth) + 2;
    const size_t limit = kNameLimit > 2 * size_t(depth) ? kNameLimit - 2 * size_t(depth) : 0;
    std::string line(indent, ' ');
    if (name.size() > limit) {
        line += name.substr(0, limit);
        if (line.size() < kCutLineLength)
            line.resize(kCutLineLength, ' ');
    } else {
        line += name;
    }
    if (speed >= 0 && speed <= 3)
        line += kSpeeds[speed];
    return line;
}

void GetUSBDeviceTree(std::vector<std::string>& lines)
{
    io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
    if (!root)
        return;
    io_iterator_t iterator = 0;
    if (IORegistryEntryCreateIterator(root, "IOUSB", 0, &iterator) != kIOReturnSuccess || !iterator) {
        Release(root);
        return;
    }
    lines.push_back("USB Device Tree");
    IOIteratorReset(iterator);
    AddEntries(iterator, 0, lines);
    Release(iterator);
    Release(root);
}

const char* CheckTalvoUSBConflict(uint32_t, const char*) { return nullptr; }

} // namespace Morvex::USB
