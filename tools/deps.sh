# Debian packages the build, the tests and the independent oracles need.
SCAN_PACKAGES=(
  cmake ninja-build g++ clang pkg-config
  libclang-rt-dev  # clang's libFuzzer and sanitizer runtimes (only recommended by clang)
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libjbig-dev libhwy-dev
  libtiff-tools libjpeg-turbo-progs jbigkit-bin netpbm imagemagick giflib-tools libgif-dev
  libleptonica-dev libvips-dev libturbojpeg0-dev liblcms2-dev
  qpdf poppler-utils img2pdf libpoppler-cpp-dev libimage-exiftool-perl ghostscript
  time  # /usr/bin/time: the host tests measure processor time and peak memory with it
)

install_missing_packages() {
  local missing=() p
  for p in "${SCAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
