// The signals that stop a run: SIGTERM (a service manager), SIGHUP (a closed
// terminal), SIGINT (Ctrl-C) and every other catchable signal whose default
// action would end the process (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// the real-time signals...), except those ignored when the program started,
// which stay ignored (`nohup`). The program blocks them for its whole life
// and receives them through a signal descriptor, so that no handler ever runs
// asynchronously: the command runner and the download look at that
// descriptor where they wait, forward a stop to the command that runs, and
// the run then ends with a record naming the signal and the status 128 plus
// its number.
#pragma once

#include <string>

namespace runlift {

// Blocks the stop signals in the calling thread (call it before any other
// thread starts, so that every thread inherits the mask) and opens the
// descriptor that receives them. Returns an empty text, or what failed.
std::string receive_stop_signals();

// The descriptor that becomes readable when a stop signal is pending; -1
// before receive_stop_signals() (tests): then nothing ever stops a run.
int stop_signal_descriptor();

// Takes one pending stop signal off the descriptor without waiting and
// returns its number; 0 when none is pending.
int take_stop_signal();

// The first stop signal received, after taking every pending one off the
// descriptor; 0 when none has come. Once a signal has come, it is the answer
// for the rest of the process.
int stop_signal();

// "SIGTERM", "SIGQUIT"... for the named stop signals, or "signal <n>" for
// another number (a real-time signal).
std::string signal_name(int signal_number);

// The text of the final record and log line of a run stopped by
// `signal_number`: "Stopped by SIGTERM".
std::string stopped_text(int signal_number);

// The exit status of a run stopped by `signal_number`: 128 plus its number,
// as a shell reports a program that a signal ended.
int stopped_exit_status(int signal_number);

}  // namespace runlift
