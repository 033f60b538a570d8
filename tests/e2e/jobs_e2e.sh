#!/usr/bin/env bash
# Download jobs in the real window, watched from both ends: the album
# folders on disk and the demo site's log of picture transfers.
#   1. Stop mid-album: the stall album saves its first photos and then hangs
#      on stalled transfers; the stop button cuts them after their grace,
#      starts no further photo and leaves only whole photos behind. Once
#      more with a second album waiting: the stop drops it.
#   2. The failure box: the fault album's broken photo is listed, with its
#      cause and address, when the gauge's count is clicked.
#   3. The queue: a second album double-clicked while the first runs asks
#      for its folder at once and waits its turn; both end whole, one after
#      the other, and the site never serves more than five pictures at once.
#   4. Only the missing photos: the same album again into the same folder,
#      after one photo was removed and another changed, answered "是": only
#      those two are fetched, and the changed file stays as it is.
source "$(dirname "$0")/lib.sh"

host=${VELMORA_ALBUM_SITE_HOST:-localhost:47180}
log=$E2E_TMP/requests.log
served_dir=$E2E_TMP/served
mkdir -p "$served_dir"

# ---- places and states of the window ----

# The status bar's fields are laid out from the right: the stop button
# (48 px), the gauge's count, the gauge (70 px), then the status text.
stop_button_at() { local w h; read -r w h < <(e2e_window_size); echo "$((w - 24)) $((h - 11))"; }
count_at() { local w h; read -r w h < <(e2e_window_size); echo "$((w - 48 - 12)) $((h - 11))"; }

# True while the stop button shows (a job runs): the right end of the status
# bar then holds the button's frame, several colours. Once the job has
# ended the field gives its room back to the text and the count, whose text
# never reaches the bar's last pixels: one colour there.
stop_button_shown() {
  local w h shot=$E2E_TMP/window-now.png colours
  read -r w h < <(e2e_window_size)
  import -window "$E2E_WINDOW" "$shot" 2>/dev/null || return 1
  colours=$(convert "$shot" -crop "6x14+$((w - 8))+$((h - 18))" +repage -format %k info: 2>/dev/null)
  [ "${colours:-0}" -gt 2 ]
}
stop_button_gone() { ! stop_button_shown; }

