/*
 * Holds the constant product table. NewRecord uses the number from GetProductNumberForDeviceString
 * directly as the row index, so a row's position must equal its product number; records then keep
 * a pointer to their row instead of a copy.
 */
#include "device/registry/TalvoDeviceDefinitions.h"

TALVO_DEVICE_BEGIN

const TalvoDeviceDefinition kTalvoDeviceDefinitions[4] = {
    {0, "Talvo ZN", 16, 2, 6, 4, 26, "remotedevice.xml", "remotedeviceXML", "editordevice.xml", "editordeviceXML",
     "editor.xml", "editorXML", "automation.xml", "automationXML"},
    {1, "Talvo ZN Mirel", 4, 2, 6, 4, 4, "remotedeviceMR.xml", "remotedeviceMRXML", "editordevice.xml",
     "editordeviceXML", "editorMR.xml", "editorMRXML", "automationMR.xml", "automationMRXML"},
    {2, "Talvo ZN2", 16, 2, 6, 4, 26, "remotedevice.xml", "remotedeviceXML", "editordevice.xml", "editordeviceXML",
     "editor.xml", "editorXML", "automation.xml", "automationXML"},
    {-1, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

TALVO_DEVICE_END
