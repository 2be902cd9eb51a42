/*
 * Models one interface setting and, for setting 0, the further alternates beneath it. A scan reads
 * the interface header, corrects the class for certain devices, then sorts the descriptors that
 * follow into lists of pipes, class-specific parts, HID descriptors and alternates, dropping some
 * duplicate alternates on the way. The searches by pipe, format or setting and the API records all
 * work from these lists. Apart from that, the object can hold a reference to the system's USB
 * interface, which setInterface takes and opens and close gives back.
 */
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/DescriptorCodes.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBInterface.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

namespace {

// The fixed-interface devices of one vendor.
bool isFixedInterfaceDevice(const VIDPID& device, uint16_t vendor)
{
    return device.idVendor() == vendor &&
           identityInList(kFixedInterfaceDevices, device.idVendor(), device.idProduct(), device.bcdDevice());
}

// The lists store base pointers and the cast is unchecked, so T must be the type the list was
// filled with. An index out of range gives null, which the cast keeps.
template <class T> T* at(const QvSimpleArray& list, int index)
{
    return static_cast<T*>(list.atPos(index));
}

} // namespace

QvInterfaceDescriptor::QvInterfaceDescriptor(QvConfigurationDescriptor* configuration)
    : m_pcConfiguration(configuration), m_pcParent(nullptr)
{
}

// An alternate shares its parent's configuration, so `parent` must not be null.
QvInterfaceDescriptor::QvInterfaceDescriptor(QvInterfaceDescriptor* parent)
    : m_pcConfiguration(parent->m_pcConfiguration), m_pcParent(parent)
{
}

QvInterfaceDescriptor::~QvInterfaceDescriptor()
{
    m_cACSpecific.deleteAll();
    m_cASSpecific.deleteAll();
    m_cAlternates.deleteAll();
    m_cPipes.deleteAll();
    m_cHIDDescriptors.deleteAll();
    // Without the reset the interface is closed and released, but no request to go back to
    // alternate 0 is sent.
    close(false);
}

// Pointers to pipes, parts or alternates handed out earlier are dead after this if this object was
// their last holder.
void QvInterfaceDescriptor::clear()
{
    bInterfaceNumber = bAlternateSetting = bNumEndpoints = 0;
    bInterfaceClass = bInterfaceSubClass = bInterfaceProtocol = iInterface = 0;
    m_cACSpecific.deleteAll();
    m_cASSpecific.deleteAll();
    m_cAlternates.deleteAll();
    m_cPipes.deleteAll();
}

// Overrides class and subclass by interface number for certain devices; interface 0 and numbers
// above 3 keep what they reported. Alternates pass through here as well, since they are read by
// the same scan, so they end up with the same class as their setting 0.
void QvInterfaceDescriptor::applyClassCorrections(const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    t.trace("INTERFACE-CHECK", bInterfaceNumber);
    if (device.isKarnCompatible() && bInterfaceNumber == 1) {
        t.trace("...CHANGE IF #1 TO AUDIOCLASS");
        makeAudioStreaming();
    }
    if (isFixedInterfaceDevice(device, kVantrelVendorID) && bInterfaceNumber == 2) {
        t.trace("...CHANGE IF #2 TO AUDIOCLASS");
        makeAudioStreaming();
    }
    if (device.isKRN192Compatible() || isFixedInterfaceDevice(device, kFixedInterfaceMakerVendorID)) {
        if (bInterfaceNumber == 1 || bInterfaceNumber == 2) {
            t.trace("...CHANGE IF #3 TO AUDIOCLASS/MIDI");
            makeAudioStreaming();
        } else if (bInterfaceNumber == 3) {
            t.trace("...CHANGE IF #3 TO AUDIOCLASS/MIDI");
            bInterfaceClass = usbdesc::kClassAudio;
            bInterfaceSubClass = usbdesc::kSubclassMidiStreaming;
        }
    }
}

