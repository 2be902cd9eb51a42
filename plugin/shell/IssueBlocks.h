#pragma once
// Named blocks of diagnostic data that an issue file collects from
// anywhere in the process. A memory block copies memory it does not own; a
// handler block asks its callback for the bytes once, the first time they
// are needed. The process-wide block list owns the blocks; it is changed and
// walked on the main thread only.
#include "framework/io/File.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace Morvex::Issues {

// A four-character code such as FourCC("FRHd"), first character in the most
// significant byte.
constexpr int32_t FourCC(const char (&code)[5])
{
    return static_cast<int32_t>((uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}

// Size of a block's header in the file: key and data size.
constexpr uint32_t kBlockHeaderSize = 8;

class IssueBlock {
public:
    IssueBlock(int32_t key, const char* name) : mKey(key), mName(name ? name : "") {}
    virtual ~IssueBlock() = default;
    // Bytes the block takes in the file, header included.
    virtual uint32_t getSize() = 0;
    // Writes header and data; false when a write failed.
    [[nodiscard]] virtual bool write(IO::File& file) = 0;

    int32_t key() const { return mKey; }
    const std::string& name() const { return mName; }

protected:
    // The 8-byte header: key most significant byte first, size little-endian.
    [[nodiscard]] bool writeBlock(IO::File& file, const void* data, uint32_t size) const;

private:
    int32_t mKey;
    std::string mName;
};

class MemoryBlock : public IssueBlock {
public:
    MemoryBlock(int32_t key, const char* name, const void* data, uint32_t size)
        : IssueBlock(key, name), mData(data), mSize(size)
    {
    }
    uint32_t getSize() override { return mSize + kBlockHeaderSize; }
    [[nodiscard]] bool write(IO::File& file) override { return writeBlock(file, mData, mSize); }

private:
    const void* mData;
    uint32_t mSize;
};

// Gives the block's bytes: *data stays owned by the callback's side.
using IssueHandler = void (*)(int32_t key, const char* name, void* userData, const void** data, uint32_t* size);

class HandlerBlock : public IssueBlock {
public:
    HandlerBlock(int32_t key, const char* name, IssueHandler handler, void* userData)
        : IssueBlock(key, name), mHandler(handler), mUserData(userData)
    {
    }
    // A callback that yields no data gives an empty block (header only).
    uint32_t getSize() override;
    [[nodiscard]] bool write(IO::File& file) override;

private:
    void fetch();

    IssueHandler mHandler;
    void* mUserData;
    bool mFetched = false;
    const void* mData = nullptr;
    uint32_t mSize = 0;
};

// Memory blocks go to the front of the list, handler blocks to the back.
void RegisterMemoryBlock(int32_t key, const char* name, const void* memory, uint32_t size);
void RegisterHandlerBlock(int32_t key, const char* name, IssueHandler handler, void* userData);
// Removes and deletes the first block with key; nothing when there is none.
void UnregisterBlock(int32_t key);

// The registered blocks in list order.
const std::list<std::unique_ptr<IssueBlock>>& RegisteredBlocks();

} // namespace Morvex::Issues
