#pragma once
// The plug-in's view as a host attaches it to a window of its own, and the
// host's frame around it.
#include "platform/vst3/FUnknown.h"

namespace Steinberg {

struct ViewRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};
static_assert(sizeof(ViewRect) == 16);

// Platform types of the parent window.
constexpr const char8 kPlatformTypeHWND[] = "HWND";
constexpr const char8 kPlatformTypeHIView[] = "HIView";
constexpr const char8 kPlatformTypeNSView[] = "NSView";
constexpr const char8 kPlatformTypeX11EmbedWindowID[] = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    [[nodiscard]] virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    [[nodiscard]] virtual tresult attached(void* parent, FIDString type) = 0;
    [[nodiscard]] virtual tresult removed() = 0;
    [[nodiscard]] virtual tresult onWheel(float distance) = 0;
    [[nodiscard]] virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    [[nodiscard]] virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    [[nodiscard]] virtual tresult getSize(ViewRect* size) = 0;
    [[nodiscard]] virtual tresult onSize(ViewRect* newSize) = 0;
    [[nodiscard]] virtual tresult onFocus(TBool state) = 0;
    [[nodiscard]] virtual tresult setFrame(IPlugFrame* frame) = 0;
    [[nodiscard]] virtual tresult canResize() = 0;
    [[nodiscard]] virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static inline const UID iid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
};

class IPlugFrame : public FUnknown {
public:
    [[nodiscard]] virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static inline const UID iid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};
};

// A Linux host's run loop on its main thread, which a plug-in asks the
// host's frame (or its context or component handler) for: handlers for file
// descriptors and timers that the host calls on that thread.
namespace Linux {
using TimerInterval = uint64;  // milliseconds
using FileDescriptor = int;

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static inline const UID iid{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983};
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    static inline const UID iid{0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9};
};

class IRunLoop : public FUnknown {
public:
    [[nodiscard]] virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    [[nodiscard]] virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    [[nodiscard]] virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    [[nodiscard]] virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static inline const UID iid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};
};
} // namespace Linux

} // namespace Steinberg
