#include "plugin/model/ValueList.h"

#include "plugin/model/Condition.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/NumberText.h"
#include "plugin/util/TextUtils.h"

namespace {

constexpr size_t kGrowStep = 128;

// Lower-cased, decimal commas as points, leading zeros and blanks removed,
// the first "+" dropped (a value around a centre is written with its sign;
// a text and an entry that both hold one, "Out1 L+R", still meet).
std::string normalise(const std::string& text)
{
    std::string s = toLower(text);
    const size_t plus = s.find('+');
    if (plus != std::string::npos)
        s.erase(plus, 1);
    for (char& c : s)
        if (c == ',')
            c = '.';
    const size_t first = s.find_first_not_of("0 ");
    return first == std::string::npos ? std::string() : s.substr(first);
}

} // namespace

CValueListInstance::CValueListInstance() : mTexts(kGrowStep), mIndexOfValue(kGrowStep, -1) {}

void CValueListInstance::setEntry(int index, const std::string& text, int value)
{
    if (index < 0) {
        debug("CValueListInstance::setEntry(): negative index %d ignored\n", index);
        return;
    }
    if (index > mHighestIndex) {
        while (static_cast<size_t>(index) >= mTexts.size()) {
            mTexts.resize(mTexts.size() + kGrowStep);
            mIndexOfValue.resize(mIndexOfValue.size() + kGrowStep, -1);
        }
        mHighestIndex = index;
    }
    mTexts[static_cast<size_t>(index)] = text;
    const int mapped = value < 0 ? index : value;
    if (static_cast<size_t>(mapped) >= mIndexOfValue.size()) {
        debug("CValueListInstance::setEntry(): value %d of entry %d lies beyond the value map\n", mapped, index);
        return;
    }
    mIndexOfValue[static_cast<size_t>(mapped)] = index;
}

std::string CValueListInstance::getText(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mTexts.size())
        return std::string();
    return mTexts[static_cast<size_t>(index)];
}

int CValueListInstance::getIndexOfValue(int value) const
{
    if (value < 0 || static_cast<size_t>(value) >= mIndexOfValue.size())
        return -1;
    return mIndexOfValue[static_cast<size_t>(value)];
}

int CValueListInstance::getCount() const
{
    return mHighestIndex + 1;
}

bool CValueListInstance::findText(const std::string& text, int& index) const
{
    for (int i = 0; i <= mHighestIndex; ++i) {
        if (mTexts[static_cast<size_t>(i)] == text) {
            index = i;
            return true;
        }
    }
    return false;
}

bool CValueListInstance::wholeNumberNamesEntry(const std::string& text, int& index) const
{
    // The whole text is a number: no letter after it, and more than zeros
    // (those normalise to nothing and match the first entry anyway).
    const size_t end = text.find_last_not_of(" \t\n\r\f\v");
    if (end == std::string::npos || text[end] < '0' || text[end] > '9' || normalise(text).empty())
        return false;
    const size_t start = text.find_first_not_of(" \t\n\r\f\v+-");
    if (text.find_first_not_of("0123456789", start) <= end)
        return false;
    return numberNamesEntry(text, index);
}

bool CValueListInstance::numberNamesEntry(const std::string& text, int& index) const
{
    // Only a text that begins with a number names an entry by number: any
    // other text would otherwise read as 0 and pick the first entry.
    size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == std::string::npos || i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    const int n = stringToInt(text.c_str());
    if (n < 0 || n > mHighestIndex)
        return false;
    index = n;
    return true;
}

bool CValueListInstance::parseText(const std::string& text, int& index) const
{
    if (text.empty())
        return false;
    return findText(text, index) || numberNamesEntry(text, index);
}

bool CValueListInstance::matchText(const std::string& text, int& index) const
{
    if (text.empty())
        return false;
    if (findText(text, index)) {
        debug("Found exact match '%s'", text.c_str());
        return true;
    }
    if (text[0] >= '0' && text[0] <= '9' && findText("+" + text, index)) {
        debug("Found +%s as a value around the centre", text.c_str());
        return true;
    }
    // A bare 0 or 1 from a host stands for a switch's off or on entry.
    static const std::vector<std::string> kZeroTexts {"<0>", "Off", "Disabled"};
    static const std::vector<std::string> kOneTexts {"On", "Enabled"};
    const std::vector<std::string>* aliases = text == "0" ? &kZeroTexts : text == "1" ? &kOneTexts : nullptr;
    if (aliases) {
        for (const std::string& alias : *aliases) {
            if (findText(alias, index)) {
                debug("Found %s", alias.c_str());
                return true;
            }
        }
    }
    // The whole text before a part of it: an entry that is the text in
    // any case, then a number naming an entry, then an entry holding the
    // text ("1" is entry 1, not the first entry with a 1 in it).
    const std::string wanted = normalise(text);
    auto holding = [&](bool whole) {
        for (int i = 0; i <= mHighestIndex; ++i) {
            const std::string entry = normalise(mTexts[static_cast<size_t>(i)]);
            if (whole ? entry == wanted : entry.find(wanted) != std::string::npos) {
                index = i;
                debug("Found %s by hardcore parsing", text.c_str());
                return true;
            }
        }
        return false;
    };
    if (holding(true))
        return true;
    if (wholeNumberNamesEntry(text, index)) {
        debug("Found integer representation %i", index);
        return true;
    }
    if (holding(false))
        return true;
    if (numberNamesEntry(text, index)) {
        debug("Found integer representation %i", index);
        return true;
    }
    return false;
}

CValueListEntry::CValueListEntry(const std::string& text, int index, int value, CCondition* owner)
    : mOwner(owner), mText(text), mValue(value), mIndex(index)
{
    if (mOwner)
        mOwner->addListener(this);
}

CValueListEntry::~CValueListEntry()
{
    if (mOwner)
        mOwner->removeListener(this);
}

void CValueListEntry::CatchSignal(CCondition*, int part, bool result)
{
    if (result)
        CastSignal(this, part);
}

CValueList::CValueList()
{
    for (auto& instance : mInstances)
        instance = std::make_unique<CValueListInstance>();
}

CValueList::~CValueList()
{
    // Instances first, then the entries (each leaves its owner's listeners).
    for (auto& instance : mInstances)
        instance.reset();
    mEntries.clear();
}

CValueListInstance* CValueList::getInstance(int part) const
{
    return part >= 0 && part < kParts ? mInstances[static_cast<size_t>(part)].get() : nullptr;
}

void CValueList::addEntry(int index, const std::string& text, int value, CCondition* owner)
{
    if (index < 0) {
        debug("CValueList::addEntry(): negative index %d ignored in list %s\n", index, mName.c_str());
        return;
    }
    if (index > mHighestIndex)
        mHighestIndex = index;
    auto entry = std::make_unique<CValueListEntry>(text, index, value, owner);
    for (auto& instance : mInstances)
        instance->setEntry(index, text, value);
    entry->addListener(this);
    mEntries.push_back(std::move(entry));
}

void CValueList::CatchSignal(CValueListEntry* entry, int part)
{
    CValueListInstance* instance = getInstance(part);
    if (!entry || !instance)
        return;
    instance->setEntry(entry->getIndex(), entry->getText(), -1);
    CastSignal(this, part, entry->getIndex());
}
