// Choosing the display at start-up: real desktop windows when a display is there, else the
// terminal Zorvak was started from.
#pragma once

// Starts the display that --display=qt|terminal (among the start-up arguments) or
// ZORVAK_DISPLAY names, else the desktop's when one answers, else the terminal's when
// standard input and output are a terminal (the log then says so). False, after saying on
// standard error why no window can be shown, when there is nothing to show windows on.
bool startdisplay(int argc, char** argv);
// Gives the display back (closes the windows, restores the terminal) once the message loop
// has ended.
void stopdisplay();
