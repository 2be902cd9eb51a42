#pragma once
// One synthesizer as the installer pane's update objects see it, over the
// pane's own USB client: the synthesizer's vendor requests, the update-mode
// probe and boot-loader revision, restarting between the two modes, flash
// reads in either mode, pair erases and block writes in update mode, bank
// CRCs, the display and the progress LED. Every vendor request is counted by
// its direction, and again as failed when the client reports failure.
//
// Only what the pane's update uses of the device layer is offered here.
#include "drivers/common/SynthesizerVendorCodes.h"
#include "installer/usbclient/TalvoClient.h"

#include <bitset>
#include <cstdint>

class TalvoDeviceBaseClass : public TalvoClient {
public:
    TalvoDeviceBaseClass() = default;
    ~TalvoDeviceBaseClass() override;

    void talvoDetached(TalvoDeviceID device) override;

    virtual bool Initialize();
    virtual bool IsDeviceOpen();
    virtual bool IsDeviceConnected();
    virtual bool IsInBIOS();
    virtual int GetBIOSRevision();
    virtual bool CloseTalvoDevice();
    virtual bool BootToBIOS();
    virtual bool BootToNormalOperation();

    TalvoDeviceID GetDeviceIDForLocationID(uint64_t location);
    bool OpenTalvoDevice(TalvoDeviceID device);

    // Banks 0 to 15 and 128 to 255; offset + length at most one bank.
    bool ReadDeviceMemory(unsigned bank, unsigned long offset, unsigned long length, uint8_t* data);
    // Update mode; offset and length multiples of 32.
    bool WriteDeviceMemory(unsigned bank, unsigned long offset, unsigned long length, const uint8_t* data);
    bool Write32ByteBlockBIOS(int bank, int offset, const uint8_t* data);
    // An even bank from 128 to 254 and the odd one after it.
    bool EraseFlashBankPair(unsigned bank);
    bool GetFlashBankCRC(unsigned bank, uint16_t& crc);
    static uint16_t GetMemoryCRC(const uint8_t* image);
    // 640 bytes, or null to blank the display.
    bool DisplayScreen(const uint8_t* picture);
    bool EnableProgressLED();
    bool DisableProgressLED();

protected:
    uint64_t mOutRequests = 0;
    uint64_t mOutErrors = 0;
    uint64_t mInRequests = 0;
    uint64_t mInErrors = 0;

private:
    bool USBRequest(EReqDirection direction, uint16_t index, uint8_t* data, uint16_t length);
    bool PerformOutRequest(uint16_t index, const uint8_t* data, uint16_t length);
    bool PerformInRequest(uint16_t index, uint8_t* buffer, uint16_t length, unsigned interval, unsigned timeout,
                          bool needAck);
    bool PerformIORequest(const uint8_t* out, uint16_t outLength, uint8_t* in, uint16_t inLength, unsigned pause,
                          unsigned interval, unsigned timeout, bool needAck);
    bool PerformBIOSModeCheck();
    int PerformBIOSRevisionRequest();
    bool Read16ByteFromFlashNonBIOS(int bank, int offset, uint8_t* data);
    bool Read32ByteBlockBIOS(int bank, int offset, uint8_t* data);
    bool ReadLinear(uint32_t address, unsigned long length, uint8_t* data);
    bool ProgressLED(uint8_t command);
    bool TransmitScreen(bool onlyChanged);
    void ResetIOReqCounters();

    bool mDriverMatching = true;
    bool mInitialized = false;
    bool mDeviceOpen = false;
    TalvoDeviceID mDeviceID = nullptr;
    int mBIOSRevision = 0;
    unsigned mWritePause = 5;        // ms between sending a block and polling its reply
    unsigned mWritePollInterval = 5; // ms between those polls
    uint8_t mShownScreen[talvo::vendor::kDisplayBytes] = {};
    uint8_t mPendingScreen[talvo::vendor::kDisplayBytes] = {};
    std::bitset<128 * 1024> mErasedBlocks; // one bit per block of banks 128 to 255
};
