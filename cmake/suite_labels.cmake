# Tests of one route family carry a label of their own besides their
# component's, chosen by their suite names, so `ctest -L <label>` runs them
# alone while the whole run still runs them once.
#
#   kv_suite_labels(<test target> <component label> <label> <suite regex>)
#
# ctest reads the generated file after the target's tests were listed.
function(kv_suite_labels target component label regex)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${label}_labels.cmake)
  file(WRITE ${file}
       "foreach(kv_test IN LISTS ${target}_TESTS)\n"
       "  if(kv_test MATCHES \"${regex}\")\n"
       "    set_tests_properties(\"\${kv_test}\" PROPERTIES LABELS \"${component};${label}\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
