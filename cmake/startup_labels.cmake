# The tests of the server edition's start (suites named Startup...) carry the
# label "startup" besides their component's, so `ctest -L startup` runs them
# alone while the whole run still runs them once.
#
#   kv_startup_labels(<test target> <component label>)
#
# ctest reads the generated file after the target's tests were listed.
function(kv_startup_labels target label)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_startup_labels.cmake)
  file(WRITE ${file}
       "foreach(kv_test IN LISTS ${target}_TESTS)\n"
       "  if(kv_test MATCHES \"^Startup\")\n"
       "    set_tests_properties(\"\${kv_test}\" PROPERTIES LABELS \"${label};startup\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
