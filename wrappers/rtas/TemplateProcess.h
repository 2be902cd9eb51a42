#pragma once
// The interface a view object of the host's plug-in window uses to reach its
// process, and the view object the process may hold (the file itself makes
// none: its editor is the core's).
#include "platform/rtas/RtasTypes.h"

#include <cstdint>

class ITemplateViewObject {
public:
    virtual void Release() = 0;
    virtual int32_t Call(int32_t a, int32_t b) = 0;
    virtual void PointQuery(int16_t h, int16_t v, int32_t* out) = 0;

protected:
    ~ITemplateViewObject() = default;
};

class ITemplateProcess {
public:
    virtual ~ITemplateProcess() = default;
    [[nodiscard]] virtual ComponentResult SetControl(int32_t index, int32_t value) = 0;
    [[nodiscard]] virtual ComponentResult ReadControl(int32_t index, int32_t* value) = 0;
    virtual void AttachViewObject(ITemplateViewObject* object) = 0;
    [[nodiscard]] virtual ComponentResult TouchControlFromView(int32_t index) = 0;
    [[nodiscard]] virtual ComponentResult ReleaseControlFromView(int32_t index) = 0;
    virtual void RunIdleFromView() = 0;
};
