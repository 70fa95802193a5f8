# The GUI's ARexx commands are tested with real REXX scripts run through the
# launcher.
if(TARGET zeltrani-rx)
  add_dependencies(test_gui zeltrani-rx)
  target_compile_definitions(test_gui PRIVATE ZT_LAUNCHER="$<TARGET_FILE:zeltrani-rx>")
endif()
