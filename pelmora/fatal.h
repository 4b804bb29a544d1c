// pelmora's two ways of ending early: its own exit codes 1 to 7, and the I/O error stop.
// Both give the screen back first, so their one line is not lost inside the terminal's
// full-screen mode.
#pragma once

#include <string>

struct Console;

// The console whose backend is given back before an early exit writes its line; nullptr for
// none. The run driver sets it for the length of the run.
void set_exit_console(Console* con);

// Ends the program with one of pelmora's own codes (1-7), after one line "pelmora: <why>" on
// standard error.
[[noreturn]] void exit_pelmora(int code, const std::string& why);

// The I/O error stop: "Runtime error NNN at PLACE." on standard output, NNN the error number
// as three digits, and the error number as the exit code. POSIX keeps only the low 8 bits of an
// exit status, so a number above 255 would arrive as NNN & 255; every number used here (Linux
// errno values, 100, 101, 103, 203) is below 256.
[[noreturn]] void io_error_stop(int error_number, const std::string& place);
