# The player's benchmark reads its lines from the engine's reply queue and
# writes each picture into window pixels by the GUI's own picture code.
target_link_libraries(bench_media PRIVATE engine gui)