// Common path for a descriptor that becomes an object in one of the lists. Whether it is taken in,
// refused or dropped for want of memory, the cursor ends up behind it, so the caller's loop can go
// on with the next one.
template <class T, class... Args>
void QvInterfaceDescriptor::scanPart(USBByteBuffer& buffer, QvSimpleArray& list, Args&&... args)
{
    // The check has already moved the cursor to the end, which also ends the caller's loop.
    if (usbdesc::isCutOff(buffer))
        return;
    uint32_t start = buffer.mReadPos;
    uint8_t length = buffer.peek(0);
    T* part = new (std::nothrow) T(args...);
    if (!part) {
        QvIOTrace(nullptr, 0).trace("NO MEMORY forwarding data");
        usbdesc::skipDescriptor(buffer);
        return;
    }
    bool scanned = part->scan(buffer);
    // A part that refuses its descriptor may stop after one or two bytes; the rest must not be
    // read as a new descriptor.
    usbdesc::passDescriptor(buffer, start, length);
    // Until add succeeds the part belongs to this method, so a refused part or a full list means
    // deleting it here.
    if (!scanned || !list.add(part))
        delete part;
}

// False means that the buffer does not start with a usable interface descriptor. On true the
// cursor stands at the next interface, behind an unhandled descriptor or at the end, and the
// caller goes on from there.
bool QvInterfaceDescriptor::scan(USBByteBuffer& buffer, const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    clear();
    m_VIDPID = device;
    if (usbdesc::isCutOff(buffer))
        return false;
    uint32_t start = buffer.mReadPos;
    uint8_t length = 0;
    if (!usbdesc::readHeader(buffer, usbdesc::kInterface, length))
        return false;
    buffer >> bInterfaceNumber >> bAlternateSetting >> bNumEndpoints >> bInterfaceClass >> bInterfaceSubClass >>
        bInterfaceProtocol >> iInterface;
    // Must come before the loop: the subclass set here decides whether class-specific descriptors
    // are read as streaming or as control parts.
    applyClassCorrections(device);
    usbdesc::passDescriptor(buffer, start, length);
    t.trace("SCAN-----Interface/Alternate/Endpoints", bInterfaceNumber, bAlternateSetting, bNumEndpoints);

    // The loop ends because each case either returns or moves the cursor by at least one byte,
    // even for a length byte of 0.
    while (buffer.getRemaining() > 0) {
        switch (usbdesc::nextType(buffer)) {
        // A single leftover byte also lands here, as peeking at the type past the end gives 0.
        case 0:
            t.trace("Unknown descriptor type");
            usbdesc::skipDescriptor(buffer);
            break;
        case usbdesc::kInterface:
            // Another interface, or (for a further alternate) the next
            // alternate: the caller reads it.
            if (buffer.peek(2) != bInterfaceNumber || bAlternateSetting != 0)
                return true;
            // Alternates stay one level deep. For settings 0, 1 and 2, the object of setting 0
            // reads 1, whose own scan returns at the header of 2, and then reads 2 here, so both
            // are its direct children.
            scanAlternate(buffer, device);
            break;
        case usbdesc::kEndpoint:
            scanPart<QvPipeDescriptor>(buffer, m_cPipes, this);
            break;
        case usbdesc::kHID:
            scanPart<QvHIDDescriptor>(buffer, m_cHIDDescriptors);
            break;
        case usbdesc::kCSInterface:
            t.trace("Class specific Interface descriptor");
            if (bInterfaceSubClass == usbdesc::kSubclassAudioStreaming) {
                scanPart<QvInterfaceDescriptorSpecificAS>(buffer, m_cASSpecific);
            } else if (bInterfaceSubClass == usbdesc::kSubclassAudioControl) {
                scanPart<QvInterfaceDescriptorSpecificAC>(buffer, m_cACSpecific);
            } else {
                t.trace("Unknown audio subclass - forwarding data");
                usbdesc::skipDescriptor(buffer);
            }
            break;
        // An unhandled type ends this interface. It is skipped first, so the caller does not meet
        // it again.
        default:
            t.trace("data type is", usbdesc::nextType(buffer));
            t.trace("forwarding data");
            usbdesc::skipDescriptor(buffer);
            return true;
        }
    }
    return true;
}

void QvInterfaceDescriptor::scanAlternate(USBByteBuffer& buffer, const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    // Noted before the alternate's scan moves the cursor, for stepping over a refused descriptor.
    uint32_t start = buffer.mReadPos;
    uint8_t length = buffer.peek(0);
    auto* alternate = new (std::nothrow) QvInterfaceDescriptor(this);
    if (!alternate) {
        t.trace("NO MEMORY forwarding data");
        usbdesc::skipDescriptor(buffer);
        return;
    }
    if (!alternate->scan(buffer, device)) {
        usbdesc::passDescriptor(buffer, start, length);
        delete alternate;
        return;
    }
    t.trace("----------------- Alternate Interface added:", alternate->bAlternateSetting);
    // Copied now because removeDuplicateOf may destroy the alternate before the last trace.
    uint8_t number = alternate->bAlternateSetting;
    if (!m_cAlternates.add(alternate)) {
        delete alternate;
        return;
    }
    // Comes after the add because it may take either of the two alternates out of the list.
    removeDuplicateOf(alternate, device);
    t.trace("SubInterface", number);
}

