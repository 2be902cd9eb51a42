/*
 * Simulates a boot loader that takes byte commands and answers them through a separately read
 * reply. Command refuses bad or untimely input and passes the rest to Dispatch, which checks the
 * exact length and calls the handler. Handlers with timed work start mJob, whose callback touches
 * the flash and stores its answer in mReply through Acknowledge. A host therefore sends one
 * command, then calls Reply until something other than the kNoReply filler comes back.
 */
#include "sim/talvo/BootLoader.h"
#include "platform/system/Log.h"

#include <algorithm>

namespace sim {

using namespace vendor;

namespace {

// Revisions that know the LED commands, and the first one that computes bank
// CRCs (older loaders answer every bank with CRC 0).
constexpr uint16_t kFirstProgressLedRevision = 518;
constexpr uint16_t kFirstClearLedsRevision = 513;
// Inclusive: 767 still takes the LED commands, 768 refuses them.
constexpr uint16_t kLastLedRevision = 767;
constexpr uint16_t kFirstCrcRevision = 257;

// High byte first: 0x12 and 0x34 give 0x1234, so an offset never exceeds 65535.
uint32_t Offset(uint8_t high, uint8_t low) { return uint32_t(high) << 8 | low; }

} // namespace

BootLoader::BootLoader(FlashMemory& flash, const VendorTimings& timings, uint16_t revision,
                       std::function<void()> runFirmware)
    : mFlash(flash), mTimings(timings), mRevision(revision), mRunFirmware(std::move(runFirmware))
{
}

void BootLoader::Reset()
{
    // Work left pending could otherwise fill the reply and the display after they are cleared
    // here.
    mJob.Cancel();
    mReply.clear();
    mDisplay.fill(0);
    mProgressLed = false;
    mPanelLeds = true;
}

ControlReply BootLoader::Command(std::span<const uint8_t> bytes, uint64_t frame)
{
    // One job at a time: a command sent while one is pending stalls, and since it returns here,
    // the earlier reply stays readable.
    if (bytes.empty() || bytes.size() > kMaxCommandLength || mJob.Busy())
        return ControlReply::Stall();
    // A command taken forgets the last reply; its own comes when its work is done.
    ControlReply r = Dispatch(bytes, frame);
    // This runs after the handler has started its job, so a job must not complete inside Start or
    // its answer would be wiped here.
    if (r.status == platform::usb::status::kSuccess)
        mReply.clear();
    return r;
}

ControlReply BootLoader::Dispatch(std::span<const uint8_t> bytes, uint64_t frame)
{
    const size_t n = bytes.size();
    const uint8_t command = bytes[0];
    switch (command) {
    case kCmdRevision:
        return n == 4 ? Revision(frame) : ControlReply::Stall();
    case kCmdRunFirmware:
        if (n != 1)
            return ControlReply::Stall();
        // Command still touches mReply after this returns, so the callback must not destroy this
        // object.
        mRunFirmware();
        return ControlReply::Ok(1);
    case kCmdBankCrc:
        return n == 2 ? BankCrc(bytes[1], frame) : ControlReply::Stall();
    case kCmdRead:
        return n == 4 ? ReadBlock(bytes[1], Offset(bytes[2], bytes[3]), frame) : ControlReply::Stall();
    case kCmdWriteFlash:
    case kCmdWriteRam:
        // WriteBlock copies kBlockSize bytes unchecked, so this length has to cover the four
        // header bytes and a whole block.
        return n == kWriteCommandLength
                   ? WriteBlock(command == kCmdWriteFlash, bytes[1], Offset(bytes[2], bytes[3]), bytes.subspan(4), frame)
                   : ControlReply::Stall();
    case kCmdErase:
        return n == 2 ? ErasePair(bytes[1], frame) : ControlReply::Stall();
    case kCmdShowDisplay:
        return n == 1 ? ShowDisplay(frame) : ControlReply::Stall();
    case kCmdProgressLedOn:
    case kCmdProgressLedOff:
    case kCmdClearLeds:
        // LED commands act at once and start no job, so Reply keeps giving filler after them.
        return n == 1 ? Leds(command) : ControlReply::Stall();
    default:
        return ControlReply::Stall();
    }
}

ControlReply BootLoader::Reply(std::span<uint8_t> out) const
{
    // No answer yet still succeeds with a full-length read; only the content tells it apart.
    // Reading does not consume a reply, and a short read gets just its beginning.
    if (mReply.empty()) {
        std::fill(out.begin(), out.end(), kNoReply);
        return ControlReply::Ok(uint32_t(out.size()));
    }
    const size_t n = std::min(out.size(), mReply.size());
    std::copy_n(mReply.begin(), n, out.begin());
    return ControlReply::Ok(uint32_t(n));
}

ControlReply BootLoader::Probe(std::span<uint8_t> out) const
{
    std::array<uint8_t, kProbeLength> probe{};
    // A read of 15 bytes or fewer succeeds but misses the mark.
    probe[15] = kBootLoaderMark;
    const size_t n = std::min(out.size(), probe.size());
    std::copy_n(probe.begin(), n, out.begin());
    return ControlReply::Ok(uint32_t(n));
}

void BootLoader::Acknowledge(std::span<const uint8_t> payload)
{
    // With an empty payload the reply is still the two acknowledge bytes, which is how Reply tells
    // finished work from none.
    mReply.assign({kAck0, kAck1});
    mReply.insert(mReply.end(), payload.begin(), payload.end());
}

void BootLoader::Acknowledge(std::initializer_list<uint8_t> payload)
{
    Acknowledge(std::span<const uint8_t>(payload.begin(), payload.size()));
}

ControlReply BootLoader::Revision(uint64_t frame)
{
    // Revision 0 accepts the command but never answers it. Revision 518 answers with payload bytes
    // 2 and 6.
    if (mRevision != 0)
        mJob.Start(frame, mTimings.revision,
                   [this] { Acknowledge({uint8_t(mRevision >> 8), uint8_t(mRevision)}); });
    return ControlReply::Ok(4);
}

ControlReply BootLoader::BankCrc(int bank, uint64_t frame)
{
    if (!FlashMemory::IsFlashBank(bank))
        return ControlReply::Stall();
    mJob.Start(frame, mTimings.bankCrc, [this, bank] {
        const uint16_t crc = mRevision >= kFirstCrcRevision ? mFlash.Crc(bank) : 0;
        Acknowledge({uint8_t(crc >> 8), uint8_t(crc)});
    });
    return ControlReply::Ok(2);
}

ControlReply BootLoader::ReadBlock(int bank, uint32_t offset, uint64_t frame)
{
    // Unlike WriteBlock, this takes unaligned offsets, as long as the whole block lies inside the
    // bank.
    if (!FlashMemory::IsBank(bank) || offset + kBlockSize > FlashMemory::kBankSize)
        return ControlReply::Stall();
    mJob.Start(frame, mTimings.blockRead, [this, bank, offset] {
        std::array<uint8_t, kBlockSize> block;
        platform::log::LogIfFailed(mFlash.Read(bank, offset, block), "Read");
        Acknowledge(block);
    });
    return ControlReply::Ok(4);
}

ControlReply BootLoader::WriteBlock(bool flash, int bank, uint32_t offset, std::span<const uint8_t> data,
                                   uint64_t frame)
{
    const bool bankFits = flash ? FlashMemory::IsFlashBank(bank) : FlashMemory::IsRamBank(bank);
    if (!bankFits || mFlash.ProgramsFail(bank) || offset % kBlockSize || offset + kBlockSize > FlashMemory::kBankSize)
        return ControlReply::Stall();
    // The job runs later, when the caller's command buffer may be gone, so the callback carries
    // its own copy of the data.
    std::array<uint8_t, kBlockSize> block;
    std::copy_n(data.begin(), kBlockSize, block.begin());
    mJob.Start(frame, mTimings.blockWrite, [this, bank, offset, block] {
        platform::log::LogIfFailed(mFlash.Program(bank, offset, block), "Program");
        Acknowledge({0, 0});
    });
    return ControlReply::Ok(kWriteCommandLength);
}

ControlReply BootLoader::ErasePair(uint8_t pair, uint64_t frame)
{
    const int bank = FlashMemory::kFirstFlashBank + pair;
    // The argument is the pair's first bank, counted from kFirstFlashBank: 0 and 2 name
    // neighbouring pairs, 3 stalls.
    if (pair % 2 || !FlashMemory::IsFlashBank(bank))
        return ControlReply::Stall();
    mJob.Start(frame, mTimings.pairErase, [this, bank] {
        platform::log::LogIfFailed(mFlash.ErasePair(bank), "ErasePair");
        Acknowledge({});
    });
    return ControlReply::Ok(2);
}

ControlReply BootLoader::ShowDisplay(uint64_t frame)
{
    mJob.Start(frame, mTimings.displayRefresh, [this] {
        // Rows lie kDisplayRowStride apart in the bank but are packed in mDisplay: row 1 lands at
        // index kDisplayRowBytes. Later writes to the bank show only after another refresh.
        for (uint32_t row = 0; row < kDisplayRows; ++row)
            platform::log::LogIfFailed(mFlash.Read(kDisplayBank, kDisplayOffset + row * kDisplayRowStride,
                        std::span<uint8_t>(mDisplay.data() + row * kDisplayRowBytes, kDisplayRowBytes)), "Read");
        ++mRefreshes;
        Acknowledge({});
    });
    return ControlReply::Ok(1);
}

ControlReply BootLoader::Leds(uint8_t command)
{
    const uint16_t first = command == kCmdClearLeds ? kFirstClearLedsRevision : kFirstProgressLedRevision;
    // Revision 515, for example, clears the LEDs but stalls on both progress LED commands.
    if (mRevision < first || mRevision > kLastLedRevision)
        return ControlReply::Stall();
    if (command == kCmdClearLeds) {
        // Neither progress LED command lights the panel again; Reset does.
        mPanelLeds = false;
        mProgressLed = false;
    } else {
        mProgressLed = command == kCmdProgressLedOn;
    }
    return ControlReply::Ok(1);
}

} // namespace sim
