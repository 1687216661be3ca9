# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
ASAN ?= build-asan
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test deps unit-asan bench clean install uninstall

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit-asan:
	@[ -f $(ASAN)/CMakeCache.txt ] || cmake -S . -B $(ASAN) $(GEN) -DTALLYHOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN) -j $(JOBS) --target unit_tests
	$(ASAN)/unit_tests --gtest_brief=1

bench: build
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
