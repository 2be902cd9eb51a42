/*
 * Keeps the process-wide list of diagnostic blocks and turns each one into an 8-byte header
 * followed by its data. Blocks of borrowed memory know their size at once, while handler blocks
 * call back on the first getSize or write and reuse that answer.
 */
#include "plugin/shell/IssueBlocks.h"

#include <algorithm>

namespace Morvex::Issues {
namespace {

std::list<std::unique_ptr<IssueBlock>>& Blocks()
{
    // Built on first use, so a block can be registered during static initialization.
    static std::list<std::unique_ptr<IssueBlock>> blocks;
    return blocks;
}

} // namespace

bool IssueBlock::writeBlock(IO::File& file, const void* data, uint32_t size) const
{
    const uint32_t key = static_cast<uint32_t>(mKey);
    // The key 'FRHd' gives 46 52 48 64, while a size of 258 gives 02 01 00 00.
    const unsigned char header[kBlockHeaderSize] = {
        uint8_t(key >> 24),  uint8_t(key >> 16),  uint8_t(key >> 8),  uint8_t(key),
        uint8_t(size),       uint8_t(size >> 8),  uint8_t(size >> 16), uint8_t(size >> 24),
    };
    if (!file.Write(header, sizeof header))
        return false;
    return size == 0 || file.Write(data, size);
}

void HandlerBlock::fetch()
{
    if (mFetched)
        return;
    // Set before the call, so a handler that yields nothing is not asked again.
    mFetched = true;
    if (mHandler)
        mHandler(key(), name().c_str(), mUserData, &mData, &mSize);
    if (!mData)
        mSize = 0;
}

uint32_t HandlerBlock::getSize()
{
    fetch();
    return mSize + kBlockHeaderSize;
}

bool HandlerBlock::write(IO::File& file)
{
    fetch();
    return writeBlock(file, mData, mSize);
}

void RegisterMemoryBlock(int32_t key, const char* name, const void* memory, uint32_t size)
{
    Blocks().push_front(std::make_unique<MemoryBlock>(key, name, memory, memory ? size : 0));
}

void RegisterHandlerBlock(int32_t key, const char* name, IssueHandler handler, void* userData)
{
    Blocks().push_back(std::make_unique<HandlerBlock>(key, name, handler, userData));
}

void UnregisterBlock(int32_t key)
{
    auto& blocks = Blocks();
    // With duplicate keys the first in list order goes; among memory blocks that is the newest.
    auto it = std::find_if(blocks.begin(), blocks.end(), [key](const auto& block) { return block->key() == key; });
    if (it != blocks.end())
        blocks.erase(it);
}

const std::list<std::unique_ptr<IssueBlock>>& RegisteredBlocks()
{
    return Blocks();
}

} // namespace Morvex::Issues
