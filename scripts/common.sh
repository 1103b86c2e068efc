# Shared by scripts/run, scripts/test and scripts/bench: package installation and build helpers.
# Sourced, not executed.

VINDRAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build and the tests need: the narrow face of the window's captions
# (fonts-urw-base35), Qt's SVG support for the window's icon (libqt6svg6), the X protocol library
# that asks whether a window manager maximises (libxcb1-dev), the PNG library of vindral-decode's
# PNG output (libpng-dev), the checkers of what is installed and packaged (desktop-file-utils,
# mandoc, appstream, lintian; dpkg-dev and file for CPack's dpkg-shlibdeps), and the real encoder
# and the independent decoder of the differential test (ffmpeg, libstb-dev) among them.
VINDRAL_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                  qt6-base-dev libgl-dev libxcb1-dev libqt6svg6 fonts-dejavu-core
                  fonts-urw-base35 libpng-dev desktop-file-utils mandoc appstream lintian dpkg-dev
                  file ffmpeg libstb-dev)

# Installs whatever of VINDRAL_PACKAGES (plus any given as arguments) is missing. As root it runs
# apt-get itself, updating the package lists only when something must be installed; otherwise it
# prints the one command to run and fails.
vindral_install_missing() {
  local wanted=("${VINDRAL_PACKAGES[@]}" "$@") missing=() pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q "${missing[@]}"
}

vindral_jobs() {
  nproc 2>/dev/null || echo 2
}

# Installs what building and running another processor's programs needs: Debian's cross compiler,
# qemu-user (arm64), and through multiarch the processor's GoogleTest, PNG library and C++ run
# time (the programs run with the multiarch libraries alone). The argument is arm64 or i686. As
# root it adds the Debian architecture first; otherwise, like vindral_install_missing, it prints
# what to run and fails.
vindral_install_cross() {
  local debian packages
  case "$1" in
  arm64) debian=arm64 packages=(g++-aarch64-linux-gnu qemu-user libstdc++6:arm64) ;;
  i686) debian=i386 packages=(g++-i686-linux-gnu libstdc++6:i386) ;;
  *) echo "no cross build for $1 (arm64 or i686)" >&2; return 1 ;;
  esac
  packages+=("libgtest-dev:$debian" "libgmock-dev:$debian" "libpng-dev:$debian")
  if ! dpkg --print-foreign-architectures | grep -qx "$debian"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The $debian architecture is missing. Add it and the packages with:" >&2
      echo "  sudo dpkg --add-architecture $debian && sudo apt-get update" >&2
      echo "  sudo apt-get install -y ${packages[*]}" >&2
      return 1
    fi
    dpkg --add-architecture "$debian"
  fi
  vindral_install_missing "${packages[@]}"
}
