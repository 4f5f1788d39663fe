// Message boxes answered by the test instead of a user.
//
//   ScriptedDialogs d;          every box is recorded instead of shown;
//   d.answers = {2, 0};         the answers for the coming questions, in
//                               order (a question beyond them fails the test);
//   d.shown                     every box so far: its kind and text.
//   d.texts()                   just the texts.
//   set_dialog_handler(h)       h answers every box from now on (its kind
//                               and text); nullptr: none.
#pragma once

#include "batch/messages.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

enum class DialogKind { alert, message, choice };

using DialogHandler =
    std::function<int(DialogKind kind, const std::string &text)>;

class HandlerBoxes : public MessageBoxes {
public:
  explicit HandlerBoxes(DialogHandler h) : handler(std::move(h)) {}
  void alert(const std::string &text) override {
    handler(DialogKind::alert, text);
  }
  void message(const std::string &text) override {
    handler(DialogKind::message, text);
  }
  int choice(const std::string &text, const char *, const char *,
             const char *) override {
    return handler(DialogKind::choice, text);
  }
  DialogHandler handler;
};

inline void set_dialog_handler(DialogHandler h) {
  static HandlerBoxes *current = nullptr;
  use_message_boxes(nullptr);
  delete current;
  current = h ? new HandlerBoxes(std::move(h)) : nullptr;
  use_message_boxes(current);
}

struct ShownBox {
  DialogKind kind;
  std::string text;
};

class ScriptedDialogs {
public:
  ScriptedDialogs() {
    set_dialog_handler([this](DialogKind kind, const std::string &text) {
      shown.push_back({kind, text});
      if (kind != DialogKind::choice)
        return 0;
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text;
        return 1;
      }
      int a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  ~ScriptedDialogs() { set_dialog_handler(nullptr); }
  ScriptedDialogs(const ScriptedDialogs &) = delete;
  ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const ShownBox &b : shown)
      t.push_back(b.text);
    return t;
  }

  std::deque<int> answers;
  std::vector<ShownBox> shown;
};
