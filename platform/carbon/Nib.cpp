/*
 * Turns an XML interface description into windows, controls and menus. CreateNibReference parses
 * the whole file once into a libxml2 tree held by the reference, and the window and menu bar calls
 * search that tree by element and name each time they run. DisposeNibReference frees the tree, so
 * it must come after the last lookup. Unusable numbers, codes and class names fall back to
 * defaults, and unknown elements are skipped instead of failing the call.
 */
#include "platform/carbon/Nib.h"
#include "platform/system/Log.h"

#include "platform/carbon/Controls.h"
#include "platform/carbon/Menus.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/FileRoot.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Owns the parsed tree. CreateNibReference makes one only when the root is an "interface" element,
// so the lookups use the root without checking it.
struct OpaqueIBNibRef {
    xmlDocPtr document = nullptr;
};

namespace {

using platform::cf::Utf8;
using platform::carbon::ControlKind;
using platform::carbon::ControlDescription;

// A missing attribute and an empty one both give "", so callers cannot tell them apart.
std::string Attribute(xmlNodePtr node, const char* name)
{
    // xmlGetProp returns a copy that the caller must free.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

int Number(xmlNodePtr node, const char* name, int fallback = 0)
{
    const std::string text = Attribute(node, name);
    // Without this, strtol would stop at the end of the empty text and a missing attribute would
    // count as a valid 0.
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number that fits an SInt16: "120" gives 120, while "12px" and
    // "40000" give the fallback.
    return *end == 0 && value >= -32768 && value <= 32767 ? int(value) : fallback;
}

// Four characters as an OSType; 0 for any other length.
OSType FourCC(const std::string& text)
{
    if (text.size() != 4)
        return 0;
    // The first character lands in the highest byte: "quit" gives 0x71756974. The uint8_t casts
    // keep bytes from 0x80 up from being sign-extended over the others.
    return OSType(uint8_t(text[0])) << 24 | OSType(uint8_t(text[1])) << 16 | OSType(uint8_t(text[2])) << 8 |
           OSType(uint8_t(text[3]));
}

// Joins the text of the node and everything below it; spaces and line breaks of the XML are kept.
std::string Content(xmlNodePtr node)
{
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool Named(xmlNodePtr node, const char* name)
{
    // The type check matters: libxml2 names its text nodes "text", so the white space between
    // elements would otherwise pass for a text control.
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Returns false, with desc untouched, for a node that describes no control, such as the white
// space between elements.
[[nodiscard]] bool ReadControl(xmlNodePtr node, ControlDescription& desc)
{
    if (Named(node, "text"))
        desc.kind = ControlKind::StaticText;
    else if (Named(node, "edittext"))
        desc.kind = ControlKind::EditText;
    else if (Named(node, "button"))
        desc.kind = ControlKind::PushButton;
    else if (Named(node, "progress"))
        desc.kind = ControlKind::ProgressBar;
    else if (Named(node, "image"))
        desc.kind = ControlKind::ImageView;
    else
        return false;
    desc.id = {FourCC(Attribute(node, "signature")), Number(node, "id")};
    const int left = Number(node, "left"), top = Number(node, "top");
    // Rect order is top, left, bottom, right: left 20, top 10, width 80, height 24 give {10, 20,
    // 34, 100}.
    desc.bounds = {SInt16(top), SInt16(left), SInt16(top + Number(node, "height")), SInt16(left + Number(node, "width"))};
    desc.text = Content(node);
    desc.command = FourCC(Attribute(node, "command"));
    desc.minimum = Number(node, "min", 0);
    desc.maximum = Number(node, "max", 100);
    // Falls back to the minimum, so this must follow the reading of desc.minimum.
    desc.value = Number(node, "value", desc.minimum);
    desc.indeterminate = Number(node, "indeterminate") != 0;
    desc.multiline = Number(node, "multiline") != 0;
    return true;
}

// A menu command: four characters, or a number.
MenuCommand CommandOf(const std::string& text)
{
    // The first character decides for texts of four: "quit" is a code, "1000" a number.
    if (text.size() == 4 && !std::isdigit(static_cast<unsigned char>(text[0])))
        return FourCC(text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Text left over after the digits makes the command 0, as for "30x".
    return !text.empty() && *end == 0 ? MenuCommand(value) : 0;
}

// Builds one described menu and puts it into the menu bar.
void AddMenu(xmlNodePtr node, UInt16 id)
{
    MenuRef menu = nullptr;
    // A refused menu is left out and the rest of the bar is still built.
    if (CreateNewMenu(id, 0, &menu) != noErr)
        return;
    for (xmlNodePtr item = node->children; item; item = item->next) {
        if (!Named(item, "item"))
            continue;
        CFStringRef title = CFStringCreateWithCString(nullptr, Attribute(item, "title").c_str(), kCFStringEncodingUTF8);
        MenuItemIndex index = 0;
        platform::log::LogIfRefused(AppendMenuItemTextWithCFString(menu, title, 0, CommandOf(Attribute(item, "command")), &index), "AppendMenuItemTextWithCFString");
        if (title)
            CFRelease(title);
        if (Number(item, "hidden") != 0)
            platform::log::LogIfRefused(ChangeMenuItemAttributes(menu, index, kMenuItemAttrHidden, 0), "ChangeMenuItemAttributes");
    }
    // Before-ID 0 puts the menu after those already there, so the bar keeps the document's order.
    InsertMenu(menu, 0);
    (void)ReleaseMenu(menu); // ours: nothing left to undo if refused
}

WindowClass ClassOf(const std::string& name)
{
    if (name == "sheet")
        return kSheetWindowClass;
    if (name == "movable-modal")
        return kMovableModalWindowClass;
    return kDocumentWindowClass;
}

} // namespace

extern "C" {

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef)
{
    if (!nibName || !outNibRef)
        return paramErr;
    *outNibRef = nullptr;
    CFURLRef bundleURL = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    char bundle[1024];
    // Fails when the path does not fit the buffer; bundle may be read only when ok is true.
    const bool ok = bundleURL && CFURLGetFileSystemRepresentation(bundleURL, true, reinterpret_cast<UInt8*>(bundle),
                                                                  sizeof bundle);
    if (bundleURL)
        CFRelease(bundleURL);
    const std::string name = Utf8(nibName);
    // A slash is refused because it would let the name lead out of the Resources folder.
    if (!ok || name.empty() || name.find('/') != std::string::npos)
        return kIBCarbonRuntimeCantFindNibFile;
    const std::string path = std::string(bundle) + "/Contents/Resources/" + name + ".nib";
    FILE* file = platform::fs::fopen(path.c_str(), "rb");
    if (!file)
        return kIBCarbonRuntimeCantFindNibFile;
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    std::fclose(file);
    // NOCDATA makes CDATA sections plain text nodes; NOERROR and NOWARNING keep libxml2 from
    // printing, so a bad file shows only in the result.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr document = xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, options);
    // A document that parses but has another root is freed here, as no reference will own it.
    if (!document || !xmlDocGetRootElement(document) || !Named(xmlDocGetRootElement(document), "interface")) {
        if (document)
            xmlFreeDoc(document);
        return kIBCarbonRuntimeCantFindNibFile;
    }
    *outNibRef = new OpaqueIBNibRef{document};
    return noErr;
}

OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef* outWindow)
{
    if (!nibRef || !name || !outWindow)
        return paramErr;
    *outWindow = nullptr;
    const std::string wanted = Utf8(name);
    // Only direct children of the root are searched, and the first window of that name wins.
    for (xmlNodePtr node = xmlDocGetRootElement(nibRef->document)->children; node; node = node->next) {
        if (!Named(node, "window") || Attribute(node, "name") != wanted)
            continue;
        // The description gives no position, so the window starts at 0, 0; a missing size is 100.
        const Rect bounds{0, 0, SInt16(Number(node, "height", 100)), SInt16(Number(node, "width", 100))};
        WindowRef window = nullptr;
        OSStatus status = CreateNewWindow(ClassOf(Attribute(node, "class")), 0, &bounds, &window);
        if (status != noErr)
            return status;
        CFStringRef title = CFStringCreateWithCString(nullptr, Attribute(node, "title").c_str(), kCFStringEncodingUTF8);
        platform::log::LogIfRefused(SetWindowTitleWithCFString(window, title), "SetWindowTitleWithCFString");
        if (title)
            CFRelease(title);
        // Controls are added in document order.
        for (xmlNodePtr child = node->children; child; child = child->next) {
            ControlDescription desc;
            if (ReadControl(child, desc))
                platform::carbon::AddControl(window, desc);
        }
        *outWindow = window;
        return noErr;
    }
    return kIBCarbonRuntimeCantFindObject;
}

OSStatus SetMenuBarFromNib(IBNibRef nibRef, CFStringRef name)
{
    if (!nibRef || !name)
        return paramErr;
    const std::string wanted = Utf8(name);
    for (xmlNodePtr node = xmlDocGetRootElement(nibRef->document)->children; node; node = node->next) {
        if (!Named(node, "menubar") || Attribute(node, "name") != wanted)
            continue;
        // Cleared only once the menu bar is found, so an unknown name leaves the current menus
        // alone.
        ClearMenuBar();
        // Menu IDs count the menu elements from 1; a menu that AddMenu has to leave out still uses
        // up its ID.
        UInt16 id = 1;
        for (xmlNodePtr menu = node->children; menu; menu = menu->next)
            if (Named(menu, "menu"))
                AddMenu(menu, id++);
        return noErr;
    }
    return kIBCarbonRuntimeCantFindObject;
}

void DisposeNibReference(IBNibRef nibRef)
{
    if (!nibRef)
        return;
    xmlFreeDoc(nibRef->document);
    delete nibRef;
}

} // extern "C"
