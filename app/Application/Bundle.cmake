# Assembles the application bundle Velto.app from the built targets (target velto_bundle):
#   Contents/Info.json                     information dictionary
#   Contents/MacOS/Velto                   the launcher
#   Contents/Frameworks/                   the runtime library (in its framework's place), the
#                                          application library and our shared libraries
#   Contents/Resources/                    MainMenu.json, Colors.json, the picker's and the about panel's
#                                          interface files, the onboarding window's and the camera
#                                          accessory's, Acknowledgements.rtf, StatusItemIcon.png,
#                                          velto-client.pak, the window icons
#   Contents/Library/SystemExtensions/     the camera extension as a flat bundle with its own
#                                          libraries in Frameworks/
# and beside the bundle velto-system/: the system-extension daemon velto-sysextd, velto-sysextctl,
# the capture-decision tool tccutil and their libraries in lib/ (the daemon that the application starts when none runs).
set(VELTO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Velto.app" CACHE PATH "Where the application bundle is assembled")
set(VELTO_RELEASE_CONFIGURATION "engineering" CACHE STRING "The bundle's release track (Info.json ReleaseConfiguration)")
set(VELTO_BUILD_NUMBER "1" CACHE STRING "The bundle's build number (Info.json CFBundleVersion)")
set(VELTO_UPDATE_PUBLIC_KEY "" CACHE STRING
  "The base64 of the 32-byte Ed25519 key that signs updates (Info.json UpdatePublicEDKey); none: no update installs")
set(VELTO_COPYRIGHT "Copyright © 2026 Velto" CACHE STRING "The bundle's copyright line (Info.json NSHumanReadableCopyright)")

set(velto_bundle_resources "${CMAKE_SOURCE_DIR}/resources/MainMenu.json" "${CMAKE_SOURCE_DIR}/resources/Colors.json")
# The screen-share picker's interface files.
list(APPEND velto_bundle_resources
  "${CMAKE_SOURCE_DIR}/resources/ScreenSharePickerViewController.json"
  "${CMAKE_SOURCE_DIR}/resources/ScreenSharePickerCollectionViewController.json"
  "${CMAKE_SOURCE_DIR}/resources/ScreenSharePickerCollectionViewItem.json")
# The status item's icon.
list(APPEND velto_bundle_resources "${CMAKE_SOURCE_DIR}/resources/StatusItemIcon.png")
# The about panel's interface files and acknowledgements.
list(APPEND velto_bundle_resources
  "${CMAKE_SOURCE_DIR}/resources/AboutPanelWindowController.json"
  "${CMAKE_SOURCE_DIR}/resources/AboutPanelAcknowledgementsWindowController.json"
  "${CMAKE_SOURCE_DIR}/resources/Acknowledgements.rtf")
# The onboarding window's and the camera title-bar accessory's interface files.
list(APPEND velto_bundle_resources
  "${CMAKE_SOURCE_DIR}/resources/OnboardingViewController.json"
  "${CMAKE_SOURCE_DIR}/resources/CameraExtensionTitleBarAccessoryViewController.json")
get_property(velto_client_pak_file GLOBAL PROPERTY VELTO_CLIENT_PAK)
if(velto_client_pak_file)
  list(APPEND velto_bundle_resources "${velto_client_pak_file}")
endif()
get_property(velto_browser_icon_files GLOBAL PROPERTY VELTO_BROWSER_ICONS)
list(APPEND velto_bundle_resources ${velto_browser_icon_files})

set(velto_bundle_extension "")
set(velto_bundle_extension_resources "")
if(TARGET app.velto.corvel.extension)
  set(velto_bundle_extension "$<TARGET_FILE:app.velto.corvel.extension>")
  set(velto_bundle_extension_resources
    "${CMAKE_SOURCE_DIR}/resources/CameraExtension/Info.json"
    "${CMAKE_SOURCE_DIR}/resources/CameraExtension/no_producer.png")
endif()

add_custom_target(velto_bundle ALL
  COMMAND "${CMAKE_COMMAND}"
    "-DBUNDLE=${VELTO_BUNDLE_DIR}"
    "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
    "-DEXECUTABLE=$<TARGET_FILE:Velto>"
    "-DSHELL_LIBRARY=$<TARGET_FILE:velto_shell>"
    "-DRUNTIME_LIBRARY=$<TARGET_FILE:velto_runtime>"
    "-DEXTENSION=${velto_bundle_extension}"
    "-DEXTENSION_RESOURCES=${velto_bundle_extension_resources}"
    "-DRESOURCES=${velto_bundle_resources}"
    "-DSYSTEM_TOOLS=$<TARGET_FILE:velto-sysextd>;$<TARGET_FILE:velto-sysextctl>;$<TARGET_FILE:tccutil>"
    "-DSHORT_VERSION=${PROJECT_VERSION}"
    "-DBUILD_NUMBER=${VELTO_BUILD_NUMBER}"
    "-DRELEASE_CONFIGURATION=${VELTO_RELEASE_CONFIGURATION}"
    "-DUPDATE_PUBLIC_KEY=${VELTO_UPDATE_PUBLIC_KEY}"
    "-DCOPYRIGHT=${VELTO_COPYRIGHT}"
    -P "${CMAKE_CURRENT_LIST_DIR}/AssembleBundle.cmake"
  COMMENT "Assembling ${VELTO_BUNDLE_DIR}"
  VERBATIM)
add_dependencies(velto_bundle Velto velto_shell velto_runtime velto-sysextd velto-sysextctl tccutil)
if(TARGET app.velto.corvel.extension)
  add_dependencies(velto_bundle app.velto.corvel.extension)
endif()
if(TARGET velto_client_pak)
  add_dependencies(velto_bundle velto_client_pak)
endif()
