/*
 * Compresses and expands byte buffers with LZW. encode follows the input through a tree of known
 * strings and writes a code whenever the next byte leaves the tree; decode rebuilds the same
 * strings as prefix chains from the codes alone. No widths or restarts are signalled in the data,
 * so both sides must widen and restart at exactly the same code. The entries live for one call,
 * the pointer tables until the destructor, and the bit buffers are members, so one object cannot
 * run two encodes or two decodes at once.
 */
#include "drivers/tools/XCodecLZW.h"

#include "platform/system/Log.h"

#include <cstring>
#include <new>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

// Obtains the table of entry pointers (kept between calls) cleared, and a
// fresh block of entries for this call.
template <class Entry>
[[nodiscard]] bool ObtainDictionary(Entry**& table, Entry*& entries)
{
    if (!table)
        table = new (std::nothrow) Entry*[XCodecLZW::kTableSize]();
    if (!table)
        return false;
    std::memset(table, 0, sizeof(Entry*) * XCodecLZW::kTableSize);
    delete[] entries;
    entries = new (std::nothrow) Entry[XCodecLZW::kTableSize]();
    return entries != nullptr;
}

template <class Entry>
void ReleaseDictionary(Entry** table, Entry*& entries)
{
    // The table points into this block, so it is cleared along with it and no pointer to freed
    // entries stays behind.
    delete[] entries;
    entries = nullptr;
    if (table)
        std::memset(table, 0, sizeof(Entry*) * XCodecLZW::kTableSize);
}

} // namespace

XCodecLZW::~XCodecLZW()
{
    delete[] mEncodeEntries;
    delete[] mEncodeTable;
    delete[] mDecodeEntries;
    delete[] mDecodeTable;
}

// Appends the code below the bits still waiting and writes out every full byte from the top. At
// most 7 bits wait between calls, so with a 12-bit code the buffer holds 19 at most. Code 65 at
// width 9 is 001000001: byte 0x20 goes out and a single 1 bit waits.
void XCodecLZW::writeCode(QvByteBuffer& dst, unsigned code)
{
    mEncodeOutBits = (mEncodeOutBits << mEncodeWidth) | code;
    mEncodeOutCount = uint8_t(mEncodeOutCount + mEncodeWidth);
    while (mEncodeOutCount >= 8) {
        mEncodeOutCount = uint8_t(mEncodeOutCount - 8);
        unsigned char byte = static_cast<unsigned char>(mEncodeOutBits >> mEncodeOutCount);
        dst << byte;
    }
    mEncodeOutBits &= (1u << mEncodeOutCount) - 1;
}

void XCodecLZW::flushCodes(QvByteBuffer& dst)
{
    if (mEncodeOutCount > 0) {
        // Pads the waiting bits with zeros on the right: the 1 bit left by a lone code 65 becomes
        // 0x80, so the input "A" is stored as 0x20 0x80.
        unsigned char byte = static_cast<unsigned char>(mEncodeOutBits << (8 - mEncodeOutCount));
        dst << byte;
    }
    mEncodeOutBits = 0;
    mEncodeOutCount = 0;
}

bool XCodecLZW::encode(QvByteBuffer& src, QvByteBuffer& dst)
{
    src.rewind();
    dst.resize(0);
    mEncodeOutBits = 0;
    mEncodeOutCount = 0;
    if (src.eos())
        return true;
    if (!ObtainDictionary(mEncodeTable, mEncodeEntries)) {
        ReleaseDictionary(mEncodeTable, mEncodeEntries);
        return false;
    }
    for (unsigned i = 0; i < mEncodeLiterals; ++i) {
        mEncodeTable[i] = &mEncodeEntries[i];
        *mEncodeTable[i] = {i, i, nullptr, nullptr};
    }
    mEncodeNext = mEncodeLiterals;
    mEncodeWidth = mEncodeInitialWidth;

    unsigned char first = 0;
    src >> first;
    // w is the longest known string that ends at the current byte. For "ABABABA" the codes are 65,
    // 66, 256 (AB) and 258 (ABA).
    XEncodeDictionaryValue* w = mEncodeTable[first];
    while (!src.eos()) {
        unsigned char c = 0;
        src >> c;
        XEncodeDictionaryValue* child = w->mFirstChild;
        // Ends up as the last sibling when no child matches, so that the new entry can be linked
        // behind it; it stays null when w has no children.
        XEncodeDictionaryValue* last = nullptr;
        while (child && child->mCharacter != c) {
            last = child;
            child = child->mNextSibling;
        }
        if (child) {
            w = child;
            continue;
        }
        writeCode(dst, w->mCode);
        XEncodeDictionaryValue*& slot = mEncodeTable[mEncodeNext];
        if (!slot)
            slot = &mEncodeEntries[mEncodeNext];
        *slot = {c, mEncodeNext, nullptr, nullptr};
        if (last)
            last->mNextSibling = slot;
        else
            w->mFirstChild = slot;
        ++mEncodeNext;
        // The width grows as soon as the next free code no longer fits: after entry 511 is made,
        // codes take 10 bits.
        if (mEncodeNext == (1u << mEncodeWidth))
            ++mEncodeWidth;
        if (mEncodeNext == kTableSize) {
            // Every slot has been filled by now, so each pointer can be followed. Cutting the
            // links leaves just the literals reachable; the other entries are overwritten as their
            // codes are given out again.
            for (unsigned i = 0; i < kTableSize; ++i) {
                mEncodeTable[i]->mFirstChild = nullptr;
                mEncodeTable[i]->mNextSibling = nullptr;
            }
            mEncodeNext = mEncodeLiterals;
            mEncodeWidth = mEncodeInitialWidth;
        }
        // The byte that broke the match starts the next string, also after a restart, so the first
        // code after a restart is a literal.
        w = mEncodeTable[c];
    }
    writeCode(dst, w->mCode);
    flushCodes(dst);

    ReleaseDictionary(mEncodeTable, mEncodeEntries);
    dst.resizeAndKeep(dst.getWritePos()); // no growth slack behind the data
    return true;
}

