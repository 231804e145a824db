#!/bin/bash
# The install step as an integrator uses it: `cmake --install` lays out the plugin library with
# its home folder beside it, the Debian package holds the same and declares the packages of the
# libraries it links, and vms-host runs the installed library with that home folder.
# Everything goes to a folder of its own under the build tree.
set -u
build="$1"
vms_host="$2"
work="$build/install-check"
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
library_name="libBrelo Q-Arc.so"
plugin_dir="plugins"
files=("$plugin_dir/$library_name" "$plugin_dir/plugin-home/brelo_q_arc.json")

# 1. cmake --install
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 \
    || fail "cmake --install: $(cat "$work/install.log")"
for file in "${files[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# 2. The Debian package
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1 \
    || fail "cpack: $(cat "$work/cpack.log")"
packages=("$work"/package/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single .deb in $work/package"
package="${packages[0]}"
dpkg-deb -c "$package" > "$work/contents" || fail "dpkg-deb -c $package"
for file in "${files[@]}"; do
    grep -qF " ./opt/brelo-q-arc/$file" "$work/contents" \
        || fail "the package lacks /opt/brelo-q-arc/$file: $(cat "$work/contents")"
done
depends="$(dpkg-deb -f "$package" Depends)"
for name in libcurl libtinyxml2; do
    [[ "$depends" == *"$name"* ]] || fail "Depends lacks $name: $depends"
done
# Every library that the plugin links itself comes from a package that it declares.
installed="$prefix/$plugin_dir/$library_name"
package_of() { dpkg -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1; }
for soname in $(objdump -p "$installed" | awk '$1 == "NEEDED" { print $2 }'); do
    # The file the loader takes (with or without the merged /usr), else any of that name.
    path="$(ldd "$installed" | awk -v name="$soname" '$1 == name { print $3 }')"
    owner="$( [ -n "$path" ] && { package_of "$path"; package_of "${path#/usr}"; package_of "/usr$path"; } | head -n 1)"
    [ -n "$owner" ] || owner="$(package_of "*/$soname")"
    [ -n "$owner" ] || fail "no package holds $soname"
    [[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] \
        || fail "Depends lacks $owner (for $soname): $depends"
done

# 3. vms-host runs the installed library; its home folder is the one beside it.
mkdir -p "$work/ini"
NX_INI_DIR="$work/ini" "$vms_host" --plugin "$installed" --url http://127.0.0.1:9 --duration 1 \
    > "$work/vms-host.out" 2> "$work/vms-host.err"
status=$?
[ $status -eq 0 ] || fail "vms-host exit $status: $(grep '^vms-host: ' "$work/vms-host.err")"
grep -qF '{"kind":"compatible","device":"camera-1","value":true}' "$work/vms-host.out" \
    || fail "the installed sample manifest does not accept the camera: $(cat "$work/vms-host.out")"
grep -qF "Plugin home dir: \"$prefix/$plugin_dir/plugin-home\"" "$work/vms-host.err" \
    || fail "another home folder: $(grep 'home dir' "$work/vms-host.err")"
echo "install: ok ($(basename "$package"): $depends)"
