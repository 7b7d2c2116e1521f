# kv_component(): one static library per component directory, named after its
# path ("internal/platform/errs" -> kv_platform_errs, "app/networkclient" ->
# kv_app_networkclient), with the *_test.cc files beside it as one test binary.
#
#   kv_component(LABEL kernel
#                DEPS kv_platform_errs            # public dependencies
#                PRIVATE_DEPS PkgConfig::RE2      # used only in .cc files
#                TEST_DEPS kv_platform_ctx        # extra test-only dependencies
#                PCH_HEADERS <boost/asio.hpp>     # a precompiled header of its own
#                NO_UNITY)                        # sources that cannot share a unit
#
# Build cost is a budget (see scripts/build-budget): every unit reuses one of
# two shared precompiled headers (the standard library and the kernel, plus the
# test framework for test binaries), a component's sources are compiled in
# small unity batches, and test sources are compiled without optimisation
# (a third cheaper; the code they test keeps the build type's).

option(KV_PCH "Precompiled headers shared by every component" ON)
option(KV_UNITY "Compile each component's sources in small unity batches" ON)
# A test binary's batches hold 16 sources: a fifth less CPU than batches of 8
# (its headers parsed, the test framework's inline code generated once for
# more sources). Libraries keep 8: their optimised code gains only a tenth
# from 16, and some of their sources use the same names in their anonymous
# namespaces, which then clash in one unit.
set(KV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a library")
set(KV_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a test binary")
set(KV_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation of test sources (the code under test keeps the build type's)")

# Headers nearly every unit includes; kept small, because every unit loads them.
set(KV_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
  <expected> <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <thread> <type_traits> <unordered_map> <utility> <vector>
  # Our own header is named as units include it. Headers with initialised
  # variables (ctx's sentinels) stay out: every unit would then need their
  # library.
  [["internal/platform/errs/errs.h"]])
set(KV_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# The two holders own the shared precompiled headers; components reuse them
# (REUSE_FROM), so each is compiled once per build. They must see the same
# flags as their users, hence the test holder links the test framework and is
# compiled with the test optimisation.
function(kv_pch_holders)
  if(NOT KV_PCH)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/kv_pch_stub.cc)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Holds the shared precompiled headers.\n")
  endif()
  add_library(kv_pch_lib STATIC ${stub})
  target_precompile_headers(kv_pch_lib PRIVATE ${KV_PCH_COMMON})
  add_library(kv_pch_test STATIC ${stub})
  target_link_libraries(kv_pch_test PRIVATE GTest::gmock)
  target_compile_options(kv_pch_test PRIVATE ${KV_TEST_OPTIMIZE})
  target_precompile_headers(kv_pch_test PRIVATE ${KV_PCH_COMMON} ${KV_PCH_TEST})
endfunction()

function(kv_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "^internal/" "" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} "kv_${rel}" PARENT_SCOPE)
endfunction()

# Build-cost settings of one target: its precompiled header and unity batches
# (of KV_UNITY_BATCH_SIZE sources, or of the size given after own_pch).
function(kv_build_cost target holder unity own_pch)
  set(batch ${KV_UNITY_BATCH_SIZE})
  if(ARGC GREATER 4)
    set(batch ${ARGV4})
  endif()
  if(own_pch AND KV_PCH)
    target_precompile_headers(${target} PRIVATE ${own_pch})
  elseif(KV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
  if(unity AND KV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${batch})
    # In a batch each source reads as an included file, so a type of its own
    # anonymous namespace inside a class of the component would be reported.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(kv_component)
  cmake_parse_arguments(KV "NO_UNITY" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS;PCH_HEADERS" ${ARGN})
  kv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  set(unity ON)
  if(KV_NO_UNITY)
    set(unity OFF)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${KV_DEPS} PRIVATE ${KV_PRIVATE_DEPS})
    set(own_pch "")
    if(KV_PCH_HEADERS)
      set(own_pch ${KV_PCH_COMMON} ${KV_PCH_HEADERS})
    endif()
    kv_build_cost(${name} kv_pch_lib ${unity} "${own_pch}" ${KV_UNITY_BATCH_SIZE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${KV_DEPS})
  endif()
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${KV_TEST_DEPS} GTest::gmock_main)
    target_compile_options(${name}_test PRIVATE ${KV_TEST_OPTIMIZE})
    kv_build_cost(${name}_test kv_pch_test ${unity} "" ${KV_UNITY_TEST_BATCH_SIZE})
    gtest_discover_tests(${name}_test
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${KV_LABEL}")
  endif()
endfunction()
