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
  python3 unzip man-db dpkg-dev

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
	# The fuzz targets of the file readers and the faces (clang, ASan + UBSan), a minute side by side.
	if command -v clang++ >/dev/null; then \
	  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j$(JOBS) && fuzz/run_fuzzers.sh build/fuzz 60; \
	else echo "clang++ not found: fuzz targets not run"; fi
	# The full Linux suite last, so the run closes on its summary.
	ctest --preset linux -j$(JOBS)

# Release archives and SHA256SUMS in dist/ (packaging/make_dist.sh; what goes in: packaging/files.txt),
# from the presets' build folders: after `make build` or `make test` nothing is compiled again.
dist: deps
	JOBS=$(JOBS) packaging/make_dist.sh --presets . build/dist dist

# Builds the archives twice and compares the bytes: once from the presets' build folders (the
# test builds, with tests and benchmarks configured in) and once from a copy of the tree in
# another folder, configured afresh with the release targets only. Then installs them as a
# user would (packaging/check_install.sh).
dist-check: build
	rm -rf build/dist-check
	mkdir -p build/dist-check/b/src && git ls-files -z | xargs -0 cp --parents -t build/dist-check/b/src
	epoch=$$(git log -1 --format=%ct) && \
	  SOURCE_DATE_EPOCH=$$epoch JOBS=$(JOBS) packaging/make_dist.sh --presets . build/dist-check/a/work build/dist-check/a/out >/dev/null && \
	  SOURCE_DATE_EPOCH=$$epoch JOBS=$(JOBS) build/dist-check/b/src/packaging/make_dist.sh \
	    build/dist-check/b/src build/dist-check/b/work build/dist-check/b/out >/dev/null
	cd build/dist-check && diff -r a/out b/out && echo "dist-check: both builds gave the same bytes:" && cat a/out/SHA256SUMS
	packaging/check_install.sh build/dist-check/a/out .

clean:
	rm -rf build dist demo.wav
