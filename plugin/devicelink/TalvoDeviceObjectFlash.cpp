// The device object's flash, ROM bitfield and boot-loader requests: vendor
// requests to the interface with value 0; the index selects the function.
// Every wait is the sleeper's, so tests run on virtual time.
#include "plugin/devicelink/TalvoDeviceObject.h"

#include "device/vendor/TalvoCRC.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "drivers/common/TalvoSerialField.h"
#include "platform/system/Sleep.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "plugin/util/StepLog.h"

namespace {

namespace vendor = talvo::vendor;

constexpr unsigned short kBootCommandIndex = vendor::kBootCommand;   // 17
constexpr unsigned short kBootReplyIndex = vendor::kBootReply;       // 16
constexpr unsigned short kProbeIndex = vendor::kModeProbe;           // 34
constexpr unsigned short kRestartIndex = vendor::kRestartToBootLoader; // 39
constexpr unsigned short kNormalReadIndex = vendor::kFlashReadRequest; // 18
constexpr unsigned short kNormalStatusIndex = vendor::kFlashReadStatus; // 1
constexpr unsigned short kNormalDataIndex = vendor::kFlashReadData;    // 48

constexpr unsigned long kBank = vendor::kBankSize;
constexpr unsigned long kUnit = 2 * kBank; // the erase unit: a bank pair
constexpr unsigned long kNameOffset = 0x7FA0;
constexpr unsigned long kBitfieldOffset = 0x7FC0;
constexpr unsigned long kIdentificationOffset = 0x7FE0;
constexpr int kSettingsBank = 129;
constexpr int kSettingsCopyBank = 255;
// Byte 0 of this bank is 0 once an installation completed; the boot loader
// starts the firmware only then.
constexpr int kCompletionBank = 191;
constexpr int kFinalisingTries = 10;
constexpr unsigned long kFlashEnd = 0x400000; // 4 MiB

constexpr uint32_t kFirstProgressLedRevision = 518;
constexpr uint32_t kFirstClearLedsRevision = 513;
constexpr uint32_t kLastLedRevision = 767;
constexpr uint32_t kOldBootLoaderRevision = 90;
constexpr uint16_t kMaxFlashCounter = 65530;

uint16_t BigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void PutBigEndian16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

bool AllErased(const uint8_t* block)
{
    return std::all_of(block, block + 32, [](uint8_t b) { return b == 0xFF; });
}

std::tm LocalNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

} // namespace

// ---------------------------------------------------------------- requests

bool TalvoDeviceObject::vendorOut(unsigned short index, const uint8_t* data, unsigned short length)
{
    return tc_request(REQ_OUT, REQ_VENDOR, REQ_INTERFACE, REQ_SETCUR, 0, index,
                      reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length);
}

bool TalvoDeviceObject::vendorIn(unsigned short index, uint8_t* data, unsigned short length)
{
    return tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, index, reinterpret_cast<char*>(data),
                      length);
}

bool TalvoDeviceObject::bootCommand(uint8_t command)
{
    return vendorOut(kBootCommandIndex, &command, 1);
}

bool TalvoDeviceObject::ledCommand(uint8_t command, uint32_t firstRevision)
{
    if (mBootLoaderRevision < firstRevision || mBootLoaderRevision > kLastLedRevision)
        return false;
    return bootCommand(command);
}

bool TalvoDeviceObject::read32ByteBlockFromFlash(int bank, unsigned long address, uint8_t* out)
{
    const uint8_t command[4] = {vendor::kCmdRead, uint8_t(bank), uint8_t(address >> 8), uint8_t(address)};
    if (!vendorOut(kBootCommandIndex, command, sizeof command))
        return false;
    platform::SleepMs(5);
    uint8_t reply[2 + kBlockBytes];
    for (int poll = 0; poll < 20; ++poll) {
        reply[1] = vendor::kNoReply;
        if (vendorIn(kBootReplyIndex, reply, sizeof reply) && reply[1] == vendor::kAck1) {
            std::memcpy(out, reply + 2, kBlockBytes);
            return true;
        }
        platform::SleepMs(5);
    }
    return false;
}