# Waits (up to SECONDS) for a window of the program titled TITLE other than
# the main window, and prints its id.
wait_window_titled() {
  local title=$1 seconds=$2 deadline id
  deadline=$(($(date +%s%N) + seconds * 1000000000))
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    for id in $(e2e_program_windows); do
      [ "$id" != "$E2E_WINDOW" ] && [ "$(e2e_window_title "$id")" = "$title" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# The text of the message box WINDOW, through its selectable label.
message_box_text() {
  e2e_focus "$1"
  e2e_key Tab ctrl+a ctrl+c
  e2e_clipboard
}

# Lists the albums of ADDRESS.
list_albums() {
  listed_address=$1
  e2e_set_url_text "$listed_address"
  e2e_key Return
  listed() { e2e_read_history | grep -qF "|*|$listed_address|"; }
  e2e_wait_until 30 listed || e2e_fail "the albums of $listed_address were not listed"
  sleep 0.5
}

# Double-clicks album ROW and answers the folder dialog by typing FOLDER.
# What comes next (the question box, or nothing) is the caller's.
download_row_into() {
  local row=$1 folder=$2 dialog
  e2e_click_album_row "$row" double
  dialog=$(e2e_wait_new_window 10) || e2e_fail "the double click on row $row asked for no folder"
  e2e_focus "$dialog"
  sleep 0.5
  e2e_key ctrl+l
  e2e_type "$folder/"
  sleep 0.5
  e2e_key Delete  # drops an inline completion, so that Return takes the folder typed
  e2e_key Return
}

# ---- the site's log ----

read_log() { cat "$log" 2>/dev/null; }
# How many transfers of TARGET started (ended), by the log.
starts_of() { read_log | grep -c "^start $1 "; }
ends_of() { read_log | grep -c "^end $1 "; }
all_transfers_ended() { [ "$(read_log | grep -c '^start ')" = "$(read_log | grep -c '^end ')" ]; }
# The transfers under way now, and the most ever under way at once, as the
# site counted them.
in_flight_now() { read_log | tail -1 | awk '{ print $3 + 0 }'; }
most_in_flight() { read_log | awk '$1 == "start" && $3 > most { most = $3 } END { print most + 0 }'; }

# ---- the photos ----

# The large pictures of the album at ALBUM_PATH (…/albums/<n>), in page
# order, as address paths.
album_pictures() {
  local page=1 text
  while :; do
    text=$(curl -s --max-time 10 "http://$host$1/page$page/?style=thumbnail") || return 1
    grep -o 'ListPhoto[^<]*<img[^>]*src="[^"]*"' <<<"$text" |
      sed 's/.*src="//; s/"$//; s#/square\.jpg$#/big.jpg#I; s#^http://[^/]*##'
    grep -qF 'thumbnail">下一页</a>' <<<"$text" || break
    page=$((page + 1))
  done
}

# Fetches every PICTURE (address path) as the site serves it, in one go, into
# $served_dir, under the path with its slashes turned into "_".
fetch_served() {
  local picture arguments=()
  for picture in "$@"; do arguments+=(-o "$served_dir/${picture//\//_}" "http://$host$picture"); done
  curl -sf --max-time 30 "${arguments[@]}" || return 1
  for picture in "$@"; do [ -s "$served_dir/${picture//\//_}" ] || return 1; done
}

# FOLDER holds the photo file NAME, byte-equal to PICTURE as served.
photo_is() { cmp -s "$1/$2" "$served_dir/${3//\//_}"; }

# FOLDER holds 00001.jpg … for every picture in the array named by $2, whole.
album_whole() {
  local folder=$1 i name
  local -n pictures=$2
  for i in "${!pictures[@]}"; do
    printf -v name '%05d.jpg' $((i + 1))
    photo_is "$folder" "$name" "${pictures[$i]}" || return 1
  done
}

# How many photos (NNNNN.jpg) FOLDER holds.
photo_count() { ls "$1" 2>/dev/null | grep -c '^[0-9]\{5\}\.jpg$'; }

# Names in FOLDER that are a photo's temporary or any other hidden file but
# the album record.
leftovers() { (cd "$1" && ls -A) | grep -E '^\.|\.part$' | grep -vx '\.velmora-album'; }

e2e_start_display
e2e_start_demo_site --stall-album --fault-album --request-log "$log" || e2e_fail "the demo site did not start"
e2e_alive "$E2E_DEMO_SITE_PID" ||
  e2e_fail "the demo site ended at once: port ${VELMORA_UPDATE_SITE_HOST##*:} is taken by another process"

# The pictures the photos must equal, fetched before the program asks for
# any (and before pictures come slowly); the log then forgets these fetches.
stall_photo() { printf '/photos/stalls/albums/950/950%02d/big.jpg' "$1"; }
mapfile -t first_pictures < <(album_pictures /photos/alice/albums/10231)
mapfile -t second_pictures < <(album_pictures /photos/alice/albums/10232)
[ ${#first_pictures[@]} = 19 ] && [ ${#second_pictures[@]} = 10 ] ||
  e2e_fail "alice's albums list ${#first_pictures[@]} and ${#second_pictures[@]} photos"
fetch_served "${first_pictures[@]}" "${second_pictures[@]}" \
  "$(stall_photo 1)" "$(stall_photo 2)" "$(stall_photo 3)" "$(stall_photo 4)" ||
  e2e_fail "the site did not serve the pictures"
: >"$log"

e2e_start_program

# ---- 1. stop mid-album ----
# Album 950 of "stalls": photos 1-4 come at once, photos 5-10 send a first
# block and then nothing. Five workers take photos 5-9 and hang there.
list_albums "http://$host/photos/stalls/albums/"
stall_target=$E2E_TMP/stall
mkdir -p "$stall_target"
download_row_into 0 "$stall_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the folder was chosen"
stall_album=$stall_target/传输停顿
stalled_and_saved() {
  local n
  for n in 1 2 3 4; do photo_is "$stall_album" "0000$n.jpg" "$(stall_photo "$n")" || return 1; done
  [ "$(in_flight_now)" = 5 ] && [ "$(read_log | grep -c '^start ')" = 9 ]
}
e2e_wait_until 30 stalled_and_saved ||
  e2e_fail "no four photos and five stalled transfers: $(ls -A "$stall_album" | tr '\n' ' '); log: $(read_log | tr '\n' ';')"
sleep 1  # the transfers hang: nothing more comes
[ "$(in_flight_now)" = 5 ] && [ "$(read_log | wc -l)" = 13 ] || e2e_fail "the log moved on: $(read_log | tail -3)"
stop_button_shown || e2e_fail "no stop button while the album runs"

# Clicks the stop button and waits until the site has seen every transfer
# end; sets cut_after to the milliseconds that took.
stop_and_wait_for_the_cut() {
  local clicked
  clicked=$(date +%s%N)
  # shellcheck disable=SC2046
  e2e_click $(stop_button_at)
  xdotool mousemove --window "$E2E_WINDOW" 200 150  # off the button, so no hover is drawn
  e2e_wait_until 8 all_transfers_ended || e2e_fail "transfers still open 8 s after the stop: $(read_log | tr '\n' ';')"
  cut_after=$((($(date +%s%N) - clicked) / 1000000))
  e2e_wait_until 5 stop_button_gone || e2e_fail "the stop button stays after the stop"
}
# The transfers under way get their grace (3 s) and are then cut: the site
# sees each of them end, none before two seconds and all within eight.
stop_and_wait_for_the_cut
[ "$cut_after" -ge 2000 ] || e2e_fail "the stalled transfers were cut after $cut_after ms, before their grace"
e2e_log "stalled transfers cut ${cut_after} ms after the stop"
e2e_wait_until 5 test -z "$(leftovers "$stall_album")" ||
  e2e_fail "left behind after the stop: $(leftovers "$stall_album" | tr '\n' ' ')"
e2e_screenshot stopped "$E2E_WINDOW" >/dev/null
listing=$(cd "$stall_album" && LC_ALL=C ls -A | tr '\n' ' ')
[ "$listing" = ".velmora-album 00001.jpg 00002.jpg 00003.jpg 00004.jpg " ] ||
  e2e_fail "expected the four whole photos and the record, found: $listing"
for n in 1 2 3 4; do
  photo_is "$stall_album" "0000$n.jpg" "$(stall_photo "$n")" || e2e_fail "0000$n.jpg is not the photo served"
done
[ "$(grep -c '^photo' "$stall_album/.velmora-album")" = 4 ] ||
  e2e_fail "the record does not name the four photos: $(cat "$stall_album/.velmora-album")"
# No new photo started after the stop, and none was tried twice.
sleep 2
[ "$(starts_of "$(stall_photo 10)")" = 0 ] || e2e_fail "photo 10 was asked for after the stop"
[ "$(read_log | grep -c '^start ')" = 9 ] || e2e_fail "expected nine transfers: $(read_log | tr '\n' ';')"

# The stop also drops the albums waiting behind the running one. The stall
# album again, into a new folder, and album 951 asked for while it hangs:
# its folder is asked for at once, and nothing moving, the status text keeps
# "已加入下载队列（第 1 个）" for the screenshot.
: >"$log"
queue_stall_target=$E2E_TMP/stall-with-queue
mkdir -p "$queue_stall_target"
stall_album=$queue_stall_target/传输停顿
download_row_into 0 "$queue_stall_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the folder was chosen"
e2e_wait_until 30 stalled_and_saved || e2e_fail "the stall album did not hang again: $(read_log | tr '\n' ';')"
download_row_into 1 "$queue_stall_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the second folder was chosen"
sleep 1
e2e_screenshot queued "$E2E_WINDOW" >/dev/null
stop_and_wait_for_the_cut
sleep 2
e2e_screenshot stopped-with-queue "$E2E_WINDOW" >/dev/null
read_log | grep -q '/951/' && e2e_fail "the waiting album was fetched after the stop: $(read_log | grep '/951/')"
[ -z "$(leftovers "$stall_album")" ] || e2e_fail "left behind after the stop: $(leftovers "$stall_album" | tr '\n' ' ')"
album_stall_whole() { local n; for n in 1 2 3 4; do photo_is "$stall_album" "0000$n.jpg" "$(stall_photo "$n")" || return 1; done; }
album_stall_whole || e2e_fail "the photos saved before the stop are not those served"
[ "$(ls "$queue_stall_target")" = 传输停顿 ] ||
  e2e_fail "the waiting album was not dropped: $(ls "$queue_stall_target" | tr '\n' ' ')"
[ "$(read_log | grep -c '^start ')" = 9 ] || e2e_fail "expected nine transfers: $(read_log | tr '\n' ';')"

# ---- 2. the failure box ----
# Album 900 of "faults": photo 5 breaks off halfway every time.
list_albums "http://$host/photos/faults/albums/"
fault_target=$E2E_TMP/faults
mkdir -p "$fault_target"
download_row_into 0 "$fault_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the folder was chosen"
fault_album=$fault_target/传输故障
broken=/photos/faults/albums/900/90005/big.jpg
fault_job_over() {
  [ "$(ends_of "$broken")" = 3 ] && [ -f "$fault_album/00006.jpg" ] && all_transfers_ended && stop_button_gone
}
e2e_wait_until 40 fault_job_over ||
  e2e_fail "the fault album did not end: $(ls -A "$fault_album" | tr '\n' ' '); log: $(read_log | grep faults | tr '\n' ';')"
# shellcheck disable=SC2046
e2e_click $(count_at)
box=$(wait_window_titled 未能下载的照片 10) || {
  e2e_screenshot no-failure-box >/dev/null
  e2e_fail "a click on the gauge's count opened no box titled 未能下载的照片"
}
sleep 0.5
e2e_screenshot failure-box >/dev/null
failures=$(message_box_text "$box")
e2e_log "failure box: $failures"
grep -q '^第 5 张：' <<<"$failures" || e2e_fail "the failure box does not list photo 5: $failures"
grep -qF "http://$host$broken" <<<"$failures" || e2e_fail "the failure box lacks photo 5's address: $failures"
[ "$(grep -c '^第 ' <<<"$failures")" = 1 ] || e2e_fail "the failure box lists more than photo 5: $failures"
e2e_key Return
e2e_wait_only_main_window 10 || e2e_fail "Return did not close the failure box"
e2e_program_running || e2e_fail "the window went with the failure box"

# ---- the site ends on SIGTERM while a transfer stalls ----
e2e_spawn curl -s -o /dev/null --max-time 60 "http://$host$(stall_photo 6)"
reader=$E2E_LAST_PID
second_stall_started() { [ "$(starts_of "$(stall_photo 6)")" = 2 ]; }
e2e_wait_until 10 second_stall_started || e2e_fail "the stalled transfer did not start"
kill -TERM "$E2E_DEMO_SITE_PID"
e2e_wait_until 3 e2e_not_alive "$E2E_DEMO_SITE_PID" ||
  e2e_fail "the demo site outlived SIGTERM by 3 s with a stalled transfer"
wait "$E2E_DEMO_SITE_PID"
status=$?
[ "$status" = 0 ] || e2e_fail "the demo site ended with status $status on SIGTERM"
e2e_wait_until 3 e2e_not_alive "$reader" || e2e_fail "the stalled transfer stayed open after the site ended"

# ---- 3. the queue ----
# Every picture now waits 1.5 s for its answer, so that the first album runs
# long enough to ask for a second one meanwhile.
e2e_start_demo_site --slow-pictures 1500 --request-log "$log" || e2e_fail "the slow demo site did not start"
list_albums "http://$host/photos/alice/albums/"
queue_target=$E2E_TMP/queue
mkdir -p "$queue_target"
download_row_into 0 "$queue_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the first folder was chosen"
first_album=$queue_target/西湖春游
picture_started() { read_log | grep -q '^start '; }
e2e_wait_until 15 picture_started || e2e_fail "the first album fetched no picture"
download_row_into 1 "$queue_target"
e2e_wait_only_main_window 10 || e2e_fail "a box stayed after the second folder was chosen"
e2e_screenshot queue-running "$E2E_WINDOW" >/dev/null
# The second album was asked for while the first still ran, and waits.
[ "$(photo_count "$first_album")" -lt 19 ] || e2e_fail "the first album was over before the second was asked for"
read_log | grep -q '/10232/' && e2e_fail "the second album started beside the first"
second_album=""
both_there() {
  [ -n "$second_album" ] || second_album=$(find "$queue_target" -mindepth 1 -maxdepth 1 -name '春节*')
  [ -n "$second_album" ] && [ "$(photo_count "$first_album")" = 19 ] && [ "$(photo_count "$second_album")" = 10 ]
}
e2e_wait_until 60 both_there ||
  e2e_fail "the albums did not both come: $(ls -A "$first_album" | tr '\n' ' ') / $(ls -A "${second_album:-$queue_target}" | tr '\n' ' ')"
e2e_wait_until 10 stop_button_gone || e2e_fail "the stop button stays after the queue is done"
album_whole "$first_album" first_pictures || e2e_fail "the first album's photos are not those served"
album_whole "$second_album" second_pictures || e2e_fail "the second album's photos are not those served"
[ "$(ls "$first_album" | wc -l)" = 19 ] && [ "$(ls "$second_album" | wc -l)" = 10 ] ||
  e2e_fail "unexpected files: $(ls "$first_album" "$second_album" | tr '\n' ' ')"
[ -z "$(leftovers "$first_album")$(leftovers "$second_album")" ] || e2e_fail "temporaries were left behind"
# One after the other: every transfer of the first album had ended before
# the second album's first one started; each picture was asked for once.
last_of_first=$(read_log | grep -n '/10231/' | tail -1 | cut -d: -f1)
first_of_second=$(read_log | grep -n '/10232/' | head -1 | cut -d: -f1)
[ "$last_of_first" -lt "$first_of_second" ] || e2e_fail "the albums ran side by side: $(read_log | tr '\n' ';')"
for picture in "${first_pictures[@]}" "${second_pictures[@]}"; do
  [ "$(starts_of "$picture")" = 1 ] || e2e_fail "$picture was asked for $(starts_of "$picture") times"
done
most=$(most_in_flight)
[ "$most" -le 5 ] || e2e_fail "the site served $most pictures at once"
# Slow answers keep the workers busy: the limit was reached, not just kept.
[ "$most" = 5 ] || e2e_fail "never five pictures at once (at most $most): the limit went untried"
e2e_log "both albums whole, at most $most pictures at once"

# ---- 4. only the missing photos ----
# Photo 3 goes; photo 5 gets other bytes of the same size.
rm "$second_album/00003.jpg"
size=$(stat -c %s "$second_album/00005.jpg")
head -c "$size" /dev/urandom >"$E2E_TMP/changed.jpg"
cp "$E2E_TMP/changed.jpg" "$second_album/00005.jpg"
: >"$log"
download_row_into 1 "$queue_target"
question=$(wait_window_titled 继续下载 10) || {
  e2e_screenshot no-question >/dev/null
  e2e_fail "no box titled 继续下载 came for the album downloaded before"
}
sleep 0.5
e2e_screenshot question-again >/dev/null
e2e_focus "$question"
e2e_key Return  # 是, the default: only the missing photos
e2e_wait_only_main_window 10 || e2e_fail "Return did not answer the question"
refetched() {
  photo_is "$second_album" 00003.jpg "${second_pictures[2]}" &&
    photo_is "$second_album" 00005-001.jpg "${second_pictures[4]}"
}
e2e_wait_until 30 refetched || e2e_fail "photos 3 and 5 did not come again: $(ls -A "$second_album" | tr '\n' ' ')"
e2e_wait_until 15 stop_button_gone || e2e_fail "the stop button stays after the second download"
e2e_screenshot only-missing "$E2E_WINDOW" >/dev/null
asked=$(read_log | awk '$1 == "start" { print $2 }' | sort | tr '\n' ' ')
expected_asked=$(printf '%s\n' "${second_pictures[2]}" "${second_pictures[4]}" | sort | tr '\n' ' ')
[ "$asked" = "$expected_asked" ] || e2e_fail "asked for '$asked', expected only photos 3 and 5"
cmp -s "$second_album/00005.jpg" "$E2E_TMP/changed.jpg" || e2e_fail "the changed photo 5 was overwritten"
listing=$(cd "$second_album" && LC_ALL=C ls -A | tr '\n' ' ')
expected_listing=".velmora-album 00001.jpg 00002.jpg 00003.jpg 00004.jpg 00005-001.jpg 00005.jpg 00006.jpg \
00007.jpg 00008.jpg 00009.jpg 00010.jpg "
[ "$listing" = "$expected_listing" ] || e2e_fail "the album folder holds: $listing"
album_whole "$first_album" first_pictures || e2e_fail "the first album changed"
e2e_program_running || e2e_fail "the window went during the downloads"

e2e_pass
