#pragma once
// One synthesizer as the maker's programs see it, reached through the client
// (device/vendor/DeviceClient.h): the synthesizer's own vendor requests for
// the update-mode probe and boot-loader revision, restarting into update
// mode and back, flash reads in either mode, pair erases and block writes in
// update mode, bank CRCs, the progress and panel LEDs, and a picture on the
// display. Every vendor request is counted by its direction, and again as
// failed when the client reports failure.
//
// A broken call contract (listed with each operation) is logged on the
// console channel with its condition and the operation fails; the process
// goes on (the installer pane runs inside the host's installer).
//
// One thread drives one object at a time; the object takes no lock. The
// protocol's pauses sleep the calling thread on the host clock.
#include "device/vendor/DeviceClient.h"
#include "drivers/common/SynthesizerVendorCodes.h"

#include <atomic>
#include <bitset>
#include <cstdint>

TALVO_DEVICE_BEGIN

class TalvoDeviceBaseClass : public TalvoClient {
public:
    TalvoDeviceBaseClass();
    virtual ~TalvoDeviceBaseClass();
    TalvoDeviceBaseClass(const TalvoDeviceBaseClass&) = delete;
    TalvoDeviceBaseClass& operator=(const TalvoDeviceBaseClass&) = delete;

    // Forgets the open device when it is the one that left; the open flag
    // stays until CloseTalvoDevice.
    void talvoDetached(void* deviceID) override;

    // tc_init once; later calls do nothing. True.
    [[nodiscard]] virtual bool Initialize();
    // tc_term when initialized: the client's device thread and callbacks
    // end; a later Initialize starts them again.
    void Terminate();
    virtual bool IsDeviceOpen();
    virtual bool IsDeviceConnected();
    virtual bool IsInBIOS();
    virtual int GetBIOSRevision();
    [[nodiscard]] virtual bool CloseTalvoDevice();
    // Normal operation (revision 0) into the boot loader: 'U' on index 39, up
    // to three attempts, with the waits of the protocol around them.
    [[nodiscard]] virtual bool BootToBIOS();
    // Update mode (revision above 0) back into normal operation: 'x'.
    [[nodiscard]] virtual bool BootToNormalOperation();

    // The first listed device at the USB location; null when none.
    void* GetDeviceIDForLocationID(unsigned long location);
    // Opens the device when none is set: probes update mode and reads the
    // boot-loader revision. True when a device is set (also one set before).
    [[nodiscard]] bool OpenTalvoDevice(void* deviceID);

    // Counters of the requests sent since the last open.
    void ResetIOReqCounters();
    void IncIOOut() { ++mOutRequests; }
    void IncIOOutErr() { ++mOutErrors; }
    void IncIOIn() { ++mInRequests; }
    void IncIOInErr() { ++mInErrors; }
    uint64_t GetOutRequests() const { return mOutRequests; }
    uint64_t GetOutErrors() const { return mOutErrors; }
    uint64_t GetInRequests() const { return mInRequests; }
    uint64_t GetInErrors() const { return mInErrors; }
    bool IsDriverMatching() const { return mDriverMatching; }

    // One counted control request through the client. With `whole`, an IN
    // request succeeds only when the device moved all `length` bytes: a short
    // reply leaves the rest of the buffer as it was (presets, or an earlier
    // reply's bytes), which must never be taken for the device's.
    [[nodiscard]] bool USBRequest(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                    unsigned short value, unsigned short index, char* data, unsigned short length,
                    bool whole = false);
    // A vendor OUT request, up to 200 tries 5 ms apart. Contract: length 1 to 36.
    [[nodiscard]] bool PerformOutRequest(unsigned short value, unsigned short index, const uint8_t* data, unsigned short length);
    // Vendor IN polls until the first byte is not 0xFF (WithAck: until the
    // reply begins 'o', 0x11), every `interval` ms for `timeout` ms (timeout
    // tries when the interval is 0). Contract: length at least 2.
    [[nodiscard]] bool PerformInRequest(unsigned short value, unsigned short index, uint8_t* buffer, unsigned short length,
                          unsigned interval, unsigned timeout);
    [[nodiscard]] bool PerformInRequestWithAck(unsigned short value, unsigned short index, uint8_t* buffer, unsigned short length,
                                 unsigned interval, unsigned timeout);
    // An OUT request, then (after `pause` ms) the IN polls of its reply.
    [[nodiscard]] bool PerformIORequest(unsigned short outValue, unsigned short outIndex, const uint8_t* outData,
                          unsigned short outLength, unsigned short inValue, unsigned short inIndex, uint8_t* inBuffer,
                          unsigned short inLength, unsigned pause, unsigned interval, unsigned timeout);
    [[nodiscard]] bool PerformIORequestWithAck(unsigned short outValue, unsigned short outIndex, const uint8_t* outData,
                                 unsigned short outLength, unsigned short inValue, unsigned short inIndex,
                                 uint8_t* inBuffer, unsigned short inLength, unsigned pause, unsigned interval,
                                 unsigned timeout);