bool TalvoDeviceObject::write32ByteBlockToFlash(int bank, unsigned long address, const uint8_t* data)
{
    uint8_t command[4 + kBlockBytes];
    command[0] = bank < 128 ? vendor::kCmdWriteRam : vendor::kCmdWriteFlash;
    command[1] = uint8_t(bank);
    command[2] = uint8_t((address >> 8) & 0x7F);
    command[3] = uint8_t(address);
    std::memcpy(command + 4, data, kBlockBytes);
    // The device refuses a command while it is busy: try again, boundedly.
    int tries = 0;
    while (!vendorOut(kBootCommandIndex, command, sizeof command)) {
        if (++tries >= kMaxBlockWriteTries)
            return debug("TalvoDeviceObject: block write to bank %d refused %d times\n", bank, tries);
        platform::SleepMs(5);
    }
    uint8_t reply[4];
    for (int poll = 0; poll < 20; ++poll) {
        reply[0] = vendor::kNoReply;
        if (vendorIn(kBootReplyIndex, reply, sizeof reply) && reply[0] == vendor::kAck0)
            return true;
    }
    return false;
}

bool TalvoDeviceObject::eraseFlashBank(int bank)
{
    if (bank % 2)
        return false;
    const uint8_t command[2] = {vendor::kCmdErase, uint8_t(bank & 0x7F)};
    if (!vendorOut(kBootCommandIndex, command, sizeof command))
        return false;
    uint8_t reply[2];
    for (int poll = 0; poll < 250; ++poll) {
        platform::SleepMs(5);
        reply[1] = vendor::kNoReply;
        if (vendorIn(kBootReplyIndex, reply, sizeof reply) && reply[1] == vendor::kAck1)
            return true;
    }
    return false;
}

uint16_t TalvoDeviceObject::readCRCfromBank(int bank)
{
    if (mOldBootLoader)
        return 0;
    platform::SleepMs(500);
    const uint8_t command[2] = {vendor::kCmdBankCrc, uint8_t(bank | 0x80)};
    if (!vendorOut(kBootCommandIndex, command, sizeof command))
        return 0;
    uint8_t reply[4];
    for (int poll = 0; poll < 400; ++poll) {
        platform::SleepMs(25);
        reply[1] = vendor::kNoReply;
        if (vendorIn(kBootReplyIndex, reply, sizeof reply) && reply[1] == vendor::kAck1)
            return BigEndian16(reply + 2);
    }
    return 0;
}

bool TalvoDeviceObject::answers()
{
    uint8_t probe[vendor::kProbeLength];
    return vendorIn(kProbeIndex, probe, sizeof probe);
}

int TalvoDeviceObject::readBIOSVersion()
{
    uint8_t probe[vendor::kProbeLength];
    std::memset(probe, 0xFE, sizeof probe);
    if (!vendorIn(kProbeIndex, probe, sizeof probe)) {
        debug("TalvoDeviceObject: the update-mode probe failed\n");
        return 0;
    }
    mBootLoaderRevision = 0;
    mOldBootLoader = false;
    if (probe[15] == kBootLoaderMark) {
        const uint8_t command[4] = {vendor::kCmdRevision, 0, 0, 0};
        if (!vendorOut(kBootCommandIndex, command, sizeof command)) {
            debug("TalvoDeviceObject: the boot-loader revision request failed\n");
            return 0;
        }
        platform::SleepMs(250);
        uint8_t reply[4] = {0, vendor::kNoReply, 0, 0};
        // A read that fails leaves the no-reply mark: an old boot loader.
        (void)vendorIn(kBootReplyIndex, reply, sizeof reply);
        if (reply[1] == vendor::kNoReply) {
            mOldBootLoader = true;
            mBootLoaderRevision = kOldBootLoaderRevision;
        } else {
            mBootLoaderRevision = BigEndian16(reply + 2);
        }
    }
    return probe[15];
}

