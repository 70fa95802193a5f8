# The start-up tests run the program itself as a second copy.
if(TARGET zeltrani)
  add_dependencies(test_gui zeltrani)
  target_compile_definitions(test_gui PRIVATE ZT_PROGRAM="$<TARGET_FILE:zeltrani>")
endif()
