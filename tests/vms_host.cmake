# vms-host's readable form, without a plugin.
if(TARGET vms_host_output)
    add_executable(vms_host_output_test ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_output_test.cpp)
    target_link_libraries(vms_host_output_test PRIVATE vms_host_output GTest::gtest_main)
    gtest_discover_tests(vms_host_output_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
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
