// Writes the seed files of the remote set fuzz target into a folder.
#include "plugin/repository/RemoteSetFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The folder must already exist, since fopen creates the file but no directories.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    CMidiMemoryQueue set;
    // Two items of different length: 28 equal bytes and a three-byte controller message, both on
    // cable 2.
    const std::vector<uint8_t> name(28, 0x41), controller = {0xB0, 0x10, 0x40};
    set.SendMidiEvent(name.data(), name.size(), 0, 2);
    set.SendMidiEvent(controller.data(), controller.size(), 0, 2);
    std::vector<uint8_t> plain = CRemoteSetFile::WriteImage(set);
    Write(folder + "/plain.tzr", plain);
    // A longer header and a foreign chunk before the set.
    std::vector<uint8_t> longer(plain.begin(), plain.begin() + 12);
    // The 12 copied bytes plus the four zeros added next make a header of 16.
    longer[7] = 16;
    longer.insert(longer.end(), {0, 0, 0, 0});
    // A four-letter tag, the size 2 as four bytes with the highest first, then two bytes of
    // content.
    const uint8_t foreign[] = {'J', 'U', 'N', 'K', 0, 0, 0, 2, 1, 2};
    longer.insert(longer.end(), std::begin(foreign), std::end(foreign));
    // The rest of the plain image now starts at offset 26: 16 header bytes plus the 10 of the
    // foreign chunk.
    longer.insert(longer.end(), plain.begin() + 12, plain.end());
    Write(folder + "/longer.tzr", longer);
    Write(folder + "/empty.tzr", CRemoteSetFile::WriteImage(CMidiMemoryQueue()));
    return 0;
}
