# vms-host runs the built plugin against a simulated camera, each in a process of its own.
if(TARGET vms-host AND TARGET qarc_plugin AND TARGET camera_sim)
    foreach(name e2e_host_test e2e_refusal_test e2e_process_test)
        add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${name}.cpp)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
        target_link_libraries(${name} PRIVATE test_support camera_sim GTest::gtest_main
            nlohmann_json::nlohmann_json)
        target_compile_definitions(${name} PRIVATE
            QARC_E2E_VMS_HOST="$<TARGET_FILE:vms-host>"
            QARC_E2E_PLUGIN="$<TARGET_FILE:qarc_plugin>"
            QARC_E2E_PLUGIN_HOME="${QARC_PLUGIN_HOME}"
            QARC_E2E_FOREIGN_LIBRARY="$<TARGET_FILE:tinyxml2::tinyxml2>")
        add_dependencies(${name} vms-host qarc_plugin)
    endforeach()
    # A few seconds each, cheap enough for the ThreadSanitizer run too.
    gtest_discover_tests(e2e_host_test PROPERTIES LABELS threaded TIMEOUT 120 DISCOVERY_TIMEOUT 60)
    # Kills a test process of its own and looks for the vms-host it started.
    gtest_discover_tests(e2e_process_test PROPERTIES LABELS threaded TIMEOUT 180
        DISCOVERY_TIMEOUT 60)
    # Waits for the camera link's fifth failed cycle (about 30 s): left out of that run.
    gtest_discover_tests(e2e_refusal_test PROPERTIES TIMEOUT 180 DISCOVERY_TIMEOUT 60)
endif()
