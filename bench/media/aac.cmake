# The media benchmarks share one program; the library's main() serves it
# unless one of the benchmark files brings its own.
target_link_libraries(bench_media PRIVATE benchmark::benchmark_main)
