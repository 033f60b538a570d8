#pragma once
// What the update check hands to its front end (the window): facts, never
// display text. UI thread.
#include <filesystem>
#include <system_error>

#include "update/program_replacement.h"
#include "update/update_decision.h"
#include "update/update_signature.h"

namespace velmora {

// Why a wanted update was not installed. The old program stays (or was put
// back) unless `replacement.old_program_in_place` or `restored` says not.
struct UpdateFailure {
  enum class Step {
    download,     // the new program was refused (`download`)
    signature,    // its signature was refused (`signature`)
    replacement,  // it could not be put in place (`replacement`)
    start,        // it could not be started (`start_error`); the old program was put back unless !restored
  };
  Step step = Step::download;
  ProgramCheck download;
  SignatureCheck signature;
  ReplacementResult replacement;
  std::error_code start_error;
  bool restored = true;
  std::filesystem::path executable;  // the running program's path
};

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // What the information page said; `package_managed`: a new version is only
  // to be told, never installed. Every outcome comes here; other_version of a
  // program that may update itself is then offered (update_wanted).
  virtual void version_checked(const UpdateDecision& decision, bool package_managed) = 0;
  // Offers `decision.latest`; true when the user wants it.
  virtual bool update_wanted(const UpdateDecision& decision) = 0;
  // The new program is being fetched: called when the fetch begins and then
  // now and then while it runs (at most ten times a second); the download
  // runs before the window is shown, so nothing else shows a sign of life.
  virtual void new_program_downloading() = 0;
  // The fetch has ended, well or not; called before anything else is said.
  virtual void new_program_downloaded() = 0;
  virtual void update_failed(const UpdateFailure& failure) = 0;
  // The new program stands in place and is started next.
  virtual void update_installed() = 0;
  // The new program runs: this one ends as on a close.
  virtual void quit_program() = 0;
};

}  // namespace velmora
