#pragma once
// The MIDI interface as a MIDI path (the vendor port, the raw-MIDI
// transport) holds it for its pipes: the configuration opens a MIDI
// interface only where it selects its alternate, and the pipes of an
// interface nobody opened cannot be reached, so the path opens it itself
// and closes it again with its pipes.
#include "drivers/kernel/support/KernelNamespace.h"

class IOService;
class IOUSBInterface;

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptor;

class MidiInterfaceHold {
public:
    // Opens the interface's platform object for `service` unless it is open
    // already (or there is none).
    void open(QvInterfaceDescriptor* interface, IOService* service);
    // Closes what `open` opened.
    void close(IOService* service);

private:
    IOUSBInterface* mOpened = nullptr;
};

TALVO_KERNEL_END
