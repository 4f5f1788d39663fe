// The main window: every setting of a batch lives in its controls, which the
// rest of the program reads and writes through these handles.
//
//   build_main_window()  creates the window hidden; sets every handle below.
//   job_from_main_window()  the batch's settings as the controls hold them
//                        now.
#pragma once

#include "batch/job.h"

class Fl_Double_Window;
class Fl_Output;
class Fl_Value_Input;
class Fl_Input;
class Fl_Check_Button;
class Fl_Value_Slider;

extern Fl_Double_Window *main_window;
extern Fl_Output *output_folder_field; // read-only for the user
extern Fl_Value_Input *width_input;    // pixels
extern Fl_Value_Input *height_input;
extern Fl_Input *template_input;
extern Fl_Value_Input *counter_input; // counter value for the next drop
extern Fl_Check_Button *skip_to_free_button;
extern Fl_Value_Slider *sharpen_slider; // 0.0 .. 1.0

Fl_Double_Window *build_main_window();
Job job_from_main_window();
