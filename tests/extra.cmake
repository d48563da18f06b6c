# zebget's tests: the option rules, names and formatting checked on its code, and
# the built binary run as a child process against the local test server.
if(TARGET zebget AND TARGET zebnet_httpd)
  file(GLOB ZEBNET_CLI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e_cli/*.cpp)
  if(ZEBNET_CLI_TEST_SOURCES)
    add_executable(cli_tests ${ZEBNET_CLI_TEST_SOURCES})
    # The support library brings the nginx and test-CA helpers for the https cases.
    target_link_libraries(cli_tests PRIVATE zebget_core zebnet_httpd zebnet_test_support
      GTest::gtest_main util)
    target_compile_definitions(cli_tests PRIVATE
      ZEBGET_PATH="$<TARGET_FILE:zebget>"
      ZEBGET_MAN_PAGE="${PROJECT_SOURCE_DIR}/tools/zebget/zebget.1")
    add_dependencies(cli_tests zebget)
    add_test(NAME cli_tests COMMAND cli_tests)
    set_tests_properties(cli_tests PROPERTIES TIMEOUT 600)
  endif()
endif()

# The reliability tests: seeded fault scenarios against several mirrors of the
# test server, cancel and lifecycle storms, resource faults, hostile servers.
if(TARGET zebnet_httpd)
  zebnet_test_exe(fault_tests ${CMAKE_CURRENT_SOURCE_DIR}/faults)
endif()
