// Writes the seed packages of the firmware package fuzz target into a folder.
#include "device/firmware/testing/FirmwarePackageBuilder.h"

#include <cstdio>
#include <string>

using namespace talvo::test;

int main(int argc, char** argv) {
    // Exit status 2 marks wrong usage, and 1 a seed that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // The image's one chunk holds four bytes, which is none of the three bank lengths, so this
    // seed stays small and still has a product image, two frames, a document and an ignored name.
    const std::string small =
        FirmwarePackageBuilder()
            .AddEntry("tzn.bin", ProductImageBuilder().AddChunk("S000", "tiny").Bytes())
            .AddEntry("lcd_update_00.bin", Frame(1))
            .AddEntry("lcd__boot.bin", Frame(2))
            .AddEntry("Welcome.htm", "<html></html>")
            .AddEntry("readme.txt", "x")
            .Bytes();
    const std::string banks =
        FirmwarePackageBuilder()
            .AddEntry("tzn_mirel.bin", ProductImageBuilder()
                                           .AddBank('S', 1, PatternBank(1))
                                           .AddBank('F', 0, FirmwareHeaderBank(389, "1.0"),
                                                    BankForm::RecordsWithTail)
                                           .Bytes())
            .Bytes();
    // "empty" is not a zero-length file: it has the header and a directory whose count byte is 0.
    const std::pair<const char*, std::string> seeds[] = {
        {"small", small},
        {"banks", banks},
        {"empty", FirmwarePackageBuilder().Bytes()},
    };
    for (const auto& [name, bytes] : seeds) {
        const std::string path = std::string(argv[1]) + "/seed-" + name;
        // The folder must already exist, as fopen creates none; a seed from an earlier run is
        // overwritten.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "can not write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
