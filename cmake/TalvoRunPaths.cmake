# Run paths: every deliverable and platform stand-in finds the stand-ins'
# shared libraries relative to its own place ($ORIGIN), so an installed copy
# depends on nothing in the build tree and the installed tree may be moved.
#
# scripts/install.sh puts the stand-ins together in one folder of the
# installed layout, TALVO_INSTALLED_PLATFORM (the file root's macOS path).
# Each deliverable's run path names that folder from the places its binary
# is installed at, then the stand-ins' folders in the build tree.
set(TALVO_INSTALLED_PLATFORM "/Library/Application Support/Morvex Music/Talvo ZN/Common/Platform")

# talvo_installed_run_path(<target> <installed folder of its binary>...)
#
# The folders are macOS paths of the installed layout: the binary's own
# folder, and any folder a host loads it through a link from (the link's
# folder is then $ORIGIN).
function(talvo_installed_run_path target)
  set(paths)
  foreach(folder IN LISTS ARGN)
    file(RELATIVE_PATH relative "${folder}" "${TALVO_INSTALLED_PLATFORM}")
    list(APPEND paths "$ORIGIN/${relative}")
  endforeach()
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${paths}" BUILD_RPATH_USE_ORIGIN ON)
endfunction()

# A stand-in finds the others in its own folder once installed, and in
# theirs in the build tree.
function(talvo_platform_run_path target)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN" BUILD_RPATH_USE_ORIGIN ON)
  set_property(GLOBAL APPEND PROPERTY TALVO_PLATFORM_LIBRARIES ${target})
endfunction()

# The installed places of each deliverable's binary (scripts/install.sh lays
# them out; the VST 2 core is also linked as a .so from a Linux host's VST
# folder), and the list of stand-in libraries scripts/install.sh installs:
# <build>/bundles/platform-libraries.txt, one built file a line.
function(talvo_set_installed_run_paths)
  set(common "/Library/Application Support/Morvex Music/Talvo ZN/Common")
  talvo_installed_run_path(TalvoUSBDriver "/System/Library/Extensions/TalvoUSBDriver.kext/Contents/MacOS")
  talvo_installed_run_path(TalvoUSB "${common}")
  talvo_installed_run_path(TalvoAudioServer "/Library/Audio/Plug-Ins/HAL/TalvoAudioServer.driver/Contents/MacOS")
  talvo_installed_run_path(TalvoControl "${common}/Talvo Control.bundle/Contents/MacOS" "/usr/lib/vst")
  talvo_installed_run_path(TalvoControlAU "/Library/Audio/Plug-Ins/Components/Talvo Control AU.component/Contents/MacOS")
  talvo_installed_run_path(TalvoControlVST3 "/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3/Contents/x86_64-linux")
  talvo_installed_run_path(TalvoControlRTAS
    "/Library/Application Support/Quillon/Plug-Ins/Talvo Control RTAS.dpm/Contents/MacOS")
  talvo_installed_run_path(TalvoControlCenter "/Applications/Talvo Control Center.app/Contents/MacOS")
  talvo_installed_run_path(TalvoFlasher "/Library/Receipts/TalvoFlasher.bundle/Contents/MacOS")
  talvo_installed_run_path(TalvoUninstaller "/Applications/TalvoUninstaller.app/Contents/MacOS")

  get_property(libraries GLOBAL PROPERTY TALVO_PLATFORM_LIBRARIES)
  set(files)
  foreach(library IN LISTS libraries)
    list(APPEND files "$<TARGET_FILE:${library}>")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/bundles/platform-libraries.txt" CONTENT "$<JOIN:${files},\n>\n")
endfunction()
