# make run   - builds the program (optimised) and runs it
# make test  - builds everything with the sanitizers and runs every test
# make bench - builds the optimised benchmarks and runs them
JOBS ?= $(shell nproc)
TEST_DIR := build/test
REL_DIR := build/release

.PHONY: deps run test bench build-test build-release clean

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
