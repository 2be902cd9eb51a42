/*
 * Turns a stream of XML events into a tree of views. The start tag picks the state, the attributes
 * gather in mXML, and onXMLAttributesComplete then sizes the frame or has AddControl build a view
 * from what was gathered. AddControl moves into a new container by pushing its parent on mStack,
 * and OnXMLTagClosed pops it to come back out. The events must therefore arrive in document order,
 * since state, mXML.container and the stack together hold the place in the nesting. Engine names
 * that cannot be resolved are logged and reading goes on.
 */
#include "controlcenter/gui/Manager.h"

#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/XMLParser.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/ColorText.h"
#include "controlcenter/gui/Container.h"
#include "framework/resources/Resource.h"
#include "framework/text/Char.h"
#include "platform/system/Log.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Morvex::GUI {

namespace {

using platform::log::Channel;

bool Is(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// A number of the description, cut to the coordinates the window can have.
int Number(const char* text)
{
    // Negative numbers become 0 and 9000 becomes 8192, so a width added to a left edge never puts
    // the right edge before it.
    return std::clamp(Morvex::Char::ToInt(text), 0, Manager::kMaxCoordinate);
}

template <size_t N>
void CopyText(char (&to)[N], const char* from)
{
    std::strncpy(to, from ? from : "", N - 1);
    // strncpy writes no terminator when the source fills the space, so it is set here; a
    // 120-character id keeps its first 99 characters.
    to[N - 1] = '\0';
}

} // namespace

Manager::Manager(Morvex::LogicEngine::Core* engine)
    : mRoot(new Container(nullptr, CRect(0, 0, 50, 50), nullptr, nullptr)), mEngine(engine),
      mStack(new Morvex::Utils::stack<Container*>(20))
{
    // Top-level views go into the root, which the manager creates itself and which exists before
    // any description is read.
    mXML.container = mRoot;
    ClearTempXMLData();
}

Manager::~Manager()
{
    // The stack holds plain pointers to containers and owns none of them. The root and the bitmaps
    // are counted objects, so forget gives up the manager's own reference instead of deleting
    // them.
    delete mStack;
    mRoot->forget();
    for (auto& [name, bitmap] : mBitmaps)
        bitmap->forget();
}

bool Manager::LoadFromXML(Morvex::IO::Resource& resource)
{
    if (!resource.IsOpen())
        return false;
    return LoadFromText(reinterpret_cast<const char*>(resource.GetMemory()),
                        static_cast<size_t>(resource.GetMemorySize()));
}

bool Manager::LoadFromText(const char* text, size_t length)
{
    // The parser lives only for this call and reports to this manager while it parses, so the
    // views are built by the time the call returns.
    Morvex::XML::Parser parser(this);
    // Null text is handed on as an empty description of length 0, whatever length the caller gave.
    return parser.ParseMemory(text ? text : "", text ? length : 0);
}

bool Manager::LoadFromXML(const char* path)
{
    Morvex::XML::Parser parser(this);
    return parser.ParseFile(path ? path : "");
}

int Manager::GetWidth() const
{
    return mRoot->getViewSize().width();
}

int Manager::GetHeight() const
{
    return mRoot->getViewSize().height();
}

// Elements that name the same bitmap share one object, and the map keeps a reference to it until
// the manager goes. The name must not be null, as it is made into a std::string key;
// OnXMLAttribute has already turned null values away.
Bitmap* Manager::GetBitmap(const char* name)
{
    auto found = mBitmaps.find(name);
    if (found != mBitmaps.end())
        return found->second;
    auto* bitmap = new Bitmap(name);
    mBitmaps.emplace(name, bitmap);
    return bitmap;
}

// Puts back the defaults so that no element inherits attributes from the one before. State and
// container are left alone, because they describe the nesting and must outlast a single element.
void Manager::ClearTempXMLData()
{
    mXML.id[0] = '\0';
    mXML.type[0] = '\0';
    mXML.part = 0;
    mXML.value = 0;
    mXML.rect = CRect(0, 0, 10, 10);
    mXML.backColor = kTransparentCColor;
    mXML.foreColor = kWhiteCColor;
    mXML.parameter = nullptr;
    mXML.expression = nullptr;
    mXML.background = nullptr;
    mXML.font = nullptr;
    mXML.bitmap = nullptr;
}

void Manager::OnXMLInit(const char* source)
{
    platform::log::Writef(Channel::Debug, LOG_INFO, "XML Init: '%s'\n", source ? source : "");
    // Each load starts again at the top level, wherever the last one left the state.
    mXML.state = kDocument;
}

void Manager::OnXMLError(long code, const char* message)
{
    platform::log::Writef(Channel::Debug, LOG_ERR, "XML Parser Error #%ld: '%s'\n", code, message ? message : "");
}

void Manager::OnXMLEOF()
{
    platform::log::Write(Channel::Debug, LOG_INFO, "XML EOF reached\n");
}

// Elements are read by their place in the nesting, as the description's
// grammar has it: another name than "control" or "container" as the frame's
// first child sizes the frame and its end tag closes the frame; elsewhere it
// is a container; an element inside a control is read as a control beside
// it, and its end tag counts as the control's, so the control's own closes
// the container around it. The description is the application's own
// resource: these readings are kept as the grammar states them, each is
// logged as a fault of the description, and the shipped description has none
// (EditorDescriptionTest checks the log).
void Manager::OnXMLTag(const char* name, long depth)
{
    switch (mXML.state) {
    case kDocument:
        if (Is(name, "editor") && depth == 1)
            mXML.state = kEditor;
        return;
    case kEditor:
        if (Is(name, "frame") && depth == 2) {
            mXML.state = kFrame;
            mXML.id[0] = '\0';
            // The frame starts from the root's present size, so a missing width or height leaves
            // that side as it was, 50 before the first load.
            mXML.rect = mRoot->getViewSize();
        }
        return;
    case kFrame:
        // The frame's own rectangle is still in mXML and must not pass to its first child.
        ClearTempXMLData();
        [[fallthrough]];
    case kContainer:
        // AddControl makes a container only when both this word and the container state are set. A
        // control without a type attribute keeps the word but is in the control state, so it ends
        // up logged as an unknown type.
        CopyText(mXML.type, "container");
        mXML.id[0] = '\0';
        if (Is(name, "control")) {
            mXML.state = kControl;
        } else if (Is(name, "container")) {
            mXML.state = kContainer;
            // Containers start out black, while controls keep the transparent back colour from
            // ClearTempXMLData.
            mXML.backColor = kBlackCColor;
            mXML.expression = nullptr;
            mXML.background = nullptr;
            mXML.rect = CRect(0, 0, 10, 10);
        } else {
            platform::log::Writef(Channel::Debug, LOG_ERR, "Editor description: unknown element '%s' %s\n", name,
                                  mXML.state == kFrame ? "as the frame's first child sizes the frame and closes it"
                                                       : "is read as a container");
        }
        return;
    case kControl:
        platform::log::Writef(Channel::Debug, LOG_ERR,
                              "Editor description: element '%s' inside a control is read as a control beside it; its "
                              "end tag closes the control, and the control's the container\n",
                              name);
        return;
    default:
        return;
    }
}

void Manager::OnXMLAttribute(const char* name, const char* value, const char*)
{
    if (!name || !value)
        return;
    // The state, not the element's name, decides which attributes are understood; those met before
    // the frame are ignored.
    switch (mXML.state) {
    case kFrame:
        FrameAttribute(name, value);
        return;
    case kContainer:
        ContainerAttribute(name, value);
        return;
    case kControl:
        ControlAttribute(name, value);
        return;
    default:
        return;
    }
}

void Manager::FrameAttribute(const char* name, const char* value)
{
    if (Is(name, "width"))
        mXML.rect.right = mXML.rect.left + Number(value);
    else if (Is(name, "height"))
        mXML.rect.bottom = mXML.rect.top + Number(value);
}

// The answer lets ControlAttribute go on to the names that only controls have; ContainerAttribute
// ignores it, so other names have no effect there.
bool Manager::CommonAttribute(const char* name, const char* value)
{
    if (Is(name, "width")) {
        mXML.rect.right = mXML.rect.left + Number(value);
    } else if (Is(name, "height")) {
        mXML.rect.bottom = mXML.rect.top + Number(value);
    } else if (Is(name, "id")) {
        CopyText(mXML.id, value);
    } else if (Is(name, "backcolor")) {
        mXML.backColor = stringToCColor(value);
    } else if (Is(name, "background")) {
        mXML.background = GetBitmap(value);
    } else if (Is(name, "expression")) {
        mXML.expression = mEngine ? mEngine->GetExpression(value) : nullptr;
        // A missing engine is logged like an unknown name. AddControl attaches only an expression
        // that was found.
        if (!mXML.expression)
            platform::log::Writef(Channel::Debug, LOG_ERR, "expression '%s' not found!\n", value);
    } else {
        return false;
    }
    return true;
}

void Manager::ContainerAttribute(const char* name, const char* value)
{
    // Moving keeps the size, so the order of the attributes does not matter: left 20 and width 100
    // give 20 to 120 either way round.
    if (Is(name, "left"))
        mXML.rect.moveTo(Number(value), mXML.rect.top);
    else if (Is(name, "top"))
        mXML.rect.moveTo(mXML.rect.left, Number(value));
    else
        CommonAttribute(name, value);
}

void Manager::ControlAttribute(const char* name, const char* value)
{
    if (Is(name, "left")) {
        // Only the edge moves here, so order counts: left 20 then width 100 gives 20 to 120, but
        // width 100 then left 20 gives 20 to 100.
        mXML.rect.left = Number(value);
    } else if (Is(name, "top")) {
        mXML.rect.top = Number(value);
    } else if (!CommonAttribute(name, value)) {
        ControlOnlyAttribute(name, value);
    }
}

void Manager::ControlOnlyAttribute(const char* name, const char* value)
{
    if (Is(name, "type")) {
        CopyText(mXML.type, value);
    } else if (Is(name, "parameter")) {
        // A null parameter does not stop the reading; HasWhatTypeNeeds later decides whether the
        // type can do without one.
        mXML.parameter = mEngine ? mEngine->GetParameter(value) : nullptr;
        if (!mXML.parameter)
            platform::log::Writef(Channel::Debug, LOG_ERR, "parameter '%s' not found!\n", value);
    } else if (Is(name, "forecolor")) {
        mXML.foreColor = stringToCColor(value);
    } else if (Is(name, "font")) {
        mXML.font = GetBitmap(value);
    } else if (Is(name, "bitmap")) {
        mXML.bitmap = GetBitmap(value);
    } else if (Is(name, "part")) {
        mXML.part = Morvex::Char::ToInt(value);
    } else if (Is(name, "value")) {
        // Not cut to the coordinate range as sizes are, so it can be negative; CreateControl
        // checks it where it serves as a text alignment.
        mXML.value = Morvex::Char::ToInt(value);
    }
}

void Manager::onXMLAttributesComplete(const char*, long)
{
    switch (mXML.state) {
    case kFrame:
        // The frame's size is known only once all its attributes are read, so the root is sized
        // here and then becomes the parent of what follows.
        mRoot->setViewSize(mXML.rect, true);
        mRoot->setMouseableArea(mXML.rect);
        mRoot->PostConstructor();
        mXML.container = mRoot;
        return;
    case kContainer:
    case kControl:
        // AddControl uses up mXML and clears it, so it has to wait for the last attribute. A
        // failure is logged and the next element is read as usual.
        platform::log::LogIfFailed(AddControl(), "AddControl");
        return;
    default:
        return;
    }
}

void Manager::OnXMLTagClosed(const char*, long)
{
    switch (mXML.state) {
    case kEditor:
        mXML.state = kDocument;
        return;
    case kFrame:
        mXML.state = kEditor;
        return;
    case kContainer:
        // Leaving a container keeps the container state, so its next sibling is read like any
        // other child. An empty stack means there is no parent left to return to, which is
        // normally the frame's own end tag.
        if (mStack->empty())
            mXML.state = kFrame;
        else
            mXML.container = mStack->pop();
        return;
    case kControl:
        // Controls push nothing on the stack, so only the state changes, also when the control was
        // the frame's first child.
        mXML.state = kContainer;
        return;
    default:
        return;
    }
}

} // namespace Morvex::GUI
