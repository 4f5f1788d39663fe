// A temporary working folder set up for the per-file job: the fake resizer
// in it as "pixelGrind", an empty source folder "in" and output folder
// "out", the fake's runs recorded in runs.log, and every message box
// answered by the test. The working directory is the folder while it lives.
#pragma once

#include "unit/support/fake_resizer.h"
#include "unit/support/scripted_dialogs.h"
#include "unit/support/temp_folder.h"

#include <string>
#include <sys/stat.h>

struct JobFolder {
  JobFolder() {
    install_fake_resizer(folder.root());
    mkdir(folder.path("in").c_str(), 0777);
    mkdir(out.c_str(), 0777);
  }

  TempFolder folder;
  InFolder cd{folder.root()};
  std::string log = folder.path("runs.log");
  FakeResizerEnv env{log};
  ScriptedDialogs dialogs;
  std::string out = folder.path("out");
};
