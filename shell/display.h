// Choosing the display at start-up: real desktop windows when a display is there.
#pragma once

// Starts the desktop display; false, after saying on standard error why no window can be
// shown, when there is no display to show windows on.
bool startdisplay();
// Closes the desktop display's windows and stops it, once the message loop has ended.
void stopdisplay();
