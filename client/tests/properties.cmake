include(${CMAKE_CURRENT_LIST_DIR}/plugintests.cmake)