// Takes whole bytes until width bits are present, then cuts the code from the top and keeps the
// rest for the next call. From 0x20 0x80 at width 9, 16 bits are loaded, shifting by 7 gives 65,
// and 7 bits remain. False means that the bytes ran out first.
bool XCodecLZW::readCode(QvByteBuffer& src, unsigned width, unsigned& code)
{
    while (mDecodeInCount < width) {
        if (src.eos())
            return false;
        unsigned char byte = 0;
        src >> byte;
        mDecodeInBits = (mDecodeInBits << 8) | byte;
        mDecodeInCount = uint8_t(mDecodeInCount + 8);
    }
    mDecodeInCount = uint8_t(mDecodeInCount - width);
    code = (mDecodeInBits >> mDecodeInCount) & ((1u << width) - 1);
    mDecodeInBits &= (1u << mDecodeInCount) - 1;
    return true;
}

// The chain runs from the last byte to the first, so the area is filled from its end. The entry
// must not be null: pos would then stay at kTableSize and the returned byte would lie outside the
// area.
unsigned XCodecLZW::writeString(QvByteBuffer& dst, const XDecodeDictionaryValue* entry)
{
    // A string is at most as long as the table; the walk is bounded by it.
    unsigned char area[kTableSize];
    unsigned pos = kTableSize;
    while (entry && pos > 0) {
        area[--pos] = static_cast<unsigned char>(entry->mCharacter);
        entry = entry->mPrefix;
    }
    dst.write(area + pos, kTableSize - pos);
    return area[pos];
}

bool XCodecLZW::decode(QvByteBuffer& src, QvByteBuffer& dst)
{
    src.rewind();
    dst.resize(0);
    mDecodeInBits = 0;
    mDecodeInCount = 0;
    if (src.eos())
        return true;
    if (!ObtainDictionary(mDecodeTable, mDecodeEntries)) {
        ReleaseDictionary(mDecodeTable, mDecodeEntries);
        return false;
    }
    // All slots get their entry up front, so the one at mDecodeNext can be filled in without a
    // check.
    for (unsigned i = 0; i < kTableSize; ++i) {
        mDecodeTable[i] = &mDecodeEntries[i];
        *mDecodeTable[i] = {i < mDecodeLiterals ? i : 0, nullptr};
    }
    mDecodeNext = mDecodeLiterals;
    mDecodeWidth = mDecodeInitialWidth;

    bool ok = true;
    unsigned code = 0;
    // Every code is checked before its prefix chain is walked: a literal
    // where only a literal can stand, otherwise a known entry or the one
    // about to be made.
    if (!readCode(src, mDecodeWidth, code) || code >= mDecodeLiterals) {
        ok = false;
    } else {
        unsigned prev = code;
        unsigned c = writeString(dst, mDecodeTable[code]);
        while (!src.eos() || mDecodeInCount >= mDecodeWidth) {
            if (!readCode(src, mDecodeWidth, code))
                break; // padding bits of the last byte
            if (code > mDecodeNext) {
                ok = false;
                break;
            }
            // A code equal to mDecodeNext names the entry this round is about to make: the
            // previous string plus its own first byte. In 65, 66, 256, 258 the last code arrives
            // while 258 is still free; the previous string is AB, so ABA is written.
            if (code < mDecodeNext) {
                c = writeString(dst, mDecodeTable[code]);
            } else {
                c = writeString(dst, mDecodeTable[prev]);
                unsigned char byte = static_cast<unsigned char>(c);
                dst << byte;
            }
            // The decoder makes each entry one code later than the encoder. When the encoder fills
            // slot 4095 and restarts, this side stands at 4094, so it restarts here without making
            // that entry.
            if (mDecodeNext != kTableSize - 2) {
                mDecodeTable[mDecodeNext]->mPrefix = mDecodeTable[prev];
                mDecodeTable[mDecodeNext]->mCharacter = c;
                ++mDecodeNext;
                // The one-entry lag again: at 511 here the encoder has reached 512 and already
                // writes 10-bit codes.
                if (mDecodeNext + 1 == (1u << mDecodeWidth))
                    ++mDecodeWidth;
                prev = code;
            } else {
                for (unsigned i = mDecodeLiterals; i < kTableSize; ++i)
                    mDecodeTable[i]->mPrefix = nullptr;
                mDecodeNext = mDecodeLiterals;
                mDecodeWidth = mDecodeInitialWidth;
                if (src.eos() && mDecodeInCount < mDecodeWidth)
                    break;
                // The first code after a restart has no predecessor, so it makes no entry and has
                // to be a literal, just like the first code of the data.
                if (!readCode(src, mDecodeWidth, code))
                    break;
                if (code >= mDecodeLiterals) {
                    ok = false;
                    break;
                }
                c = writeString(dst, mDecodeTable[code]);
                prev = code;
            }
        }
    }
    if (!ok)
        platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                              "XCodecLZW: corrupt code %u in compressed data\n", code);
    ReleaseDictionary(mDecodeTable, mDecodeEntries);
    dst.resizeAndKeep(dst.getWritePos()); // no growth slack behind the data
    return ok;
}

TALVO_DRIVER_END
