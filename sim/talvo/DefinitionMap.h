#pragma once
// Which patch-record bits a parameter message of the host sets, read from
// the same definition documents the plug-in ships: the parameter pages
// (SysEx types 0x6E-0x72), controllers and poly pressure, each joined by
// parameter path with the single-dump template that says where the
// parameter sits in the patch.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace sim {

struct PatchField {
    size_t recordByte; // 0-511
    uint8_t mask;      // applied to the value before the shift
    uint8_t shift;
};

class DefinitionMap {
public:
    // Sources: the parameter pages 0-4, then controllers and poly pressure.
    static constexpr int kPages = 5;
    static constexpr int kControllers = 5;
    static constexpr int kPolyPressure = 6;

    // Adds the document's parameters; false (nothing added) when it does not
    // parse or has no single-dump template.
    [[nodiscard]] bool Read(std::string_view document);
    std::optional<PatchField> Find(int source, int number) const;
    void Add(int source, int number, PatchField field) { mFields[{source, number}] = field; }
    size_t Size() const { return mFields.size(); }
    const std::map<std::pair<int, int>, PatchField>& Fields() const { return mFields; }

private:
    std::map<std::pair<int, int>, PatchField> mFields;
};

} // namespace sim
