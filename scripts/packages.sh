# Debian packages that building, testing and the demo need; sourced by the scripts beside it.
TESSALY_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql sqlite3
  mariadb-server odbc-mariadb
  haproxy pgbouncer prometheus curl
  libssl-dev openssl libcpp-httplib-dev
  libsystemd-dev systemd qt6-base-dev
  clang libclang-rt-14-dev clang-format
  procps iproute2
  dpkg-dev file lintian man-db groff-base
  python3 python3-pip
)

# Installs whatever of TESSALY_PACKAGES is missing; does nothing when all are present.
ensure_packages() {
  local missing=()
  local p
  for p in "${TESSALY_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
