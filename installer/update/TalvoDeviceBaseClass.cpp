/*
 * Drives one synthesizer through vendor requests, retrying until it accepts or answers. Opening a
 * device probes for its boot loader and stores the revision; 0 is treated as normal operation, and
 * the value selects how flash is read and whether bank CRCs and the LED are used. Commands go out
 * through PerformOutRequest, and most replies are polled by PerformInRequest. Flash is erased in
 * bank pairs before it is written: the erase marks blocks in mErasedBlocks and a write uses the
 * mark up. Two screen buffers let display updates send just the changed blocks.
 */
#include "installer/update/TalvoDeviceBaseClass.h"

#include "installer/update/TalvoCRC.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

using namespace talvo::vendor;
using platform::SleepMs;
using platform::log::Channel;
using platform::log::Writef;

namespace {

constexpr int kOutTries = 200;
constexpr unsigned kOutRetryMs = 5;
constexpr unsigned kBlockReadPolls = 200;
constexpr unsigned kFlashBanksFirst = 128;
constexpr unsigned kLastBank = 255;
constexpr unsigned kRamBanks = 16;
constexpr uint16_t kLastLoaderWithoutCrc = 256; // older loaders answer no bank CRC
constexpr int kLedFirstRevision = 520;
constexpr int kLedLastRevision = 767;
constexpr int kDisplayColumns = kDisplayRowBytes / kBlockSize;

// A caller broke the operation's contract: logged with the condition, and
// the operation fails.
bool ContractBroken(const char* condition)
{
    Writef(Channel::Console, LOG_ERR, "%s: %s\n", __FILE__, condition);
    return false;
}

bool Acknowledged(const uint8_t* reply) { return reply[0] == kAck0 && reply[1] == kAck1; }

bool AddressableBank(unsigned bank) { return bank < kRamBanks || (bank >= kFlashBanksFirst && bank <= kLastBank); }

// Index of a block's mark in mErasedBlocks, 1024 blocks of 32 bytes to a bank, counted from bank
// 128. Bank 129, offset 64 gives 1024 + 2 = 1026.
size_t EraseBit(unsigned bank, unsigned offset) { return (bank & 127) * 1024 + offset / kBlockSize; }

} // namespace

TalvoDeviceBaseClass::~TalvoDeviceBaseClass()
{
    if (mInitialized)
        tc_term();
}

// mDeviceOpen stays set, so CloseTalvoDevice still closes the client after a removal, while the
// null mDeviceID makes ReadLinear stop.
void TalvoDeviceBaseClass::talvoDetached(TalvoDeviceID device)
{
    if (device == mDeviceID)
        mDeviceID = nullptr;
}

bool TalvoDeviceBaseClass::Initialize()
{
    if (!mInitialized) {
        tc_init();
        mInitialized = true;
    }
    return true;
}

bool TalvoDeviceBaseClass::IsDeviceOpen() { return mDeviceOpen; }
bool TalvoDeviceBaseClass::IsDeviceConnected() { return mDeviceID != nullptr; }
// The revision outlives a detach, hence the test of mDeviceID as well.
bool TalvoDeviceBaseClass::IsInBIOS() { return mDeviceID && mBIOSRevision != 0; }
int TalvoDeviceBaseClass::GetBIOSRevision() { return mDeviceID ? mBIOSRevision : 0; }

TalvoDeviceID TalvoDeviceBaseClass::GetDeviceIDForLocationID(uint64_t location)
{
    for (int i = 0; i < tc_getNumDevices(); ++i) {
        TC_DeviceInfo info{};
        if (tc_getDeviceInfo(i, &info) && info.uniqueLocationID == location)
            return tc_getDeviceID(i);
    }
    return nullptr;
}

bool TalvoDeviceBaseClass::OpenTalvoDevice(TalvoDeviceID device)
{
    if (!mDeviceID && tc_open(device)) {
        mDeviceOpen = true;
        if (mDriverMatching)
            mDriverMatching = tc_getAudioDriverVersion() == tc_getLibraryVersion();
        // Set before the probe, because PerformBIOSRevisionRequest gives 0 while mDeviceID is
        // null.
        mDeviceID = device;
        mBIOSRevision = 0;
        ResetIOReqCounters();
        if (PerformBIOSModeCheck()) {
            SleepMs(250);
            mBIOSRevision = PerformBIOSRevisionRequest();
        }
    }
    return mDeviceID != nullptr;
}

