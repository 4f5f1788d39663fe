/*
 * Builds the window in which a batch is set up, and turns what its controls hold into a Job.
 * build_main_window() has to run first: the handles are null until then, and both
 * job_from_main_window() and the Set button's callback use them unchecked. No second copy of the
 * settings is kept here, so a Job shows the controls as they stand at the call.
 */
#include "ui/main_window.h"

#include "ui/folder_chooser.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

Fl_Double_Window *main_window = nullptr;
Fl_Output *output_folder_field = nullptr;
Fl_Value_Input *width_input = nullptr;
Fl_Value_Input *height_input = nullptr;
Fl_Input *template_input = nullptr;
Fl_Value_Input *counter_input = nullptr;
Fl_Check_Button *skip_to_free_button = nullptr;
Fl_Value_Slider *sharpen_slider = nullptr;

// Children are created in drawing order: a later widget paints over an
// earlier one, which the embossed credit line relies on.
Fl_Double_Window *build_main_window() {
  // A new FLTK window becomes the current group, so the widgets created from here to end() become
  // its children and are deleted with it.
  main_window = new Fl_Double_Window(
      640, 185,
      "Drag & Drop one or more image files into this windows to "
      "resize/rename");

  output_folder_field = new Fl_Output(100, 15, 485, 25, "Output folder:");

  Fl_Button *set = new Fl_Button(590, 15, 40, 25, "Set");
  set->labelsize(9);
  set->callback(on_set_folder);
  set->box(FL_PLASTIC_THIN_UP_BOX);
  set->selection_color(FL_GREEN);

  width_input = new Fl_Value_Input(100, 110, 40, 25, "New Width:");
  height_input = new Fl_Value_Input(195, 110, 40, 25, "Height:");
  template_input = new Fl_Input(100, 60, 325, 25, "New Name:");

  counter_input = new Fl_Value_Input(544, 60, 40, 25, "Counter start at:");
  // Width and height get no start value and stay at 0, which by the hint below means rename only.
  counter_input->value(1.0);

  skip_to_free_button =
      new Fl_Check_Button(435, 110, 160, 25, "Skip to free counter slot");

  new Fl_Box(248, 105, 50, 35, "Sharpen:");

  sharpen_slider = new Fl_Value_Slider(305, 110, 120, 25, "");
  sharpen_slider->type(FL_HOR_NICE_SLIDER);
  sharpen_slider->box(FL_PLASTIC_THIN_UP_BOX);
  sharpen_slider->bounds(0.0, 1.0);

  Fl_Box *hint =
      new Fl_Box(104, 127, 202, 35,
                 "Either set width or height to 0 to keep proportions,");
  hint->labelsize(9);
  // Spans y 140 to 175 while the hint above spans 127 to 162: they can overlap because a frameless
  // box paints only its label.
  hint = new Fl_Box(104, 140, 222, 35,
                    "Set both to 0 to avoid image processing (only rename)");
  hint->labelsize(9);
  hint = new Fl_Box(100, 77, 410, 35,
                    "Placeholder: '[NAME]' for original name, [DATE] for date, "
                    "[TIME] for time, '#' - '#####' for counter");
  hint->labelsize(9);

  // The white copy goes first, one pixel right and down: only its edge shows.
  Fl_Box *credit_shadow =
      new Fl_Box(411, 155, 250, 35, "Marbelquist by Tolvarnik");
  credit_shadow->labelcolor(FL_WHITE);
  new Fl_Box(410, 154, 250, 35, "Marbelquist by Tolvarnik");

  new Fl_Box(FL_DOWN_BOX, 10, 173, 425, 2, "");

  // Without this, widgets created later could still be added to this window.
  main_window->end();
  return main_window;
}

// Nothing is validated here: an empty folder or template goes into the job as it stands.
Job job_from_main_window() {
  Job job;
  job.output_folder = output_folder_field->value();
  job.name_template = template_input->value();
  job.width = width_input->value();
  job.height = height_input->value();
  job.sharpen = sharpen_slider->value();
  job.counter_start = counter_input->value();
  job.skip_to_free = skip_to_free_button->value() != 0;
  return job;
}
