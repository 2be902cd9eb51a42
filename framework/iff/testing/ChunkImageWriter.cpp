/*
 * Assembles a chunk image in one growing string. Add passes the data's true size to AddDeclared,
 * which writes whatever length it is told, so sound and damaged chunks share one path and calls
 * chain in image order.
 */
#include "framework/iff/testing/ChunkImageWriter.h"

namespace Morvex::IO::test {

namespace {
std::string Fixed(std::string_view text, size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, '\0');
    return out;
}
} // namespace

ChunkImageWriter::ChunkImageWriter(std::string_view header) : mBytes(Fixed(header, 8)) {}

std::string ChunkImageWriter::BigEndian32(uint32_t value) {
    // Each cast keeps the low eight bits of the shifted value, so 258 becomes the bytes 0, 0, 1,
    // 2.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

ChunkImageWriter& ChunkImageWriter::Add(std::string_view id, std::string_view data) {
    return AddDeclared(id, uint32_t(data.size()), data);
}

ChunkImageWriter& ChunkImageWriter::AddDeclared(std::string_view id, uint32_t declaredLength,
                                                std::string_view data) {
    mBytes += Fixed(id, 4);
    mBytes += BigEndian32(declaredLength);
    // The data goes in whole, even when declaredLength is smaller or larger.
    mBytes += data;
    return *this;
}

ChunkImageWriter& ChunkImageWriter::AddRaw(std::string_view bytes) {
    mBytes += bytes;
    return *this;
}

} // namespace Morvex::IO::test
