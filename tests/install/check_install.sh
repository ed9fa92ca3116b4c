#!/usr/bin/env bash
# Installs the build into a temporary prefix (files) or packs it (deb) and checks
# what a desktop expects to find. Usage: check_install.sh BUILD_DIR files|deb
set -euo pipefail
build="$1"
mode="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

app_id=org.oribel.Oribel

check_files() {
    local prefix="$work/prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for exe in oribel oribel-cli; do
        [ -x "$prefix/bin/$exe" ] || fail "bin/$exe is missing or not executable"
    done
    local desktop="$prefix/share/applications/$app_id.desktop"
    local metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
    [ -f "$desktop" ] || fail "menu entry missing"
    [ -f "$metainfo" ] || fail "metainfo missing"
    for size in 16 24 32 48 64 128 256 512; do
        local icon="$prefix/share/icons/hicolor/${size}x${size}/apps/oribel.png"
        [ -f "$icon" ] || fail "icon ${size}x${size} missing"
        file "$icon" | grep -q "${size} x ${size}" || fail "icon ${size}x${size} has another size"
    done
    for licence in OFL-Cairo.txt OFL-IBMPlexSansArabic.txt LICENSE-MaterialIcons.txt; do
        [ -f "$prefix/share/doc/oribel/$licence" ] || fail "$licence missing"
    done

    grep -qx 'Name=Oribel' "$desktop" || fail "English name missing"
    grep -qx 'Name\[ar\]=جمعية أوريبل' "$desktop" || fail "Arabic name missing"
    grep -qx 'Categories=Office;Finance;' "$desktop" || fail "categories are not Office/Finance"
    grep -qx 'Exec=oribel' "$desktop" || fail "Exec does not start the installed program"
    grep -qx 'Icon=oribel' "$desktop" || fail "Icon does not name the installed icon"
    grep -q "<release version=\"[0-9.]*\" date=" "$metainfo" || fail "metainfo has no release"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch the menu entry"

    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate"
    fi
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"
    fi
    # The installed command-line tool runs on its own (nothing left pointing at the build).
    "$prefix/bin/oribel-cli" --help >/dev/null || fail "installed oribel-cli does not run"
    local version
    version="$(sed -n 's/^project(Oribel VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
    [ "$("$prefix/bin/oribel-cli" --version)" = "oribel-cli $version" ] || fail "oribel-cli --version"
    # The window answers --version and --help without a display.
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$prefix/bin/oribel" --version)" = "oribel $version" ] ||
        fail "oribel --version"

    check_manual_pages "$prefix"
    check_completion "$prefix"
    check_timers "$prefix"
}

check_manual_pages() {
    local prefix="$1" exe page
    for exe in oribel oribel-cli; do
        page="$prefix/share/man/man1/$exe.1.gz"
        [ -f "$page" ] || fail "manual page of $exe missing"
        # Every option of --help is in the page.
        for option in $("$prefix/bin/$exe" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u); do
            zcat "$page" | grep -q -- "${option//-/\\\\-}\|$option" || fail "the manual page of $exe lacks $option"
        done
        if command -v man >/dev/null; then
            local warnings
            warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
            [ -z "$warnings" ] || fail "manual page of $exe: $warnings"
        fi
    done
    zcat "$prefix/share/man/man1/oribel-cli.1.gz" | grep -q 'EXIT STATUS' || fail "oribel-cli(1) has no exit status"
}

check_completion() {
    local script="$1/share/bash-completion/completions/oribel-cli"
    [ -f "$script" ] || fail "bash completion missing"
    local answers
    answers="$(bash -c '
        source "$1"
        complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _oribel_cli; echo "${COMPREPLY[*]}"; }
        complete_words oribel-cli bal
        complete_words oribel-cli balances ""
        complete_words oribel-cli --database x.sqlite report monthly --y
    ' _ "$script")" || fail "bash completion does not run"
    [ "$answers" = $'balances\ncheck refresh\n--year' ] || fail "bash completion answers: $answers"
}

check_timers() {
    local units="$1/lib/systemd/user" unit
    for unit in oribel-notify.timer oribel-notify.service oribel-deduct.timer oribel-deduct.service; do
        [ -f "$units/$unit" ] || fail "$unit missing"
    done
    grep -qx "ExecStart=$1/bin/oribel-cli notify-due" "$units/oribel-notify.service" || fail "notify service's program"
    if command -v systemd-analyze >/dev/null; then
        local runtime
        runtime="$(mktemp -d)"
        XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify --man=no "$units"/oribel-* ||
            fail "systemd-analyze verify"
        rm -rf "$runtime"
    fi
}

check_deb() {
    (cd "$build" && cpack -G DEB -B "$work/pack" >/dev/null) || fail "cpack"
    local deb
    deb="$(ls "$work"/pack/oribel_*.deb)" || fail "no oribel_*.deb"
    local depends
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    for needed in libqt6widgets6 libqt6core6 libsqlite3-0 qt6-qpa-plugins; do
        grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
    done
    if grep -q -- '-dev\b' <<<"$depends"; then fail "Depends names a -dev package"; fi
    dpkg-deb -f "$deb" Maintainer | grep -q '@localhost' && fail "the maintainer's address is a bogus host"
    local contents
    contents="$(dpkg-deb -c "$deb")"
    for path in ./usr/bin/oribel ./usr/bin/oribel-cli ./usr/share/applications/$app_id.desktop \
        ./usr/share/metainfo/$app_id.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/oribel.png \
        ./usr/share/man/man1/oribel.1.gz ./usr/share/man/man1/oribel-cli.1.gz \
        ./usr/share/bash-completion/completions/oribel-cli ./usr/share/doc/oribel/copyright \
        ./usr/share/doc/oribel/changelog.gz ./usr/lib/systemd/user/oribel-notify.timer \
        ./usr/lib/systemd/user/oribel-deduct.timer; do
        grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
    done
}

case "$mode" in
files) check_files ;;
deb) check_deb ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
