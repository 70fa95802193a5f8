# make run   - builds the program (optimised) and runs it
# make test  - builds everything with the sanitizers and runs every test
# make bench - builds the optimised benchmarks and runs them
# make fuzz  - builds the fuzz targets (clang, libFuzzer) and runs each for a while
JOBS ?= $(shell nproc)
TEST_DIR := build/test
REL_DIR := build/release

.PHONY: deps run test bench build-test build-release clean fuzz build-fuzz

deps:
	@tools/install-deps

build-release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) --target zeltrani

run: build-release
	$(REL_DIR)/zeltrani

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DZT_SANITIZE=ON -DZT_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_BENCH=ON
	cmake --build $(REL_DIR) -j $(JOBS)
	@for b in $(REL_DIR)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf build

# Fuzzing: FUZZ_SECONDS per target, FUZZ_LONG_SECONDS for the largest parsers
# (H.264, MP4); about 36 minutes in all by default. FUZZ_TARGETS picks some
# (e.g. FUZZ_TARGETS="png gif"). New inputs go to build/fuzz/found/<target>,
# crashes to build/fuzz/crashes/<target>; the seeds in fuzz/corpus stay as
# they are (copy a crash there once its fault is mended).
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 40
FUZZ_LONG_SECONDS ?= 330
LPAREN := (
FUZZ_TARGETS ?= $(shell grep '^zt_fuzz_target' fuzz/CMakeLists.txt | cut -d'$(LPAREN)' -f2 | cut -d' ' -f1)
FUZZ_LONG := h264 mp4
# Their inputs are cut to this many bytes: whole films decode so slowly that
# a run would try only a few dozen inputs a second.
FUZZ_LONG_MAX_LEN ?= 8192
FUZZ_SAN := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZT_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="-O1 -g $(FUZZ_SAN)" -DCMAKE_C_FLAGS="-O1 -g $(FUZZ_SAN)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: build-fuzz
	@status=0; for t in $(FUZZ_TARGETS); do \
	  secs=$(FUZZ_SECONDS); cap=; \
	  case " $(FUZZ_LONG) " in *" $$t "*) secs=$(FUZZ_LONG_SECONDS); cap=-max_len=$(FUZZ_LONG_MAX_LEN);; esac; \
	  mkdir -p $(FUZZ_DIR)/found/$$t $(FUZZ_DIR)/crashes/$$t; \
	  echo "== $$t ($$secs s)"; \
	  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(FUZZ_DIR)/fuzz/fuzz_$$t $(FUZZ_DIR)/found/$$t fuzz/corpus/$$t -max_total_time=$$secs $$cap -timeout=20 \
	    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/crashes/$$t/ \
	    > $(FUZZ_DIR)/$$t.log 2>&1 || { status=1; echo "   FAULT: see $(FUZZ_DIR)/$$t.log"; }; \
	  grep -E "^stat::number_of_executed_units|^stat::new_units_added" $(FUZZ_DIR)/$$t.log | sed 's/^/   /'; \
	done; exit $$status
