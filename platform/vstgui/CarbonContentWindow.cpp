#include "platform/vstgui/CarbonContentWindow.h"
#include "platform/system/Log.h"

#include "platform/carbon/MacWindows.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CPlatformWindow.h"

#include <cairo.h>

namespace {

class CCarbonContentWindow : public CPlatformWindow {
public:
    CCarbonContentWindow(WindowRef window, CFrame* frame) : mWindow(window), mFrame(frame)
    {
        static const EventTypeSpec kMouse[] = {
            {kEventClassMouse, kEventMouseDown},
            {kEventClassMouse, kEventMouseUp},
            {kEventClassMouse, kEventMouseMoved},
            {kEventClassMouse, kEventMouseDragged},
        };
        platform::log::LogIfRefused(InstallWindowEventHandler(mWindow, MouseHandler, 4, kMouse, this, &mHandler), "InstallWindowEventHandler");
    }
    ~CCarbonContentWindow() override
    {
        if (IsValidWindowPtr(mWindow))
            (void)RemoveEventHandler(mHandler); // ours: nothing left to undo if refused
    }

    void present(const CDrawContext& picture) override
    {
        cairo_surface_t* content = platform::carbon::WindowContentSurface(mWindow);
        if (!content)
            return;
        cairo_t* cr = cairo_create(content);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, picture.getSurface(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        platform::carbon::WindowContentChanged(mWindow);
    }
    // Input arrives as Carbon events through the window's handlers.
    void pump(CFrame&) override {}

private:
    // Mouse events at window points go to the frame; the event then goes on
    // to the window's other handlers. While a sheet is shown on the window
    // (window-modal) a press does not reach the frame, nor the drag and the
    // release of a press it did not get.
    [[nodiscard]] static OSStatus MouseHandler(EventHandlerCallRef, EventRef event, void* userData)
    {
        auto* self = static_cast<CCarbonContentWindow*>(userData);
        HIPoint at{};
        if (GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof at, nullptr, &at) != noErr)
            return eventNotHandledErr;
        CPoint where(at.x, at.y);
        switch (GetEventKind(event)) {
        case kEventMouseDown:
            self->mPressed = !HIWindowIsDocumentModalTarget(self->mWindow, nullptr);
            if (self->mPressed)
                self->mFrame->onMouseDown(where, kLButton);
            break;
        case kEventMouseUp:
            if (self->mPressed)
                self->mFrame->onMouseUp(where, 0);
            self->mPressed = false;
            break;
        case kEventMouseDragged:
            if (self->mPressed)
                self->mFrame->onMouseMoved(where, kLButton);
            break;
        default:
            self->mFrame->onMouseMoved(where, 0);
            break;
        }
        return eventNotHandledErr;
    }

    WindowRef mWindow;
    CFrame* mFrame;
    EventHandlerRef mHandler = nullptr;
    bool mPressed = false; // the frame got the press of the button held
};

} // namespace

namespace platform::vstgui {

std::unique_ptr<CPlatformWindow> OpenCarbonContentWindow(void* parent, CFrame* frame)
{
    auto window = static_cast<WindowRef>(parent);
    if (!IsValidWindowPtr(window))
        return nullptr;
    return std::make_unique<CCarbonContentWindow>(window, frame);
}

} // namespace platform::vstgui
