# The TrueType faces the GUI looks for in PROGDIR:Fonts/: DejaVu Sans (from
# Debian's fonts-dejavu-core) as the regular face and DejaVu Sans Bold as the
# bold one, copied next to the built program under the names the GUI uses.
set(ZT_FONT_SOURCE_DIR /usr/share/fonts/truetype/dejavu)
set(ZT_FONT_DIR ${CMAKE_BINARY_DIR}/Fonts)
set(zt_font_files)
foreach(pair "DejaVuSans.ttf=ZEZivo-Rovover.uze" "DejaVuSans-Bold.ttf=SLSans-Bold.ttf")
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${ZT_FONT_SOURCE_DIR}/${from})
    message(FATAL_ERROR "${ZT_FONT_SOURCE_DIR}/${from} is missing: install fonts-dejavu-core")
  endif()
  add_custom_command(OUTPUT ${ZT_FONT_DIR}/${to}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZT_FONT_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZT_FONT_SOURCE_DIR}/${from} ${ZT_FONT_DIR}/${to}
    DEPENDS ${ZT_FONT_SOURCE_DIR}/${from}
    COMMENT "Font ${to}")
  list(APPEND zt_font_files ${ZT_FONT_DIR}/${to})
endforeach()
add_custom_target(zt_fonts ALL DEPENDS ${zt_font_files})
add_dependencies(zeltrani zt_fonts)
