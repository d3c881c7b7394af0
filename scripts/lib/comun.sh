# Shared by the scripts: the Debian packages the project needs and how to install them.

# To build and run the program.
PAQUETES_PROGRAMA=(cmake g++ make pkgconf qt6-base-dev qt6-svg-dev libqt6svg6 libcurl4-openssl-dev
                   libmariadb-dev zlib1g-dev ca-certificates fonts-dejavu-core qt6-translations-l10n
                   xdg-utils)
# Also needed by the tests and their local servers.
PAQUETES_PRUEBAS=("${PAQUETES_PROGRAMA[@]}" python3 openssl python3-aiosmtpd mariadb-server
                  mariadb-client galera-4 rsync php-cli php-mysql xvfb openbox trayer x11-utils
                  xdotool iproute2 valgrind)

# Installs the packages of the arguments that are missing (apt-get; through sudo when not root).
instalar_paquetes() {
    local faltan=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            faltan+=("$p")
        fi
    done
    [ ${#faltan[@]} -eq 0 ] && return 0
    echo "Installing: ${faltan[*]}"
    local como=()
    [ "$(id -u)" -ne 0 ] && como=(sudo)
    "${como[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${como[@]}" apt-get install -y -qq "${faltan[@]}"
}

# Configures and builds into the folder of the first argument (default build/); further
# arguments go to cmake's configure step. ccache is used when it is there.
compilar() {
    local carpeta=${1:-build}
    [ $# -gt 0 ] && shift
    local lanzador=()
    command -v ccache >/dev/null && lanzador=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$carpeta" -DCMAKE_BUILD_TYPE="${TIPO_COMPILACION:-RelWithDebInfo}" \
        "${lanzador[@]}" "$@" >/dev/null
    cmake --build "$carpeta" -j"$(nproc)"
}
