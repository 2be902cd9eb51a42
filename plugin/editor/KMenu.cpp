/*
 * Builds drop-down menus from a parameter's value list, nested where the texts hold a separator,
 * and draws the chosen text. Submenus hang from a root through mParentMenu, and the root holds the
 * parameter binding and the selected path. invalidateMenu only marks the entries as out of date; a
 * later draw, press or key calls rebuild, and syncValue then sets the current entry of a plain
 * value list. KHierarchicMenu follows repository lists. KPatchSaveMenu adds an entry that creates
 * a library, where the file selector's answer comes back through notify.
 */
#include "plugin/editor/KMenu.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KModelEdit.h"
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/editor/KSkinText.h"
#include "plugin/model/NotificationCaster.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CNewFileSelector.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// List numbers handed to subscribeToList; KHierarchicMenu::setParameter pairs each with its kind
// of repository parameter.
constexpr int kBankList = 3;
constexpr int kPatchList = 2;
// rebuild and handleSelection both use these titles: the first finds the submenu and adds the
// entry, the second recognises the choice by its path. A title changed in only one place would
// break that match.
const char* const kCreateEmptyLibrary = "Create Empty Library";
const char* const kPersonalLibraries = "Personal Libraries";
const char* const kPublicLibraries = "Public Libraries";

// Copies the text into the buffer, cut to fit: texts come from folder and
// file names on the disk and may be longer than any buffer.
void CopyCut(char* buffer, size_t size, const std::string& text)
{
    // A buffer of size 0 has no room even for the terminator, and size - 1 below would wrap
    // around.
    if (size == 0)
        return;
    // One byte is kept for the terminator: a text of 10 bytes in a buffer of 8 leaves 7 bytes and
    // the zero.
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// The caller owns the copy and must free it with delete[]. The text must not be null.
char* Duplicate(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

// ---------------------------------------------------------------------- KMenu

KMenu* KMenu::create(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style)
{
    // The value-list style is forced on here, and with both flags off the check marks go away.
    // That is the kind of menu whose value syncValue sets from the parameter.
    auto* menu = new KMenu(size, listener, tag, background, style | kValueListStyle);
    menu->setHierarchic(false);
    menu->setCheckable(false);
    return menu;
}

KMenu::KMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style)
    : COptionMenu(size, listener, tag, background, nullptr, style), mSeparator(Duplicate("/"))
{
}

KMenu::KMenu(const KMenu& source)
    : COptionMenu(source.getViewSize(), source.getListener(), source.getTag(), source.getBackground(), nullptr,
                  source.getStyle()),
      KControlEx(source), mSeparator(Duplicate(source.mSeparator)), mCheckable(source.mCheckable),
      mHierarchic(source.mHierarchic), mNeedsRebuild(source.mNeedsRebuild), mParentMenu(source.mParentMenu)
{
    copyControlState(source);
    setFont(source.getFont());
    setFontColor(source.getFontColor());
    setBackColor(source.getBackColor());
    setFrameColor(source.getFrameColor());
    setHoriAlign(source.getHoriAlign());
    // Submenus are copied too, each hanging in this copy: a shared submenu
    // would keep the source as its parent, so a choice in the copy would act
    // on the source (and on a deleted menu once the source is gone).
    for (long i = 0; i < source.getNbEntries(); ++i) {
        CMenuItem* item = source.getItem(i);
        COptionMenu* submenu = item->getSubmenu();
        if (auto* menu = dynamic_cast<KMenu*>(submenu)) {
            auto* copy = static_cast<KMenu*>(menu->newCopy());
            // Replaces the parent link that the copy constructor took over from the source's
            // submenu.
            copy->setParentMenu(this);
            submenu = copy;
        } else if (submenu) {
            // A submenu of another class is shared between both menus, so the new item needs a
            // reference of its own.
            submenu->remember();
        }
        // The ready-made item goes straight to the kit's addEntry: its title was already parsed
        // when the source was built, and its flags carry the check and grey state.
        debugIfFailed(COptionMenu::addEntry(new CMenuItem(item->getTitle().c_str(), submenu, item->getFlags())), "addEntry");
    }
    std::memcpy(mDisplayText, source.mDisplayText, kTextSize);
    std::memcpy(mSelectedPath, source.mSelectedPath, kTextSize);
}

KMenu::~KMenu()
{
    delete[] mSeparator;
}

bool KMenu::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KMenu") == 0) || COptionMenu::isTypeOf(type);
}

