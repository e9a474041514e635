# GoogleTest for the Windows suites, built from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (its project defines GTest::gtest and GTest::gtest_main)

# The suites that run under Wine: all but the Linux-only ones (the window host, the reference service).
set(VT_WINDOWS_SUITES
    bridge_file_name_test bridge_id3_tag_test bridge_track_id_test bridge_tls_test http_client_test text_json_wire_test
    http_proxy_rules_test http_router_test http_serve_content_test http_server_test text_text_test
    http_url_test text_utf8_test platform_files_test platform_instance_lock_test platform_spawn_test platform_time_test shell_flags_test
    appdata_log_data_dir_test shell_single_instance_test store_concurrency_test store_install_id_test
    text_json_read_test store_library_test store_music_dir_test store_settings_test store_time_stamp_test
    bridge_core_test bridge_desktop_routes_test bridge_library_routes_test bridge_library_keep_test store_saved_file_test bridge_settings_routes_test bridge_save_test bridge_save_progress_test
    service_checkin_test bridge_proxy_test platform_sockets_test bridge_origin_test platform_thread_group_test
    platform_environment_test platform_folders_test http_json_reply_test
    shell_window_layout_test bridge_save_jobs_test http_content_range_test bridge_partial_files_test
    shell_window_desktop_test store_descriptions_test bridge_descriptions_test)
