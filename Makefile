# make run builds and starts the program, make test builds and runs the tests,
# make deb builds the Debian package. ./setup GOAL installs what a fresh
# Debian or Ubuntu machine lacks and then runs make GOAL; make itself checks
# again, through ./setup, so that a pull that needs a new package gets it.

# Under the POSIX locale that a bare system starts with, Qt writes a window's
# legacy title (WM_NAME) in the wrong encoding, and the tests find windows by
# their Czech titles through xdotool, which reads that title: so everything
# here runs under a UTF-8 locale.
ifneq ($(shell locale charmap 2>/dev/null),UTF-8)
export LC_ALL := C.UTF-8
endif

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test test-plain test-sanitize test-fuzz deb windows windows-test build clean arm64 armhf arm64-test armhf-test uart-test trixie-test trixie-deb

# Asks apt, through ./setup, for the packages of a goal only when setup (which
# holds the package lists) has changed since the last check for that goal;
# ./setup GOAL itself always checks.
define packages
	@stamp=$(BUILD)/.packages-$(1); \
	if [ ! -f "$$stamp" ] || [ setup -nt "$$stamp" ]; then \
	    ./setup packages $(1) && mkdir -p $(BUILD) && touch "$$stamp"; fi
endef

run: GOAL := run
run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	    echo "lcdrx: needs a graphical desktop, and neither DISPLAY nor WAYLAND_DISPLAY is set" >&2; exit 1; fi
	cd $(BUILD) && ./lcdrx-sim

# The suites run one after another: some of them time what the program does.
# Then the whole suite once more, built with AddressSanitizer and UBSan, and
# with Ninja, so that both of CMake's common generators keep building the tree
# (a folder made by another generator is configured anew); then the fuzzers,
# built with clang, side by side for a bounded time each.
test: test-plain test-sanitize test-fuzz
test test-plain test-sanitize test-fuzz: GOAL := test
test-plain: build
	cd $(BUILD) && ctest --output-on-failure -LE wine
test-sanitize:
	$(call packages,test)
	@if [ -f $(SANITIZE_BUILD)/CMakeCache.txt ] && \
	    ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(SANITIZE_BUILD)/CMakeCache.txt; then \
	    echo "$(SANITIZE_BUILD) was made by another generator: configuring it anew with Ninja"; \
	    rm -rf $(SANITIZE_BUILD)/CMakeCache.txt $(SANITIZE_BUILD)/CMakeFiles; fi
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLCDRX_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -LE wine
test-fuzz:
	$(call packages,test)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLCDRX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers
	cd $(FUZZ_BUILD) && ctest --output-on-failure -L fuzz -j$(JOBS)

# make test again in a Debian 13 root (Qt 6.8, GCC 14, clang 19) that
# tests/trixie/run makes with debootstrap and keeps in ~/.cache/lcdrx.
trixie-test:
	$(call packages,trixie-test)
	bash tests/trixie/run

# The Debian 13 packages, whose libraries have Debian 13's names, made in the
# same root from any Debian: build/trixie/lcdrx-cli_, lcdrx-network_ and
# lcdrx_<version>_amd64.deb, and those of the Pi in build/trixie/arm64 and
# build/trixie/armhf.
trixie-deb:
	$(call packages,trixie-deb)
	LCDRX_TRIXIE_OUT=$(CURDIR)/$(BUILD)/trixie bash tests/trixie/run deb arm64 armhf

# The Windows release, cross-built (Qt for Windows is built once and cached,
# see windows/build-qt); its tests run the zip and the installer under Wine.
windows:
	$(call packages,windows)
	bash windows/build

windows-test: GOAL := windows-test
windows-test: windows build
	cmake -S . -B $(BUILD) -DLCDRX_WINDOWS_DIR=$(CURDIR)/build/windows
	cmake --build $(BUILD) -j$(JOBS) --target tst_wine
	cd $(BUILD) && ctest --output-on-failure -L wine

# build/lcdrx-cli_<version>_<arch>.deb (headless), build/lcdrx-network_<version>_<arch>.deb
# and build/lcdrx_<version>_<arch>.deb
# (the window), from the same install rules as cmake --install.
deb: GOAL := deb
deb: build
	cd $(BUILD) && cpack -G DEB

# The Raspberry Pi packages, cross-built with Debian's multiarch into
# build/ARCH (cross/ARCH.cmake is the toolchain): build/ARCH/lcdrx-cli_<version>_ARCH.deb,
# lcdrx-network_<version>_ARCH.deb and lcdrx_<version>_ARCH.deb.
# Their tests run the cross-built suites under qemu-user.
CROSS_ARCHES := arm64 armhf
$(CROSS_ARCHES):
	$(call packages,$@)
	cmake -S . -B $(BUILD)/$@ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cross/$@.cmake
	cmake --build $(BUILD)/$@ -j$(JOBS)
	cd $(BUILD)/$@ && cpack -G DEB

# CROSS_TESTS_<arch>: the ctest options for that architecture's run (all
# suites unless set).
CROSS_TESTS_armhf ?=
CROSS_TESTS_arm64 ?=
$(CROSS_ARCHES:%=%-test): %-test: %
	$(call packages,$@)
	cd $(BUILD)/$* && ctest --output-on-failure -LE wine $(CROSS_TESTS_$*)

# The amd64 and arm64 packages on the kernel's own serial drivers (the 16550,
# the PL011 and an FTDI USB adapter), in QEMU guests that tests/uart/run starts.
uart-test: GOAL := uart-test
uart-test: deb arm64
	$(call packages,$@)
	python3 tests/uart/run --build $(BUILD)

build:
	$(call packages,$(or $(GOAL),run))
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