void KMenu::setCheckable(bool checkable)
{
    mCheckable = checkable;
    applyCheckMarkRule();
}

// Check marks need the value-list style and a menu that is checkable or hierarchic; the other
// style bits stay as they are. It must run again whenever one of these inputs changes, because
// syncValue and selectEntryIn read the resulting style.
void KMenu::applyCheckMarkRule()
{
    const long style = getStyle();
    const bool marks = (style & kValueListStyle) && (mCheckable || mHierarchic);
    setStyle(marks ? (style | kCheckMarkStyle) : (style & ~kCheckMarkStyle));
}

// The entries are not rebuilt here, so several invalidations in a row cost a single rebuild at the
// next draw, press or key.
void KMenu::invalidateMenu()
{
    mNeedsRebuild = true;
    setDirty(true);
}

// Follows the parent links up to the menu that has none. The links must not form a loop, or this
// would not end.
KMenu* KMenu::getRootMenu()
{
    KMenu* menu = this;
    while (menu->mParentMenu)
        menu = menu->mParentMenu;
    return menu;
}

const KMenu* KMenu::getRootMenu() const
{
    return const_cast<KMenu*>(this)->getRootMenu();
}

// Submenus have no binding of their own and use the root's. The comparison with this ends the
// recursion at the root.
CParameter* KMenu::getParameter() const
{
    const KMenu* root = getRootMenu();
    return root == this ? KControlEx::getParameter() : root->getParameter();
}

int KMenu::getPart() const
{
    const KMenu* root = getRootMenu();
    return root == this ? KControlEx::getPart() : root->getPart();
}

int KMenu::resolvedPart() const
{
    // A part of -1 means that the menu follows the part shown in the panel. Without editor
    // services part 0 is used.
    const int part = getPart();
    if (part != -1)
        return part;
    KEditorServices* services = EditorServicesOf(getRootMenu());
    return services ? static_cast<int>(services->getPanelPart()) : 0;
}

void KMenu::setDisplayText(const char* text)
{
    // Null keeps the old text but still asks for a redraw.
    if (text)
        CopyCut(mDisplayText, kTextSize, text);
    setDirty(true);
}

void KMenu::setSeparator(const char* separator)
{
    // Null is ignored, while an empty separator is stored and turns path splitting off in addEntry
    // and selectEntryIn.
    if (!separator)
        return;
    delete[] mSeparator;
    mSeparator = Duplicate(separator);
}

// Looks at the direct entries only, not at deeper levels. The result is null for a null name, when
// no submenu has this title, or when the one that has it is not a KMenu.
KMenu* KMenu::findSubmenu(const char* name) const
{
    for (long i = 0; name && i < getNbEntries(); ++i) {
        CMenuItem* item = getItem(i);
        if (item->getSubmenu() && item->getTitle() == name)
            return dynamic_cast<KMenu*>(item->getSubmenu());
    }
    return nullptr;
}

// Splits a path at its first separator and hands the rest down. "Factory/Bass/Deep" finds or
// creates the submenu "Factory", which gets "Bass/Deep"; its submenu "Bass" then gets the leaf
// "Deep". A text that is not split may begin with a dash code, read below; the index and flags
// apply to the leaf.
bool KMenu::addEntry(const char* text, long index, int flags)
{
    if (!text)
        return false;
    if (mHierarchic && mSeparator[0] != '\0') {
        // An existing submenu is used again, so "Factory/A" and "Factory/B" end up side by side in
        // one "Factory".
        if (const char* separator = std::strstr(text, mSeparator)) {
            const std::string name(text, static_cast<size_t>(separator - text));
            KMenu* submenu = findSubmenu(name.c_str());
            if (!submenu) {
                submenu = new KMenu(getViewSize(), getListener(), getTag(), nullptr, getStyle());
                // The new submenu must be hierarchic with the same separator, or it would add the
                // rest of the path as one flat title.
                submenu->setHierarchic(true);
                submenu->setSeparator(mSeparator);
                submenu->setParentMenu(this);
                // The entry takes over the creator's reference.
                if (!addEntry(submenu, name.c_str()))
                    return false;
            }
            return submenu->addEntry(separator + std::strlen(mSeparator), index, flags);
        }
    }
    // A negative index appends the entry at the end.
    const long at = index < 0 ? getNbEntries() : index;
    if (text[0] != '-')
        return COptionMenu::addEntry(text, at, flags);
    // The two-character code is cut from the title: "-CSaw" adds "Saw" with a check mark and makes
    // the menu checkable, and "-GSaw" adds it greyed out.
    if (text[1] == 'C') {
        setCheckable(true);
        return COptionMenu::addEntry(text + 2, at, flags | CMenuItem::kChecked);
    }
    if (text[1] == 'G')
        return COptionMenu::addEntry(text + 2, at, flags | CMenuItem::kDisabled);
    if (text[1] == '\0')
        return addSeparator(at);
    // Other texts with a leading dash keep it in the title and are flagged as separators, so a
    // search by text passes over them.
    return COptionMenu::addEntry(text, at, flags | CMenuItem::kSeparator);
}

bool KMenu::addEntry(COptionMenu* submenu, const char* title)
{
    if (!COptionMenu::addEntry(submenu, title))
        return false;
    // Links the submenu only once the entry is in place. Its title is also kept as its display
    // text, because buildSelectedPath puts the path together from those texts.
    if (auto* menu = dynamic_cast<KMenu*>(submenu)) {
        menu->setParentMenu(this);
        menu->setDisplayText(title);
    }
    return true;
}

// Adds one entry per value from minimum to maximum, both included: a range of 1 to 4 gives four
// entries, with value 1 at position 0. Without a parameter the old entries stay, while a parameter
// with no instance for this part leaves the menu empty.
void KMenu::buildFromValueList(int part)
{
    CParameter* parameter = getParameter();
    if (!parameter)
        return;
    CParameterInstance* instance = parameter->getInstance(part);
    removeAllEntry();
    if (!instance)
        return;
    const int minimum = instance->getMinimum();
    const int maximum = instance->getMaximum();
    if (maximum > 127)
        debug("Beginning menu build");
    for (int value = minimum; value <= maximum; ++value) {
        const std::string text = instance->getDisplayTextForValue(value);
        // An empty text marks the end of the value list. The build stops here and keeps the
        // entries added so far.
        if (text.empty()) {
            debug("Parameter %s has a bigger max value (%d) than its valuelist is (%d)\n", parameter->getPath().c_str(),
                  parameter->getMaximum(part), value);
            return;
        }
        debugIfFailed(addEntry(text.c_str()), "addEntry");
    }
}

void KMenu::rebuild()
{
    const int part = resolvedPart();
    buildFromValueList(part);
    // The new entries know nothing of the current value, so the parameter's views are updated for
    // the same part after the build.
    if (KEditorServices* services = EditorServicesOf(this))
        services->updateParameterViews(getParameter(), part);
    // Cleared last, so an invalidateMenu on this menu during the update above does not lead to
    // another rebuild.
    mNeedsRebuild = false;
}

// Starts from the last chosen item and puts the title of each submenu in front while climbing.
// "Deep" chosen in "Bass" inside "Factory" gives "Factory/Bass/Deep". The loop stops before the
// root, whose display text is the shown value and not a step of the path. With no choice the path
// becomes empty.
void KMenu::buildSelectedPath()
{
    KMenu* root = getRootMenu();
    long index = -1;
    COptionMenu* holder = root->getLastItemMenu(index);
    CMenuItem* item = holder ? holder->getItem(index) : nullptr;
    if (!item) {
        root->mSelectedPath[0] = '\0';
        return;
    }
    std::string path = item->getTitle();
    for (auto* menu = dynamic_cast<KMenu*>(holder); menu && menu->mParentMenu; menu = menu->mParentMenu)
        path = std::string(menu->mDisplayText) + root->mSeparator + path;
    CopyCut(root->mSelectedPath, kTextSize, path);
}

void KMenu::getSelectedPath(char* buffer, size_t size)
{
    // The path is worked out afresh on each call, so the caller gets the latest choice, cut to fit
    // its buffer.
    buildSelectedPath();
    CopyCut(buffer, size, getRootMenu()->mSelectedPath);
}

// Searches this menu for the text and goes down into a submenu when the path leads there. The
// result is the menu that holds the entry, or null. With select set the entry also becomes current
// and, depending on the style, checked.
KMenu* KMenu::selectEntryIn(const char* text, bool countSeparators, bool select, long& index, long& flatIndex,
                            long style)
{
    // In a menu that is not checkable the new mark replaces the old ones, so all marks go before
    // the search, even if nothing is found afterwards.
    if (select && !mCheckable)
        getRootMenu()->uncheckAllIn();
    // local leaves separators out when they are not counted, while i is the real position. For
    // "A", a separator and "B", finding "B" gives local 2 with separators counted and 1 without; i
    // is 2 both times, which is what checkEntryIn needs.
    long local = 0;
    for (long i = 0; i < getNbEntries(); ++i) {
        CMenuItem* item = getItem(i);
        const std::string& title = item->getTitle();
        if (item->getSubmenu()) {
            // The text goes down into a submenu only when its title is the
            // whole first step of the path, the separator right after it: a
            // title that merely begins the text ("Bass" for "Bass 2/Deep",
            // "Factory" for the leaf "Factory Init") names another entry, so
            // the search goes on past it.
            const size_t separatorLength = std::strlen(mSeparator);
            const bool titled = std::strncmp(text, title.c_str(), title.size()) == 0;
            const char* rest = titled ? text + title.size() : text;
            if (titled && separatorLength > 0 && std::strncmp(rest, mSeparator, separatorLength) == 0 &&
                rest[separatorLength] != '\0')
                if (auto* submenu = dynamic_cast<KMenu*>(item->getSubmenu()))
                    if (KMenu* hit = submenu->selectEntryIn(rest + separatorLength, countSeparators, select, index,
                                                            flatIndex, style))
                        return hit;
        } else if (item->isSeparator()) {
            if (!countSeparators)
                continue;
        } else if (title == text) {
            if (select) {
                setCurrent(local, countSeparators);
                if (style & (kCheckMarkStyle | kValueListStyle))
                    checkEntryIn(i, true);
            }
            index = local;
            return this;
        }
        ++local;
        ++flatIndex;
    }
    return nullptr;
}

bool KMenu::selectEntryByText(const char* text)
{
    if (!text)
        return false;
    KMenu* root = getRootMenu();
    long index = 0;
    long flatIndex = 0;
    if (!root->selectEntryIn(text, true, true, index, flatIndex, root->getStyle()))
        return false;
    // The root shows the whole path that was asked for, not just the leaf's title. When nothing
    // matches, the shown text stays.
    root->setDisplayText(text);
    return true;
}

// The same search without selecting, so marks and the current entry stay untouched. When nothing
// is found, index keeps the caller's value.
KMenu* KMenu::findEntryByText(const char* text, bool countSeparators, long& index, long& flatIndex)
{
    flatIndex = 0;
    KMenu* root = getRootMenu();
    return text ? root->selectEntryIn(text, countSeparators, false, index, flatIndex, root->getStyle()) : nullptr;
}

// Counts the leaves depth first, with one counter shared by all levels; a submenu's own entry has
// no number. For "A", a submenu holding "B" and "C", then "D", the numbers are 0, 1, 2 and 3.
// Looking for 3 returns the outer menu with index 2, the position of "D" there.
KMenu* KMenu::locateEntryIn(long flatIndex, bool countSeparators, long& counter, long& index)
{
    for (long i = 0; i < getNbEntries(); ++i) {
        CMenuItem* item = getItem(i);
        if (item->getSubmenu()) {
            if (auto* submenu = dynamic_cast<KMenu*>(item->getSubmenu()))
                if (KMenu* hit = submenu->locateEntryIn(flatIndex, countSeparators, counter, index))
                    return hit;
            continue;
        }
        if (item->isSeparator() && !countSeparators)
            continue;
        if (counter == flatIndex) {
            index = i;
            return this;
        }
        ++counter;
    }
    return nullptr;
}

