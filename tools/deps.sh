# Installs the Debian packages that building and running the program need,
# and those given as arguments (test.sh adds the test-only ones).
# Sourced by run.sh and test.sh; installs only what is missing.
quondel_install_deps() {
    local wanted=(cmake g++ make qt6-base-dev fonts-ipafont-gothic qt6-translations-l10n)
    wanted+=("$@")
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" </dev/null
}
