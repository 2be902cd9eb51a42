/System/Library/Extensions/TalvoUSBDriver.kext
/Library/Audio/Plug-Ins/HAL/TalvoAudioServer.driver
/Library/Audio/Plug-Ins/VST/Talvo Control.vst
/Library/Audio/Plug-Ins/Components/Talvo Control AU.component
/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3
/Library/Application Support/Quillon/Plug-Ins/Talvo Control RTAS.dpm
/Library/Application Support/Morvex Music/Talvo ZN/Common
/Library/Application Support/Morvex Music/Talvo ZN/Cache
/Library/Receipts/TalvoFlasher.bundle
/Applications/Talvo Control Center.app
/Applications/TalvoUninstaller.app
/usr/lib/vst3/Talvo Control VST3.vst3
~.vst3/Talvo Control VST3.vst3
/usr/lib/vst/Talvo Control.so
