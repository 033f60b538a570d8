#!/usr/bin/env bash
# The run command's start: the program opened with --address shows the demo
# user's albums without a key pressed, exactly as Enter would (the list, the
# completed address, the history), and a click previews an album. With
# --config-in-user-folder (the desktop entry's way) cfg.ini goes to the
# user's configuration folder and not into the working directory.
source "$(dirname "$0")/lib.sh"

album_host=$VELMORA_ALBUM_SITE_HOST
row_x=100

e2e_start_display
e2e_start_demo_site || e2e_fail "the demo site is needed and did not start"
e2e_alive "$E2E_DEMO_SITE_PID" ||
  e2e_fail "the demo site ended at once: port ${VELMORA_UPDATE_SITE_HOST##*:} is taken by another process"

config_home=$E2E_TMP/config
export XDG_CONFIG_HOME=$config_home
user_settings=$config_home/velmora/cfg.ini

user_history_holds() {
  [ -f "$user_settings" ] && iconv -f GBK -t UTF-8 "$user_settings" | grep -qF -- "|*|$1"
}
clipboard_holds() { e2e_clipboard | grep -qF -- "$1"; }

# Typed without the scheme, as a newcomer might: the check completes it.
e2e_start_program --address "$album_host/photos/alice/albums/" --config-in-user-folder

e2e_wait_until 15 user_history_holds "http://$album_host/photos/alice/albums/|林小雨" ||
  e2e_fail "the list was not shown and remembered; $user_settings: $(cat "$user_settings" 2>/dev/null)"
[ ! -e "$E2E_WORKDIR/cfg.ini" ] || e2e_fail "cfg.ini was written into the working directory too"
e2e_screenshot listed-at-start "$E2E_WINDOW" >/dev/null

# The rows are really there: clicking down the list finds the first album's
# preview.
found=""
for y in $(seq 60 4 170); do
  e2e_click "$row_x" "$y"
  if clipboard_holds "/albums/10231/'>"; then found=$y; break; fi
done
[ -n "$found" ] || e2e_fail "no album row to click in the list shown at start"

[ "$(e2e_url_text)" = "http://$album_host/photos/alice/albums/" ] ||
  e2e_fail "the box does not show the completed address: $(e2e_url_text)"

e2e_close_window
e2e_wait_program_exit 10 || e2e_fail "the program did not end after its window closed"

# Without the option cfg.ini stays in the working directory, as for a
# program run from its own folder.
rm -rf "$config_home"
E2E_WORKDIR=""
e2e_start_program --address "http://$album_host/photos/alice/albums/"
history_holds() { e2e_read_history | grep -qF -- "|*|$1"; }
e2e_wait_until 15 history_holds "http://$album_host/photos/alice/albums/|林小雨" ||
  e2e_fail "cfg.ini in the working directory did not gain the entry; history: $(e2e_read_history)"
[ ! -e "$user_settings" ] || e2e_fail "cfg.ini went to the user's folder without the option"
e2e_close_window
e2e_wait_program_exit 10 || e2e_fail "the program did not end after its window closed"
e2e_pass
