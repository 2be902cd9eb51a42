#pragma once
// The value list of the context menu: rebuilt for every target, one set of
// entries shared by all parts. A chosen entry comes back as the text the
// editor's menu shows, which lacks the check mark's "-C": such a text still
// names its entry.
#include "plugin/model/ValueList.h"

#include <string>
#include <vector>

class CContextMenuEntries : public CValueListInstance {
public:
    void clear() { mTexts.clear(); }
    void setEntry(int index, const std::string& text, int value) override;
    std::string getText(int index) const override;
    int getIndexOfValue(int value) const override { return value; }
    [[nodiscard]] bool parseText(const std::string& text, int& index) const override;
    [[nodiscard]] bool findText(const std::string& text, int& index) const override;
    bool matchText(const std::string& text, int& index) const override { return parseText(text, index); }
    int getCount() const override { return static_cast<int>(mTexts.size()); }

private:
    std::vector<std::string> mTexts;
};

class CContextMenuList : public CValueList {
public:
    CContextMenuList() { setName("Context Menu List"); }
    CValueListInstance* getInstance(int part) const override;
    int getCount() const override { return mEntries.getCount(); }
    void clear() { mEntries.clear(); }
    void append(const std::string& text) { mEntries.setEntry(mEntries.getCount(), text, -1); }

private:
    mutable CContextMenuEntries mEntries;
};
