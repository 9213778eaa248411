# Project-wide compile settings and helpers for our own targets.
add_library(velto_options INTERFACE)
target_include_directories(velto_options INTERFACE "${CMAKE_SOURCE_DIR}")
target_compile_options(velto_options INTERFACE -Wall -Wextra)
target_link_libraries(velto_options INTERFACE Threads::Threads)
if(VELTO_SANITIZE)
  add_compile_options(-fsanitize=${VELTO_SANITIZE} -fno-omit-frame-pointer)
  if(VELTO_SANITIZE STREQUAL "thread")
    # Boost.Asio's standalone fences, which ThreadSanitizer cannot model (see tests/tsan.supp).
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${VELTO_SANITIZE})
endif()
if(VELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Coverage for the fuzzer everywhere; the fuzzer's own main is linked into the targets only.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# velto_add_library(NAME [STATIC|SHARED|INTERFACE] SOURCES ... DEPS ...)
function(velto_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE velto_options ${ARG_DEPS})
  else()
    set(kind STATIC)
    if(ARG_SHARED)
      set(kind SHARED)
    endif()
    add_library(${name} ${kind} ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC velto_options ${ARG_DEPS})
  endif()
endfunction()

include(GoogleTest)

# Builds every test executable labelled tsan (the sanitizer pass of scripts/test).
add_custom_target(tsan_tests)

# velto_add_test(NAME LABEL label SOURCES ... DEPS ...): one GoogleTest executable,
# every case a CTest test labelled LABEL, run with a fresh HOME and XDG folders.
function(velto_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velto_options velto_test_main ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE VELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(env "TSAN_OPTIONS=suppressions=${VELTO_TSAN_SUPPRESSIONS} halt_on_error=1 second_deadlock_stack=1")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  # A list-valued property would be split by gtest_discover_tests, so labels are set
  # by an include file that runs after discovery.
  set(labels ${ARG_LABEL} ${ARG_LABELS})
  if("tsan" IN_LIST labels)
    add_dependencies(tsan_tests ${name})
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${include_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