bool TalvoDeviceBaseClass::CloseTalvoDevice()
{
    if (!mDeviceOpen)
        return false;
    tc_close();
    mDeviceID = nullptr;
    mBIOSRevision = 0;
    mDeviceOpen = false;
    return true;
}

void TalvoDeviceBaseClass::ResetIOReqCounters() { mOutRequests = mOutErrors = mInRequests = mInErrors = 0; }

// --- Requests -------------------------------------------------------------------

bool TalvoDeviceBaseClass::USBRequest(EReqDirection direction, uint16_t index, uint8_t* data, uint16_t length)
{
    const bool in = direction == REQ_IN;
    bool ok = tc_request(direction, REQ_VENDOR, REQ_INTERFACE, in ? REQ_GETCUR : REQ_SETCUR, 0, index, data, length);
    ++(in ? mInRequests : mOutRequests);
    if (!ok)
        ++(in ? mInErrors : mOutErrors);
    return ok;
}

// Repeats a failed request up to 200 times, 5 ms apart, so giving up takes at least a second. The
// 36-byte limit fits the longest command, a 4-byte header and one block.
bool TalvoDeviceBaseClass::PerformOutRequest(uint16_t index, const uint8_t* data, uint16_t length)
{
    if (length == 0 || !data)
        return ContractBroken("outBufferLen > 0");
    uint8_t copy[kBlockSize + 4];
    if (length > sizeof copy)
        return ContractBroken("outBufferLen <= 36");
    for (int attempt = 0; attempt < kOutTries; ++attempt) {
        // Copied afresh for each try, since the client is handed a writable buffer.
        std::memcpy(copy, data, length);
        if (USBRequest(REQ_OUT, index, copy, length))
            return true;
        SleepMs(kOutRetryMs);
    }
    return false;
}

// Polls until a reply counts: with needAck it must begin with the two acknowledge bytes, otherwise
// any first byte but the preset 0xFF will do. The timeout sets a number of tries, not a deadline:
// 3000 ms at 20 ms gives 150 tries, plus the time the requests take.
bool TalvoDeviceBaseClass::PerformInRequest(uint16_t index, uint8_t* buffer, uint16_t length, unsigned interval,
                                            unsigned timeout, bool needAck)
{
    if (length < 2 || !buffer)
        return ContractBroken("inBufferLen >= 2");
    std::memset(buffer, 0xFF, length);
    // An interval of 0 would divide by zero, so the timeout then counts tries directly.
    const unsigned tries = interval ? timeout / interval : timeout;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (USBRequest(REQ_IN, index, buffer, length) && (needAck ? Acknowledged(buffer) : buffer[0] != 0xFF))
            return true;
        SleepMs(interval);
    }
    return false;
}

bool TalvoDeviceBaseClass::PerformIORequest(const uint8_t* out, uint16_t outLength, uint8_t* in, uint16_t inLength,
                                            unsigned pause, unsigned interval, unsigned timeout, bool needAck)
{
    if (!PerformOutRequest(kBootCommand, out, outLength)) {
        if (!needAck)
            Writef(Channel::Console, LOG_ERR, "error sending a request: %04x %04x (size: %d)\n", 0, kBootCommand,
                   int(outLength));
        return false;
    }
    if (pause)
        SleepMs(pause);
    return PerformInRequest(kBootReply, in, inLength, interval, timeout, needAck);
}

// --- Update mode ------------------------------------------------------------------

bool TalvoDeviceBaseClass::PerformBIOSModeCheck()
{
    SleepMs(300);
    uint8_t reply[16];
    // A first byte other than 0xFF shows that something answered; the sixteenth byte tells whether
    // it was the boot loader.
    return PerformInRequest(kModeProbe, reply, sizeof reply, 20, 200, false) && reply[15] == kBootLoaderMark;
}

