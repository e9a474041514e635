# GoogleTest for the Windows suites, built from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (its project defines GTest::gtest and GTest::gtest_main)

# The suites that build and run under Wine so far.
set(VT_WINDOWS_SUITES bridge_tls_test http_client_test http_url_test http_router_test http_json_wire_test http_proxy_rules_test shell_flags_test
    store_json_read_test store_library_test store_settings_test)