bool TalvoDeviceObject::bootToBIOSMode()
{
    const uint8_t restart = vendor::kRestartByte;
    return vendorOut(kRestartIndex, &restart, 1);
}

// Changed settings are written before the firmware runs. When they could
// not be, the firmware is not started and the answer is false: the settings
// write may have stopped after erasing the firmware's first pair (or its
// completion mark's pair), and a firmware started from there is no working
// synthesizer; in the boot loader the device stays reachable, the settings
// stay pending and a later restart (or the quit's) writes them again. The
// caller says it could not restart the synthesizer.
bool TalvoDeviceObject::executeFlashRom()
{
    if (mSettingsChanged && !applyDeviceSettings())
        return debug("TalvoDeviceObject: the device settings were not applied; the firmware is not started\n");
    return bootCommand(vendor::kCmdRunFirmware);
}

bool TalvoDeviceObject::disableProgressLED() { return ledCommand(vendor::kCmdProgressLedOff, kFirstProgressLedRevision); }
bool TalvoDeviceObject::enableProgressLED() { return ledCommand(vendor::kCmdProgressLedOn, kFirstProgressLedRevision); }
bool TalvoDeviceObject::clearLEDs() { return ledCommand(vendor::kCmdClearLeds, kFirstClearLedsRevision); }

