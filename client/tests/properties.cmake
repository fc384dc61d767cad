# The client's test helpers build on the administration test helpers (a
# temporary node directory, value texts).
if(TARGET corvantelix_client_testsupport AND TARGET corvantelix_admin_testsupport)
    target_link_libraries(corvantelix_client_testsupport PUBLIC corvantelix_admin_testsupport)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/plugintests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/programtests.cmake)
