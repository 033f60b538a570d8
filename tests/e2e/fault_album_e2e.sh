#!/usr/bin/env bash
# Pictures that do not come plainly, downloaded in the real window: the demo
# site's fault album sends its pictures as gzip, deflate, bare deflate,
# chunked, broken off halfway and plainly. The album folder then holds each
# picture that came whole, byte-equal to the demo picture it was made from,
# and nothing else: no compressed file, no cut-off file, no temporary file.
source "$(dirname "$0")/lib.sh"

host=${VELMORA_ALBUM_SITE_HOST:-localhost:47180}
faults=http://$host/photos/faults/albums/
album_title=传输故障
data=$(cd "$(dirname "$0")/../../demo/data" && pwd)

e2e_start_display
# The site's port is the one the program was built to ask.
e2e_start_demo_site --port "${VELMORA_UPDATE_SITE_HOST##*:}" --fault-album ||
  e2e_fail "the demo site did not start"
e2e_alive "$E2E_DEMO_SITE_PID" ||
  e2e_fail "the demo site ended at once: port ${VELMORA_UPDATE_SITE_HOST##*:} is taken by another process"
e2e_start_program

# The photos that come whole: 1 gzip, 2 deflate, 3 bare deflate, 4 chunked
# and 6 plain; photo 5 breaks off halfway every time.
saved=(1 2 3 4 6)
whole_photos_there() {
  local n
  for n in "${saved[@]}"; do
    cmp -s "$album/0000$n.jpg" "$data/photo$n.jpg" || return 1
  done
}

e2e_set_url_text "$faults"
e2e_key Return
listed() { e2e_read_history | grep -qF "|*|$faults|"; }
e2e_wait_until 30 listed || e2e_fail "the fault album was not listed"
sleep 0.5

target=$E2E_TMP/faults
mkdir -p "$target"
e2e_download_album_into "$target"
album=$target/$album_title
e2e_wait_until 10 test -d "$album" || e2e_fail "no album folder in '$target': $(ls "$target")"
e2e_wait_until 30 whole_photos_there ||
  e2e_fail "the album folder holds: $(ls -lA "$album" | tr '\n' ' ')"
# Photo 5's three attempts take well under this; "下载完成" comes two seconds
# after the last start.
sleep 4
e2e_screenshot downloaded "$E2E_WINDOW" >/dev/null

# The album record (.velmora-album) stands beside the photos; any other dot
# file would be a temporary left behind.
listing=$(cd "$album" && ls -A | grep -vx '.velmora-album' | tr '\n' ' ')
[ "$listing" = "00001.jpg 00002.jpg 00003.jpg 00004.jpg 00006.jpg " ] ||
  e2e_fail "expected the five whole photos and nothing else, found: $listing"
[ -f "$album/.velmora-album" ] || e2e_fail "no album record in the album folder"
for f in "$album"/[0-9]*; do
  [ "$(file -b --mime-type "$f")" = image/jpeg ] || e2e_fail "$(basename "$f") is $(file -b "$f")"
done
whole_photos_there || e2e_fail "a photo changed after it was saved"
e2e_log "saved: $listing"
e2e_program_running || e2e_fail "the window went during the download"

e2e_pass