// Searches from the root whichever menu is asked. A negative number or one past the last leaf
// gives null and leaves index unset.
KMenu* KMenu::locateEntryByIndex(long flatIndex, bool countSeparators, long& index)
{
    long counter = 0;
    return getRootMenu()->locateEntryIn(flatIndex, countSeparators, counter, index);
}

void KMenu::uncheckAllIn()
{
    for (long i = 0; i < getNbEntries(); ++i) {
        checkEntryIn(i, false);
        if (auto* submenu = dynamic_cast<KMenu*>(getSubMenu(i)))
            submenu->uncheckAllIn();
    }
}

void KMenu::uncheckAllEntries()
{
    getRootMenu()->uncheckAllIn();
}

// Takes a position in this menu alone and changes no other mark. It calls the kit's version
// because the checkEntry of this class takes a flat index and clears the whole tree first.
void KMenu::checkEntryIn(long index, bool state)
{
    debugIfFailed(COptionMenu::checkEntry(index, state), "checkEntry");
}

bool KMenu::checkEntry(long index, bool)
{
    // The marks are cleared before the lookup, so an index that is not found leaves the tree
    // without any mark.
    uncheckAllEntries();
    long position = -1;
    KMenu* holder = locateEntryByIndex(index, true, position);
    if (!holder)
        return false;
    holder->checkEntryIn(position, true);
    return true;
}

bool KMenu::checkEntryAlone(long index)
{
    return checkEntry(index, true);
}

// Entries start at the parameter's minimum, so the position is the list index minus that minimum:
// list index 3 with minimum 1 gives 2, the third entry. Menus with check marks are left out; their
// entries may sit in submenus, where one position does not name an entry.
void KMenu::syncValue()
{
    CParameter* parameter = getParameter();
    CParameterInstance* instance = parameter ? parameter->getInstance(resolvedPart()) : nullptr;
    if (instance && (getStyle() & kValueListStyle) && !(getStyle() & kCheckMarkStyle))
        setValue(static_cast<float>(instance->getListIndex() - instance->getMinimum()));
}

CMouseEventResult KMenu::onMouseDown(CPoint& where, const long& buttons)
{
    if (!getMouseEnabled() || !KControlEx::isVisible())
        return kMouseEventNotHandled;
    // The entries must be current before the value is set, and both before the kit opens the menu,
    // or it would show an old list or mark the wrong entry.
    if (mNeedsRebuild)
        rebuild();
    syncValue();
    beginPress();
    const CMouseEventResult result = COptionMenu::onMouseDown(where, buttons);
    // The press ends as soon as the kit's call returns, without waiting for a mouse-up.
    endPress();
    return result;
}

int32_t KMenu::onKeyDown(CKeyCode& key)
{
    // A key can reach the menu before any draw or press has rebuilt it, so it needs the same
    // preparation as onMouseDown.
    if (mNeedsRebuild)
        rebuild();
    syncValue();
    return COptionMenu::onKeyDown(key);
}

void KMenu::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible()) {
        setDirty(false);
        return;
    }
    // A menu that shows no text puts the rebuild off until it is pressed or gets a key.
    if (!(getStyle() & kStyleNoText) && mNeedsRebuild)
        rebuild();
    updateBackground();
    drawBackground(context);
    drawDisplayText(context);
    continueFade();
    setDirty(false);
}

