/*
 * Answers vendor requests from a flash model in memory. OnVendorRequest hands each boot command to
 * Command, which runs it at once and leaves the reply in mReply for a later read on index 16. The
 * updateMode flag divides the requests: boot commands and replies need it set, the restart and the
 * normal-mode read request need it clear.
 */
#include "installer/update/tests/BootLoaderStub.h"

#include "installer/update/TalvoCRC.h"
#include "installer/update/VendorProtocol.h"

#include <algorithm>
#include <cstring>

using namespace talvo::vendor;
using sim::ControlReply;

namespace installer::test {

// A bank is created on first use, as if erased. The reference stays valid when other banks are
// added, since std::map does not move its elements.
std::vector<uint8_t>& BootLoaderStub::Bank(unsigned bank)
{
    auto& b = mFlash[bank];
    if (b.empty())
        b.assign(kBankSize, 0xFF);
    return b;
}

size_t BootLoaderStub::Count(uint8_t code) const
{
    return size_t(std::count_if(commands.begin(), commands.end(),
                                [code](const std::vector<uint8_t>& c) { return !c.empty() && c[0] == code; }));
}

ControlReply BootLoaderStub::OnVendorRequest(sim::Synthesizer& synth, const platform::usb::SetupPacket& setup,
                                             std::span<uint8_t> data)
{
    if (setup.bmRequestType != (setup.IsIn() ? 0xC1 : 0x41) || setup.wValue != 0)
        return ControlReply::Stall();
    auto answer = [&](const std::vector<uint8_t>& bytes) {
        size_t n = std::min(data.size(), bytes.size());
        std::memcpy(data.data(), bytes.data(), n);
        return ControlReply::Ok(uint32_t(n));
    };
    switch (setup.wIndex) {
    case kModeProbe: {
        std::vector<uint8_t> probe(16, 0);
        probe[15] = updateMode ? kBootLoaderMark : 0;
        return answer(probe);
    }
    case kRestart:
        if (updateMode || data.size() != 1 || data[0] != kRestartByte)
            return ControlReply::Stall();
        // Set before the restart, so a mode probe made from then on finds the boot-loader mark.
        updateMode = true;
        synth.Restart();
        return ControlReply::Ok(1);
    case kFlashReadRequest: {
        if (updateMode || data.size() != 3)
            return ControlReply::Stall();
        auto& bank = Bank(data[0]);
        // High byte first: 0x7F, 0xA0 gives offset 32672.
        size_t at = size_t(data[1]) << 8 | data[2];
        mNormalRead.emplace(bank.begin() + long(at), bank.begin() + long(at + 16));
        return ControlReply::Ok(3);
    }
    case kFlashReadStatus:
        return answer({uint8_t(mNormalRead ? kReadReady : 0)});
    case kFlashReadData: {
        if (!mNormalRead)
            return ControlReply::Stall();
        auto bytes = *mNormalRead;
        // Each request yields its data once; until the next one the status is 0 and a data read
        // stalls.
        mNormalRead.reset();
        return answer(bytes);
    }
    case kBootCommand:
        if (!updateMode)
            return ControlReply::Stall();
        // Recorded before it runs, so Count includes commands that are then stalled.
        commands.emplace_back(data.begin(), data.end());
        return Command(data);
    case kBootReply:
        if (!updateMode)
            return ControlReply::Stall();
        // The reply is not used up: it can be read again until the next command. With none, the
        // host reads 0xFF bytes, which do not match the acknowledgement.
        return answer(mReply.empty() ? std::vector<uint8_t>(data.size(), 0xFF) : mReply);
    }
    return ControlReply::Stall();
}

ControlReply BootLoaderStub::Command(std::span<const uint8_t> c)
{
    const auto ok = ControlReply::Ok(uint32_t(c.size()));
    // Drops the previous reply, so a command that sets none cannot seem answered by an old one.
    mReply.clear();
    switch (c[0]) {
    case kCmdRevision:
        Reply({kAck0, kAck1, uint8_t(revision >> 8), uint8_t(revision)});
        return ok;
    case kCmdRead: {
        auto& bank = Bank(c[1]);
        size_t at = size_t(c[2]) << 8 | c[3];
        std::vector<uint8_t> r{kAck0, kAck1};
        r.insert(r.end(), bank.begin() + long(at), bank.begin() + long(at + kBlockSize));
        Reply(r);
        return ok;
    }
    case kCmdWriteFlash:
    case kCmdWriteRam: {
        if (c.size() != 4 + kBlockSize)
            return ControlReply::Stall();
        auto& bank = Bank(c[1]);
        size_t at = size_t(c[2]) << 8 | c[3];
        // Without an erase first, old zero bits remain: 0x0F written over 0x5A leaves 0x0A.
        for (size_t i = 0; i < kBlockSize; ++i)
            bank[at + i] &= c[4 + i];
        Reply({kAck0, kAck1, 0, 0});
        return ok;
    }
    case kCmdErase:
        // The argument is the bank less 128, and the mask drops its lowest bit: 2 and 3 both erase
        // banks 130 and 131.
        Bank(128 + (c[1] & 0x7E)).assign(kBankSize, 0xFF);
        Bank(129 + (c[1] & 0x7E)).assign(kBankSize, 0xFF);
        Reply({kAck0, kAck1});
        return ok;
    case kCmdBankCrc: {
        if (revision <= 256)
            return ok; // never answers
        auto& bank = Bank(c[1]);
        uint16_t crc = TalvoCRC::updateCRC16(bank.data(), bank.size(), 0xFFFF);
        Reply({kAck0, kAck1, uint8_t(crc >> 8), uint8_t(crc)});
        return ok;
    }
    case kCmdShowDisplay:
        ++displayShows;
        Reply({kAck0, kAck1});
        return ok;
    case kCmdProgressLedOn:
    case kCmdProgressLedOff:
        progressLed = c[0] == kCmdProgressLedOn;
        return ok;
    case kCmdRunFirmware:
        // Only the flag changes, with no Restart call as on the way into update mode; later boot
        // commands stall.
        updateMode = false;
        return ok;
    }
    return ControlReply::Stall();
}

} // namespace installer::test
