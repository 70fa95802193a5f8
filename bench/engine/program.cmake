# The idle benchmark runs the program itself, linked to the service's
# stand-in.
if(TARGET zeltrani)
  add_dependencies(bench_engine zeltrani)
  target_compile_definitions(bench_engine PRIVATE ZT_PROGRAM="$<TARGET_FILE:zeltrani>")
endif()
