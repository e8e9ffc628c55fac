/*
 * Opens the database under the write lock in the normal-form repair mode and closes it again at
 * once, since the open itself does the work on the dialog file.
 */
#include "dbtool/reset_dialog.h"

#include "board/database.h"
#include "board/keys.h"
#include "dbtool/read.h"
#include "engine/dos_file.h"
#include "engine/repair.h"
#include "engine/status.h"
#include "platform/text.h"

namespace dbtool {

DialogResetReport ResetDialog(const std::string& spec) {
  DialogResetReport report;
  engine::KeyedFile* file = nullptr;
  ReadFailure failure;
  if (!OpenForRepair(spec, file, engine::DialogRepair::kNormalForm,
                     "writing the dialog file back in normal form", failure)) {
    report.Busy = failure.Busy;
    report.Error = failure.Text;
    return report;
  }
  engine::CloseRepairedFile(file);
  // Taken before ClearStatus below, which would wipe the outcome of the close and its error
  // number.
  report.Done = engine::EngineOk;
  if (!report.Done) {
    report.Error = "the write lock could not be released (error " +
                   platform::NumberText(engine::EngineError) + ")";
  }
  engine::ClearStatus();
  return report;
}

}  // namespace dbtool
