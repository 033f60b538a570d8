#pragma once
// The words velmora-cli says for what the core hands back: why the album
// list could not be read, why a page or a photo was not read, why an album
// folder could not be made, and the names its JSON gives to causes and ends.
// Each cause is worded here and nowhere else; scripts and users read these
// texts, so a change to one is a change to the command's output. UTF-8, one
// line each, with no line break.
#include <optional>
#include <string>

#include "catalogue/album_list_view.h"
#include "download/download_view.h"
#include "web/failure_cause.h"

namespace velmora {

struct Hosts;

// Why the album list at `address_utf8` (as typed) was not listed; empty when
// it was.
std::string list_failure_words(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts);

// Why an album page could not be read, with its number.
std::string page_failure_words(const PageFailure& failure);

// Why a photo was not saved, in a few words.
std::string photo_cause_words(const PhotoFailure& failure);

// The cause as a JSON value names it ("http_status", "length_mismatch",
// "empty_body", ...).
const char* cause_name(FailureCause cause);

// Why the album folder of `result` (End::folder_failed) could not be made.
std::string folder_failure_words(const AlbumResult& result);

// Why the job of `result` (End::disk_full) asked for no further photo.
std::string disk_full_words(const AlbumResult& result);

// How an album's download ended, as its JSON object names it; "not_started"
// when it never started.
const char* album_end_name(const std::optional<AlbumResult>& result);

}  // namespace velmora