// Drops one of two alternates that offer the same single rate, channel count and bit depth,
// keeping the one with the larger packets. Suppose settings 1 and 2 both offer 48000 Hz, 2
// channels and 24 bits on one endpoint: with packet sizes 288 and 294 setting 1 goes, with 294 and
// 288 setting 2 goes, and with equal sizes both stay.
void QvInterfaceDescriptor::removeDuplicateOf(QvInterfaceDescriptor* added, const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    APIInterfaceAlternateInfo addedInfo{};
    added->getAPIInterfaceAlternateInfo(addedInfo, device, 0);
    const APIStreamingInfo& format = addedInfo.streaming;
    // Formats with a rate range or several rates are not compared, as one shared rate would not
    // make them equal.
    if (format.continuous || format.numRates != 1)
        return;
    IOLog("USB: %s %d %d %d\n", "Find other interface with same capabilities", format.rates[0], format.bNrChannels,
          format.bBitResolution);
    QvInterfaceDescriptor* other =
        findAlternateSetting(int(format.rates[0]), format.bNrChannels, format.bBitResolution, device);
    // The search takes the first match in list order. Finding `added` itself means that no earlier
    // alternate matches, and `this` is setting 0, which is not in the list and cannot be removed
    // from it.
    if (!other || other == this || other == added)
        return;
    APIInterfaceAlternateInfo otherInfo{};
    other->getAPIInterfaceAlternateInfo(otherInfo, device, 0);
    // Equal endpoint counts let the loop below compare the endpoints pairwise by index.
    if (otherInfo.streaming.continuous || otherInfo.streaming.numRates != 1 ||
        otherInfo.numEndpoints != addedInfo.numEndpoints || addedInfo.numEndpoints == 0)
        return;
    t.trace("...check MaxPacketSize");
    int otherNumber = other->bAlternateSetting;
    int addedNumber = added->bAlternateSetting;
    // The first endpoint whose sizes differ decides; later ones are not looked at.
    for (int i = 0; i < addedInfo.numEndpoints; ++i) {
        uint16_t otherSize = otherInfo.endpoints[i].wMaxPacketSize;
        uint16_t addedSize = addedInfo.endpoints[i].wMaxPacketSize;
        if (otherSize < addedSize) {
            t.trace("...remove existing Number/MPS", otherNumber, otherSize);
            // The list is the alternate's holder, so del also destroys it. Neither this loop nor
            // the caller may use that object afterwards.
            m_cAlternates.del(other);
            return;
        }
        if (otherSize > addedSize) {
            t.trace("...remove new Number/MPS", addedNumber, addedSize);
            m_cAlternates.del(added);
            return;
        }
    }
}

// Common search of the pipe getters: the first match in descriptor order, or null. It covers this
// setting's pipes, not those of the alternates.
template <class Test> QvPipeDescriptor* QvInterfaceDescriptor::firstPipe(Test test) const
{
    for (int i = 0; i < m_cPipes.getCount(); ++i) {
        QvPipeDescriptor* pipe = at<QvPipeDescriptor>(m_cPipes, i);
        if (test(*pipe))
            return pipe;
    }
    return nullptr;
}

// Runs the given pipe getter on this setting and then on each alternate until one finds a pipe.
// The alternates matter because USB audio streaming interfaces commonly have no isochronous
// endpoint in setting 0, which uses no bandwidth.
bool QvInterfaceDescriptor::streamsWith(QvPipeDescriptor* (QvInterfaceDescriptor::*finder)() const) const
{
    QvIOTrace t(nullptr, 0);
    // The values equal kClassAudio and kSubclassAudioStreaming.
    if (!is(1, 2))
        return false;
    t.trace("num pipes:", m_cPipes.getCount());
    t.trace("check pipes");
    if ((this->*finder)()) {
        t.trace("found");
        return true;
    }
    for (int i = 0; i < m_cAlternates.getCount(); ++i) {
        QvInterfaceDescriptor* alternate = getAlternateSettingByIndex(i);
        t.trace("check alternate num pipes", alternate->m_cPipes.getCount());
        if ((alternate->*finder)()) {
            t.trace("found");
            return true;
        }
    }
    return false;
}

