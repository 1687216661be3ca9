# The two commands of the README, `make demo` and `make test`, and the
# helpers behind them.
BUILD ?= build
ASAN ?= build-asan
FUZZ ?= build-fuzz
FUZZERS := startup door getstr polls league
FUZZ_SECONDS ?= 600
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test deps asan unit-asan fuzz-build fuzz-smoke fuzz bench clean install uninstall

all: build

# configure DIR with OPTIONS the first time; later runs configure it again
# with what it has, so that GoogleTest installed since (by `make deps`) is found
configure = if [ -f $(1)/CMakeCache.txt ]; then cmake -S . -B $(1) >/dev/null; \
            else cmake -S . -B $(1) $(GEN) $(2); fi

build:
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)

# only the door, the host stand-in, its telnet port and the sysop's tool (the
# demo's sample polls): no GoogleTest needed, but what the door links (inih)
demo:
	@sh tools/deps.sh --build
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS) --target tallyhold thbbs thlisten tallyhold-admin
	@TALLYHOLD_BUILD=$(abspath $(BUILD)) sh tools/demo.sh $(ARGS)

# packages the tests need; installed when we can, named when we cannot
deps:
	@sh tools/deps.sh

# the same programs under AddressSanitizer and UndefinedBehaviorSanitizer
asan:
	@$(call configure,$(ASAN),-DTALLYHOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
	cmake --build $(ASAN) -j $(JOBS)

# every test against the plain build, then the unit tests and the
# end-to-end tests once more against the sanitizer build; the two-host tests
# say in one line why they skip where they cannot run
test: deps
	@$(MAKE) --no-print-directory build asan
	@bash tests/multihost/bed.sh --check || true
	@bash tests/league/bed.sh --check || true
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-smoke

# The fuzz targets need clang's libFuzzer; without it they are skipped, with
# one line that says so. New inputs go into $(FUZZ)/corpus-TARGET, seeded
# from the corpus kept in tests/fuzz/corpus (tests/fuzz/mkcorpus.py).
fuzz_ok = command -v clang++ >/dev/null 2>&1 && \
          echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' | \
          clang++ -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1
fuzz_run = for t in $(FUZZERS); do mkdir -p $(FUZZ)/corpus-$$t && \
           echo "fuzz $$t: $(1) s" && \
           $(FUZZ)/fuzz_$$t -max_total_time=$(1) -timeout=10 -print_final_stats=1 \
               -artifact_prefix=$(abspath $(FUZZ))/crash-$$t- \
               $(abspath $(FUZZ))/corpus-$$t $(abspath tests/fuzz/corpus/$$t) 2>$(FUZZ)/fuzz-$$t.log || \
           { tail -40 $(FUZZ)/fuzz-$$t.log; exit 1; }; \
           grep -E '^stat::number_of_executed_units' $(FUZZ)/fuzz-$$t.log; done

fuzz-build:
	@if [ -f $(FUZZ)/CMakeCache.txt ]; then cmake -S . -B $(FUZZ) >/dev/null; \
	 else CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(GEN) -DTALLYHOLD_FUZZ=ON \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; fi
	cmake --build $(FUZZ) -j $(JOBS)

# a few seconds each over the kept corpus, so a regression shows in every test run
fuzz-smoke:
	@if $(fuzz_ok); then $(MAKE) --no-print-directory fuzz-build && $(call fuzz_run,3); \
	 else echo "fuzz targets skipped: clang with libFuzzer not found"; fi

# the long campaigns: FUZZ_SECONDS each (make fuzz FUZZ_SECONDS=3600)
fuzz:
	@if $(fuzz_ok); then $(MAKE) --no-print-directory fuzz-build && $(call fuzz_run,$(FUZZ_SECONDS)); \
	 else echo "fuzz targets skipped: clang with libFuzzer not found"; exit 1; fi

unit-asan: asan
	$(ASAN)/unit_tests --gtest_brief=1

bench: deps build
	@sh bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)

# make install [PREFIX=/usr/local] [DESTDIR=...]: the door, the host stand-in,
# the man pages, the sysop's guide and its host scripts. cmake --install lists
# what it laid out in $(BUILD)/install_manifest.txt; make uninstall, with the
# same DESTDIR, removes exactly those files and the guide's own directories.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || { echo "make uninstall: nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	    rm -f "$(DESTDIR)$$f" && echo "removed $(DESTDIR)$$f"; \
	    case $$f in */doc/tallyhold/*/*) rmdir "$(DESTDIR)$${f%/*}" "$(DESTDIR)$${f%/*/*}" 2>/dev/null || true;; \
	                */doc/tallyhold/*) rmdir "$(DESTDIR)$${f%/*}" 2>/dev/null || true;; esac; \
	done < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt
