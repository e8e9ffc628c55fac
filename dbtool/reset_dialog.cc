#include "dbtool/reset_dialog.h"

#include "board/database.h"
#include "board/keys.h"
#include "engine/dos_file.h"
#include "engine/repair.h"
#include "engine/status.h"
#include "platform/text.h"

namespace dbtool {

DialogResetReport ResetDialog(const std::string& spec) {
  DialogResetReport report;
  engine::KeyedFile* file = nullptr;
  // Writers hold the gate for one addition at a time, readers their slots for one step.
  board::RetryPaced(
      [&] {
        engine::OpenKeyedFileForRepair(file, spec, board::kFileKeys,
                                       engine::DialogRepair::kNormalForm);
      },
      [](int16_t code) {
        return code == engine::kDialogLockFailed || code == engine::kLockFailed;
      });
  if (!engine::EngineOk) {
    const int16_t code = engine::EngineError;
    report.Busy = engine::SharingRefused() || code == engine::kDialogLockFailed ||
                  code == engine::kLockFailed;
    report.Error = engine::SharingRefused()
                       ? board::InUseText(spec)
                       : "the dialog file cannot be written back in normal form (error " +
                             platform::NumberText(code) + ": " + engine::EngineErrorText(code) +
                             ")";
    engine::ClearStatus();
    return report;
  }
  engine::CloseRepairedFile(file);
  report.Done = engine::EngineOk;
  if (!report.Done) {
    report.Error = "the write lock could not be released (error " +
                   platform::NumberText(engine::EngineError) + ")";
  }
  engine::ClearStatus();
  return report;
}

}  // namespace dbtool
