#pragma once
// What the device-bank tests share: the synthesizer's messages as the
// repository receives them, and the cache folder below the test root.
#include "device/sysex/SingleDumpFormat.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

namespace repotest {

inline int DumpCrc(const Bytes& dump) { return talvo::sysex::dump::DumpCrc(dump.data()); }

// A bank CRC reply: crcs[p] for program p, 0 for the others.
inline Bytes CrcReply(int bank, const std::vector<std::pair<int, int>>& crcs)
{
    Bytes reply(267, 0);
    std::copy(std::begin(talvo::sysex::kHeader), std::end(talvo::sysex::kHeader), reply.begin());
    reply[5] = talvo::sysex::kDeviceId;
    reply[6] = 0x14;
    reply[7] = static_cast<unsigned char>(bank);
    for (auto [program, crc] : crcs) {
        reply[9 + 2 * program] = static_cast<unsigned char>(crc & 0x7F);
        reply[10 + 2 * program] = static_cast<unsigned char>((crc >> 7) & 0x7F);
    }
    reply.back() = 0xF7;
    return reply;
}

inline std::string CacheFile(const std::string& serial, const std::string& bank)
{
    return "/Users/tester/Library/Application Support/Morvex Music/Talvo ZN/Cache/" + serial + "/" + bank;
}

} // namespace repotest
