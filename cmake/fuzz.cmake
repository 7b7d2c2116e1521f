# Fuzz targets: one small executable per parser of outside input.
#
#   kv_fuzz_target(NAME jsonx DEPS kv_platform_jsonx)
#
# builds fuzz/jsonx_fuzz.cc (which defines LLVMFuzzerTestOneInput) as the
# executable kv_fuzz_jsonx. With clang and -DKV_FUZZ=ON it links libFuzzer and
# the whole build is instrumented: scripts/fuzz configures that build with
# -DCMAKE_PROJECT_INCLUDE=cmake/fuzz.cmake, so this file is read right after
# project() and its flags reach every component (the same happens when the
# top-level CMakeLists.txt includes it before the components). In
# every other build it links fuzz/replay_main.cc, which runs each stored input
# of fuzz/corpus/<name>/ once; ctest runs that replay under the label "fuzz",
# so every input that once failed stays a regression case.
include_guard(GLOBAL)

option(KV_FUZZ "Link the fuzz targets with libFuzzer (clang; scripts/fuzz sets the flags)" OFF)

# Flags for every translation unit of a fuzz build. libstdc++ 12 offers
# <expected> only when __cpp_concepts reads 202002L, which clang 16 does not
# announce yet although it implements what <expected> needs.
set(KV_FUZZ_CXX_FLAGS
    "-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined")

if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (clang++-16); use scripts/fuzz")
  endif()
  # Boost.Stacktrace includes <backtrace.h>, which Debian installs in g++'s
  # private include folder; clang may look there after its own folders.
  file(GLOB kv_backtrace_h /usr/lib/gcc/*/*/include/backtrace.h)
  if(kv_backtrace_h)
    list(GET kv_backtrace_h 0 kv_backtrace_h)
    get_filename_component(kv_backtrace_dir ${kv_backtrace_h} DIRECTORY)
    string(APPEND KV_FUZZ_CXX_FLAGS " -idirafter ${kv_backtrace_dir}")
  endif()
  if(CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
    # Read at the top before the components: instrument everything.
    separate_arguments(kv_fuzz_flag_list UNIX_COMMAND "${KV_FUZZ_CXX_FLAGS}")
    add_compile_options(${kv_fuzz_flag_list})
    add_link_options(-fsanitize=address,undefined)
  elseif(NOT CMAKE_CXX_FLAGS MATCHES "fuzzer-no-link")
    # Options added in a subdirectory would miss the libraries under test.
    message(FATAL_ERROR
      "KV_FUZZ instruments every component: configure with scripts/fuzz, or with "
      "-DCMAKE_PROJECT_INCLUDE=${CMAKE_SOURCE_DIR}/cmake/fuzz.cmake")
  endif()
endif()

if(NOT TARGET kv_fuzz_all)
  add_custom_target(kv_fuzz_all)
endif()

function(kv_fuzz_target)
  cmake_parse_arguments(KV "" "NAME" "DEPS" ${ARGN})
  set(target kv_fuzz_${KV_NAME})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${KV_NAME})
  if(KV_FUZZ)
    add_executable(${target} ${CMAKE_SOURCE_DIR}/fuzz/${KV_NAME}_fuzz.cc)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    # Each stored input once, no fuzzing: the same regression check as the
    # replay driver, under the sanitizers.
    add_test(NAME fuzz.${KV_NAME} COMMAND ${target} -runs=0 ${corpus})
  else()
    # The replay driver is compiled once for every target, and the targets
    # share the libraries' precompiled header: the same flags reach both.
    if(NOT TARGET kv_fuzz_replay)
      add_library(kv_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
    endif()
    add_executable(${target} ${CMAKE_SOURCE_DIR}/fuzz/${KV_NAME}_fuzz.cc)
    target_link_libraries(${target} PRIVATE kv_fuzz_replay)
    if(KV_PCH AND TARGET kv_pch_lib)
      target_precompile_headers(${target} REUSE_FROM kv_pch_lib)
    endif()
    add_test(NAME fuzz.${KV_NAME} COMMAND ${target} ${corpus})
  endif()
  target_link_libraries(${target} PRIVATE ${KV_DEPS})
  set_tests_properties(fuzz.${KV_NAME} PROPERTIES LABELS fuzz)
  add_dependencies(kv_fuzz_all ${target})
endfunction()
