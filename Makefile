# Set-up and everyday commands. Each target installs what the build needs
# (Debian packages, as root) and configures from nothing when needed.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make pkg-config libsdl2-dev libsndfile1-dev libpng-dev \
           libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
ARGS ?=

.PHONY: deps build run test bench install clean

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

run: build
	cd data && ../$(BUILD)/zentrolo --input demo $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZENTROLO_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target zentrolo_bench
	./build-bench/zentrolo_bench

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) build-bench