void KMenu::drawBackground(CDrawContext* context)
{
    // The font is looked up only to learn which path draws the text; the alpha is not used here.
    float alpha = 1.f;
    if (!ControlTextFont(*this, getMouseEnabled(), alpha))
        return; // the kit's text drawing draws the background
    if (getStyle() & kStyleNoDraw)
        return;
    // A background bitmap wins over the plain fill, and a transparent menu without a bitmap draws
    // neither fill nor frame.
    if (mBackground) {
        DrawBitmapAt(*mBackground, context, mSize, CPoint(), getBackgroundAlpha());
    } else if (!getTransparency()) {
        context->setFillColor(mBackColor);
        context->drawRect(mSize, kDrawFilled);
        if (!(getStyle() & kStyleNoFrame)) {
            context->setFrameColor(mFrameColor);
            context->drawRect(mSize, kDrawStroked);
        }
    }
}

void KMenu::drawDisplayText(CDrawContext* context)
{
    float alpha = 1.f;
    KBitmapFont* font = ControlTextFont(*this, getMouseEnabled(), alpha);
    // Without a skin font the kit draws the text and, with it, the background that drawBackground
    // left out.
    if (!font) {
        CParamDisplay::drawText(context, mDisplayText);
        return;
    }
    if (getStyle() & (kStyleNoDraw | kStyleNoText))
        return;
    DrawSkinText(*font, context, mBackground, mSize, mDisplayText, SkinTextAlign(mAlign),
                 static_cast<int32_t>(getStyle()), alpha);
}

// ------------------------------------------------------------ KHierarchicMenu

KHierarchicMenu* KHierarchicMenu::create(const CRect& size, CControlListener* listener, long tag,
                                         CBitmap* background, long style)
{
    return new KHierarchicMenu(size, listener, tag, background, style);
}

// Unlike KMenu::create, this does not force the value-list style, so check marks appear only if
// the caller's style contains it.
KHierarchicMenu::KHierarchicMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                                 long style)
    : KMenu(size, listener, tag, background, style)
{
    setHierarchic(true);
    setCheckable(false);
    setSeparator("/");
    applyCheckMarkRule();
    setDirty(true);
}

// The source's list subscription is not taken over; the copy follows a list once it is given a
// parameter of its own.
KHierarchicMenu::KHierarchicMenu(const KHierarchicMenu& source) : KMenu(source), CRepositoryListNotificationListener()
{
}

KHierarchicMenu::~KHierarchicMenu()
{
    // The repository must not keep a listener that is being destroyed.
    unsubscribe();
}

bool KHierarchicMenu::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KHierarchicMenu") == 0) || KMenu::isTypeOf(type);
}

// Drops the old subscription first, so the menu follows at most one list. A parameter that is not
// a repository leaves it without a subscription.
void KHierarchicMenu::subscribe(CParameter* parameter, int list)
{
    unsubscribe();
    auto* repository = dynamic_cast<KRepositoryParameter*>(parameter);
    if (!repository)
        return;
    mSubscribed = parameter;
    // The list number is kept because unsubscribing needs the same one.
    mList = list;
    repository->subscribeToList(list, this);
}

// May be called repeatedly: the cast of a null mSubscribed gives null and nothing is done. The
// subscribed parameter must still exist at this point.
void KHierarchicMenu::unsubscribe()
{
    if (auto* repository = dynamic_cast<KRepositoryParameter*>(mSubscribed))
        repository->unsubscribeFromList(mList, this);
    mSubscribed = nullptr;
    mList = -1;
}

void KHierarchicMenu::setParameter(CParameter* parameter)
{
    KMenu::setParameter(parameter);
    // Done before the new parameter is looked at, so binding null or an ordinary parameter also
    // ends the old subscription.
    unsubscribe();
    auto* repository = dynamic_cast<KRepositoryParameter*>(parameter);
    if (!repository)
        return;
    if (repository->getRepositoryParameterKind() == KRepositoryParameter::kCurrentBank)
        subscribe(parameter, kBankList);
    else if (repository->getRepositoryParameterKind() == KRepositoryParameter::kCurrentPatch)
        subscribe(parameter, kPatchList);
}

void KHierarchicMenu::unbind()
{
    // Ends the subscription along with the binding, so no list change reaches a menu that has no
    // parameter.
    unsubscribe();
    KMenu::unbind();
}

// ------------------------------------------------------------- KPatchSaveMenu

