#pragma once
// One photo of an album job, from its picture address to its file: the
// worker that a job starts for each photo, and the choice of a free file
// name that no other worker holds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "download/download_view.h"

namespace velmora {

struct DownloadJob;
struct DownloadState;

// One photo of `job`: takes photo `photo_index`'s picture address from its
// chunk, claims a free file name in the album folder and downloads the
// picture with a few attempts into a temporary file beside it (see
// photo_files.h): a new one for each attempt, unless the last attempt was cut
// part-way by a server that offers byte ranges, when the next asks for the
// rest alone and continues the same file (PictureResume). Only a whole picture (PictureAnswer::whole) is
// moved to the claimed name, never over anything that has appeared there
// meanwhile (the picture then takes the next free name), and with the
// answer's Last-Modified as its modification time when it gave a readable
// one; the view hears of it (photo_saved). A failed photo leaves no file at all and is counted with
// the cause of its last attempt. Every request waits for its turn in the
// site's pace (web/request_pace.h); an answer that refuses for now (429 or
// 503) costs no attempt but holds back every request of the program, and a
// photo is given up as refused only once the site has refused everything for
// the pace's streak limit. A stop ends any wait at once. A file that meets a
// full disk (ENOSPC, or EDQUOT for a quota) gives the photo up at once and
// marks the job (DownloadJob::full_disk_error): from then on no photo of the
// job makes a request, each is given up with that error instead. A saved photo adds
// its line (address, name, size, digest) to the album folder's record when
// the job keeps one. Gives its worker slot back in every case. Runs on a worker
// thread; `started` is when the job started it, and the wait before the first
// attempt counts from then.
void photo_worker(DownloadState& state, DownloadView& view, const std::shared_ptr<DownloadJob>& job,
                  std::int32_t photo_index, std::chrono::steady_clock::time_point started);

// The progress callback of a picture request: tells the view that photo
// `photo_index` is saved when `received` bytes make 100 % of `total`
// (truncated; nothing when total is 0 or less). elapsed_ms plays no part.
void report_picture_progress(DownloadView& view, std::int32_t total, std::int32_t received, std::int32_t elapsed_ms,
                             std::int32_t photo_index);

// Chooses a free file for a photo in `folder`: base + extension, else
// base-001 + extension ... base-999 + extension, the first name at which
// nothing is on disk (file, folder or link, a dangling one too) and that no
// running worker holds. The name is held (in names_in_use) until
// release_photo_file, so no other worker can choose it before its file
// exists. Each try holds download_lock for one look-up only. nullopt when
// every name is taken or `folder` is not a folder. The temporary files of
// attempts have names of their own and never take a photo's name.
std::optional<std::filesystem::path> claim_photo_file(DownloadState& state, const std::filesystem::path& folder,
                                                      std::string_view base_name, std::string_view extension);
void release_photo_file(DownloadState& state, const std::filesystem::path& path);

}  // namespace velmora
