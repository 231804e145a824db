# scripts/demo.sh's options, checked before it builds anything.
add_test(NAME demo_seconds
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo/seconds_check.sh ${PROJECT_SOURCE_DIR}/scripts/demo.sh)
set_tests_properties(demo_seconds PROPERTIES LABELS unit TIMEOUT 60)
