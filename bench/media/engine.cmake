# The player's benchmark reads its lines from the engine's reply queue.
target_link_libraries(bench_media PRIVATE engine)
