#pragma once
// LZW compression between byte buffers: 8-bit literals, codes of 9 to 12
// bits written most significant bit first, no reserved codes; the
// dictionary restarts when it is full.
#include "drivers/tools/QvByteBuffer.h"

#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

struct XEncodeDictionaryValue {
    uint32_t mCharacter;
    uint32_t mCode;
    XEncodeDictionaryValue* mFirstChild;
    XEncodeDictionaryValue* mNextSibling;
};

struct XDecodeDictionaryValue {
    uint32_t mCharacter;
    XDecodeDictionaryValue* mPrefix;
};

class XCodecLZW {
public:
    XCodecLZW() = default;
    virtual ~XCodecLZW();
    XCodecLZW(const XCodecLZW&) = delete;
    XCodecLZW& operator=(const XCodecLZW&) = delete;

    // dst receives the compressed form of all of src (exactly the bytes
    // written). False only when the dictionary cannot be allocated.
    [[nodiscard]] bool encode(QvByteBuffer& src, QvByteBuffer& dst);
    // dst receives the decompressed form (exactly the bytes written). Every
    // code is checked before it is used: a corrupt code ends the decoding,
    // keeps what was written before it and answers false.
    [[nodiscard]] bool decode(QvByteBuffer& src, QvByteBuffer& dst);

    static constexpr unsigned kTableSize = 4096;

private:
    [[nodiscard]] bool readCode(QvByteBuffer& src, unsigned width, unsigned& code);
    void writeCode(QvByteBuffer& dst, unsigned code);
    void flushCodes(QvByteBuffer& dst);
    // Writes the string of an entry; returns its first byte.
    unsigned writeString(QvByteBuffer& dst, const XDecodeDictionaryValue* entry);

    XEncodeDictionaryValue** mEncodeTable = nullptr;
    XEncodeDictionaryValue* mEncodeEntries = nullptr;
    uint32_t mEncodeNext = 0;
    uint8_t mEncodeWidth = 9;
    uint8_t mEncodeInitialWidth = 9;
    uint32_t mEncodeLiterals = 256;
    uint32_t mEncodeOutBits = 0;
    uint8_t mEncodeOutCount = 0;

    XDecodeDictionaryValue** mDecodeTable = nullptr;
    XDecodeDictionaryValue* mDecodeEntries = nullptr;
    uint32_t mDecodeNext = 0;
    uint8_t mDecodeWidth = 9;
    uint8_t mDecodeInitialWidth = 9;
    uint32_t mDecodeLiterals = 256;
    uint32_t mDecodeInBits = 0;
    uint8_t mDecodeInCount = 0;
};

TALVO_DRIVER_END
