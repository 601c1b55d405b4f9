# Two commands: `make run` builds and starts the program, `make test` builds
# and runs the tests. Each first installs what a fresh Debian or Ubuntu
# machine lacks.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES := cmake make g++ qt6-base-dev qt6-serialport-dev qt6-qpa-plugins fonts-liberation
TEST_PACKAGES := $(BUILD_PACKAGES) xvfb xauth xdotool libxcb1-dev util-linux openbox

.PHONY: run test build clean

run: PACKAGES := $(BUILD_PACKAGES)
run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	    echo "lcdrx needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2; exit 1; fi
	cd $(BUILD) && ./lcdrx-sim

# The suites run one after another: some of them time what the program does.
# Then the whole suite once more, built with AddressSanitizer and UBSan.
test: PACKAGES := $(TEST_PACKAGES)
test: build
	cd $(BUILD) && ctest --output-on-failure
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLCDRX_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure

build:
	@./tools/ensure-packages $(PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
