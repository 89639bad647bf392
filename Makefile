# Front door to the CMake build. `make build` puts the programs in build/bin/.
JOBS ?= $(shell nproc)

# ccache, where it is installed, with paths taken relative to the tree: a build of the
# same sources in another clone is then found in the cache as well.
ifneq ($(shell command -v ccache 2>/dev/null),)
LAUNCHER := -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
endif

CTEST := ctest --output-on-failure --no-tests=error --timeout 1200 -j $(JOBS)

.PHONY: build build-sanitize build-nowindow check test test-plain test-sanitize test-nowindow \
	test-valgrind fuzz format format-check demo bench clean windows package-windows test-windows

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) >/dev/null
	cmake --build build -j $(JOBS)

# Everything CI runs, in this order, each step timed (scripts/check): format-check, build,
# test-plain, build-nowindow, test-nowindow, build-sanitize, test-sanitize, test-valgrind,
# windows, test-windows. The same every time: the fuzz targets replay their corpora inside
# the suites; timed fuzzing is `make fuzz`.
check:
	bash scripts/check

# The whole suite, then the suite built with AddressSanitizer and UBSan.
test: test-plain test-sanitize

test-plain: build
	cd build && $(CTEST) -LE '^windows$$'

# pwmscope as a machine without SDL2 builds it (-DPWMSCOPE_WINDOW=OFF), in build-nowindow/:
# the program, its tests and its fuzz targets; the rest of the tree is the plain build's.
build-nowindow:
	cmake -S . -B build-nowindow -DCMAKE_BUILD_TYPE=Release -DPWMSCOPE_WINDOW=OFF $(LAUNCHER) >/dev/null
	cmake --build build-nowindow -j $(JOBS) --target pwmscope pwmscope_tests pwmscope_live_tests \
		fuzz_capture fuzz_picture

# pwmscope's tests in that build, the program without its window.
test-nowindow: build-nowindow
	cd build-nowindow/pwmscope && $(CTEST) -LE '^windows$$'

# The sanitizer build, optimised (-O1), in build-asan/.
build-sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON $(LAUNCHER) >/dev/null
	cmake --build build-asan -j $(JOBS)

# The suite under the sanitizers, without the tests labelled `system`, whose subject is
# not the tools' memory (installing, the Debian package, manual pages, gputils, the window).
test-sanitize: build-sanitize
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		$(CTEST) -LE '^(system|windows)$$'

# The tests labelled `unit` and `fuzz`, and each tool on a realistic input, under
# valgrind's memcheck (scripts/valgrind-suite).
test-valgrind: build
	bash scripts/valgrind-suite

# Every libFuzzer target (clang, ASan, UBSan) for FUZZ_SECONDS (default 60) on a copy of
# its corpus; any finding fails and is kept in build-fuzz/findings/, to join the corpus.
fuzz:
	bash scripts/fuzz

# Every C++ file that git tracks, as the committed .clang-format lays it out.
FORMATTED = git ls-files -z '*.cc' '*.h'

format-check:
	$(FORMATTED) | xargs -0 clang-format --dry-run --Werror

format:
	$(FORMATTED) | xargs -0 clang-format -i

demo: build
	bash scripts/demo

bench: build
	bash bench/run_all

# The seven programs for 64-bit Windows, cross-built with Debian's mingw-w64 into
# build-windows/bin/*.exe; scripts/deps-windows installs the cross compilers and wine,
# and builds SDL2, libpng and zlib for Windows into KIT_WINDOWS_PREFIX once.
KIT_WINDOWS_PREFIX ?= /opt/pic18kit-windows
export KIT_WINDOWS_PREFIX

windows:
	bash scripts/deps-windows
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DKIT_WINDOWS_PREFIX=$(KIT_WINDOWS_PREFIX) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/scripts/wine-run $(LAUNCHER) >/dev/null
	cmake --build build-windows -j $(JOBS)

# build-windows/pic18kit-VERSION-windows-x64.zip: the programs, manual pages, a README.
package-windows: windows
	bash scripts/package-windows

# The Windows build under wine: its unit tests, the Linux build's end-to-end tests
# against its programs, its line editor in tmux, its zip (scripts/test-windows).
test-windows: build package-windows
	bash scripts/test-windows

clean:
	rm -rf build build-asan build-fuzz build-nowindow build-windows

# The programs and their manual pages under PREFIX, below DESTDIR when it is given;
# `uninstall` removes what the last install wrote; `package` writes build/pic18kit_*.deb.
PREFIX ?= /usr/local
.PHONY: install uninstall package

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build build --target uninstall

package: build
	cmake --build build --target package