int TalvoDeviceBaseClass::PerformBIOSRevisionRequest()
{
    if (!mDeviceID)
        return 0;
    const uint8_t command[4] = {kCmdRevision, 0, 0, 0};
    uint8_t reply[4];
    if (!PerformIORequest(command, sizeof command, reply, sizeof reply, 200, 20, 3000, true))
        return 0;
    // High byte first, after the acknowledge bytes: 1 and 0 give 256, the last revision without
    // bank CRCs.
    return reply[2] * 256 + reply[3];
}

// Makes up to three rounds of PerformOutRequest, each with its own 200 tries. The result tells
// whether the request was accepted, not whether the boot loader came up; mBIOSRevision stays 0
// until the device is opened again.
bool TalvoDeviceBaseClass::BootToBIOS()
{
    if (mBIOSRevision != 0)
        return ContractBroken("mBIOSRevision == 0");
    SleepMs(500);
    Writef(Channel::Console, LOG_INFO, "Sending reboot command to Talvo\n");
    const uint8_t command[1] = {kRestartByte};
    bool ok = PerformOutRequest(kRestartToBootLoader, command, 1);
    if (!ok) {
        Writef(Channel::Console, LOG_INFO, "Talvo Device BOOT request failed, retry...\n");
        SleepMs(100);
        ok = PerformOutRequest(kRestartToBootLoader, command, 1);
    }
    if (!ok) {
        Writef(Channel::Console, LOG_INFO, "Talvo Device BOOT request failed again, retry...\n");
        SleepMs(100);
        ok = PerformOutRequest(kRestartToBootLoader, command, 1);
    }
    Writef(Channel::Console, LOG_INFO, "Talvo Device Boot... waiting...\n");
    SleepMs(500);
    Writef(Channel::Console, LOG_INFO, "Talvo Device BOOT request result: %s\n", ok ? "okay" : "failed");
    return ok;
}

bool TalvoDeviceBaseClass::BootToNormalOperation()
{
    if (mBIOSRevision <= 0)
        return ContractBroken("mBIOSRevision > 0");
    const uint8_t command[1] = {kCmdRunFirmware};
    return PerformOutRequest(kBootCommand, command, 1);
}

bool TalvoDeviceBaseClass::ProgressLED(uint8_t command)
{
    bool sent = false;
    if (mBIOSRevision >= kLedFirstRevision && mBIOSRevision <= kLedLastRevision)
        sent = PerformOutRequest(kBootCommand, &command, 1);
    // The pause is kept even when the revision is outside the LED range and nothing was sent.
    SleepMs(30);
    return sent;
}

bool TalvoDeviceBaseClass::EnableProgressLED() { return ProgressLED(kCmdProgressLedOn); }
bool TalvoDeviceBaseClass::DisableProgressLED() { return ProgressLED(kCmdProgressLedOff); }

// --- Flash reading ------------------------------------------------------------------

bool TalvoDeviceBaseClass::Read16ByteFromFlashNonBIOS(int bank, int offset, uint8_t* data)
{
    // Normal operation reads in three stages: request the address, poll the status until the data
    // is ready, then fetch 16 bytes.
    if (IsInBIOS())
        return false;
    const uint8_t request[3] = {uint8_t(bank), uint8_t(offset >> 8), uint8_t(offset & 0xFF)};
    PerformOutRequest(kFlashReadRequest, request, sizeof request); // the polling decides
    SleepMs(50);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        data[0] = 0xFE;
        ready = USBRequest(REQ_IN, kFlashReadStatus, data, 1) && data[0] == kReadReady;
        if (!ready)
            SleepMs(10);
    }
    if (!ready)
        return false;
    for (int n = 100; n >= 1; --n) {
        // The first two bytes are preset to 0xFF and n; finding both unchanged means nothing was
        // delivered. Because n changes, real data cannot match twice: 0xFF 0x64 is rejected at n =
        // 100 but accepted at n = 99. Data of all 0xFF passes, as n is at most 100.
        data[0] = 0xFF;
        data[1] = uint8_t(n);
        if (USBRequest(REQ_IN, kFlashReadData, data, 16) && (data[0] != 0xFF || data[1] != n))
            return true;
        SleepMs(10);
    }
    return false;
}

