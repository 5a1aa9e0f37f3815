# Shared by the build scripts: the packages every build needs.
SC_BASE_PACKAGES=(g++ cmake ninja-build libloki-dev googletest libgtest-dev libgmock-dev)
SC_JOBS=${SC_JOBS:-$(nproc 2>/dev/null || echo 4)}
