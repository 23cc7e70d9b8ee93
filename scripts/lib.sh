# Shared by the scripts: installing what is missing from Debian's packages.

korvane_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs each named package that is not installed yet; runs apt-get update once, first.
korvane_install() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  korvane_sudo apt-get update -qq
  korvane_sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Generates each named locale (such as de_DE.UTF-8) that the system does not have yet, from the
# definitions of the locales package.
korvane_locales() {
  local name have
  have=$(locale -a | tr '[:upper:]' '[:lower:]' | sed 's/utf-\?8/utf8/')
  for name in "$@"; do
    local key
    key=$(echo "$name" | tr '[:upper:]' '[:lower:]' | sed 's/utf-\?8/utf8/')
    grep -qxF "$key" <<<"$have" && continue
    echo "generating the locale $name"
    korvane_sudo localedef -i "${name%%.*}" -f "${name#*.}" "$name"
  done
}

# Runs one CTest preset, then names every test or case that was skipped and why (CTest itself
# shows a skipped entry, not its reason). Under CI=true a skip that the build does not declare
# has already failed its entry.
korvane_ctest() {
  local preset=$1 folder=$2 status=0
  ctest --preset "$preset" || status=$?
  grep -h -e '^korvane_tests: skip' -e '^skipped ' -e '^skip not declared' \
    "$folder/Testing/Temporary/LastTest.log" 2>/dev/null | sed 's/^/  /' || true
  return "$status"
}

# The program alone: the compiler, CMake with Ninja, OpenSSL's headers (libssl is loaded at run
# time, only for TLS).
KORVANE_PROGRAM_PACKAGES=(cmake ninja-build g++ libssl-dev)
# The program and its tests: GoogleTest, the real rsyslog with its TLS and RELP inputs that
# the end-to-end tests send to, and the locale definitions whose number formats they read.
KORVANE_BUILD_PACKAGES=("${KORVANE_PROGRAM_PACKAGES[@]}" libgtest-dev openssl python3 rsyslog
                        rsyslog-openssl rsyslog-relp util-linux time locales)
# The demo: the program, and a throwaway rsyslog that takes UDP.
KORVANE_DEMO_PACKAGES=("${KORVANE_PROGRAM_PACKAGES[@]}" python3 rsyslog)
# Packages and their checks.
KORVANE_PACKAGE_PACKAGES=(dpkg-dev lintian mandoc man-db file)
# The fuzz harnesses: clang with its libFuzzer and sanitizer runtimes.
KORVANE_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows leg: cross-compilers, GoogleTest's sources to build for Windows, Wine, and
# GnuTLS's server and client for a receiver that offers finite-field Diffie-Hellman.
KORVANE_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64 gnutls-bin)
# The locales whose number formats the tests read: a comma, a point, and a separator beyond
# ASCII (U+066B).
KORVANE_TEST_LOCALES=(de_DE.UTF-8 de_CH.UTF-8 ps_AF.UTF-8)