bool TalvoDeviceBaseClass::Read32ByteBlockBIOS(int bank, int offset, uint8_t* data)
{
    const uint8_t command[4] = {kCmdRead, uint8_t(bank), uint8_t(offset / 256), uint8_t(offset & 0xFF)};
    if (!PerformOutRequest(kBootCommand, command, sizeof command))
        return false;
    SleepMs(2);
    uint8_t reply[2 + kBlockSize];
    for (unsigned i = 0; i < kBlockReadPolls; ++i) {
        // Overwrites the previous poll's bytes, so an acknowledgement has to come from this one.
        std::memset(reply, 0xCD, sizeof reply);
        if (USBRequest(REQ_IN, kBootReply, reply, sizeof reply) && Acknowledged(reply)) {
            std::memcpy(data, reply + 2, kBlockSize);
            return true;
        }
        SleepMs(1);
    }
    return false;
}

// Reads aligned blocks, 32 bytes in update mode and 16 otherwise, and copies out the wanted part.
// Address 130 * 32768 + 20 in update mode gives bank 130, offset 0 and skip 20, so the first step
// yields at most 12 bytes and the next starts on a block boundary.
bool TalvoDeviceBaseClass::ReadLinear(uint32_t address, unsigned long length, uint8_t* data)
{
    while (length > 0) {
        // Tested before each block, as a removal during a long read clears mDeviceID.
        if (!IsDeviceConnected())
            return false;
        const bool bios = IsInBIOS();
        const uint32_t step = bios ? kBlockSize : 16;
        const int bank = int((address >> 15) & 0xFF);
        const int offset = int(address & (0x7FFF & ~(step - 1)));
        const uint32_t skip = address & (step - 1);
        uint8_t block[kBlockSize];
        if (!(bios ? Read32ByteBlockBIOS(bank, offset, block) : Read16ByteFromFlashNonBIOS(bank, offset, block)))
            return false;
        const uint32_t count = uint32_t(std::min<unsigned long>(step - skip, length));
        std::memcpy(data, block + skip, count);
        address += count;
        data += count;
        length -= count;
    }
    return true;
}

bool TalvoDeviceBaseClass::ReadDeviceMemory(unsigned bank, unsigned long offset, unsigned long length, uint8_t* data)
{
    if (!data || !AddressableBank(bank) || offset > kBankSize || length > kBankSize - offset)
        return false;
    return ReadLinear(uint32_t(bank * kBankSize + offset), length, data);
}

// True with a crc of 0 can also mean that no request was sent: this holds for banks below 128 and
// for revisions up to 256, including the 0 of normal operation.
bool TalvoDeviceBaseClass::GetFlashBankCRC(unsigned bank, uint16_t& crc)
{
    crc = 0;
    if (bank < kFlashBanksFirst || bank > kLastBank || mBIOSRevision <= kLastLoaderWithoutCrc)
        return true;
    SleepMs(200);
    const uint8_t command[2] = {kCmdBankCrc, uint8_t(bank)};
    uint8_t reply[4];
    if (!PerformIORequest(command, sizeof command, reply, sizeof reply, 150, 100, 10000, true))
        return false;
    crc = uint16_t(reply[2] * 256 + reply[3]);
    return true;
}

uint16_t TalvoDeviceBaseClass::GetMemoryCRC(const uint8_t* image)
{
    return TalvoCRC::updateCRC16(image, kBankSize, 0xFFFF);
}

// --- Flash writing --------------------------------------------------------------------

bool TalvoDeviceBaseClass::EraseFlashBankPair(unsigned bank)
{
    if (bank % 2 != 0 || bank < kFlashBanksFirst || bank > 254)
        return ContractBroken("InvalidFlashBankArgument");
    SleepMs(200);
    // Marks both banks of the pair as writable: bank 130 sets bits 2048 to 4095.
    for (size_t bit = EraseBit(bank, 0); bit < EraseBit(bank, 0) + 2048; ++bit)
        mErasedBlocks.set(bit);
    // The command counts banks from 128: 130 is sent as 2, 254 as 126.
    const uint8_t command[2] = {kCmdErase, uint8_t(bank & 0x7E)};
    uint8_t reply[2];
    return PerformIORequest(command, sizeof command, reply, sizeof reply, 500, 150, 20000, true);
}

