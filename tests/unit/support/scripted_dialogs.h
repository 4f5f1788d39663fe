// Message boxes answered by the test instead of a user.
//
//   ScriptedDialogs d;          every box is recorded instead of shown;
//   d.answers = {2, 0};         the answers for the coming questions, in
//                               order (a question beyond them fails the test);
//   d.shown                     every box so far: its kind and text.
//   d.texts()                   just the texts.
#pragma once

#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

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
