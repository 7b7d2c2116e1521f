# kv_component(): one static library per component directory, named after its
# path ("internal/platform/errs" -> kv_platform_errs, "app/networkclient" ->
# kv_app_networkclient), with the *_test.cc files beside it as one test binary.
#
#   kv_component(LABEL kernel
#                DEPS kv_platform_errs            # public dependencies
#                PRIVATE_DEPS PkgConfig::RE2      # used only in .cc files
#                TEST_DEPS kv_platform_ctx)       # extra test-only dependencies
function(kv_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "^internal/" "" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} "kv_${rel}" PARENT_SCOPE)
endfunction()

function(kv_component)
  cmake_parse_arguments(KV "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  kv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${KV_DEPS} PRIVATE ${KV_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${KV_DEPS})
  endif()
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${KV_TEST_DEPS} GTest::gmock_main)
    gtest_discover_tests(${name}_test
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${KV_LABEL}")
  endif()
endfunction()
