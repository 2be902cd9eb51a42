#pragma once
// Memory descriptors: kernel memory described for mapping into a user task.
// The stand-in runs every task in one address space, so a mapping shows the
// very bytes the descriptor covers.
#include "platform/iokit/kernel/OSObject.h"

struct task;
typedef struct task* task_t;
class IOMemoryMap;

typedef UInt32 IODirection;
constexpr IODirection kIODirectionNone = 0;
constexpr IODirection kIODirectionIn = 1;
constexpr IODirection kIODirectionOut = 2;
constexpr IODirection kIODirectionOutIn = 3;
constexpr IODirection kIODirectionInOut = 3;

constexpr IOOptionBits kIOMemoryPhysicallyContiguous = 0x00000010;
constexpr IOOptionBits kIOMemoryKernelUserShared = 0x00000200;

class IOMemoryDescriptor : public OSObject {
    OSDeclareDefaultStructors(IOMemoryDescriptor)
public:
    // Describes memory the caller owns; it must outlive the descriptor.
    [[nodiscard]] static IOMemoryDescriptor* withAddress(void* address, IOByteCount length, IODirection direction);
    // Memory of a task at `address` (all tasks share one address space here);
    // the direction is in the low bits of `options`.
    [[nodiscard]] static IOMemoryDescriptor* withAddressRange(mach_vm_address_t address, mach_vm_size_t length,
                                                IOOptionBits options, task_t task);
    [[nodiscard]] static IOMemoryDescriptor* withPhysicalAddress(IOPhysicalAddress address, IOByteCount length,
                                                   IODirection direction);

    IOByteCount getLength() const { return mLength; }
    IODirection getDirection() const { return mDirection; }
    IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length) const;
    IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length);
    [[nodiscard]] virtual IOReturn prepare(IODirection = kIODirectionNone) { return kIOReturnSuccess; }
    [[nodiscard]] virtual IOReturn complete(IODirection = kIODirectionNone) { return kIOReturnSuccess; }

    // Maps [offset, offset + length) into the task (length 0: the whole
    // descriptor). Null when the range lies outside the descriptor.
    [[nodiscard]] IOMemoryMap* createMappingInTask(task_t intoTask, mach_vm_address_t atAddress, IOOptionBits options,
                                     mach_vm_size_t offset = 0, mach_vm_size_t length = 0);
    [[nodiscard]] IOMemoryMap* map(IOOptionBits options = 0);

protected:
    unsigned char* mAddress = nullptr;
    IOByteCount mLength = 0;
    IODirection mDirection = kIODirectionNone;
};

class IOMemoryMap : public OSObject {
    OSDeclareDefaultStructors(IOMemoryMap)
public:
    IOVirtualAddress getVirtualAddress() const { return mAddress; }
    mach_vm_address_t getAddress() const { return mAddress; }
    IOByteCount getLength() const { return mLength; }
    mach_vm_size_t getSize() const { return mLength; }
    IOMemoryDescriptor* getMemoryDescriptor() const { return mDescriptor; }
    task_t getTask() const { return mTask; }
    [[nodiscard]] IOReturn unmap();
    void free() override;

private:
    friend class IOMemoryDescriptor;
    IOMemoryDescriptor* mDescriptor = nullptr; // retained
    task_t mTask = nullptr;
    IOVirtualAddress mAddress = 0;
    IOByteCount mLength = 0;
};

// A descriptor that owns its memory, zero-filled at creation.
class IOBufferMemoryDescriptor : public IOMemoryDescriptor {
    OSDeclareDefaultStructors(IOBufferMemoryDescriptor)
public:
    [[nodiscard]] static IOBufferMemoryDescriptor* withOptions(IOOptionBits options, vm_size_t capacity,
                                                 vm_offset_t alignment = 1);
    static IOBufferMemoryDescriptor* inTaskWithOptions(task_t inTask, IOOptionBits options, vm_size_t capacity,
                                                       vm_offset_t alignment = 1);
    [[nodiscard]] static IOBufferMemoryDescriptor* withCapacity(vm_size_t capacity, IODirection direction,
                                                  bool contiguous = false);
    [[nodiscard]] static IOBufferMemoryDescriptor* withBytes(const void* bytes, vm_size_t length, IODirection direction,
                                               bool contiguous = false);

    void* getBytesNoCopy() const { return mAddress; }
    void* getBytesNoCopy(vm_size_t start, vm_size_t length) const;
    vm_size_t getCapacity() const { return mCapacity; }
    // Sets the described length, at most the capacity.
    void setLength(vm_size_t length);
    void free() override;

private:
    vm_size_t mCapacity = 0;
};
