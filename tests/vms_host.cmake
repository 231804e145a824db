# vms-host's readable form and its thread of writing, without a plugin; threaded, so that it also
# runs under ThreadSanitizer.
if(TARGET vms_host_output)
    add_executable(vms_host_output_test ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_output_test.cpp)
    target_link_libraries(vms_host_output_test PRIVATE vms_host_output GTest::gtest_main)
    gtest_discover_tests(vms_host_output_test PROPERTIES LABELS threaded DISCOVERY_TIMEOUT 60)
endif()

# vms-host against simulated cameras, launched with a lowered descriptor limit. Built like the
# end-to-end tests (tests/e2e.cmake, read before this file): their helpers, the same tool paths.
if(TARGET e2e_host_test)
    add_executable(vms_host_descriptors_test
        ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_descriptors_test.cpp)
    target_include_directories(vms_host_descriptors_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
    target_link_libraries(vms_host_descriptors_test PRIVATE test_support camera_sim
        GTest::gtest_main nlohmann_json::nlohmann_json)
    get_target_property(e2e_definitions e2e_host_test COMPILE_DEFINITIONS)
    target_compile_definitions(vms_host_descriptors_test PRIVATE ${e2e_definitions})
    add_dependencies(vms_host_descriptors_test vms-host qarc_plugin)
    gtest_discover_tests(vms_host_descriptors_test PROPERTIES LABELS threaded TIMEOUT 180
        DISCOVERY_TIMEOUT 60)
endif()

# vms-host's end: its exit statuses, and a reader of its output that stops reading. A copy of the
# plugin with a thread that never ends makes the stop unclean.
if(TARGET e2e_host_test)
    add_library(vms_host_stray_thread_plugin SHARED ${PROJECT_SOURCE_DIR}/src/main.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/stray_thread_plugin.cpp)
    target_link_libraries(vms_host_stray_thread_plugin PRIVATE qarc_core)
    set_target_properties(vms_host_stray_thread_plugin PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(vms_host_stray_thread_plugin PRIVATE
        "-Wl,--version-script=${QARC_PLUGIN_EXPORTS}")

    add_executable(vms_host_plugin_library_test
        ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_plugin_library_test.cpp
        ${PROJECT_SOURCE_DIR}/tools/vms-host/plugin_library.cpp)
    target_include_directories(vms_host_plugin_library_test PRIVATE
        ${PROJECT_SOURCE_DIR}/tools/vms-host)
    target_link_libraries(vms_host_plugin_library_test PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
    target_compile_definitions(vms_host_plugin_library_test PRIVATE
        QARC_STRAY_THREAD_PLUGIN="$<TARGET_FILE:vms_host_stray_thread_plugin>")
    add_dependencies(vms_host_plugin_library_test vms_host_stray_thread_plugin)
    gtest_discover_tests(vms_host_plugin_library_test PROPERTIES LABELS threaded
        DISCOVERY_TIMEOUT 60)

    add_executable(vms_host_exit_test ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_exit_test.cpp)
    target_include_directories(vms_host_exit_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
    target_link_libraries(vms_host_exit_test PRIVATE test_support camera_sim GTest::gtest_main
        nlohmann_json::nlohmann_json)
    get_target_property(e2e_definitions e2e_host_test COMPILE_DEFINITIONS)
    target_compile_definitions(vms_host_exit_test PRIVATE ${e2e_definitions}
        QARC_STRAY_THREAD_PLUGIN="$<TARGET_FILE:vms_host_stray_thread_plugin>")
    add_dependencies(vms_host_exit_test vms-host qarc_plugin vms_host_stray_thread_plugin)
    gtest_discover_tests(vms_host_exit_test PROPERTIES LABELS threaded TIMEOUT 180
        DISCOVERY_TIMEOUT 60)
endif()
