# The reference figure of SEARCH: SQLite's LIKE scan of the same messages.
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_engine PRIVATE SQLite::SQLite3)
