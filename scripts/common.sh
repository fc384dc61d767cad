# Shared by the scripts: installs the Debian packages the build needs.
# Idempotent: asks apt only when something is missing.

CORVANTELIX_PACKAGES=(qt6-base-dev qt6-base-dev-tools libssl-dev cmake ninja-build g++)
# The desktop client's program tests and screenshots: a virtual X server, a
# window manager, a system tray, and the tools that drive and capture them.
CORVANTELIX_PACKAGES+=(xvfb openbox trayer xdotool x11-utils x11-apps netpbm fonts-dejavu-core)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${CORVANTELIX_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs() {
    nproc 2>/dev/null || echo 4
}
