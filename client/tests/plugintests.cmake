# The plugin suites load the two built plugins and two fixture libraries: one that
# is not a plugin and one plugin that names another interface. The fixtures are
# built beside the tests, never into the program folder.
add_library(tst_otheriidplugin MODULE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/otheriidplugin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/otheriidplugin.h)
target_include_directories(tst_otheriidplugin PRIVATE ${CMAKE_SOURCE_DIR}/plugins)
target_link_libraries(tst_otheriidplugin PRIVATE Qt6::Core)
add_library(tst_plainlibrary SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/plainlibrary.cpp)
set_target_properties(tst_otheriidplugin tst_plainlibrary PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixtures)

foreach(suite tst_contextpluginmanager tst_contextplugins tst_browseform)
    if(TARGET ${suite})
        add_dependencies(${suite} filmfinder webfinder tst_otheriidplugin tst_plainlibrary)
        target_compile_definitions(${suite} PRIVATE
            FILMFINDER_PATH="$<TARGET_FILE:filmfinder>"
            WEBFINDER_PATH="$<TARGET_FILE:webfinder>"
            OTHERIIDPLUGIN_PATH="$<TARGET_FILE:tst_otheriidplugin>"
            PLAINLIBRARY_PATH="$<TARGET_FILE:tst_plainlibrary>")
    endif()
endforeach()
# The address helper is checked on its own as well.
if(TARGET tst_contextplugins)
    target_sources(tst_contextplugins PRIVATE ${CMAKE_SOURCE_DIR}/plugins/searchurl.cpp)
endif()
