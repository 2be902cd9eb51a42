#pragma once
// One endpoint of an interface alternate (a "pipe"): the standard endpoint
// descriptor with its audio class-specific endpoint descriptor, and the
// platform pipe while the pipe is open.
#include "drivers/common/records/DeviceDescription.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"

#include <cstdint>

class IOUSBPipe;

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptor;

class QvPipeDescriptor : public QvSimpleObject {
public:
    explicit QvPipeDescriptor(QvInterfaceDescriptor* owner) : m_pcInterface(owner) {}
    ~QvPipeDescriptor() override;

    [[nodiscard]] virtual bool scan(USBByteBuffer& buffer);
    void clear();

    bool isIsocInPipe() const { return isIsocPipe(true, "QvPipeDescriptor::isIsocInPipe maxPacketSize"); }
    bool isIsocOutPipe() const { return isIsocPipe(false, "QvPipeDescriptor::isIsocOutPipe maxPacketSize"); }
    bool isIsocInPipeInRange(int lo, int hi) const { return isIsocInRange(true, lo, hi); }
    bool isIsocOutPipeInRange(int lo, int hi) const { return isIsocInRange(false, lo, hi); }
    bool isInterruptInPipe() const { return is(true, 3); }
    bool isInterruptOutPipe() const { return is(false, 3); }
    bool isBulkInPipe() const { return is(true, 2); }
    bool isBulkOutPipe() const { return is(false, 2); }
    bool isInterruptPipe() const { return transferType() == 3; }
    bool isInput() const { return (m_uAddressByte & 0x80) != 0; }
    uint8_t transferType() const { return m_uAttributes & 3; }

    void getAPIEndpointInfo(APIEndpointInfo& info) const;

    // True when `pipe` is there and its platform pipe open.
    static bool isOpen(const QvPipeDescriptor* pipe) { return pipe && pipe->mUSBPipe; }

    // Finds the platform pipe of this endpoint on the owner's open interface.
    [[nodiscard]] bool initPipe();
    void closePipe();
    void abort();

    uint8_t m_uAddressByte = 0;
    uint8_t m_uEndpointID = 0;
    uint8_t m_uAttributes = 0;
    uint16_t wMaxPacketSize = 0;
    uint16_t mMaxPerMF = 0;
    uint16_t m_uMaxPacketSize = 0;
    uint8_t m_uInterval = 0;
    uint8_t m_uRefresh = 0;
    uint8_t m_uSyncAddress = 0;
    uint32_t m_eSyncType = 0;
    uint32_t m_eControlType = 0;
    uint8_t m_bMaxPacketsOnly = 0;
    uint8_t m_uLockDelayUnits = 0;
    uint16_t m_uLockDelay = 0;
    QvInterfaceDescriptor* m_pcInterface;
    uint32_t m_uAllocatedBandwidth = 0;
    uint16_t m_uBandwidth = 0;
    IOUSBPipe* mUSBPipe = nullptr;

    // Isochronous audio data pipes carry at least this many bytes per packet;
    // smaller isochronous pipes are feedback pipes.
    static constexpr uint16_t kMinAudioPacket = 33;

private:
    bool is(bool in, uint8_t type) const { return isInput() == in && transferType() == type; }
    bool isIsocPipe(bool in, const char* logText) const;
    bool isIsocInRange(bool in, int lo, int hi) const
    {
        return is(in, 1) && lo <= int(m_uMaxPacketSize) && int(m_uMaxPacketSize) <= hi;
    }
};

TALVO_KERNEL_END
