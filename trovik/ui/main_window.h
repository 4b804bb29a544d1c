// The main window: its place from the command line, the ten messages, the labels, the serial
// number, the beacon interval and the boxes that confirm a changed setting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "trovik/ui/keyer_run.h"

enum class Setting { speed, port, sound };

// The window corner from the command line: column then row, or only the row.
void parse_origin(const std::vector<std::string>& args, uint8_t& origin_x, uint8_t& origin_y);
// Opens the main window over the screen and fills it from the configuration.
void draw_main_window(KeyerRun& run);
// Field and label positions of message n (1-10), absolute.
void message_place(const KeyerRun& run, int n, int* field_x, int* y);
void draw_serial(KeyerRun& run);
void draw_beacon_interval(KeyerRun& run);
// The small box that confirms a speed, port or sound change, held for a moment.
void show_setting(KeyerRun& run, Setting setting);
// The label of message n (1-10) or the keyboard line (11), marked or plain.
void draw_label(KeyerRun& run, int n, bool marked);
// `text` at absolute (x, y) in the given colours; every step of the loop keeps the whole
// screen as window.
void put_text(Console& con, int x, int y, int background, int foreground, const std::string& text);
