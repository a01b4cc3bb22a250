# The Windows build: everything below the window (base, platform, core, the window layer's
# toolkit-free part, the headless runner) and its tests, cross-compiled with Debian's mingw-w64 into
# build-windows/; the tests run under Wine. The libraries Debian has no mingw build of are
# cross-built once, outside the checkout, by tools/windows/build-deps.
WINDOWS_BUILD_DIR ?= build-windows
# The cross compilers, Wine, and what fetching, unpacking and building Debian's source packages
# takes: ICU's own tools for packing its data, and what makes RE2's Unicode tables.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev xz-utils g++ cmake make pkg-config \
	perl python3 python3-six unicode-data icu-devtools

.PHONY: setup-windows windows-deps windows test-windows

setup-windows:
	$(call apt_install,$(WINDOWS_PACKAGES),)

windows-deps: setup-windows
	JOBS=$(JOBS) tools/windows/build-deps >/dev/null

# A new prefix (the libraries' versions or build changed) starts the build tree's configuration
# afresh, so nothing found in the old one stays. The page build comes first, as for the Linux build:
# its files are embedded, by a generator built natively (with the Linux build's packages).
windows: windows-deps ui
	@deps=$$(tools/windows/build-deps --prefix); \
	if ! grep -qxF "STUDVANE_WINDOWS_DEPS:PATH=$$deps" $(WINDOWS_BUILD_DIR)/CMakeCache.txt 2>/dev/null; then \
	  rm -f $(WINDOWS_BUILD_DIR)/CMakeCache.txt; \
	fi; \
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=tools/windows/toolchain.cmake \
	  -DSTUDVANE_WINDOWS_DEPS:PATH="$$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTUDVANE_WINDOW=OFF
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# Each run gets a Wine prefix of its own, made first and removed at the end; no display is needed.
test-windows: windows
	@wineprefix=$$(mktemp -d); \
	trap 'WINEPREFIX=$$wineprefix wineserver -k 2>/dev/null; rm -rf "$$wineprefix"' EXIT; \
	export WINEPREFIX=$$wineprefix WINEDEBUG=-all; \
	wineboot --init && \
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