bool TalvoDeviceObject::ReadFromFlashNonBIOS(int bank, unsigned long address, uint8_t* out)
{
    if (mBootLoaderRevision != 0)
        return false;
    const uint8_t request[3] = {uint8_t(bank | 0x80), uint8_t(address >> 8), uint8_t(address)};
    if (!vendorOut(kNormalReadIndex, request, sizeof request))
        return false;
    for (int poll = 0; poll < 100; ++poll) {
        uint8_t status = 0xFE;
        if (vendorIn(kNormalStatusIndex, &status, 1) && status == vendor::kReadReady)
            break;
        platform::SleepMs(20);
    }
    // The data is there once the device overwrote the marks put into the
    // buffer; no try that changed them means the read failed.
    for (int i = 100; i > 0; --i) {
        out[0] = 0xFF;
        out[1] = uint8_t(i);
        platform::SleepMs(20);
        if (vendorIn(kNormalDataIndex, out, vendor::kNormalReadLength) && (out[0] != 0xFF || out[1] != uint8_t(i)))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- settings blocks

void TalvoDeviceObject::takeSettingsBlocks()
{
    mNameBlock.fill(0);
    mROMBitfieldBlock.fill(0);
    mIdentificationText.clear();
    mSettingsChanged = false;
    if (!mInstanceInfo)
        return;
    if (mInstanceInfo->mHasName) {
        const char* name = static_cast<const char*>(mInstanceInfo->mDeviceName);
        std::memcpy(mNameBlock.data(), name, std::min(std::strlen(name), mNameBlock.size()));
    }
    std::memcpy(mROMBitfieldBlock.data(), mInstanceInfo->mFlashSignature, kBlockBytes);
    mIdentificationText = static_cast<const char*>(mInstanceInfo->mSerialNumber);
}

bool TalvoDeviceObject::readROMBitfield(uint8_t* out)
{
    if (mBootLoaderRevision != 0)
        return read32ByteBlockFromFlash(kSettingsCopyBank, kBitfieldOffset, out);
    if (!ReadFromFlashNonBIOS(127, kBitfieldOffset, out)) {
        out[0] = 0;
        return false;
    }
    return ReadFromFlashNonBIOS(127, kBitfieldOffset + 16, out + 16);
}

bool TalvoDeviceObject::getROMType(int bank, const uint8_t* bitfield)
{
    if (bitfield[0] != 'F')
        return debug("TalvoDeviceObject: the ROM bitfield block is not valid\n");
    return bitfield[18 + bank / 8] & (0x80 >> (bank % 8));
}

void TalvoDeviceObject::writeROMBitfield(const uint8_t* block, bool stamp)
{
    const bool valid = block[0] == 'F';
    Block stored{};
    if (valid)
        std::memcpy(stored.data(), block, kBlockBytes);
    else
        std::memcpy(stored.data(), "FLSH", 4);
    if (stamp) {
        const std::tm now = LocalNow();
        char digits[64];
        std::snprintf(digits, sizeof digits, "20%02d%02d%02d%02d%02d%02d", (now.tm_year + 1900) % 100,
                      now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        std::memcpy(stored.data() + 4, digits, 14);
    }
    mROMBitfieldBlock = stored;
    mSettingsChanged = true;
}

void TalvoDeviceObject::writeROMBitfield(int bank, bool on)
{
    Block block = mROMBitfieldBlock;
    const uint8_t mask = uint8_t(0x80 >> (bank % 8));
    uint8_t& byte = block[size_t(18 + bank / 8)];
    byte = on ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    writeROMBitfield(block.data(), true);
}

void TalvoDeviceObject::setDeviceName(const char* name)
{
    if (!name || !*name)
        return;
    mNameBlock.fill(0);
    std::memcpy(mNameBlock.data(), name, std::min(std::strlen(name), mNameBlock.size()));
    mSettingsChanged = true;
}

void TalvoDeviceObject::buildIdentificationBlock(Block& block, uint16_t counter) const
{
    block.fill(0xFF);
    debugIfFailed(talvoEncodeSerial(mIdentificationText.c_str(), block.data()), "talvoEncodeSerial");
    const std::tm now = LocalNow();
    block[11] = uint8_t(now.tm_mday);
    block[12] = uint8_t(now.tm_mon + 1);
    PutBigEndian16(block.data() + 13, uint16_t(now.tm_year + 1900));
    PutBigEndian16(block.data() + 15, counter);
}

bool TalvoDeviceObject::writeSettingsBlocks(int bank)
{
    return write32ByteBlockToFlash(bank, kNameOffset, mNameBlock.data()) &&
           write32ByteBlockToFlash(bank, kBitfieldOffset, mROMBitfieldBlock.data()) &&
           write32ByteBlockToFlash(bank, kIdentificationOffset, mIdentificationBlock.data());
}

bool TalvoDeviceObject::applyDeviceSettings()
{
    if (mIdentificationText.empty())
        return false;
    buildIdentificationBlock(mIdentificationBlock, uint16_t(mFlashCounter + 1));
    if (mROMBitfieldBlock[0] != 'F') {
        mROMBitfieldBlock[18] = 0;
        writeROMBitfield(mROMBitfieldBlock.data(), true);
    }
    std::vector<uint8_t> banks(kUnit, 0xFF);
    debugIfFailed(disableProgressLED(), "TalvoDeviceObject: disableProgressLED");
    debugIfFailed(clearLEDs(), "TalvoDeviceObject: clearLEDs");
    bool ok = readFromFlashBank(128, banks.data(), kBank, false, false);
    ok = readFromFlashBank(129, banks.data() + kBank, kBank, false, false) && ok;
    std::memcpy(banks.data() + kBank + kNameOffset, mNameBlock.data(), kBlockBytes);
    std::memcpy(banks.data() + kBank + kBitfieldOffset, mROMBitfieldBlock.data(), kBlockBytes);
    std::memcpy(banks.data() + kBank + kIdentificationOffset, mIdentificationBlock.data(), kBlockBytes);
    // Pair 0 is the firmware's first pair: while it is erased the completion
    // mark must not be set, or a power cut there leaves a device that starts
    // a firmware without its first pair. The mark's pair is cleared first
    // (its other bytes kept) and the mark written again at the end.
    const bool marked = ok && completionMarkSet();
    std::vector<uint8_t> markPair;
    if (marked) {
        markPair.assign(kUnit, 0xFF);
        ok = readFromFlashBank(kCompletionBank - 1, markPair.data(), kBank, false, false) &&
             readFromFlashBank(kCompletionBank, markPair.data() + kBank, kBank, false, false);
        markPair[kBank] = 0xFF;
        ok = ok && rewritePair(kCompletionBank - 1, markPair);
    }
    bool firstPairWhole = true; // untouched, or rewritten whole
    if (ok) {
        firstPairWhole = rewritePair(128, banks);
        ok = firstPairWhole && eraseFlashBank(126) && writeSettingsBlocks(kSettingsCopyBank);
    }
    // The mark again only over a whole first pair: the boot loader would
    // start a firmware without it. Left clear, the device stays in its boot
    // loader, where an installation can write the pair again.
    if (marked && !firstPairWhole)
        debug("TalvoDeviceObject: the completion mark is left clear: the firmware's first pair was not written\n");
    else if (marked && !writeCompletionMark())
        ok = debug("TalvoDeviceObject: the completion mark could not be written again\n");
    debugIfFailed(enableProgressLED(), "TalvoDeviceObject: enableProgressLED");
    mSettingsChanged = !ok; // settings not written stay pending
    return ok;
}

bool TalvoDeviceObject::rewritePair(int firstBank, const std::vector<uint8_t>& pair)
{
    return eraseFlashBank((firstBank & 0x7F)) && writeToFlashBank(firstBank, pair.data(), kBank, true, true) &&
           writeToFlashBank(firstBank + 1, pair.data() + kBank, kBank, true, true);
}

bool TalvoDeviceObject::completionMarkSet()
{
    Block block;
    return read32ByteBlockFromFlash(kCompletionBank, 0, block.data()) && block[0] == 0;
}

bool TalvoDeviceObject::writeCompletionMark()
{
    Block block;
    if (!read32ByteBlockFromFlash(kCompletionBank, 0, block.data()))
        return false;
    block[0] = 0; // programming clears bits only: the rest stays as it is
    return write32ByteBlockToFlash(kCompletionBank, 0, block.data());
}

// ---------------------------------------------------------------- display

void TalvoDeviceObject::setLCDBitmap(const uint8_t* bitmap)
{
    if (mBootLoaderRevision == 0)
        return;
    if (bitmap) {
        std::memcpy(mBitmap.data(), bitmap, mBitmap.size());
    } else {
        mBitmap.fill(0);
        mBitmapSent.fill(0);
    }
}

void TalvoDeviceObject::transferBitmap(bool onlyChanged)
{
    if (mOldBootLoader)
        return;
    // Only a block the device took counts as sent; one it refused is sent
    // again by the next transfer. The display is shown when a block went.
    bool sent = false;
    for (uint32_t row = 0; row < vendor::kDisplayRows; ++row) {
        for (uint32_t offset = 0; offset < vendor::kDisplayRowBytes; offset += kBlockBytes) {
            const size_t at = row * vendor::kDisplayRowBytes + offset;
            const size_t block = at / kBlockBytes;
            if (onlyChanged && !mBitmapUnsent[block] &&
                std::memcmp(mBitmap.data() + at, mBitmapSent.data() + at, kBlockBytes) == 0)
                continue;
            uint8_t command[4 + kBlockBytes] = {vendor::kCmdWriteRam, 0, uint8_t('s' + row), uint8_t(offset)};
            std::memcpy(command + 4, mBitmap.data() + at, kBlockBytes);
            platform::SleepMs(40);
            if (!vendorOut(kBootCommandIndex, command, sizeof command)) {
                debugIfFailed(false, "TalvoDeviceObject: a display row");
                mBitmapUnsent.set(block);
                continue;
            }
            std::memcpy(mBitmapSent.data() + at, mBitmap.data() + at, kBlockBytes);
            mBitmapUnsent.reset(block);
            sent = true;
        }
    }
    if (sent) {
        platform::SleepMs(150);
        debugIfFailed(bootCommand(vendor::kCmdShowDisplay), "TalvoDeviceObject: showing the display");
        platform::SleepMs(250);
    }
}

// ---------------------------------------------------------------- progress

bool TalvoDeviceObject::broadcastProgress(int kind, long total, long done, const char* format, ...)
{
    if (!mProgressListener)
        return true;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return mProgressListener->showProgress(text, kind, total, done);
}

// ---------------------------------------------------------------- bank reads and writes

bool TalvoDeviceObject::readFromFlashBank(int bank, uint8_t* out, unsigned long length, bool high, bool checkEmpty)
{
    if (high)
        bank |= 128;
    Block block;
    if (checkEmpty) {
        if (!read32ByteBlockFromFlash(bank, 0, block.data()))
            return debug("ERROR reading flash @ bank 0x%x, startaddress 0x%x\n", bank, 0);
        if (AllErased(block.data()))
            return true;
    }
    bool ok = true;
    const long total = long(length / kBlockBytes);
    long done = 0;
    for (unsigned long offset = 0; offset < length; offset += kBlockBytes, ++done) {
        if (offset % 0x4000 == 0 && mProgressListener)
            mProgressListener->showBankNumber(int(((unsigned long)bank + offset) >> 15) & 0x7F);
        ok = read32ByteBlockFromFlash(bank, offset, block.data());
        if (!ok)
            return debug("ERROR reading flash @ bank 0x%x, startaddress 0x%lx\n", bank, offset);
        std::memcpy(out + offset, block.data(), std::min<unsigned long>(kBlockBytes, length - offset));
        // A read the listener stopped (the device is gone) is not whole.
        if (!broadcastProgress(0, total, done + 1, "reading bank %d startaddress %04lx", bank, offset))
            return debug("reading flash bank 0x%x stopped at startaddress 0x%lx\n", bank, offset);
    }
    return ok;
}

bool TalvoDeviceObject::readRange(unsigned long base, unsigned long from, unsigned long to, int bankFlag,
                                  uint8_t* buffer)
{
    Block block;
    for (unsigned long p = from; p < to;) {
        const unsigned long address = base + p;
        const unsigned long aligned = address & ~static_cast<unsigned long>(kBlockBytes - 1);
        const int bank = int(address >> 15) | bankFlag;
        // A stop is taken before the first erase, once this read is done.
        if ((p - from) % 128 < kBlockBytes)
            (void)broadcastProgress(0, 0, 0, "reading bank %d address %04lx", bank, aligned & 0x7FFF);
        if (!read32ByteBlockFromFlash(bank, aligned & 0x7FFF, block.data()))
            return false;
        const unsigned long end = std::min(aligned + kBlockBytes, base + to);
        std::memcpy(buffer + p, block.data() + (address - aligned), end - address);
        p += end - address;
    }
    return true;
}

void TalvoDeviceObject::readFlashCounter()
{
    Block first{}, second{};
    const bool ok = read32ByteBlockFromFlash(kSettingsBank, kIdentificationOffset, first.data()) &&
                    read32ByteBlockFromFlash(kSettingsCopyBank, kIdentificationOffset, second.data());
    if (!ok) // told; a stop is taken before the first erase
        (void)broadcastProgress(0, 0, 0, "error reading bank 1/bank 127");
    // A counter above the largest is an erased or damaged block's: 0.
    const auto counterOf = [](const Block& block) {
        const uint16_t counter = BigEndian16(block.data() + 15);
        return counter > kMaxFlashCounter ? uint16_t(0) : counter;
    };
    mFlashCounter = std::max(counterOf(first), counterOf(second));
    if (mInBIOSAtOpen)
        ++mFlashCounter;
    // The copy's identification, or bank 129's when the copy holds no serial
    // (a finalising that erased it and did not write it again): the write
    // keeps this block at the ends of bank 129 and of the flash and the
    // finalising copies it, so an erased one would wipe the serial.
    char serial[kTalvoSerialTextLength + 1];
    Block& source = talvoDecodeSerial(second.data(), serial) ? second : first;
    PutBigEndian16(source.data() + 15, mFlashCounter);
    mIdentificationBlock = source;
}

bool TalvoDeviceObject::writeUnit(int firstBank, int bankFlag, const uint8_t* unit, long& written, long& empty,
                                  int retries, bool& stopped)
{
    for (unsigned long offset = 0; offset < kUnit; offset += kBlockBytes) {
        const int bank = (firstBank + int(offset / kBank)) | bankFlag;
        const unsigned long address = offset % kBank;
        if (offset % 0x4000 == 0 && mProgressListener)
            mProgressListener->showBankNumber(bank & 0x7F);
        if (offset % 256 == 0 &&
            !broadcastProgress(0, long(kUnit / kBlockBytes), long(offset / kBlockBytes),
                               bankFlag ? "writing flash bank %d address %04lX (retries %d)"
                                        : "writing sram bank %d address %04lX (retries %d)",
                               bank, address, retries)) {
            stopped = true;
            return true;
        }
        if (AllErased(unit + offset)) {
            ++empty;
            continue;
        }
        if (!write32ByteBlockToFlash(bank, address, unit + offset))
            return debug("FAILED writing block to flash (0x%lx @ bank %d)\n", address, bank);
        ++written;
    }
    return true;
}

bool TalvoDeviceObject::checkUnitCrc(int firstBank, const uint8_t* unit)
{
    const uint16_t expected[2] = {TalvoCRC::updateCRC16(unit, kBank, 0xFFFF),
                                  TalvoCRC::updateCRC16(unit + kBank, kBank, 0xFFFF)};
    uint16_t read[2];
    for (int half = 0; half < 2; ++half) {
        read[half] = readCRCfromBank(firstBank + half);
        // Told; a stop is taken at the next unit's erase.
        (void)broadcastProgress(0, 2, half + 1, "checking crc %d/%d = %d/%d", half + 1, 2, expected[half], read[half]);
    }
    if (read[0] == expected[0] && read[1] == expected[1])
        return true;
    debug("CRC FAILURE: %x/%x, %x/%x\n", expected[0], read[0], expected[1], read[1]);
    return false;
}

bool TalvoDeviceObject::writeToFlashBank(unsigned long address, const uint8_t* data, unsigned long length, bool flash,
                                         bool direct)
{
    const int bankFlag = flash ? 128 : 0;
    if (direct) {
        const int bank = int(address) | bankFlag;
        for (unsigned long offset = 0; offset < length; offset += kBlockBytes) {
            // A write the listener stopped (the device is gone) is not whole.
            if (!broadcastProgress(0, long(length / kBlockBytes), long(offset / kBlockBytes),
                                   "writing bank %d address %04lx", bank, offset))
                return debug("writing flash bank 0x%x stopped at address 0x%lx\n", bank, offset);
            Block block;
            block.fill(0xFF);
            std::memcpy(block.data(), data + offset, std::min<unsigned long>(kBlockBytes, length - offset));
            if (!write32ByteBlockToFlash(bank, offset, block.data()))
                return debug("ERROR writing to flash at bank 0x%x, address 0x%lx\n", bank, offset);
        }
        return true;
    }

    if (flash)
        readFlashCounter();
    const unsigned long base = address & 0xFFFF0000ul;
    const unsigned long start = address & 0xFFFF;
    const unsigned long total = (start + length + kUnit - 1) / kUnit * kUnit;
    std::vector<uint8_t> buffer(total, 0xFF);
    debugIfFailed(disableProgressLED(), "TalvoDeviceObject: disableProgressLED");
    const bool readOk =
        readRange(base, 0, start, bankFlag, buffer.data()) && readRange(base, start + length, total, bankFlag, buffer.data());
    debugIfFailed(enableProgressLED(), "TalvoDeviceObject: enableProgressLED");
    std::memcpy(buffer.data() + start, data, length);
    if (flash && !mIdentificationText.empty()) {
        // Keep the identification at the ends of bank 129 and of the flash.
        if (base == 0 && length > 0xFFDF)
            std::memcpy(buffer.data() + 0xFFE0, mIdentificationBlock.data(),
                        std::min<unsigned long>(length - 0xFFE0, kBlockBytes));
        if (base + length > kFlashEnd - kBlockBytes - 1)
            std::memcpy(buffer.data() + (kFlashEnd - kBlockBytes - base), mIdentificationBlock.data(),
                        std::min<unsigned long>(base + length - (kFlashEnd - kBlockBytes), kBlockBytes));
    }

    bool ok = readOk;
    bool stopped = false;
    int retries = 0;
    long written = 0, empty = 0;
    if (!readOk) // told; nothing is written
        (void)broadcastProgress(0, 0, 0, "error during read.. aborting");
    for (unsigned long unit = 0; ok && !stopped && unit < total; unit += kUnit) {
        const int firstBank = int((base + unit) >> 15);
        const uint8_t* bytes = buffer.data() + unit;
        for (int failures = 0;;) {
            if (flash) {
                if (!broadcastProgress(0, 0, 0, "erasing bank %d", firstBank | bankFlag)) {
                    stopped = true;
                    break;
                }
                if (!eraseFlashBank(firstBank | bankFlag)) {
                    // Told; the unit's write asks next and takes a stop.
                    (void)broadcastProgress(0, 0, 0, "erasing flash bank %d failed!!", firstBank | bankFlag);
                    platform::SleepMs(2500);
                }
            }
            if (mProgressListener)
                mProgressListener->showBankNumber(firstBank);
            if (!writeUnit(firstBank, bankFlag, bytes, written, empty, retries, stopped))
                return false;
            if (stopped)
                break;
            (void)broadcastProgress(0, 0, 0, "checking crc..."); // a stop is taken at the next erase
            if (!flash || mOldBootLoader || checkUnitCrc(firstBank | bankFlag, bytes))
                break;
            ++retries;
            if (++failures >= kMaxCrcFailures) {
                ok = false;
                break;
            }
            platform::SleepMs(1000);
        }
    }

    if (ok && !stopped && mInBIOSAtOpen) {
        (void)broadcastProgress(0, 0, 0, "finalizing..."); // every unit is written: nothing left to stop
        bool done = false;
        for (int tries = 0; tries < kFinalisingTries && !done; ++tries)
            done = eraseFlashBank(126) && writeSettingsBlocks(kSettingsCopyBank);
        // Without its settings copy the write is not whole. The device stays
        // one opened in update mode: the next write (the installation's next
        // pair, its completion mark) tries the finalising again, rather than
        // leave pair 254/255 without the settings copy.
        if (done)
            mInBIOSAtOpen = false;
        else
            ok = debug("ERROR: the settings copy (bank %d) was not written in %d tries\n", kSettingsCopyBank,
                       kFinalisingTries);
    }
    if (ok && !stopped) {
        // The outcomes below are told at the end: nothing is left to stop.
        (void)broadcastProgress(0, 0, 0, "%ld blocks completed without errors, %ld empty blocks skipped", written,
                                empty);
        return true;
    }
    if (stopped)
        (void)broadcastProgress(0, 0, 0, "aborted by user");
    else
        (void)broadcastProgress(0, 0, 0, "completed with errors (retries: %d)", retries);
    return false;
}