// Writes one aligned block. A flash block can be written once per erase, and a second attempt
// fails before anything is sent; banks 0 to 15 have no such rule.
bool TalvoDeviceBaseClass::Write32ByteBlockBIOS(int bank, int offset, const uint8_t* data)
{
    if (!data || bank < 0 || !AddressableBank(unsigned(bank)) || offset < 0 || offset % kBlockSize != 0 ||
        uint32_t(offset) + kBlockSize > kBankSize)
        return ContractBroken("a whole 32-byte block of banks 0 to 15 or 128 to 255");
    if (unsigned(bank) >= kFlashBanksFirst) {
        const size_t bit = EraseBit(unsigned(bank), unsigned(offset));
        if (!mErasedBlocks.test(bit))
            return false;
        // The mark is used up before the request, so a failed write also needs a new erase.
        mErasedBlocks.reset(bit);
        // Erased flash already reads 0xFF, so sending such a block would change nothing.
        if (std::all_of(data, data + kBlockSize, [](uint8_t b) { return b == 0xFF; }))
            return true;
    }
    uint8_t command[4 + kBlockSize];
    command[0] = unsigned(bank) >= kFlashBanksFirst ? kCmdWriteFlash : kCmdWriteRam;
    command[1] = uint8_t(bank);
    command[2] = uint8_t((offset & 0x7F00) / 256);
    command[3] = uint8_t(offset & 0xFF);
    std::memcpy(command + 4, data, kBlockSize);
    uint8_t reply[4];
    // No acknowledgement is required: a first reply byte other than 0xFF ends the wait, which
    // allows 1000 polls at the default 5 ms.
    return PerformIORequest(command, sizeof command, reply, sizeof reply, mWritePause, mWritePollInterval, 5000,
                            false);
}

// Stops at the first block that fails and leaves the earlier ones written. Their erase marks are
// gone, so repeating a flash write needs the pair erased first.
bool TalvoDeviceBaseClass::WriteDeviceMemory(unsigned bank, unsigned long offset, unsigned long length,
                                             const uint8_t* data)
{
    if (offset % kBlockSize != 0 || length % kBlockSize != 0)
        return ContractBroken("(curAddress & 0x1F) == 0 && (length & 0x1F) == 0");
    if (!data || !AddressableBank(bank) || offset > kBankSize || length > kBankSize - offset)
        return ContractBroken("bank < 16 || bank >= 128");
    for (unsigned long done = 0; done < length; done += kBlockSize)
        if (!Write32ByteBlockBIOS(int(bank), int(offset + done), data + done))
            return false;
    return true;
}

// --- Display ----------------------------------------------------------------------------

bool TalvoDeviceBaseClass::DisplayScreen(const uint8_t* picture)
{
    if (picture) {
        std::memcpy(mPendingScreen, picture, kDisplayBytes);
        return TransmitScreen(true);
    }
    // Blanking clears both buffers and sends all blocks, so it does not depend on what was shown
    // before.
    std::memset(mPendingScreen, 0, kDisplayBytes);
    std::memset(mShownScreen, 0, kDisplayBytes);
    return TransmitScreen(false);
}

bool TalvoDeviceBaseClass::TransmitScreen(bool onlyChanged)
{
    bool ok = true;
    bool sent = false;
    for (int row = 0; row < int(kDisplayRows); ++row) {
        for (int column = 0; column < kDisplayColumns; ++column) {
            const size_t at = size_t(row * kDisplayColumns + column) * kBlockSize;
            if (onlyChanged && std::memcmp(mPendingScreen + at, mShownScreen + at, kBlockSize) == 0)
                continue;
            sent = true;
            // The picture is packed, but rows in device memory start kDisplayRowStride bytes
            // apart, so this offset differs from at.
            const int offset = int(kDisplayOffset + row * kDisplayRowStride + column * kBlockSize);
            // The write stands before the && so that later blocks still go out after a failure.
            ok = Write32ByteBlockBIOS(int(kDisplayBank), offset, mPendingScreen + at) && ok;
        }
    }
    // With no block changed, no request is made and the result is true.
    if (sent) {
        const uint8_t command[1] = {kCmdShowDisplay};
        uint8_t reply[2];
        ok = PerformIORequest(command, 1, reply, sizeof reply, 300, 100, 3000, false) && ok;
    }
    std::memcpy(mShownScreen, mPendingScreen, kDisplayBytes);
    return ok;
}
