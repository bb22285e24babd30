# make run   installs what is missing, builds the program and starts it
# make test  installs what is missing, builds everything with sanitizers and runs every test; CTest
#            runs one test more than the cores: the longest scenario mostly waits on a timer; when a
#            test fails, the last lines printed say why
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: deps web run test bench build clean

deps:
	@bash scripts/deps.sh

web: deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

build: web
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/quorvel $(ARGS)

test: web
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_UNITY=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $$(( $(JOBS) + 1 )) || \
		{ bash $(CURDIR)/scripts/failed_tests_digest.sh $(CURDIR)/$(TEST_DIR); exit 1; }

# Builds the benchmarks and runs each; QUORVEL_BENCH_SMOKE=1 makes them brief (the test suite runs
# them that way). The page benchmarks need a display and Chromium: bench/page_*.sh, run by hand.
bench: web
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build
