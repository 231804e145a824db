# vms-host's readable form, without a plugin.
if(TARGET vms_host_output)
    add_executable(vms_host_output_test ${CMAKE_CURRENT_SOURCE_DIR}/vms-host/vms_host_output_test.cpp)
    target_link_libraries(vms_host_output_test PRIVATE vms_host_output GTest::gtest_main)
    gtest_discover_tests(vms_host_output_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endif()
