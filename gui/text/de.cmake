# The German table de.tsv becomes a source file of the GUI library holding the
# file's text. Run with -P, this same file writes that source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" text)
  file(WRITE "${OUT}" "// Made from de.tsv; edit that file instead.\nextern const char de_tsv[];\nconst char de_tsv[] = R\"zt_de(${text})zt_de\";\n")
  return()
endif()
set(zt_de_out ${CMAKE_CURRENT_BINARY_DIR}/de_tsv.cpp)
add_custom_command(OUTPUT ${zt_de_out}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_LIST_DIR}/de.tsv -DOUT=${zt_de_out} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/de.tsv ${CMAKE_CURRENT_LIST_FILE}
  VERBATIM)
target_sources(gui PRIVATE ${zt_de_out})
