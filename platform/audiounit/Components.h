#pragma once
// The Component Manager: components registered from a bundle's Info.plist
// ("AudioComponents": type, subtype, manufacturer as four-character texts,
// name, and the entry's exported name under "factoryFunction"), opened into
// instances whose entry gets every call packed as component parameters.
#include "platform/audiounit/AudioUnitTypes.h"

extern "C" {

// Registers the components of the bundle at a macOS path; the count
// registered (0 when the bundle, its list or an entry is missing; logged).
UInt32 RegisterComponentsFromBundle(const char* macPath);
// The next registered component after `after` (null: the first) matching
// the description's non-zero fields; null when there is none.
Component FindNextComponent(Component after, const ComponentDescription* description);
// The registered description and name of a component, or of the component
// of an instance (an instance may be passed as a component).
[[nodiscard]] OSErr GetComponentInfo(Component component, ComponentDescription* description, CFStringRef* name);
[[nodiscard]] OSErr OpenAComponent(Component component, ComponentInstance* instance);
[[nodiscard]] OSErr CloseComponent(ComponentInstance instance);
// Sends a packed call to the instance's entry with its storage.
[[nodiscard]] ComponentResult CallComponentDispatch(ComponentInstance instance, ComponentParameters* params);
// The storage the entry set when it was opened.
void* GetComponentInstanceStorage(ComponentInstance instance);
void SetComponentInstanceStorage(ComponentInstance instance, void* storage);

} // extern "C"

namespace platform::au {
// Forgets every registered component (instances must be closed).
void ResetComponents();
} // namespace platform::au