bool QvInterfaceDescriptor::isAudioStreamingIn() const
{
    return streamsWith(&QvInterfaceDescriptor::getIsocInPipe);
}

bool QvInterfaceDescriptor::isAudioStreamingOut() const
{
    return streamsWith(&QvInterfaceDescriptor::getIsocOutPipe);
}

QvInterfaceDescriptor* QvInterfaceDescriptor::getAlternateSetting(uint16_t alternate)
{
    // Setting 0 is this object itself; the list holds the further settings that scanAlternate
    // added.
    if (alternate == 0 && bAlternateSetting == 0)
        return this;
    for (int i = 0; i < m_cAlternates.getCount(); ++i) {
        QvInterfaceDescriptor* candidate = getAlternateSettingByIndex(i);
        if (candidate->bAlternateSetting == alternate)
            return candidate;
    }
    return nullptr;
}

QvInterfaceDescriptor* QvInterfaceDescriptor::getAlternateSettingByIndex(int index) const
{
    return at<QvInterfaceDescriptor>(m_cAlternates, index);
}

QvPipeDescriptor* QvInterfaceDescriptor::getPipeByIndex(int index) const
{
    return at<QvPipeDescriptor>(m_cPipes, index);
}

QvPipeDescriptor* QvInterfaceDescriptor::getPipeByID(uint8_t id) const
{
    return firstPipe([id](const QvPipeDescriptor& p) { return p.m_uEndpointID == id; });
}

QvPipeDescriptor* QvInterfaceDescriptor::getPipeByAddress(uint8_t address) const
{
    return firstPipe([address](const QvPipeDescriptor& p) { return p.m_uAddressByte == address; });
}

QvInterfaceDescriptorSpecificAS* QvInterfaceDescriptor::getAudioStreamingSpecific(int index) const
{
    return at<QvInterfaceDescriptorSpecificAS>(m_cASSpecific, index);
}

QvInterfaceDescriptorSpecificAC* QvInterfaceDescriptor::getAudioControlSpecific(int index) const
{
    return at<QvInterfaceDescriptorSpecificAC>(m_cACSpecific, index);
}

QvHIDDescriptor* QvInterfaceDescriptor::getHIDDescriptor(int index) const
{
    return at<QvHIDDescriptor>(m_cHIDDescriptors, index);
}

