# The start-up benchmark also runs the program itself on an X server.
if(TARGET zeltrani)
  add_dependencies(bench_gui zeltrani)
  target_compile_definitions(bench_gui PRIVATE ZT_PROGRAM="$<TARGET_FILE:zeltrani>")
endif()
