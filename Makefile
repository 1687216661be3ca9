# The two commands of the README, `make demo` and `make test`, and the
# helpers behind them.
BUILD ?= build
ASAN ?= build-asan
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test deps asan unit-asan bench clean install uninstall

all: build

# configure DIR with OPTIONS the first time; later runs configure it again
# with what it has, so that GoogleTest installed since (by `make deps`) is found
configure = if [ -f $(1)/CMakeCache.txt ]; then cmake -S . -B $(1) >/dev/null; \
            else cmake -S . -B $(1) $(GEN) $(2); fi

build:
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)

# only the door, the host stand-in and its telnet port: no GoogleTest needed
demo:
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS) --target tallyhold thbbs thlisten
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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

unit-asan: asan
	$(ASAN)/unit_tests --gtest_brief=1

bench: deps build
	@sh bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN)

# make install [PREFIX=/usr/local] [DESTDIR=...]: the door, the host stand-in,
# the man pages and the sysop's guide. cmake --install lists what it laid out
# in $(BUILD)/install_manifest.txt; make uninstall, with the same DESTDIR,
# removes exactly those files and the guide's own directory.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || { echo "make uninstall: nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	    rm -f "$(DESTDIR)$$f" && echo "removed $(DESTDIR)$$f"; \
	    case $$f in */doc/tallyhold/*) rmdir "$(DESTDIR)$${f%/*}" 2>/dev/null || true;; esac; \
	done < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt
