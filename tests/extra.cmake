# zebget's tests: the option rules, names and formatting checked on its code, and
# the built binary run as a child process against the local test server.
if(TARGET zebget AND TARGET zebnet_httpd)
  file(GLOB ZEBNET_CLI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e_cli/*.cpp)
  if(ZEBNET_CLI_TEST_SOURCES)
    add_executable(cli_tests ${ZEBNET_CLI_TEST_SOURCES})
    # The support library brings the nginx and test-CA helpers for the https cases;
    # libcrypto the SHA-2 digests the --checksum cases expect.
    target_link_libraries(cli_tests PRIVATE zebget_core zebnet_httpd zebnet_test_support
      OpenSSL::Crypto GTest::gtest_main util)
    target_compile_definitions(cli_tests PRIVATE
      ZEBGET_PATH="$<TARGET_FILE:zebget>"
      ZEBGET_MAN_PAGE="${PROJECT_SOURCE_DIR}/tools/zebget/zebget.1")
    add_dependencies(cli_tests zebget)
    target_precompile_headers(cli_tests REUSE_FROM zebnet_test_support)
    # The crash test mostly waits for its seeded kill moments: as an entry of
    # its own it runs beside the rest instead of after it.
    add_test(NAME cli_tests COMMAND cli_tests --gtest_filter=-CliCrash.*:CliBounded.*)
    add_test(NAME cli_crash_tests COMMAND cli_tests --gtest_filter=CliCrash.*)
    # Jobs that cannot progress, each waiting out its bound: beside the rest too.
    add_test(NAME cli_bounded_tests COMMAND cli_tests --gtest_filter=CliBounded.*)
    set_tests_properties(cli_tests cli_crash_tests cli_bounded_tests PROPERTIES TIMEOUT 600)
    set_tests_properties(cli_bounded_tests PROPERTIES COST 900)
    # Started first (a fresh build has no timings): the long waits overlap the rest.
    set_tests_properties(cli_crash_tests PROPERTIES COST 1000)
    set_tests_properties(cli_tests PROPERTIES COST 500)
  endif()
endif()

# The reliability tests: seeded fault scenarios against several mirrors of the
# test server, cancel and lifecycle storms, resource faults, hostile servers.
if(TARGET zebnet_httpd)
  zebnet_test_exe(fault_tests ${CMAKE_CURRENT_SOURCE_DIR}/faults FaultMatrix Storm BodyEnd BoundedWork HostileServer
    EarlyMirrors ReplacedFile)
  set_tests_properties(fault_tests_FaultMatrix PROPERTIES COST 400)
endif()
