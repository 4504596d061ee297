#pragma once
// The shell's log window for the window gallery.

// Shows the log window, holding the lines of a start-up and one request,
// modally so that the gallery can picture it.
void showLogWindow();
