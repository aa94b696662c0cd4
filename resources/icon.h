// Zorvak's icon, resource 50: two overlapping sheets, as XPM data.
#pragma once

// The picture reads as it shows, one row a line.
// clang-format off
inline const char* const kZorvakIconXpm[] = {
    "32 32 7 1",
    ". c None",
    "k c #5a6470",
    "g c #d8dde3",
    "b c #1f4e9c",
    "w c #ffffff",
    "l c #6f8fc8",
    "m c #98a2ad",
    "................................",
    "................................",
    "...kkkkkkkkkkkkkkkkkk...........",
    "...kggggggggggggggggk...........",
    "...kggggggggggggggggk...........",
    "...kggggggggggggggggk...........",
    "...kggmmmmgbbbbbbbbbbbbbb.......",
    "...kgggggggbwwwwwwwwwwwwwb......",
    "...kgggggggbwwwwwwwwwwwwwwb.....",
    "...kggmmmmgbwwwwwwwwwwwwwwwb....",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kggmmmmgbwwllllllllllllwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kggmmmmgbwwllllllllllllwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kggmmmmgbwwllllllllllllwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kggmmmmgbwwllllllllllllwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwwwwwwwwwwwwwwwb...",
    "...kgggggggbwwllllllllwwwwwwb...",
    "...kkkkkkkkbwwwwwwwwwwwwwwwwb...",
    "...........bwwwwwwwwwwwwwwwwb...",
    "...........bwwwwwwwwwwwwwwwwb...",
    "...........bwwwwwwwwwwwwwwwwb...",
    "...........bbbbbbbbbbbbbbbbbb...",
    "................................",
    "................................"
};
// clang-format on
