# Read by ctest after the program's tests were listed: all of them are
# tests of the server edition's start and carry the label "startup" besides
# "runtime".
foreach(kv_test IN LISTS kv_cmd_servernative_test_TESTS)
  set_tests_properties("${kv_test}" PROPERTIES LABELS "runtime;startup")
endforeach()