KPatchSaveMenu::KPatchSaveMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                               long style)
    : KHierarchicMenu(size, listener, tag, background, style)
{
}

bool KPatchSaveMenu::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KPatchSaveMenu") == 0) || KHierarchicMenu::isTypeOf(type);
}

void KPatchSaveMenu::setParameter(CParameter* parameter)
{
    auto* action = dynamic_cast<KPatchSaveActionParameter*>(parameter);
    // A parameter of another kind, null included, leaves the present binding and subscription as
    // they are; unbind() is what clears them.
    if (!action) {
        if (parameter)
            debug("A patch-save menu takes the patch-save action only; the binding is ignored\n");
        return;
    }
    // Goes past KHierarchicMenu::setParameter, which would choose the list by the repository kind;
    // this menu follows the library list.
    KMenu::setParameter(parameter);
    subscribe(parameter, kLibraryList);
}

// Adds a separator and the create entry to the personal libraries or, when that submenu is absent,
// to the public ones. With neither present there is no create entry. The base build must run
// first, since it removes all entries.
void KPatchSaveMenu::rebuild()
{
    KMenu::rebuild();
    KMenu* libraries = findSubmenu(kPersonalLibraries);
    if (!libraries)
        libraries = findSubmenu(kPublicLibraries);
    if (!libraries)
        return;
    debugIfFailed(libraries->addEntry("-"), "addEntry");
    debugIfFailed(libraries->addEntry(kCreateEmptyLibrary), "addEntry");
}

// Handles a choice by its path. The create entry opens a save panel whose answer arrives in
// notify; another path goes to the parameter as its new value.
void KPatchSaveMenu::handleSelection(int part)
{
    char path[kTextSize];
    getSelectedPath(path, sizeof path);
    const std::string chosen = path;
    // The paths are compared with "/", which matches the separator set by the KHierarchicMenu
    // constructor.
    if (chosen == std::string(kPersonalLibraries) + "/" + kCreateEmptyLibrary ||
        chosen == std::string(kPublicLibraries) + "/" + kCreateEmptyLibrary) {
        CNewFileSelector* selector = CNewFileSelector::create(getFrame(), CNewFileSelector::kSelectSaveFile);
        const CFileExtension extension("Talvo ZN Patch Libraries", "mid");
        selector->addFileExtension(extension);
        selector->setDefaultExtension(extension);
        selector->setTitle("Save empty library as...");
        const std::string folder = expandSpecialFolders("{mydocuments}") + "/Morvex Music/Talvo ZN/Patches/";
        selector->setInitialDirectory(folder.c_str());
        selector->setDefaultSaveName("New Library.mid");
        debugIfFailed(selector->run(this), "run");
        // Gives up the reference from create; the selector is not used here after run.
        selector->forget();
        return;
    }
    if (CParameter* parameter = getParameter())
        parameter->automateValueFromString(part, chosen);
}

CMessageResult KPatchSaveMenu::notify(CBaseObject* sender, const char* message)
{
    // The sender's type is checked before the static_cast below; other messages go to the base
    // class.
    if (!message || std::strcmp(message, CNewFileSelector::kSelectEndMessage) != 0 || !sender ||
        !sender->isTypeOf("CNewFileSelector"))
        return KHierarchicMenu::notify(sender, message);
    auto* selector = static_cast<CNewFileSelector*>(sender);
    CParameter* parameter = getParameter();
    // The binding is looked up again here, because it may have changed or gone while the panel was
    // open.
    auto* action = dynamic_cast<KPatchSaveActionParameter*>(parameter);
    if (!action) {
        debug("The save panel ended after its menu left the editor: nothing is created\n");
        return kMessageNotified;
    }
    // Lives until the function returns, so it spans both the creation of the library and the
    // signal.
    KModelEdit edit(this);
    // A cancelled panel has no selected file and changes nothing; the signal is sent only after
    // the library was really created.
    if (selector->getNumSelectedFiles() == 1 && action->createEmptyLibrary(selector->getSelectedFile(0)))
        parameter->CastSignal(parameter, 0);
    return kMessageNotified;
}
