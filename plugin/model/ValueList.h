#pragma once
// Value lists: the names of a parameter's values and the entries of menus
// built at run time. The list keeps one instance per part so that the texts
// of one part can differ from another's; each instance maps values to entry
// indices and indices to texts.
#include "plugin/model/NotificationCaster.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CValueListInstance : public CNotificationCaster {
public:
    CValueListInstance();

    // Sets the text of entry `index` and maps `value` (the index itself when
    // negative) onto it. The tables grow in steps of 128 slots.
    virtual void setEntry(int index, const std::string& text, int value);
    // A copy of the entry's text; empty outside the texts.
    virtual std::string getText(int index) const;
    // The entry index of the value, -1 when no entry has it.
    virtual int getIndexOfValue(int value) const;
    // An exact text, else a number naming an entry.
    [[nodiscard]] virtual bool parseText(const std::string& text, int& index) const;
    // The first entry whose text equals `text` exactly.
    [[nodiscard]] virtual bool findText(const std::string& text, int& index) const;
    // The tolerant match for a text a host sends, or a user types, for a
    // parameter: an exact text, a signed value around a centre, a switch's
    // 0 or 1, the whole text in any case, a number naming an entry, then an
    // entry holding the text, then a leading number.
    virtual bool matchText(const std::string& text, int& index) const;
    virtual int getCount() const;

private:
    // A text that begins with a number 0..highest index names that entry.
    [[nodiscard]] bool numberNamesEntry(const std::string& text, int& index) const;
    // The same for a text that is nothing but the number.
    bool wholeNumberNamesEntry(const std::string& text, int& index) const;

    std::vector<std::string> mTexts;
    std::vector<int> mIndexOfValue;
    int mHighestIndex = -1;
};

class CValueListEntry : public CNotificationCaster {
public:
    // With an owner condition, the entry listens to it and is shown again
    // for a part whenever the condition becomes true there.
    CValueListEntry(const std::string& text, int index, int value, CCondition* owner);
    ~CValueListEntry() override;

    using CNotificationCaster::CatchSignal;
    void CatchSignal(CCondition* sender, int part, bool result) override;

    const std::string& getText() const { return mText; }
    int getIndex() const { return mIndex; }
    int getValue() const { return mValue; }

private:
    CCondition* mOwner;
    std::string mText;
    int mValue;
    int mIndex;
};

class CValueList : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    CValueList();
    ~CValueList() override;

    using CNotificationCaster::CatchSignal;
    void CatchSignal(CValueListEntry* sender, int part) override;

    virtual std::string getName() const { return mName; }
    virtual int getCount() const { return mHighestIndex + 1; }

    void setName(const std::string& name) { mName = name; }
    // The instance of a part 0..15, null for any other part. A list whose
    // parts share one instance answers that one.
    virtual CValueListInstance* getInstance(int part) const;
    // Adds an entry to every part's instance.
    void addEntry(int index, const std::string& text, int value, CCondition* owner);
    // Kept for the callers that refill a list: changes nothing.
    void clear() {}

private:
    std::array<std::unique_ptr<CValueListInstance>, kParts> mInstances;
    std::vector<std::unique_ptr<CValueListEntry>> mEntries;
    std::string mName;
    int mHighestIndex = -1;
};
