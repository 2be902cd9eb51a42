#pragma once
// Builds the content of the application's window from the editor
// description and binds every view to the logic engine. It reads the
// description as the XML tokenizer's receiver, keeps the views' bitmaps,
// and, as the listener of every control, sets the bound parameter when the
// user changes a control.
#include "controlcenter/engine/Stack.h"
#include "controlcenter/engine/XMLEventSink.h"
#include "platform/vstgui/CControl.h"

#include <map>
#include <string>

namespace Morvex::IO {
class Resource;
}
namespace Morvex::LogicEngine {
class Core;
class Parameter;
class Expression;
}

namespace Morvex::GUI {

class Bitmap;
class Container;
struct ControlType;

class Manager : public Morvex::XML::EventSink, public CControlListener {
public:
    explicit Manager(Morvex::LogicEngine::Core* engine);
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // False when the resource is not open; a description that does not
    // parse still answers true (the parser reports the error and what was
    // read before it stays).
    [[nodiscard]] bool LoadFromXML(Morvex::IO::Resource& resource);
    // A description file (a macOS path); false when it cannot be opened.
    [[nodiscard]] bool LoadFromXML(const char* path);
    // A description already in memory: length bytes, no terminator needed.
    [[nodiscard]] bool LoadFromText(const char* text, size_t length);

    Container* GetRootContainer() const { return mRoot; }
    int GetWidth() const;
    int GetHeight() const;
    // The bitmap of that resource name, made and kept on first request (also
    // when it does not load).
    Bitmap* GetBitmap(const char* name);

    void OnXMLInit(const char* source) override;
    void OnXMLError(long code, const char* message) override;
    void OnXMLEOF() override;
    void OnXMLTag(const char* name, long depth) override;
    void OnXMLTagClosed(const char* name, long depth) override;
    void OnXMLAttribute(const char* name, const char* value, const char* element) override;
    void onXMLAttributesComplete(const char* name, long depth) override;

    void valueChanged(CControl* control) override;
    // Creates the view the element just read describes; true when it did.
    [[nodiscard]] virtual bool AddControl();

    // The limits the editor description's reader holds, and what a
    // description past each gets (each row tested; GeneratedDescriptions.*
    // loads descriptions past every one through the application's start-up
    // in a child process):
    // | limit                               | value  | past it                                       | test                                  |
    // |-------------------------------------|--------|-----------------------------------------------|---------------------------------------|
    // | elements open at once (tokenizer)   | 256    | parser error 12 logged; the rest is not read, | Editor.TheReaderHoldsItsLimits,       |
    // |                                     |        | the views built before stay                   | GeneratedDescriptions.Nested          |
    // | coordinates, sizes, frame counts    | 8192   | cut to 8192                                   | Editor.RectanglesFollowTheAttribute...|
    // |                                     |        |                                               | GeneratedDescriptions.Huge            |
    // | entries of one menu                 | 65536  | the values past it get none (logged)          | Editor.TheReaderHoldsItsLimits        |
    // | menu values in all                  | 262144 | the menu is not created (logged)              | Editor.TheReaderHoldsItsLimits,       |
    // |                                     |        |                                               | GeneratedDescriptions.Huge            |
    static constexpr int kMaxCoordinate = 8192;
    static constexpr long long kMaxMenuValuesInAll = 1 << 18;

private:
    enum State { kDocument = 1, kEditor, kFrame, kContainer, kControl };

    struct _XMLdata {
        int state = kDocument;
        char id[100] = {};
        char type[100] = {};
        Container* container = nullptr;
        int part = 0;
        int value = 0;
        CRect rect;
        CColor backColor;
        CColor foreColor;
        Morvex::LogicEngine::Parameter* parameter = nullptr;
        Morvex::LogicEngine::Expression* expression = nullptr;
        Bitmap* background = nullptr;
        Bitmap* font = nullptr;
        Bitmap* bitmap = nullptr;
    };

    void ClearTempXMLData();
    void FrameAttribute(const char* name, const char* value);
    // False when the name is none of the attributes both elements take.
    bool CommonAttribute(const char* name, const char* value);
    void ContainerAttribute(const char* name, const char* value);
    void ControlAttribute(const char* name, const char* value);
    void ControlOnlyAttribute(const char* name, const char* value);
    // The view of the control element, null when there is none.
    [[nodiscard]] CView* CreateControl(const ControlType& type);
    // Logs what the type needs and the element lacks.
    bool HasWhatTypeNeeds(const ControlType& type) const;
    // The frames of an animation strip: one per value of the parameter,
    // each the bitmap's height shared out among them.
    int FrameCount() const;
    CCoord FrameHeight() const;

    Container* mRoot;
    Morvex::LogicEngine::Core* mEngine;
    Morvex::Utils::stack<Container*>* mStack;
    _XMLdata mXML;
    std::map<std::string, Bitmap*> mBitmaps;
    long long mMenuValues = 0; // values of the menus created, against kMaxMenuValuesInAll
};

} // namespace Morvex::GUI
