#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a user's machine
# would get (see CMakeLists.txt beside this file).
#   installed_tree_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
export LC_ALL=C.UTF-8

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in desktop-file-validate appstreamcli man python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps --test)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/itemfeed-installed.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; exit 1; }
root=$tmp/root/usr

# --- What is installed where ---
for f in bin/itemfeed bin/itemfeed-cli bin/itemfeed-make-demo libexec/itemfeed/make-demo \
  libexec/itemfeed/create-database; do
  [[ -x $root/$f ]] || fail "$f is not installed as a program"
done
desktop=$root/share/applications/itemfeed.desktop
icon=$root/share/icons/hicolor/scalable/apps/itemfeed.svg
mapfile -t metainfos < <(find "$root/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
[[ -f $desktop ]] || fail "no share/applications/itemfeed.desktop"
[[ ${#metainfos[@]} -eq 1 ]] || fail "not one metainfo file in share/metainfo: ${metainfos[*]:-none}"
for page in itemfeed itemfeed-cli itemfeed-make-demo; do
  [[ -f $root/share/man/man1/$page.1.gz ]] || fail "no compressed man page $page.1.gz"
done
# The copyright file and the changelog (compressed, and its version the package's).
doc=$root/share/doc/itemfeed
[[ -f $doc/copyright ]] || fail "no share/doc/itemfeed/copyright"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null ||
  fail "the copyright file is not in the machine-readable format"
[[ $(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n1) == "itemfeed ($version) "* ]] ||
  fail "share/doc/itemfeed/changelog.gz does not begin with this version"

# --- The menu entry and the metainfo, by their validators and by what they name ---
if [[ -f $desktop ]]; then
  desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate $desktop"
  entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
  exec_program=$(entry Exec | cut -d' ' -f1)
  [[ -x $root/bin/$exec_program ]] || fail "Exec=$exec_program is not an installed program"
  [[ $(entry Icon) == itemfeed && -f $icon ]] || fail "Icon=$(entry Icon) has no scalable icon"
  [[ $(entry 'Name') == 商品匯入幫手 ]] || fail "Name is not the window's caption: $(entry Name)"
fi
python3 - "$icon" <<'PY' || fail "the icon is not an SVG document"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") else 1)
PY
for m in "${metainfos[@]}"; do
  appstreamcli validate --no-net "$m" >&2 || fail "appstreamcli validate --no-net $m"
  python3 - "$m" "$root" <<'PY' || fail "$m names what is not installed"
import os, sys, xml.etree.ElementTree as ET
meta, root = sys.argv[1], sys.argv[2]
c = ET.parse(meta).getroot()
ok = True
for l in c.findall("launchable[@type='desktop-id']"):
    ok &= os.path.isfile(os.path.join(root, "share/applications", l.text))
for b in c.findall("provides/binary"):
    ok &= os.access(os.path.join(root, "bin", b.text), os.X_OK)
sys.exit(0 if ok and c.findall("launchable") else 1)
PY
done

# --- itemfeed-cli --help, --version and wrong use ---
cli=$root/bin/itemfeed-cli
help=$("$cli" --help 2>"$tmp/err") || fail "itemfeed-cli --help exited $?"
[[ ! -s $tmp/err ]] || fail "itemfeed-cli --help wrote to standard error: $(cat "$tmp/err")"
[[ $("$cli" --version) == "itemfeed-cli $version" ]] || fail "itemfeed-cli --version: $("$cli" --version)"
status=0
"$cli" >"$tmp/out" 2>"$tmp/err" || status=$?
if ! [[ $status -eq 2 && ! -s $tmp/out ]] || ! grep -q '^usage: itemfeed-cli' "$tmp/err"; then
  fail "itemfeed-cli without a command: status $status, usage not (only) on standard error"
fi

# The commands are the lines indented by two under "commands:", the options every
# --word of the usage.
mapfile -t commands < <(sed -n '/^commands:/,/^options:/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help")
[[ ${#commands[@]} -ge 4 ]] || fail "itemfeed-cli --help lists ${#commands[@]} commands"
options_of() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }

# A man page renders without warnings, and names every option of its program's
# usage and no other.
render() {  # render PAGE -> the text, wide, without hyphenation or justification
  MANWIDTH=250 man --nh --nj --warnings -l "$1" 2>"$tmp/man-warnings"
  [[ ! -s $tmp/man-warnings ]] || fail "$1 renders with warnings: $(head -n3 "$tmp/man-warnings")"
}
same_options() {  # same_options PAGE_TEXT USAGE_TEXT NAME
  local missing extra
  missing=$(comm -13 <(options_of <<<"$1") <(options_of <<<"$2") | tr '\n' ' ')
  extra=$(comm -23 <(options_of <<<"$1") <(options_of <<<"$2") | tr '\n' ' ')
  [[ -z $missing ]] || fail "$3's man page leaves out $missing"
  [[ -z $extra ]] || fail "$3's man page names options its usage does not: $extra"
}
page=$(render "$root/share/man/man1/itemfeed-cli.1.gz")
same_options "$page" "$help" itemfeed-cli
for c in "${commands[@]}"; do
  grep -q "itemfeed-cli $c\b" <<<"$page" || fail "itemfeed-cli.1's synopsis leaves out $c"
  grep -qE "^ +$c( |$)" <<<"$page" || fail "itemfeed-cli.1 describes no command $c"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES ENVIRONMENT; do
  grep -q "^$section\$" <<<"$page" || fail "itemfeed-cli.1 has no section $section"
done
for word in dbxconnections.ini dbxdrivers.ini registry.ini XDG_CONFIG_HOME; do
  grep -q "$word" <<<"$page" || fail "itemfeed-cli.1 does not name $word"
done
demo_help=$("$root/bin/itemfeed-make-demo" --help) || fail "itemfeed-make-demo --help exited $?"
same_options "$(render "$root/share/man/man1/itemfeed-make-demo.1.gz")" "$demo_help" itemfeed-make-demo
window_page=$(render "$root/share/man/man1/itemfeed.1.gz")
# Every status the window ends with: closed, start-up failed, ended by a signal.
for status in 0 1 130 143; do
  grep -qE "(^|[^0-9])$status([^0-9]|$)" <<<"$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$window_page")" ||
    fail "itemfeed.1 does not name exit status $status"
done

# --- The installed programs for a user with no settings yet ---
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
unset XDG_DATA_HOME
mkdir -p "$HOME"
status=0
QT_QPA_PLATFORM=offscreen "$root/bin/itemfeed" >/dev/null 2>"$tmp/err" || status=$?
if [[ $status -ne 1 ]] || ! grep -qF "$root/bin/dbxconnections.ini" "$tmp/err"; then
  fail "itemfeed without settings: status $status, stderr: $(head -c 300 "$tmp/err")"
fi

# The demo maker, then itemfeed-cli on what it made through the registry.ini it
# wrote. The dry run decides every row of the demo sheet as a write would: the
# known code and the duplicate skipped, the price with its currency not
# converted, the refused price making the status 1.
"$root/bin/itemfeed-make-demo" --write-registry >"$tmp/demo.log" 2>&1 ||
  { cat "$tmp/demo.log" >&2; fail "itemfeed-make-demo --write-registry"; }
data=$HOME/.local/share/itemfeed
regfile=$XDG_CONFIG_HOME/itemfeed/registry.ini
expected=$(printf '%s\n' '[Software\Borland\DBExpress]' "Connection Registry File=$data/dbxconnections.ini" \
  "Driver Registry File=$data/dbxdrivers.ini")
[[ -f $regfile && $(cat "$regfile") == "$expected" ]] || fail "registry.ini: $(cat "$regfile" 2>&1)"
status=0
"$cli" import "$data/demo/supplier-sheet.csv" --template "$data/demo/supplier-sheet.cds" --dry-run \
  >"$tmp/out" 2>"$tmp/err" || status=$?
[[ $status -eq 1 && $(tail -n1 "$tmp/out") == "staged 10, failed 1, written 7, skipped 2" ]] ||
  fail "dry run on the demo: status $status, $(tail -n1 "$tmp/out"); $(head -c 300 "$tmp/err")"
grep -q 'D3001' "$tmp/err" || fail "the dry run does not list the refused D3001"

# A second run keeps what is there; a registry.ini that names other files is
# never replaced, and the run says so with status 1.
"$root/bin/itemfeed-make-demo" --write-registry >"$tmp/demo.log" 2>&1 || fail "itemfeed-make-demo a second time"
status=0
"$root/bin/itemfeed-make-demo" --write-registry "$tmp/other" >"$tmp/demo.log" 2>&1 || status=$?
[[ $status -eq 1 && $(cat "$regfile") == "$expected" ]] ||
  fail "itemfeed-make-demo over another registry.ini: status $status, $(cat "$regfile")"
grep -qxF "Connection Registry File=$tmp/other/dbxconnections.ini" "$tmp/demo.log" ||
  fail "itemfeed-make-demo does not print the lines it did not write"
[[ -f $tmp/other/demo/itemfeed-demo.fdb ]] || fail "no demo database in the folder named"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree: every check passed"
