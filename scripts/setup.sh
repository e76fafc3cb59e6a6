#!/usr/bin/env bash
# Sets up everything the build and the tests need, skipping each step whose result is already
# there:
#   1. the Debian packages of the native build (apt-get);
#   2. a private CPython 3.14 root under .cache/py314/root, unpacked from a newer Debian suite
#      through a private apt configuration (the machine's own apt state is left untouched);
#   3. the virtual environment .venv with the test and benchmark tools;
#   4. the zelkor_yaml package itself, rebuilt only when its sources changed.
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="$CHECKOUT/.cache"
PY_CACHE="$CACHE/py314"
PY_ROOT="$PY_CACHE/root"
APT_DIR="$PY_CACHE/apt"
DEB_DIR="$PY_CACHE/debs"
VENV="$CHECKOUT/.venv"
VENV_PY="$VENV/bin/python"
LIBDIR="$PY_ROOT/usr/lib/x86_64-linux-gnu"

# The native build's Debian 12 packages (binutils also gives the tests nm and readelf), then the
# fuzz targets' compiler: clang-14 with libFuzzer and the sanitizer runtimes (libclang-rt-14-dev
# is only recommended, which apt skips here).
SYSTEM_PACKAGES=(libyaml-dev libicu-dev libpcre2-dev libgtest-dev patchelf cmake ninja-build
    pkg-config g++ binutils clang-14 libfuzzer-14-dev libclang-rt-14-dev)

# Suites that ship CPython 3.14, in order of preference.
PY_SUITES=(forky sid)

# The interpreter, its standard library and headers, and the shared libraries it and its
# extension modules load; they come from the same suite so that they agree on the C library.
PY_PACKAGES=(python3.14 python3.14-minimal libpython3.14-minimal libpython3.14-stdlib
    libpython3.14 libpython3.14-dev python3.14-dev python3.14-venv python3-pip-whl
    python3.14-dbg libpython3.14-dbg
    libc6 libgcc-s1 libstdc++6 libssl3t64 libexpat1 zlib1g libffi8 libzstd1 liblzma5 libbz2-1.0
    libsqlite3-0 libncursesw6 libtinfo6 libreadline8t64 libuuid1 libmpdec4)

# Test and benchmark tools, and the build backend (installed because the package is built
# without build isolation).
PIP_PACKAGES=(pytest pytest-timeout hypothesis PyYAML jinja2 sqlglot orjson scikit-build-core)
PIP_IMPORTS="pytest, pytest_timeout, hypothesis, yaml, jinja2, sqlglot, orjson, scikit_build_core"

KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# pip, filtered of the notes this machine's pip configuration prints for package indexes that
# are not there; pip's own exit status is kept.
run_pip() {
    { PIP_DISABLE_PIP_VERSION_CHECK=1 "$VENV_PY" -m pip "$@" 2>&1; } |
        { grep -v "^WARNING: Location 'file://.*' is ignored" || true; }
}

step() { printf '==> %s\n' "$*"; }
die() {
    printf 'setup.sh: error: %s\n' "$*" >&2
    exit 1
}
trap 'die "command failed at line $LINENO: $BASH_COMMAND"' ERR

export DEBIAN_FRONTEND=noninteractive

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        die "root rights are needed to run: $*"
    fi
}

package_installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]
}

