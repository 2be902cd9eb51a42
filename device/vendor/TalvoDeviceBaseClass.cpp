#include "device/vendor/TalvoDeviceBaseClass.h"

#include "device/vendor/ListedDeviceRead.h"
#include "device/vendor/TalvoCRC.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

TALVO_DEVICE_BEGIN

using namespace talvo::vendor;
using platform::SleepMs;
using platform::log::Channel;
using platform::log::Writef;

namespace {

constexpr int kOutTries = 200;
constexpr unsigned kOutRetryMs = 5;
constexpr unsigned kBlockReadPolls = 200;
constexpr unsigned kNormalReadPolls = 100;
constexpr unsigned kFirstFlashBank = 128;
constexpr unsigned kLastBank = 255;
constexpr unsigned kRamBanks = 16;
constexpr uint32_t kLinearEnd = (kLastBank + 1) * kBankSize;
constexpr int kLastLoaderWithoutCrc = 256; // older loaders answer no bank CRC
constexpr int kFirstLedRevision = 520;
constexpr int kFirstClearLedsRevision = 521;
constexpr int kLastLedRevision = 767;
constexpr unsigned kDisplayColumns = kDisplayRowBytes / kBlockSize;
constexpr unsigned kBlocksPerBank = kBankSize / kBlockSize;

// A caller broke the operation's contract: logged with the condition, and
// the operation fails.
bool ContractBroken(const char* condition)
{
    Writef(Channel::Console, LOG_ERR, "%s: %s\n", __FILE__, condition);
    return false;
}

bool Acknowledged(const uint8_t* reply) { return reply[0] == kAck0 && reply[1] == kAck1; }

bool AddressableBank(unsigned bank) { return bank < kRamBanks || (bank >= kFirstFlashBank && bank <= kLastBank); }

// A linear range lies wholly in banks 0 to 15 or wholly in banks 128 to 255.
bool AddressableRange(uint32_t address, unsigned long length)
{
    if (length == 0)
        return address < kLinearEnd;
    if (address >= kLinearEnd || length > kLinearEnd - address)
        return false;
    const unsigned first = address / kBankSize;
    const unsigned last = unsigned((address + length - 1) / kBankSize);
    return AddressableBank(first) && AddressableBank(last) && (first < kRamBanks) == (last < kRamBanks);
}

size_t EraseBit(unsigned bank, unsigned offset) { return (bank & 127) * kBlocksPerBank + offset / kBlockSize; }

char* Bytes(uint8_t* data) { return reinterpret_cast<char*>(data); }

} // namespace

TalvoDeviceBaseClass::TalvoDeviceBaseClass()
    : mOutRequests(0), mOutErrors(0), mInRequests(0), mInErrors(0), mDriverMatching(true), mInitialized(false),
      mDeviceOpen(false), mDeviceID(nullptr), mBIOSRevision(0), mWritePause(5), mWritePollInterval(5),
      mShownScreen{}, mPendingScreen{}
{
}

TalvoDeviceBaseClass::~TalvoDeviceBaseClass()
{
    if (mInitialized)
        tc_term();
}

void TalvoDeviceBaseClass::talvoDetached(void* deviceID)
{
    mDeviceID.compare_exchange_strong(deviceID, nullptr);
}

bool TalvoDeviceBaseClass::Initialize()
{
    if (!mInitialized) {
        platform::log::LogIfFailed(tc_init(), "tc_init");
        mInitialized = true;
    }
    return true;
}

void TalvoDeviceBaseClass::Terminate()
{
    if (mInitialized) {
        tc_term();
        mInitialized = false;
        mDeviceOpen = false;
        mDeviceID = nullptr;
    }
}

bool TalvoDeviceBaseClass::IsDeviceOpen() { return mDeviceOpen; }
bool TalvoDeviceBaseClass::IsDeviceConnected() { return mDeviceID != nullptr; }
bool TalvoDeviceBaseClass::IsInBIOS() { return mDeviceID && mBIOSRevision != 0; }
int TalvoDeviceBaseClass::GetBIOSRevision() { return mDeviceID ? mBIOSRevision : 0; }

