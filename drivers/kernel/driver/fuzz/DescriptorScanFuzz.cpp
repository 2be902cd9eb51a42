// libFuzzer target: the kernel driver's scan of what a device describes of
// itself. Each input is a device descriptor (its identity picks the model
// corrections), a behaviour record of the driver's personality and up to
// three configuration descriptor sets, scanned by the device model as the
// driver scans what it read from the device; then the interface search for
// a fuzzed stream wish and the description record for user space run on
// what was scanned, the pipes are chosen, and the streaming engines' request
// blocks are made for them and readied for a transfer: every buffer sized by
// a packet size or interval the device reported (small packets, large ones,
// intervals other than 1). Each set sits in a buffer of exactly its size.
// Nothing may make the scan or the blocks read or write outside their
// buffers (the sanitizers decide).
#include "drivers/kernel/driver/BulkRequestBlocks.h"
#include "platform/system/testing/FuzzInput.h"
#include "drivers/kernel/driver/IsocRing.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/KeThread.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <vector>

namespace {

// A buffer of exactly the bytes taken, for the scan to read.
struct ExactBytes {
    explicit ExactBytes(std::vector<uint8_t> taken) : size(uint32_t(taken.size())), bytes(new uint8_t[taken.size()])
    {
        std::copy(taken.begin(), taken.end(), bytes.get());
    }
    USBByteBuffer Buffer() { return USBByteBuffer(bytes.get(), size); }
    uint32_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

// The request blocks the engines make for the pipes the driver chose,
// readied as a transfer's set-up readies them; the stream's packet checks.
void SizeBlocks(QvDevice& device, uint32_t rate)
{
    for (QvPipeDescriptor* pipe : {device.m_pcBulkInPipe, device.m_pcBulkOutPipe, device.m_pcInterruptInPipe,
                                   device.m_pcInterruptOutPipe}) {
        if (!pipe)
            continue;
        const bool bulk = pipe == device.m_pcBulkInPipe || pipe == device.m_pcBulkOutPipe;
        const uint32_t packets = bulk ? AudioBulkIRP::kPackets
                                      : (pipe->isInput() ? QvDevice::kInterruptReadPackets
                                                         : QvDevice::kInterruptWritePackets);
        AudioBulkIRP irp;
        irp.init(&device, nullptr);
        if (irp.allocData(pipe, packets, bulk))
            pipe->isInput() ? irp.useIn(1) : irp.useOut(1, false);
    }
    device.bulkPacketsFit();
    device.interruptPacketsFit();
    QvFramePatternObserver pattern;
    pattern.init(int(rate % 400000), 3, 2, 3, 2, device.isUSB2Device(), device.getVIDPID());
    for (QvPipeDescriptor* pipe : {device.m_pcInPipeIsoc, device.m_pcOutPipeIsoc, device.m_pcInPipeFeedback}) {
        if (!pipe)
            continue;
        QvIsocRB block(device.isUSB2Device(), pipe, device.getStreamingType());
        pipe->isInput() ? block.initRead() : void(block.initWrite(pattern));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        platform::log::SetSink(platform::log::Sink::None);
        platform::clock::UseVirtual();
        platform::clock::SetSleepAdvances(true);
        KeThread::setManualStep(true);
        return true;
    }();
    (void)once;
    FuzzedDataProvider in(data, size);
    QvKernelDeviceTalvo* service = OSTypeAlloc(QvKernelDeviceTalvo);
    if (!service->init(nullptr)) {
        service->release();
        return 0;
    }
    QvDevice& device = *service->getDevice();

    // The driver reads the device descriptor's 18 bytes whatever they say.
    std::vector<uint8_t> descriptor = in.ConsumeBytes<uint8_t>(18);
    descriptor.resize(18);
    ExactBytes deviceDescriptor(descriptor);
    USBByteBuffer identity = deviceDescriptor.Buffer();
    device.scanDeviceDescriptor(identity);
    const std::vector<uint8_t> record = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 160));
    // The personality's record (the driver's own data, never empty there).
    if (!record.empty())
        device.setInitSettings(record.data(), uint32_t(record.size()));

    const int sets = in.ConsumeIntegralInRange<int>(1, 3);
    for (int k = 0; k < sets; ++k) {
        const size_t length = k + 1 < sets ? in.ConsumeIntegralInRange<size_t>(0, 1024) : in.remaining_bytes() / 2;
        ExactBytes set(in.ConsumeBytes<uint8_t>(length));
        USBByteBuffer buffer = set.Buffer();
        platform::test::Fuzzed(device.scanConfigurationDescriptors(buffer));
    }
    if (device.getCountConfigurationDescriptors() > 0) {
        JvChannelSettings& wish = device.getCurrentSettings();
        wish.iFrequency = in.ConsumeIntegral<uint32_t>();
        wish.iInChannels = in.ConsumeIntegralInRange<uint32_t>(0, 40);
        wish.iInResolution = in.ConsumeIntegralInRange<uint32_t>(0, 40);
        wish.iOutChannels = in.ConsumeIntegralInRange<uint32_t>(0, 40);
        wish.iOutResolution = in.ConsumeIntegralInRange<uint32_t>(0, 40);
        wish.uConfiguration = in.ConsumeIntegralInRange<uint32_t>(0, 4);
        if (device.findInterfacesInConfig()) {
            service->choosePipes();
            SizeBlocks(device, wish.iFrequency);
        }
        if (device.buildInternalAPIDeviceInfo()) {
            APIDeviceInfo info{};
            device.getAPIDeviceInfo(info);
        }
    }
    service->release();
    return 0;
}
