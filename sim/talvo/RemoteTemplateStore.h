#pragma once
// The synthesizer's remote templates as its sound engine keeps them: 32
// templates of 33 records (32 knob records of 65 bytes, then the header of
// 28 bytes), replaced by the records the host sends (message type 0x13) and
// sent back whole, header first, when the host asks for a template.
//
//   knob:    F0 M1 M2 M3 01 10 13 t k name(10) behaviour(2) 00 00 string(40) 00 F7
//   header:  F0 M1 M2 M3 01 10 13 t 20 name(16) flags 00 F7   (27 bytes: no flags)
//   request: F0 M1 M2 M3 01 10 33 t F7
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

class RemoteTemplateStore {
public:
    static constexpr int kTemplates = 32;
    static constexpr int kKnobs = 32;
    static constexpr int kRecords = kKnobs + 1;
    static constexpr uint8_t kHeaderNumber = 0x20;
    static constexpr size_t kKnobSize = 65;
    static constexpr size_t kHeaderSize = 28;
    static constexpr size_t kOldHeaderSize = 27;
    static constexpr size_t kRequestSize = 9;

    // Every template holds the default records ("Init Template", knobs
    // without name and with an empty MIDI string).
    RemoteTemplateStore();

    // A record the host sent; false when it is none of this store's.
    [[nodiscard]] bool Take(std::span<const uint8_t> record);
    // The 33 records of a template, header first; none for a number out of
    // range.
    std::vector<std::vector<uint8_t>> Template(uint8_t number) const;
    // Record `record` (0..31 knobs, 32 the header) of a template.
    std::optional<std::vector<uint8_t>> Record(int number, int record) const;
    // Records taken since power-up.
    uint32_t Received() const { return mReceived; }

private:
    using Stored = std::array<uint8_t, kKnobSize>;
    std::array<std::array<Stored, kRecords>, kTemplates> mRecords{};
    uint32_t mReceived = 0;
};

} // namespace sim
