/*
 * Keeps the menu's texts by index and turns a text back into its index, matching the stored form
 * before the shown one.
 */
#include "plugin/remote/ContextMenuList.h"

namespace {
// The text as the menu shows it: without "-C" at its start or after the
// submenu's tab.
std::string Shown(const std::string& text)
{
    const size_t tab = text.find('\t');
    const size_t at = tab == std::string::npos ? 0 : tab + 1;
    // A tab at the very end puts `at` at the length, which compare still accepts; "Bank\t-CInit"
    // becomes "Bank\tInit".
    if (text.compare(at, 2, "-C") == 0)
        return text.substr(0, at) + text.substr(at + 2);
    return text;
}
} // namespace

void CContextMenuEntries::setEntry(int index, const std::string& text, int)
{
    if (index < 0)
        return;
    // Writing index 5 into two entries leaves 2 to 4 as empty texts.
    if (static_cast<size_t>(index) >= mTexts.size())
        mTexts.resize(static_cast<size_t>(index) + 1);
    mTexts[static_cast<size_t>(index)] = text;
}

std::string CContextMenuEntries::getText(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < mTexts.size() ? mTexts[static_cast<size_t>(index)]
                                                                     : std::string();
}

bool CContextMenuEntries::findText(const std::string& text, int& index) const
{
    for (size_t i = 0; i < mTexts.size(); ++i) {
        if (mTexts[i] == text) {
            index = static_cast<int>(i);
            return true;
        }
    }
    // Only after no stored text matched exactly, so a literal match further down wins over an
    // earlier checked entry.
    for (size_t i = 0; i < mTexts.size(); ++i) {
        if (Shown(mTexts[i]) == text) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool CContextMenuEntries::parseText(const std::string& text, int& index) const
{
    // An empty text would otherwise match a gap left by setEntry.
    return !text.empty() && findText(text, index);
}

CValueListInstance* CContextMenuList::getInstance(int part) const
{
    return part >= 0 && part < kParts ? &mEntries : nullptr;
}
