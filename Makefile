# Set-up and everyday commands. Each target installs what the build needs
# (Debian packages, as root) and configures from nothing when needed.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make pkg-config libsdl2-dev libsndfile1-dev libpng-dev \
           libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
# A private sound server for the capture test (it skips where none starts).
PACKAGES += pulseaudio pulseaudio-utils
# FFTW for the sample front end (band-pass and pitch search of recordings).
PACKAGES += libfftw3-dev
# --plot draws with cairo; the plot test reads the SVG back with libxml2.
PACKAGES += libcairo2-dev libxml2-dev
# A real SCPI client for the server's tests: PyVISA on its pure-Python backend.
PACKAGES += python3-pyvisa python3-pyvisa-py
# The recording tests check FLAC files with flac -t.
PACKAGES += flac
# A virtual X server for the thread-sanitizer run of the window in CI.
PACKAGES += xvfb
ARGS ?=
# The man page check (groff, man), the desktop entry check and `make deb`
# (dpkg-deb, dpkg-shlibdeps; CPack finds the ELF files with file).
PACKAGES += groff-base man-db desktop-file-utils dpkg-dev file

.PHONY: deps build run test test-repeat bench install deb clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program (its manual command is copied beside it as it is built).
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zentrolo
	cd data && $(abspath $(BUILD))/zentrolo --input demo $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test program whole, twice, its tests shuffled each time.
test-repeat: build
	cd $(BUILD) && ctest -C Repeat -L repeat --output-on-failure -j $(JOBS)

# The recording figures measure aubiopitch on the same file in the same run.
bench: PACKAGES += aubio-tools
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZENTROLO_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target zentrolo_bench
	./build-bench/zentrolo_bench

install: build
	cmake --install $(BUILD)

# A Debian package of the installed layout: $(BUILD)/zentrolo_VERSION_ARCH.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-bench

# Reliability: the libFuzzer harnesses of tests/fuzz and the long soak run
# (tests/fuzz/README.md tells how to read and replay what they find).
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS = fuzz_config fuzz_font fuzz_command_tail fuzz_key_script fuzz_options fuzz_wav fuzz_scpi
SOAK_MINUTES ?= 60

.PHONY: fuzz soak

fuzz: PACKAGES += clang libclang-rt-14-dev
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROLO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@out="$(CURDIR)/$(FUZZ_BUILD)"; failed=""; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p "$$out/corpus/$$t" "$$out/findings"; \
	  echo "== $$t, $(FUZZ_SECONDS) s"; \
	  if ! "$$out/$$t" "$$out/corpus/$$t" "$(CURDIR)/tests/fuzz/corpus/$$t" \
	      -max_total_time=$(FUZZ_SECONDS) -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
	      -artifact_prefix="$$out/findings/$$t-" >"$$out/$$t.log" 2>&1; then \
	    tail -n 40 "$$out/$$t.log"; failed="$$failed $$t"; \
	  fi; \
	  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$$out/$$t.log" || true; \
	done; \
	if [ -n "$$failed" ]; then echo "findings in:$$failed (inputs in $$out/findings)"; exit 1; fi

soak: build
	cd $(BUILD) && ZENTROLO_SOAK_MINUTES=$(SOAK_MINUTES) ./test_soak
