# The camera-sim command line in a process of its own.
if(TARGET camera-sim)
    add_test(NAME camera_sim_cli
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/camera-sim/cli_check.sh $<TARGET_FILE:camera-sim>)
    set_tests_properties(camera_sim_cli PROPERTIES LABELS threaded TIMEOUT 60)
endif()
