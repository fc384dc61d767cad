# Ninja's moc step reruns only when a header it already knows changes, not when
# the glob adds a file to an existing target (the moc output for the new file is
# then missing). When a target's source list changes, drop its moc timestamp so
# the step runs again.
function(corvantelix_track_sources target)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    string(REPLACE ";" "\n" content "${ARGN}")
    set(old "")
    if(EXISTS ${list_file})
        file(READ ${list_file} old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE ${list_file} "${content}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()

# corvantelix_library(<target> [DEPS <libs>...])
# A static library of every source below the calling folder, tests/ excepted.
# Its include root is the folder itself, so headers are included as "net/socket.h".
function(corvantelix_library target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER sources EXCLUDE REGEX "/tests/")
    list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.h$")
    set(cpp ${sources})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    if(cpp)
        add_library(${target} STATIC ${sources})
        corvantelix_track_sources(${target} ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    else()
        # A library whose sources have not been written yet.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# corvantelix_tests(<library>)
# One Qt Test executable and CTest test per tests/tst_*.cpp of the calling folder.
# A test may use helpers from tests/testsupport/, built once as a library linked into every suite.
# tests/properties.cmake, when present, may set extra properties on the tests.
function(corvantelix_tests library)
    file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/tst_*.cpp)
    file(GLOB support CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/testsupport/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/testsupport/*.h)
    set(support_cpp ${support})
    list(FILTER support_cpp INCLUDE REGEX "\\.cpp$")
    set(helpers)
    if(support_cpp)
        # Built once and linked into every suite of the library.
        set(helpers ${library}_testsupport)
        add_library(${helpers} STATIC ${support})
        corvantelix_track_sources(${helpers} ${support})
        target_include_directories(${helpers} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        target_link_libraries(${helpers} PUBLIC ${library} Qt6::Test)
    endif()
    foreach(suite ${suites})
        get_filename_component(name ${suite} NAME_WE)
        add_executable(${name} ${suite})
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        target_link_libraries(${name} PRIVATE ${helpers} ${library} Qt6::Test)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            TIMEOUT 300
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
    endforeach()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/properties.cmake)
        include(${CMAKE_CURRENT_SOURCE_DIR}/tests/properties.cmake)
    endif()
endfunction()
