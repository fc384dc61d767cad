# The program suite starts the built CorvantelixUI, with its plugins beside it,
# on a virtual X desktop.
if(TARGET tst_trayprogram AND TARGET CorvantelixUI)
    add_dependencies(tst_trayprogram CorvantelixUI filmfinder webfinder)
    target_compile_definitions(tst_trayprogram PRIVATE
        CORVANTELIX_UI_PROGRAM="$<TARGET_FILE:CorvantelixUI>"
        CORVANTELIX_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop.supp")
endif()
