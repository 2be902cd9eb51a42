/*
 * Describes ranges of memory and hands out mappings of them. Everything runs in one address space,
 * so a mapping is just the descriptor's own address plus an offset, and a task is recorded or
 * ignored but never used to translate. The factories give the caller a new object with its
 * creation reference, or null. A mapping retains its descriptor, so a buffer descriptor's bytes
 * stay allocated until the last mapping of it is freed.
 */
#include "platform/iokit/kernel/IOMemoryDescriptor.h"

#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

OSDefineMetaClassAndStructors(IOMemoryDescriptor, OSObject)
OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)
OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IOMemoryDescriptor)

using platform::iokit::detail::MakeObject;

IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, IOByteCount length, IODirection direction)
{
    if (!address || !length)
        return nullptr;
    auto* md = MakeObject<IOMemoryDescriptor>();
    if (md) {
        md->mAddress = static_cast<unsigned char*>(address);
        md->mLength = length;
        md->mDirection = direction;
    }
    return md;
}

IOMemoryDescriptor* IOMemoryDescriptor::withAddressRange(mach_vm_address_t address, mach_vm_size_t length,
                                                         IOOptionBits options, task_t)
{
    // Only the two low bits of options carry the direction: 0x201 & 3 gives 1, kIODirectionIn. The
    // task argument is not used.
    return withAddress(reinterpret_cast<void*>(uintptr_t(address)), length, options & kIODirectionOutIn);
}

IOMemoryDescriptor* IOMemoryDescriptor::withPhysicalAddress(IOPhysicalAddress address, IOByteCount length,
                                                            IODirection direction)
{
    // One address space: a "physical" address is the host address.
    return withAddress(reinterpret_cast<void*>(uintptr_t(address)), length, direction);
}

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes, IOByteCount length) const
{
    if (!bytes || offset >= mLength)
        return 0;
    // Compares with the space left instead of adding offset and length, which could wrap. With
    // mLength 100, offset 90 and length 20, the space left is 10 and 10 bytes are copied.
    IOByteCount n = length < mLength - offset ? length : mLength - offset;
    std::memcpy(bytes, mAddress + offset, n);
    return n;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes, IOByteCount length)
{
    if (!bytes || offset >= mLength)
        return 0;
    IOByteCount n = length < mLength - offset ? length : mLength - offset;
    std::memcpy(mAddress + offset, bytes, n);
    return n;
}

IOMemoryMap* IOMemoryDescriptor::createMappingInTask(task_t intoTask, mach_vm_address_t, IOOptionBits,
                                                     mach_vm_size_t offset, mach_vm_size_t length)
{
    if (!mAddress || offset > mLength)
        return nullptr;
    // An offset equal to mLength gets this far and gives an empty mapping. With mLength 100 and
    // offset 40, length 0 becomes 60, while an explicit 61 is refused below.
    if (length == 0)
        length = mLength - offset;
    if (length > mLength - offset)
        return nullptr;
    auto* map = MakeObject<IOMemoryMap>();
    if (!map)
        return nullptr;
    // Pairs with the release in IOMemoryMap::free().
    retain();
    map->mDescriptor = this;
    map->mTask = intoTask;
    map->mAddress = IOVirtualAddress(uintptr_t(mAddress + offset));
    map->mLength = length;
    return map;
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits options)
{
    return createMappingInTask(kernel_task, 0, options | kIOMapAnywhere);
}

IOReturn IOMemoryMap::unmap()
{
    // Clears only this view. The descriptor reference stays until free(), so getMemoryDescriptor()
    // still works after unmapping.
    mAddress = 0;
    mLength = 0;
    return kIOReturnSuccess;
}

void IOMemoryMap::free()
{
    OSSafeReleaseNULL(mDescriptor);
    OSObject::free();
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withOptions(IOOptionBits options, vm_size_t capacity,
                                                                vm_offset_t alignment)
{
    return inTaskWithOptions(kernel_task, options, capacity, alignment);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithOptions(task_t, IOOptionBits options,
                                                                      vm_size_t capacity, vm_offset_t alignment)
{
    if (capacity == 0)
        return nullptr;
    auto* md = MakeObject<IOBufferMemoryDescriptor>();
    if (!md)
        return nullptr;
    // The alignment is at least one page, so the 1 passed by withCapacity() becomes 4096.
    void* bytes = IOMallocAligned(capacity, alignment > PAGE_SIZE ? alignment : PAGE_SIZE);
    if (!bytes) {
        // mAddress is still null here, so free() has no block to give back.
        md->release();
        return nullptr;
    }
    std::memset(bytes, 0, capacity);
    md->mAddress = static_cast<unsigned char*>(bytes);
    md->mLength = capacity;
    md->mCapacity = capacity;
    md->mDirection = options & kIODirectionOutIn;
    return md;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(vm_size_t capacity, IODirection direction, bool)
{
    return inTaskWithOptions(kernel_task, direction, capacity, 1);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withBytes(const void* bytes, vm_size_t length,
                                                              IODirection direction, bool)
{
    auto* md = withCapacity(length, direction);
    if (md && bytes)
        std::memcpy(md->mAddress, bytes, length);
    return md;
}

void* IOBufferMemoryDescriptor::getBytesNoCopy(vm_size_t start, vm_size_t length) const
{
    // Tested in this order so that the subtraction cannot go below zero.
    if (start > mLength || length > mLength - start)
        return nullptr;
    return mAddress + start;
}

void IOBufferMemoryDescriptor::setLength(vm_size_t length)
{
    mLength = length <= mCapacity ? length : mCapacity;
}

void IOBufferMemoryDescriptor::free()
{
    // Frees by mCapacity because setLength() may have made mLength smaller than the block that was
    // allocated.
    if (mAddress)
        IOFreeAligned(mAddress, mCapacity);
    mAddress = nullptr;
    IOMemoryDescriptor::free();
}
