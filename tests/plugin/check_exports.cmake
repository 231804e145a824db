# cmake -DNM=<nm> -DLIBRARY=<shared library> -DEXPECTED=<a;b;...> -P check_exports.cmake
# Fails unless the library's dynamic symbol table defines exactly the expected names.

execute_process(
    COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE table
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on '${LIBRARY}' (${result}): ${errors}")
endif()

set(defined "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
    # "<address> <kind> <name>"; the name is the last field.
    if(line MATCHES "([^ \t]+)[ \t]*$")
        list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT defined)
list(REMOVE_DUPLICATES defined)

set(expected ${EXPECTED})
list(SORT expected)

if(NOT defined STREQUAL expected)
    set(unexpected ${defined})
    list(REMOVE_ITEM unexpected ${expected})
    set(missing ${expected})
    if(defined)
        list(REMOVE_ITEM missing ${defined})
    endif()
    list(LENGTH unexpected unexpectedCount)
    string(REPLACE ";" "\n  " unexpectedText "${unexpected}")
    string(REPLACE ";" "\n  " missingText "${missing}")
    message(FATAL_ERROR "'${LIBRARY}' exports differ.\n"
        "Missing:\n  ${missingText}\n"
        "Unexpected (${unexpectedCount}):\n  ${unexpectedText}")
endif()
message(STATUS "Exports as expected: ${defined}")
