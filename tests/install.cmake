# The install step and the Debian package, in a folder of their own under the build tree.
if(TARGET qarc_plugin AND TARGET vms-host)
    add_test(NAME install_and_package
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/install_check.sh ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:vms-host>)
    set_tests_properties(install_and_package PROPERTIES LABELS install TIMEOUT 180)
endif()
