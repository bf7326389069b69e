#!/bin/sh
# Installs this Korvane bundle for the current user, without root, or removes
# that install again:
#
#   korvane-desktop --install      (or: <bundle>/install.sh --install)
#   korvane-desktop --uninstall
#
# --install links the launcher into ~/.local/bin, puts the desktop entry, the
# icons and the AppStream metadata under $XDG_DATA_HOME (~/.local/share) and
# makes the app the user's handler of korvane: links. The bundle stays where
# it was unpacked; the desktop entry starts it there, and updates replace it
# there. --uninstall removes exactly those files and the handler setting; the
# bundle directory itself is left for the user to delete.
set -eu

id=com.brellic.korvane
scheme_type=x-scheme-handler/korvane

say() { printf 'korvane: %s\n' "$*"; }
fail() {
  printf 'korvane: %s\n' "$*" >&2
  exit 1
}

bundle=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
launcher=$bundle/korvane-desktop
if [ ! -x "$launcher" ] || [ ! -f "$bundle/share/applications/$id.desktop" ]; then
  fail "$bundle is not a complete Korvane bundle"
fi
# A relative HOME would scatter the files below the caller's working directory.
case ${HOME:-} in
  /*) ;;
  *) fail "HOME is not set to an absolute path; nothing was changed" ;;
esac
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;  # unset, or relative: XDG base directories ignore a relative one
esac
case ${XDG_CONFIG_HOME:-} in
  /*) config=$XDG_CONFIG_HOME ;;
  *) config=$HOME/.config ;;
esac
# The tools run below (xdg-mime) read the same directories as this script:
# a relative value would put the handler setting where --uninstall never
# looks, under whatever directory the launcher was started from.
export XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config"
bin_dir=$HOME/.local/bin
link=$bin_dir/korvane-desktop
registration_failed=0

# A path as one argument of a desktop entry's Exec key: as it is when it
# holds no reserved character, else in double quotes with ", `, $ and \
# escaped (and the backslash doubled again for the string level); % is
# always doubled; a tab, carriage return or line break takes its string
# escape, since the value must stay on its one line.
exec_argument() {
  case $1 in
    *[!A-Za-z0-9/._+,@=:-]*)
      printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g' \
        -e 's/\t/\\t/g' -e 's/\r/\\r/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }')" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Writes stdin to $1 through a temporary file beside it, so a reader never
# sees half a file.
write_file() {
  mkdir -p -- "$(dirname -- "$1")"
  cat >"$1.korvane-new"
  chmod 644 "$1.korvane-new"
  mv -f -- "$1.korvane-new" "$1"
}

# Runs a registration step; a failure is reported and remembered, and the
# remaining steps still run.
register() {
  what=$1
  shift
  if ! command -v "$1" >/dev/null 2>&1; then
    say "could not $what: $1 is not installed" >&2
    registration_failed=1
  elif ! "$@"; then
    say "could not $what ($* failed)" >&2
    registration_failed=1
  fi
}

refresh_caches() {
  if [ -d "$data/applications" ]; then
    register "update the desktop entry cache" update-desktop-database -q "$data/applications"
  fi
  # An icon cache that exists must follow the files, or it hides them; none
  # is made where there was none.
  if [ -f "$data/icons/hicolor/index.theme" ] || [ -f "$data/icons/hicolor/icon-theme.cache" ]; then
    register "update the icon cache" gtk-update-icon-cache -q -t -f "$data/icons/hicolor"
  fi
}

# Removes our desktop id from the korvane: handler lines of a mimeapps.list,
# and the line when nothing else is left on it.
forget_handler() {
  [ -f "$1" ] || return 0
  awk -v key="$scheme_type" -v desktop="$id.desktop" '
    index($0, key "=") == 1 {
      n = split(substr($0, length(key) + 2), apps, ";")
      kept = ""
      for (i = 1; i <= n; i++)
        if (apps[i] != "" && apps[i] != desktop) kept = kept apps[i] ";"
      if (kept != "") print key "=" kept
      next
    }
    { print }
  ' "$1" >"$1.korvane-new"
  if cmp -s "$1" "$1.korvane-new"; then
    rm -f -- "$1.korvane-new"
  else
    mv -f -- "$1.korvane-new" "$1"
  fi
}

install_user() {
  if [ -e "$link" ] && [ ! -L "$link" ]; then
    fail "$link exists and is not a link to a Korvane bundle; nothing was changed"
  fi
  mkdir -p -- "$bin_dir"
  ln -sfn -- "$launcher" "$link"

  exec_line="Exec=$(exec_argument "$launcher") %u"
  EXEC_LINE=$exec_line awk 'index($0, "Exec=") == 1 { print ENVIRON["EXEC_LINE"]; next } { print }' \
    "$bundle/share/applications/$id.desktop" | write_file "$data/applications/$id.desktop"
  write_file "$data/metainfo/$id.metainfo.xml" <"$bundle/share/metainfo/$id.metainfo.xml"
  for icon in "$bundle"/share/icons/hicolor/*/apps/"$id".*; do
    [ -f "$icon" ] || continue
    relative=${icon#"$bundle"/share/}
    write_file "$data/$relative" <"$icon"
  done

  refresh_caches
  register "make Korvane the handler of korvane: links" xdg-mime default "$id.desktop" "$scheme_type"

  say "installed for $(id -un 2>/dev/null || echo this user) from $bundle"
  say "  $link, $data/applications/$id.desktop, icons and metadata under $data"
  case ":${PATH:-}:" in
    *":$bin_dir:"*) ;;
    *) say "  note: $bin_dir is not on your PATH; the desktop menu and korvane: links work regardless" ;;
  esac
  [ "$registration_failed" = 0 ] || exit 1
}

uninstall_user() {
  if [ -L "$link" ]; then
    target=$(readlink -- "$link")
    case $target in
      */korvane-desktop) rm -f -- "$link" ;;
      *) say "left $link alone: it points to $target" ;;
    esac
  fi
  rm -f -- "$data/applications/$id.desktop" "$data/metainfo/$id.metainfo.xml"
  for icon in "$data"/icons/hicolor/*/apps/"$id".png "$data"/icons/hicolor/*/apps/"$id".svg; do
    if [ -e "$icon" ]; then rm -f -- "$icon"; fi
  done
  forget_handler "$config/mimeapps.list"
  forget_handler "$data/applications/mimeapps.list"
  refresh_caches
  say "removed the desktop entry, icons, metadata, korvane: handler and $link; the bundle $bundle is still there"
  [ "$registration_failed" = 0 ] || exit 1
}

case ${1:-} in
  --install) install_user ;;
  --uninstall) uninstall_user ;;
  *) fail "usage: $0 --install | --uninstall" ;;
esac
