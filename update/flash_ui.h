#pragma once

#include <cstdint>
#include <string>

namespace zentor {

// What the update sequence needs of the window. The window implements it;
// tests and the unattended run without a display implement it without one.
class FlashUi {
 public:
  enum class ResultIcon { kInformation, kError };

  virtual ~FlashUi() = default;
  virtual void SetProgressMax(int64_t maximum) = 0;
  virtual void SetProgressPosition(int64_t position) = 0;
  virtual void StepProgress(int64_t delta) = 0;
  // Brings the progress bar to the front and shows it.
  virtual void ShowProgress() = 0;
  virtual void HideProgress() = 0;
  // The window's caption, used for both dialogs.
  virtual std::string Caption() = 0;
  // Shows a modal Yes/No confirmation; true on Yes.
  virtual bool ConfirmYesNo(const std::string& text, const std::string& caption) = 0;
  // Shows a topmost result box with an OK button and waits for it to close.
  virtual void ShowResult(const std::string& text, const std::string& caption,
                          ResultIcon icon) = 0;
  // Returns after the given time, keeping the window alive meanwhile.
  virtual void WaitProcessingMessages(uint32_t milliseconds) = 0;
};

}  // namespace zentor