install_system_packages() {
    local missing=() pkg
    for pkg in "${SYSTEM_PACKAGES[@]}"; do
        package_installed "$pkg" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        step "Debian packages: present"
        return
    fi
    step "Debian packages: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The main Debian archive's URI as this machine's apt configuration names it, so that no host is
# written into the project. The security archive and other vendors' archives are skipped.
find_mirror_uri() {
    local uri
    uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' | grep -E '/debian/?$' | head -n1 || true)"
    if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
        # One-line entries: "deb [options] URI suite components".
        local options='\(\[[^]]*\][[:space:]]\+\)\?'
        local one_line="s/^[[:space:]]*deb[[:space:]]\\+${options}\\([^[:space:]]\\+\\).*/\\2/p"
        uri="$(sed -n "$one_line" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            grep -E '/debian/?$' | head -n1 || true)"
    fi
    [ -n "$uri" ] ||
        die "no Debian archive URI in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list"
    printf '%s\n' "${uri%/}"
}

# apt-get confined to the private configuration: its own sources, lists, cache and an empty
# dpkg status, so that the machine's installed packages and pins play no part in what is chosen.
private_apt() {
    apt-get -q \
        -o Dir::Etc::sourcelist="$APT_DIR/sources.list" \
        -o Dir::Etc::sourceparts=/dev/null \
        -o Dir::Etc::preferences=/dev/null \
        -o Dir::Etc::preferencesparts=/dev/null \
        -o Dir::State::Lists="$APT_DIR/lists" \
        -o Dir::State::status="$APT_DIR/status" \
        -o Dir::Cache="$APT_DIR/cache" \
        -o Acquire::Languages=none \
        "$@"
}

# apt run as root downloads as its unprivileged user; it needs to write where the files land.
let_apt_sandbox_write() {
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$@"
    fi
}

# Points the private configuration at one suite and reads its package lists. Signatures are
# checked against the machine's Debian archive keyring.
use_suite() {
    local suite="$1" mirror="$2"
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    let_apt_sandbox_write "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    : >"$APT_DIR/status"
    printf 'deb [arch=amd64 signed-by=%s] %s %s main\n' "$KEYRING" "$mirror" "$suite" \
        >"$APT_DIR/sources.list"
    # apt-get update succeeds even when an index failed to download or verify; those are failures
    # here.
    private_apt update >"$APT_DIR/update.log" 2>&1 &&
        ! grep -qE '^E:|^W: (Failed to fetch|GPG error)' "$APT_DIR/update.log"
}

refresh_keyring() {
    step "CPython 3.14: refreshing debian-archive-keyring"
    as_root apt-get update -qq || true
    as_root apt-get install -y -qq debian-archive-keyring >/dev/null || true
}

download_python_packages() {
    local mirror suite chosen=""
    mirror="$(find_mirror_uri)"
    for suite in "${PY_SUITES[@]}"; do
        step "CPython 3.14: reading the $suite package lists"
        if use_suite "$suite" "$mirror"; then
            chosen="$suite"
            break
        fi
        if grep -q NO_PUBKEY "$APT_DIR/update.log"; then
            refresh_keyring
            if use_suite "$suite" "$mirror"; then
                chosen="$suite"
                break
            fi
        fi
        sed 's/^/    /' "$APT_DIR/update.log" >&2
    done
    [ -n "$chosen" ] || die "could not read a suite with CPython 3.14 (${PY_SUITES[*]})"

    step "CPython 3.14: downloading ${#PY_PACKAGES[@]} packages from $chosen"
    rm -rf "$DEB_DIR"
    mkdir -p "$DEB_DIR"
    let_apt_sandbox_write "$DEB_DIR"
    (cd "$DEB_DIR" && private_apt download "${PY_PACKAGES[@]}" >"$APT_DIR/download.log" 2>&1) || {
        sed 's/^/    /' "$APT_DIR/download.log" >&2
        die "downloading the CPython 3.14 packages from $chosen failed"
    }
}

# The root is complete when its stamp records the same package list as this script.
python_root_ready() {
    [ -f "$PY_ROOT/.complete" ] && [ "$(cat "$PY_ROOT/.complete")" = "${PY_PACKAGES[*]}" ] &&
        "$PY_ROOT/usr/bin/python3.14" -c 'import sys' 2>/dev/null
}

build_python_root() {
    if python_root_ready; then
        step "CPython 3.14 root: present"
        return
    fi
    download_python_packages
    step "CPython 3.14: unpacking into .cache/py314/root"
    rm -rf "$PY_ROOT"
    mkdir -p "$PY_ROOT"
    local deb
    for deb in "$DEB_DIR"/*.deb; do
        dpkg-deb -x "$deb" "$PY_ROOT"
    done
    # The interpreters use the suite's own loader and libraries, not the machine's older ones.
    local interpreter
    for interpreter in "$PY_ROOT/usr/bin/python3.14" "$PY_ROOT/usr/bin/python3.14d"; do
        [ -f "$interpreter" ] || continue
        patchelf --set-interpreter "$LIBDIR/ld-linux-x86-64.so.2" \
            --force-rpath --set-rpath "$LIBDIR" "$interpreter"
    done
    "$PY_ROOT/usr/bin/python3.14" -c 'import ssl, sqlite3, ctypes, lzma, bz2, zlib, decimal' ||
        die "the unpacked CPython 3.14 does not run"
    printf '%s' "${PY_PACKAGES[*]}" >"$PY_ROOT/.complete"
    # The suite's lists and packages are stale by the next download; only the root is kept.
    rm -rf "$DEB_DIR" "$APT_DIR"
}

# The venv counts only when it runs on the current root.
venv_ready() {
    [ -x "$VENV_PY" ] && [ -f "$VENV/pyvenv.cfg" ] &&
        grep -q "^home = $PY_ROOT/usr/bin\$" "$VENV/pyvenv.cfg" &&
        "$VENV_PY" -m pip --version >/dev/null 2>&1
}

create_venv() {
    if venv_ready; then
        step "venv: present"
        return
    fi
    step "venv: creating .venv"
    rm -rf "$VENV"
    # ensurepip would find the machine's older pip wheel, so pip comes from the suite's wheel.
    "$PY_ROOT/usr/bin/python3.14" -m venv --without-pip "$VENV"
    local wheels=("$PY_ROOT"/usr/share/python-wheels/pip-*.whl) wheel
    wheel="${wheels[0]}"
    [ -f "$wheel" ] || die "the suite's pip wheel is missing from the CPython root"
    PIP_DISABLE_PIP_VERSION_CHECK=1 "$VENV_PY" "$wheel/pip" install -q --no-index "$wheel"
}

install_python_tools() {
    if "$VENV_PY" -c "import $PIP_IMPORTS" 2>/dev/null; then
        step "Python tools: present"
        return
    fi
    step "Python tools: installing ${PIP_PACKAGES[*]}"
    run_pip install -q "${PIP_PACKAGES[@]}"
}

# A digest of everything that goes into the built package; the package is rebuilt only when it
# changes or when the installed module cannot be imported.
package_sources_digest() {
    (
        cd "$CHECKOUT"
        find CMakeLists.txt pyproject.toml src python -type f \
            ! -name '*.pyc' ! -path '*/__pycache__/*' -print0 | sort -z | xargs -0 sha256sum
        printf '%s\n' "$PY_ROOT"
        "$PY_ROOT/usr/bin/python3.14" --version
    ) | sha256sum | cut -d' ' -f1
}

install_package() {
    local stamp="$VENV/.zelkor_yaml.digest" digest
    digest="$(package_sources_digest)"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ] &&
        (cd / && "$VENV_PY" -c 'import zelkor_yaml' 2>/dev/null); then
        step "zelkor_yaml: installed and current"
        return
    fi
    step "zelkor_yaml: building and installing (this takes a while)"
    rm -f "$stamp"
    # pyconfig.h includes its per-architecture twin relative to usr/include.
    (
        cd "$CHECKOUT"
        export CPATH="$PY_ROOT/usr/include${CPATH:+:$CPATH}"
        export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
        # The CMake and Ninja installed above, ahead of any others on the PATH.
        export PATH="/usr/bin:$PATH"
        # A build folder of our own keeps CMake's state between runs, so a rebuild compiles only
        # what changed; a plain `pip install .` builds in a temporary folder instead.
        run_pip install -q --no-build-isolation --no-deps \
            --config-settings=build-dir="$CHECKOUT/build-wheel" \
            --config-settings=cmake.define.Python_EXECUTABLE="$VENV_PY" .
    ) || die "building the zelkor_yaml package failed (see the compiler output above)"
    (cd / && "$VENV_PY" -c 'import zelkor_yaml') ||
        die "zelkor_yaml was installed but does not import"
    printf '%s\n' "$digest" >"$stamp"
}

main() {
    # Two runs at once (say a test run and a run of the example) would unpack into and pip-install
    # into the same folders; the second waits for the first and then finds everything in place.
    mkdir -p "$CACHE"
    exec 9>"$CACHE/setup.lock"
    flock 9
    install_system_packages
    build_python_root
    create_venv
    install_python_tools
    install_package
    step "setup done: $("$VENV_PY" --version) in .venv"
}

main "$@"
