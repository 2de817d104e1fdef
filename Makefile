# Thin wrapper over the CMake presets. `make demo` and `make test` install what a fresh
# Debian machine lacks, build everything and then render the demo or run every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PACKAGES := cmake g++ g++-multilib make pkg-config \
  googletest libgtest-dev libbenchmark-dev \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 \
  wine64 qemu-user \
  libpng-dev zlib1g-dev libsndfile1-dev libebur128-dev libx11-dev libcairo2-dev libfontconfig-dev libfreetype-dev \
  fonts-liberation2 xvfb xauth x11-utils sox dpf-plugins-vst clang libclang-rt-14-dev clang-format \
  lv2-dev liblilv-dev lilv-utils jalv jackd2 dpf-source ardour python3-numpy \
  libjack-jackd2-dev librtaudio-dev librtmidi-dev zip pulseaudio \
  python3 unzip man-db

.PHONY: deps build build-linux build-windows build-core32 demo test dist dist-check clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# The Linux test suite also checks the Windows builds (objdump, Wine): there they are required.
build-linux: deps
	cmake --preset linux -DKV30_REQUIRE_WINDOWS_BUILDS=ON >/dev/null
	cmake --build --preset linux -j$(JOBS)

build-windows: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS)
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j$(JOBS)

build-core32: deps
	cmake --preset linux32 >/dev/null
	cmake --build --preset linux32 -j$(JOBS)

build: build-linux build-windows build-core32

demo: build
	./build/linux/render/kv30-render resources/demo/demo.mid -o demo.wav

test: build
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j$(JOBS)
	cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan -j$(JOBS) --target kv30_thread_tests
	ctest --preset linux-tsan -j$(JOBS) -L threads
	ctest --preset linux-asan -j$(JOBS) -LE no-sanitizer
	ctest --preset linux32 -j$(JOBS)
	# The file readers' fuzz targets (clang, ASan + UBSan), about a minute each, side by side.
	if command -v clang++ >/dev/null; then \
	  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j$(JOBS) && fuzz/run_fuzzers.sh build/fuzz 60; \
	else echo "clang++ not found: fuzz targets not run"; fi
	# The full Linux suite last, so the run closes on its summary.
	ctest --preset linux -j$(JOBS)

# Release archives and SHA256SUMS in dist/ (packaging/make_dist.sh; what goes in: packaging/files.txt).
dist: deps
	JOBS=$(JOBS) packaging/make_dist.sh . build/dist dist

# Builds the archives twice, from two copies of the tree in two folders, and compares the bytes.
# Both copies are taken first and each is built by its own packaging script, so edits to the
# tree during a run change neither.
dist-check: deps
	rm -rf build/dist-check
	for copy in a b; do \
	  mkdir -p build/dist-check/$$copy/src && git ls-files -z | xargs -0 cp --parents -t build/dist-check/$$copy/src || exit 1; \
	done
	epoch=$$(git log -1 --format=%ct) && for copy in a b; do \
	  SOURCE_DATE_EPOCH=$$epoch JOBS=$(JOBS) build/dist-check/$$copy/src/packaging/make_dist.sh \
	    build/dist-check/$$copy/src build/dist-check/$$copy/work build/dist-check/$$copy/out >/dev/null || exit 1; \
	done
	cd build/dist-check && diff -r a/out b/out && echo "dist-check: both builds gave the same bytes:" && cat a/out/SHA256SUMS
	packaging/check_install.sh build/dist-check/a/out .

clean:
	rm -rf build dist demo.wav
