// A terminal for tests: it hands out a script of keys and keeps every screen presented to it.
// A script that has run out answers Esc (and counts it), so a screen that waits for more keys
// leaves instead of hanging the test.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "ui/terminal.h"

namespace ui {

class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(bool colour = true) : colour_(colour) {}

  void AddKeys(std::initializer_list<uint16_t> keys);
  void AddKey(uint16_t key) { keys_.push_back(Step{key, nullptr}); }
  // Adds the key codes of the characters of `text` ("42" -> 0B34h, 0332h ... as typed).
  void Type(std::string_view text);
  // Runs `action` when the script reaches this point (for example to raise a signal); the key
  // read at that moment is then the one after it.
  void AddAction(std::function<void()> action);

  void Present(const Screen& screen, bool force) override;
  std::optional<uint16_t> ReadKey(int timeoutMs) override;
  bool KeyWaiting() override;
  bool HasColour() const override { return colour_; }
  bool Active() const override { return true; }

  const std::vector<Screen>& Screens() const { return screens_; }
  // The newest screen presented. REQUIRES: something was presented.
  const Screen& Last() const { return screens_.back(); }
  int ForcedPresents() const { return forced_; }
  int KeysLeft() const;
  // How often a key was asked for after the script had run out.
  int ExhaustedReads() const { return exhausted_; }

 private:
  struct Step {
    uint16_t Key = 0;
    std::function<void()> Action;  // set for an action step
  };
  void RunActions();

  bool colour_;
  std::deque<Step> keys_;
  std::vector<Screen> screens_;
  int forced_ = 0;
  int exhausted_ = 0;
};

}  // namespace ui
