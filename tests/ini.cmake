# The .ini switches in processes of their own: each run gets its own environment and
# its own directory under the build tree.
add_executable(ini_process_check ${CMAKE_CURRENT_SOURCE_DIR}/ini/ini_process_check.cpp)
target_link_libraries(ini_process_check PRIVATE qarc_core)

set(INI_ENV_ROOT ${CMAKE_CURRENT_BINARY_DIR}/ini-env)

function(add_ini_process_test mode labels)
    add_test(NAME ini_process.${mode} COMMAND ini_process_check ${mode})
    set_tests_properties(ini_process.${mode} PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT "QARC_INI_TEST_ROOT=${INI_ENV_ROOT};${ARGN}")
endfunction()

add_ini_process_test(no-file unit
    "NX_INI_DIR=${INI_ENV_ROOT}/no-file" "HOME=${INI_ENV_ROOT}/no-file-home")
add_ini_process_test(home-dir unit
    "NX_INI_DIR=" "HOME=${INI_ENV_ROOT}/home")
add_ini_process_test(system-dir unit
    "NX_INI_DIR=" "HOME=")
add_ini_process_test(only-enable-output unit
    "NX_INI_DIR=${INI_ENV_ROOT}/only-enable-output")
add_ini_process_test(read-once unit
    "NX_INI_DIR=${INI_ENV_ROOT}/read-once")
add_ini_process_test(syntax unit
    "NX_INI_DIR=${INI_ENV_ROOT}/syntax")
add_ini_process_test(threads threaded
    "NX_INI_DIR=${INI_ENV_ROOT}/threads")
