# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
ASAN ?= build-asan
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test deps unit-asan bench clean

all: build

build:
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# packages the end-to-end tests need; installed when we can, named when we cannot
deps:
	@sh tools/deps.sh

demo: build
	@TALLYHOLD_BUILD=$(abspath $(BUILD)) sh tools/demo.sh $(ARGS)

test: deps build unit-asan
	@bash tests/multihost/bed.sh --check || true
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit-asan:
	@[ -f $(ASAN)/CMakeCache.txt ] || cmake -S . -B $(ASAN) $(GEN) -DTALLYHOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN) -j $(JOBS) --target unit_tests
	$(ASAN)/unit_tests --gtest_brief=1

bench: deps build
	@sh bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN)