    [[nodiscard]] bool PerformBIOSModeCheck();
    // The boot loader's revision; 0 on failure or without a device.
    int PerformBIOSRevisionRequest();
    // On boot loaders 520 to 767 (ClearLEDs: 521 to 767); false when nothing was sent.
    [[nodiscard]] bool EnableProgressLED();
    [[nodiscard]] bool DisableProgressLED();
    [[nodiscard]] bool ClearLEDs();

    [[nodiscard]] bool Read16ByteFromFlashNonBIOS(int bank, int offset, uint8_t* data);
    [[nodiscard]] bool Read32ByteBlockBIOS(int bank, int offset, uint8_t* data);
    // A range at a linear address (bank x 32768 + offset) wholly within banks
    // 0 to 15 or 128 to 255; false for any other range.
    [[nodiscard]] bool ReadDeviceMemory(unsigned address, unsigned long length, uint8_t* data);
    // Banks 0 to 15 and 128 to 255, offset + length at most one bank.
    [[nodiscard]] bool ReadDeviceMemory(unsigned bank, unsigned long offset, unsigned long length, uint8_t* data);
    // Sets crc to 0; the device's CRC of banks 128 to 255 on boot loaders
    // above 256, else true with crc 0 and no request.
    [[nodiscard]] bool GetFlashBankCRC(unsigned bank, unsigned short& crc);
    // The CRC the device reports for a 32768-byte bank of this content.
    static unsigned short GetMemoryCRC(const uint8_t* image);

    // Contract: an even bank from 128 to 254. The pair's blocks count as
    // erased once the device acknowledged the erase.
    [[nodiscard]] bool EraseFlashBankPair(unsigned bank);
    // Banks from 128 on only a block erased since its last write; an erased
    // block of 32 bytes 0xFF is not sent. Contract: a whole block of banks
    // 0 to 15 or 128 to 255.
    [[nodiscard]] bool Write32ByteBlockBIOS(int bank, int offset, const uint8_t* data);
    // Contract: address and length multiples of 32, the range wholly within
    // banks 0 to 15 or 128 to 255. Stops at the first failed block.
    [[nodiscard]] bool WriteDeviceMemory(unsigned address, unsigned long length, const uint8_t* data);
    [[nodiscard]] bool WriteDeviceMemory(unsigned bank, unsigned long offset, unsigned long length, const uint8_t* data);

    // A 640-byte picture: sends the blocks that changed; null: blanks the display.
    [[nodiscard]] bool DisplayScreen(const uint8_t* picture);
    [[nodiscard]] bool TransmitScreen(bool onlyChanged);

protected:
    uint64_t mOutRequests;
    uint64_t mOutErrors;
    uint64_t mInRequests;
    uint64_t mInErrors;
    bool mDriverMatching;
    bool mInitialized;
    bool mDeviceOpen;
    // Cleared by the client library's removal thread (talvoDetached) while
    // the caller's thread reads it.
    std::atomic<void*> mDeviceID;
    int mBIOSRevision;
    unsigned mWritePause;        // ms between sending a block and polling its reply
    unsigned mWritePollInterval; // ms between those polls
    uint8_t mShownScreen[talvo::vendor::kDisplayBytes];
    uint8_t mPendingScreen[talvo::vendor::kDisplayBytes];
    std::bitset<128 * 1024> mErasedBlocks; // one bit per block of banks 128 to 255

private:
    [[nodiscard]] bool PerformIn(unsigned short value, unsigned short index, uint8_t* buffer, unsigned short length,
                   unsigned interval, unsigned timeout, bool needAck);
    [[nodiscard]] bool SendBootCommand(const uint8_t* command, unsigned short length);
    [[nodiscard]] bool ReadLinear(uint32_t address, unsigned long length, uint8_t* data);
    [[nodiscard]] bool LedCommand(uint8_t command, int firstRevision);
};

TALVO_DEVICE_END
