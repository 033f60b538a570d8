#pragma once
// Why something the program asked for did not come, or did not come whole:
// one vocabulary for the page request, the album list, the album pages and
// the photos. Each value is set where its fact is known and means that one
// fact only; the front ends word each value themselves.

namespace velmora {

enum class FailureCause {
  none,         // nothing went wrong
  bad_address,  // no address a request can go to: none was given, or it names no http(s) host and port
  no_answer,    // no connection (the host not found or not reached, or no TLS handshake with it), or it
                // closed without answering
  // The site's certificate did not verify against the trusted authorities
  // (the system's, and VELMORA_CA_FILE's): the connection was dropped before
  // a byte of the request went out. Each names the one problem found.
  untrusted_certificate,   // its issuer is no trusted authority (self-signed, unknown, or a chain that does not verify)
  expired_certificate,     // outside its validity period: expired, or not valid yet
  wrong_host_certificate,  // it does not name the host that was asked for
  insecure_redirect,       // an https address redirected to plain http: not followed, nothing was sent in the clear
  error_status,            // the answer's status is an error (`http_status`; 0: its status line could not be read)
  refused,                 // the site refused (429, 503) through the refusal streak limit (`http_status`)
  empty_body,              // a success without a byte of body
  stalled,                 // no byte sent or received for the idle limit
  too_slow,                // fewer bytes than the speed floor over its window
  timed_out,               // the exchange ran past its overall time limit
  too_large,               // the body, as sent or as decoded, passed the size cap (or declared a length beyond it)
  broken_off,      // the body ended before its declared length or last chunk, or without framing to show it whole
  undecodable,     // a content coding this program cannot undo, or a body that does not decode to its end
  not_a_picture,   // a successful picture answer whose first bytes are plainly text (a login or error page)
  stopped,         // the caller's cut check ended it (a stopped download)
  other,           // another failure of the HTTP library or of the system
  file_error,      // the disk refused: a file that cannot be made, written or moved (`error_number`)
  no_free_name,    // every name a photo may take is taken, or the album folder is gone
  no_site_user,    // the album's address was rejected since the list was filled: no page address to ask
  too_many_pages,  // the page limit was reached and its last page still links to one more
  not_started,     // no thread could be had for the work
};

}  // namespace velmora