void* TalvoDeviceBaseClass::GetDeviceIDForLocationID(unsigned long location)
{
    // The list may change between two look-ups by index (a removal on a
    // device's IO thread): the location and the ID are read as one.
    return FindListedDeviceAt(*this, location);
}

bool TalvoDeviceBaseClass::OpenTalvoDevice(void* deviceID)
{
    if (!mDeviceID && tc_open(deviceID)) {
        mDeviceOpen = true;
        // The client's driver must be the one this build was made for.
        if (mDriverMatching)
            mDriverMatching = tc_getAudioDriverVersion() == kDeviceDriverVersionWord;
        mDeviceID = deviceID;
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

// --- Requests -------------------------------------------------------------------------

bool TalvoDeviceBaseClass::USBRequest(EReqDirection direction, EReqLevel level, EReqRecipient recipient,
                                      EReqRequest request, unsigned short value, unsigned short index, char* data,
                                      unsigned short length, bool whole)
{
    unsigned short done = 0;
    const bool ok = tc_request(direction, level, recipient, request, value, index, data, length, done) &&
                    (!whole || done == length);
    if (direction == REQ_IN) {
        IncIOIn();
        if (!ok)
            IncIOInErr();
    } else {
        IncIOOut();
        if (!ok)
            IncIOOutErr();
    }
    return ok;
}

bool TalvoDeviceBaseClass::PerformOutRequest(unsigned short value, unsigned short index, const uint8_t* data,
                                             unsigned short length)
{
    if (length == 0 || !data)
        return ContractBroken("outBufferLen > 0");
    uint8_t copy[kMaxCommandLength];
    if (length > sizeof copy)
        return ContractBroken("outBufferLen <= 36");
    for (int attempt = 0; attempt < kOutTries; ++attempt) {
        std::memcpy(copy, data, length); // the client may write into the buffer
        if (USBRequest(REQ_OUT, REQ_VENDOR, REQ_INTERFACE, REQ_SETCUR, value, index, Bytes(copy), length))
            return true;
        SleepMs(kOutRetryMs);
    }
    return false;
}

bool TalvoDeviceBaseClass::PerformIn(unsigned short value, unsigned short index, uint8_t* buffer,
                                     unsigned short length, unsigned interval, unsigned timeout, bool needAck)
{
    if (length < 2 || !buffer)
        return ContractBroken("inBufferLen >= 2");
    std::memset(buffer, kNoReply, length);
    const unsigned tries = interval ? timeout / interval : timeout;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (USBRequest(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, value, index, Bytes(buffer), length, true) &&
            (needAck ? Acknowledged(buffer) : buffer[0] != kNoReply))
            return true;
        SleepMs(interval);
    }
    return false;
}

bool TalvoDeviceBaseClass::PerformInRequest(unsigned short value, unsigned short index, uint8_t* buffer,
                                            unsigned short length, unsigned interval, unsigned timeout)
{
    return PerformIn(value, index, buffer, length, interval, timeout, false);
}

bool TalvoDeviceBaseClass::PerformInRequestWithAck(unsigned short value, unsigned short index, uint8_t* buffer,
                                                   unsigned short length, unsigned interval, unsigned timeout)
{
    return PerformIn(value, index, buffer, length, interval, timeout, true);
}

bool TalvoDeviceBaseClass::PerformIORequest(unsigned short outValue, unsigned short outIndex, const uint8_t* outData,
                                            unsigned short outLength, unsigned short inValue, unsigned short inIndex,
                                            uint8_t* inBuffer, unsigned short inLength, unsigned pause,
                                            unsigned interval, unsigned timeout)
{
    if (!PerformOutRequest(outValue, outIndex, outData, outLength)) {
        Writef(Channel::Console, LOG_ERR, "error sending a request: %04x %04x (size: %d)\n", outValue, outIndex,
               int(outLength));
        return false;
    }
    if (pause)
        SleepMs(pause);
    return PerformInRequest(inValue, inIndex, inBuffer, inLength, interval, timeout);
}

bool TalvoDeviceBaseClass::PerformIORequestWithAck(unsigned short outValue, unsigned short outIndex,
                                                   const uint8_t* outData, unsigned short outLength,
                                                   unsigned short inValue, unsigned short inIndex, uint8_t* inBuffer,
                                                   unsigned short inLength, unsigned pause, unsigned interval,
                                                   unsigned timeout)
{
    if (!PerformOutRequest(outValue, outIndex, outData, outLength))
        return false;
    if (pause)
        SleepMs(pause);
    return PerformInRequestWithAck(inValue, inIndex, inBuffer, inLength, interval, timeout);
}

bool TalvoDeviceBaseClass::SendBootCommand(const uint8_t* command, unsigned short length)
{
    return PerformOutRequest(0, kBootCommand, command, length);
}

// --- Update mode --------------------------------------------------------------------------

bool TalvoDeviceBaseClass::PerformBIOSModeCheck()
{
    SleepMs(300);
    uint8_t reply[kProbeLength];
    return PerformInRequest(0, kModeProbe, reply, sizeof reply, 20, 200) && reply[15] == kBootLoaderMark;
}

int TalvoDeviceBaseClass::PerformBIOSRevisionRequest()
{
    if (!mDeviceID)
        return 0;
    const uint8_t command[4] = {kCmdRevision, 0, 0, 0};
    uint8_t reply[4];
    if (!PerformIORequestWithAck(0, kBootCommand, command, sizeof command, 0, kBootReply, reply, sizeof reply, 200,
                                 20, 3000))
        return 0;
    return reply[2] * 256 + reply[3];
}

bool TalvoDeviceBaseClass::BootToBIOS()
{
    if (mBIOSRevision != 0)
        return ContractBroken("mBIOSRevision == 0");
    SleepMs(500);
    Writef(Channel::Console, LOG_INFO, "Sending reboot command to Talvo\n");
    const uint8_t command[1] = {kRestartByte};
    bool ok = PerformOutRequest(0, kRestartToBootLoader, command, 1);
    if (!ok) {
        Writef(Channel::Console, LOG_INFO, "Talvo Device BOOT request failed, retry...\n");
        SleepMs(100);
        ok = PerformOutRequest(0, kRestartToBootLoader, command, 1);
    }
    if (!ok) {
        Writef(Channel::Console, LOG_INFO, "Talvo Device BOOT request failed again, retry...\n");
        SleepMs(100);
        ok = PerformOutRequest(0, kRestartToBootLoader, command, 1);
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
    return SendBootCommand(command, 1);
}

bool TalvoDeviceBaseClass::LedCommand(uint8_t command, int firstRevision)
{
    bool sent = false;
    if (mBIOSRevision >= firstRevision && mBIOSRevision <= kLastLedRevision)
        sent = SendBootCommand(&command, 1);
    return sent;
}

bool TalvoDeviceBaseClass::EnableProgressLED()
{
    const bool sent = LedCommand(kCmdProgressLedOn, kFirstLedRevision);
    SleepMs(30);
    return sent;
}

bool TalvoDeviceBaseClass::DisableProgressLED()
{
    const bool sent = LedCommand(kCmdProgressLedOff, kFirstLedRevision);
    SleepMs(30);
    return sent;
}

bool TalvoDeviceBaseClass::ClearLEDs()
{
    const bool sent = LedCommand(kCmdClearLeds, kFirstClearLedsRevision);
    SleepMs(10);
    return sent;
}

// --- Flash reading --------------------------------------------------------------------------

bool TalvoDeviceBaseClass::Read16ByteFromFlashNonBIOS(int bank, int offset, uint8_t* data)
{
    if (IsInBIOS())
        return false;
    // The request must have reached the device: otherwise the status and the
    // data polled below could be an earlier read's, still waiting in the
    // device, taken for this block.
    const uint8_t request[3] = {uint8_t(bank), uint8_t(offset >> 8), uint8_t(offset & 0xFF)};
    if (!PerformOutRequest(0, kFlashReadRequest, request, sizeof request))
        return false;
    SleepMs(50);
    bool ready = false;
    for (unsigned i = 0; i < kNormalReadPolls && !ready; ++i) {
        data[0] = 0xFE;
        ready = USBRequest(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kFlashReadStatus, Bytes(data), 1, true) &&
                data[0] == kReadReady;
        if (!ready)
            SleepMs(10);
    }
    if (!ready)
        return false;
    for (unsigned n = kNormalReadPolls; n >= 1; --n) {
        data[0] = kNoReply;
        data[1] = uint8_t(n);
        if (USBRequest(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kFlashReadData, Bytes(data),
                       kNormalReadLength, true) &&
            (data[0] != kNoReply || data[1] != n))
            return true;
        SleepMs(10);
    }
    return false;
}

bool TalvoDeviceBaseClass::Read32ByteBlockBIOS(int bank, int offset, uint8_t* data)
{
    const uint8_t command[4] = {kCmdRead, uint8_t(bank), uint8_t(offset / 256), uint8_t(offset & 0xFF)};
    if (!SendBootCommand(command, sizeof command))
        return false;
    SleepMs(2);
    uint8_t reply[2 + kBlockSize];
    for (unsigned i = 0; i < kBlockReadPolls; ++i) {
        std::memset(reply, 0xCD, sizeof reply);
        if (USBRequest(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kBootReply, Bytes(reply), sizeof reply,
                       true) &&
            Acknowledged(reply)) {
            std::memcpy(data, reply + 2, kBlockSize);
            return true;
        }
        SleepMs(1);
    }
    return false;
}

bool TalvoDeviceBaseClass::ReadLinear(uint32_t address, unsigned long length, uint8_t* data)
{
    while (length > 0) {
        if (!IsDeviceConnected())
            return false;
        const bool bios = IsInBIOS();
        const uint32_t step = bios ? kBlockSize : kNormalReadLength;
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

bool TalvoDeviceBaseClass::ReadDeviceMemory(unsigned address, unsigned long length, uint8_t* data)
{
    if (!data || !AddressableRange(address, length))
        return false;
    return ReadLinear(address, length, data);
}

bool TalvoDeviceBaseClass::ReadDeviceMemory(unsigned bank, unsigned long offset, unsigned long length,
                                            uint8_t* data)
{
    if (!data || !AddressableBank(bank) || offset > kBankSize || length > kBankSize - offset)
        return false;
    return ReadLinear(uint32_t(bank * kBankSize + offset), length, data);
}

bool TalvoDeviceBaseClass::GetFlashBankCRC(unsigned bank, unsigned short& crc)
{
    crc = 0;
    if (bank < kFirstFlashBank || bank > kLastBank || mBIOSRevision <= kLastLoaderWithoutCrc)
        return true;
    SleepMs(200);
    const uint8_t command[2] = {kCmdBankCrc, uint8_t(bank)};
    uint8_t reply[4];
    if (!PerformIORequestWithAck(0, kBootCommand, command, sizeof command, 0, kBootReply, reply, sizeof reply, 150,
                                 100, 10000))
        return false;
    crc = uint16_t(reply[2] * 256 + reply[3]);
    return true;
}

unsigned short TalvoDeviceBaseClass::GetMemoryCRC(const uint8_t* image)
{
    return TalvoCRC::updateCRC16(image, kBankSize, 0xFFFF);
}

// --- Flash writing ----------------------------------------------------------------------------

bool TalvoDeviceBaseClass::EraseFlashBankPair(unsigned bank)
{
    if (bank % 2 != 0 || bank < kFirstFlashBank || bank > kLastBank - 1)
        return ContractBroken("InvalidFlashBankArgument");
    SleepMs(200);
    const uint8_t command[2] = {kCmdErase, uint8_t(bank & 0x7E)};
    uint8_t reply[2];
    if (!PerformIORequestWithAck(0, kBootCommand, command, sizeof command, 0, kBootReply, reply, sizeof reply, 500,
                                 150, 20000))
        return false;
    // Only flash the device erased may take writes.
    const size_t first = EraseBit(bank, 0);
    for (size_t bit = first; bit < first + 2 * kBlocksPerBank; ++bit)
        mErasedBlocks.set(bit);
    return true;
}

bool TalvoDeviceBaseClass::Write32ByteBlockBIOS(int bank, int offset, const uint8_t* data)
{
    if (!data || bank < 0 || !AddressableBank(unsigned(bank)) || offset < 0 || offset % kBlockSize != 0 ||
        uint32_t(offset) + kBlockSize > kBankSize)
        return ContractBroken("a whole 32-byte block of banks 0 to 15 or 128 to 255");
    if (unsigned(bank) >= kFirstFlashBank) {
        const size_t bit = EraseBit(unsigned(bank), unsigned(offset));
        if (!mErasedBlocks.test(bit))
            return false;
        mErasedBlocks.reset(bit);
        if (std::all_of(data, data + kBlockSize, [](uint8_t b) { return b == 0xFF; }))
            return true;
    }
    uint8_t command[kWriteCommandLength];
    command[0] = unsigned(bank) >= kFirstFlashBank ? kCmdWriteFlash : kCmdWriteRam;
    command[1] = uint8_t(bank);
    command[2] = uint8_t((offset & 0x7F00) / 256);
    command[3] = uint8_t(offset & 0xFF);
    std::memcpy(command + 4, data, kBlockSize);
    uint8_t reply[4];
    return PerformIORequest(0, kBootCommand, command, sizeof command, 0, kBootReply, reply, sizeof reply, mWritePause,
                            mWritePollInterval, 5000);
}

bool TalvoDeviceBaseClass::WriteDeviceMemory(unsigned address, unsigned long length, const uint8_t* data)
{
    if ((address & 0x1F) != 0 || (length & 0x1F) != 0)
        return ContractBroken("(curAddress & 0x1F) == 0 && (length & 0x1F) == 0");
    if (!data || !AddressableRange(address, length))
        return ContractBroken("bank < 16 || bank >= 128");
    for (unsigned long done = 0; done < length; done += kBlockSize) {
        const uint32_t at = uint32_t(address + done);
        if (!Write32ByteBlockBIOS(int(at / kBankSize), int(at % kBankSize), data + done))
            return false;
    }
    return true;
}

bool TalvoDeviceBaseClass::WriteDeviceMemory(unsigned bank, unsigned long offset, unsigned long length,
                                             const uint8_t* data)
{
    if (!AddressableBank(bank) || offset > kBankSize || length > kBankSize - offset)
        return ContractBroken("bank < 16 || bank >= 128");
    return WriteDeviceMemory(unsigned(bank * kBankSize + offset), length, data);
}

// --- Display ----------------------------------------------------------------------------------

bool TalvoDeviceBaseClass::DisplayScreen(const uint8_t* picture)
{
    if (picture) {
        std::memcpy(mPendingScreen, picture, kDisplayBytes);
        return TransmitScreen(true);
    }
    // The blank picture is sent whole; what the display shows is recorded
    // block by block as the device takes it (TransmitScreen).
    std::memset(mPendingScreen, 0, kDisplayBytes);
    return TransmitScreen(false);
}

// A block counts as shown only once the device took it and the show command
// that follows: a block refused (or left unshown) keeps its earlier record,
// so the same picture asked for again sends it again instead of answering
// success for a display that does not show it.
bool TalvoDeviceBaseClass::TransmitScreen(bool onlyChanged)
{
    constexpr unsigned kBlocks = kDisplayRows * kDisplayColumns;
    bool written[kBlocks] = {};
    bool ok = true;
    bool sent = false;
    for (unsigned row = 0; row < kDisplayRows; ++row) {
        for (unsigned column = 0; column < kDisplayColumns; ++column) {
            const unsigned block = row * kDisplayColumns + column;
            const size_t at = size_t(block) * kBlockSize;
            if (onlyChanged && std::memcmp(mPendingScreen + at, mShownScreen + at, kBlockSize) == 0)
                continue;
            sent = true;
            const int offset = int(kDisplayOffset + row * kDisplayRowStride + column * kBlockSize);
            written[block] = Write32ByteBlockBIOS(int(kDisplayBank), offset, mPendingScreen + at);
            ok = written[block] && ok;
        }
    }
    if (!sent)
        return ok;
    const uint8_t command[1] = {kCmdShowDisplay};
    uint8_t reply[2];
    const bool shown = PerformIORequest(0, kBootCommand, command, 1, 0, kBootReply, reply, sizeof reply, 300, 100, 3000);
    for (unsigned block = 0; block < kBlocks && shown; ++block)
        if (written[block])
            std::memcpy(mShownScreen + block * kBlockSize, mPendingScreen + block * kBlockSize, kBlockSize);
    return shown && ok;
}

TALVO_DEVICE_END
