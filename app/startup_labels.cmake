# Read by ctest after the runtime's tests were listed: the tests of the
# server edition's start carry the label "startup" besides "runtime", so
# `ctest -L startup` runs them alone. A test belongs to the start when its
# suite's name begins with one of the words below. (Each directory reads
# only its own list: ctest keeps variables across directories.)
set(kv_startup_suites "Native|ServerStart|HeadlessServerWindow|DesktopCookie")
foreach(kv_test IN LISTS kv_app_test_TESTS)
  if(kv_test MATCHES "^(${kv_startup_suites})")
    set_tests_properties("${kv_test}" PROPERTIES LABELS "runtime;startup")
  endif()
endforeach()
