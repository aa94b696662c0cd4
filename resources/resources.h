// The program's resources: the action bar, the dialog templates, the help table and the
// icon. registerresources() hands them to the window system and the help manager once, at
// start-up, before the first window is made.
#pragma once

void registerresources();
