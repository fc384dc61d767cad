# The black-box tests start the server program, which listens on the fixed
# administration port.
foreach(suite tst_corvantelixserver tst_corvantelixserverkill)
    if(TARGET ${suite})
        add_dependencies(${suite} CorvantelixServer)
        target_compile_definitions(${suite} PRIVATE
            CORVANTELIX_SERVER_PROGRAM="$<TARGET_FILE:CorvantelixServer>")
        set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK port26000)
    endif()
endforeach()

# Silent peers for the tests of listings that wait on a site.
target_link_libraries(corvantelix_admin_testsupport PUBLIC corvantelix_engine_testsupport)