QvPipeDescriptor* QvInterfaceDescriptor::getIsocInPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isIsocInPipe(); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getIsocOutPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isIsocOutPipe(); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getIsocInPipeInRange(int lo, int hi) const
{
    return firstPipe([lo, hi](const QvPipeDescriptor& p) { return p.isIsocInPipeInRange(lo, hi); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getIsocOutPipeInRange(int lo, int hi) const
{
    return firstPipe([lo, hi](const QvPipeDescriptor& p) { return p.isIsocOutPipeInRange(lo, hi); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getInterruptInPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isInterruptInPipe(); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getInterruptOutPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isInterruptOutPipe(); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getBulkInPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isBulkInPipe(); });
}

QvPipeDescriptor* QvInterfaceDescriptor::getBulkOutPipe() const
{
    return firstPipe([](const QvPipeDescriptor& p) { return p.isBulkOutPipe(); });
}

// Rebuilds the 9 descriptor bytes from the fields on each call, so corrected class values show up
// in them. The pointer leads into this object: it is valid as long as the object lives, and the
// next call writes the same bytes anew.
const uint8_t* QvInterfaceDescriptor::getUSBInterfaceDescriptor()
{
    const uint8_t bytes[9] = {9,          usbdesc::kInterface, bInterfaceNumber,   bAlternateSetting, bNumEndpoints,
                              bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol, iInterface};
    std::memcpy(m_aUSBInterfaceDescriptor, bytes, sizeof bytes);
    return m_aUSBInterfaceDescriptor;
}

void QvInterfaceDescriptor::makeAudioStreaming()
{
    bInterfaceClass = usbdesc::kClassAudio;
    bInterfaceSubClass = usbdesc::kSubclassAudioStreaming;
}

// An index equal to the count appends one part, and anything beyond gives null, so the list never
// gets gaps. With two parts, 0 and 1 return existing ones, 2 creates one, and 3 or -1 gives null.
QvInterfaceDescriptorSpecificAS* QvInterfaceDescriptor::getOrCreateAS(int index)
{
    if (index >= 0 && index < m_cASSpecific.getCount())
        return getAudioStreamingSpecific(index);
    return index == m_cASSpecific.getCount() ? createAS() : nullptr;
}

// The list owns the new part, so callers must not delete it. Null means no memory or a full list.
QvInterfaceDescriptorSpecificAS* QvInterfaceDescriptor::createAS()
{
    auto* part = new (std::nothrow) QvInterfaceDescriptorSpecificAS;
    if (part && !m_cASSpecific.add(part)) {
        delete part;
        part = nullptr;
    }
    return part;
}

// Fills the record from the first format descriptor at or after `start` and returns its index, or
// -1 if there is none. A caller gets the next format by passing the returned index plus 1. On -1
// the setting number and the endpoints are still written, but info.streaming is left as it was.
int QvInterfaceDescriptor::getAPIInterfaceAlternateInfo(APIInterfaceAlternateInfo& info, const VIDPID& device,
                                                        int start)
{
    info.bAlternateSetting = bAlternateSetting;
    // Clamped to the size of info.endpoints; further pipes are not reported.
    int count = m_cPipes.getCount() < int(kAPIMaxEndpoints) ? m_cPipes.getCount() : int(kAPIMaxEndpoints);
    info.numEndpoints = uint8_t(count);
    int found = -1;
    for (int i = start < 0 ? 0 : start; i < m_cASSpecific.getCount(); ++i) {
        QvInterfaceDescriptorSpecificAS* part = getAudioStreamingSpecific(i);
        if (part->isFormatType()) {
            part->getAPIStreamingInfo(info.streaming, device);
            found = i;
            break;
        }
    }
    for (int i = 0; i < count; ++i)
        getPipeByIndex(i)->getAPIEndpointInfo(info.endpoints[i]);
    return found;
}

// Writes one entry per format descriptor, not per alternate, so an alternate with two formats
// gives two entries with the same setting number. This object's own setting is not listed.
void QvInterfaceDescriptor::getAPIInterfaceInfo(APIInterfaceInfo& info, const VIDPID& device)
{
    info.bInterfaceNumber = bInterfaceNumber;
    info.bInterfaceSubClass = bInterfaceSubClass;
    info.numAlternates = 0;
    for (int i = 0; i < m_cAlternates.getCount() && info.numAlternates < kAPIMaxAlternates; ++i) {
        QvInterfaceDescriptor* alternate = getAlternateSettingByIndex(i);
        int position = -1;
        // The limit is tested again here because a single alternate can fill several entries.
        while (info.numAlternates < kAPIMaxAlternates) {
            // With formats at indexes 1 and 3, the calls start at 0, 2 and 4 and return 1, 3 and
            // -1.
            position = alternate->getAPIInterfaceAlternateInfo(info.alternates[info.numAlternates], device,
                                                               position + 1);
            // The call has already written to this entry, but it is not counted, so the next
            // alternate uses it again.
            if (position < 0)
                break;
            ++info.numAlternates;
        }
    }
}

// Looks through the formats of this setting alone. Channels and bits must match exactly; the rate
// must lie within a continuous range, both ends included, or equal one of the listed rates.
bool QvInterfaceDescriptor::hasCapabilities(uint32_t rate, int channels, int bits, const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    int position = -1;
    for (;;) {
        // A fresh record for each format, so that no values of the previous one remain.
        APIInterfaceAlternateInfo info{};
        // The position grows with each round, so the loop ends with -1 after the last format at
        // the latest.
        position = getAPIInterfaceAlternateInfo(info, device, position + 1);
        if (position < 0)
            return false;
        const APIStreamingInfo& format = info.streaming;
        if (format.bBitResolution != bits || format.bNrChannels != channels)
            continue;
        t.trace("hasCapabilities - check frequency", int(rate));
        if (format.continuous) {
            if (format.lowerRate <= rate && rate <= format.upperRate) {
                t.trace("...has caps of freq/chan/res", int(rate), channels, bits);
                return true;
            }
            continue;
        }
        for (int i = 0; i < format.numRates; ++i) {
            if (format.rates[i] == rate) {
                t.trace("...has caps of freq/chan/res", int(rate), channels, bits);
                return true;
            }
        }
    }
}

// Tries this setting first and then the alternates in list order, so an earlier setting wins over
// a later one with the same format. removeDuplicateOf relies on this order.
QvInterfaceDescriptor* QvInterfaceDescriptor::findAlternateSetting(int rate, int channels, int bits,
                                                                   const VIDPID& device)
{
    QvIOTrace t(nullptr, 0);
    t.trace("QvInterfaceDescriptor::findAlternateSetting");
    t.trace("QvInterfaceDescriptor::findAlternateSetting class subclass", bInterfaceClass, bInterfaceSubClass);
    if (!is(1, 2))
        return nullptr;
    t.trace("..check caps");
    if (hasCapabilities(uint32_t(rate), channels, bits, device))
        return this;
    for (int i = 0; i < m_cAlternates.getCount(); ++i) {
        t.trace("..check caps alternate", i);
        QvInterfaceDescriptor* alternate = getAlternateSettingByIndex(i);
        if (alternate->hasCapabilities(uint32_t(rate), channels, bits, device))
            return alternate;
    }
    return nullptr;
}

// Swaps the held USB interface for another one, or just lets go of it when null is passed. Returns
// false only when an open was tried and failed.
bool QvInterfaceDescriptor::setInterface(IOService* forService, IOUSBInterface* usbInterface, bool doOpen)
{
    QvIOTrace t(nullptr, 0);
    // The interface already held counts as success; nothing is opened and `doOpen` is not stored.
    if (usbInterface == m_pUSBInterface)
        return true;
    t.trace("new interface");
    // Gives up the old interface before the members are overwritten, as its references could not
    // be released afterwards.
    close(true);
    if (!usbInterface)
        return true;
    usbInterface->retain();
    m_pUSBInterface = usbInterface;
    m_bDoOpen = doOpen;
    bool open = usbInterface->isOpen();
    IOLog("%s isOpen: %d doOpen: %d forService: %p\n ",
          "bool QvInterfaceDescriptor::setInterface(IOService *, IOUSBInterface *, bool)", open, doOpen,
          static_cast<void*>(forService));
    // An interface that is already open is used without opening it. m_pForService then stays null,
    // so close() will not close what was not opened here.
    if (!doOpen || open || !forService) {
        t.trace("nothing to open");
        return true;
    }
    if (m_pForService)
        m_pForService->release();
    // The service is kept because closing needs the same client that opened the interface.
    forService->retain();
    m_pForService = forService;
    bool opened;
    if (bAlternateSetting != 0) {
        t.trace("open alternate");
        // With kIOUSBInterfaceOpenAlt the last argument carries the alternate setting's number
        // itself, cast to a pointer; it points to nothing.
        opened = usbInterface->open(forService, kIOUSBInterfaceOpenAlt,
                                    reinterpret_cast<void*>(uintptr_t(bAlternateSetting)));
    } else {
        t.trace("open simple");
        opened = usbInterface->open(forService, 0, nullptr);
    }
    t.trace(opened ? "open success" : "open failed");
    // After a failed open both references are still held until close() drops them; its isOpen test
    // then skips the closing itself.
    return opened;
}

// Undoes setInterface and may be called repeatedly: the pointers are set to null, so a second
// call, such as the one from the destructor, finds nothing to do.
void QvInterfaceDescriptor::close(bool resetAlternate)
{
    QvIOTrace t(nullptr, 0);
    if (m_pUSBInterface) {
        if (m_bDoOpen && m_pForService && m_pUSBInterface->isOpen(m_pForService)) {
            t.trace("close interface");
            // The switch back to alternate 0 has to come before the close, while the service still
            // has the interface open.
            if (resetAlternate && m_pUSBInterface->GetAlternateSetting() != 0)
                logIfRefused(m_pUSBInterface->SetAlternateInterface(m_pForService, 0), "SetAlternateInterface");
            m_pUSBInterface->close(m_pForService);
        }
        t.trace("release interface");
        m_pUSBInterface->release();
        m_pUSBInterface = nullptr;
    }
    // Released last, because the calls above still pass the service as the client.
    if (m_pForService) {
        m_pForService->release();
        m_pForService = nullptr;
    }
}

TALVO_KERNEL_END
