#pragma once
// The standard component entry of an Audio Unit class: the open selector
// makes the object and stores it as the instance's storage, the close
// selector deletes it, every other selector is unpacked and sent to the
// object. Nothing thrown leaves the entry: out of memory answers -108, a
// thrown status its value, anything else -1.
#include "platform/audiounit/Components.h"
#include "platform/audiounit/sdk/MusicDeviceBase.h"

#include <new>

// Unpacks one call for an Audio Unit object.
[[nodiscard]] ComponentResult AUComponentDispatch(ComponentParameters* params, AUBase* unit);

template <class T>
class ComponentEntryPoint {
public:
    [[nodiscard]] static ComponentResult Dispatch(ComponentParameters* params, T* object)
    {
        try {
            if (params->what == kComponentOpenSelect) {
                auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
                T* made = new T(instance);
                made->PostConstructor();
                SetComponentInstanceStorage(instance, made);
                return noErr;
            }
            if (params->what == kComponentCloseSelect) {
                delete object;
                return noErr;
            }
            if (!object)
                return paramErr;
            return AUComponentDispatch(params, object);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        } catch (OSStatus status) {
            return status;
        } catch (OSErr status) {
            return status;
        } catch (...) {
            return -1;
        }
    }
};
