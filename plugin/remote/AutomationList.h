#pragma once
// The automation list of a model: which parameter of which part sits in
// which host-automation slot, read from the model's XML resource into the
// automation table.
#include <cstddef>
#include <string>

class CParameterLookup;
class CVSTAutomation;

struct AutomationListOptions {
    int partCount = 16;
    // Entries take slots 0, 1, 2 ... in file order instead of their "Index".
    bool consecutiveSlots = false;
};

class CAutomationList {
public:
    // Reads the document and assigns its entries; the number of entries
    // assigned. "Part" counts from 1 (0 also names the first part, absent
    // means the first part); without "Index" the entry takes the first free
    // slot. Entries naming no parameter or a part the model lacks are
    // skipped; a parameter that is not automatable is logged and skipped.
    static int read(const unsigned char* bytes, size_t length, const std::string& fileName, CParameterLookup& lookup,
                    CVSTAutomation& table, const AutomationListOptions& options);
};
