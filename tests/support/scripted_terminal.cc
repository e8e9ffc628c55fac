/*
 * Keeps keys and actions in one queue, so that an action runs exactly between the keys around it.
 * Both ReadKey and KeyWaiting first run the actions at the front, so a mere poll can set them off.
 */
#include "tests/support/scripted_terminal.h"

namespace ui {

void ScriptedTerminal::AddKeys(std::initializer_list<uint16_t> keys) {
  for (uint16_t key : keys) keys_.push_back(Step{key, nullptr});
}

void ScriptedTerminal::Type(std::string_view text) {
  for (char c : text) keys_.push_back(Step{KeyForChar(static_cast<uint8_t>(c)), nullptr});
}

void ScriptedTerminal::AddAction(std::function<void()> action) {
  keys_.push_back(Step{0, std::move(action)});
}

void ScriptedTerminal::Present(const Screen& screen, bool force) {
  screens_.push_back(screen);
  if (force) ++forced_;
}

void ScriptedTerminal::RunActions() {
  while (!keys_.empty() && keys_.front().Action) {
    // The step leaves the queue before its action runs, so the action may itself add steps or read
    // keys without meeting itself again.
    std::function<void()> action = std::move(keys_.front().Action);
    keys_.pop_front();
    action();
  }
}

std::optional<uint16_t> ScriptedTerminal::ReadKey(int) {
  RunActions();
  if (keys_.empty()) {
    ++exhausted_;
    return kKeyEsc;
  }
  const uint16_t key = keys_.front().Key;
  keys_.pop_front();
  return key;
}

bool ScriptedTerminal::KeyWaiting() {
  RunActions();
  return !keys_.empty();
}

int ScriptedTerminal::KeysLeft() const {
  int count = 0;
  for (const Step& step : keys_) count += step.Action ? 0 : 1;
  return count;
}

}  // namespace ui
