#pragma once
// Test support: builds chunk images byte by byte, including damaged ones
// (a declared length that disagrees with the data, stray bytes at the end).
#include <cstdint>
#include <string>
#include <string_view>

namespace Morvex::IO::test {

class ChunkImageWriter {
public:
    // The 8-byte image header (cut or zero-padded to 8 bytes).
    explicit ChunkImageWriter(std::string_view header = "MVXCHUNK");

    // Appends a chunk; the identifier is cut or zero-padded to 4 bytes.
    ChunkImageWriter& Add(std::string_view id, std::string_view data);
    // Appends a chunk whose length field says declaredLength whatever data
    // follows it.
    ChunkImageWriter& AddDeclared(std::string_view id, uint32_t declaredLength,
                                  std::string_view data);
    // Appends bytes as they are.
    ChunkImageWriter& AddRaw(std::string_view bytes);

    const std::string& Bytes() const { return mBytes; }

    static std::string BigEndian32(uint32_t value);

private:
    std::string mBytes;
};

} // namespace Morvex::IO::test
