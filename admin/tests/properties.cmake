# The black-box tests start the server program, which listens on the fixed
# administration port.
if(TARGET tst_corvantelixserver)
    add_dependencies(tst_corvantelixserver CorvantelixServer)
    target_compile_definitions(tst_corvantelixserver PRIVATE
        CORVANTELIX_SERVER_PROGRAM="$<TARGET_FILE:CorvantelixServer>")
    set_tests_properties(tst_corvantelixserver PROPERTIES RESOURCE_LOCK port26000)
endif()

# Silent peers for the tests of listings that wait on a site.
target_link_libraries(corvantelix_admin_testsupport PUBLIC corvantelix_engine_testsupport)
