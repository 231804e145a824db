# The shared library as the VMS sees it: its dynamic symbol table, and its entry point
# after dlopen.
if(TARGET qarc_plugin)
    add_test(NAME plugin.exports
        COMMAND ${CMAKE_COMMAND}
            -DNM=${CMAKE_NM}
            -DLIBRARY=$<TARGET_FILE:qarc_plugin>
            "-DEXPECTED=createNxPlugin\;nxLibContext\;nxSdkVersion\;nxSetUnitTestOptions"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/plugin/check_exports.cmake)
    set_tests_properties(plugin.exports PROPERTIES LABELS unit)

    add_executable(plugin_load_check ${CMAKE_CURRENT_SOURCE_DIR}/plugin/plugin_load_check.cpp)
    # Only the SDK's headers: everything else must come through the loaded library.
    target_include_directories(plugin_load_check PRIVATE ${PROJECT_SOURCE_DIR}/platform)
    target_link_libraries(plugin_load_check PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(plugin_load_check qarc_plugin)
    add_test(NAME plugin.load COMMAND plugin_load_check $<TARGET_FILE:qarc_plugin>)
    set_tests_properties(plugin.load PROPERTIES LABELS unit)
endif()
