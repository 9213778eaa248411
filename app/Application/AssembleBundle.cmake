# cmake -P script: see Bundle.cmake for the variables and the layout.
cmake_minimum_required(VERSION 3.25)

set(staging "${BUNDLE}.assembling")
set(contents "${staging}/Contents")
set(frameworks "${contents}/Frameworks")
set(runtime_place "${frameworks}/Chromium Embedded Framework.framework/Chromium Embedded Framework")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${contents}/MacOS" "${frameworks}" "${contents}/Resources" "${contents}/Library/SystemExtensions")

# Copies a binary and points its search path at the bundle's Frameworks folder.
function(place_binary source destination rpath)
  get_filename_component(folder "${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${destination}" ONLY_IF_DIFFERENT)
  execute_process(COMMAND readelf -d "${destination}" OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "(RUNPATH|RPATH)")
    file(RPATH_SET FILE "${destination}" NEW_RPATH "${rpath}")
  endif()
endfunction()

place_binary("${EXECUTABLE}" "${contents}/MacOS/Velto" "$ORIGIN/../Frameworks")
place_binary("${RUNTIME_LIBRARY}" "${runtime_place}" "$ORIGIN/..")
place_binary("${SHELL_LIBRARY}" "${frameworks}/libvelto_shell.so" "$ORIGIN")

# Our own shared libraries (those built in this tree) that the binaries need.
function(own_libraries out)
  file(GET_RUNTIME_DEPENDENCIES
    ${ARGN}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    POST_INCLUDE_REGEXES "^${BUILD_DIR}/"
    POST_EXCLUDE_REGEXES ".*")
  if(unresolved)
    message(FATAL_ERROR "Libraries the bundle needs were not found: ${unresolved}")
  endif()
  set(${out} ${resolved} PARENT_SCOPE)
endfunction()

set(binaries "${SHELL_LIBRARY}" "${RUNTIME_LIBRARY}")
if(EXTENSION)
  # The extension carries its own libraries, so that the copy the system installs runs on its own.
  set(extension_folder "${contents}/Library/SystemExtensions/app.velto.corvel.extension.systemextension")
  place_binary("${EXTENSION}" "${extension_folder}/app.velto.corvel.extension" "$ORIGIN/Frameworks")
  file(COPY ${EXTENSION_RESOURCES} DESTINATION "${extension_folder}")
  own_libraries(extension_libraries EXECUTABLES "${EXTENSION}")
  foreach(library IN LISTS extension_libraries)
    get_filename_component(real "${library}" REALPATH)
    get_filename_component(name "${library}" NAME)
    place_binary("${real}" "${extension_folder}/Frameworks/${name}" "$ORIGIN")
  endforeach()
endif()

# The application's libraries, the runtime library itself excepted: it is loaded from its
# framework's place and found by its name.
own_libraries(resolved LIBRARIES ${binaries})
get_filename_component(runtime_real "${RUNTIME_LIBRARY}" REALPATH)
foreach(library IN LISTS resolved)
  get_filename_component(real "${library}" REALPATH)
  if(real STREQUAL runtime_real)
    continue()
  endif()
  get_filename_component(name "${library}" NAME)
  place_binary("${real}" "${frameworks}/${name}" "$ORIGIN")
endforeach()
foreach(resource IN LISTS RESOURCES)
  file(COPY "${resource}" DESTINATION "${contents}/Resources")
endforeach()

# The update signing key only where the build names one (it is a setting, never built in).
set(update_key_entry "")
if(UPDATE_PUBLIC_KEY)
  if(NOT UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "VELTO_UPDATE_PUBLIC_KEY is not base64: ${UPDATE_PUBLIC_KEY}")
  endif()
  set(update_key_entry ",\n  \"UpdatePublicEDKey\": \"${UPDATE_PUBLIC_KEY}\"")
endif()
# The copyright line as a JSON string (none when the setting is empty).
set(copyright_entry "")
if(NOT COPYRIGHT STREQUAL "")
  if(COPYRIGHT MATCHES "[\n\r\t]")
    message(FATAL_ERROR "VELTO_COPYRIGHT holds a line break or a tab")
  endif()
  string(REPLACE "\\" "\\\\" copyright_text "${COPYRIGHT}")
  string(REPLACE "\"" "\\\"" copyright_text "${copyright_text}")
  set(copyright_entry ",\n  \"NSHumanReadableCopyright\": \"${copyright_text}\"")
endif()
file(WRITE "${contents}/Info.json" "{
  \"CFBundleIdentifier\": \"app.velto.corvel\",
  \"CFBundleExecutable\": \"Velto\",
  \"CFBundleName\": \"Velto\",
  \"CFBundleDisplayName\": \"Velto\",
  \"CFBundlePackageType\": \"APPL\",
  \"CFBundleShortVersionString\": \"${SHORT_VERSION}\",
  \"CFBundleVersion\": \"${BUILD_NUMBER}\",
  \"CFBundleURLTypes\": [{\"CFBundleURLName\": \"app.velto.corvel\", \"CFBundleURLSchemes\": [\"velto-corvel\"]}],
  \"ReleaseConfiguration\": \"${RELEASE_CONFIGURATION}\"${copyright_entry}${update_key_entry}
}
")

file(REMOVE_RECURSE "${BUNDLE}")
file(RENAME "${staging}" "${BUNDLE}")

# The stand-in "system" of system extensions beside the bundle: velto-system/ with the daemon, its
# control tool and their libraries. It is made afresh (a daemon that runs keeps the files it has).
if(SYSTEM_TOOLS)
  get_filename_component(bundle_parent "${BUNDLE}" DIRECTORY)
  set(system_folder "${bundle_parent}/velto-system")
  set(system_staging "${system_folder}.assembling")
  file(REMOVE_RECURSE "${system_staging}")
  foreach(tool IN LISTS SYSTEM_TOOLS)
    get_filename_component(name "${tool}" NAME)
    place_binary("${tool}" "${system_staging}/${name}" "$ORIGIN/lib")
  endforeach()
  own_libraries(system_libraries EXECUTABLES ${SYSTEM_TOOLS})
  foreach(library IN LISTS system_libraries)
    get_filename_component(real "${library}" REALPATH)
    get_filename_component(name "${library}" NAME)
    place_binary("${real}" "${system_staging}/lib/${name}" "$ORIGIN")
  endforeach()
  file(REMOVE_RECURSE "${system_folder}")
  file(RENAME "${system_staging}" "${system_folder}")
endif()
