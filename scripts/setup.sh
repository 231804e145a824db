#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need,
# and only those that are missing. Quick when everything is there. When another
# install holds the package manager's lock, waits for it (QARC_SETUP_LOCK_WAIT
# seconds, 300 by default).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    clang libclang-rt-14-dev
    libcurl4-openssl-dev libtinyxml2-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcpp-httplib-dev
    binutils dpkg-dev
)

# The locks that apt-get and dpkg take, and how long to wait for another holder.
lock_files=(
    /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock
    /var/lib/apt/lists/lock /var/cache/apt/archives/lock
)
lock_wait_seconds="${QARC_SETUP_LOCK_WAIT:-300}"
lock_poll_seconds=2

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

# A lock another process holds: /proc/locks names its file by device and inode (POSIX and
# flock locks alike).
held_lock() {
    local file device id
    for file in "${lock_files[@]}"; do
        [ -e "$file" ] || continue
        device="$(stat -c %d "$file")"
        id="$(printf '%02x:%02x:%s' $(((device >> 8) & 0xfff)) \
            $(((device & 0xff) | ((device >> 12) & 0xfff00))) "$(stat -c %i "$file")")"
        if grep -q " $id " /proc/locks 2>/dev/null; then
            echo "$file"
            return 0
        fi
    done
    return 1
}

wait_for_package_manager() {
    local file waited=0
    file="$(held_lock)" || return 0
    echo "setup: another install holds the package manager's lock ($file);" \
        "waiting for it, up to $lock_wait_seconds s"
    while file="$(held_lock)"; do
        if [ "$waited" -ge "$lock_wait_seconds" ]; then
            echo "setup: $file is still locked after $waited s; run this again when the" \
                "other install is done" >&2
            exit 1
        fi
        sleep "$lock_poll_seconds"
        waited=$((waited + lock_poll_seconds))
    done
    echo "setup: the package manager is free after $waited s"
}

echo "setup: ${#missing[@]} of ${#packages[@]} packages missing; installing (with what they" \
    "depend on): ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# apt-get itself waits on the dpkg lock too, for one that is taken after this check.
apt_options=(-o "DPkg::Lock::Timeout=$lock_wait_seconds")
wait_for_package_manager
"${sudo_cmd[@]}" apt-get "${apt_options[@]}" update -qq
wait_for_package_manager
"${sudo_cmd[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
